#pragma once
// Status of a platform call as the core sees it: the signed 32-bit HRESULT,
// negative for failure. Only the codes the core tells apart are named here;
// every other code is carried through unchanged.
#include <cstdint>

namespace vantrel {

using HResult = std::int32_t;

constexpr HResult HR_OK = 0;
constexpr HResult HR_FALSE = 1;
constexpr HResult HR_E_NOTIMPL = static_cast<HResult>(0x80004001u);
constexpr HResult HR_E_FAIL = static_cast<HResult>(0x80004005u);
constexpr HResult HR_E_INVALIDARG = static_cast<HResult>(0x80070057u);
constexpr HResult HR_E_OUTOFMEMORY = static_cast<HResult>(0x8007000Eu);
constexpr HResult HR_DXGI_ERROR_NOT_FOUND = static_cast<HResult>(0x887A0002u);
constexpr HResult HR_DXGI_ERROR_ACCESS_LOST = static_cast<HResult>(0x887A0026u);
constexpr HResult HR_DXGI_ERROR_WAIT_TIMEOUT = static_cast<HResult>(0x887A0027u);
constexpr HResult HR_E_ACCESSDENIED = static_cast<HResult>(0x80070005u);
constexpr HResult HR_E_NOINTERFACE = static_cast<HResult>(0x80004002u);
constexpr HResult HR_E_NOTFOUND = static_cast<HResult>(0x80070490u);
constexpr HResult HR_AUDCLNT_E_WRONG_ENDPOINT_TYPE = static_cast<HResult>(0x88890003u);
constexpr HResult HR_AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HResult>(0x88890004u);
constexpr HResult HR_AUDCLNT_E_OUT_OF_ORDER = static_cast<HResult>(0x88890007u);

constexpr bool Failed(HResult hr) { return hr < 0; }
constexpr bool Succeeded(HResult hr) { return hr >= 0; }

}  // namespace vantrel
