#include "capture/screen/row_copy.h"

#include <algorithm>
#include <cstring>

namespace vantrel {
namespace {

constexpr std::uint32_t TILE = 16;

// The upright rectangle [x0, x1) x [y0, y1) that the valid part of the
// surface covers.
struct UprightRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

UprightRect ValidUprightRect(const SurfaceImage& s, Rotation rotation) {
  const std::uint32_t vw = std::min(s.validWidth, s.width);
  const std::uint32_t vh = std::min(s.validHeight, s.height);
  switch (rotation) {
    case Rotation::Identity:
      return {0, 0, vw, vh};
    case Rotation::Rotate180:
      return {s.width - vw, s.height - vh, s.width, s.height};
    case Rotation::Rotate90:
      // Upright (x, y) lies at surface (y, height - 1 - x).
      return {s.height - vh, 0, s.height, vw};
    case Rotation::Rotate270:
      // Upright (x, y) lies at surface (width - 1 - y, x).
      return {0, s.width - vw, vh, s.width};
  }
  return {};
}

inline std::uint32_t LoadPixel(const std::uint8_t* at) {
  std::uint32_t pixel;
  std::memcpy(&pixel, at, 4);
  return pixel;
}

inline void StorePixel(std::uint8_t* at, std::uint32_t pixel) { std::memcpy(at, &pixel, 4); }

// Upright row y of the frame, bottom-up.
struct FrameRows {
  std::uint8_t* destination;
  std::size_t rowBytes;
  std::uint32_t height;
  std::uint8_t* Row(std::uint32_t y) const { return destination + std::size_t{height - 1 - y} * rowBytes; }
};

void CopyIdentity(const SurfaceImage& s, const UprightRect& r, const FrameRows& rows) {
  const std::size_t bytes = std::size_t{r.x1 - r.x0} * 4;
  // Source rows are read top to bottom: reading forward keeps the hardware
  // prefetcher ahead of the copy, which the frame's bottom-up order does not.
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    std::memcpy(rows.Row(y) + std::size_t{r.x0} * 4, s.data + y * s.rowPitch + std::size_t{r.x0} * 4, bytes);
  }
}

void CopyHalfTurn(const SurfaceImage& s, const UprightRect& r, const FrameRows& rows) {
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    const std::uint8_t* in = s.data + std::size_t{s.height - 1 - y} * s.rowPitch;
    std::uint8_t* out = rows.Row(y);
    // Upright x lies at surface column width - 1 - x: a row read backwards.
    // Two pixels at a time, swapped within eight bytes.
    std::uint32_t x = r.x0;
    for (; x + 2 <= r.x1; x += 2) {
      std::uint64_t pair;
      std::memcpy(&pair, in + std::size_t{s.width - 2 - x} * 4, 8);
      pair = (pair >> 32) | (pair << 32);
      std::memcpy(out + std::size_t{x} * 4, &pair, 8);
    }
    if (x < r.x1) StorePixel(out + std::size_t{x} * 4, LoadPixel(in + std::size_t{s.width - 1 - x} * 4));
  }
}

// Quarter turns: upright (x, y) lies at surface (u, v) with
//  90:  u = y,               v = height - 1 - x
//  270: u = width - 1 - y,   v = x
// Within a tile, each upright row is written left to right from one surface
// column; the tile's surface rows (TILE x 64 bytes) stay in the L1 cache.
template <bool QuarterClockwise>
void CopyQuarterTurn(const SurfaceImage& s, const UprightRect& r, const FrameRows& rows) {
  const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(s.rowPitch);
  for (std::uint32_t ty = r.y0; ty < r.y1; ty += TILE) {
    const std::uint32_t yEnd = std::min(ty + TILE, r.y1);
    for (std::uint32_t tx = r.x0; tx < r.x1; tx += TILE) {
      const std::uint32_t xEnd = std::min(tx + TILE, r.x1);
      for (std::uint32_t y = ty; y < yEnd; ++y) {
        std::uint8_t* out = rows.Row(y);
        if constexpr (QuarterClockwise) {
          const std::uint8_t* in = s.data + std::size_t{s.height - 1 - tx} * s.rowPitch + std::size_t{y} * 4;
          for (std::uint32_t x = tx; x < xEnd; ++x, in -= pitch) StorePixel(out + std::size_t{x} * 4, LoadPixel(in));
        } else {
          const std::uint8_t* in = s.data + std::size_t{tx} * s.rowPitch + std::size_t{s.width - 1 - y} * 4;
          for (std::uint32_t x = tx; x < xEnd; ++x, in += pitch) StorePixel(out + std::size_t{x} * 4, LoadPixel(in));
        }
      }
    }
  }
}

}  // namespace

void PackUpright(const SurfaceImage& surface, Rotation rotation, std::uint8_t* destination,
                 const PackedFrameShape& frame) {
  const std::size_t frameRowBytes = std::size_t{frame.width} * 4;
  if (frameRowBytes == 0 || frame.height == 0) {
    std::memset(destination, 0, frame.bytes);
    return;
  }
  const auto rowsThatFit = static_cast<std::uint32_t>(std::min<std::size_t>(frame.height, frame.bytes / frameRowBytes));
  // Upright rows that land in whole frame rows: the bottom-up frame keeps
  // the lower upright rows when the buffer is short.
  const std::uint32_t firstRow = frame.height - rowsThatFit;

  UprightRect r = surface.data ? ValidUprightRect(surface, rotation) : UprightRect{};
  // A row never reads beyond its own pitch, so a pitch smaller than the
  // image's row (never given by the platform) cannot read outside the mapping.
  if (surface.rowPitch < std::size_t{surface.width} * 4) r = {};
  r.x1 = std::min(r.x1, frame.width);
  r.y1 = std::min(r.y1, frame.height);
  r.y0 = std::max(r.y0, firstRow);
  if (r.x0 >= r.x1 || r.y0 >= r.y1) r = {};

  const FrameRows rows{destination, frameRowBytes, frame.height};
  for (std::uint32_t y = firstRow; y < frame.height; ++y) {
    std::uint8_t* out = rows.Row(y);
    if (y < r.y0 || y >= r.y1) {
      std::memset(out, 0, frameRowBytes);
      continue;
    }
    if (r.x0 > 0) std::memset(out, 0, std::size_t{r.x0} * 4);
    if (r.x1 < frame.width) std::memset(out + std::size_t{r.x1} * 4, 0, std::size_t{frame.width - r.x1} * 4);
  }
  const std::size_t written = std::size_t{rowsThatFit} * frameRowBytes;
  if (written < frame.bytes) std::memset(destination + written, 0, frame.bytes - written);
  if (r.x0 >= r.x1) return;

  switch (rotation) {
    case Rotation::Identity:
      CopyIdentity(surface, r, rows);
      break;
    case Rotation::Rotate180:
      CopyHalfTurn(surface, r, rows);
      break;
    case Rotation::Rotate90:
      CopyQuarterTurn<true>(surface, r, rows);
      break;
    case Rotation::Rotate270:
      CopyQuarterTurn<false>(surface, r, rows);
      break;
  }
}

void CopyRowsBottomUp(const std::uint8_t* source, std::size_t rowPitch, std::uint32_t width,
                      std::uint32_t height, std::uint8_t* destination, const PackedFrameShape& frame) {
  PackUpright({source, rowPitch, width, height, width, height}, Rotation::Identity, destination, frame);
}

}  // namespace vantrel
