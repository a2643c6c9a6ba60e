// The display port against the platform's DXGI and Direct3D 11. Under Wine
// everything up to the duplication works (one attached output of the X
// screen's size, a device on it); DuplicateOutput answers E_NOTIMPL, so the
// grab path is driven here by a duplication stand-in that hands out a
// texture of our own through the real resource and texture interfaces.
#include "capture/screen/win/dxgi_display_api.h"

#include <gtest/gtest.h>

#include "tests/support/media_foundation_test.h"
#include <mfapi.h>

#include <vector>

#include "app/win/recording_components.h"
#include "capture/screen/desktop_output_selection.h"
#include "capture/screen/frame_geometry.h"
#include "capture/screen/staging_frame.h"
#include "encode/win/mf_media_buffer.h"

namespace vantrel {
namespace {

using Microsoft::WRL::ComPtr;

class DxgiDisplayTest : public testing::MediaFoundationTest {
 protected:

  // A device and its context on the first adapter, through the port.
  void OpenFirstAdapter(ScreenSource& source) {
    ASSERT_GE(api.CreateDXGIFactory1(factory), 0);
    ASSERT_GE(factory->EnumAdapters1(0, adapter), 0);
    ASSERT_GE(api.D3D11CreateDevice(*adapter, source.device, source.context), 0);
    ASSERT_TRUE(source.device && source.context);
  }

  DxgiDisplayApi api;
  DisplayFactoryPtr factory;
  DisplayAdapterPtr adapter;
};

// Each step of the selection on its own: the factory, the first adapter, a
// device made on it, its one output attached at the X screen's size, the
// output's IDXGIOutput1, and the duplication attempt that Wine refuses.
TEST_F(DxgiDisplayTest, EveryStepUpToTheDuplicationWorks) {
  ScreenSource source;
  OpenFirstAdapter(source);

  DisplayOutputPtr output;
  ASSERT_GE(adapter->EnumOutputs(0, output), 0);
  OutputDesc desc;
  ASSERT_GE(output->GetDesc(desc), 0);
  EXPECT_TRUE(desc.attachedToDesktop);
  EXPECT_EQ(desc.desktopCoordinates.right - desc.desktopCoordinates.left, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(desc.desktopCoordinates.bottom - desc.desktopCoordinates.top, GetSystemMetrics(SM_CYSCREEN));

  DisplayOutput1Ptr output1;
  ASSERT_GE(output->QueryOutput1(output1), 0);
  OutputDuplicationPtr duplication;
  EXPECT_EQ(output1->DuplicateOutput(*source.device, duplication), HR_E_NOTIMPL);
  EXPECT_EQ(duplication, nullptr);

  // Past the last output and the last adapter: "not found".
  DisplayOutputPtr none;
  std::uint32_t outputs = 1;
  while (Succeeded(adapter->EnumOutputs(outputs, none))) ++outputs;
  EXPECT_EQ(adapter->EnumOutputs(outputs, none), HR_DXGI_ERROR_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
}

// The whole selection: it reaches the duplication, and E_NOTIMPL is the code
// the user would see. The worker's screen port answers the same way and then
// holds nothing to grab or pack from.
TEST_F(DxgiDisplayTest, SelectionEndsAtTheRefusedDuplication) {
  ScreenSource source;
  HResult lastResult = HR_OK;
  EXPECT_FALSE(SelectDesktopOutput(api, source, lastResult));
  EXPECT_EQ(lastResult, HR_E_NOTIMPL);
  EXPECT_FALSE(source.device || source.context || source.duplication);

  MfMediaBufferFactory buffers;
  std::unique_ptr<ScreenCapture> capture = CreateDesktopScreenCapture(buffers);
  lastResult = HR_OK;
  EXPECT_FALSE(capture->SelectDesktopOutput(lastResult));
  EXPECT_EQ(lastResult, HR_E_NOTIMPL);
  EXPECT_FALSE(capture->IsOpen());
  EXPECT_EQ(capture->GrabFrame(0), GrabResult::NoNewFrame);
  EXPECT_EQ(capture->PackFrame(), nullptr);
}

TEST_F(DxgiDisplayTest, StagingTextureIsCreatedAsDescribedAndMaps) {
  ScreenSource source;
  OpenFirstAdapter(source);
  source.width = 640;
  source.height = 480;
  source.upright = {640, 480};
  StagingFrame staging;
  ASSERT_EQ(CreateStagingTexture(source, staging), HR_OK);
  EXPECT_EQ(staging.texture->GetDesc(), StagingTextureDesc(640, 480));

  MappedSubresource mapped;
  ASSERT_GE(source.context->Map(*staging.texture, 0, MAP_READ, 0, mapped), 0);
  EXPECT_NE(mapped.data, nullptr);
  EXPECT_GE(mapped.rowPitch, 640u * 4);
  source.context->Unmap(*staging.texture, 0);
}

// The selecting thread's DPI awareness through the port, as the selection
// asks for it: per-monitor v2, else v1 (Wine 8 refuses v2 for a thread, as
// Windows 10 before 1703 does), then the previous context back.
TEST_F(DxgiDisplayTest, ThreadDpiAwarenessIsSetAndRestored) {
  DpiAwarenessContext previous = api.SetThreadDpiAwarenessContext(DPI_CONTEXT_PER_MONITOR_AWARE_V2);
  DPI_AWARENESS_CONTEXT want = DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2;
  if (previous == DPI_CONTEXT_NONE) {
    previous = api.SetThreadDpiAwarenessContext(DPI_CONTEXT_PER_MONITOR_AWARE);
    want = DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE;
  }
  ASSERT_NE(previous, DPI_CONTEXT_NONE);
  EXPECT_TRUE(AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(), want));
  EXPECT_NE(api.SetThreadDpiAwarenessContext(previous), DPI_CONTEXT_NONE);
  EXPECT_TRUE(AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(),
                                           reinterpret_cast<DPI_AWARENESS_CONTEXT>(previous)));
  // A value that is no context is refused.
  EXPECT_EQ(api.SetThreadDpiAwarenessContext(12345), DPI_CONTEXT_NONE);
}

// Stands in for the duplication Wine lacks: each acquisition hands out the
// given texture as the platform's IDXGIResource, as a desktop rotated by
// `rotation` inside it.
class TextureDuplication final : public OutputDuplication {
 public:
  explicit TextureDuplication(ComPtr<ID3D11Texture2D> image, std::uint32_t rotation = ROTATION_IDENTITY)
      : image_(std::move(image)), rotation_(rotation) {}
  void GetDesc(DuplicationDesc& desc) override {
    D3D11_TEXTURE2D_DESC native{};
    image_->GetDesc(&native);
    const bool quarter = rotation_ == ROTATION_ROTATE90 || rotation_ == ROTATION_ROTATE270;
    desc.modeWidth = quarter ? native.Height : native.Width;
    desc.modeHeight = quarter ? native.Width : native.Height;
    desc.rotation = rotation_;
  }
  HResult AcquireNextFrame(std::uint32_t, FrameInfo& info, DesktopResourcePtr& resource) override {
    info.lastPresentTime = 1;
    ComPtr<IDXGIResource> asResource;
    const HRESULT hr = image_.As(&asResource);
    if (SUCCEEDED(hr)) resource = std::make_unique<DxgiDesktopResource>(std::move(asResource));
    ++acquired;
    return hr;
  }
  HResult ReleaseFrame() override {
    ++released;
    return HR_OK;
  }
  int acquired = 0;
  int released = 0;

 private:
  ComPtr<ID3D11Texture2D> image_;
  std::uint32_t rotation_;
};

// A texture of width x height in format on the device, filled with pixels.
ComPtr<ID3D11Texture2D> ImageTexture(const ScreenSource& source, std::uint32_t width, std::uint32_t height,
                                     DXGI_FORMAT format, const void* pixels, std::uint32_t pitch) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  const D3D11_SUBRESOURCE_DATA initial{pixels, pitch, 0};
  ComPtr<ID3D11Texture2D> image;
  if (FAILED(static_cast<DxgiDevice&>(*source.device).Get()->CreateTexture2D(&desc, &initial, &image))) return nullptr;
  return image;
}

std::vector<std::uint8_t> ReadBuffer(MediaBuffer& buffer) {
  BYTE* data = nullptr;
  DWORD currentLength = 0;
  IMFMediaBuffer* platform = static_cast<MfMediaBuffer&>(buffer).Get();
  if (FAILED(platform->Lock(&data, nullptr, &currentLength))) return {};
  std::vector<std::uint8_t> bytes(data, data + currentLength);
  platform->Unlock();
  return bytes;
}

// A desktop rotated 90 degrees inside a 4 x 6 surface goes the real way and
// comes out upright (6 x 4 pixels, bottom-up). Then the grab's defence: an
// image of another format (16-bit float) is never copied into the BGRA
// staging texture, and the device stays usable. DuplicateOutput never hands
// one out ("The format of the desktop image is always
// DXGI_FORMAT_B8G8R8A8_UNORM no matter what the current display mode is",
// HDR desktops included); the stand-in duplication breaks that rule on
// purpose.
TEST_F(DxgiDisplayTest, RotatedImageComesOutUprightAndAnImageOfAnotherFormatIsSkipped) {
  constexpr std::uint32_t surfaceWidth = 4;
  constexpr std::uint32_t surfaceHeight = 6;
  ScreenSource source;
  OpenFirstAdapter(source);
  // Surface (u, v) holds upright pixel (x, y) = (5 - v, u); each pixel's
  // bytes name it: x, y, 0x5A, 0xFF.
  std::vector<std::uint8_t> pixels(surfaceWidth * surfaceHeight * 4);
  for (std::uint32_t v = 0; v < surfaceHeight; ++v)
    for (std::uint32_t u = 0; u < surfaceWidth; ++u) {
      std::uint8_t* p = pixels.data() + (v * surfaceWidth + u) * 4;
      p[0] = static_cast<std::uint8_t>(surfaceHeight - 1 - v);
      p[1] = static_cast<std::uint8_t>(u);
      p[2] = 0x5A;
      p[3] = 0xFF;
    }
  ComPtr<ID3D11Texture2D> image =
      ImageTexture(source, surfaceWidth, surfaceHeight, DXGI_FORMAT_B8G8R8A8_UNORM, pixels.data(), surfaceWidth * 4);
  ASSERT_NE(image, nullptr);
  auto duplication = std::make_unique<TextureDuplication>(image, ROTATION_ROTATE90);
  DuplicationDesc desc;
  duplication->GetDesc(desc);
  source.upright = {desc.modeWidth, desc.modeHeight};
  source.rotation = RotationFromPlatform(desc.rotation);
  source.width = 6;
  source.height = 4;
  source.duplication = std::move(duplication);

  StagingFrame staging;
  ASSERT_EQ(CreateStagingTexture(source, staging), HR_OK);
  EXPECT_EQ(staging.texture->GetDesc(), StagingTextureDesc(surfaceWidth, surfaceHeight));
  BeginFrames(source, staging);
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  MfMediaBufferFactory buffers;
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  std::vector<std::uint8_t> expected;
  for (std::uint32_t row = 0; row < 4; ++row)
    for (std::uint32_t x = 0; x < 6; ++x) {
      const std::uint32_t y = 3 - row;
      expected.insert(expected.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0x5A, 0xFF});
    }
  EXPECT_EQ(ReadBuffer(*buffer), expected);

  // An image of a format DuplicateOutput never delivers, on the same device.
  std::vector<std::uint16_t> half(surfaceWidth * surfaceHeight * 4, 0x3C00);  // 1.0
  ComPtr<ID3D11Texture2D> hdr = ImageTexture(source, surfaceWidth, surfaceHeight, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                             half.data(), surfaceWidth * 8);
  ASSERT_NE(hdr, nullptr);
  source.duplication = std::make_unique<TextureDuplication>(hdr, ROTATION_ROTATE90);
  EXPECT_EQ(GrabFrame(source, staging, 1), GrabResult::NoNewFrame);
  buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(ReadBuffer(*buffer), expected);
  EXPECT_EQ(static_cast<DxgiDevice&>(*source.device).Get()->GetDeviceRemovedReason(), S_OK);
}

// A desktop-like image of our own goes the real way: queried as a texture,
// copied by the device into the staging texture, mapped (with the device's
// own row pitch) and packed bottom-up into a Media Foundation buffer.
TEST_F(DxgiDisplayTest, GrabAndPackRoundTripOnTheDevice) {
  constexpr std::uint32_t width = 10;
  constexpr std::uint32_t height = 4;
  ScreenSource source;
  OpenFirstAdapter(source);
  source.width = width;
  source.height = height;
  source.upright = {width, height};

  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 5 + 1);
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  const D3D11_SUBRESOURCE_DATA initial{pixels.data(), width * 4, 0};
  ComPtr<ID3D11Texture2D> image;
  ASSERT_GE(static_cast<DxgiDevice&>(*source.device).Get()->CreateTexture2D(&desc, &initial, &image), 0);
  auto duplication = std::make_unique<TextureDuplication>(image);
  TextureDuplication& stand_in = *duplication;
  source.duplication = std::move(duplication);

  StagingFrame staging;
  ASSERT_EQ(CreateStagingTexture(source, staging), HR_OK);
  BeginFrames(source, staging);
  ASSERT_EQ(GrabFrame(source, staging, 0), GrabResult::FrameCopied);
  EXPECT_EQ(stand_in.released, 1);

  MfMediaBufferFactory buffers;
  MediaBufferPtr buffer = PackFrame(source, staging, buffers);
  ASSERT_NE(buffer, nullptr);
  BYTE* data = nullptr;
  DWORD currentLength = 0;
  IMFMediaBuffer* platform = static_cast<MfMediaBuffer&>(*buffer).Get();
  ASSERT_GE(platform->Lock(&data, nullptr, &currentLength), 0);
  EXPECT_EQ(currentLength, width * height * 4);
  std::vector<std::uint8_t> packed(data, data + currentLength);
  platform->Unlock();

  std::vector<std::uint8_t> expected;
  for (std::uint32_t row = 0; row < height; ++row) {
    const auto* from = pixels.data() + (height - 1 - row) * width * 4;
    expected.insert(expected.end(), from, from + width * 4);
  }
  EXPECT_EQ(packed, expected);

  // The texture was unmapped: it maps again.
  MappedSubresource mapped;
  ASSERT_GE(source.context->Map(*staging.texture, 0, MAP_READ, 0, mapped), 0);
  source.context->Unmap(*staging.texture, 0);
}

}  // namespace
}  // namespace vantrel
