#pragma once
// Which Wine the Windows tests run under, read at run time, so that a test of
// what Wine refuses can say which Wine it expects and assert per version.
//
// Wine's ntdll exports wine_get_version ("8.0", "10.0", ...); Windows' ntdll
// has no such export, so 0 means the tests run on Windows itself.
#include <windows.h>

#include <cstdlib>

namespace vantrel::testing {

inline int WineMajorVersion() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return 0;
  using GetVersionFn = const char*(__cdecl*)();
  const auto get = reinterpret_cast<GetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  if (!get) return 0;
  const char* version = get();
  return version ? std::atoi(version) : 0;
}

}  // namespace vantrel::testing
