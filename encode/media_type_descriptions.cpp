#include "encode/media_type_descriptions.h"

namespace vantrel {

namespace {

constexpr std::uint64_t FRAME_RATE = PackPair(FRAMES_PER_SECOND, 1);
constexpr std::uint64_t SQUARE_PIXELS = PackPair(1, 1);
constexpr std::uint32_t PCM_BLOCK_ALIGNMENT = AUDIO_CHANNELS * AUDIO_BITS_PER_SAMPLE / 8;
constexpr std::uint32_t PCM_BYTES_PER_SECOND = AUDIO_SAMPLE_RATE * PCM_BLOCK_ALIGNMENT;

}  // namespace

std::vector<WriterAttributeEntry> WriterAttributes() {
  return {
      {WriterAttribute::EnableHardwareTransforms, 1},
      {WriterAttribute::LowLatency, 1},
      {WriterAttribute::DisableThrottling, 1},
  };
}

MediaTypeDescription VideoOutputType(std::uint32_t width, std::uint32_t height) {
  return {
      {MediaAttribute::MajorType, MediaGuid::MediaTypeVideo},
      {MediaAttribute::Subtype, MediaGuid::VideoH264},
      {MediaAttribute::AvgBitrate, VIDEO_BIT_RATE},
      {MediaAttribute::InterlaceMode, INTERLACE_PROGRESSIVE},
      {MediaAttribute::Mpeg2Profile, H264_PROFILE_MAIN},
      {MediaAttribute::FrameSize, PackPair(width, height)},
      {MediaAttribute::FrameRate, FRAME_RATE},
      {MediaAttribute::PixelAspectRatio, SQUARE_PIXELS},
  };
}

MediaTypeDescription VideoInputType(std::uint32_t width, std::uint32_t height) {
  // No bit rate or profile. The stride states the row order, so that no
  // encoder that takes RGB32 directly has to guess it.
  return {
      {MediaAttribute::MajorType, MediaGuid::MediaTypeVideo},
      {MediaAttribute::Subtype, MediaGuid::VideoRgb32},
      {MediaAttribute::InterlaceMode, INTERLACE_PROGRESSIVE},
      {MediaAttribute::FrameSize, PackPair(width, height)},
      {MediaAttribute::FrameRate, FRAME_RATE},
      {MediaAttribute::PixelAspectRatio, SQUARE_PIXELS},
      {MediaAttribute::DefaultStride, BottomUpRgb32Stride(width)},
  };
}

MediaTypeDescription AudioOutputType() {
  return {
      {MediaAttribute::MajorType, MediaGuid::MediaTypeAudio},
      {MediaAttribute::Subtype, MediaGuid::AudioAac},
      {MediaAttribute::AudioBitsPerSample, AUDIO_BITS_PER_SAMPLE},
      {MediaAttribute::AudioSamplesPerSecond, AUDIO_SAMPLE_RATE},
      {MediaAttribute::AudioNumChannels, AUDIO_CHANNELS},
      {MediaAttribute::AudioAvgBytesPerSecond, AAC_BYTES_PER_SECOND},
  };
}

MediaTypeDescription AudioInputType() {
  return {
      {MediaAttribute::MajorType, MediaGuid::MediaTypeAudio},
      {MediaAttribute::Subtype, MediaGuid::AudioPcm},
      {MediaAttribute::AudioBitsPerSample, AUDIO_BITS_PER_SAMPLE},
      {MediaAttribute::AudioSamplesPerSecond, AUDIO_SAMPLE_RATE},
      {MediaAttribute::AudioNumChannels, AUDIO_CHANNELS},
      {MediaAttribute::AudioBlockAlignment, PCM_BLOCK_ALIGNMENT},
      {MediaAttribute::AudioAvgBytesPerSecond, PCM_BYTES_PER_SECOND},
  };
}

void ApplyMediaType(MediaType& type, const MediaTypeDescription& description) {
  for (const MediaTypeEntry& entry : description) {
    if (const auto* guid = std::get_if<MediaGuid>(&entry.value)) {
      type.SetGUID(entry.attribute, *guid);
    } else if (const auto* u32 = std::get_if<std::uint32_t>(&entry.value)) {
      type.SetUINT32(entry.attribute, *u32);
    } else {
      type.SetUINT64(entry.attribute, std::get<std::uint64_t>(entry.value));
    }
  }
}

}  // namespace vantrel
