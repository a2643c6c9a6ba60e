#include "capture/screen/frame_geometry.h"

#include <algorithm>
#include <utility>

#include "capture/screen/display_api.h"

namespace vantrel {

Rotation RotationFromPlatform(std::uint32_t value) {
  switch (value) {
    case ROTATION_ROTATE90:
      return Rotation::Rotate90;
    case ROTATION_ROTATE180:
      return Rotation::Rotate180;
    case ROTATION_ROTATE270:
      return Rotation::Rotate270;
    default:
      return Rotation::Identity;
  }
}

FrameSize SurfaceSize(FrameSize upright, Rotation rotation) {
  if (rotation == Rotation::Rotate90 || rotation == Rotation::Rotate270) return {upright.height, upright.width};
  return upright;
}

FrameSize UprightSize(FrameSize surface, Rotation rotation) {
  // A quarter turn either way swaps the extents, so the map is its own inverse.
  return SurfaceSize(surface, rotation);
}

bool EncoderTakes(FrameSize frame, FrameLimits limits) {
  std::uint32_t wide = frame.width;
  std::uint32_t high = frame.height;
  if (limits == FrameLimits::AnyOrientation && high > wide) std::swap(wide, high);
  if (wide > ENCODER_MAX_LONG_SIDE || high > ENCODER_MAX_SHORT_SIDE) return false;
  const std::uint64_t columns = (std::uint64_t{frame.width} + 15) / 16;
  const std::uint64_t rows = (std::uint64_t{frame.height} + 15) / 16;
  return columns * rows <= ENCODER_MAX_MACROBLOCKS;
}

FrameSize VideoFrameSize(FrameSize upright, FrameLimits limits) {
  const FrameSize even{upright.width & ~1u, upright.height & ~1u};
  if (even.width == 0 || even.height == 0) return {};
  if (EncoderTakes(even, limits)) return even;
  // Widest first: the first even width whose proportional even height the
  // encoder takes is the largest frame. At most ENCODER_MAX_LONG_SIDE / 2 steps.
  std::uint32_t width = even.width < ENCODER_MAX_LONG_SIDE ? even.width : ENCODER_MAX_LONG_SIDE;
  for (; width >= 2; width -= 2) {
    const auto height =
        static_cast<std::uint32_t>(std::uint64_t{width} * upright.height / upright.width) & ~1u;
    if (height < 2) return {};
    if (EncoderTakes({width, height}, limits)) return {width, height};
  }
  return {};
}

FrameRect FitInFrame(FrameSize upright, FrameSize frame) {
  if (upright.width == 0 || upright.height == 0 || frame.width == 0 || frame.height == 0) return {};
  // Rounded to the nearest pixel, and never past the frame.
  const auto scaled = [](std::uint32_t side, std::uint32_t to, std::uint32_t from, std::uint32_t limit) {
    const std::uint64_t size = (std::uint64_t{side} * to * 2 + from) / (std::uint64_t{from} * 2);
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(size, 1, limit));
  };
  FrameRect fit;
  // The desktop is relatively wider than the frame: it spans the width.
  if (std::uint64_t{upright.width} * frame.height >= std::uint64_t{upright.height} * frame.width) {
    fit.width = frame.width;
    fit.height = scaled(upright.height, frame.width, upright.width, frame.height);
  } else {
    fit.height = frame.height;
    fit.width = scaled(upright.width, frame.height, upright.height, frame.width);
  }
  // Within two pixels the frame is the desktop's own, rounded to even sides
  // (VideoFrameSize): filled, never given a border a pixel wide.
  if (frame.width - fit.width <= 2) fit.width = frame.width;
  if (frame.height - fit.height <= 2) fit.height = frame.height;
  fit.x = (frame.width - fit.width) / 2;
  fit.y = (frame.height - fit.height) / 2;
  return fit;
}

}  // namespace vantrel
