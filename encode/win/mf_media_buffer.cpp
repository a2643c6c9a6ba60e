#include "encode/win/mf_media_buffer.h"

#include "common/win/mf_functions.h"

namespace vantrel {

std::uint8_t* MfMediaBuffer::Lock() {
  BYTE* data = nullptr;
  // Neither the maximum nor the current length is wanted here.
  if (FAILED(buffer_->Lock(&data, nullptr, nullptr))) return nullptr;
  return data;
}

void MfMediaBuffer::Unlock() { buffer_->Unlock(); }

void MfMediaBuffer::SetCurrentLength(std::uint32_t bytes) { buffer_->SetCurrentLength(bytes); }

MediaBufferPtr MfMediaBuffer::Share() { return std::make_unique<MfMediaBuffer>(buffer_); }

MediaBufferPtr MfMediaBufferFactory::CreateMemoryBuffer(std::uint32_t maxLength) {
  Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(system32::MFCreateMemoryBuffer(maxLength, &buffer)) || !buffer) return nullptr;
  return std::make_unique<MfMediaBuffer>(std::move(buffer));
}

}  // namespace vantrel
