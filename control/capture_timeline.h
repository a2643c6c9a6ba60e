#pragma once
// The capture worker's clock: video sample times from performance-counter
// values, with every closed pause left out, and the pacing of running passes.
//
// Takes counter values as arguments and calls no platform function, so the
// arithmetic can be checked apart from Windows. Used on the worker thread only.
#include <cstdint>
#include <optional>

#include "common/media_time.h"
#include "common/recording_clock.h"

namespace vantrel {

// Length of a video sample and the target length of a running pass.
constexpr MediaTime VIDEO_SAMPLE_DURATION = 333333;
constexpr double PASS_TARGET_MS = 33.0;

class CaptureTimeline final : public RecordingClock {
 public:
  // Called once writing has begun: the origin of all video sample times.
  void Begin(std::int64_t frequency, std::int64_t now);
  // First paused pass of a pause.
  void EnterPause(std::int64_t now);
  // First running pass after a pause: the pause joins the paused total.
  void LeavePause(std::int64_t now);
  // Top of a running pass; the pacing delay is measured from here.
  void StartPass(std::int64_t now);

  // (now - pausedTotal - start) x 10,000,000 / frequency, truncated toward
  // zero, exact also where the product would not fit 64 bits (after about
  // 25.6 hours at a 10 MHz counter, 5 minutes at 3 GHz). Frequencies up to
  // about 9.2e11 counts per second are exact.
  MediaTime VideoSampleTime(std::int64_t now) const;

  // The rest of the 33 ms budget of the pass started by StartPass, in whole
  // milliseconds (0 to 33), or nothing once the pass has used 33.0 ms or more.
  std::optional<int> PacingDelay(std::int64_t now) const;

  // A counter value in 100 ns units, exact like VideoSampleTime.
  MediaTime CounterTime(std::int64_t counter) const;
  // RecordingClock: counterTime in 100 ns units onto recording time.
  MediaTime RecordingTimeAt(MediaTime counterTime) const override;

  // A pause has been entered and not yet left.
  bool pausing() const { return pausing_; }

 private:
  std::int64_t frequency_ = 1;
  std::int64_t start_ = 0;
  std::int64_t pausedTotal_ = 0;
  std::int64_t pauseStart_ = 0;
  std::int64_t passStart_ = 0;
  bool pausing_ = false;
};

}  // namespace vantrel
