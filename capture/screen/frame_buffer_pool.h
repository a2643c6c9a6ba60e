#pragma once
// Frame buffers used again once the writer has let go of them, so that
// packing does not fault in a fresh width x height x 4 buffer every pass (33 MB
// at 3840 x 2160).
//
// The pool keeps one handle on each of at most `capacity` buffers and hands
// out shared handles (MediaBuffer::Share). A pooled buffer is free again when
// the pool's handle is its only reference: the packing pass, the sample and
// the sink writer have all released theirs. When every pooled buffer is still
// in use, a fresh unpooled buffer is made, as without a pool. Buffers of
// another length than the last request are dropped.
//
// Capture worker thread only; the writer's threads only release references.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/media_buffer.h"

namespace vantrel {

class FrameBufferPool final : public MediaBufferFactory {
 public:
  // Enough for the frames an encoder holds while the next one is packed.
  static constexpr std::size_t DEFAULT_CAPACITY = 4;

  // inner makes the buffers and must outlive the pool.
  explicit FrameBufferPool(MediaBufferFactory& inner, std::size_t capacity = DEFAULT_CAPACITY)
      : inner_(inner), capacity_(capacity) {}

  // A free pooled buffer of maxLength, else a new one (pooled while there is
  // room). Null when no buffer could be made.
  MediaBufferPtr CreateMemoryBuffer(std::uint32_t maxLength) override;

  // Gives back the pool's handles (before the platform's buffer services are
  // shut down). Buffers still in use live on until their users release them.
  void Clear() { pooled_.clear(); }

  std::size_t PooledCount() const { return pooled_.size(); }

 private:
  MediaBufferFactory& inner_;
  const std::size_t capacity_;
  std::uint32_t length_ = 0;
  std::vector<MediaBufferPtr> pooled_;
};

}  // namespace vantrel
