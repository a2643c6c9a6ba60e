#include "tests/rig/process_usage.h"

#include <windows.h>
#include <psapi.h>

namespace vantrel::rig {
namespace {

std::uint32_t ProbeOpenHandles() {
  std::uint32_t open = 0;
  DWORD flags = 0;
  // Handle values are multiples of 4; 0 is never one.
  for (std::uintptr_t value = 4; value < PROBED_HANDLE_VALUES; value += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++open;
  }
  return open;
}

}  // namespace

std::optional<ProcessUsage> CurrentProcessUsage() {
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  DWORD handles = 0;
  // GetCurrentProcess is a pseudo handle with every access right.
  if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory) ||
      !GetProcessHandleCount(GetCurrentProcess(), &handles)) {
    return std::nullopt;
  }
  ProcessUsage usage;
  usage.privateBytes = memory.PrivateUsage;
  if (usage.privateBytes == 0) {
    usage.privateBytes = memory.PagefileUsage;
    usage.privateFromPagefileUsage = true;
  }
  usage.handles = handles;
  if (usage.handles == 0) {
    usage.handles = ProbeOpenHandles();
    usage.handlesProbed = true;
  }
  return usage;
}

}  // namespace vantrel::rig
