#include "capture/audio/sample_conversion.h"

#include <algorithm>
#include <cstring>

namespace vantrel {
namespace {

constexpr float MINUS_3_DB = 0.70710678f;

// Speaker bits of dwChannelMask (ksmedia.h SPEAKER_*), lowest first.
enum Side { LEFT, RIGHT, BOTH, NONE };
constexpr std::array<Side, MASK_SPEAKERS> SPEAKER_SIDE = {
    LEFT,   // FRONT_LEFT
    RIGHT,  // FRONT_RIGHT
    BOTH,   // FRONT_CENTER
    NONE,   // LOW_FREQUENCY
    LEFT,   // BACK_LEFT
    RIGHT,  // BACK_RIGHT
    LEFT,   // FRONT_LEFT_OF_CENTER
    RIGHT,  // FRONT_RIGHT_OF_CENTER
    BOTH,   // BACK_CENTER
    LEFT,   // SIDE_LEFT
    RIGHT,  // SIDE_RIGHT
    BOTH,   // TOP_CENTER
    LEFT,   // TOP_FRONT_LEFT
    BOTH,   // TOP_FRONT_CENTER
    RIGHT,  // TOP_FRONT_RIGHT
    LEFT,   // TOP_BACK_LEFT
    BOTH,   // TOP_BACK_CENTER
    RIGHT,  // TOP_BACK_RIGHT
};
// Speakers at full level: front left and right and the two beside the centre.
constexpr std::uint32_t FULL_LEVEL_SPEAKERS = 0x1u | 0x2u | 0x40u | 0x80u;

float ReadFloat(const std::uint8_t* at) {
  float value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
float ReadUInt8(const std::uint8_t* at) { return static_cast<float>(static_cast<int>(at[0]) - 128) * (1.0f / 128.0f); }
float ReadInt16(const std::uint8_t* at) {
  std::int16_t value;
  std::memcpy(&value, at, sizeof value);
  return static_cast<float>(value) * 3.0517578125e-05f;  // 2^-15
}
float ReadInt24(const std::uint8_t* at) {
  const std::uint32_t bits = static_cast<std::uint32_t>(at[0]) << 8 | static_cast<std::uint32_t>(at[1]) << 16 |
                             static_cast<std::uint32_t>(at[2]) << 24;
  return static_cast<float>(static_cast<std::int32_t>(bits)) * 4.656612873077393e-10f;  // 2^-31
}
float ReadInt32(const std::uint8_t* at) {
  std::int32_t value;
  std::memcpy(&value, at, sizeof value);
  return static_cast<float>(value) * 4.656612873077393e-10f;  // 2^-31
}

template <std::size_t BYTES, float (*READ)(const std::uint8_t*)>
void ConvertFrames(const PacketFormat& format, const StereoMix& mix, const std::uint8_t* data, std::size_t first,
                   std::size_t count, float* out) {
  const auto channels = static_cast<std::size_t>(format.channels);
  const std::size_t stride = channels * BYTES;
  const std::uint8_t* frame = data + first * stride;
  if (channels <= 2) {
    for (std::size_t i = 0; i < count; ++i, frame += stride) {
      const float left = READ(frame);
      out[2 * i] = left;
      out[2 * i + 1] = channels == 2 ? READ(frame + BYTES) : left;
    }
    return;
  }
  const std::size_t named = std::min<std::size_t>(channels, MASK_SPEAKERS);
  for (std::size_t i = 0; i < count; ++i, frame += stride) {
    float left = 0.0f;
    float right = 0.0f;
    for (std::size_t c = 0; c < named; ++c) {
      if (mix.left[c] == 0.0f && mix.right[c] == 0.0f) continue;
      const float v = READ(frame + c * BYTES);
      left += mix.left[c] * v;
      right += mix.right[c] * v;
    }
    out[2 * i] = left;
    out[2 * i + 1] = right;
  }
}

}  // namespace

StereoMix StereoMixFor(std::int32_t channels, std::uint32_t channelMask) {
  StereoMix mix;
  if (channels <= 2) return mix;
  // Channel c feeds the speaker of the c-th set bit of the mask; channels
  // beyond the mask's bits feed none.
  std::int32_t channel = 0;
  for (std::int32_t bit = 0; bit < MASK_SPEAKERS && channel < channels && channel < MASK_SPEAKERS; ++bit) {
    const std::uint32_t speaker = 1u << bit;
    if ((channelMask & speaker) == 0) continue;
    const float gain = (FULL_LEVEL_SPEAKERS & speaker) != 0 ? 1.0f : MINUS_3_DB;
    const auto c = static_cast<std::size_t>(channel);
    switch (SPEAKER_SIDE[static_cast<std::size_t>(bit)]) {
      case LEFT: mix.left[c] = gain; break;
      case RIGHT: mix.right[c] = gain; break;
      case BOTH: mix.left[c] = mix.right[c] = gain; break;
      case NONE: break;
    }
    ++channel;
  }
  if (channel == 0) {
    // No speaker positions: the first two channels are taken as left and right.
    mix.left[0] = 1.0f;
    mix.right[1] = 1.0f;
  }
  // The sum is not scaled down: stereo sound on the front speakers keeps the
  // level the user heard, and the mix clamps to full scale.
  return mix;
}

PacketKind ClassifyPacket(const PacketFormat& format, const std::uint8_t* data, std::uint32_t frames,
                          std::uint32_t flags) {
  if (frames == 0 || format.sampleRate < MIN_SOURCE_RATE || format.sampleRate > MAX_SOURCE_RATE) {
    return PacketKind::Ignored;
  }
  if (frames > static_cast<std::uint32_t>(format.sampleRate)) return PacketKind::Ignored;
  if ((flags & PACKET_FLAG_SILENT) != 0 || data == nullptr) return PacketKind::Silence;
  if (format.channels < 1 || format.channels > MAX_SOURCE_CHANNELS) return PacketKind::Silence;
  if (format.isFloat) return format.bitsPerSample == 32 ? PacketKind::Float32 : PacketKind::Silence;
  switch (format.bitsPerSample) {
    case 8: return PacketKind::UInt8;
    case 16: return PacketKind::Int16;
    case 24: return PacketKind::Int24;
    case 32: return PacketKind::Int32;
    default: return PacketKind::Silence;
  }
}

void ConvertToStereo(PacketKind kind, const PacketFormat& format, const StereoMix& mix, const std::uint8_t* data,
                     std::size_t first, std::size_t count, float* out) {
  switch (kind) {
    case PacketKind::Ignored:
      return;
    case PacketKind::Silence:
      std::fill(out, out + 2 * count, 0.0f);
      return;
    case PacketKind::Float32:
      ConvertFrames<4, ReadFloat>(format, mix, data, first, count, out);
      return;
    case PacketKind::UInt8:
      ConvertFrames<1, ReadUInt8>(format, mix, data, first, count, out);
      return;
    case PacketKind::Int16:
      ConvertFrames<2, ReadInt16>(format, mix, data, first, count, out);
      return;
    case PacketKind::Int24:
      ConvertFrames<3, ReadInt24>(format, mix, data, first, count, out);
      return;
    case PacketKind::Int32:
      ConvertFrames<4, ReadInt32>(format, mix, data, first, count, out);
      return;
  }
}

}  // namespace vantrel
