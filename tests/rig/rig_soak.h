#pragma once
// The soak's figures: the process's private bytes and handle count and the
// program's own heap (own_heap.h), sampled every SOAK_SAMPLE_S through a
// long recording, and how far they grew once the first minute (start-up,
// first allocations of every path, caches filling) was over. Pure arithmetic
// over the samples.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/rig/process_usage.h"

namespace vantrel::rig {

constexpr double SOAK_SAMPLE_S = 10.0;
constexpr double SOAK_SETTLE_S = 60.0;
// Growth allowed after the first minute: a recording holds a bounded amount
// of memory and a fixed set of handles, whatever its length. The bound is on
// the program's own heap; the process's private bytes also hold what the
// platform's DLLs keep, which under Wine grows with every frame (Wine's
// tracked samples keep 130 to 290 bytes for each owner callback, and its
// Direct3D keeps command memory), so they are reported, not bounded.
constexpr std::int64_t SOAK_MAX_HEAP_GROWTH = 2 * 1024 * 1024;
constexpr std::int64_t SOAK_MAX_HANDLE_GROWTH = 10;
// Blocks of any one size the own heap may hold more of after the first
// minute: containers that grow their capacity, never one per frame.
constexpr std::int64_t SOAK_MAX_BLOCK_GROWTH = 20;

struct SoakSample {
  double atS = 0.0;  // from the first image
  ProcessUsage usage;
  std::int64_t ownHeapBytes = 0;
};

struct SoakGrowth {
  bool measured = false;  // a sample at or after the first minute, and a later one
  SoakSample settled;     // the first sample at or after the first minute
  SoakSample last;
  std::int64_t privateBytes = 0;      // last less settled
  std::int64_t peakPrivateBytes = 0;  // highest after settled, less settled
  std::int64_t handles = 0;           // last less settled
  std::int64_t peakHandles = 0;
  std::int64_t ownHeapBytes = 0;      // last less settled
  std::int64_t peakOwnHeapBytes = 0;
};

SoakGrowth GrowthAfterFirstMinute(const std::vector<SoakSample>& samples);

std::string SoakJson(int wine, double minutes, const std::vector<SoakSample>& samples, const SoakGrowth& growth);

}  // namespace vantrel::rig
