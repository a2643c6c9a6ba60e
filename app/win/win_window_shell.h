#pragma once
// The main window's system calls (app/window_shell.h) on a real window, one
// call per method. UI thread, on the thread that created the window (a hot
// key cannot be tied to another thread's window).
//   VerifyVersionInfoW: https://learn.microsoft.com/windows/win32/api/winbase/nf-winbase-verifyversioninfow
//   (subject to the manifest: ours names Windows 10, so the real build is compared)
//   SetWindowDisplayAffinity: https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-setwindowdisplayaffinity
//   RegisterHotKey: https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-registerhotkey
//   UnregisterHotKey: https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-unregisterhotkey
#include <windows.h>

#include "app/window_shell.h"

namespace vantrel {

class WinWindowShell final : public WindowShellApi {
 public:
  explicit WinWindowShell(HWND window) : window_(window) {}

  bool SystemBuildAtLeast(std::uint32_t build) override;
  bool SetDisplayAffinity(DisplayAffinity affinity) override;
  bool RegisterHotKey(HotKey id, std::uint32_t modifiers, std::uint32_t virtualKey) override;
  void UnregisterHotKey(HotKey id) override;

 private:
  HWND window_;
};

}  // namespace vantrel
