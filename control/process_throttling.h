#pragma once
// Power throttling of the recorder's process while a recording runs.
//
// Windows moves the process of a minimized or hidden window to efficient
// cores at low clock (EcoQoS) and, on Windows 11, ignores its timer-resolution
// request; either makes the capture passes overrun their 33 ms and lose
// frames. A process opts out of each with SetProcessInformation
// (ProcessPowerThrottling): the mechanism's bit in the control mask, 0 in the
// state mask. Windows 10 knows only the execution-speed mechanism and refuses
// a call that names the timer-resolution one, so the execution-speed opt-out
// must never depend on that call.
//   SetProcessInformation: https://learn.microsoft.com/windows/win32/api/processthreadsapi/nf-processthreadsapi-setprocessinformation
//   PROCESS_POWER_THROTTLING_STATE: https://learn.microsoft.com/windows/win32/api/processthreadsapi/ns-processthreadsapi-process_power_throttling_state
//   Quality of Service: https://learn.microsoft.com/windows/win32/procthread/quality-of-service
//
// Worker thread, at the start and the end of a recording.
#include <cstdint>

namespace vantrel {

// The mechanisms' bits, as PROCESS_POWER_THROTTLING_STATE spells them.
constexpr std::uint32_t THROTTLING_EXECUTION_SPEED = 0x1;       // PROCESS_POWER_THROTTLING_EXECUTION_SPEED
constexpr std::uint32_t THROTTLING_IGNORE_TIMER_RESOLUTION = 0x4;  // PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION

class PowerThrottlingApi {
 public:
  virtual ~PowerThrottlingApi() = default;
  // SetProcessInformation(current process, ProcessPowerThrottling) with the
  // current structure version and these masks; false when refused.
  virtual bool SetPowerThrottling(std::uint32_t controlMask, std::uint32_t stateMask) = 0;
};

// Full speed and an honoured timer resolution while hidden: first the
// execution-speed opt-out in a call of its own, then both opt-outs in one
// call. Windows 10 keeps the first and refuses the second; Windows 11 ends
// with both, whether a call replaces the mechanisms chosen before or adds to
// them (the documentation leaves that open). Results are not examined
// further: a refused opt-out leaves the system's default.
void KeepFullSpeedWhileRecording(PowerThrottlingApi& api);

// The system manages every mechanism again (control and state masks 0).
void RestoreDefaultThrottling(PowerThrottlingApi& api);

}  // namespace vantrel
