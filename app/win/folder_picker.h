#pragma once
// The folder picker behind the Browse button.
//
// UI thread only, which must be in a single-threaded apartment: the picker's
// new dialog style refuses to run in a multithreaded one. The picker runs its
// own modal loop, so the main window keeps receiving its messages meanwhile.
#include <windows.h>

namespace vantrel {

// Shows the shell's folder picker owned by owner, starting at the desktop and
// offering file-system folders only. A picked folder's path replaces the whole
// text of folderField, also when it is longer than MAX_PATH (the program is
// long-path aware; whether the system takes such a path is Start's question);
// cancelling, or an item without a file-system path, leaves the field as it
// was. The chosen folder is not remembered elsewhere.
//   SHGetPathFromIDListEx: https://learn.microsoft.com/windows/win32/api/shlobj_core/nf-shlobj_core-shgetpathfromidlistex
void BrowseForFolder(HWND owner, HWND folderField);

}  // namespace vantrel
