#include "app/win/folder_picker.h"

#include <shlobj.h>

#include <vector>

#include "app/text_table.h"
#include "app/win/wide_text.h"
#include "control/controller_text.h"

namespace vantrel {

void BrowseForFolder(HWND owner, HWND folderField) {
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.pidlRoot = nullptr;        // start at the desktop
  // The display name is not used, but the picker writes it: "The size of
  // this buffer is assumed to be MAX_PATH characters."
  //   https://learn.microsoft.com/windows/win32/api/shlobj_core/ns-shlobj_core-browseinfow
  wchar_t displayName[MAX_PATH] = {};
  info.pszDisplayName = displayName;
  info.lpszTitle = AsWide(UiText(TextId::BrowseTitle));
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = nullptr;
  info.lParam = 0;
  info.iImage = 0;

  auto item = SHBrowseForFolderW(&info);
  if (item == nullptr) {
    return;  // cancelled
  }
  // Room for the longest path there is, not just MAX_PATH: a deeper folder
  // would otherwise be refused and the field keep the old one.
  constexpr DWORD LONGEST_PATH = static_cast<DWORD>(MAX_LONG_PATH + 1);  // and its terminating null
  std::vector<wchar_t> path(LONGEST_PATH, L'\0');
  if (SHGetPathFromIDListEx(item, path.data(), LONGEST_PATH, GPFIDL_DEFAULT)) {
    SetWindowTextW(folderField, path.data());
  }
  // The item list is the shell's task-memory allocation and ours to free,
  // whether or not it had a file-system path.
  CoTaskMemFree(item);
}

}  // namespace vantrel
