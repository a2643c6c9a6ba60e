// A DLL named mfplat.dll for the end-to-end run to plant beside Vantrel.exe,
// as a download folder might hold one. When any process loads it, it writes
// "<its own folder>\planted-mfplat-loaded" and stays loaded; it exports
// nothing, so a program that looked for Media Foundation in it would find
// none. The run checks that the marker never appears.
#include <windows.h>

#include <string>

namespace {

void LeaveMarker(HINSTANCE self) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return;
  }
  std::wstring marker(path, length);
  const std::size_t slash = marker.find_last_of(L"\\/");
  marker.resize(slash == std::wstring::npos ? 0 : slash + 1);
  marker += L"planted-mfplat-loaded";
  const HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    LeaveMarker(self);
  }
  return TRUE;
}
