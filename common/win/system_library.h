#pragma once
// DLLs that are not Known DLLs, loaded from the System32 folder only.
//
// The loader resolves a static import of a DLL that is not among the Known
// DLLs by searching the program's own folder first, so a program started from
// Downloads would load a same-named DLL planted beside it. The recorder
// therefore imports none of them at start: the Media Foundation, DXGI,
// Direct3D 11 and multimedia-timer entry points are looked up here, on first
// use, in DLLs loaded with LOAD_LIBRARY_SEARCH_SYSTEM32, which searches
// System32 for the DLL and for its own dependencies.
//   LoadLibraryExW: https://learn.microsoft.com/windows/win32/api/libloaderapi/nf-libloaderapi-loadlibraryexw
//   Dynamic-Link Library Security, Dynamic-Link Library Search Order:
//   https://learn.microsoft.com/windows/win32/dlls/dynamic-link-library-security
//
// Any thread. A module, once loaded, stays loaded for the rest of the process
// (nothing calls FreeLibrary), so the entry points found in it stay valid.
#include <windows.h>

namespace vantrel::system32 {

// The module of name (a bare file name such as L"mfplat.dll") from System32;
// null when the system has no such DLL or refuses it, with the loader's error
// as an HRESULT in error (HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) for a DLL
// that is not there).
HMODULE LoadSystemLibrary(const wchar_t* name, HRESULT& error);

// The entry point name of module, or null with
// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) in error.
FARPROC FindEntryPoint(HMODULE module, const char* name, HRESULT& error);

// FindEntryPoint typed as Function (a pointer to function). The pointer is
// only as right as the declaration Function comes from: pass the decltype of
// the SDK's own declaration.
template <typename Function>
Function FindTypedEntryPoint(HMODULE module, const char* name, HRESULT& error) {
  // Through void(*)(): the one function pointer type every other converts
  // to without a cast-function-type warning.
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(FindEntryPoint(module, name, error)));
}

}  // namespace vantrel::system32
