#include "tests/e2e/e2e_windows.h"

#include <cwchar>

namespace e2e {

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (condition()) {
      return true;
    }
    if (GetTickCount64() >= end) {
      return false;
    }
    Sleep(50);
    // The driver's own windows take their input meanwhile (under Wine, the X
    // events of a window are read only while its thread looks at its
    // messages). A WM_HOTKEY stays queued for whoever waits for it.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, WM_HOTKEY - 1, PM_REMOVE) ||
           PeekMessageW(&message, nullptr, WM_HOTKEY + 1, 0xFFFFFFFF, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

std::wstring ReadText(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 3000, &length)) {
    return L"<no answer>";
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 3000, &copied)) {
    return L"<no answer>";
  }
  text.resize(copied);
  return text;
}

bool Answers(HWND window, DWORD timeoutMs) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &result) != 0;
}

bool SendWithin(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, timeoutMs,
                             &result) != 0;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

LONG_PTR StyleOf(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }
LONG_PTR ExStyleOf(HWND window) { return GetWindowLongPtrW(window, GWL_EXSTYLE); }

RECT RectIn(HWND window, HWND parent) {
  RECT r{};
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int WidthOf(const RECT& r) { return r.right - r.left; }
int HeightOf(const RECT& r) { return r.bottom - r.top; }

std::vector<HWND> ChildrenOf(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr && children.size() < 64;
       child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

std::vector<HWND> DescendantsOf(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

namespace {

struct TopLevelSearch {
  DWORD processId;
  HWND exclude;
  bool dialog;
  HWND found;
};

BOOL CALLBACK MatchTopLevel(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<TopLevelSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->processId || window == search->exclude || !IsWindowVisible(window)) {
    return TRUE;
  }
  if (search->dialog ? ClassOf(window) == L"#32770" : GetWindow(window, GW_OWNER) == nullptr) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::vector<HWND> TopLevelWindowsOf(DWORD processId) {
  struct Search {
    DWORD processId;
    std::vector<HWND> found;
  } search{processId, {}};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->processId) {
          s->found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindMainWindow(DWORD processId) {
  TopLevelSearch search{processId, nullptr, false, nullptr};
  EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindDialog(DWORD processId, HWND exclude) {
  TopLevelSearch search{processId, exclude, true, nullptr};
  EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

bool SendWithRemoteString(HANDLE process, HWND window, UINT message, WPARAM wParam,
                          const std::wstring& text, DWORD timeoutMs) {
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  void* remote = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (remote == nullptr) {
    return false;
  }
  SIZE_T written = 0;
  bool ok = WriteProcessMemory(process, remote, text.c_str(), bytes, &written) && written == bytes;
  if (ok) {
    DWORD_PTR result = 0;
    ok = SendMessageTimeoutW(window, message, wParam, reinterpret_cast<LPARAM>(remote),
                             SMTO_ABORTIFHUNG, timeoutMs, &result) != 0;
  }
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  return ok;
}

bool PressDialogButton(HWND dialog, int idWanted) {
  for (const HWND child : DescendantsOf(dialog)) {
    if (GetDlgCtrlID(child) == idWanted && _wcsicmp(ClassOf(child).c_str(), L"Button") == 0) {
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(idWanted, BN_CLICKED),
                   reinterpret_cast<LPARAM>(child));
      return true;
    }
  }
  return false;
}

bool ParseStatus(const std::wstring& text, int& seconds, std::wstring& word) {
  // At least two digits of hours, then ":MM:SS  |  " and the word.
  const size_t firstColon = text.find(L':');
  if (firstColon == std::wstring::npos || firstColon < 2) {
    return false;
  }
  const std::wstring separator = L"  |  ";
  const size_t rest = firstColon + 6;
  if (text.size() < rest + separator.size() || text.compare(rest, separator.size(), separator) != 0 ||
      text[firstColon + 3] != L':') {
    return false;
  }
  auto digits = [&](size_t from, size_t count, int& value) {
    value = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (text[i] < L'0' || text[i] > L'9') {
        return false;
      }
      value = value * 10 + (text[i] - L'0');
    }
    return true;
  };
  int hours = 0;
  int minutes = 0;
  int secs = 0;
  if (!digits(0, firstColon, hours) || !digits(firstColon + 1, 2, minutes) ||
      !digits(firstColon + 4, 2, secs) || minutes > 59 || secs > 59) {
    return false;
  }
  seconds = hours * 3600 + minutes * 60 + secs;
  word = text.substr(rest + separator.size());
  return true;
}

}  // namespace e2e
