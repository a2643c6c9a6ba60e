#include "capture/screen/display_failures.h"

#include "capture/screen/display_api.h"

namespace vantrel {

bool MeansDeviceLost(HResult hr) {
  return hr == HR_DXGI_ERROR_DEVICE_REMOVED || hr == HR_DXGI_ERROR_DEVICE_RESET || hr == HR_DXGI_ERROR_DEVICE_HUNG ||
         hr == HR_DXGI_ERROR_DRIVER_INTERNAL_ERROR;
}

bool AcquireMeansRebuild(HResult hr) { return hr == HR_DXGI_ERROR_ACCESS_LOST || MeansDeviceLost(hr); }

bool AcquireFailureClock::NeedsRebuild(HResult acquired, MediaTime now) {
  if (Succeeded(acquired) || acquired == HR_DXGI_ERROR_WAIT_TIMEOUT) {
    // The duplication answers as it should.
    failingSince_.reset();
    return false;
  }
  if (AcquireMeansRebuild(acquired)) return true;
  if (!failingSince_) failingSince_ = now;
  return now - *failingSince_ >= PERSISTENT_FAILURE;
}

}  // namespace vantrel
