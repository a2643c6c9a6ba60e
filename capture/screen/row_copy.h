#pragma once
// The CPU half of packing a frame at the desktop's own size: the mapped
// staging image (the unrotated surface, top row first, with a row pitch that
// may carry padding) becomes a packed bottom-up RGB32 frame of the upright
// desktop with no gaps between rows. Pixels are copied as they are (blue,
// green, red, fourth byte): the byte order of B8G8R8A8 is the byte order of
// RGB32.
#include <cstddef>
#include <cstdint>

#include "capture/screen/frame_geometry.h"

namespace vantrel {

// The packed frame: always of the size the video stream was set up with,
// width x height x 4 bytes, held in a buffer of `bytes` bytes.
struct PackedFrameShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes = 0;
};

// The mapped staging texture: width x height pixels of the unrotated
// surface, rowPitch bytes from one row to the next, of which the top-left
// validWidth x validHeight hold the copied desktop image (the rest is black
// in the packed frame, never read).
struct SurfaceImage {
  const std::uint8_t* data = nullptr;
  std::size_t rowPitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t validWidth = 0;
  std::uint32_t validHeight = 0;
};

// Packs the upright desktop held in surface (rotated by `rotation` inside it)
// bottom-up into destination: frame row i holds upright row
// frame.height - 1 - i. When the upright desktop and the frame differ in
// size, the top-left part both share is copied and the rest of the frame is
// black (all four bytes 0). Quarter turns go through tiles so that the reads
// stay in cache. The frame is written with streaming stores where its rows
// are 16-byte aligned: it is not left in the cache for the reader after this.
//
// Bounds: nothing is written past destination + frame.bytes (rows that do not
// fit are left out), and nothing is read outside the valid part of the
// surface.
void PackUpright(const SurfaceImage& surface, Rotation rotation, std::uint8_t* destination,
                 const PackedFrameShape& frame);

// PackUpright of an unrotated image that is valid throughout.
void CopyRowsBottomUp(const std::uint8_t* source, std::size_t rowPitch, std::uint32_t width,
                      std::uint32_t height, std::uint8_t* destination, const PackedFrameShape& frame);

}  // namespace vantrel
