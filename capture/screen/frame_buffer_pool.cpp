#include "capture/screen/frame_buffer_pool.h"

#include <utility>

namespace vantrel {

MediaBufferPtr FrameBufferPool::CreateMemoryBuffer(std::uint32_t maxLength) {
  if (maxLength != length_) {
    pooled_.clear();
    length_ = maxLength;
  }
  for (const MediaBufferPtr& buffer : pooled_) {
    if (!buffer->IsSoleReference()) continue;
    if (MediaBufferPtr shared = buffer->Share()) return shared;
  }
  MediaBufferPtr fresh = inner_.CreateMemoryBuffer(maxLength);
  if (!fresh || pooled_.size() >= capacity_) return fresh;
  MediaBufferPtr shared = fresh->Share();
  if (!shared) return fresh;
  pooled_.push_back(std::move(fresh));
  return shared;
}

}  // namespace vantrel
