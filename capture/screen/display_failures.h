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
//  - Any other failure once failures have gone on for PERSISTENT_FAILURE:
//    of AcquireNextFrame (DXGI_ERROR_INVALID_CALL after the lock screen, for
//    one), of Map ("returns one of the Direct3D 11 Return Codes", E_OUTOFMEMORY
//    among them), or of the copy of an acquired image (its texture could not
//    be had). Whatever the code, only a new device and duplication can end
//    a failure that lasts.
//
// DXGI_ERROR_WAIT_TIMEOUT is no failure: no new image came in time.
#include <optional>

#include "common/hresult.h"
#include "common/media_time.h"

namespace vantrel {

// How long failures may go on before they count as a broken source: long
// enough to ride out a passing fault, short enough that the picture comes
// back within about a second.
constexpr MediaTime PERSISTENT_FAILURE = MEDIA_TIME_PER_SECOND;

// True for the codes after which nothing made on the device can be used.
bool MeansDeviceLost(HResult hr);

// True for the results of AcquireNextFrame that call for a rebuild at once:
// lost access and the device codes.
bool AcquireMeansRebuild(HResult hr);

// One clock for every failure of the screen's passes: acquisitions, copies
// and Maps alike. Failures run on from the first one until the stage that
// failed works again: an acquisition that answers (an image or a time-out)
// ends a run of failed acquisitions, and only a Map that works ends a run in
// which a copy or a Map failed. Capture worker thread only.
class ScreenFailureClock {
 public:
  // A failed acquisition at pass time now.
  void AcquireFailed(MediaTime now) { Start(now); }
  // A failed copy of an acquired image, or a failed Map, at pass time now.
  void ImageFailed(MediaTime now) {
    Start(now);
    imageFailed_ = true;
  }
  // AcquireNextFrame gave an image or timed out.
  void AcquireAnswered() {
    if (!imageFailed_) failingSince_.reset();
  }
  // Map worked: ends a run in which a copy or a Map failed. A run of failed
  // acquisitions goes on: the staged image says nothing of the duplication.
  void MapWorked() {
    if (imageFailed_) Reset();
  }
  // The failures have gone on for PERSISTENT_FAILURE at pass time now.
  bool Persisted(MediaTime now) const { return failingSince_ && now - *failingSince_ >= PERSISTENT_FAILURE; }
  // Copies or Maps have been failing for PERSISTENT_FAILURE: the next
  // acquisition need not be made.
  bool ImagePersisted(MediaTime now) const { return imageFailed_ && Persisted(now); }
  // Forgets the failures seen so far (a new duplication).
  void Reset() {
    failingSince_.reset();
    imageFailed_ = false;
  }

 private:
  void Start(MediaTime now) {
    if (!failingSince_) failingSince_ = now;
  }

  std::optional<MediaTime> failingSince_;
  bool imageFailed_ = false;
};

}  // namespace vantrel
