#include "tests/rig/rig_soak.h"

#include <algorithm>
#include <cstdio>

namespace vantrel::rig {

SoakGrowth GrowthAfterFirstMinute(const std::vector<SoakSample>& samples) {
  SoakGrowth growth;
  const auto settled = std::find_if(samples.begin(), samples.end(),
                                    [](const SoakSample& sample) { return sample.atS >= SOAK_SETTLE_S; });
  if (settled == samples.end() || settled + 1 == samples.end()) return growth;
  growth.measured = true;
  growth.settled = *settled;
  growth.last = samples.back();
  auto bytes = [](const SoakSample& sample) { return static_cast<std::int64_t>(sample.usage.privateBytes); };
  auto handles = [](const SoakSample& sample) { return static_cast<std::int64_t>(sample.usage.handles); };
  growth.privateBytes = bytes(growth.last) - bytes(growth.settled);
  growth.handles = handles(growth.last) - handles(growth.settled);
  growth.ownHeapBytes = growth.last.ownHeapBytes - growth.settled.ownHeapBytes;
  for (auto it = settled; it != samples.end(); ++it) {
    growth.peakPrivateBytes = std::max(growth.peakPrivateBytes, bytes(*it) - bytes(growth.settled));
    growth.peakHandles = std::max(growth.peakHandles, handles(*it) - handles(growth.settled));
    growth.peakOwnHeapBytes = std::max(growth.peakOwnHeapBytes, it->ownHeapBytes - growth.settled.ownHeapBytes);
  }
  return growth;
}

std::string SoakJson(int wine, double minutes, const std::vector<SoakSample>& samples, const SoakGrowth& growth) {
  char line[160];
  std::string json = "{\n  \"wine\": " + std::to_string(wine) + ",\n";
  std::snprintf(line, sizeof line, "  \"minutes_after_first\": %.1f,\n  \"sample_every_s\": %.0f,\n", minutes,
                SOAK_SAMPLE_S);
  json += line;
  const bool pagefile = !samples.empty() && samples.front().usage.privateFromPagefileUsage;
  const bool probed = !samples.empty() && samples.front().usage.handlesProbed;
  json += std::string("  \"private_bytes_from\": \"") + (pagefile ? "PagefileUsage" : "PrivateUsage") + "\",\n";
  json += std::string("  \"handles_from\": \"") + (probed ? "GetHandleInformation probe" : "GetProcessHandleCount") +
          "\",\n";
  json += "  \"samples\": [";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::snprintf(line, sizeof line,
                  "%s\n    {\"at_s\": %.1f, \"private_bytes\": %llu, \"handles\": %u, \"own_heap_bytes\": %lld}",
                  i == 0 ? "" : ",", samples[i].atS, static_cast<unsigned long long>(samples[i].usage.privateBytes),
                  static_cast<unsigned>(samples[i].usage.handles), static_cast<long long>(samples[i].ownHeapBytes));
    json += line;
  }
  json += "\n  ],\n";
  if (growth.measured) {
    std::snprintf(line, sizeof line,
                  "  \"after_first_minute\": {\"from_s\": %.1f, \"to_s\": %.1f, \"private_bytes\": %lld, "
                  "\"peak_private_bytes\": %lld, ",
                  growth.settled.atS, growth.last.atS, static_cast<long long>(growth.privateBytes),
                  static_cast<long long>(growth.peakPrivateBytes));
    json += line;
    std::snprintf(line, sizeof line, "\"handles\": %lld, \"peak_handles\": %lld, ",
                  static_cast<long long>(growth.handles), static_cast<long long>(growth.peakHandles));
    json += line;
    std::snprintf(line, sizeof line, "\"own_heap_bytes\": %lld, \"peak_own_heap_bytes\": %lld},\n",
                  static_cast<long long>(growth.ownHeapBytes), static_cast<long long>(growth.peakOwnHeapBytes));
    json += line;
  } else {
    json += "  \"after_first_minute\": null,\n";
  }
  std::snprintf(line, sizeof line, "  \"limits\": {\"own_heap_bytes\": %lld, \"handles\": %lld}\n}\n",
                static_cast<long long>(SOAK_MAX_HEAP_GROWTH), static_cast<long long>(SOAK_MAX_HANDLE_GROWTH));
  json += line;
  return json;
}

}  // namespace vantrel::rig
