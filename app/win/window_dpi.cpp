#include "app/win/window_dpi.h"

#include "common/win/system_library.h"

namespace vantrel {
namespace {

HMODULE User32() { return GetModuleHandleW(L"user32.dll"); }

}  // namespace

int WindowDpi(HWND window) {
  HRESULT missing = S_OK;
  static const auto getDpiForWindow = system32::FindTypedEntryPoint<decltype(&::GetDpiForWindow)>(
      User32(), "GetDpiForWindow", missing);
  if (getDpiForWindow != nullptr) {
    const UINT dpi = getDpiForWindow(window);
    if (dpi != 0) {
      return static_cast<int>(dpi);
    }
  }
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : USER_DEFAULT_SCREEN_DPI;
  if (screen != nullptr) {
    ReleaseDC(nullptr, screen);
  }
  return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

bool WindowIsPerMonitorAware(HWND window) {
  HRESULT missing = S_OK;
  static const auto windowContext =
      system32::FindTypedEntryPoint<decltype(&::GetWindowDpiAwarenessContext)>(
          User32(), "GetWindowDpiAwarenessContext", missing);
  static const auto awarenessOf =
      system32::FindTypedEntryPoint<decltype(&::GetAwarenessFromDpiAwarenessContext)>(
          User32(), "GetAwarenessFromDpiAwarenessContext", missing);
  if (windowContext == nullptr || awarenessOf == nullptr) {
    return false;
  }
  return awarenessOf(windowContext(window)) == DPI_AWARENESS_PER_MONITOR_AWARE;
}

RECT OuterRectForDpi(RECT client, DWORD style, DWORD exStyle, int dpi) {
  HRESULT missing = S_OK;
  static const auto adjustForDpi =
      system32::FindTypedEntryPoint<decltype(&::AdjustWindowRectExForDpi)>(
          User32(), "AdjustWindowRectExForDpi", missing);
  RECT outer = client;
  if (adjustForDpi == nullptr ||
      !adjustForDpi(&outer, style, FALSE, exStyle, static_cast<UINT>(dpi))) {
    outer = client;
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  }
  return outer;
}

}  // namespace vantrel
