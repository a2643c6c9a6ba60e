#include "capture/screen/row_copy.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define VANTREL_PACK_SSE2 1
#endif

namespace vantrel {
namespace {

// Quarter-turn tiles: TILE_Y upright rows (pixels along each surface row) by
// TILE_X upright columns (surface rows). Each pass over four upright rows of
// a tile writes 256 bytes of each frame row, whole cache lines, and reads 16
// bytes of each of the tile's 64 surface rows: the 64 lines it reads stay in
// the first-level cache for the three passes after it, and few enough rows
// are in flight that their fetches ahead (below) keep up with the passes.
constexpr std::uint32_t TILE_X = 64;
constexpr std::uint32_t TILE_Y = 1024;
// Upright rows in one cache line of a surface row, and how far ahead of the
// blocks the surface rows are fetched (four lines).
constexpr std::uint32_t LINE_PIXELS = 16;
constexpr std::uint32_t FETCH_AHEAD = 64;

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
  // Source rows are read top to bottom: reading forward keeps the hardware
  // prefetcher ahead of the copy, which the frame's bottom-up order does not.
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    const std::uint8_t* in = s.data + y * s.rowPitch;
    std::uint8_t* out = rows.Row(y);
    std::uint32_t x = r.x0;
#ifdef VANTREL_PACK_SSE2
    // Single pixels up to a 16-byte boundary of the frame row, then sixteen
    // pixels at a time streamed past the cache, as the half turn does.
    for (; x < r.x1 && (reinterpret_cast<std::uintptr_t>(out + std::size_t{x} * 4) & 15) != 0; ++x) {
      StorePixel(out + std::size_t{x} * 4, LoadPixel(in + std::size_t{x} * 4));
    }
    for (; x + 16 <= r.x1; x += 16) {
      const __m128i* from = reinterpret_cast<const __m128i*>(in + std::size_t{x} * 4);
      __m128i* to = reinterpret_cast<__m128i*>(out + std::size_t{x} * 4);
      const __m128i a = _mm_loadu_si128(from);
      const __m128i b = _mm_loadu_si128(from + 1);
      const __m128i c = _mm_loadu_si128(from + 2);
      const __m128i d = _mm_loadu_si128(from + 3);
      _mm_stream_si128(to, a);
      _mm_stream_si128(to + 1, b);
      _mm_stream_si128(to + 2, c);
      _mm_stream_si128(to + 3, d);
    }
#endif
    if (x < r.x1) std::memcpy(out + std::size_t{x} * 4, in + std::size_t{x} * 4, std::size_t{r.x1 - x} * 4);
  }
#ifdef VANTREL_PACK_SSE2
  // The streamed stores are ordered before whatever hands the frame on.
  _mm_sfence();
#endif
}

void CopyHalfTurn(const SurfaceImage& s, const UprightRect& r, const FrameRows& rows) {
  // Upright row y is surface row height - 1 - y and frame row height - 1 - y:
  // walking y downwards reads both images in ascending addresses.
  for (std::uint32_t y = r.y1; y-- > r.y0;) {
    const std::uint8_t* in = s.data + std::size_t{s.height - 1 - y} * s.rowPitch;
    std::uint8_t* out = rows.Row(y);
    // Upright x lies at surface column width - 1 - x: the surface row is read
    // forwards and the frame row written backwards.
    std::uint32_t x = r.x1;
#ifdef VANTREL_PACK_SSE2
    // Single pixels up to a 16-byte boundary of the frame row, then sixteen
    // pixels at a time, each four reversed in a register.
    for (; x > r.x0 && (reinterpret_cast<std::uintptr_t>(out + std::size_t{x} * 4) & 15) != 0; --x) {
      StorePixel(out + std::size_t{x - 1} * 4, LoadPixel(in + std::size_t{s.width - x} * 4));
    }
    for (; x >= r.x0 + 16; x -= 16) {
      const __m128i* from = reinterpret_cast<const __m128i*>(in + std::size_t{s.width - x} * 4);
      __m128i* to = reinterpret_cast<__m128i*>(out + std::size_t{x - 16} * 4);
      const __m128i a = _mm_loadu_si128(from);
      const __m128i b = _mm_loadu_si128(from + 1);
      const __m128i c = _mm_loadu_si128(from + 2);
      const __m128i d = _mm_loadu_si128(from + 3);
      _mm_stream_si128(to + 3, _mm_shuffle_epi32(a, 0x1B));
      _mm_stream_si128(to + 2, _mm_shuffle_epi32(b, 0x1B));
      _mm_stream_si128(to + 1, _mm_shuffle_epi32(c, 0x1B));
      _mm_stream_si128(to, _mm_shuffle_epi32(d, 0x1B));
    }
    for (; x >= r.x0 + 4; x -= 4) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + std::size_t{s.width - x} * 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t{x - 4} * 4), _mm_shuffle_epi32(four, 0x1B));
    }
#endif
    for (; x > r.x0; --x) StorePixel(out + std::size_t{x - 1} * 4, LoadPixel(in + std::size_t{s.width - x} * 4));
  }
#ifdef VANTREL_PACK_SSE2
  // The streamed stores are ordered before whatever hands the frame on.
  _mm_sfence();
#endif
}

// Quarter turns: upright (x, y) lies at surface (u, v) with
//  90:  u = y,               v = height - 1 - x
//  270: u = width - 1 - y,   v = x
// The rectangle is walked in tiles, so that the tile's surface rows stay in
// cache and each surface row's page is visited once per TILE_Y upright rows;
// within a tile, 4 x 4 blocks of pixels are transposed in registers where
// SSE2 is there, one pixel at a time elsewhere and at the tile's ragged edges.
// The frame is written once and not read back here, so where its rows allow
// the blocks go out as streaming stores that skip the cache (reading each
// frame line in before overwriting it would double the memory traffic).
template <bool QuarterClockwise>
inline const std::uint8_t* SurfacePixel(const SurfaceImage& s, std::uint32_t x, std::uint32_t y) {
  if constexpr (QuarterClockwise) {
    return s.data + std::size_t{s.height - 1 - x} * s.rowPitch + std::size_t{y} * 4;
  } else {
    return s.data + std::size_t{x} * s.rowPitch + std::size_t{s.width - 1 - y} * 4;
  }
}

template <bool QuarterClockwise>
void CopyQuarterTurnPixels(const SurfaceImage& s, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                           std::uint32_t y1, const FrameRows& rows) {
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::uint8_t* out = rows.Row(y);
    for (std::uint32_t x = x0; x < x1; ++x) {
      StorePixel(out + std::size_t{x} * 4, LoadPixel(SurfacePixel<QuarterClockwise>(s, x, y)));
    }
  }
}

#ifdef VANTREL_PACK_SSE2
// A 16-byte store; a streaming one needs `at` aligned to 16 bytes.
template <bool Stream>
inline void Store(__m128i* at, __m128i value) {
  if constexpr (Stream) {
    _mm_stream_si128(at, value);
  } else {
    _mm_storeu_si128(at, value);
  }
}

// Upright rows y .. y + 3, columns x0 .. x1 (a multiple of 4 apart), in 4 x 4
// blocks. Surface row k of a block holds upright column x + k: for 90 degrees
// its four pixels are upright rows y .. y + 3 in order, for 270 degrees in
// reverse order. Blocks of columns below fetchEnd also ask for the surface
// bytes fetchOffset away from each of their four rows' pixels, a line that a
// later pass reads.
template <bool QuarterClockwise, bool Stream>
void TransposeBlocks(const SurfaceImage& s, std::uint32_t x0, std::uint32_t x1, std::uint32_t y,
                     const FrameRows& rows, std::ptrdiff_t fetchOffset, std::uint32_t fetchEnd) {
  const std::ptrdiff_t step = QuarterClockwise ? -static_cast<std::ptrdiff_t>(s.rowPitch)
                                               : static_cast<std::ptrdiff_t>(s.rowPitch);
  const std::uint8_t* in = SurfacePixel<QuarterClockwise>(s, x0, QuarterClockwise ? y : y + 3);
  std::uint8_t* out[4];
  for (std::uint32_t j = 0; j < 4; ++j) out[j] = rows.Row(QuarterClockwise ? y + j : y + 3 - j);
  for (std::uint32_t x = x0; x < x1; x += 4, in += 4 * step) {
    if (x < fetchEnd) {
      for (std::ptrdiff_t k = 0; k < 4; ++k) {
        _mm_prefetch(reinterpret_cast<const char*>(in + k * step + fetchOffset), _MM_HINT_T0);
      }
    }
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + step));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * step));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * step));
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    // Pixel j of every surface row: one upright row of the block.
    const std::size_t at = std::size_t{x} * 4;
    Store<Stream>(reinterpret_cast<__m128i*>(out[0] + at), _mm_unpacklo_epi64(t0, t1));
    Store<Stream>(reinterpret_cast<__m128i*>(out[1] + at), _mm_unpackhi_epi64(t0, t1));
    Store<Stream>(reinterpret_cast<__m128i*>(out[2] + at), _mm_unpacklo_epi64(t2, t3));
    Store<Stream>(reinterpret_cast<__m128i*>(out[3] + at), _mm_unpackhi_epi64(t2, t3));
  }
}
#endif

template <bool QuarterClockwise, bool Stream>
void CopyQuarterTurnTiles(const SurfaceImage& s, const UprightRect& r, const FrameRows& rows) {
  for (std::uint32_t ty = r.y0; ty < r.y1; ty += TILE_Y) {
    const std::uint32_t yEnd = std::min(ty + TILE_Y, r.y1);
    for (std::uint32_t tx = r.x0; tx < r.x1; tx += TILE_X) {
      const std::uint32_t xEnd = std::min(tx + TILE_X, r.x1);
#ifdef VANTREL_PACK_SSE2
      const std::uint32_t xBlocks = tx + (xEnd - tx) / 4 * 4;
      const std::uint32_t yBlocks = ty + (yEnd - ty) / 4 * 4;
      // The tile's surface rows are read FETCH_AHEAD upright rows (bytes of
      // each surface row) ahead of the blocks: the first pass over each line
      // of them asks for the line that far on, so the many rows' misses
      // overlap instead of stalling one pass after another. Near the tile's
      // end the lines asked for are the first ones of the next tile across.
      const std::ptrdiff_t step = QuarterClockwise ? -static_cast<std::ptrdiff_t>(s.rowPitch)
                                                   : static_cast<std::ptrdiff_t>(s.rowPitch);
      const std::ptrdiff_t along = QuarterClockwise ? 4 : -4;  // bytes from upright row y to y + 1
      const std::uint32_t nextTileEnd = xEnd + TILE_X <= r.x1 ? xEnd : (r.x1 > TILE_X + 3 ? r.x1 - TILE_X - 3 : tx);
      for (std::uint32_t y = ty; y < yBlocks; y += 4) {
        std::ptrdiff_t fetchOffset = 0;
        std::uint32_t fetchEnd = tx;
        if ((y - ty) % LINE_PIXELS == 0) {
          if (y + FETCH_AHEAD + 4 <= yEnd) {
            fetchOffset = along * FETCH_AHEAD;
            fetchEnd = xBlocks;
          } else {
            // Upright row `next` of column x + TILE_X.
            const std::uint32_t next = ty + std::max(y + FETCH_AHEAD, yEnd) - yEnd;
            if (next + 4 <= yEnd) {
              fetchOffset = step * std::ptrdiff_t{TILE_X} + along * (std::ptrdiff_t{next} - std::ptrdiff_t{y});
              fetchEnd = std::min(xBlocks, nextTileEnd);
            }
          }
        }
        TransposeBlocks<QuarterClockwise, Stream>(s, tx, xBlocks, y, rows, fetchOffset, fetchEnd);
      }
      CopyQuarterTurnPixels<QuarterClockwise>(s, xBlocks, xEnd, ty, yBlocks, rows);
      CopyQuarterTurnPixels<QuarterClockwise>(s, tx, xEnd, yBlocks, yEnd, rows);
#else
      CopyQuarterTurnPixels<QuarterClockwise>(s, tx, xEnd, ty, yEnd, rows);
#endif
    }
  }
}

template <bool QuarterClockwise>
void CopyQuarterTurn(const SurfaceImage& s, const UprightRect& r, const FrameRows& rows) {
#ifdef VANTREL_PACK_SSE2
  // Blocks start at columns r.x0 + 4k: every block store is 16-byte aligned
  // when the frame, its row length and r.x0's byte offset all are.
  const bool aligned = reinterpret_cast<std::uintptr_t>(rows.destination) % 16 == 0 && rows.rowBytes % 16 == 0 &&
                       r.x0 % 4 == 0;
  if (aligned) {
    CopyQuarterTurnTiles<QuarterClockwise, true>(s, r, rows);
    // The streamed stores are ordered before whatever hands the frame on.
    _mm_sfence();
    return;
  }
#endif
  CopyQuarterTurnTiles<QuarterClockwise, false>(s, r, rows);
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
