#include "capture/screen/frame_geometry.h"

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

bool EncoderTakes(FrameSize frame) {
  if (frame.width > ENCODER_MAX_WIDTH || frame.height > ENCODER_MAX_HEIGHT) return false;
  const std::uint64_t columns = (std::uint64_t{frame.width} + 15) / 16;
  const std::uint64_t rows = (std::uint64_t{frame.height} + 15) / 16;
  return columns * rows <= ENCODER_MAX_MACROBLOCKS;
}

FrameSize VideoFrameSize(FrameSize upright) {
  const FrameSize even{upright.width & ~1u, upright.height & ~1u};
  if (even.width == 0 || even.height == 0) return {};
  if (EncoderTakes(even)) return even;
  // Widest first: the first even width whose proportional even height the
  // encoder takes is the largest frame. At most ENCODER_MAX_WIDTH / 2 steps.
  std::uint32_t width = even.width < ENCODER_MAX_WIDTH ? even.width : ENCODER_MAX_WIDTH;
  for (; width >= 2; width -= 2) {
    const auto height =
        static_cast<std::uint32_t>(std::uint64_t{width} * upright.height / upright.width) & ~1u;
    if (height < 2) return {};
    if (EncoderTakes({width, height})) return {width, height};
  }
  return {};
}

}  // namespace vantrel
