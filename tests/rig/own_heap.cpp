#include "tests/rig/own_heap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

// Every block carries its size in front of it, in a header as large as the
// alignment asked for (at least that of max_align_t), so that delete can
// count it off without the size a sized delete may or may not pass.
namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> liveBySize[vantrel::rig::OWN_HEAP_SIZE_CLASSES]{};

std::size_t SizeClass(std::size_t size) {
  return size < vantrel::rig::OWN_HEAP_SIZE_CLASSES - 1 ? size : vantrel::rig::OWN_HEAP_SIZE_CLASSES - 1;
}

constexpr std::size_t BASE_ALIGNMENT = alignof(std::max_align_t);

void* Allocate(std::size_t size, std::size_t alignment) {
  if (alignment < BASE_ALIGNMENT) alignment = BASE_ALIGNMENT;
  const std::size_t header = alignment;
  void* raw = std::malloc(size + header + alignment);
  if (raw == nullptr) return nullptr;
  auto address = reinterpret_cast<std::uintptr_t>(raw) + header;
  address = (address + alignment - 1) / alignment * alignment;
  auto* block = reinterpret_cast<unsigned char*>(address);
  // Just before the block: where malloc's block starts, and the size.
  auto* fields = reinterpret_cast<std::size_t*>(block) - 2;
  fields[0] = reinterpret_cast<std::uintptr_t>(raw);
  fields[1] = size;
  liveBytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
  liveBySize[SizeClass(size)].fetch_add(1, std::memory_order_relaxed);
  return block;
}

void Free(void* block) noexcept {
  if (block == nullptr) return;
  auto* fields = static_cast<std::size_t*>(block) - 2;
  liveBytes.fetch_sub(static_cast<std::int64_t>(fields[1]), std::memory_order_relaxed);
  liveBySize[SizeClass(fields[1])].fetch_sub(1, std::memory_order_relaxed);
  std::free(reinterpret_cast<void*>(fields[0]));
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void* block = Allocate(size, alignment)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

namespace vantrel::rig {

std::int64_t OwnHeapBytes() { return liveBytes.load(std::memory_order_relaxed); }

std::vector<std::int64_t> OwnHeapBlocksBySize() {
  std::vector<std::int64_t> counts(OWN_HEAP_SIZE_CLASSES);
  for (std::size_t i = 0; i < OWN_HEAP_SIZE_CLASSES; ++i) counts[i] = liveBySize[i].load(std::memory_order_relaxed);
  return counts;
}

}  // namespace vantrel::rig

void* operator new(std::size_t size) { return AllocateOrThrow(size, BASE_ALIGNMENT); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, BASE_ALIGNMENT); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, BASE_ALIGNMENT); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, BASE_ALIGNMENT); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete(void* block, std::align_val_t) noexcept { Free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Free(block); }
