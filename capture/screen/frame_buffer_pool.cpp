#include "capture/screen/frame_buffer_pool.h"

#include <algorithm>
#include <utility>

namespace vantrel {

MediaBufferPtr FrameBufferPool::CreateMemoryBuffer(std::uint32_t maxLength) {
  if (maxLength != length_) {
    slots_.clear();
    length_ = maxLength;
  }
  for (Slot& slot : slots_) {
    if (!slot.inFlight->load(std::memory_order_acquire)) return Hand(slot);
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
  if (!handle) return nullptr;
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
