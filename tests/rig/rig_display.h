#pragma once
// The rig's display: the real DXGI factory, adapter, output and Direct3D 11
// device of the platform, with one stand-in: the output's duplication, which
// no Wine has (DuplicateOutput answers E_NOTIMPL). The stand-in's desktop
// presents a new image PRESENTS_PER_SECOND times a second, and each image is
// drawn on the real device (ClearRenderTargetView) in a colour that encodes
// its frame number, so that the worker's real copy into its staging texture
// and its real Map read what the display showed.
//
// The duplication keeps the documented rules of
// IDXGIOutputDuplication::AcquireNextFrame / ReleaseFrame
// ("IDXGIOutputDuplication::AcquireNextFrame method (dxgi1_2.h)",
// "IDXGIOutputDuplication::ReleaseFrame method (dxgi1_2.h)"):
//   - AcquireNextFrame while a frame is still held: DXGI_ERROR_INVALID_CALL;
//   - no new image within the time-out: DXGI_ERROR_WAIT_TIMEOUT, after
//     waiting that long;
//   - ReleaseFrame with no frame held: DXGI_ERROR_INVALID_CALL.
// Breaches are counted, so the rig can assert that none happened.
//
// Thread: the capture worker, as the display port's contract says; the
// timetable (DesktopTimetable) is read from any thread.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "capture/screen/display_api.h"
#include "capture/screen/win/dxgi_display_api.h"

namespace vantrel::rig {

constexpr std::int64_t PRESENTS_PER_SECOND = 60;

// When each image of the stand-in desktop is on screen: image n from
// origin + n / PRESENTS_PER_SECOND seconds to the next one, on the
// performance counter.
struct DesktopTimetable {
  std::int64_t origin = 0;
  std::int64_t frequency = 1;

  std::int64_t FrameAt(std::int64_t counter) const {
    return (counter - origin) * PRESENTS_PER_SECOND / frequency;
  }
  // The middle of image n's time on screen.
  std::int64_t MiddleOf(std::int64_t frame) const {
    return origin + (2 * frame + 1) * frequency / (2 * PRESENTS_PER_SECOND);
  }
};

// The colour of image n: its number in the blue, green and red bytes.
inline std::uint32_t FrameNumberFromPixel(const std::uint8_t* bgra) {
  return static_cast<std::uint32_t>(bgra[0]) | (static_cast<std::uint32_t>(bgra[1]) << 8) |
         (static_cast<std::uint32_t>(bgra[2]) << 16);
}

struct DuplicationRecord {
  // Each image handed out: its frame number and the counter time it was
  // handed out. Written on the worker, read after the worker has ended.
  std::vector<std::pair<std::int64_t, std::int64_t>> delivered;
  bool keepLog = true;  // false: delivered stays empty (set before the worker starts)
  std::atomic<int> framesPresented{0};
  std::atomic<int> timeouts{0};
  std::atomic<int> ruleBreaches{0};
};

class RigDisplayApi final : public DisplayApi {
 public:
  RigDisplayApi(const DesktopTimetable& timetable, DuplicationRecord& record)
      : timetable_(timetable), record_(record) {}
  DpiAwarenessContext SetThreadDpiAwarenessContext(DpiAwarenessContext context) override;
  HResult CreateDXGIFactory1(DisplayFactoryPtr& factory) override;
  HResult D3D11CreateDevice(DisplayAdapter& adapter, DisplayDevicePtr& device, DisplayContextPtr& context) override;

 private:
  DxgiDisplayApi real_;
  DesktopTimetable timetable_;
  DuplicationRecord& record_;
};

}  // namespace vantrel::rig
