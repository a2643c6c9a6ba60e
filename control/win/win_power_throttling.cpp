#include "control/win/win_power_throttling.h"

#include <windows.h>

namespace vantrel {

bool WinPowerThrottlingApi::SetPowerThrottling(std::uint32_t controlMask, std::uint32_t stateMask) {
  PROCESS_POWER_THROTTLING_STATE state{};
  state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
  state.ControlMask = controlMask;
  state.StateMask = stateMask;
  return SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state,
                               static_cast<DWORD>(sizeof state)) != FALSE;
}

}  // namespace vantrel
