#pragma once
// Reading and driving another process's windows the way a user's tools can:
// every message that could block is sent with a time limit, and every wait
// for something to appear or change is bounded.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace e2e {

// Polls condition every 50 ms until it holds or timeoutMs passed, handling
// the calling thread's window messages (all but WM_HOTKEY) in between.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// WM_GETTEXT with a time limit (GetWindowTextW does not ask another
// process's controls). An unanswered request reads as "<no answer>".
std::wstring ReadText(HWND window);
// True when the window's thread answers a sent message within timeoutMs.
bool Answers(HWND window, DWORD timeoutMs = 2000);
// Sends with a time limit; false when unanswered.
bool SendWithin(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs = 5000);

std::wstring ClassOf(HWND window);
LONG_PTR StyleOf(HWND window);
LONG_PTR ExStyleOf(HWND window);
// The window's outer rectangle in the client coordinates of parent.
RECT RectIn(HWND window, HWND parent);
int WidthOf(const RECT& r);
int HeightOf(const RECT& r);

// The direct children of parent from the top of the Z order down, which is
// the order of their creation.
std::vector<HWND> ChildrenOf(HWND parent);
// Every descendant of parent.
std::vector<HWND> DescendantsOf(HWND parent);

// Every top-level window of the process (tooltips and boxes included).
std::vector<HWND> TopLevelWindowsOf(DWORD processId);

// The visible, unowned top-level window of the process, or null.
HWND FindMainWindow(DWORD processId);
// A visible dialog-class window (#32770) of the process other than exclude,
// or null; both the failure box and the folder picker are one.
HWND FindDialog(DWORD processId, HWND exclude = nullptr);

// Presses a button the way a click does (BM_CLICK, posted).
void Click(HWND button);

// Sends a message whose lParam is a string that the receiving process reads
// (such as the folder picker's BFFM_SETSELECTIONW): the string is copied into
// process's memory for the call and freed afterwards. False when the copy
// could not be made or the message was not answered.
bool SendWithRemoteString(HANDLE process, HWND window, UINT message, WPARAM wParam,
                          const std::wstring& text, DWORD timeoutMs = 5000);
// Dismisses a dialog through its first push button carrying idWanted, posted
// as the button's click notification.
bool PressDialogButton(HWND dialog, int idWanted);

// "HH:MM:SS  |  word" split into seconds and word; false when the text does
// not have that form.
bool ParseStatus(const std::wstring& text, int& seconds, std::wstring& word);

}  // namespace e2e
