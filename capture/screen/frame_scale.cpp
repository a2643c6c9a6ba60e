#include "capture/screen/frame_scale.h"

#include <algorithm>
#include <cstring>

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

// Row blend: out = (top x (256 - weight) + bottom x weight + 128) / 256, per byte.
void BlendRows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t weight, std::uint8_t* out,
               std::size_t bytes) {
  std::size_t i = 0;
#ifdef VANTREL_SCALE_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep16 = _mm_set1_epi16(static_cast<short>(256 - weight));
  const __m128i weight16 = _mm_set1_epi16(static_cast<short>(weight));
  const __m128i half = _mm_set1_epi16(128);
  for (; i + 16 <= bytes; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
    // Unsigned 16-bit lanes: 255 x 256 + 128 fits.
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), keep16),
                                    _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), weight16)),
                      half),
        8);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), keep16),
                                    _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), weight16)),
                      half),
        8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  const std::uint32_t keep = 256 - weight;
  for (; i < bytes; ++i) out[i] = static_cast<std::uint8_t>((top[i] * keep + bottom[i] * weight + 128) >> 8);
}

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

void FrameScaler::Pack(const SurfaceImage& surface, Rotation rotation, FrameSize scaled, std::uint8_t* destination,
                       const PackedFrameShape& frame) {
  const std::size_t frameRowBytes = std::size_t{frame.width} * 4;
  const FrameSize upright = UprightSize({surface.width, surface.height}, rotation);
  if (frameRowBytes == 0 || frame.height == 0 || !surface.data || surface.rowPitch < std::size_t{surface.width} * 4 ||
      upright.width < 2 || upright.height < 2 || scaled.width == 0 || scaled.height == 0 ||
      scaled.width > upright.width || scaled.height > upright.height) {
    std::memset(destination, 0, frame.bytes);
    return;
  }
  const auto rowsThatFit = static_cast<std::uint32_t>(std::min<std::size_t>(frame.height, frame.bytes / frameRowBytes));
  const std::uint32_t firstRow = frame.height - rowsThatFit;
  const std::uint32_t width = std::min(scaled.width, frame.width);
  Taps(upright.width, scaled.width, columns_);
  Taps(upright.height, scaled.height, lines_);
  const std::size_t sourceRowBytes = std::size_t{upright.width} * 4;
  blended_.resize(sourceRowBytes);

  for (std::uint32_t y = firstRow; y < frame.height; ++y) {
    std::uint8_t* out = destination + std::size_t{frame.height - 1 - y} * frameRowBytes;
    if (y >= scaled.height) {
      std::memset(out, 0, frameRowBytes);
      continue;
    }
    const Tap line = lines_[y];
    const std::uint8_t* top = UprightRow(surface, rotation, line.index, 0);
    const std::uint8_t* source = top;
    if (line.weight != 0) {
      const std::uint8_t* bottom = UprightRow(surface, rotation, line.index + 1, 1);
      BlendRows(top, bottom, line.weight, blended_.data(), sourceRowBytes);
      source = blended_.data();
    }
    std::uint32_t x = 0;
#ifdef VANTREL_SCALE_SSE2
    // Two output pixels at a time: each pair of neighbours widened to 16-bit
    // lanes, weighted, and the two halves of each pair summed.
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    for (; x + 2 <= width; x += 2) {
      const Tap a = columns_[x];
      const Tap b = columns_[x + 1];
      const __m128i pa =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + std::size_t{a.index} * 4)), zero);
      const __m128i pb =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + std::size_t{b.index} * 4)), zero);
      const auto ka = static_cast<short>(256 - a.weight);
      const auto wa = static_cast<short>(a.weight);
      const auto kb = static_cast<short>(256 - b.weight);
      const auto wb = static_cast<short>(b.weight);
      const __m128i ma = _mm_mullo_epi16(pa, _mm_set_epi16(wa, wa, wa, wa, ka, ka, ka, ka));
      const __m128i mb = _mm_mullo_epi16(pb, _mm_set_epi16(wb, wb, wb, wb, kb, kb, kb, kb));
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi64(ma, mb), _mm_unpackhi_epi64(ma, mb)), half);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + std::size_t{x} * 4),
                       _mm_packus_epi16(_mm_srli_epi16(sum, 8), zero));
    }
#endif
    for (; x < width; ++x) {
      const Tap column = columns_[x];
      const std::uint8_t* at = source + std::size_t{column.index} * 4;
      const std::uint32_t pixel = Blend(LoadPixel(at), LoadPixel(at + 4), column.weight);
      std::memcpy(out + std::size_t{x} * 4, &pixel, 4);
    }
    if (width < frame.width) std::memset(out + std::size_t{width} * 4, 0, frameRowBytes - std::size_t{width} * 4);
  }
  const std::size_t written = std::size_t{rowsThatFit} * frameRowBytes;
  if (written < frame.bytes) std::memset(destination + written, 0, frame.bytes - written);
}

}  // namespace vantrel
