#include "app/win/win_window_shell.h"

namespace vantrel {

bool WinWindowShell::SystemBuildAtLeast(std::uint32_t build) {
  // Windows 10.0 and this build or later. A test of the major version must
  // also test the minor version and the service pack.
  OSVERSIONINFOEXW wanted{};
  wanted.dwOSVersionInfoSize = sizeof wanted;
  wanted.dwMajorVersion = 10;
  wanted.dwMinorVersion = 0;
  wanted.dwBuildNumber = build;
  DWORDLONG conditions = 0;
  conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_BUILDNUMBER, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(
             &wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_BUILDNUMBER,
             conditions) != FALSE;
}

bool WinWindowShell::SetDisplayAffinity(DisplayAffinity affinity) {
  return SetWindowDisplayAffinity(window_, static_cast<DWORD>(affinity)) != FALSE;
}

bool WinWindowShell::RegisterHotKey(HotKey id, std::uint32_t modifiers,
                                    std::uint32_t virtualKey) {
  return ::RegisterHotKey(window_, static_cast<int>(id), modifiers, virtualKey) != FALSE;
}

void WinWindowShell::UnregisterHotKey(HotKey id) {
  ::UnregisterHotKey(window_, static_cast<int>(id));
}

}  // namespace vantrel
