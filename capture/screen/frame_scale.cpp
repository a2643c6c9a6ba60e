#include "capture/screen/frame_scale.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define VANTREL_SCALE_SSE2 1
// The wide kernels: AVX2 in functions compiled for it alone, run only where
// the processor and the system say it is there.
#include <immintrin.h>
#define VANTREL_SCALE_AVX2 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define VANTREL_WIDE
#else
#define VANTREL_WIDE __attribute__((target("avx2")))
#endif
#endif

namespace vantrel {
namespace {

inline std::uint32_t LoadPixel(const std::uint8_t* at) {
  std::uint32_t pixel;
  std::memcpy(&pixel, at, 4);
  return pixel;
}

// Both pixels' four bytes blended at once, two bytes to a 16-bit lane:
// 255 x 256 + 128 still fits a lane, so no lane carries into the next.
inline std::uint32_t Blend(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
  const std::uint32_t keep = 256 - weight;
  const std::uint32_t evenBytes = ((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * weight + 0x00800080u) >> 8;
  const std::uint32_t oddBytes = ((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * weight + 0x00800080u;
  return (evenBytes & 0x00FF00FFu) | (oddBytes & 0xFF00FF00u);
}

// One byte of the row blend below: a chain of rounded averages that ends at
// top + q/16 x (bottom - top), within one step of the exact blend.
inline std::uint8_t AverageChain(unsigned top, unsigned bottom, unsigned q) {
  const unsigned lowest = q & (0u - q);
  unsigned blend = (top + bottom + 1) >> 1;
  for (unsigned bit = lowest << 1; bit < 16; bit <<= 1) blend = (blend + ((q & bit) ? bottom : top) + 1) >> 1;
  return static_cast<std::uint8_t>(blend);
}

#ifdef VANTREL_SCALE_SSE2
// AverageChain on sixteen bytes, the chain unrolled for one q: at most four
// byte averages, no widening, so the blend keeps pace with the memory.
template <unsigned Q>
inline __m128i AverageChain(__m128i top, __m128i bottom) {
  constexpr unsigned lowest = Q & (0u - Q);
  __m128i blend = _mm_avg_epu8(top, bottom);
  if constexpr (lowest < 2) blend = _mm_avg_epu8(blend, (Q & 2) ? bottom : top);
  if constexpr (lowest < 4) blend = _mm_avg_epu8(blend, (Q & 4) ? bottom : top);
  if constexpr (lowest < 8) blend = _mm_avg_epu8(blend, (Q & 8) ? bottom : top);
  return blend;
}

template <unsigned Q>
std::size_t AverageRows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, std::size_t bytes) {
  std::size_t i = 0;
  if constexpr (Q > 0 && Q < 16) {
    for (; i + 16 <= bytes; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), AverageChain<Q>(a, b));
    }
  }
  return i;
}

template <unsigned... Q>
std::size_t AverageRowsFor(unsigned q, const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out,
                           std::size_t bytes, std::integer_sequence<unsigned, Q...>) {
  std::size_t done = 0;
  ((q == Q ? (done = AverageRows<Q>(top, bottom, out, bytes), 0) : 0), ...);
  return done;
}
#endif

#ifdef VANTREL_SCALE_AVX2
// AverageChain on 32 bytes, as above.
template <unsigned Q>
VANTREL_WIDE inline __m256i AverageChainWide(__m256i top, __m256i bottom) {
  constexpr unsigned lowest = Q & (0u - Q);
  __m256i blend = _mm256_avg_epu8(top, bottom);
  if constexpr (lowest < 2) blend = _mm256_avg_epu8(blend, (Q & 2) ? bottom : top);
  if constexpr (lowest < 4) blend = _mm256_avg_epu8(blend, (Q & 4) ? bottom : top);
  if constexpr (lowest < 8) blend = _mm256_avg_epu8(blend, (Q & 8) ? bottom : top);
  return blend;
}

template <unsigned Q>
VANTREL_WIDE std::size_t AverageRowsWide(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out,
                                         std::size_t bytes) {
  std::size_t i = 0;
  if constexpr (Q > 0 && Q < 16) {
    for (; i + 32 <= bytes; i += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), AverageChainWide<Q>(a, b));
    }
  }
  return i;
}

template <unsigned... Q>
std::size_t AverageRowsWideFor(unsigned q, const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out,
                               std::size_t bytes, std::integer_sequence<unsigned, Q...>) {
  std::size_t done = 0;
  ((q == Q ? (done = AverageRowsWide<Q>(top, bottom, out, bytes), 0) : 0), ...);
  return done;
}

// Whether the processor has AVX2 and the system saves its registers.
bool ProcessorRunsAvx2() {
#if defined(_MSC_VER) && !defined(__clang__)
  int info[4];
  __cpuid(info, 0);
  if (info[0] < 7) return false;
  __cpuid(info, 1);
  const bool osSavesAvx = (info[2] & (1 << 27)) != 0 && (info[2] & (1 << 28)) != 0 && (_xgetbv(0) & 6) == 6;
  if (!osSavesAvx) return false;
  __cpuidex(info, 7, 0);
  return (info[1] & (1 << 5)) != 0;
#else
  // Also checks that the system saves the AVX registers. The first call
  // reads the processor's features if no constructor has yet.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#endif
}
#endif

// Row blend: out = top + q/16 x (bottom - top) per byte, 0 < q < 16.
void BlendRows(const std::uint8_t* top, const std::uint8_t* bottom, unsigned q, std::uint8_t* out,
               std::size_t bytes, bool wide) {
  std::size_t i = 0;
#ifdef VANTREL_SCALE_AVX2
  if (wide) i = AverageRowsWideFor(q, top, bottom, out, bytes, std::make_integer_sequence<unsigned, 16>{});
#else
  (void)wide;
#endif
#ifdef VANTREL_SCALE_SSE2
  i += AverageRowsFor(q, top + i, bottom + i, out + i, bytes - i, std::make_integer_sequence<unsigned, 16>{});
#endif
  for (; i < bytes; ++i) out[i] = AverageChain(top[i], bottom[i], q);
}

#ifdef VANTREL_SCALE_SSE2
// Four output pixels from their left (a) and right (b) source pixels and
// their weights (four lanes each): (a x 256 + 128 + (b - a) x w) / 256 per
// byte. The true sum lies in 0..65408, so working modulo 2^16 in 16-bit
// lanes gives it exactly even where (b - a) x w alone does not fit.
inline __m128i BlendPixels(__m128i a, __m128i b, __m128i wlo, __m128i whi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(a, zero));
  const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(a, zero));
  // Byte 0x80 below each byte of a: a x 256 + 128 in each lane.
  const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi8(half, a), _mm_mullo_epi16(dlo, wlo)), 8);
  const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_unpackhi_epi8(half, a), _mm_mullo_epi16(dhi, whi)), 8);
  return _mm_packus_epi16(lo, hi);
}
#endif

// Output pixels scaled after each stretch of the row blend: the blend they
// read (about 5 KB at the ratios of the encoder's limits) is still in the
// first-level cache.
constexpr std::uint32_t CHUNK_PIXELS = 1024;

// How the first source pixels of four output pixels step apart.
enum GroupSteps : std::uint8_t { ANY_STEPS = 0, STEPS_OF_ONE = 1, STEPS_OF_TWO = 2 };

#ifdef VANTREL_SCALE_SSE2
// A group of four output pixels' left (a) and right (b) source pixels,
// gathered as the group's steps allow.
template <int Steps>
inline void GatherGroup(const std::uint8_t* source, const FrameScaler::Tap* t, int kind, __m128i& a, __m128i& b) {
  if constexpr (Steps != ANY_STEPS) kind = Steps;
  const std::uint8_t* first = source + std::size_t{t[0].index} * 4;
  if (kind == STEPS_OF_ONE) {
    // Source pixels i .. i + 4: the lefts from i, the rights from i + 1.
    a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
    b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 4));
  } else if (kind == STEPS_OF_TWO) {
    // Source pixels i .. i + 7: the lefts are the even ones, the rights the odd.
    const __m128i low = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)), 0xD8);
    const __m128i high = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16)), 0xD8);
    a = _mm_unpacklo_epi64(low, high);
    b = _mm_unpackhi_epi64(low, high);
  } else {
    // Each tap's pair on its own, then lefts and rights gathered.
    const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
    const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + std::size_t{t[1].index} * 4));
    const __m128i p2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + std::size_t{t[2].index} * 4));
    const __m128i p3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + std::size_t{t[3].index} * 4));
    const __m128i t01 = _mm_unpacklo_epi32(p0, p1);
    const __m128i t23 = _mm_unpacklo_epi32(p2, p3);
    a = _mm_unpacklo_epi64(t01, t23);
    b = _mm_unpackhi_epi64(t01, t23);
  }
}

template <bool Stream>
inline void Store16(std::uint8_t* out, __m128i value) {
  if constexpr (Stream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), value);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), value);
  }
}

// Four output pixels: gathered, blended and stored.
template <int Steps, bool Stream>
inline void ScaleGroup(const std::uint8_t* source, const FrameScaler::Tap* t, int kind, __m128i wlo, __m128i whi,
                       std::uint8_t* out) {
  __m128i a;
  __m128i b;
  GatherGroup<Steps>(source, t, kind, a, b);
  Store16<Stream>(out, BlendPixels(a, b, wlo, whi));
}

// A cache line of each row ahead per eight output pixels: the memory works
// while the filter computes, instead of after it.
inline void FetchAhead(FrameScaler::RowFetch& fetch) {
  if (fetch.done < fetch.bytes) {
    _mm_prefetch(reinterpret_cast<const char*>(fetch.rows[0] + fetch.done), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(fetch.rows[1] + fetch.done), _MM_HINT_T0);
    fetch.done += 64;
  }
}

// The filter's tables as the group loops read them (in locals: the stores to
// the frame could otherwise alias them).
struct ColumnTables {
  const FrameScaler::Tap* taps;
  const std::uint8_t* steps;    // each group's GroupSteps
  const std::int16_t* weights;  // each output pixel's weight, four lanes
};

// Whole groups of four output pixels from x to end (4 apart).
template <int Steps, bool Stream, bool SameWeights>
void ScaleGroupsBaseline(const std::uint8_t* source, std::uint32_t x, std::uint32_t end, std::uint8_t* out,
                         const ColumnTables& tables, FrameScaler::RowFetch& rowFetch) {
  // In locals, where the stores to the frame cannot alias them.
  const FrameScaler::Tap* const taps = tables.taps;
  const std::uint8_t* const steps = tables.steps;
  const std::int16_t* const weights = tables.weights;
  FrameScaler::RowFetch fetch = rowFetch;
  const __m128i firstLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
  const __m128i firstHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8));
  const auto group = [&](std::uint32_t at) {
    const int kind = Steps != ANY_STEPS ? Steps : int{steps[at / 4]};
    const std::int16_t* w = weights + std::size_t{at} * 4;
    const __m128i wlo = SameWeights ? firstLow : _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    const __m128i whi = SameWeights ? firstHigh : _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8));
    ScaleGroup<Steps, Stream>(source, taps + at, kind, wlo, whi, out + std::size_t{at} * 4);
  };
  for (; x + 8 <= end; x += 8) {
    FetchAhead(fetch);
    group(x);
    group(x + 4);
  }
  if (x + 4 <= end) group(x);
  rowFetch = fetch;
}
#endif

#ifdef VANTREL_SCALE_AVX2
// BlendPixels on eight pixels: two groups of four, one in each half.
VANTREL_WIDE inline __m256i BlendPixelsWide(__m256i a, __m256i b, __m256i wlo, __m256i whi) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i dlo = _mm256_sub_epi16(_mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(a, zero));
  const __m256i dhi = _mm256_sub_epi16(_mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(a, zero));
  const __m256i lo =
      _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(half, a), _mm256_mullo_epi16(dlo, wlo)), 8);
  const __m256i hi =
      _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(half, a), _mm256_mullo_epi16(dhi, whi)), 8);
  return _mm256_packus_epi16(lo, hi);
}

VANTREL_WIDE inline __m256i Join(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// ScaleGroupsBaseline with two groups to a 32-byte register, in the same
// arithmetic. A Windows thread's stack is only sure to be 16-byte aligned:
// optimised, the helpers are inlined and every 32-byte value stays in a
// register, and the Windows build assembles every aligned vector move as an
// unaligned one (cmake/mingw-w64-x86_64.cmake), so a value the compiler does
// spill cannot fault.
template <int Steps, bool Stream, bool SameWeights>
VANTREL_WIDE void ScaleGroupsWide(const std::uint8_t* source, std::uint32_t x, std::uint32_t end, std::uint8_t* out,
                                  const ColumnTables& tables, FrameScaler::RowFetch& rowFetch) {
  const FrameScaler::Tap* const taps = tables.taps;
  const std::uint8_t* const steps = tables.steps;
  const std::int16_t* const weights = tables.weights;
  FrameScaler::RowFetch fetch = rowFetch;
  const __m128i firstLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
  const __m128i firstHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8));
  const __m256i sameLow = Join(firstLow, firstLow);
  const __m256i sameHigh = Join(firstHigh, firstHigh);
  const auto single = [&](std::uint32_t at) {
    const int kind = Steps != ANY_STEPS ? Steps : int{steps[at / 4]};
    const std::int16_t* w = weights + std::size_t{at} * 4;
    ScaleGroup<Steps, Stream>(source, taps + at, kind,
                              SameWeights ? firstLow : _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)),
                              SameWeights ? firstHigh : _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8)),
                              out + std::size_t{at} * 4);
  };
  // One group on its own where that brings the streamed stores to a 32-byte
  // boundary: then each goes out whole.
  if (Stream && x + 4 <= end && reinterpret_cast<std::uintptr_t>(out + std::size_t{x} * 4) % 32 != 0) {
    single(x);
    x += 4;
  }
  for (; x + 8 <= end; x += 8) {
    FetchAhead(fetch);
    const int kind0 = Steps != ANY_STEPS ? Steps : int{steps[x / 4]};
    const int kind1 = Steps != ANY_STEPS ? Steps : int{steps[x / 4 + 1]};
    __m128i a0;
    __m128i b0;
    __m128i a1;
    __m128i b1;
    GatherGroup<Steps>(source, taps + x, kind0, a0, b0);
    GatherGroup<Steps>(source, taps + x + 4, kind1, a1, b1);
    const std::int16_t* w = weights + std::size_t{x} * 4;
    const __m256i wlo = SameWeights ? sameLow
                                    : Join(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16)));
    const __m256i whi = SameWeights ? sameHigh
                                    : Join(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 24)));
    const __m256i blended = BlendPixelsWide(Join(a0, a1), Join(b0, b1), wlo, whi);
    __m256i* at = reinterpret_cast<__m256i*>(out + std::size_t{x} * 4);
    if constexpr (Stream) {
      _mm256_stream_si256(at, blended);
    } else {
      _mm256_storeu_si256(at, blended);
    }
  }
  if (x + 4 <= end) single(x);
  rowFetch = fetch;
}
#endif

// Halvings of `from` pixels before the filter's two taps per output pixel
// reach every one of them for `to` output pixels: the smallest k with
// ceil(from / 2^k) <= 2 x to.
std::uint32_t Halvings(std::uint32_t from, std::uint32_t to) {
  std::uint32_t k = 0;
  while (((std::uint64_t{from} + (std::uint64_t{1} << k) - 1) >> k) > std::uint64_t{2} * to) ++k;
  return k;
}

std::uint32_t Halved(std::uint32_t from, std::uint32_t k) {
  return static_cast<std::uint32_t>((std::uint64_t{from} + (std::uint64_t{1} << k) - 1) >> k);
}

// Byte average rounding up, as _mm_avg_epu8: into = (into + other + 1) / 2.
void AverageInto(std::uint8_t* into, const std::uint8_t* other, std::size_t bytes) {
  std::size_t i = 0;
#ifdef VANTREL_SCALE_SSE2
  for (; i + 16 <= bytes; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(into + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into + i), _mm_avg_epu8(a, b));
  }
#endif
  for (; i < bytes; ++i) into[i] = static_cast<std::uint8_t>((into[i] + other[i] + 1) >> 1);
}

}  // namespace

FrameScaler::FrameScaler(ScaleInstructions instructions) {
#ifdef VANTREL_SCALE_AVX2
  wide_ = instructions == ScaleInstructions::Widest && ProcessorRunsAvx2();
#else
  (void)instructions;
#endif
}

void FrameScaler::Taps(std::uint32_t from, std::uint32_t to, std::vector<Tap>& taps) {
  taps.resize(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    // Centre of output pixel i in source pixels, in 1/256: (i + 0.5) * from / to - 0.5.
    std::int64_t at = (std::int64_t{2 * i + 1} * from * 256) / (std::int64_t{2} * to) - 128;
    at = std::clamp<std::int64_t>(at, 0, std::int64_t{from - 1} * 256);
    auto index = static_cast<std::uint32_t>(at >> 8);
    auto weight = static_cast<std::uint32_t>(at & 255);
    if (index + 1 >= from) {
      // The last source pixel: blend fully towards it from its left neighbour.
      index = from >= 2 ? from - 2 : 0;
      weight = from >= 2 ? 256 : 0;
    }
    taps[i] = {index, weight};
  }
}

void FrameScaler::PrepareColumns(std::uint32_t from, std::uint32_t to) {
  Taps(from, to, columns_);
  groupSteps_.assign(to / 4, ANY_STEPS);
  for (std::uint32_t g = 0; g < to / 4; ++g) {
    const Tap* t = &columns_[std::size_t{g} * 4];
    for (std::uint8_t step : {STEPS_OF_ONE, STEPS_OF_TWO}) {
      if (t[1].index == t[0].index + step && t[2].index == t[1].index + step && t[3].index == t[2].index + step) {
        groupSteps_[g] = step;
      }
    }
  }
  // Whether every group of four has the first group's weights (a ratio of
  // 5 to 4, for one).
  sameWeights_ = to >= 4;
  for (std::uint32_t x = 4; x < to / 4 * 4 && sameWeights_; ++x) {
    sameWeights_ = columns_[x].weight == columns_[x % 4].weight;
  }
  uniformSteps_ = groupSteps_.empty() ? int{ANY_STEPS} : int{groupSteps_[0]};
  for (std::uint8_t steps : groupSteps_) {
    if (steps != uniformSteps_) uniformSteps_ = ANY_STEPS;
  }
  columnWeights_.resize(std::size_t{to} * 4);
  for (std::uint32_t x = 0; x < to; ++x) {
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
      columnWeights_[std::size_t{x} * 4 + lane] = static_cast<std::int16_t>(columns_[x].weight);
    }
  }
}

// One output row from the source rows top and bottom blended q/16 of the way
// (q 0: top alone). Every read stays within the row: a tap's index + 1 is a
// source pixel, and a group read as whole runs ends at its last tap's
// index + 1.
void FrameScaler::ScaleRow(const std::uint8_t* top, const std::uint8_t* bottom, unsigned q, std::uint32_t width,
                           std::uint8_t* out, RowFetch& fetch, std::size_t rowBytes) {
  // The frame is written once and not read back here: where the row allows,
  // streaming stores skip reading each of its lines in before writing it.
  const bool stream = reinterpret_cast<std::uintptr_t>(out) % 16 == 0;
  const std::uint8_t* source = q == 0 ? top : blended_.data();
  std::size_t blendedBytes = 0;
  for (std::uint32_t x = 0; x < width;) {
    const std::uint32_t end = std::min(width, x + CHUNK_PIXELS);
    if (q != 0) {
      // The rows blended as far as this stretch of the output reads them,
      // in whole 16-byte runs: the blend is still in the first-level cache
      // when the columns read it.
      const std::size_t needed = std::min(rowBytes, (std::size_t{columns_[end - 1].index} * 4 + 8 + 15) / 16 * 16);
      if (needed > blendedBytes) {
        BlendRows(top + blendedBytes, bottom + blendedBytes, q, blended_.data() + blendedBytes, needed - blendedBytes,
                  wide_);
        blendedBytes = needed;
      }
    }
    const std::uint32_t groupsEnd = x + (end - x) / 4 * 4;
#ifdef VANTREL_SCALE_SSE2
    // One instance of the loop for each case, so that none of them tests per
    // group what holds for the whole row.
    const ColumnTables tables{columns_.data(), groupSteps_.data(), columnWeights_.data()};
    const auto scale = [&](auto steps, auto same) {
      constexpr int Steps = decltype(steps)::value;
      constexpr bool Same = decltype(same)::value;
#ifdef VANTREL_SCALE_AVX2
      if (wide_) {
        if (stream) {
          ScaleGroupsWide<Steps, true, Same>(source, x, groupsEnd, out, tables, fetch);
        } else {
          ScaleGroupsWide<Steps, false, Same>(source, x, groupsEnd, out, tables, fetch);
        }
        return;
      }
#endif
      if (stream) {
        ScaleGroupsBaseline<Steps, true, Same>(source, x, groupsEnd, out, tables, fetch);
      } else {
        ScaleGroupsBaseline<Steps, false, Same>(source, x, groupsEnd, out, tables, fetch);
      }
    };
    const auto withSteps = [&](auto same) {
      switch (uniformSteps_) {
        case STEPS_OF_ONE:
          scale(std::integral_constant<int, STEPS_OF_ONE>{}, same);
          break;
        case STEPS_OF_TWO:
          scale(std::integral_constant<int, STEPS_OF_TWO>{}, same);
          break;
        default:
          scale(std::integral_constant<int, ANY_STEPS>{}, same);
          break;
      }
    };
    if (sameWeights_) {
      withSteps(std::true_type{});
    } else {
      withSteps(std::false_type{});
    }
    x = groupsEnd;
#endif
    for (; x < end; ++x) {
      const Tap column = columns_[x];
      const std::uint8_t* at = source + std::size_t{column.index} * 4;
      const std::uint32_t pixel = Blend(LoadPixel(at), LoadPixel(at + 4), column.weight);
      std::memcpy(out + std::size_t{x} * 4, &pixel, 4);
    }
  }
}

const std::uint8_t* FrameScaler::UprightRow(const SurfaceImage& s, Rotation rotation, std::uint32_t y, int slot) {
  const bool whole = s.validWidth >= s.width && s.validHeight >= s.height;
  if (rotation == Rotation::Identity && whole) return s.data + std::size_t{y} * s.rowPitch;

  const FrameSize upright = UprightSize({s.width, s.height}, rotation);
  std::vector<std::uint8_t>& row = rows_[slot];
  row.resize(std::size_t{upright.width} * 4);
  for (std::uint32_t x = 0; x < upright.width; ++x) {
    std::uint32_t u = x;
    std::uint32_t v = y;
    switch (rotation) {
      case Rotation::Identity:
        break;
      case Rotation::Rotate180:
        u = s.width - 1 - x;
        v = s.height - 1 - y;
        break;
      case Rotation::Rotate90:
        u = y;
        v = s.height - 1 - x;
        break;
      case Rotation::Rotate270:
        u = s.width - 1 - y;
        v = x;
        break;
    }
    std::uint8_t* out = row.data() + std::size_t{x} * 4;
    if (u < s.validWidth && v < s.validHeight) {
      std::memcpy(out, s.data + std::size_t{v} * s.rowPitch + std::size_t{u} * 4, 4);
    } else {
      std::memset(out, 0, 4);
    }
  }
  return row.data();
}

const std::uint8_t* FrameScaler::SourceRow(const SurfaceImage& s, Rotation rotation, std::uint32_t r, int slot,
                                           std::uint32_t keep) {
  if (rowHalvings_ == 0 && columnHalvings_ == 0) return UprightRow(s, rotation, r, slot);
  for (int held = 0; held < 2; ++held) {
    if (reducedRow_[held] == r) return reduced_[held].data();
  }
  const int into = reducedRow_[0] == keep ? 1 : 0;
  const FrameSize upright = UprightSize({s.width, s.height}, rotation);
  const std::size_t rowBytes = std::size_t{upright.width} * 4;
  // Rows 2^k r .. 2^k (r + 1) - 1, each pair averaged, then each pair of
  // those, as a binary tree: level L holds the average of 2^L rows waiting
  // for its partner. Rows past the image's last one repeat it.
  const std::uint32_t count = std::uint32_t{1} << rowHalvings_;
  levels_.resize(rowHalvings_ + 1);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t wanted = std::uint64_t{r} * count + i;
    const auto y = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, upright.height - 1));
    const std::uint8_t* row = UprightRow(s, rotation, y, slot);
    std::uint32_t level = 0;
    // Bit `level` of i + 1 clear: the row completes a pair at that level.
    for (std::uint32_t done = i; done & 1; done >>= 1, ++level) {
      AverageInto(levels_[level].data(), row, rowBytes);
      row = levels_[level].data();
    }
    levels_[level].resize(rowBytes);
    if (levels_[level].data() != row) std::memcpy(levels_[level].data(), row, rowBytes);
  }
  // Then pairs of pixels, in place, over the row extended to a whole number
  // of boxes by repeating its last pixel, as rows past the last repeat it.
  std::vector<std::uint8_t>& reduced = reduced_[into];
  const std::uint32_t boxes = Halved(upright.width, columnHalvings_);
  reduced.resize(std::size_t{boxes} << columnHalvings_ << 2);
  std::memcpy(reduced.data(), levels_[rowHalvings_].data(), rowBytes);
  for (std::size_t at = rowBytes; at < reduced.size(); at += 4) {
    std::memcpy(reduced.data() + at, reduced.data() + rowBytes - 4, 4);
  }
  for (std::uint32_t width = boxes << columnHalvings_; width > boxes; width /= 2) {
    std::uint32_t x = 0;
#ifdef VANTREL_SCALE_SSE2
    // Four pairs at a time: the even pixels against the odd ones. Each
    // store lands at or below the loads it follows.
    for (; x + 4 <= width / 2; x += 4) {
      const std::uint8_t* pairs = reduced.data() + std::size_t{x} * 8;
      const __m128i low = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs)), 0xD8);
      const __m128i high = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 16)), 0xD8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(reduced.data() + std::size_t{x} * 4),
                       _mm_avg_epu8(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high)));
    }
#endif
    for (; x < width / 2; ++x) {
      for (std::uint32_t b = 0; b < 4; ++b) {
        const std::size_t pair = std::size_t{2 * x} * 4 + b;
        reduced[std::size_t{x} * 4 + b] = static_cast<std::uint8_t>((reduced[pair] + reduced[pair + 4] + 1) >> 1);
      }
    }
  }
  reducedRow_[into] = r;
  return reduced.data();
}

void FrameScaler::Pack(const SurfaceImage& surface, Rotation rotation, FrameRect placed, std::uint8_t* destination,
                       const PackedFrameShape& frame) {
  const std::size_t frameRowBytes = std::size_t{frame.width} * 4;
  const FrameSize upright = UprightSize({surface.width, surface.height}, rotation);
  if (frameRowBytes == 0 || frame.height == 0 || !surface.data || surface.rowPitch < std::size_t{surface.width} * 4 ||
      upright.width < 2 || upright.height < 2 || placed.width == 0 || placed.height == 0 ||
      placed.x >= frame.width || placed.y >= frame.height) {
    std::memset(destination, 0, frame.bytes);
    return;
  }
  const auto rowsThatFit = static_cast<std::uint32_t>(std::min<std::size_t>(frame.height, frame.bytes / frameRowBytes));
  const std::uint32_t firstRow = frame.height - rowsThatFit;
  // The columns of the scaled image that lie inside the frame.
  const std::uint32_t width = std::min(placed.width, frame.width - placed.x);
  const std::uint32_t rowEnd = placed.y + std::min(placed.height, frame.height - placed.y);
  // Shrinking by more than 2, the filter reads an image halved in size
  // until its taps reach every pixel, so that none of the desktop's rows
  // or columns (a one-pixel line, for one) is skipped.
  columnHalvings_ = Halvings(upright.width, placed.width);
  rowHalvings_ = Halvings(upright.height, placed.height);
  reducedRow_[0] = reducedRow_[1] = NO_ROW;
  const FrameSize source{Halved(upright.width, columnHalvings_), Halved(upright.height, rowHalvings_)};
  if (const Span columns{source.width, placed.width}; columns != columnSpan_) {
    PrepareColumns(columns.from, columns.to);
    columnSpan_ = columns;
  }
  if (const Span lines{source.height, placed.height}; lines != lineSpan_) {
    Taps(lines.from, lines.to, lines_);
    lineSpan_ = lines;
  }
  const std::size_t sourceRowBytes = std::size_t{source.width} * 4;
  blended_.resize(sourceRowBytes);
  // Rows read in place from the surface can be fetched ahead.
  const bool direct = rotation == Rotation::Identity && surface.validWidth >= surface.width &&
                      surface.validHeight >= surface.height && rowHalvings_ == 0 && columnHalvings_ == 0;
  const std::size_t leftBytes = std::size_t{placed.x} * 4;
  const std::size_t rightBytes = frameRowBytes - leftBytes - std::size_t{width} * 4;

  for (std::uint32_t y = firstRow; y < frame.height; ++y) {
    std::uint8_t* out = destination + std::size_t{frame.height - 1 - y} * frameRowBytes;
    if (y < placed.y || y >= rowEnd) {
      std::memset(out, 0, frameRowBytes);
      continue;
    }
    const std::uint32_t scaledRow = y - placed.y;
    const Tap line = lines_[scaledRow];
    // Across rows the weight is rounded to sixteenths; 0 and 16 read one row.
    const unsigned q = (line.weight + 8) >> 4;
    const std::uint32_t topRow = q == 16 ? line.index + 1 : line.index;
    const std::uint8_t* top = SourceRow(surface, rotation, topRow, 0, NO_ROW);
    const std::uint8_t* bottom =
        q != 0 && q != 16 ? SourceRow(surface, rotation, line.index + 1, 1, topRow) : nullptr;
    RowFetch fetch;
    if (direct && y + 1 < rowEnd) {
      const Tap next = lines_[scaledRow + 1];
      fetch.rows[0] = surface.data + std::size_t{next.index} * surface.rowPitch;
      fetch.rows[1] = fetch.rows[0] + surface.rowPitch;
      fetch.bytes = sourceRowBytes;
    }
    if (leftBytes > 0) std::memset(out, 0, leftBytes);
    ScaleRow(top, bottom, q == 16 ? 0 : q, width, out + leftBytes, fetch, sourceRowBytes);
    if (rightBytes > 0) std::memset(out + frameRowBytes - rightBytes, 0, rightBytes);
  }
#ifdef VANTREL_SCALE_SSE2
  // The streamed stores are ordered before whatever hands the frame on.
  _mm_sfence();
#endif
  const std::size_t written = std::size_t{rowsThatFit} * frameRowBytes;
  if (written < frame.bytes) std::memset(destination + written, 0, frame.bytes - written);
}

}  // namespace vantrel
