#pragma once
// The tooltips of the Start, Pause/Resume and Stop buttons: they tell the
// global keys (Ctrl+Alt+F9, Ctrl+Alt+F10) in the current language, or that
// a key is unavailable because another program holds it. A tooltip keeps
// the window at its size; each shows while its button is enabled, which is
// when its key works.
//
// The tooltip control is subclassing its tools (TTF_IDISHWND | TTF_SUBCLASS),
// so it sees the mouse over each button without help from the window. The
// class comes from Common Controls 6, which the manifest names.
//   Tooltip controls, TTM_ADDTOOL:
//   https://learn.microsoft.com/windows/win32/controls/ttm-addtool
//   https://learn.microsoft.com/windows/win32/controls/tooltip-styles (TTS_ALWAYSTIP, TTS_NOPREFIX)
//
// UI thread. The tooltip window is owned by the main window and destroyed
// with it; the texts are the text table's and live for the whole process.
#include <windows.h>

#include "app/window_shell.h"

namespace vantrel {

// Creates the tooltip window over the three buttons; null when the system
// refused it (the buttons work as before, only without the tip).
HWND CreateButtonTips(HWND mainWindow, HWND startButton, HWND pauseButton, HWND stopButton,
                      const HotKeysHeld& held);

}  // namespace vantrel
