#pragma once
// The recording's clock as the sound sources need it: an instant of the
// performance counter, in the 100-nanosecond units in which Core Audio
// reports when a packet was captured, mapped onto recording time, the clock
// of the video sample times (0 at the first image, every pause left out).
//
// Thread: the capture worker only.
#include "common/media_time.h"

namespace vantrel {

class RecordingClock {
 public:
  virtual ~RecordingClock() = default;
  // counterTime: performance counter value x 10,000,000 / frequency. An
  // instant inside the pause being taken maps to the pause's start; an
  // instant inside a pause already left maps to before the time at which the
  // recording resumed (sound captured then is dropped, never placed); an
  // instant before the recording's origin gives a negative time.
  virtual MediaTime RecordingTimeAt(MediaTime counterTime) const = 0;
};

// The performance counter now, in the same 100 ns units: the instant at
// which a packet was read, asked right after the packet was obtained. A
// packet captured while a read was under way (the worker was preempted, or
// the other source was read first) is judged against when it was read, not
// against an instant taken before the read began.
//
// Thread: the capture worker only.
class CounterClock {
 public:
  virtual ~CounterClock() = default;
  virtual MediaTime Now() const = 0;
};

}  // namespace vantrel
