#include "capture/audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace vantrel {
namespace {

constexpr double PI = 3.14159265358979323846;
// Stop-band attenuation the filter is designed for, in dB, and the Kaiser
// window's shape for it.
constexpr double ATTENUATION_DB = 90.0;
constexpr double KAISER_BETA = 0.1102 * (ATTENUATION_DB - 8.7);
// The pass band ends at this fraction of the stop band's edge.
constexpr double PASS_FRACTION = 0.82;
// The output rate the filter must protect when the trim runs the source
// slowest: everything from its Nyquist frequency on is stopped.
constexpr double LOWEST_OUTPUT_RATE = MIX_SAMPLE_RATE * (1.0 - StreamResampler::MAX_ADJUSTMENT);
constexpr std::int64_t MIN_PHASES = 256;
constexpr std::int64_t MAX_PHASES = 1024;
// History kept before the oldest frame still needed is dropped in one go.
constexpr std::int64_t COMPACT_FRAMES = 4096;

// Modified Bessel function of the first kind, order 0 (power series).
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double quarter = x * x / 4.0;
  for (int k = 1; k < 64 && term > sum * 1e-17; ++k) {
    term *= quarter / (static_cast<double>(k) * static_cast<double>(k));
    sum += term;
  }
  return sum;
}

// sumL and sumR: the taps coefficients (c0, or c0 + t (c1 - c0) when c1 is
// given) times xl and xr. taps is a multiple of eight. With SSE (every x86-64
// processor has it) four taps at a time, in two independent sums per side.
void DotProducts(const float* c0, const float* c1, float t, const float* xl, const float* xr, std::size_t taps,
                 float& sumL, float& sumR) {
#if defined(__SSE2__) || defined(_M_X64)
  __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps(), r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps();
  if (c1 == nullptr) {
    for (std::size_t j = 0; j < taps; j += 8) {
      const __m128 ca = _mm_loadu_ps(c0 + j);
      const __m128 cb = _mm_loadu_ps(c0 + j + 4);
      l0 = _mm_add_ps(l0, _mm_mul_ps(ca, _mm_loadu_ps(xl + j)));
      l1 = _mm_add_ps(l1, _mm_mul_ps(cb, _mm_loadu_ps(xl + j + 4)));
      r0 = _mm_add_ps(r0, _mm_mul_ps(ca, _mm_loadu_ps(xr + j)));
      r1 = _mm_add_ps(r1, _mm_mul_ps(cb, _mm_loadu_ps(xr + j + 4)));
    }
  } else {
    const __m128 weight = _mm_set1_ps(t);
    for (std::size_t j = 0; j < taps; j += 8) {
      const __m128 a0 = _mm_loadu_ps(c0 + j);
      const __m128 b0 = _mm_loadu_ps(c0 + j + 4);
      const __m128 ca = _mm_add_ps(a0, _mm_mul_ps(weight, _mm_sub_ps(_mm_loadu_ps(c1 + j), a0)));
      const __m128 cb = _mm_add_ps(b0, _mm_mul_ps(weight, _mm_sub_ps(_mm_loadu_ps(c1 + j + 4), b0)));
      l0 = _mm_add_ps(l0, _mm_mul_ps(ca, _mm_loadu_ps(xl + j)));
      l1 = _mm_add_ps(l1, _mm_mul_ps(cb, _mm_loadu_ps(xl + j + 4)));
      r0 = _mm_add_ps(r0, _mm_mul_ps(ca, _mm_loadu_ps(xr + j)));
      r1 = _mm_add_ps(r1, _mm_mul_ps(cb, _mm_loadu_ps(xr + j + 4)));
    }
  }
  alignas(16) float l[4];
  alignas(16) float r[4];
  _mm_store_ps(l, _mm_add_ps(l0, l1));
  _mm_store_ps(r, _mm_add_ps(r0, r1));
  sumL = (l[0] + l[2]) + (l[1] + l[3]);
  sumR = (r[0] + r[2]) + (r[1] + r[3]);
#else
  float l[8] = {};
  float r[8] = {};
  for (std::size_t j = 0; j < taps; j += 8) {
    for (std::size_t k = 0; k < 8; ++k) {
      const float c = c1 == nullptr ? c0[j + k] : c0[j + k] + t * (c1[j + k] - c0[j + k]);
      l[k] += c * xl[j + k];
      r[k] += c * xr[j + k];
    }
  }
  sumL = ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7]));
  sumR = ((r[0] + r[4]) + (r[1] + r[5])) + ((r[2] + r[6]) + (r[3] + r[7]));
#endif
}

}  // namespace

void StreamResampler::SetInputRate(std::int32_t rate) {
  const std::int32_t clamped = std::clamp(rate, MIN_SOURCE_RATE, MAX_SOURCE_RATE);
  if (clamped != rate_) {
    rate_ = clamped;
    Restart();
  }
  UpdateStep();
}

void StreamResampler::SetRateAdjustment(double fraction) {
  adjustment_ = std::isnan(fraction) ? 0.0 : std::clamp(fraction, -MAX_ADJUSTMENT, MAX_ADJUSTMENT);
  UpdateStep();
}

void StreamResampler::UpdateStep() {
  const double units = static_cast<double>(rate_) * 1024.0 * (1.0 + adjustment_);
  step_ = std::max<std::int64_t>(1, std::llround(units));
}

void StreamResampler::BuildFilter() {
  if (builtFor_ == rate_) return;
  builtFor_ = rate_;
  const double rate = static_cast<double>(rate_);
  const double stopHz = std::min(rate, LOWEST_OUTPUT_RATE) / 2.0;
  const double passHz = PASS_FRACTION * stopHz;
  const double cutoff = (stopHz + passHz) / 2.0 / rate;       // cycles per input frame
  const double transition = (stopHz - passHz) / rate;          // likewise
  const double length = (ATTENUATION_DB - 7.95) / (2.285 * 2.0 * PI * transition);
  // Half the taps, a multiple of four: the taps come in eights.
  const auto half = static_cast<std::size_t>(std::ceil(length / 2.0 / 4.0) * 4.0);
  taps_ = 2 * half;

  // Phases: a whole number of them per nominal step where the nominal
  // fractions repeat within MAX_PHASES, at least MIN_PHASES.
  const std::int64_t nominalStep = std::int64_t{rate_} * 1024;
  const std::int64_t cycle = UNITS_PER_FRAME / std::gcd(nominalStep % UNITS_PER_FRAME, UNITS_PER_FRAME);
  phases_ = cycle <= MAX_PHASES ? cycle * ((MIN_PHASES + cycle - 1) / cycle) : MAX_PHASES;
  // Both MAX_PHASES and every cycle divide UNITS_PER_FRAME; so do their
  // multiples up to MIN_PHASES here.
  if (UNITS_PER_FRAME % phases_ != 0) phases_ = MAX_PHASES;

  const double i0Beta = BesselI0(KAISER_BETA);
  const double halfTaps = static_cast<double>(half);
  table_.assign(static_cast<std::size_t>(phases_ + 1) * taps_, 0.0f);
  std::vector<double> row(taps_);
  for (std::int64_t r = 0; r <= phases_; ++r) {
    const double f = static_cast<double>(r) / static_cast<double>(phases_);
    double sum = 0.0;
    for (std::size_t j = 0; j < taps_; ++j) {
      // Tap j reads input frame index - H + 1 + j; its distance from the
      // output position is x.
      const double x = static_cast<double>(j) - halfTaps + 1.0 - f;
      const double arg = 2.0 * cutoff * x;
      const double sinc = arg == 0.0 ? 1.0 : std::sin(PI * arg) / (PI * arg);
      const double w = x / halfTaps;
      const double window = std::fabs(w) >= 1.0 ? 0.0 : BesselI0(KAISER_BETA * std::sqrt(1.0 - w * w)) / i0Beta;
      row[j] = 2.0 * cutoff * sinc * window;
      sum += row[j];
    }
    // Unity gain at 0 Hz in every phase, so no phase adds a ripple to a
    // constant.
    float* out = table_.data() + static_cast<std::size_t>(r) * taps_;
    for (std::size_t j = 0; j < taps_; ++j) out[j] = static_cast<float>(row[j] / sum);
  }
}

void StreamResampler::Restart() {
  BuildFilter();
  const auto half = static_cast<std::int64_t>(taps_ / 2);
  // The stream starts after silence: H frames of zeros stand before it.
  left_.assign(static_cast<std::size_t>(half), 0.0f);
  right_.assign(static_cast<std::size_t>(half), 0.0f);
  historyStart_ = -half;
  received_ = 0;
  index_ = 0;
  fraction_ = 0;
}

double StreamResampler::PendingInputFrames() const {
  return static_cast<double>(received_ - index_) -
         static_cast<double>(fraction_) / static_cast<double>(UNITS_PER_FRAME);
}

void StreamResampler::Produce(std::int64_t limit, SampleAccumulator& out) {
  // limit: output positions below it are produced, once their taps are all
  // in the history.
  if (taps_ == 0) Restart();
  const auto half = static_cast<std::int64_t>(taps_ / 2);
  if (Passthrough()) {
    const std::int64_t end = std::min(limit, received_);
    if (index_ < end) {
      const auto count = static_cast<std::size_t>(end - index_);
      float* dst = out.Extend(2 * count);
      const auto at = static_cast<std::size_t>(index_ - historyStart_);
      for (std::size_t i = 0; i < count; ++i) {
        dst[2 * i] = left_[at + i];
        dst[2 * i + 1] = right_[at + i];
      }
      index_ = end;
    }
    return;
  }

  const std::int64_t ready = std::min(limit, received_ - half);  // positions below this have every tap
  if (index_ >= ready) return;
  const std::int64_t bound = ((ready - index_) * UNITS_PER_FRAME) / step_ + 2;
  float* const first = out.Extend(2 * static_cast<std::size_t>(bound));
  float* dst = first;
  float* const last = first + 2 * bound;
  const std::size_t taps = taps_;
  const std::int64_t unitsPerPhase = UNITS_PER_FRAME / phases_;
  const double perUnit = 1.0 / static_cast<double>(unitsPerPhase);
  while (index_ < ready && dst + 2 <= last) {
    const float* xl = left_.data() + (index_ - half + 1 - historyStart_);
    const float* xr = right_.data() + (index_ - half + 1 - historyStart_);
    // Every phase count divides UNITS_PER_FRAME, so the row and the weight
    // between it and the next come from one division.
    const std::int64_t row = fraction_ / unitsPerPhase;
    const std::int64_t rest = fraction_ - row * unitsPerPhase;
    const float* c0 = table_.data() + static_cast<std::size_t>(row) * taps;
    const float* c1 = c0 + taps;
    const bool exact = rest == 0;
    const auto t = static_cast<float>(static_cast<double>(rest) * perUnit);
    float sumL = 0.0f;
    float sumR = 0.0f;
    DotProducts(c0, exact ? nullptr : c1, t, xl, xr, taps, sumL, sumR);
    *dst++ = sumL;
    *dst++ = sumR;
    fraction_ += step_;
    while (fraction_ >= UNITS_PER_FRAME) {
      fraction_ -= UNITS_PER_FRAME;
      ++index_;
    }
  }
  out.ShrinkTo(out.Size() - static_cast<std::size_t>(last - dst));
}

void StreamResampler::Process(const float* stereo, std::size_t count, SampleAccumulator& out) {
  if (count == 0) return;
  if (taps_ == 0) Restart();
  const std::size_t had = left_.size();
  left_.resize(had + count);
  right_.resize(had + count);
  for (std::size_t i = 0; i < count; ++i) {
    left_[had + i] = stereo[2 * i];
    right_[had + i] = stereo[2 * i + 1];
  }
  received_ += static_cast<std::int64_t>(count);
  Produce(received_, out);

  // Keep the H frames before the next position; drop older ones in batches.
  const auto half = static_cast<std::int64_t>(taps_ / 2);
  const std::int64_t needed = std::min(index_, received_) - half;
  if (needed - historyStart_ >= COMPACT_FRAMES) {
    const auto drop = static_cast<std::ptrdiff_t>(needed - historyStart_);
    left_.erase(left_.begin(), left_.begin() + drop);
    right_.erase(right_.begin(), right_.begin() + drop);
    historyStart_ = needed;
  }
}

void StreamResampler::Flush(SampleAccumulator& out) {
  if (taps_ == 0) Restart();
  const std::int64_t end = received_;
  if (index_ < end) {
    // Silence after the last frame, enough for every tap of the positions
    // still owed.
    const auto half = static_cast<std::size_t>(taps_ / 2);
    left_.resize(left_.size() + half + 1, 0.0f);
    right_.resize(right_.size() + half + 1, 0.0f);
    received_ += static_cast<std::int64_t>(half + 1);
    Produce(end, out);
  }
  Restart();
}

}  // namespace vantrel
