#include "capture/screen/frame_buffer_pool.h"

#include <algorithm>
#include <utility>

namespace vantrel {

MediaBufferPtr FrameBufferPool::CreateMemoryBuffer(std::uint32_t maxLength) {
  if (maxLength != length_) {
    slots_.clear();
    length_ = maxLength;
  }
  for (auto slot = slots_.begin(); slot != slots_.end(); ++slot) {
    if (slot->inFlight->load(std::memory_order_acquire)) continue;
    if (slot->buffer) return Hand(*slot);
    // A buffer that could not be shared went out itself: make another.
    slots_.erase(slot);
    break;
  }
  if (slots_.size() >= limit_) return nullptr;
  Slot fresh;
  fresh.buffer = inner_.CreateMemoryBuffer(maxLength);
  if (!fresh.buffer) return nullptr;
  slots_.push_back(std::move(fresh));
  return Hand(slots_.back());
}

MediaBufferPtr FrameBufferPool::Hand(Slot& slot) {
  MediaBufferPtr handle = slot.buffer->Share();
  // One that cannot be shared is handed out itself; its place stays in
  // flight until its lease ends.
  if (!handle) handle = std::move(slot.buffer);
  slot.inFlight->store(true, std::memory_order_relaxed);
  // Ends when the handle and every sample that carried the buffer let go;
  // release pairs with the acquire above, so that whatever the platform did
  // with the bytes is done before they are written again.
  handle->AttachLease(MakeLease([inFlight = slot.inFlight] { inFlight->store(false, std::memory_order_release); }));
  mostInFlight_ = std::max(mostInFlight_, InFlight());
  return handle;
}

bool FrameBufferPool::HasFreeBuffer() const {
  if (slots_.size() < limit_) return true;
  return std::any_of(slots_.begin(), slots_.end(),
                     [](const Slot& slot) { return !slot.inFlight->load(std::memory_order_acquire); });
}

std::size_t FrameBufferPool::InFlight() const {
  return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) {
    return slot.inFlight->load(std::memory_order_acquire);
  }));
}

}  // namespace vantrel
