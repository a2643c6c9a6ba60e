#pragma once
// The bytes this program's own code holds on the C++ heap right now: every
// global operator new and delete of the rig's executable (the recorder's
// code, the rig's and the library's containers) is counted, while the
// platform's DLLs (Media Foundation, Direct3D, the audio stack) allocate from
// heaps of their own and are not. The soak tells by it whether a growth of
// the process is the recorder's or the platform's.
//
// Thread: any.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::rig {

std::int64_t OwnHeapBytes();

// Blocks held now by their size in bytes, one entry per size up to
// OWN_HEAP_SIZE_CLASSES - 2 and the last for every larger one: what grows
// tells which objects a growth is made of.
constexpr std::size_t OWN_HEAP_SIZE_CLASSES = 4097;
std::vector<std::int64_t> OwnHeapBlocksBySize();

}  // namespace vantrel::rig
