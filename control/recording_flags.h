#pragma once
// The flags the UI thread shares with the capture worker. The UI thread
// writes recording and paused; the worker reads them at every pass of its
// loop. The worker writes loopbackOpen and microphoneOpen once, right after
// it opened the sound sources, and counts framesDropped; the UI thread
// reads them for the status line. They are mutable because the worker
// holds the flags as const. Plain
// atomic loads and stores suffice: no other data is ordered by them.
#include <atomic>
#include <cstdint>

namespace vantrel {

struct RecordingFlags {
  std::atomic<bool> recording{false};
  std::atomic<bool> paused{false};
  // True until the worker found the source could not be opened (absent, or
  // refused by the privacy settings).
  mutable std::atomic<bool> loopbackOpen{true};
  mutable std::atomic<bool> microphoneOpen{true};
  // Frames the worker dropped because the encoder was behind, counted up
  // from 0 at Start; the status line says so while they keep coming.
  mutable std::atomic<std::uint32_t> framesDropped{0};
};

}  // namespace vantrel
