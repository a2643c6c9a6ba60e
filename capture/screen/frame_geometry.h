#pragma once
// The shapes of one duplicated output: the upright desktop, the unrotated
// surface the platform hands it out in, and the video frame recorded from it.
//
// The desktop image arrives in the output's unrotated orientation with the
// desktop rotated inside it ("Desktop Duplication API", DXGI_OUTDUPL_DESC):
// for 90 and 270 degrees the surface is as wide as the desktop is high. The
// video frame is the upright desktop with even width and height (the encoder
// takes no odd size), scaled down when it exceeds what the encoder takes.
#include <cstdint>

namespace vantrel {

// How the desktop lies in the surface, clockwise (DXGI_MODE_ROTATION).
enum class Rotation { Identity, Rotate90, Rotate180, Rotate270 };

// DXGI_MODE_ROTATION to Rotation; "unspecified" and unknown values mean none.
Rotation RotationFromPlatform(std::uint32_t value);

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The surface that holds an upright desktop of the given size.
FrameSize SurfaceSize(FrameSize upright, Rotation rotation);
// The upright desktop held in a surface of the given size.
FrameSize UprightSize(FrameSize surface, Rotation rotation);

// The Microsoft H.264 encoder takes frames up to 4096 x 2304 ("H.264 Video
// Encoder", format constraints); level 5.2, the highest of the levels the
// encoder chooses from, allows 36,864 macroblocks of 16 x 16 pixels per frame
// (ITU-T H.264 Annex A, Table A-1) and bounds each side by the square root of
// eight times that, not by orientation. So a portrait frame is held to the
// same limits turned: the long side at most 4096, the short side at most 2304.
constexpr std::uint32_t ENCODER_MAX_LONG_SIDE = 4096;
constexpr std::uint32_t ENCODER_MAX_SHORT_SIDE = 2304;
constexpr std::uint32_t ENCODER_MAX_MACROBLOCKS = 36864;

// Which way the side limits apply: to whichever side is longer, or, for an
// encoder that refuses a portrait frame of that size, as width and height.
enum class FrameLimits { AnyOrientation, Landscape };

// True when the encoder takes a frame of this size under the given limits.
bool EncoderTakes(FrameSize frame, FrameLimits limits = FrameLimits::AnyOrientation);

// The video frame for an upright desktop: its size with each odd extent
// losing its last column or row when the encoder takes that; otherwise the
// largest even size within the encoder's limits with the desktop's aspect
// ratio (height from width, rounded down). 0 x 0 for a desktop narrower or
// lower than 2 pixels.
FrameSize VideoFrameSize(FrameSize upright, FrameLimits limits = FrameLimits::AnyOrientation);

// Where an upright desktop lies in a frame of another size: scaled with its
// aspect ratio kept to the largest size that fits the frame, and centred.
// The frame around it is black; nothing of the desktop is cut off. A side
// that falls short of the frame by two pixels or less (the even rounding of
// a frame made for this desktop) spans the frame.
struct FrameRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const FrameRect&, const FrameRect&) = default;
};
FrameRect FitInFrame(FrameSize upright, FrameSize frame);

}  // namespace vantrel
