#include "control/process_throttling.h"

namespace vantrel {

void KeepFullSpeedWhileRecording(PowerThrottlingApi& api) {
  api.SetPowerThrottling(THROTTLING_EXECUTION_SPEED, 0);
  api.SetPowerThrottling(THROTTLING_EXECUTION_SPEED | THROTTLING_IGNORE_TIMER_RESOLUTION, 0);
}

void RestoreDefaultThrottling(PowerThrottlingApi& api) { api.SetPowerThrottling(0, 0); }

}  // namespace vantrel
