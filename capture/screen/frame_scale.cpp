#include "capture/screen/frame_scale.h"

#include <algorithm>
#include <cstring>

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
      const std::uint32_t weight = line.weight;
      const std::uint32_t keep = 256 - weight;
      std::uint8_t* blended = blended_.data();
      // One byte per lane, so that the compiler can run it on vectors.
      for (std::size_t i = 0; i < sourceRowBytes; ++i) {
        blended[i] = static_cast<std::uint8_t>((top[i] * keep + bottom[i] * weight + 128) >> 8);
      }
      source = blended;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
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
