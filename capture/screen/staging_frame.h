#pragma once
// Grabbing each new desktop image into a CPU-readable staging texture, and
// packing the staged image into a media buffer as one bottom-up RGB32 frame
// of the upright desktop.
//
// The staging texture is the recorder's frame store: when no new image comes,
// it still holds the last one, which is packed again. Capture worker thread
// only; the texture, the context and the buffers never leave it.
//
// Platform rules kept here ("Desktop Duplication API",
// IDXGIOutputDuplication::AcquireNextFrame and ReleaseFrame,
// DXGI_OUTDUPL_FRAME_INFO, ID3D11DeviceContext::CopySubresourceRegion):
//  - every acquired frame is released before the next acquisition, and
//    before anything reads the staging texture;
//  - a frame whose LastPresentTime is 0 carries only a pointer update: the
//    desktop image did not change, so no copy is queued;
//  - only a B8G8R8A8 image is copied into the B8G8R8A8 staging texture. "The
//    format of the desktop image is always DXGI_FORMAT_B8G8R8A8_UNORM no
//    matter what the current display mode is" ("Desktop Duplication API"),
//    an HDR desktop's included (only IDXGIOutput5::DuplicateOutput1 hands out
//    other formats), so this is a defence only: a copy between incompatible
//    formats can remove the device, and an image of another format would be
//    skipped, the last good one staying;
//  - the copy box lies inside both the image and the staging texture.
#include <cstdint>

#include "capture/screen/desktop_output_selection.h"
#include "capture/screen/display_api.h"
#include "capture/screen/display_failures.h"
#include "capture/screen/frame_scale.h"
#include "common/media_time.h"
#include "control/capture_ports.h"
#include "encode/media_buffer.h"

namespace vantrel {

// Longest wait for a new desktop image in one pass.
constexpr std::uint32_t ACQUIRE_TIMEOUT_MS = 15;

struct StagingFrame {
  // The staging texture on the source's device: the unrotated surface of the
  // source's output when it was made (textureWidth x textureHeight).
  DisplayTexturePtr texture;
  std::uint32_t textureWidth = 0;
  std::uint32_t textureHeight = 0;
  // Width and height of the desktop image the texture holds: the top-left
  // part copied by the last grab. 0 x 0 while a new or renewed texture holds
  // no image yet, which is never packed.
  std::uint32_t imageWidth = 0;
  std::uint32_t imageHeight = 0;

  // The frame size the video stream was set up with, and the length of every
  // packed buffer: frameWidth x frameHeight x 4. Fixed when the main loop
  // starts; a re-opened output of another size does not change them.
  std::uint32_t frameWidth = 0;
  std::uint32_t frameHeight = 0;
  std::uint32_t bufferBytes = 0;

  // True from the first desktop image copied on; never cleared.
  bool hasFrame = false;

  // Set when Map reported a lost device: the next grab asks for a rebuild.
  bool deviceLost = false;
  ScreenFailureClock failures;
  // The time of the pass whose grab came last: the time of a failed Map.
  MediaTime passTime = 0;
  FrameScaler scaler;
};

// The staging texture's description for a surface of width x height: one
// BGRA mip level the CPU can map for reading.
TextureDesc StagingTextureDesc(std::uint32_t width, std::uint32_t height);

// Creates the staging texture on the source's device with the size of the
// source's unrotated surface and returns the creation's result; E_FAIL
// without a call when the source has no device.
HResult CreateStagingTexture(const ScreenSource& source, StagingFrame& staging);

// Start of the main loop: the packed frame size is the set-up size of source;
// hasFrame is false.
void BeginFrames(const ScreenSource& source, StagingFrame& staging);

// Waits up to ACQUIRE_TIMEOUT_MS for a new desktop image and queues its copy
// into the staging texture. now is the pass time, for telling a failure that
// persists from a passing one.
//  FrameCopied: a changed desktop image was copied; hasFrame is true.
//  NoNewFrame: nothing was copied (time-out, a pointer-only frame, an image
//    that is not a B8G8R8A8 texture, a failure that has not persisted yet,
//    or no open source or texture to work with); the last image stays.
//  AccessLost: the source must be rebuilt (see display_failures.h), also
//    when the last Map found the device lost, and when failed acquisitions,
//    copies and Maps have gone on for PERSISTENT_FAILURE.
// Every successfully acquired frame is released before returning.
GrabResult GrabFrame(const ScreenSource& source, StagingFrame& staging, MediaTime now);

// A buffer of bufferBytes holding the staged image upright and bottom-up
// (scaled to the frame when the encoder takes no frame of the desktop's size;
// fitted whole into the frame, centred with black borders, when the desktop
// changed size or turned since the main loop began), or null when
// this pass has no frame to give: no open source or texture, no image copied
// into the texture since it was made, the texture cannot be mapped (counted
// with the grab's failures, a lost device making the next grab ask for a
// rebuild at once), or the buffer cannot
// be made or locked. The texture is unmapped whenever it was mapped.
MediaBufferPtr PackFrame(const ScreenSource& source, StagingFrame& staging, MediaBufferFactory& buffers);

// Releases the staging texture; the image it held goes with it.
void ReleaseStagingTexture(StagingFrame& staging);

// After ReopenScreenSource: releases the staging texture and, when the source
// is open again, makes a new one on its device with its size. hasFrame and
// the packed frame size are kept; the failures seen on the old source are
// forgotten. Returns the creation's result (E_FAIL for a source that stayed
// closed).
HResult RenewStagingTexture(const ScreenSource& source, StagingFrame& staging);

}  // namespace vantrel
