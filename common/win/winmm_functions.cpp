#include "common/win/winmm_functions.h"

#include "common/win/system_library.h"

namespace vantrel::system32 {
namespace {

struct WinmmEntryPoints {
  decltype(&::timeBeginPeriod) beginPeriod = nullptr;
  decltype(&::timeEndPeriod) endPeriod = nullptr;
};

const WinmmEntryPoints& Entries() {
  static const WinmmEntryPoints entries = [] {
    WinmmEntryPoints e;
    HRESULT status = S_OK;
    const HMODULE module = LoadSystemLibrary(L"winmm.dll", status);
    if (module != nullptr) {
      e.beginPeriod = FindTypedEntryPoint<decltype(e.beginPeriod)>(module, "timeBeginPeriod", status);
      e.endPeriod = FindTypedEntryPoint<decltype(e.endPeriod)>(module, "timeEndPeriod", status);
    }
    return e;
  }();
  return entries;
}

}  // namespace

MMRESULT timeBeginPeriod(UINT period) {
  const auto entry = Entries().beginPeriod;
  return entry != nullptr ? entry(period) : static_cast<MMRESULT>(TIMERR_NOCANDO);
}

MMRESULT timeEndPeriod(UINT period) {
  const auto entry = Entries().endPeriod;
  return entry != nullptr ? entry(period) : static_cast<MMRESULT>(TIMERR_NOCANDO);
}

}  // namespace vantrel::system32
