#pragma once
// What this process holds right now, asked of the system from inside it:
// its private bytes and its handle count.
//
// Private bytes: PROCESS_MEMORY_COUNTERS_EX.PrivateUsage from
// GetProcessMemoryInfo, "the Commit Charge value in bytes for this process",
// documented as the same as PagefileUsage. Wine (8 and 10, measured) fills
// only the plain PROCESS_MEMORY_COUNTERS (PrivateUsage stays 0) and gives in
// PagefileUsage the private memory the process has touched, so PagefileUsage
// is read where PrivateUsage is 0.
//   https://learn.microsoft.com/windows/win32/api/psapi/ns-psapi-process_memory_counters_ex
//
// Handles: GetProcessHandleCount, "the number of open handles that belong
// to the specified process". Wine (8 and 10) answers 0 for every process (a
// process always holds some handles); there the handle values that
// GetHandleInformation accepts are counted instead, from 4 up to
// PROBED_HANDLE_VALUES (Wine hands out the lowest free value first).
//   https://learn.microsoft.com/windows/win32/api/processthreadsapi/nf-processthreadsapi-getprocesshandlecount
//   https://learn.microsoft.com/windows/win32/api/handleapi/nf-handleapi-gethandleinformation
//
// Thread: any.
#include <cstdint>
#include <optional>

namespace vantrel::rig {

constexpr std::uintptr_t PROBED_HANDLE_VALUES = 0x10000;

struct ProcessUsage {
  std::uint64_t privateBytes = 0;
  std::uint32_t handles = 0;
  bool privateFromPagefileUsage = false;  // PrivateUsage was 0
  bool handlesProbed = false;             // GetProcessHandleCount answered 0
};

// Nothing when either call failed.
std::optional<ProcessUsage> CurrentProcessUsage();

}  // namespace vantrel::rig
