#pragma once
// The display port over DXGI 1.1/1.2 and Direct3D 11: one platform call per
// method, each object holding one COM reference that its destruction
// releases. No policy here: what is examined, released or retried is decided
// by the output selection and the staging frame.
#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include "capture/screen/display_api.h"

namespace vantrel {

class DxgiTexture final : public DisplayTexture {
 public:
  explicit DxgiTexture(Microsoft::WRL::ComPtr<ID3D11Texture2D> texture) : texture_(std::move(texture)) {}
  TextureDesc GetDesc() const override;
  ID3D11Texture2D* Get() const { return texture_.Get(); }

 private:
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture_;
};

class DxgiContext final : public DisplayContext {
 public:
  explicit DxgiContext(Microsoft::WRL::ComPtr<ID3D11DeviceContext> context) : context_(std::move(context)) {}
  void CopySubresourceRegion(DisplayTexture& destination, std::uint32_t destinationSubresource,
                             std::uint32_t destinationX, std::uint32_t destinationY, std::uint32_t destinationZ,
                             DisplayTexture& source, std::uint32_t sourceSubresource,
                             const TextureBox& sourceBox) override;
  HResult Map(DisplayTexture& texture, std::uint32_t subresource, std::uint32_t mapType, std::uint32_t mapFlags,
              MappedSubresource& mapped) override;
  void Unmap(DisplayTexture& texture, std::uint32_t subresource) override;
  ID3D11DeviceContext* Get() const { return context_.Get(); }

 private:
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
};

class DxgiDevice final : public DisplayDevice {
 public:
  explicit DxgiDevice(Microsoft::WRL::ComPtr<ID3D11Device> device) : device_(std::move(device)) {}
  HResult CreateTexture2D(const TextureDesc& desc, DisplayTexturePtr& texture) override;
  ID3D11Device* Get() const { return device_.Get(); }

 private:
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
};

class DxgiDesktopResource final : public DesktopResource {
 public:
  explicit DxgiDesktopResource(Microsoft::WRL::ComPtr<IDXGIResource> resource) : resource_(std::move(resource)) {}
  HResult QueryTexture2D(DisplayTexturePtr& texture) override;

 private:
  Microsoft::WRL::ComPtr<IDXGIResource> resource_;
};

class DxgiDuplication final : public OutputDuplication {
 public:
  explicit DxgiDuplication(Microsoft::WRL::ComPtr<IDXGIOutputDuplication> duplication)
      : duplication_(std::move(duplication)) {}
  void GetDesc(DuplicationDesc& desc) override;
  HResult AcquireNextFrame(std::uint32_t timeoutMilliseconds, FrameInfo& info, DesktopResourcePtr& resource) override;
  HResult ReleaseFrame() override;

 private:
  Microsoft::WRL::ComPtr<IDXGIOutputDuplication> duplication_;
};

class DxgiOutput1 final : public DisplayOutput1 {
 public:
  explicit DxgiOutput1(Microsoft::WRL::ComPtr<IDXGIOutput1> output) : output_(std::move(output)) {}
  HResult DuplicateOutput(DisplayDevice& device, OutputDuplicationPtr& duplication) override;

 private:
  Microsoft::WRL::ComPtr<IDXGIOutput1> output_;
};

class DxgiOutput final : public DisplayOutput {
 public:
  explicit DxgiOutput(Microsoft::WRL::ComPtr<IDXGIOutput> output) : output_(std::move(output)) {}
  HResult GetDesc(OutputDesc& desc) override;
  HResult QueryOutput1(DisplayOutput1Ptr& output1) override;

 private:
  Microsoft::WRL::ComPtr<IDXGIOutput> output_;
};

class DxgiAdapter final : public DisplayAdapter {
 public:
  explicit DxgiAdapter(Microsoft::WRL::ComPtr<IDXGIAdapter1> adapter) : adapter_(std::move(adapter)) {}
  HResult EnumOutputs(std::uint32_t index, DisplayOutputPtr& output) override;
  IDXGIAdapter1* Get() const { return adapter_.Get(); }

 private:
  Microsoft::WRL::ComPtr<IDXGIAdapter1> adapter_;
};

class DxgiFactory final : public DisplayFactory {
 public:
  explicit DxgiFactory(Microsoft::WRL::ComPtr<IDXGIFactory1> factory) : factory_(std::move(factory)) {}
  HResult EnumAdapters1(std::uint32_t index, DisplayAdapterPtr& adapter) override;

 private:
  Microsoft::WRL::ComPtr<IDXGIFactory1> factory_;
};

// Objects from other ports are never passed in: every DisplayAdapter,
// DisplayDevice and DisplayTexture given to these methods must come from a
// DxgiDisplayApi.
class DxgiDisplayApi final : public DisplayApi {
 public:
  // user32's SetThreadDpiAwarenessContext, looked up at run time: Windows 10
  // before version 1607 lacks it, and a static import would keep the
  // program from starting there.
  DpiAwarenessContext SetThreadDpiAwarenessContext(DpiAwarenessContext context) override;
  HResult CreateDXGIFactory1(DisplayFactoryPtr& factory) override;
  HResult D3D11CreateDevice(DisplayAdapter& adapter, DisplayDevicePtr& device, DisplayContextPtr& context) override;
};

}  // namespace vantrel
