#pragma once
// The capture worker's screen port over the display port: one ScreenSource
// and one StagingFrame for one recording.
//
// Lost access may leave the source closed (no output found, or no staging
// texture could be made on the re-opened device); every operation on a
// closed source is safe and uses nothing missing: GrabFrame gives NoNewFrame,
// PackFrame gives null, the releases do nothing. A renewal whose texture
// cannot be made gives the re-opened source back, so that IsOpen() is false
// exactly when the worker has to try the re-open again.
//
// Packed frames come from the frame pool: at most MAX_FRAMES_IN_FLIGHT
// buffers, each used again once the writer has let go of it. While every one
// is in flight no frame can be packed (HasFreeFrameBuffer). ReleaseStagingTexture
// gives the pool back too, so that no buffer outlives the worker's teardown
// of the platform's buffer services.
#include <memory>

#include "capture/screen/desktop_output_selection.h"
#include "capture/screen/display_api.h"
#include "capture/screen/frame_buffer_pool.h"
#include "capture/screen/staging_frame.h"
#include "control/capture_ports.h"
#include "encode/media_buffer.h"

namespace vantrel {

class DesktopScreenCapture final : public ScreenCapture {
 public:
  // buffers must outlive this object.
  DesktopScreenCapture(std::unique_ptr<DisplayApi> api, MediaBufferFactory& buffers);
  // Gives back whatever is still held: staging texture, duplication, context,
  // device.
  ~DesktopScreenCapture() override;
  DesktopScreenCapture(const DesktopScreenCapture&) = delete;
  DesktopScreenCapture& operator=(const DesktopScreenCapture&) = delete;

  bool SelectDesktopOutput(HResult& lastResult) override;
  std::uint32_t Width() const override { return source_.width; }
  std::uint32_t Height() const override { return source_.height; }
  bool FitLandscapeLimits() override;
  bool IsOpen() const override { return source_.IsOpen(); }
  HResult CreateStagingTexture() override;
  void BeginFrames() override;
  GrabResult GrabFrame(MediaTime now) override;
  bool HasFrame() const override { return staging_.hasFrame; }
  bool ReopenScreenSource(HResult& lastResult) override;
  void RenewStagingTexture() override;
  MediaBufferPtr PackFrame() override;
  bool HasFreeFrameBuffer() const override { return buffers_.HasFreeBuffer(); }
  void ReleaseStagingTexture() override;
  void ReleaseScreenSource() override;

 private:
  // Declared first so that it outlives every object it handed out.
  std::unique_ptr<DisplayApi> api_;
  FrameBufferPool buffers_;
  ScreenSource source_;
  StagingFrame staging_;
};

}  // namespace vantrel
