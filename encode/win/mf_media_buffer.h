#pragma once
// MediaBuffer over one IMFMediaBuffer reference, and the factory that makes
// them with MFCreateMemoryBuffer. Worker thread, between MFStartup and
// MFShutdown.
#include <mfapi.h>
#include <mfidl.h>
#include <wrl/client.h>

#include "encode/media_buffer.h"

namespace vantrel {

class MfMediaBuffer final : public MediaBuffer {
 public:
  explicit MfMediaBuffer(Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer) : buffer_(std::move(buffer)) {}

  std::uint8_t* Lock() override;
  void Unlock() override;
  void SetCurrentLength(std::uint32_t bytes) override;
  // Another MfMediaBuffer on the same IMFMediaBuffer (AddRef).
  MediaBufferPtr Share() override;

  // The platform buffer, for the sink writer's sample. Borrowed.
  IMFMediaBuffer* Get() const { return buffer_.Get(); }

 private:
  Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer_;
};

class MfMediaBufferFactory final : public MediaBufferFactory {
 public:
  // Null when MFCreateMemoryBuffer fails.
  MediaBufferPtr CreateMemoryBuffer(std::uint32_t maxLength) override;
};

}  // namespace vantrel
