#include "capture/screen/staging_frame.h"

#include <algorithm>

#include "capture/screen/row_copy.h"

namespace vantrel {

TextureDesc StagingTextureDesc(std::uint32_t width, std::uint32_t height) {
  TextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.mipLevels = 1;
  desc.arraySize = 1;
  desc.format = FORMAT_B8G8R8A8_UNORM;
  desc.sampleCount = 1;
  desc.sampleQuality = 0;
  desc.usage = USAGE_STAGING;
  desc.bindFlags = 0;
  desc.cpuAccessFlags = CPU_ACCESS_READ;
  desc.miscFlags = 0;
  return desc;
}

HResult CreateStagingTexture(const ScreenSource& source, StagingFrame& staging) {
  if (!source.device) return HR_E_FAIL;
  const FrameSize surface = SurfaceSize(source.upright, source.rotation);
  DisplayTexturePtr texture;
  const HResult hr = source.device->CreateTexture2D(StagingTextureDesc(surface.width, surface.height), texture);
  if (Failed(hr) || !texture) return Failed(hr) ? hr : HR_E_FAIL;
  staging.texture = std::move(texture);
  staging.textureWidth = surface.width;
  staging.textureHeight = surface.height;
  staging.imageWidth = 0;
  staging.imageHeight = 0;
  return hr;
}

void BeginFrames(const ScreenSource& source, StagingFrame& staging) {
  staging.frameWidth = source.width;
  staging.frameHeight = source.height;
  staging.bufferBytes = source.width * source.height * 4;
  staging.hasFrame = false;
}

GrabResult GrabFrame(const ScreenSource& source, StagingFrame& staging, MediaTime now) {
  if (!source.IsOpen() || !staging.texture) return GrabResult::NoNewFrame;
  if (staging.deviceLost) return GrabResult::AccessLost;

  staging.passTime = now;
  if (staging.failures.ImagePersisted(now)) return GrabResult::AccessLost;

  FrameInfo info;
  DesktopResourcePtr resource;
  const HResult acquired = source.duplication->AcquireNextFrame(ACQUIRE_TIMEOUT_MS, info, resource);
  if (AcquireMeansRebuild(acquired)) return GrabResult::AccessLost;
  if (Failed(acquired) && acquired != HR_DXGI_ERROR_WAIT_TIMEOUT) {
    // A failure that has not lasted yet: no frame to hand back.
    staging.failures.AcquireFailed(now);
    return staging.failures.Persisted(now) ? GrabResult::AccessLost : GrabResult::NoNewFrame;
  }
  staging.failures.AcquireAnswered();
  if (Failed(acquired)) return GrabResult::NoNewFrame;  // time-out

  GrabResult result = GrabResult::NoNewFrame;
  // Only the pointer moved: the staged image is still the desktop's. A
  // texture that holds no image yet takes this one all the same.
  const bool imageChanged = info.lastPresentTime != 0 || staging.imageWidth == 0;
  DisplayTexturePtr image;
  // An image whose texture cannot be had cannot be copied: a failure.
  if (imageChanged && (!resource || Failed(resource->QueryTexture2D(image)) || !image)) {
    staging.failures.ImageFailed(now);
  }
  if (image) {
    const TextureDesc imageDesc = image->GetDesc();
    if (imageDesc.format == FORMAT_B8G8R8A8_UNORM) {
      // The image is normally the whole surface; after a mode change it can
      // be larger or smaller than the texture made for the old mode, and
      // the copy takes only what lies inside both.
      TextureBox box;
      box.right = std::min(staging.textureWidth, imageDesc.width);
      box.bottom = std::min(staging.textureHeight, imageDesc.height);
      box.back = 1;
      source.context->CopySubresourceRegion(*staging.texture, 0, 0, 0, 0, *image, 0, box);
      staging.imageWidth = box.right;
      staging.imageHeight = box.bottom;
      staging.hasFrame = true;
      result = GrabResult::FrameCopied;
    }
    image.reset();
  }
  // The image is held only while its copy is queued: hand it back before
  // anything reads the staging texture. Its result changes nothing here: a
  // duplication that broke says so at the next acquisition.
  resource.reset();
  source.duplication->ReleaseFrame();
  return result;
}

MediaBufferPtr PackFrame(const ScreenSource& source, StagingFrame& staging, MediaBufferFactory& buffers) {
  // A new or renewed texture holds no desktop image until the next copy;
  // whatever memory it holds must never reach the file.
  if (!source.context || !staging.texture || staging.imageWidth == 0 || staging.imageHeight == 0) {
    return nullptr;
  }
  MappedSubresource mapped;
  // Map flags 0: the call waits for the queued copy.
  const HResult hr = source.context->Map(*staging.texture, 0, MAP_READ, 0, mapped);
  if (Failed(hr) || !mapped.data) {
    if (MeansDeviceLost(hr)) staging.deviceLost = true;
    staging.failures.ImageFailed(staging.passTime);
    return nullptr;
  }
  staging.failures.MapWorked();

  MediaBufferPtr buffer = buffers.CreateMemoryBuffer(staging.bufferBytes);
  std::uint8_t* bytes = buffer ? buffer->Lock() : nullptr;
  if (bytes) {
    const PackedFrameShape shape{staging.frameWidth, staging.frameHeight, staging.bufferBytes};
    const SurfaceImage surface{mapped.data,         mapped.rowPitch,     staging.textureWidth,
                               staging.textureHeight, staging.imageWidth, staging.imageHeight};
    const FrameSize upright = UprightSize({staging.textureWidth, staging.textureHeight}, source.rotation);
    const FrameSize frame{staging.frameWidth, staging.frameHeight};
    if ((upright.width & ~1u) == frame.width && (upright.height & ~1u) == frame.height) {
      // The desktop the frame was made for: copied as it is.
      PackUpright(surface, source.rotation, bytes, shape);
    } else {
      // Scaled down to what the encoder takes, or changed (another mode, a
      // turn) since the recording began: the whole desktop, fitted into the
      // recording's one frame size.
      staging.scaler.Pack(surface, source.rotation, FitInFrame(upright, frame), bytes, shape);
    }
    buffer->Unlock();
    buffer->SetCurrentLength(staging.bufferBytes);
  } else {
    // A buffer that cannot be made or locked costs this pass its frame.
    buffer.reset();
  }
  source.context->Unmap(*staging.texture, 0);
  return buffer;
}

void ReleaseStagingTexture(StagingFrame& staging) {
  staging.texture.reset();
  staging.imageWidth = 0;
  staging.imageHeight = 0;
}

HResult RenewStagingTexture(const ScreenSource& source, StagingFrame& staging) {
  ReleaseStagingTexture(staging);
  staging.deviceLost = false;
  staging.failures.Reset();
  if (!source.IsOpen()) return HR_E_FAIL;
  return CreateStagingTexture(source, staging);
}

}  // namespace vantrel
