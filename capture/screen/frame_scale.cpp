#include "capture/screen/frame_scale.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define VANTREL_SCALE_SSE2 1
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

// Row blend: out = top + q/16 x (bottom - top) per byte, 0 < q < 16.
void BlendRows(const std::uint8_t* top, const std::uint8_t* bottom, unsigned q, std::uint8_t* out,
               std::size_t bytes) {
  std::size_t i = 0;
#ifdef VANTREL_SCALE_SSE2
  i = AverageRowsFor(q, top, bottom, out, bytes, std::make_integer_sequence<unsigned, 16>{});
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

// How the first source pixels of four output pixels step apart.
enum GroupSteps : std::uint8_t { ANY_STEPS = 0, STEPS_OF_ONE = 1, STEPS_OF_TWO = 2 };

#ifdef VANTREL_SCALE_SSE2
// Four output pixels: their source pixels, gathered as the group's steps
// allow, blended and stored.
template <int Steps, bool Stream>
inline void ScaleGroup(const std::uint8_t* source, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2,
                       std::uint32_t i3, int kind, __m128i wlo, __m128i whi, std::uint8_t* out) {
  if constexpr (Steps != ANY_STEPS) kind = Steps;
  const std::uint8_t* first = source + std::size_t{i0} * 4;
  __m128i a;
  __m128i b;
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
    const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + std::size_t{i1} * 4));
    const __m128i p2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + std::size_t{i2} * 4));
    const __m128i p3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + std::size_t{i3} * 4));
    const __m128i t01 = _mm_unpacklo_epi32(p0, p1);
    const __m128i t23 = _mm_unpacklo_epi32(p2, p3);
    a = _mm_unpacklo_epi64(t01, t23);
    b = _mm_unpackhi_epi64(t01, t23);
  }
  const __m128i blended = BlendPixels(a, b, wlo, whi);
  if constexpr (Stream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), blended);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), blended);
  }
}
#endif

}  // namespace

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

template <int Steps, bool Stream, bool SameWeights>
std::uint32_t FrameScaler::ScaleGroups(const std::uint8_t* source, std::uint32_t width, std::uint8_t* out,
                                       const std::uint8_t* const ahead[2], std::size_t rowBytes) const {
  std::uint32_t x = 0;
#ifdef VANTREL_SCALE_SSE2
  // A cache line of each row ahead per eight pixels: the memory works while
  // the filter computes, instead of after it.
  std::size_t fetched = 0;
  const std::size_t fetchBytes = ahead[0] ? rowBytes : 0;
  // The tables in locals: the stores to `out` could otherwise alias them.
  const Tap* const taps = columns_.data();
  const std::uint8_t* const steps = groupSteps_.data();
  const std::int16_t* const weights = columnWeights_.data();
  const __m128i firstLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
  const __m128i firstHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8));
  const auto group = [&](std::uint32_t at) {
    const Tap* t = taps + at;
    const int kind = Steps != ANY_STEPS ? Steps : int{steps[at / 4]};
    const __m128i wlo =
        SameWeights ? firstLow : _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + std::size_t{at} * 4));
    const __m128i whi =
        SameWeights ? firstHigh : _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + std::size_t{at} * 4 + 8));
    ScaleGroup<Steps, Stream>(source, t[0].index, t[1].index, t[2].index, t[3].index, kind, wlo, whi,
                              out + std::size_t{at} * 4);
  };
  for (; x + 8 <= width; x += 8) {
    if (fetched < fetchBytes) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead[0] + fetched), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(ahead[1] + fetched), _MM_HINT_T0);
      fetched += 64;
    }
    group(x);
    group(x + 4);
  }
  if (x + 4 <= width) {
    group(x);
    x += 4;
  }
#else
  (void)source;
  (void)width;
  (void)out;
  (void)ahead;
  (void)rowBytes;
#endif
  return x;
}

// One output row from one (blended) source row. Every read stays within the
// row: a tap's index + 1 is a source pixel, and a group read as whole runs
// ends at its last tap's index + 1.
void FrameScaler::ScaleRow(const std::uint8_t* source, std::uint32_t width, std::uint8_t* out,
                           const std::uint8_t* const ahead[2], std::size_t rowBytes) const {
  // The frame is written once and not read back here: where the row allows,
  // streaming stores skip reading each of its lines in before writing it.
  const bool stream = reinterpret_cast<std::uintptr_t>(out) % 16 == 0;
  std::uint32_t x = 0;
  // One instance of the loop for each case, so that none of them tests per
  // group what holds for the whole row.
  const auto scale = [&](auto steps, auto same) {
    constexpr int Steps = decltype(steps)::value;
    constexpr bool Same = decltype(same)::value;
    x = stream ? ScaleGroups<Steps, true, Same>(source, width, out, ahead, rowBytes)
               : ScaleGroups<Steps, false, Same>(source, width, out, ahead, rowBytes);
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
  for (; x < width; ++x) {
    const Tap column = columns_[x];
    const std::uint8_t* at = source + std::size_t{column.index} * 4;
    const std::uint32_t pixel = Blend(LoadPixel(at), LoadPixel(at + 4), column.weight);
    std::memcpy(out + std::size_t{x} * 4, &pixel, 4);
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
  if (const Span columns{upright.width, placed.width}; columns != columnSpan_) {
    PrepareColumns(columns.from, columns.to);
    columnSpan_ = columns;
  }
  if (const Span lines{upright.height, placed.height}; lines != lineSpan_) {
    Taps(lines.from, lines.to, lines_);
    lineSpan_ = lines;
  }
  const std::size_t sourceRowBytes = std::size_t{upright.width} * 4;
  blended_.resize(sourceRowBytes);
  // Rows read in place from the surface can be fetched ahead.
  const bool direct = rotation == Rotation::Identity && surface.validWidth >= surface.width &&
                      surface.validHeight >= surface.height;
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
    const std::uint8_t* source = UprightRow(surface, rotation, q == 16 ? line.index + 1 : line.index, 0);
    if (q != 0 && q != 16) {
      const std::uint8_t* bottom = UprightRow(surface, rotation, line.index + 1, 1);
      BlendRows(source, bottom, q, blended_.data(), sourceRowBytes);
      source = blended_.data();
    }
    const std::uint8_t* ahead[2] = {nullptr, nullptr};
    if (direct && y + 1 < rowEnd) {
      const Tap next = lines_[scaledRow + 1];
      ahead[0] = surface.data + std::size_t{next.index} * surface.rowPitch;
      ahead[1] = ahead[0] + surface.rowPitch;
    }
    if (leftBytes > 0) std::memset(out, 0, leftBytes);
    ScaleRow(source, width, out + leftBytes, ahead, sourceRowBytes);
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
