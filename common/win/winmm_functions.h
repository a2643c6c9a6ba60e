#pragma once
// The multimedia timer's resolution calls, from winmm.dll in System32 (see
// system_library.h for why it is not imported). Same signatures and results
// as the platform's own; TIMERR_NOCANDO when the DLL or entry point is
// missing.
//   timeBeginPeriod: https://learn.microsoft.com/windows/win32/api/timeapi/nf-timeapi-timebeginperiod
//
// Any thread; the DLL is loaded once, by the first call.
#include <windows.h>
#include <mmsystem.h>

namespace vantrel::system32 {

MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

}  // namespace vantrel::system32
