#pragma once
// The display port: the DXGI and Direct3D 11 calls that output selection and
// frame grabbing need, one method per call, results as HResult.
//
// Pages: "Desktop Duplication API", DXGI_OUTDUPL_DESC, DXGI_OUTDUPL_FRAME_INFO,
// IDXGIOutputDuplication::AcquireNextFrame / GetDesc / ReleaseFrame,
// ID3D11DeviceContext::CopySubresourceRegion / Map, "DXGI_ERROR",
// SetThreadDpiAwarenessContext.
//
// Every object the port hands out is an owning handle: destroying it is the
// Release of the one reference it holds. A method that produces an object
// fills its out handle only when it succeeds and leaves it empty otherwise.
// Objects taken as arguments (a device for DuplicateOutput, textures for the
// context) are borrowed and must come from the same port.
//
// Thread: everything runs on the capture worker, inside its multithreaded COM
// apartment; no object crosses to another thread.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/hresult.h"

namespace vantrel {

// The DXGI_ERROR codes the screen core tells apart (besides NOT_FOUND,
// ACCESS_LOST and WAIT_TIMEOUT in common/hresult.h).
constexpr HResult HR_DXGI_ERROR_INVALID_CALL = static_cast<HResult>(0x887A0001u);
constexpr HResult HR_DXGI_ERROR_DEVICE_REMOVED = static_cast<HResult>(0x887A0005u);
constexpr HResult HR_DXGI_ERROR_DEVICE_HUNG = static_cast<HResult>(0x887A0006u);
constexpr HResult HR_DXGI_ERROR_DEVICE_RESET = static_cast<HResult>(0x887A0007u);
constexpr HResult HR_DXGI_ERROR_DRIVER_INTERNAL_ERROR = static_cast<HResult>(0x887A0020u);

// DXGI_OUTPUT_DESC, the two members the selection reads.
struct DesktopRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct OutputDesc {
  DesktopRect desktopCoordinates;
  bool attachedToDesktop = false;
};

// D3D11_TEXTURE2D_DESC, member for member, with the platform's numbers.
struct TextureDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mipLevels = 0;
  std::uint32_t arraySize = 0;
  std::uint32_t format = 0;
  std::uint32_t sampleCount = 0;
  std::uint32_t sampleQuality = 0;
  std::uint32_t usage = 0;
  std::uint32_t bindFlags = 0;
  std::uint32_t cpuAccessFlags = 0;
  std::uint32_t miscFlags = 0;

  friend bool operator==(const TextureDesc&, const TextureDesc&) = default;
};

constexpr std::uint32_t FORMAT_B8G8R8A8_UNORM = 87;
// An HDR desktop's image (scRGB).
constexpr std::uint32_t FORMAT_R16G16B16A16_FLOAT = 10;
constexpr std::uint32_t USAGE_STAGING = 3;
constexpr std::uint32_t CPU_ACCESS_READ = 0x20000;
constexpr std::uint32_t MAP_READ = 1;

// D3D11_BOX.
struct TextureBox {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t front = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
  std::uint32_t back = 0;

  friend bool operator==(const TextureBox&, const TextureBox&) = default;
};

// D3D11_MAPPED_SUBRESOURCE: row 0 of the mapped texture and the distance in
// bytes from one row to the next (at least the row's own bytes).
struct MappedSubresource {
  const std::uint8_t* data = nullptr;
  std::size_t rowPitch = 0;
};

// ID3D11Texture2D.
class DisplayTexture {
 public:
  virtual ~DisplayTexture() = default;
  virtual TextureDesc GetDesc() const = 0;
};
using DisplayTexturePtr = std::unique_ptr<DisplayTexture>;

// ID3D11DeviceContext, the device's immediate context.
class DisplayContext {
 public:
  virtual ~DisplayContext() = default;
  virtual void CopySubresourceRegion(DisplayTexture& destination, std::uint32_t destinationSubresource,
                                     std::uint32_t destinationX, std::uint32_t destinationY,
                                     std::uint32_t destinationZ, DisplayTexture& source,
                                     std::uint32_t sourceSubresource, const TextureBox& sourceBox) = 0;
  // Waits for queued copies into the texture unless mapFlags asks otherwise.
  virtual HResult Map(DisplayTexture& texture, std::uint32_t subresource, std::uint32_t mapType,
                      std::uint32_t mapFlags, MappedSubresource& mapped) = 0;
  virtual void Unmap(DisplayTexture& texture, std::uint32_t subresource) = 0;
};
using DisplayContextPtr = std::unique_ptr<DisplayContext>;

// ID3D11Device.
class DisplayDevice {
 public:
  virtual ~DisplayDevice() = default;
  // CreateTexture2D with no initial data.
  virtual HResult CreateTexture2D(const TextureDesc& desc, DisplayTexturePtr& texture) = 0;
};
using DisplayDevicePtr = std::unique_ptr<DisplayDevice>;

// IDXGIResource of an acquired desktop image.
class DesktopResource {
 public:
  virtual ~DesktopResource() = default;
  // QueryInterface for ID3D11Texture2D.
  virtual HResult QueryTexture2D(DisplayTexturePtr& texture) = 0;
};
using DesktopResourcePtr = std::unique_ptr<DesktopResource>;

// DXGI_MODE_ROTATION.
constexpr std::uint32_t ROTATION_UNSPECIFIED = 0;
constexpr std::uint32_t ROTATION_IDENTITY = 1;
constexpr std::uint32_t ROTATION_ROTATE90 = 2;
constexpr std::uint32_t ROTATION_ROTATE180 = 3;
constexpr std::uint32_t ROTATION_ROTATE270 = 4;

// DXGI_OUTDUPL_DESC, the members the selection reads: the output's mode in
// physical pixels, as the desktop is laid out on it (ModeDesc.Width and
// Height), its format, and how the desktop is rotated inside the unrotated
// surface that AcquireNextFrame hands out (for 90 and 270 degrees that
// surface is modeHeight wide and modeWidth high).
struct DuplicationDesc {
  std::uint32_t modeWidth = 0;
  std::uint32_t modeHeight = 0;
  std::uint32_t modeFormat = 0;
  std::uint32_t rotation = ROTATION_UNSPECIFIED;
};

// DXGI_OUTDUPL_FRAME_INFO, the member the grab reads: 0 when the frame
// carries only a pointer update and the desktop image did not change.
struct FrameInfo {
  std::int64_t lastPresentTime = 0;
};

// IDXGIOutputDuplication.
class OutputDuplication {
 public:
  virtual ~OutputDuplication() = default;
  // GetDesc returns nothing on the platform; the port passes that on.
  virtual void GetDesc(DuplicationDesc& desc) = 0;
  // info is written on success.
  virtual HResult AcquireNextFrame(std::uint32_t timeoutMilliseconds, FrameInfo& info,
                                   DesktopResourcePtr& resource) = 0;
  virtual HResult ReleaseFrame() = 0;
};
using OutputDuplicationPtr = std::unique_ptr<OutputDuplication>;

// IDXGIOutput1.
class DisplayOutput1 {
 public:
  virtual ~DisplayOutput1() = default;
  virtual HResult DuplicateOutput(DisplayDevice& device, OutputDuplicationPtr& duplication) = 0;
};
using DisplayOutput1Ptr = std::unique_ptr<DisplayOutput1>;

// IDXGIOutput.
class DisplayOutput {
 public:
  virtual ~DisplayOutput() = default;
  virtual HResult GetDesc(OutputDesc& desc) = 0;
  // QueryInterface for IDXGIOutput1.
  virtual HResult QueryOutput1(DisplayOutput1Ptr& output1) = 0;
};
using DisplayOutputPtr = std::unique_ptr<DisplayOutput>;

// IDXGIAdapter1.
class DisplayAdapter {
 public:
  virtual ~DisplayAdapter() = default;
  virtual HResult EnumOutputs(std::uint32_t index, DisplayOutputPtr& output) = 0;
};
using DisplayAdapterPtr = std::unique_ptr<DisplayAdapter>;

// IDXGIFactory1.
class DisplayFactory {
 public:
  virtual ~DisplayFactory() = default;
  virtual HResult EnumAdapters1(std::uint32_t index, DisplayAdapterPtr& adapter) = 0;
};
using DisplayFactoryPtr = std::unique_ptr<DisplayFactory>;

// DPI_AWARENESS_CONTEXT values, the pseudo-handles the platform defines.
using DpiAwarenessContext = std::intptr_t;
constexpr DpiAwarenessContext DPI_CONTEXT_NONE = 0;
constexpr DpiAwarenessContext DPI_CONTEXT_PER_MONITOR_AWARE = -3;
constexpr DpiAwarenessContext DPI_CONTEXT_PER_MONITOR_AWARE_V2 = -4;

// The free functions.
class DisplayApi {
 public:
  virtual ~DisplayApi() = default;
  // SetThreadDpiAwarenessContext for the calling thread: the previous
  // context, or DPI_CONTEXT_NONE when the context was refused or the
  // platform has no such call (before Windows 10 version 1607).
  virtual DpiAwarenessContext SetThreadDpiAwarenessContext(DpiAwarenessContext context) = 0;
  virtual HResult CreateDXGIFactory1(DisplayFactoryPtr& factory) = 0;
  // A device and its immediate context made on the given adapter, able to
  // work with BGRA surfaces. Both handles are filled on success.
  virtual HResult D3D11CreateDevice(DisplayAdapter& adapter, DisplayDevicePtr& device,
                                    DisplayContextPtr& context) = 0;
};

}  // namespace vantrel
