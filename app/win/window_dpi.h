#pragma once
// The DPI calls of the main window, with their older equivalents where the
// system predates them (Windows 10 before 1607 has neither; the manifest's
// system-aware fallback applies there).
//   GetDpiForWindow: https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-getdpiforwindow
//   AdjustWindowRectExForDpi: https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-adjustwindowrectexfordpi
//
// UI thread. user32.dll is a Known DLL and always loaded; only its entry
// points are looked up, so the program also starts where they are missing.
#include <windows.h>

namespace vantrel {

// GetDpiForWindow; without it the system DPI (LOGPIXELSX of the screen).
int WindowDpi(HWND window);

// Whether the window is per-monitor DPI aware (version 1 or 2):
// GetWindowDpiAwarenessContext and GetAwarenessFromDpiAwarenessContext
// (Windows 10 1607 on); false where the system has neither. Only such a
// window acts on WM_DPICHANGED; for any other "it can be safely ignored".
//   https://learn.microsoft.com/windows/win32/hidpi/wm-dpichanged
//   https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-getwindowdpiawarenesscontext
bool WindowIsPerMonitorAware(HWND window);

// The outer rectangle for a client rectangle of a window with this style at
// dpi: AdjustWindowRectExForDpi (no menu); without it AdjustWindowRectEx,
// which uses the system DPI.
RECT OuterRectForDpi(RECT client, DWORD style, DWORD exStyle, int dpi);

}  // namespace vantrel
