#pragma once
// A recording clock on which recording time is the counter time itself, for
// tests that read sound without a recording around it.
#include "common/recording_clock.h"

namespace vantrel::testing {

class CounterTimeClock final : public RecordingClock {
 public:
  MediaTime RecordingTimeAt(MediaTime counterTime) const override { return counterTime; }
};

}  // namespace vantrel::testing
