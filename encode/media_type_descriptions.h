#pragma once
// What the sink writer is asked for, as data: the writer's attribute store
// and the four media types, each entry in the order it is set. Keeping them
// as tables lets the writer apply them in one place and lets tests compare
// them with what the platform reads back.
#include <cstdint>
#include <variant>
#include <vector>

#include "encode/sink_writer_api.h"

namespace vantrel {

// The setter follows from the value's type: MediaGuid for SetGUID,
// uint32 for SetUINT32, uint64 for SetUINT64.
using MediaAttributeValue = std::variant<MediaGuid, std::uint32_t, std::uint64_t>;

struct MediaTypeEntry {
  MediaAttribute attribute;
  MediaAttributeValue value;

  friend bool operator==(const MediaTypeEntry&, const MediaTypeEntry&) = default;
};

using MediaTypeDescription = std::vector<MediaTypeEntry>;

struct WriterAttributeEntry {
  WriterAttribute attribute;
  std::uint32_t value;

  friend bool operator==(const WriterAttributeEntry&, const WriterAttributeEntry&) = default;
};

// Room asked for when the attribute store is created.
constexpr std::uint32_t WRITER_ATTRIBUTE_COUNT = 3;

// Numbers the platform defines that the tables use.
constexpr std::uint32_t INTERLACE_PROGRESSIVE = 2;  // MFVideoInterlace_Progressive
constexpr std::uint32_t H264_PROFILE_MAIN = 77;     // eAVEncH264VProfile_Main
constexpr std::uint32_t VIDEO_BIT_RATE = 8'000'000;
constexpr std::uint32_t FRAMES_PER_SECOND = 30;
constexpr std::uint32_t AUDIO_SAMPLE_RATE = 48'000;
constexpr std::uint32_t AUDIO_CHANNELS = 2;
constexpr std::uint32_t AUDIO_BITS_PER_SAMPLE = 16;
constexpr std::uint32_t AAC_BYTES_PER_SECOND = 24'000;

// Two 32-bit halves packed the way the platform stores a size or a ratio:
// the first in the upper half.
constexpr std::uint64_t PackPair(std::uint32_t upper, std::uint32_t lower) {
  return (static_cast<std::uint64_t>(upper) << 32) | lower;
}

// MF_MT_DEFAULT_STRIDE of a contiguous RGB32 image whose rows are stored
// bottom-up, as packing writes them: minus four bytes per pixel of a row. The
// attribute is an INT32 kept in a UINT32 ("MF_MT_DEFAULT_STRIDE attribute":
// negative for bottom-up images), so the value is the two's complement.
constexpr std::uint32_t BottomUpRgb32Stride(std::uint32_t width) {
  return static_cast<std::uint32_t>(-(static_cast<std::int64_t>(width) * 4));
}

std::vector<WriterAttributeEntry> WriterAttributes();
// H.264 as stored.
MediaTypeDescription VideoOutputType(std::uint32_t width, std::uint32_t height);
// RGB32 frames as the worker feeds them.
MediaTypeDescription VideoInputType(std::uint32_t width, std::uint32_t height);
// AAC as stored.
MediaTypeDescription AudioOutputType();
// 16-bit stereo PCM at 48000 Hz as the mixer feeds it.
MediaTypeDescription AudioInputType();

// Sets every entry on the type, in order. The setters' results are not
// examined: a type the writer cannot use is refused where it is handed over.
void ApplyMediaType(MediaType& type, const MediaTypeDescription& description);

}  // namespace vantrel
