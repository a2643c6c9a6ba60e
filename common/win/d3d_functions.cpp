#include "common/win/d3d_functions.h"

#include "common/win/system_library.h"

namespace vantrel::system32 {
namespace {

// One entry point of one DLL, found once; status says why it is missing.
template <typename Function>
struct Entry {
  Function function = nullptr;
  HRESULT status = S_OK;
};

template <typename Function>
Entry<Function> Find(const wchar_t* library, const char* name) {
  Entry<Function> entry;
  const HMODULE module = LoadSystemLibrary(library, entry.status);
  if (module != nullptr) {
    entry.function = FindTypedEntryPoint<Function>(module, name, entry.status);
  }
  return entry;
}

}  // namespace

HRESULT CreateDXGIFactory1(REFIID riid, void** factory) {
  static const auto entry = Find<decltype(&::CreateDXGIFactory1)>(L"dxgi.dll", "CreateDXGIFactory1");
  return entry.function != nullptr ? entry.function(riid, factory) : entry.status;
}

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                          UINT flags, const D3D_FEATURE_LEVEL* featureLevels,
                          UINT featureLevelCount, UINT sdkVersion, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context) {
  static const auto entry = Find<decltype(&::D3D11CreateDevice)>(L"d3d11.dll", "D3D11CreateDevice");
  return entry.function != nullptr
             ? entry.function(adapter, driverType, software, flags, featureLevels,
                              featureLevelCount, sdkVersion, device, featureLevel, context)
             : entry.status;
}

}  // namespace vantrel::system32
