#pragma once
// The DXGI and Direct3D 11 functions the recorder calls, from dxgi.dll and
// d3d11.dll in System32 (see system_library.h for why they are not
// imported). Same signatures and results as the platform's own; when a DLL
// or entry point is missing, the loader's failure instead.
//   CreateDXGIFactory1: https://learn.microsoft.com/windows/win32/api/dxgi/nf-dxgi-createdxgifactory1
//   D3D11CreateDevice: https://learn.microsoft.com/windows/win32/api/d3d11/nf-d3d11-d3d11createdevice
//
// Any thread; each DLL is loaded once, by the first call that needs it.
#include <d3d11.h>
#include <dxgi.h>

namespace vantrel::system32 {

HRESULT CreateDXGIFactory1(REFIID riid, void** factory);
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                          UINT flags, const D3D_FEATURE_LEVEL* featureLevels,
                          UINT featureLevelCount, UINT sdkVersion, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context);

}  // namespace vantrel::system32
