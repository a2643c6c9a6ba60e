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
// suggests there and switching all controls to a font of the new size. A
// window that is not per-monitor aware (a system that knows neither
// awareness the manifest names) leaves WM_DPICHANGED to the default.
//   WM_DPICHANGED: https://learn.microsoft.com/windows/win32/hidpi/wm-dpichanged
//
// Out of its own picture and driven from anywhere (app/window_shell.h): the
// window asks to be left out of captures when it is created, and holds the
// global keys Ctrl+Alt+F9 and Ctrl+Alt+F10 until it is destroyed; WM_HOTKEY
// presses the enabled button the key stands for, and nothing when that
// button is disabled. The buttons' tooltips tell the keys.
//
// The keyboard: the message loop hands the window's messages to
// IsDialogMessageW, so Tab and Shift+Tab move the focus through the folder
// field, Browse, Start, Pause/Resume and Stop (the controls with
// WS_TABSTOP), skipping disabled ones, and Space presses the focused button.
// For Enter the dialog manager asks the window for its default button
// (DM_GETDEFID): it is the focused button. The focus starts on Start, is
// drawn from the start, and comes back to the control that had it when the
// window is activated again; when a command disables the focused button, the
// focus moves to Start or Stop, whichever is enabled.
//   IsDialogMessageW: https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-isdialogmessagew
//   DM_GETDEFID: https://learn.microsoft.com/windows/win32/dlgbox/dm-getdefid
//   WM_CHANGEUISTATE: https://learn.microsoft.com/windows/win32/menurc/wm-changeuistate
//
// The end of the session (WM_QUERYENDSESSION, WM_ENDSESSION) goes to the
// controller, which decides what to do; WM_QUERYENDSESSION answers TRUE.
//   https://learn.microsoft.com/windows/win32/shutdown/wm-queryendsession
//   https://learn.microsoft.com/windows/win32/shutdown/wm-endsession
#include <windows.h>

#include "app/window_shell.h"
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
  bool excludedFromCapture = false;  // the system leaves the window out of captures
  HotKeysHeld hotKeys;               // the global keys the window holds
  HWND tips = nullptr;               // the buttons' tooltips
  HWND focus = nullptr;              // the control that has, or gets back, the focus
};

// Registers VantrelClass for MainWindowProc, with the program's icon (the
// icon resource IDI_VANTREL of instance) at the system's large and small
// icon sizes; without that resource the class has the default icon. The
// result is not examined (a failed registration shows as a window that
// cannot be created).
//   WNDCLASSEXW: https://learn.microsoft.com/windows/win32/api/winuser/ns-winuser-wndclassexw
//   LoadImageW: https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-loadimagew
void RegisterMainWindowClass(HINSTANCE instance);

// The message loop's keyboard handling for the main window: true when
// IsDialogMessageW took the message (it then translated and dispatched it).
bool HandleDialogKeys(HWND mainWindow, MSG& message);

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
