#pragma once
// PowerThrottlingApi over SetProcessInformation for the current process.
//   https://learn.microsoft.com/windows/win32/api/processthreadsapi/nf-processthreadsapi-setprocessinformation
#include "control/process_throttling.h"

namespace vantrel {

class WinPowerThrottlingApi final : public PowerThrottlingApi {
 public:
  bool SetPowerThrottling(std::uint32_t controlMask, std::uint32_t stateMask) override;
};

}  // namespace vantrel
