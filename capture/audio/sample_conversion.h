#pragma once
// From the frames of one captured packet, in its endpoint's mix format, to
// interleaved stereo float. Pure computation on memory; used on the capture
// worker thread only. The rate is the resampler's business (resampler.h).
//
// Sample layouts (WAVEFORMATEX wBitsPerSample is the container size):
//   32-bit float as it comes, unclamped;
//   8-bit unsigned, 16-bit, 24-bit packed and 32-bit signed integers scaled
//   to -1..1 (a 24-bit sample in a 32-bit container sits in the container's
//   high bits, so it reads as a 32-bit one).
// Channels (WAVEFORMATEXTENSIBLE dwChannelMask; "Multiple Channel Audio Data
// and WAVE Files"): one channel goes to both sides, two as they are. From
// three on, each channel feeds the side of its speaker: front left/right at
// unity, centre and surround channels at -3 dB (0.7071) into both sides or
// into their own side, the low-frequency effects channel dropped. The sum is
// not scaled: stereo content on the front speakers of a surround endpoint
// keeps its level, and the mixer clamps what exceeds full scale. A mask of 0
// assigns no speaker positions (KSAUDIO_SPEAKER_DIRECTOUT), and a mask may
// name no speaker known here: then the first two channels are left and right
// and the others are dropped.
#include <array>
#include <cstddef>
#include <cstdint>

#include "capture/audio/packet_sink.h"
#include "capture/audio/resampler.h"

namespace vantrel {

// WAVEFORMATEX counts channels in 16 bits.
constexpr std::int32_t MAX_SOURCE_CHANNELS = 65535;
// Channels a mask can name (the speaker bits of ksmedia.h, front left to top
// back right).
constexpr std::int32_t MASK_SPEAKERS = 18;

// How the bytes of one packet are read.
enum class PacketKind {
  Ignored,  // nothing is appended: no frames, a rate outside the bounds, or
            // more than one second of frames (no endpoint buffers that much)
  Silence,  // frames frames of 0.0: the silent flag, no data, or a sample
            // layout none of the rows below reads (including channel counts
            // below 1 or above MAX_SOURCE_CHANNELS)
  Float32,  // IEEE float samples, copied unchanged
  UInt8,    // unsigned 8-bit, 128 is 0
  Int16,    // signed 16-bit samples times 2^-15: -32768 is exactly -1.0
  Int24,    // signed 24-bit, packed in three bytes, times 2^-23
  Int32,    // signed 32-bit (or 24 valid bits in the high bits), times 2^-31
};

// Decides what a packet becomes. Never looks at the bytes.
PacketKind ClassifyPacket(const PacketFormat& format, const std::uint8_t* data, std::uint32_t frames,
                          std::uint32_t flags);

// Gains of each channel into the left and the right side.
struct StereoMix {
  // Channels beyond the first MASK_SPEAKERS never carry a gain.
  std::array<float, MASK_SPEAKERS> left{};
  std::array<float, MASK_SPEAKERS> right{};
};

// The downmix for a format of three or more channels (see above).
StereoMix StereoMixFor(std::int32_t channels, std::uint32_t channelMask);

// Writes 2 * count values to out: frames first .. first + count - 1 of a
// packet of kind kind in format. Never reads beyond (first + count) frames of
// format.channels samples of format.bitsPerSample / 8 bytes. Does nothing for
// Ignored. mix is StereoMixFor(format) and is read only for three or more
// channels.
void ConvertToStereo(PacketKind kind, const PacketFormat& format, const StereoMix& mix, const std::uint8_t* data,
                     std::size_t first, std::size_t count, float* out);

}  // namespace vantrel
