#include "encode/win/mf_sink_writer_api.h"

#include <evr.h>

#include <atomic>

#include "common/win/mf_functions.h"
#include "encode/win/mf_media_buffer.h"

namespace vantrel {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "paths pass to the wide calls unconverted");

using Microsoft::WRL::ComPtr;

namespace {

// The owner callback of a tracked sample (IMFAsyncCallback): Invoke ends the
// lease it holds. GetParameters answers E_NOTIMPL, which asks for the
// default work queue and flags ("IMFAsyncCallback::GetParameters": "If you
// want default values for both parameters, return E_NOTIMPL"). Invoke runs
// on a Media Foundation thread, or on the thread that let go of the sample
// last; ending a lease is safe on any thread.
class SampleOwnerCallback final : public IMFAsyncCallback {
 public:
  explicit SampleOwnerCallback(Lease lease) : lease_(std::move(lease)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFAsyncCallback)) {
      *object = static_cast<IMFAsyncCallback*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  // Invoked once: "After the callback is invoked, the sample clears the
  // callback."
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override {
    lease_.reset();
    return S_OK;
  }

 private:
  ~SampleOwnerCallback() = default;
  std::atomic<ULONG> references_{1};
  Lease lease_;
};

}  // namespace

const GUID& PlatformGuid(WriterAttribute key) {
  switch (key) {
    case WriterAttribute::EnableHardwareTransforms:
      return MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS;
    case WriterAttribute::LowLatency:
      return MF_LOW_LATENCY;
    case WriterAttribute::DisableThrottling:
      break;
  }
  return MF_SINK_WRITER_DISABLE_THROTTLING;
}

const GUID& PlatformGuid(MediaAttribute key) {
  switch (key) {
    case MediaAttribute::MajorType:
      return MF_MT_MAJOR_TYPE;
    case MediaAttribute::Subtype:
      return MF_MT_SUBTYPE;
    case MediaAttribute::AvgBitrate:
      return MF_MT_AVG_BITRATE;
    case MediaAttribute::InterlaceMode:
      return MF_MT_INTERLACE_MODE;
    case MediaAttribute::Mpeg2Profile:
      return MF_MT_MPEG2_PROFILE;
    case MediaAttribute::FrameSize:
      return MF_MT_FRAME_SIZE;
    case MediaAttribute::FrameRate:
      return MF_MT_FRAME_RATE;
    case MediaAttribute::PixelAspectRatio:
      return MF_MT_PIXEL_ASPECT_RATIO;
    case MediaAttribute::DefaultStride:
      return MF_MT_DEFAULT_STRIDE;
    case MediaAttribute::AudioBitsPerSample:
      return MF_MT_AUDIO_BITS_PER_SAMPLE;
    case MediaAttribute::AudioSamplesPerSecond:
      return MF_MT_AUDIO_SAMPLES_PER_SECOND;
    case MediaAttribute::AudioNumChannels:
      return MF_MT_AUDIO_NUM_CHANNELS;
    case MediaAttribute::AudioBlockAlignment:
      return MF_MT_AUDIO_BLOCK_ALIGNMENT;
    case MediaAttribute::AudioAvgBytesPerSecond:
      break;
  }
  return MF_MT_AUDIO_AVG_BYTES_PER_SECOND;
}

const GUID& PlatformGuid(MediaGuid value) {
  switch (value) {
    case MediaGuid::MediaTypeVideo:
      return MFMediaType_Video;
    case MediaGuid::MediaTypeAudio:
      return MFMediaType_Audio;
    case MediaGuid::VideoH264:
      return MFVideoFormat_H264;
    case MediaGuid::VideoRgb32:
      return MFVideoFormat_RGB32;
    case MediaGuid::AudioAac:
      return MFAudioFormat_AAC;
    case MediaGuid::AudioPcm:
      break;
  }
  return MFAudioFormat_PCM;
}

HResult MfWriterAttributeStore::SetUINT32(WriterAttribute key, std::uint32_t value) {
  return attributes_->SetUINT32(PlatformGuid(key), value);
}

HResult MfMediaType::SetGUID(MediaAttribute key, MediaGuid value) {
  return type_->SetGUID(PlatformGuid(key), PlatformGuid(value));
}

HResult MfMediaType::SetUINT32(MediaAttribute key, std::uint32_t value) {
  return type_->SetUINT32(PlatformGuid(key), value);
}

HResult MfMediaType::SetUINT64(MediaAttribute key, std::uint64_t value) {
  return type_->SetUINT64(PlatformGuid(key), value);
}

HResult MfMediaSample::AddBuffer(MediaBuffer& buffer) {
  auto* platformBuffer = dynamic_cast<MfMediaBuffer*>(&buffer);
  if (!platformBuffer) return E_INVALIDARG;
  return sample_->AddBuffer(platformBuffer->Get());
}

HResult MfMediaSample::SetSampleTime(MediaTime time) { return sample_->SetSampleTime(time); }

HResult MfMediaSample::SetSampleDuration(MediaTime duration) { return sample_->SetSampleDuration(duration); }

const GUID& PlatformGuid(SampleAttribute key) {
  switch (key) {
    case SampleAttribute::Discontinuity:
      break;
  }
  return MFSampleExtension_Discontinuity;
}

HResult MfMediaSample::SetUINT32(SampleAttribute key, std::uint32_t value) {
  return sample_->SetUINT32(PlatformGuid(key), value);
}

HResult MfMediaSample::SetAllocator(Lease lease) {
  ComPtr<IMFTrackedSample> tracked;
  if (const HRESULT hr = sample_.As(&tracked); FAILED(hr)) return hr;
  // The sample keeps its own reference on the callback until it invokes it;
  // ours, the one the object is made with, goes right after. Not through
  // ComPtr::Attach: MinGW-w64's adds a reference where Microsoft's takes one
  // over, and the callback of every sample would never be freed.
  auto* owner = new SampleOwnerCallback(std::move(lease));
  const HRESULT hr = tracked->SetAllocator(owner, nullptr);
  owner->Release();
  return hr;
}

HResult MfSinkWriter::AddStream(MediaType& targetType, std::uint32_t& streamIndex) {
  auto* type = dynamic_cast<MfMediaType*>(&targetType);
  if (!type) return E_INVALIDARG;
  DWORD index = 0;
  const HRESULT hr = writer_->AddStream(type->Get(), &index);
  if (SUCCEEDED(hr)) streamIndex = index;
  return hr;
}

HResult MfSinkWriter::SetInputMediaType(std::uint32_t streamIndex, MediaType& inputType) {
  auto* type = dynamic_cast<MfMediaType*>(&inputType);
  if (!type) return E_INVALIDARG;
  return writer_->SetInputMediaType(streamIndex, type->Get(), nullptr);
}

HResult MfSinkWriter::BeginWriting() { return writer_->BeginWriting(); }

HResult MfSinkWriter::WriteSample(std::uint32_t streamIndex, MediaSample& sample) {
  auto* platformSample = dynamic_cast<MfMediaSample*>(&sample);
  if (!platformSample) return E_INVALIDARG;
  return writer_->WriteSample(streamIndex, platformSample->Get());
}

HResult MfSinkWriter::SendStreamTick(std::uint32_t streamIndex, MediaTime timestamp) {
  return writer_->SendStreamTick(streamIndex, timestamp);
}

HResult MfSinkWriter::Finalize() { return writer_->Finalize(); }

MfSinkWriterApi::MfSinkWriterApi() : factory_(&system32::MFCreateSinkWriterFromURL) {}

HResult MfSinkWriterApi::CreateAttributes(std::uint32_t initialSize, WriterAttributeStorePtr& store) {
  ComPtr<IMFAttributes> attributes;
  const HRESULT hr = system32::MFCreateAttributes(&attributes, initialSize);
  if (SUCCEEDED(hr) && attributes) store = std::make_unique<MfWriterAttributeStore>(std::move(attributes));
  return hr;
}

HResult MfSinkWriterApi::CreateSinkWriterFromURL(const std::u16string& path, WriterAttributeStore* attributes,
                                                 SinkWriterPtr& writer) {
  IMFAttributes* platformAttributes = nullptr;
  if (attributes) {
    auto* store = dynamic_cast<MfWriterAttributeStore*>(attributes);
    if (!store) return E_INVALIDARG;
    platformAttributes = store->Get();
  }
  ComPtr<IMFSinkWriter> sinkWriter;
  // No byte stream: the writer creates the file and picks the container from
  // its extension.
  const HRESULT hr = factory_(reinterpret_cast<const wchar_t*>(path.c_str()), nullptr, platformAttributes,
                              sinkWriter.GetAddressOf());
  if (SUCCEEDED(hr) && sinkWriter) writer = std::make_unique<MfSinkWriter>(std::move(sinkWriter));
  return hr;
}

HResult MfSinkWriterApi::CreateMediaType(MediaTypePtr& type) {
  ComPtr<IMFMediaType> mediaType;
  const HRESULT hr = system32::MFCreateMediaType(&mediaType);
  if (SUCCEEDED(hr) && mediaType) type = std::make_unique<MfMediaType>(std::move(mediaType));
  return hr;
}

HResult MfSinkWriterApi::CreateTrackedSample(MediaSamplePtr& sample) {
  ComPtr<IMFTrackedSample> tracked;
  HRESULT hr = system32::MFCreateTrackedSample(&tracked);
  if (FAILED(hr) || !tracked) return hr;
  ComPtr<IMFSample> mediaSample;
  hr = tracked.As(&mediaSample);
  if (SUCCEEDED(hr)) sample = std::make_unique<MfMediaSample>(std::move(mediaSample));
  return hr;
}

}  // namespace vantrel
