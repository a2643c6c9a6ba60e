#pragma once
// The platform's sink writer as the MP4 writer needs it: one method per
// Media Foundation call, results as HResult.
//
// Objects the port hands out are owning handles; destroying one is the
// Release of the platform reference it holds. A creation call that fails
// leaves its handle empty, and an empty handle is never used. The GUIDs that
// the core names (attribute keys, major types, subtypes) are enumerations
// here; the adapter maps each to the platform's GUID.
//
// Thread: the capture worker only, inside its COM apartment and between
// MFStartup and MFShutdown.
#include <cstdint>
#include <memory>
#include <string>

#include "common/hresult.h"
#include "common/media_time.h"
#include "encode/lease.h"
#include "encode/media_buffer.h"

namespace vantrel {

// Keys of the sink writer's attribute store.
enum class WriterAttribute {
  EnableHardwareTransforms,  // MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS
  LowLatency,                // MF_LOW_LATENCY
  DisableThrottling,         // MF_SINK_WRITER_DISABLE_THROTTLING
};

// Keys of a media type.
enum class MediaAttribute {
  MajorType,               // MF_MT_MAJOR_TYPE
  Subtype,                 // MF_MT_SUBTYPE
  AvgBitrate,              // MF_MT_AVG_BITRATE
  InterlaceMode,           // MF_MT_INTERLACE_MODE
  Mpeg2Profile,            // MF_MT_MPEG2_PROFILE
  FrameSize,               // MF_MT_FRAME_SIZE
  FrameRate,               // MF_MT_FRAME_RATE
  PixelAspectRatio,        // MF_MT_PIXEL_ASPECT_RATIO
  DefaultStride,           // MF_MT_DEFAULT_STRIDE (an INT32 stored as UINT32)
  AudioBitsPerSample,      // MF_MT_AUDIO_BITS_PER_SAMPLE
  AudioSamplesPerSecond,   // MF_MT_AUDIO_SAMPLES_PER_SECOND
  AudioNumChannels,        // MF_MT_AUDIO_NUM_CHANNELS
  AudioBlockAlignment,     // MF_MT_AUDIO_BLOCK_ALIGNMENT
  AudioAvgBytesPerSecond,  // MF_MT_AUDIO_AVG_BYTES_PER_SECOND
};

// Keys of a sample's attributes.
enum class SampleAttribute {
  Discontinuity,  // MFSampleExtension_Discontinuity (a BOOL kept as UINT32)
};

// GUID values a media type is given with SetGUID.
enum class MediaGuid {
  MediaTypeVideo,  // MFMediaType_Video
  MediaTypeAudio,  // MFMediaType_Audio
  VideoH264,       // MFVideoFormat_H264
  VideoRgb32,      // MFVideoFormat_RGB32
  AudioAac,        // MFAudioFormat_AAC
  AudioPcm,        // MFAudioFormat_PCM
};

// IMFAttributes of the sink writer's configuration.
class WriterAttributeStore {
 public:
  virtual ~WriterAttributeStore() = default;
  virtual HResult SetUINT32(WriterAttribute key, std::uint32_t value) = 0;
};

// IMFMediaType.
class MediaType {
 public:
  virtual ~MediaType() = default;
  virtual HResult SetGUID(MediaAttribute key, MediaGuid value) = 0;
  virtual HResult SetUINT32(MediaAttribute key, std::uint32_t value) = 0;
  virtual HResult SetUINT64(MediaAttribute key, std::uint64_t value) = 0;
};

// A tracked sample (IMFSample of an IMFTrackedSample). AddBuffer takes a
// reference of its own on the buffer; the caller keeps its reference and
// releases it when it likes.
class MediaSample {
 public:
  virtual ~MediaSample() = default;
  virtual HResult AddBuffer(MediaBuffer& buffer) = 0;
  virtual HResult SetSampleTime(MediaTime time) = 0;
  virtual HResult SetSampleDuration(MediaTime duration) = 0;
  // IMFAttributes::SetUINT32 on the sample.
  virtual HResult SetUINT32(SampleAttribute key, std::uint32_t value) = 0;
  // IMFTrackedSample::SetAllocator with an owner callback that keeps a copy
  // of lease until it is invoked: "When every other object releases its
  // reference counts on the sample, the sample invokes the pSampleAllocator
  // callback method", on whichever thread that happens. The lease also ends
  // when the sample goes without invoking it. Once per sample; a second call
  // answers MF_E_NOTACCEPTING.
  virtual HResult SetAllocator(Lease lease) = 0;
};

// IMFSinkWriter. Media types and samples are borrowed for the call only.
class SinkWriter {
 public:
  virtual ~SinkWriter() = default;
  // On success streamIndex receives the new stream's index; on failure it is
  // left as it was.
  virtual HResult AddStream(MediaType& targetType, std::uint32_t& streamIndex) = 0;
  // No encoding parameters are passed.
  virtual HResult SetInputMediaType(std::uint32_t streamIndex, MediaType& inputType) = 0;
  virtual HResult BeginWriting() = 0;
  virtual HResult WriteSample(std::uint32_t streamIndex, MediaSample& sample) = 0;
  // SendStreamTick: no sample comes for the stream at timestamp.
  virtual HResult SendStreamTick(std::uint32_t streamIndex, MediaTime timestamp) = 0;
  virtual HResult Finalize() = 0;
};

using WriterAttributeStorePtr = std::unique_ptr<WriterAttributeStore>;
using MediaTypePtr = std::unique_ptr<MediaType>;
using MediaSamplePtr = std::unique_ptr<MediaSample>;
using SinkWriterPtr = std::unique_ptr<SinkWriter>;

// The creation calls. Each fills its handle only on success.
class SinkWriterApi {
 public:
  virtual ~SinkWriterApi() = default;
  // MFCreateAttributes(&store, initialSize).
  virtual HResult CreateAttributes(std::uint32_t initialSize, WriterAttributeStorePtr& store) = 0;
  // MFCreateSinkWriterFromURL(path, no byte stream, attributes, &writer);
  // attributes may be null. The file name's extension picks the container.
  virtual HResult CreateSinkWriterFromURL(const std::u16string& path, WriterAttributeStore* attributes,
                                          SinkWriterPtr& writer) = 0;
  // MFCreateMediaType(&type).
  virtual HResult CreateMediaType(MediaTypePtr& type) = 0;
  // MFCreateTrackedSample(&sample), seen through its IMFSample.
  virtual HResult CreateTrackedSample(MediaSamplePtr& sample) = 0;
};

}  // namespace vantrel
