#pragma once
// SinkWriterApi over Media Foundation: one platform call per method, each
// reference held in a ComPtr and released when its handle is destroyed.
// The core's attribute and format names are mapped to the platform's GUIDs
// here. Worker thread, between MFStartup and MFShutdown.
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <utility>

#include "encode/sink_writer_api.h"

namespace vantrel {

// The platform GUID behind each name the core uses.
const GUID& PlatformGuid(WriterAttribute key);
const GUID& PlatformGuid(MediaAttribute key);
const GUID& PlatformGuid(MediaGuid value);

class MfWriterAttributeStore final : public WriterAttributeStore {
 public:
  explicit MfWriterAttributeStore(Microsoft::WRL::ComPtr<IMFAttributes> attributes)
      : attributes_(std::move(attributes)) {}
  HResult SetUINT32(WriterAttribute key, std::uint32_t value) override;
  IMFAttributes* Get() const { return attributes_.Get(); }

 private:
  Microsoft::WRL::ComPtr<IMFAttributes> attributes_;
};

class MfMediaType final : public MediaType {
 public:
  explicit MfMediaType(Microsoft::WRL::ComPtr<IMFMediaType> type) : type_(std::move(type)) {}
  HResult SetGUID(MediaAttribute key, MediaGuid value) override;
  HResult SetUINT32(MediaAttribute key, std::uint32_t value) override;
  HResult SetUINT64(MediaAttribute key, std::uint64_t value) override;
  IMFMediaType* Get() const { return type_.Get(); }

 private:
  Microsoft::WRL::ComPtr<IMFMediaType> type_;
};

const GUID& PlatformGuid(SampleAttribute key);

// A sample made by MFCreateTrackedSample, held through its IMFSample.
class MfMediaSample final : public MediaSample {
 public:
  explicit MfMediaSample(Microsoft::WRL::ComPtr<IMFSample> sample) : sample_(std::move(sample)) {}
  // E_INVALIDARG for a buffer that is not a Media Foundation buffer.
  HResult AddBuffer(MediaBuffer& buffer) override;
  HResult SetSampleTime(MediaTime time) override;
  HResult SetSampleDuration(MediaTime duration) override;
  HResult SetUINT32(SampleAttribute key, std::uint32_t value) override;
  // IMFTrackedSample::SetAllocator (on the same object) with an owner
  // callback whose Invoke ends lease; E_NOINTERFACE for a sample that is
  // not a tracked one.
  HResult SetAllocator(Lease lease) override;
  IMFSample* Get() const { return sample_.Get(); }

 private:
  Microsoft::WRL::ComPtr<IMFSample> sample_;
};

// Media types and samples must come from MfSinkWriterApi; any other answers
// E_INVALIDARG without reaching the platform.
class MfSinkWriter final : public SinkWriter {
 public:
  explicit MfSinkWriter(Microsoft::WRL::ComPtr<IMFSinkWriter> writer) : writer_(std::move(writer)) {}
  HResult AddStream(MediaType& targetType, std::uint32_t& streamIndex) override;
  HResult SetInputMediaType(std::uint32_t streamIndex, MediaType& inputType) override;
  HResult BeginWriting() override;
  HResult WriteSample(std::uint32_t streamIndex, MediaSample& sample) override;
  HResult SendStreamTick(std::uint32_t streamIndex, MediaTime timestamp) override;
  HResult Finalize() override;

 private:
  Microsoft::WRL::ComPtr<IMFSinkWriter> writer_;
};

// Signature of MFCreateSinkWriterFromURL. Tests hand in their own to drive
// the adapter against a sink writer of their own.
using SinkWriterFactory =
    std::function<HRESULT(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes* attributes, IMFSinkWriter** writer)>;

class MfSinkWriterApi final : public SinkWriterApi {
 public:
  // Creates sink writers with MFCreateSinkWriterFromURL.
  MfSinkWriterApi();
  explicit MfSinkWriterApi(SinkWriterFactory factory) : factory_(std::move(factory)) {}

  HResult CreateAttributes(std::uint32_t initialSize, WriterAttributeStorePtr& store) override;
  HResult CreateSinkWriterFromURL(const std::u16string& path, WriterAttributeStore* attributes,
                                  SinkWriterPtr& writer) override;
  HResult CreateMediaType(MediaTypePtr& type) override;
  HResult CreateTrackedSample(MediaSamplePtr& sample) override;

 private:
  SinkWriterFactory factory_;
};

}  // namespace vantrel
