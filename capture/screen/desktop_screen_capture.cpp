#include "capture/screen/desktop_screen_capture.h"

#include <utility>

namespace vantrel {

DesktopScreenCapture::DesktopScreenCapture(std::unique_ptr<DisplayApi> api, MediaBufferFactory& buffers)
    : api_(std::move(api)), buffers_(buffers) {}

DesktopScreenCapture::~DesktopScreenCapture() {
  ReleaseStagingTexture();
  ReleaseScreenSource();
}

bool DesktopScreenCapture::SelectDesktopOutput(HResult& lastResult) {
  return vantrel::SelectDesktopOutput(*api_, source_, lastResult);
}

bool DesktopScreenCapture::FitLandscapeLimits() {
  const FrameSize frame = VideoFrameSize(source_.upright, FrameLimits::Landscape);
  if (frame == FrameSize{source_.width, source_.height}) return false;
  source_.width = frame.width;
  source_.height = frame.height;
  return true;
}

HResult DesktopScreenCapture::CreateStagingTexture() { return vantrel::CreateStagingTexture(source_, staging_); }

void DesktopScreenCapture::BeginFrames() { vantrel::BeginFrames(source_, staging_); }

GrabResult DesktopScreenCapture::GrabFrame(MediaTime now) { return vantrel::GrabFrame(source_, staging_, now); }

bool DesktopScreenCapture::ReopenScreenSource(HResult& lastResult) {
  return vantrel::ReopenScreenSource(*api_, source_, lastResult);
}

void DesktopScreenCapture::RenewStagingTexture() {
  if (Failed(vantrel::RenewStagingTexture(source_, staging_))) {
    // Without a staging texture the re-opened source cannot give a frame;
    // closing it again lets the next re-open start over from the selection.
    vantrel::ReleaseScreenSource(source_);
  }
}

MediaBufferPtr DesktopScreenCapture::PackFrame() { return vantrel::PackFrame(source_, staging_, buffers_); }

void DesktopScreenCapture::ReleaseStagingTexture() {
  vantrel::ReleaseStagingTexture(staging_);
  buffers_.Clear();
}

void DesktopScreenCapture::ReleaseScreenSource() { vantrel::ReleaseScreenSource(source_); }

}  // namespace vantrel
