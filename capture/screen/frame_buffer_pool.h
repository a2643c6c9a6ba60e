#pragma once
// The frame buffers: a fixed number at most, each used again once Media
// Foundation has let go of the sample that carried it, so that packing does
// not fault in a fresh width x height x 4 buffer every pass (33 MB at
// 3840 x 2160), and so that a slow encoder cannot make the recording hold
// more frames than MAX_FRAMES_IN_FLIGHT.
//
// Each buffer handed out carries a lease (MediaBuffer::HeldLease). The
// buffer is in flight from the moment it is handed out until the last copy
// of its lease ends: the packing pass's handle, and the sample that carries
// it to the sink writer, whose owner callback keeps a copy until "all
// objects release their reference counts on the sample"
// (IMFTrackedSample; IMFTrackedSample::SetAllocator). Reference counts are
// never read: IUnknown::Release's result "is intended to be used only for
// test purposes".
//
// When every buffer is in flight (the encoder is behind), no buffer is
// handed out: the caller drops that frame.
//
// Capture worker thread; a lease may end on any thread (Media Foundation
// lets go of samples on its own threads), which only marks its buffer free.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "encode/media_buffer.h"

namespace vantrel {

class FrameBufferPool final : public MediaBufferFactory {
 public:
  // Frames packed and not yet let go of by the sink writer, at most: enough
  // for the frames an encoder holds while the next one is packed; beyond it
  // the encoder is behind.
  static constexpr std::size_t MAX_FRAMES_IN_FLIGHT = 4;

  // inner makes the buffers and must outlive the pool.
  explicit FrameBufferPool(MediaBufferFactory& inner, std::size_t limit = MAX_FRAMES_IN_FLIGHT)
      : inner_(inner), limit_(limit) {}

  // A buffer of maxLength that is not in flight (made when fewer than the
  // limit exist), leased to the caller. Null when every buffer is in flight
  // or none could be made. Buffers of another length than the last request
  // are given up. A buffer that cannot be shared is handed out itself and
  // made anew once its lease ended.
  MediaBufferPtr CreateMemoryBuffer(std::uint32_t maxLength) override;

  // CreateMemoryBuffer would hand out a buffer now (one is free, or there
  // is room for one more).
  bool HasFreeBuffer() const;
  // Buffers in flight now, and the most ever at once.
  std::size_t InFlight() const;
  std::size_t MostInFlight() const { return mostInFlight_; }

  // Gives back the pool's handles (before the platform's buffer services are
  // shut down). Buffers in flight live on until their leases end.
  void Clear() { slots_.clear(); }

 private:
  struct Slot {
    MediaBufferPtr buffer;  // the pool's own handle
    std::shared_ptr<std::atomic<bool>> inFlight = std::make_shared<std::atomic<bool>>(false);
  };
  MediaBufferPtr Hand(Slot& slot);

  MediaBufferFactory& inner_;
  const std::size_t limit_;
  std::uint32_t length_ = 0;
  std::vector<Slot> slots_;
  std::size_t mostInFlight_ = 0;
};

}  // namespace vantrel
