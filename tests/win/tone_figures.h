#pragma once
// What a test tone sounds like once it has come through: its frequency and
// level, measured on the samples a test collected, and the performance
// counter that the sound tests under Wine take their capture clock from.
#include <windows.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "common/media_time.h"
#include "common/recording_clock.h"

namespace vantrel::testing {

struct ToneFigures {
  double frequency = 0.0;  // 0 when fewer than two rising crossings were found
  double rms = 0.0;
  // The level against a sine of that peak amplitude, in dB.
  double LevelDb(double amplitude) const { return 20.0 * std::log10(rms / (amplitude / std::sqrt(2.0))); }
};

// Over count frames from first of interleaved samples (channels per frame),
// on the first channel: the frequency from the rising zero crossings (their
// instants interpolated between frames) and the whole cycles between the
// first and the last, and the level as the RMS.
inline ToneFigures MeasureTone(const std::vector<float>& samples, std::size_t channels, std::size_t first,
                               std::size_t count, double rate) {
  const std::size_t frames = samples.size() / channels;
  ToneFigures figures;
  double firstCrossing = -1.0;
  double lastCrossing = -1.0;
  int cycles = -1;
  double energy = 0.0;
  for (std::size_t i = first; i < first + count; ++i) {
    const double a = samples[channels * i];
    energy += a * a;
    if (i + 1 >= frames) continue;
    const double b = samples[channels * (i + 1)];
    if (a < 0.0 && b >= 0.0) {
      const double at = static_cast<double>(i) + a / (a - b);
      if (firstCrossing < 0.0) firstCrossing = at;
      lastCrossing = at;
      ++cycles;
    }
  }
  if (cycles > 0) figures.frequency = cycles * rate / (lastCrossing - firstCrossing);
  figures.rms = std::sqrt(energy / static_cast<double>(count));
  return figures;
}

// The performance counter in 100-ns units, the unit of capture instants.
inline MediaTime CounterNow() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<MediaTime>(static_cast<double>(now.QuadPart) * 1e7 / static_cast<double>(frequency.QuadPart));
}

// The same, for the sound port's reads.
class QpcCounterClock final : public CounterClock {
 public:
  MediaTime Now() const override { return CounterNow(); }
};

}  // namespace vantrel::testing
