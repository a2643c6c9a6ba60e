#pragma once
// Delivering a test thread's window messages while it waits, so that a
// window or box owned by the thread goes on working; the wait has a limit,
// so that a fault fails the test instead of hanging it.
#include <windows.h>

#include <functional>

namespace vantrel::testing {

// Delivers this thread's messages (sent ones included) until done() holds or
// timeoutMs passed; false when the time ran out.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= deadline) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

}  // namespace vantrel::testing
