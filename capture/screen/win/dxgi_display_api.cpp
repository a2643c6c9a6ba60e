#include "capture/screen/win/dxgi_display_api.h"

#include <utility>

#include "common/win/d3d_functions.h"
#include "common/win/system_library.h"

namespace vantrel {

using Microsoft::WRL::ComPtr;

namespace {

ID3D11Texture2D* Native(DisplayTexture& texture) { return static_cast<DxgiTexture&>(texture).Get(); }

}  // namespace

TextureDesc DxgiTexture::GetDesc() const {
  D3D11_TEXTURE2D_DESC native{};
  texture_->GetDesc(&native);
  TextureDesc desc;
  desc.width = native.Width;
  desc.height = native.Height;
  desc.mipLevels = native.MipLevels;
  desc.arraySize = native.ArraySize;
  desc.format = static_cast<std::uint32_t>(native.Format);
  desc.sampleCount = native.SampleDesc.Count;
  desc.sampleQuality = native.SampleDesc.Quality;
  desc.usage = static_cast<std::uint32_t>(native.Usage);
  desc.bindFlags = native.BindFlags;
  desc.cpuAccessFlags = native.CPUAccessFlags;
  desc.miscFlags = native.MiscFlags;
  return desc;
}

void DxgiContext::CopySubresourceRegion(DisplayTexture& destination, std::uint32_t destinationSubresource,
                                        std::uint32_t destinationX, std::uint32_t destinationY,
                                        std::uint32_t destinationZ, DisplayTexture& source,
                                        std::uint32_t sourceSubresource, const TextureBox& sourceBox) {
  const D3D11_BOX box{sourceBox.left,  sourceBox.top,    sourceBox.front,
                      sourceBox.right, sourceBox.bottom, sourceBox.back};
  context_->CopySubresourceRegion(Native(destination), destinationSubresource, destinationX, destinationY,
                                  destinationZ, Native(source), sourceSubresource, &box);
}

HResult DxgiContext::Map(DisplayTexture& texture, std::uint32_t subresource, std::uint32_t mapType,
                         std::uint32_t mapFlags, MappedSubresource& mapped) {
  D3D11_MAPPED_SUBRESOURCE native{};
  const HRESULT hr =
      context_->Map(Native(texture), subresource, static_cast<D3D11_MAP>(mapType), mapFlags, &native);
  if (SUCCEEDED(hr)) {
    mapped.data = static_cast<const std::uint8_t*>(native.pData);
    mapped.rowPitch = native.RowPitch;
  }
  return hr;
}

void DxgiContext::Unmap(DisplayTexture& texture, std::uint32_t subresource) {
  context_->Unmap(Native(texture), subresource);
}

HResult DxgiDevice::CreateTexture2D(const TextureDesc& desc, DisplayTexturePtr& texture) {
  D3D11_TEXTURE2D_DESC native{};
  native.Width = desc.width;
  native.Height = desc.height;
  native.MipLevels = desc.mipLevels;
  native.ArraySize = desc.arraySize;
  native.Format = static_cast<DXGI_FORMAT>(desc.format);
  native.SampleDesc.Count = desc.sampleCount;
  native.SampleDesc.Quality = desc.sampleQuality;
  native.Usage = static_cast<D3D11_USAGE>(desc.usage);
  native.BindFlags = desc.bindFlags;
  native.CPUAccessFlags = desc.cpuAccessFlags;
  native.MiscFlags = desc.miscFlags;
  ComPtr<ID3D11Texture2D> created;
  const HRESULT hr = device_->CreateTexture2D(&native, nullptr, &created);
  if (SUCCEEDED(hr) && created) texture = std::make_unique<DxgiTexture>(std::move(created));
  return hr;
}

HResult DxgiDesktopResource::QueryTexture2D(DisplayTexturePtr& texture) {
  ComPtr<ID3D11Texture2D> image;
  const HRESULT hr = resource_.As(&image);
  if (SUCCEEDED(hr) && image) texture = std::make_unique<DxgiTexture>(std::move(image));
  return hr;
}

void DxgiDuplication::GetDesc(DuplicationDesc& desc) {
  DXGI_OUTDUPL_DESC native{};
  duplication_->GetDesc(&native);
  desc.modeWidth = native.ModeDesc.Width;
  desc.modeHeight = native.ModeDesc.Height;
  desc.modeFormat = static_cast<std::uint32_t>(native.ModeDesc.Format);
  desc.rotation = static_cast<std::uint32_t>(native.Rotation);
}

HResult DxgiDuplication::AcquireNextFrame(std::uint32_t timeoutMilliseconds, FrameInfo& info,
                                          DesktopResourcePtr& resource) {
  DXGI_OUTDUPL_FRAME_INFO frameInfo{};
  ComPtr<IDXGIResource> image;
  const HRESULT hr = duplication_->AcquireNextFrame(timeoutMilliseconds, &frameInfo, &image);
  if (SUCCEEDED(hr)) info.lastPresentTime = frameInfo.LastPresentTime.QuadPart;
  if (SUCCEEDED(hr) && image) resource = std::make_unique<DxgiDesktopResource>(std::move(image));
  return hr;
}

HResult DxgiDuplication::ReleaseFrame() { return duplication_->ReleaseFrame(); }

HResult DxgiOutput1::DuplicateOutput(DisplayDevice& device, OutputDuplicationPtr& duplication) {
  ComPtr<IDXGIOutputDuplication> created;
  const HRESULT hr = output_->DuplicateOutput(static_cast<DxgiDevice&>(device).Get(), &created);
  if (SUCCEEDED(hr) && created) duplication = std::make_unique<DxgiDuplication>(std::move(created));
  return hr;
}

HResult DxgiOutput::GetDesc(OutputDesc& desc) {
  DXGI_OUTPUT_DESC native{};
  const HRESULT hr = output_->GetDesc(&native);
  if (SUCCEEDED(hr)) {
    desc.desktopCoordinates = {native.DesktopCoordinates.left, native.DesktopCoordinates.top,
                               native.DesktopCoordinates.right, native.DesktopCoordinates.bottom};
    desc.attachedToDesktop = native.AttachedToDesktop != FALSE;
  }
  return hr;
}

HResult DxgiOutput::QueryOutput1(DisplayOutput1Ptr& output1) {
  ComPtr<IDXGIOutput1> queried;
  const HRESULT hr = output_.As(&queried);
  if (SUCCEEDED(hr) && queried) output1 = std::make_unique<DxgiOutput1>(std::move(queried));
  return hr;
}

HResult DxgiAdapter::EnumOutputs(std::uint32_t index, DisplayOutputPtr& output) {
  ComPtr<IDXGIOutput> found;
  const HRESULT hr = adapter_->EnumOutputs(index, &found);
  if (SUCCEEDED(hr) && found) output = std::make_unique<DxgiOutput>(std::move(found));
  return hr;
}

HResult DxgiFactory::EnumAdapters1(std::uint32_t index, DisplayAdapterPtr& adapter) {
  ComPtr<IDXGIAdapter1> found;
  const HRESULT hr = factory_->EnumAdapters1(index, &found);
  if (SUCCEEDED(hr) && found) adapter = std::make_unique<DxgiAdapter>(std::move(found));
  return hr;
}

DpiAwarenessContext DxgiDisplayApi::SetThreadDpiAwarenessContext(DpiAwarenessContext context) {
  // user32 is loaded in every GUI process; no reference is taken. Looked up
  // once: the system's user32 has the entry point for the whole run or never.
  HRESULT missing = S_OK;
  static const auto set = system32::FindTypedEntryPoint<decltype(&::SetThreadDpiAwarenessContext)>(
      ::GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext", missing);
  if (!set) return DPI_CONTEXT_NONE;
  return reinterpret_cast<DpiAwarenessContext>(set(reinterpret_cast<DPI_AWARENESS_CONTEXT>(context)));
}

HResult DxgiDisplayApi::CreateDXGIFactory1(DisplayFactoryPtr& factory) {
  ComPtr<IDXGIFactory1> created;
  const HRESULT hr = system32::CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(created.GetAddressOf()));
  if (SUCCEEDED(hr) && created) factory = std::make_unique<DxgiFactory>(std::move(created));
  return hr;
}

HResult DxgiDisplayApi::D3D11CreateDevice(DisplayAdapter& adapter, DisplayDevicePtr& device,
                                          DisplayContextPtr& context) {
  ComPtr<ID3D11Device> createdDevice;
  ComPtr<ID3D11DeviceContext> createdContext;
  D3D_FEATURE_LEVEL level{};
  // An explicit adapter requires the "unknown" driver type; BGRA support is
  // what the desktop image's format needs; no feature-level list: the
  // platform's default list.
  const HRESULT hr = system32::D3D11CreateDevice(static_cast<DxgiAdapter&>(adapter).Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                                         D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                                         &createdDevice, &level, &createdContext);
  if (SUCCEEDED(hr) && createdDevice && createdContext) {
    device = std::make_unique<DxgiDevice>(std::move(createdDevice));
    context = std::make_unique<DxgiContext>(std::move(createdContext));
  }
  return hr;
}

}  // namespace vantrel
