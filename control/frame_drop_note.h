#pragma once
// Whether the status line says that frames are being dropped. The worker
// counts the frames it drops (RecordingFlags::framesDropped); the UI thread
// looks at the count once every recorded second and shows the note from the
// second that saw it grow until FRAME_DROP_NOTE_SECONDS after the last such
// second. UI thread only.
#include <cstdint>
#include <optional>

namespace vantrel {

constexpr std::int32_t FRAME_DROP_NOTE_SECONDS = 5;

class FrameDropNote {
 public:
  // The count of dropped frames as seen at recorded second `second`.
  void See(std::uint32_t dropped, std::int32_t second) {
    if (dropped == seen_) return;
    seen_ = dropped;
    lastGrowth_ = second;
  }
  bool Showing(std::int32_t second) const {
    return lastGrowth_ && second - *lastGrowth_ < FRAME_DROP_NOTE_SECONDS;
  }

 private:
  std::uint32_t seen_ = 0;
  std::optional<std::int32_t> lastGrowth_;
};

}  // namespace vantrel
