#pragma once
// A recording clock on which recording time is the counter time itself, for
// tests that read sound without a recording around it.
#include "common/recording_clock.h"

namespace vantrel::testing {

class CounterTimeClock final : public RecordingClock {
 public:
  MediaTime RecordingTimeAt(MediaTime counterTime) const override { return counterTime; }
};

// A counter that reads the same instant whenever it is asked, unless the test
// moves it.
class FixedCounterClock final : public CounterClock {
 public:
  explicit FixedCounterClock(MediaTime at) : now(at) {}
  MediaTime Now() const override { return now; }
  MediaTime now;
};

}  // namespace vantrel::testing

namespace vantrel::testing {

// A recording clock that starts at the first capture instant it is asked
// about, for tests that read one source on its own: the first packet lands at
// 0 and the rest follow by their capture times, with no silence put in front.
class FirstCaptureClock final : public RecordingClock {
 public:
  MediaTime RecordingTimeAt(MediaTime counterTime) const override {
    if (!started_) {
      origin_ = counterTime;
      started_ = true;
    }
    return counterTime - origin_;
  }

 private:
  mutable MediaTime origin_ = 0;
  mutable bool started_ = false;
};

}  // namespace vantrel::testing
