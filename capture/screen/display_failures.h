#pragma once
// Which results of the display calls mean that the screen source has to be
// rebuilt: a full re-open with a new device and a new duplication.
//
//  - DXGI_ERROR_ACCESS_LOST from AcquireNextFrame: the duplication is invalid
//    (desktop switch, mode change, full-screen switch) and must be made again
//    (IDXGIOutputDuplication::AcquireNextFrame).
//  - DXGI_ERROR_DEVICE_REMOVED, DEVICE_RESET, DEVICE_HUNG,
//    DRIVER_INTERNAL_ERROR from AcquireNextFrame or Map (a copy that breaks
//    the device shows up at the next of them): the device is gone with
//    everything made on it ("DXGI_ERROR").
//  - Any other failure of AcquireNextFrame (DXGI_ERROR_INVALID_CALL after the
//    lock screen, for one) once it has persisted for PERSISTENT_FAILURE.
//
// DXGI_ERROR_WAIT_TIMEOUT is no failure: no new image came in time.
#include <optional>

#include "common/hresult.h"
#include "common/media_time.h"

namespace vantrel {

// How long an unexpected acquire failure may last before it counts as a
// broken duplication: long enough to ride out a passing fault, short enough
// that the picture comes back within about a second.
constexpr MediaTime PERSISTENT_FAILURE = MEDIA_TIME_PER_SECOND;

// True for the codes after which nothing made on the device can be used.
bool MeansDeviceLost(HResult hr);

// True for the results of AcquireNextFrame that call for a rebuild at once:
// lost access and the device codes.
bool AcquireMeansRebuild(HResult hr);

// Tracks unexpected acquire failures over time. Capture worker thread only.
class AcquireFailureClock {
 public:
  // A result of AcquireNextFrame at pass time now. True when it calls for a
  // rebuild: at once for lost access and the device codes, and for any other
  // failure once failures have lasted PERSISTENT_FAILURE without an
  // acquisition or a time-out in between.
  bool NeedsRebuild(HResult acquired, MediaTime now);
  // Forgets the failures seen so far (a new duplication).
  void Reset() { failingSince_.reset(); }

 private:
  std::optional<MediaTime> failingSince_;
};

}  // namespace vantrel
