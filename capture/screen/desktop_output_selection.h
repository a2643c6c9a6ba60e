#pragma once
// Choosing the desktop output to record: the first output, in the platform's
// order of adapters and of each adapter's outputs, that is attached to the
// desktop and can be duplicated. Capture worker thread only.
#include <cstdint>

#include "capture/screen/display_api.h"
#include "capture/screen/frame_geometry.h"
#include "common/hresult.h"

namespace vantrel {

// The duplicated output of one recording. After a successful selection all
// three handles are held and belong to one adapter; before set-up and after a
// failed selection all three are empty.
//
// Sizes come from the duplication's own mode (IDXGIOutputDuplication::GetDesc,
// DXGI_OUTDUPL_DESC.ModeDesc), which is in physical pixels whatever the
// display scale, never from the output's DesktopCoordinates, which a thread
// that is not per-monitor DPI aware reads scaled.
struct ScreenSource {
  DisplayDevicePtr device;
  DisplayContextPtr context;
  OutputDuplicationPtr duplication;
  // The video frame recorded from this output: even, and scaled down to
  // what the encoder takes (VideoFrameSize of the upright size).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The desktop as it stands on the output, in physical pixels, and how it
  // lies in the unrotated surface that each acquired image is.
  FrameSize upright;
  Rotation rotation = Rotation::Identity;

  bool IsOpen() const { return device && context && duplication; }
};

// Runs the selection into source, which should be empty, with the calling
// thread per-monitor DPI aware for the length of the selection (v2 where the
// platform has it, else v1; the thread's previous context is restored). True:
// every field is written and the caller owns the three handles. False: source is
// left exactly as it was and lastResult holds the code that explains the
// failure: the factory's result, overwritten by each failed device creation
// and each failed duplication (the factory's success code when nothing failed
// with a code of its own). After a success lastResult means nothing.
// Every other object obtained on the way is released before returning.
bool SelectDesktopOutput(DisplayApi& api, ScreenSource& source, HResult& lastResult);

// Releases duplication, context and device, in that order (each only if
// held).
void ReleaseScreenSource(ScreenSource& source);

// After lost access: releases the source's handles and runs the selection
// again into it. On failure the handles stay empty and width and height keep
// their old values.
bool ReopenScreenSource(DisplayApi& api, ScreenSource& source, HResult& lastResult);

}  // namespace vantrel
