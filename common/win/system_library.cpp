#include "common/win/system_library.h"

namespace vantrel::system32 {

HMODULE LoadSystemLibrary(const wchar_t* name, HRESULT& error) {
  const HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    const DWORD code = GetLastError();
    error = HRESULT_FROM_WIN32(code != 0 ? code : ERROR_MOD_NOT_FOUND);
  }
  return module;
}

FARPROC FindEntryPoint(HMODULE module, const char* name, HRESULT& error) {
  const FARPROC entry = module != nullptr ? GetProcAddress(module, name) : nullptr;
  if (entry == nullptr) {
    error = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  return entry;
}

}  // namespace vantrel::system32
