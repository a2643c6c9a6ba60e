#pragma once
// Where an audio source hands each captured packet: the conversion to 48000 Hz
// stereo float of that source. Called on the capture worker only.
#include <cstdint>
#include <optional>

#include "common/media_time.h"

namespace vantrel {

// The fields of an endpoint's mix format that conversion reads.
struct PacketFormat {
  bool isFloat = false;
  // wBitsPerSample: the container size of one sample (24-bit samples in
  // 32-bit containers say 32 here).
  std::int32_t bitsPerSample = 16;
  std::int32_t channels = 2;
  std::int32_t sampleRate = 48000;
  // dwChannelMask of WAVEFORMATEXTENSIBLE: which speaker each channel feeds,
  // in the order of the set bits. 0 when the format has no mask (a plain
  // WAVEFORMATEX) or assigns no speaker positions (KSAUDIO_SPEAKER_DIRECTOUT).
  std::uint32_t channelMask = 0;
};

// Packet flags of IAudioCaptureClient::GetBuffer (_AUDCLNT_BUFFERFLAGS).
// The packet is silence, whatever its bytes hold.
constexpr std::uint32_t PACKET_FLAG_SILENT = 0x2;
// The instant at which the device recorded the packet's position is uncertain:
// its capture time cannot be trusted.
constexpr std::uint32_t PACKET_FLAG_TIMESTAMP_ERROR = 0x4;

class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // data holds frames frames of format.channels interleaved samples, or is
  // null; frames is at least 1. captureTime: the recording time at which the
  // packet's first frame was captured, when the device told it.
  virtual void AppendPacket(const PacketFormat& format, const std::uint8_t* data, std::uint32_t frames,
                            std::uint32_t flags, std::optional<MediaTime> captureTime) = 0;
};

}  // namespace vantrel
