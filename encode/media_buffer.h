#pragma once
// The media buffer that packed frames and mixed audio blocks travel in.
//
// On Windows a MediaBuffer wraps one IMFMediaBuffer reference (encode/win);
// in tests it is plain memory. Destroying the object is the Release of that
// reference. Buffers are made, filled and released on the capture worker.
#include <cstdint>
#include <memory>
#include <utility>

#include "encode/lease.h"

namespace vantrel {

class MediaBuffer {
 public:
  virtual ~MediaBuffer() = default;

  // Writable pointer to the first byte, valid until Unlock; null on failure
  // (a null pointer must never be written through).
  virtual std::uint8_t* Lock() = 0;
  virtual void Unlock() = 0;
  // The payload length that a sample made from this buffer carries.
  virtual void SetCurrentLength(std::uint32_t bytes) = 0;

  // For reusing buffers: another owning handle on the same buffer (one more
  // reference), or null for a buffer that cannot be shared.
  virtual std::unique_ptr<MediaBuffer> Share() { return nullptr; }

  // The lease of a buffer whose owner waits to learn when the platform has
  // let go of it (a pooled frame buffer); empty for any other. Whoever hands
  // the buffer to the platform keeps a copy until the platform let go of the
  // sample that carries it; this handle keeps one until it is destroyed.
  void AttachLease(Lease lease) { lease_ = std::move(lease); }
  const Lease& HeldLease() const { return lease_; }

 private:
  Lease lease_;
};

using MediaBufferPtr = std::unique_ptr<MediaBuffer>;

// MFCreateMemoryBuffer: a new buffer of at least maxLength bytes, or null when
// none could be had. Called on the capture worker only.
class MediaBufferFactory {
 public:
  virtual ~MediaBufferFactory() = default;
  virtual MediaBufferPtr CreateMemoryBuffer(std::uint32_t maxLength) = 0;
};

}  // namespace vantrel
