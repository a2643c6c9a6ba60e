// A long recording on the rig (rig_recording.h), run by scripts/soak: after
// the first minute the recorder's memory and handles stay where they were.
// The process's private bytes and handle count, and the program's own heap,
// are sampled from inside it every 10 s; the samples and the growth go to
// build/soak.json (or VANTREL_SOAK_JSON). The bound on memory holds the
// program's own heap (rig_soak.h says why not the private bytes). The length, in minutes after the first, comes from
// VANTREL_SOAK_MINUTES; without it the test is skipped, so that the rig's
// ordinary run stays short.
//
// The rig's own records of every sample and image are left off for the
// soak, since they grow with the recording; the sink writer still checks
// every call against its rules.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/rig/own_heap.h"
#include "tests/rig/process_usage.h"
#include "tests/rig/rig_recording.h"
#include "tests/rig/rig_soak.h"

namespace vantrel::rig {
namespace {

TEST(RigSoak, MemoryAndHandlesStayFlatAfterTheFirstMinute) {
  char text[32] = {};
  if (GetEnvironmentVariableA("VANTREL_SOAK_MINUTES", text, sizeof text) == 0) {
    GTEST_SKIP() << "a long run: scripts/soak [MINUTES] sets VANTREL_SOAK_MINUTES";
  }
  const double minutes = std::atof(text);
  ASSERT_GT(minutes, 0.0) << text;

  std::vector<SoakSample> samples;
  std::vector<std::int64_t> settledBlocks;
  std::vector<std::int64_t> lastBlocks;
  bool usageAnswered = true;
  RigLength length;
  length.stopAfterS = SOAK_SETTLE_S + minutes * 60.0;
  length.keepLog = false;
  length.untilStop = [&](std::int64_t first, std::int64_t stopAt) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const auto every = static_cast<std::int64_t>(SOAK_SAMPLE_S * static_cast<double>(frequency.QuadPart));
    for (std::int64_t at = first + every; at <= stopAt; at += every) {
      SleepUntil(at);
      const std::optional<ProcessUsage> usage = CurrentProcessUsage();
      if (!usage) {
        usageAnswered = false;
        continue;
      }
      samples.push_back({static_cast<double>(at - first) / static_cast<double>(frequency.QuadPart), *usage,
                         OwnHeapBytes()});
      if (settledBlocks.empty() && samples.back().atS >= SOAK_SETTLE_S) settledBlocks = OwnHeapBlocksBySize();
    }
    lastBlocks = OwnHeapBlocksBySize();
  };

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  RigRun run;
  Record(run, length);
  CoUninitialize();

  const SoakGrowth growth = GrowthAfterFirstMinute(samples);
  const std::string json = SoakJson(run.wine, minutes, samples, growth);
  std::printf("%s", json.c_str());
  // Which blocks the own heap's growth is made of, the largest shares first.
  // A block kept for every frame or sound block is thousands a minute; a
  // container that grew its capacity, one.
  std::int64_t mostBlocksOfOneSize = 0;
  if (!settledBlocks.empty() && lastBlocks.size() == settledBlocks.size()) {
    std::vector<std::pair<std::int64_t, std::size_t>> grown;  // bytes, size
    for (std::size_t size = 0; size < lastBlocks.size(); ++size) {
      const std::int64_t blocks = lastBlocks[size] - settledBlocks[size];
      if (blocks != 0) grown.emplace_back(blocks * static_cast<std::int64_t>(size), size);
      mostBlocksOfOneSize = std::max(mostBlocksOfOneSize, blocks);
    }
    std::sort(grown.begin(), grown.end(), std::greater<>());
    for (std::size_t i = 0; i < std::min<std::size_t>(6, grown.size()); ++i) {
      std::printf("own heap after the first minute: %+lld blocks of %zu%s bytes\n",
                  static_cast<long long>(lastBlocks[grown[i].second] - settledBlocks[grown[i].second]), grown[i].second,
                  grown[i].second == OWN_HEAP_SIZE_CLASSES - 1 ? " or more" : "");
    }
  }
  char path[MAX_PATH] = {};
  if (GetEnvironmentVariableA("VANTREL_SOAK_JSON", path, MAX_PATH) == 0) {
    std::snprintf(path, sizeof path, "build\\soak.json");
  }
  std::ofstream(path) << json;

  ASSERT_TRUE(run.started) << "no image reached the writer; set-up failure 0x" << std::hex
                           << static_cast<unsigned>(run.setupFailure);
  EXPECT_EQ(run.outcome, WorkerOutcome::Saved);
  EXPECT_TRUE(run.writer->breaches.empty()) << run.writer->breaches.front();
  EXPECT_EQ(run.writer->finalizeResult, S_OK);
  EXPECT_TRUE(usageAnswered) << "GetProcessMemoryInfo or GetProcessHandleCount failed";
  ASSERT_TRUE(growth.measured);
  // A process always holds memory and handles: a reading of 0 is a call
  // that did not really answer.
  EXPECT_GT(growth.settled.usage.privateBytes, 0u);
  EXPECT_GT(growth.settled.usage.handles, 0u);
  EXPECT_GT(growth.settled.ownHeapBytes, 0);
  EXPECT_LE(growth.ownHeapBytes, SOAK_MAX_HEAP_GROWTH);
  ASSERT_FALSE(settledBlocks.empty());
  EXPECT_LE(mostBlocksOfOneSize, SOAK_MAX_BLOCK_GROWTH);
  EXPECT_LE(growth.handles, SOAK_MAX_HANDLE_GROWTH);
}

}  // namespace
}  // namespace vantrel::rig
