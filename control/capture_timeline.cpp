#include "control/capture_timeline.h"

namespace vantrel {

void CaptureTimeline::Begin(std::int64_t frequency, std::int64_t now) {
  frequency_ = frequency;
  start_ = now;
  pausedTotal_ = 0;
  pauseStart_ = 0;
  pausing_ = false;
}

void CaptureTimeline::EnterPause(std::int64_t now) {
  pauseStart_ = now;
  pausing_ = true;
}

void CaptureTimeline::LeavePause(std::int64_t now) {
  pausedTotal_ += now - pauseStart_;
  pausing_ = false;
}

void CaptureTimeline::StartPass(std::int64_t now) { passStart_ = now; }

MediaTime CaptureTimeline::VideoSampleTime(std::int64_t now) const { return CounterTime(now - pausedTotal_ - start_); }

MediaTime CaptureTimeline::RecordingTimeAt(MediaTime counterTime) const {
  // Closed pauses are all taken off: the instants asked about are those of
  // packets read on this pass, captured after every closed pause.
  MediaTime time = counterTime - CounterTime(start_ + pausedTotal_);
  if (pausing_) {
    const MediaTime pauseStart = CounterTime(pauseStart_ - start_ - pausedTotal_);
    if (time > pauseStart) time = pauseStart;
  }
  return time;
}

MediaTime CaptureTimeline::CounterTime(std::int64_t counts) const {
  // counts = whole x frequency + rest, |rest| < frequency, both with the sign
  // of counts. The whole seconds scale without rounding and only the rest is
  // divided, so the product never exceeds frequency x 10,000,000; the sum is
  // the truncated quotient because both parts share one sign.
  const std::int64_t whole = counts / frequency_;
  const std::int64_t rest = counts % frequency_;
  return whole * MEDIA_TIME_PER_SECOND + (rest * MEDIA_TIME_PER_SECOND) / frequency_;
}

std::optional<int> CaptureTimeline::PacingDelay(std::int64_t now) const {
  const double elapsedMs = (static_cast<double>(now - passStart_) * 1000.0) / static_cast<double>(frequency_);
  if (PASS_TARGET_MS > elapsedMs) return static_cast<int>(PASS_TARGET_MS - elapsedMs);
  return std::nullopt;
}

}  // namespace vantrel
