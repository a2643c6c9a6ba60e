#pragma once
// A lease on something the platform may still be using: a frame buffer, or a
// place among the samples in flight. Copies are handed to whoever carries
// the thing to the platform; the owner learns that it is free again when the
// last copy is destroyed. Copies may be destroyed on any thread (Media
// Foundation lets go of samples on its own threads), so what a lease does
// when it ends must be safe there: an atomic store or decrement.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace vantrel {

using Lease = std::shared_ptr<const void>;

// A lease that runs onEnd once, when its last copy is destroyed.
inline Lease MakeLease(std::function<void()> onEnd) {
  return Lease(nullptr, [end = std::move(onEnd)](const void*) { end(); });
}

// One lease standing for both: it ends when its last copy is destroyed, and
// with it the copies of first and second it holds.
inline Lease JoinLeases(Lease first, Lease second) {
  return MakeLease([held = std::make_pair(std::move(first), std::move(second))] {});
}

// How many leases of one kind are out: the samples of one stream that the
// platform has not let go of yet. Any thread may end a lease; the count is
// read on the capture worker.
class LeaseCounter {
 public:
  Lease Take() {
    count_->fetch_add(1, std::memory_order_relaxed);
    return MakeLease([count = count_] { count->fetch_sub(1, std::memory_order_release); });
  }
  std::uint32_t Out() const { return count_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<std::uint32_t>> count_ = std::make_shared<std::atomic<std::uint32_t>>(0);
};

}  // namespace vantrel
