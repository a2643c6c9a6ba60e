#include "app/win/main_window.h"

#include <shlobj.h>

#include <array>

#include "app/text_table.h"
#include "app/win/button_tips.h"
#include "app/win/folder_picker.h"
#include "app/win/resource_ids.h"
#include "app/win/win_window_shell.h"
#include "app/win/wide_text.h"
#include "app/win/window_dpi.h"
#include "app/window_layout.h"
#include "control/controller_constants.h"

namespace vantrel {
namespace {

constexpr DWORD MAIN_WINDOW_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // 0x00CA0000
constexpr DWORD MAIN_WINDOW_EX_STYLE = WS_EX_TOPMOST;

MainWindowContext* ContextOf(HWND window) {
  return reinterpret_cast<MainWindowContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The seven controls in the order of creation, as LAYOUT_CONTROLS lists them.
std::array<HWND, LAYOUT_CONTROL_COUNT> ControlsInLayoutOrder(const MainWindowContext& context) {
  const ControlHandles& c = context.controls;
  return {context.label,  c.folderField, c.browseButton, c.statusLabel,
          c.startButton, c.pauseButton, c.stopButton};
}

HWND CreateControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style,
                   LayoutControl place, int dpi, int id) {
  const LayoutRect r = ControlRect(place, dpi);
  return CreateWindowExW(0, className, text, style, r.x, r.y, r.width, r.height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

HFONT CreateLayoutFont(int dpi) {
  return CreateFontW(FontHeight(dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

// Gives every control a font of the context's DPI, in the order of creation,
// and only then deletes the font they used before.
void ApplyFont(MainWindowContext& context) {
  const HFONT previous = context.font;
  context.font = CreateLayoutFont(context.dpi);
  for (const HWND control : ControlsInLayoutOrder(context)) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(context.font), TRUE);
  }
  if (previous != nullptr) {
    DeleteObject(previous);
  }
}

// The outer size for the context's DPI: the wanted client size with the
// caption and borders the style has at that DPI.
SIZE OuterSize(int dpi) {
  const RECT empty{0, 0, 0, 0};
  const RECT frameAt96 =
      OuterRectForDpi(empty, MAIN_WINDOW_STYLE, MAIN_WINDOW_EX_STYLE, LAYOUT_DPI);
  const LayoutSize client = ClientSize(
      dpi, {frameAt96.right - frameAt96.left, frameAt96.bottom - frameAt96.top});
  const RECT outer = OuterRectForDpi(RECT{0, 0, client.width, client.height}, MAIN_WINDOW_STYLE,
                                     MAIN_WINDOW_EX_STYLE, dpi);
  return SIZE{outer.right - outer.left, outer.bottom - outer.top};
}

// Builds the window's content. window is the procedure's own handle:
// mainWindow is only stored once creation has returned.
void BuildContent(HWND window, MainWindowContext& context) {
  context.dpi = WindowDpi(window);
  const int dpi = context.dpi;
  const SIZE outer = OuterSize(dpi);
  SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  // The user's Videos folder; when the shell has none the buffer stays empty
  // and so does the field. The folder is not created.
  wchar_t videos[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_MYVIDEO, nullptr, SHGFP_TYPE_CURRENT, videos);

  constexpr DWORD VISIBLE_CHILD = WS_CHILD | WS_VISIBLE;
  // Tab stops: the folder field, Browse, Start, Pause/Resume and Stop, in
  // the order of creation, which is the order Tab follows.
  constexpr DWORD TAB_STOP_CHILD = VISIBLE_CHILD | WS_TABSTOP;
  ControlHandles& controls = context.controls;
  controls.mainWindow = window;
  context.label = CreateControl(window, L"STATIC", AsWide(UiText(TextId::SaveToLabel)),
                                VISIBLE_CHILD, LayoutControl::Label, dpi, 0);
  controls.folderField =
      CreateControl(window, L"EDIT", videos, TAB_STOP_CHILD | WS_BORDER | ES_READONLY,
                    LayoutControl::FolderField, dpi, ID_PATH_EDIT);
  controls.browseButton =
      CreateControl(window, L"BUTTON", AsWide(UiText(TextId::BrowseButton)),
                    TAB_STOP_CHILD | BS_PUSHBUTTON, LayoutControl::Browse, dpi, ID_BROWSE);
  controls.statusLabel = CreateControl(window, L"STATIC", L"", VISIBLE_CHILD | SS_CENTER,
                                       LayoutControl::StatusLine, dpi, 0);
  controls.startButton =
      CreateControl(window, L"BUTTON", AsWide(UiText(TextId::StartButton)),
                    TAB_STOP_CHILD | BS_PUSHBUTTON, LayoutControl::Start, dpi, ID_START);
  controls.pauseButton = CreateControl(window, L"BUTTON", AsWide(UiText(TextId::PauseButton)),
                                       TAB_STOP_CHILD | WS_DISABLED | BS_PUSHBUTTON,
                                       LayoutControl::Pause, dpi, ID_PAUSE);
  controls.stopButton = CreateControl(window, L"BUTTON", AsWide(UiText(TextId::StopButton)),
                                      TAB_STOP_CHILD | WS_DISABLED | BS_PUSHBUTTON,
                                      LayoutControl::Stop, dpi, ID_STOP);
  ApplyFont(context);

  context.host.SetHandles(controls);
  context.controller.ShowStatus(TextId::StatusReady);

  WinWindowShell shell(window);
  context.excludedFromCapture = KeepOutOfCapture(shell);
  context.hotKeys = RegisterHotKeys(shell);
  context.tips = CreateButtonTips(window, controls.startButton, controls.pauseButton,
                                  controls.stopButton, context.hotKeys);

  // The focus starts on Start, drawn even before any key was pressed.
  context.focus = controls.startButton;
  SetFocus(context.focus);
  SendMessageW(window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
}

bool IsEnabledChild(HWND window, HWND control) {
  return control != nullptr && IsChild(window, control) && IsWindowEnabled(control);
}

// After a command or the worker's message changed the buttons: a focus that
// a disabled button lost goes to Start, or to Stop while Start is disabled.
void KeepFocusUsable(HWND window, MainWindowContext& context) {
  const HWND focus = GetFocus();
  if (IsEnabledChild(window, focus)) {
    context.focus = focus;
    return;
  }
  if (IsEnabledChild(window, context.focus) && focus != nullptr) {
    return;  // the focus is elsewhere (another window); keep what comes back
  }
  const ControlHandles& c = context.controls;
  context.focus = IsWindowEnabled(c.startButton) ? c.startButton : c.stopButton;
  if (GetActiveWindow() == window) {
    SetFocus(context.focus);
  }
}

// The window is activated or deactivated: the focus is kept across, as a
// dialog keeps it.
void ChangeActivation(HWND window, MainWindowContext& context, WPARAM wParam) {
  if (LOWORD(wParam) == WA_INACTIVE) {
    const HWND focus = GetFocus();
    if (focus != nullptr && IsChild(window, focus)) {
      context.focus = focus;
    }
    return;
  }
  if (!IsEnabledChild(window, context.focus)) {
    const ControlHandles& c = context.controls;
    context.focus = IsWindowEnabled(c.startButton) ? c.startButton : c.stopButton;
  }
  if (!IsIconic(window)) {
    SetFocus(context.focus);
  }
}

// DM_GETDEFID: Enter presses the focused enabled push button.
LRESULT DefaultButton(HWND window, const MainWindowContext& context) {
  const HWND focus = GetFocus();
  const ControlHandles& c = context.controls;
  for (const HWND button : {c.browseButton, c.startButton, c.pauseButton, c.stopButton}) {
    if (focus == button && IsEnabledChild(window, button)) {
      return MAKELRESULT(GetDlgCtrlID(button), DC_HASDEFID);
    }
  }
  return 0;
}

// The window moved to a monitor of another scale (or the scale changed): take
// the rectangle the system suggests, then lay the controls out for the new
// DPI with a font of the new size. Only a per-monitor aware window gets here.
void ChangeDpi(HWND window, MainWindowContext& context, WPARAM wParam, LPARAM lParam) {
  // The low word is the X-axis DPI; both axes are the same for desktop apps.
  context.dpi = static_cast<int>(LOWORD(wParam));
  const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
  if (suggested != nullptr) {
    SetWindowPos(window, nullptr, suggested->left, suggested->top,
                 suggested->right - suggested->left, suggested->bottom - suggested->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  const std::array<HWND, LAYOUT_CONTROL_COUNT> controls = ControlsInLayoutOrder(context);
  for (int i = 0; i < LAYOUT_CONTROL_COUNT; ++i) {
    const LayoutRect r = ControlRect(LAYOUT_CONTROLS[static_cast<std::size_t>(i)], context.dpi);
    SetWindowPos(controls[static_cast<std::size_t>(i)], nullptr, r.x, r.y, r.width, r.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ApplyFont(context);
}

void RouteCommand(HWND window, MainWindowContext& context, WPARAM wParam) {
  // Only the control identifier counts; the notification code is not looked at.
  switch (LOWORD(wParam)) {
    case ID_BROWSE:
      BrowseForFolder(window, context.controls.folderField);
      break;
    case ID_START:
      context.controller.StartRecording();
      break;
    case ID_PAUSE:
      context.controller.TogglePause();
      break;
    case ID_STOP:
      context.controller.StopRecording();
      break;
    default:
      break;  // the folder field's notifications included
  }
}

// A global key: what its button does while that button is enabled.
void PressHotKey(HWND window, MainWindowContext& context, WPARAM hotKeyId) {
  const ControlHandles& c = context.controls;
  const ButtonsEnabled enabled{IsWindowEnabled(c.startButton) != FALSE,
                               IsWindowEnabled(c.pauseButton) != FALSE,
                               IsWindowEnabled(c.stopButton) != FALSE};
  int command = 0;
  switch (PressForHotKey(static_cast<int>(hotKeyId), enabled)) {
    case ButtonPress::Start:
      command = ID_START;
      break;
    case ButtonPress::Stop:
      command = ID_STOP;
      break;
    case ButtonPress::Pause:
      command = ID_PAUSE;
      break;
    case ButtonPress::None:
      return;
  }
  RouteCommand(window, context, MAKEWPARAM(command, BN_CLICKED));
}

}  // namespace

void RegisterMainWindowClass(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = 0;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  // The icon at the sizes the system shows (taskbar and Alt+Tab; caption);
  // the resource holds every size from 16 to 256 pixels, so none is scaled
  // from another.
  windowClass.hIcon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(IDI_VANTREL), IMAGE_ICON,
                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  windowClass.hIconSm = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(IDI_VANTREL), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = MAIN_WINDOW_CLASS;
  RegisterClassExW(&windowClass);
}

bool HandleDialogKeys(HWND mainWindow, MSG& message) {
  return IsDialogMessageW(mainWindow, &message) != FALSE;
}

HWND CreateMainWindow(HINSTANCE instance, MainWindowContext& context) {
  // The size given here is the 96-DPI one; WM_CREATE sets the size for the
  // DPI of the monitor the window lands on.
  return CreateWindowExW(MAIN_WINDOW_EX_STYLE, MAIN_WINDOW_CLASS, AsWide(UiText(TextId::Title)),
                         MAIN_WINDOW_STYLE, CW_USEDEFAULT, CW_USEDEFAULT, OUTER_SIZE_AT_96.width,
                         OUTER_SIZE_AT_96.height, nullptr, nullptr, instance, &context);
}

void DeleteMainWindowFont(MainWindowContext& context) {
  if (context.font != nullptr) {
    DeleteObject(context.font);
    context.font = nullptr;
  }
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // The first message that carries the creation parameter; a few messages
    // (WM_GETMINMAXINFO) come before it and take the default handling below.
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(window, message, wParam, lParam);
  }
  MainWindowContext* const context = ContextOf(window);
  if (context == nullptr) {
    return DefWindowProcW(window, message, wParam, lParam);
  }

  switch (message) {
    case WM_CREATE:
      BuildContent(window, *context);
      return 0;
    case WM_DPICHANGED:
      if (!WindowIsPerMonitorAware(window)) {
        break;  // to the default handling
      }
      ChangeDpi(window, *context, wParam, lParam);
      return 0;
    case WM_COMMAND:
      RouteCommand(window, *context, wParam);
      KeepFocusUsable(window, *context);
      return 0;
    case WM_HOTKEY:
      PressHotKey(window, *context, wParam);
      KeepFocusUsable(window, *context);
      return 0;
    case WM_ACTIVATE:
      ChangeActivation(window, *context, wParam);
      return 0;
    case DM_GETDEFID:
      return DefaultButton(window, *context);
    case WM_TIMER:
      context->controller.OnTimerTick(static_cast<std::uintptr_t>(wParam));
      return 0;
    case WM_WORKER_FAILED:
      context->controller.OnWorkerFailed();
      KeepFocusUsable(window, *context);
      return 0;
    case WM_QUERYENDSESSION:
      context->controller.OnQueryEndSession();
      return TRUE;
    case WM_ENDSESSION:
      // wParam says whether the session ends; in every case the process may
      // end once this returns. ENDSESSION_CLOSEAPP with wParam TRUE: "the
      // application must shut down", so the window closes after the save.
      //   https://learn.microsoft.com/windows/win32/shutdown/wm-endsession
      if (context->controller.OnEndSession(wParam != FALSE,
                                           (lParam & ENDSESSION_CLOSEAPP) != 0) ==
          RecordingController::EndSessionAction::CloseWindow) {
        DestroyWindow(window);
      }
      return 0;
    case WM_DESTROY: {
      // The keys are the window's for its whole life, and no longer.
      WinWindowShell shell(window);
      UnregisterHotKeys(shell, context->hotKeys);
      context->hotKeys = {};
      context->controller.OnDestroy();
      PostQuitMessage(0);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace vantrel
