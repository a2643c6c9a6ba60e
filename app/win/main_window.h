#pragma once
// The recorder's one window: the class VantrelClass, the always-on-top main
// window with its seven controls, and the routing of its messages to the
// recording controller.
//
// UI thread only. The window procedure reaches the controller and the control
// handles through a MainWindowContext that the process entry owns and hands
// over as the window's creation parameter; the procedure keeps it in the
// window's user data, so no process-wide state is needed.
//
// Display scale: the process is per-monitor DPI aware (manifest), so the
// window lays itself out for its monitor's DPI (app/window_layout.h) when it
// is created and again on WM_DPICHANGED, moving to the rectangle the system
// suggests there and switching all controls to a font of the new size.
//   WM_DPICHANGED: https://learn.microsoft.com/windows/win32/hidpi/wm-dpichanged
//
// The end of the session (WM_QUERYENDSESSION, WM_ENDSESSION) goes to the
// controller, which decides what to do; WM_QUERYENDSESSION answers TRUE.
//   https://learn.microsoft.com/windows/win32/shutdown/wm-queryendsession
//   https://learn.microsoft.com/windows/win32/shutdown/wm-endsession
#include <windows.h>

#include "control/recording_controller.h"
#include "control/win/win_controller_host.h"

namespace vantrel {

// Command identifiers of the child controls. The label and the status line
// have the identifier 0.
constexpr int ID_PATH_EDIT = 101;
constexpr int ID_BROWSE = 102;
constexpr int ID_START = 103;
constexpr int ID_PAUSE = 104;
constexpr int ID_STOP = 105;

inline constexpr wchar_t MAIN_WINDOW_CLASS[] = L"VantrelClass";

// What the window procedure works with. Owned by the process entry and alive
// for as long as the window exists. WM_CREATE fills controls (with the
// procedure's own handle as mainWindow) and hands them to the host before the
// first status is shown; the entry sets mainWindow again once
// CreateMainWindow has returned. The window keeps the DPI it is laid out
// for, the label's handle and the font all controls use; the font belongs to
// the context's owner, who deletes it once the window is gone
// (DeleteMainWindowFont), and a DPI change replaces it.
struct MainWindowContext {
  RecordingController& controller;
  WinControllerHost& host;
  ControlHandles controls;
  HWND label = nullptr;
  int dpi = 96;
  HFONT font = nullptr;
};

// Registers VantrelClass for MainWindowProc; the result is not examined (a
// failed registration shows as a window that cannot be created).
void RegisterMainWindowClass(HINSTANCE instance);

// Creates the always-on-top main window, titled in the current language, 400
// x 180 pixels outside at 96 DPI and scaled for its monitor's DPI otherwise;
// its creation builds the controls, fills the folder field with the Videos
// folder and shows the Ready status. Not yet visible. Null when the window
// could not be created.
HWND CreateMainWindow(HINSTANCE instance, MainWindowContext& context);

// Deletes the context's font; call after the window is destroyed.
void DeleteMainWindowFont(MainWindowContext& context);

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace vantrel
