#include "app/win/button_tips.h"

#include <commctrl.h>

#include "app/text_table.h"
#include "app/win/wide_text.h"

namespace vantrel {
namespace {

void AddTip(HWND tips, HWND mainWindow, HWND button, TextId text) {
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = mainWindow;
  tool.uId = reinterpret_cast<UINT_PTR>(button);
  // The control copies the text; the table's string outlives it anyway.
  tool.lpszText = const_cast<wchar_t*>(AsWide(UiText(text)));
  SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

}  // namespace

HWND CreateButtonTips(HWND mainWindow, HWND startButton, HWND pauseButton, HWND stopButton,
                      const HotKeysHeld& held) {
  // Owned by the main window, topmost as the window is, shown also while
  // the window is not the active one.
  const HWND tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                    WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, mainWindow,
                                    nullptr, nullptr, nullptr);
  if (tips == nullptr) {
    return nullptr;
  }
  AddTip(tips, mainWindow, startButton, HotKeyTip(HotKey::StartStop, held));
  AddTip(tips, mainWindow, stopButton, HotKeyTip(HotKey::StartStop, held));
  AddTip(tips, mainWindow, pauseButton, HotKeyTip(HotKey::PauseResume, held));
  return tips;
}

}  // namespace vantrel
