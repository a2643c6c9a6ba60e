#pragma once
// A MediaBuffer backed by plain memory, and a factory that can be told to
// fail, for the native tests of packing, mixing and writing.
#include <cstdint>
#include <memory>
#include <vector>

#include "encode/media_buffer.h"

namespace vantrel::testing {

// Shared handles (Share) hold the same bytes; the lock and length fields
// belong to each handle. A buffer made unshareable cannot be pooled.
class MemoryMediaBuffer final : public MediaBuffer {
 public:
  explicit MemoryMediaBuffer(std::uint32_t maxLength, bool failLock = false, bool shareable = true)
      : bytes_(std::make_shared<std::vector<std::uint8_t>>(maxLength)), failLock_(failLock), shareable_(shareable) {}

  std::uint8_t* Lock() override {
    if (failLock_) return nullptr;
    ++lockCount;
    locked = true;
    return bytes_->data();
  }
  void Unlock() override {
    ++unlockCount;
    locked = false;
  }
  void SetCurrentLength(std::uint32_t bytes) override { currentLength = bytes; }
  MediaBufferPtr Share() override {
    if (!shareable_) return nullptr;
    return std::unique_ptr<MemoryMediaBuffer>(new MemoryMediaBuffer(*this));
  }

  const std::vector<std::uint8_t>& Bytes() const { return *bytes_; }
  std::uint32_t MaxLength() const { return static_cast<std::uint32_t>(bytes_->size()); }

  std::uint32_t currentLength = 0;
  int lockCount = 0;
  int unlockCount = 0;
  bool locked = false;

 private:
  MemoryMediaBuffer(const MemoryMediaBuffer& other)
      : MediaBuffer(), bytes_(other.bytes_), failLock_(other.failLock_), shareable_(other.shareable_) {}

  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  bool failLock_;
  bool shareable_;
};

class MemoryMediaBufferFactory final : public MediaBufferFactory {
 public:
  MediaBufferPtr CreateMemoryBuffer(std::uint32_t maxLength) override {
    requestedLengths.push_back(maxLength);
    if (failCreate) return nullptr;
    return std::make_unique<MemoryMediaBuffer>(maxLength, failLock);
  }

  bool failCreate = false;
  bool failLock = false;
  std::vector<std::uint32_t> requestedLengths;
};

// The memory behind a buffer the code under test produced.
inline const MemoryMediaBuffer& AsMemory(const MediaBuffer& buffer) {
  return static_cast<const MemoryMediaBuffer&>(buffer);
}

}  // namespace vantrel::testing
