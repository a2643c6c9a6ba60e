// The process entry of Vantrel.exe: one always-on-top window whose messages
// drive the recording controller. The command line is ignored.
//
// DPI awareness (per monitor, version 2, with the system-aware fallback) is
// declared in the manifest, as Microsoft recommends over a call at run time:
// it then holds before any code runs.
//   https://learn.microsoft.com/windows/win32/hidpi/setting-the-default-dpi-awareness-for-a-process
#include <windows.h>
#include <ole2.h>

#include "app/win/choose_text_table.h"
#include "app/win/main_window.h"
#include "app/win/recording_session.h"
#include "control/recording_controller.h"
#include "control/win/win_controller_host.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  using namespace vantrel;

  // First of all: every DLL loaded from now on, by this program or by the
  // system's DLLs on its behalf, comes from System32 and never from the
  // program's own folder, where a download folder may hold a planted one.
  // The loader resolved the static imports before this, which is why the
  // program imports Known DLLs only (cmake/windows.cmake).
  //   https://learn.microsoft.com/windows/win32/api/libloaderapi/nf-libloaderapi-setdefaultdlldirectories
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Before the class is registered: the title and every control already use
  // the chosen language.
  ChooseTextTable();
  // The folder picker's new dialog style needs a single-threaded apartment
  // on the thread that shows it, which is this one.
  const HRESULT ole = OleInitialize(nullptr);

  WinControllerHost host(RunRecordingSession);
  RecordingController controller(host);
  MainWindowContext context{controller, host, {}, nullptr, USER_DEFAULT_SCREEN_DPI,
                            nullptr, false, {}, nullptr, nullptr};

  RegisterMainWindowClass(instance);
  const HWND mainWindow = CreateMainWindow(instance, context);
  if (mainWindow == nullptr) {
    // Without a window nothing would ever post the quit message: end now.
    DeleteMainWindowFont(context);
    if (SUCCEEDED(ole)) {
      OleUninitialize();
    }
    return 1;
  }
  host.SetMainWindow(mainWindow);

  ShowWindow(mainWindow, showCommand);
  UpdateWindow(mainWindow);

  // The dialog manager's keys (Tab, Shift+Tab, Enter, Space) for the main
  // window; everything else as usual. The window's destruction has joined
  // any worker and posted the quit message by the time GetMessageW returns 0.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (IsWindow(mainWindow) && HandleDialogKeys(mainWindow, message)) {
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  DeleteMainWindowFont(context);
  if (SUCCEEDED(ole)) {
    OleUninitialize();
  }
  if (controller.LeftWorkerRunning()) {
    // The session ended while the worker showed its failure box: its
    // recording was released and its file final before the box. The box
    // is not waited for; ExitProcess ends the worker with the process
    // before the host and controller it uses go out of scope.
    //   https://learn.microsoft.com/windows/win32/api/processthreadsapi/nf-processthreadsapi-exitprocess
    ExitProcess(0);
  }
  return 0;
}
