#include "capture/screen/display_failures.h"

#include "capture/screen/display_api.h"

namespace vantrel {

bool MeansDeviceLost(HResult hr) {
  return hr == HR_DXGI_ERROR_DEVICE_REMOVED || hr == HR_DXGI_ERROR_DEVICE_RESET || hr == HR_DXGI_ERROR_DEVICE_HUNG ||
         hr == HR_DXGI_ERROR_DRIVER_INTERNAL_ERROR;
}

bool AcquireMeansRebuild(HResult hr) { return hr == HR_DXGI_ERROR_ACCESS_LOST || MeansDeviceLost(hr); }

}  // namespace vantrel
