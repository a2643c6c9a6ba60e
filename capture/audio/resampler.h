#pragma once
// One source's sample-rate conversion to 48000 Hz, running across packets.
// Pure computation on memory; used on the capture worker thread only.
//
// A windowed-sinc (Kaiser) low-pass interpolator in polyphase form: output
// frame k is the input evaluated at position p0 + k * step (input frames),
// from the 2H input frames around that position. The filter passes up to
// 82 % of the lower Nyquist frequency of input and output (18.1 kHz for a
// 44.1 kHz source, 19.5 kHz from 48 kHz up) and stops from that Nyquist
// frequency on, about 90 dB down, so what a 44.1 kHz source images above
// 22.05 kHz, or a 96/192 kHz source holds above 24 kHz, does not fold back
// into the recording.
//
// Positions are exact fixed-point fractions of an input frame, and the
// coefficient table holds a whole number of phases per nominal step for the
// common rates, so the nominal ratio needs no interpolation between phases;
// a drift-trimmed ratio interpolates linearly between neighbouring phases.
//
// Delay: an output frame is produced once the H input frames after its
// position have arrived, so PendingInputFrames() input frames wait in the
// filter; Flush() lets them out as if silence followed. A 48 kHz source at
// the nominal ratio is copied value for value, with no delay.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/audio/sample_accumulator.h"

namespace vantrel {

constexpr std::int32_t MIX_SAMPLE_RATE = 48000;

// Mix formats outside these bounds come from no real endpoint; their packets
// are dropped whole (see ClassifyPacket).
constexpr std::int32_t MIN_SOURCE_RATE = 1000;
constexpr std::int32_t MAX_SOURCE_RATE = 768000;

class StreamResampler {
 public:
  // Fixed-point units of one input frame.
  static constexpr std::int64_t UNITS_PER_FRAME = std::int64_t{MIX_SAMPLE_RATE} * 1024;
  // Largest trim SetRateAdjustment applies.
  static constexpr double MAX_ADJUSTMENT = 0.01;

  // The source's rate (MIN_SOURCE_RATE..MAX_SOURCE_RATE). A different rate
  // starts the stream afresh: call Flush first to keep what is pending.
  void SetInputRate(std::int32_t rate);
  std::int32_t InputRate() const { return rate_; }
  // Speeds (positive) or slows (negative) the consumption of input by this
  // fraction (clamped to +-1 %), to follow a device clock that runs fast or
  // slow; 0 is the nominal ratio. Takes effect from the next output frame.
  void SetRateAdjustment(double fraction);
  double RateAdjustment() const { return adjustment_; }

  // Resamples count stereo frames (2 * count values) and appends the output
  // frames that are complete to out.
  void Process(const float* stereo, std::size_t count, SampleAccumulator& out);
  // Input frames received whose output is still owed (0 for a fresh stream).
  double PendingInputFrames() const;
  // Appends the output still owed for the frames received, as if silence
  // followed them, and starts the stream afresh (same rate and trim).
  void Flush(SampleAccumulator& out);

 private:
  void BuildFilter();
  void UpdateStep();
  void Restart();
  void Produce(std::int64_t limit, SampleAccumulator& out);
  bool Passthrough() const { return step_ == UNITS_PER_FRAME && fraction_ == 0 && rate_ == MIX_SAMPLE_RATE; }

  std::int32_t rate_ = MIX_SAMPLE_RATE;
  double adjustment_ = 0.0;
  std::int64_t step_ = UNITS_PER_FRAME;  // input advance per output frame

  // Filter: phases_ + 1 rows of taps_ coefficients; row r is the position
  // fraction r / phases_.
  std::size_t taps_ = 0;
  std::int64_t phases_ = 0;
  std::vector<float> table_;
  std::int32_t builtFor_ = 0;

  // Input history, planar; historyStart_ is the stream index of element 0.
  std::vector<float> left_;
  std::vector<float> right_;
  std::int64_t historyStart_ = 0;
  std::int64_t received_ = 0;  // input frames of this stream so far
  std::int64_t index_ = 0;     // whole input frames of the next output position
  std::int64_t fraction_ = 0;  // 0 .. UNITS_PER_FRAME - 1
};

}  // namespace vantrel
