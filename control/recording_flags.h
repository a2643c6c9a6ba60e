#pragma once
// The flags the UI thread shares with the capture worker. The UI thread
// writes recording, paused and pauseToggledAt; the worker reads them at
// every pass of its loop. The worker writes loopbackOpen and microphoneOpen once,
// right after it opened the sound sources, and counts framesDropped; the UI
// thread reads them for the status line. They are mutable because the
// worker holds the flags as const. Plain (sequentially consistent) atomic
// loads and stores suffice: the one order that matters is pauseToggledAt
// stored before paused changes, so that a worker that sees the change sees
// when it was asked for.
#include <atomic>
#include <cstdint>

namespace vantrel {

struct RecordingFlags {
  std::atomic<bool> recording{false};
  std::atomic<bool> paused{false};
  // The performance counter when paused last changed, or 0 when the one who
  // changed it did not tell. A worker held up (preempted, a slow call)
  // notices a pause or a resume late; the pause still starts and ends where
  // the user asked.
  std::atomic<std::int64_t> pauseToggledAt{0};
  // True until the worker found the source could not be opened (absent, or
  // refused by the privacy settings).
  mutable std::atomic<bool> loopbackOpen{true};
  mutable std::atomic<bool> microphoneOpen{true};
  // Frames the worker dropped because the encoder was behind, counted up
  // from 0 at Start; the status line says so while they keep coming.
  mutable std::atomic<std::uint32_t> framesDropped{0};
};

}  // namespace vantrel
