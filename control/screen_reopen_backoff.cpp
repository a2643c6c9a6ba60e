#include "control/screen_reopen_backoff.h"

namespace vantrel {

bool ScreenReopenBackoff::Due(std::int64_t now) const {
  if (!lastAttempt_) return true;
  const bool young = *lastAttempt_ - *firstAttempt_ < Counts(REOPEN_FAST_SPAN_MS);
  return now - *lastAttempt_ >= Counts(young ? REOPEN_FAST_INTERVAL_MS : REOPEN_SLOW_INTERVAL_MS);
}

void ScreenReopenBackoff::Attempted(std::int64_t now) {
  if (!firstAttempt_) firstAttempt_ = now;
  lastAttempt_ = now;
}

void ScreenReopenBackoff::StartOver() {
  firstAttempt_.reset();
  lastAttempt_.reset();
}

}  // namespace vantrel
