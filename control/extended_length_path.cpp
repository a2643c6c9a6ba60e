#include "control/extended_length_path.h"

#include <algorithm>

namespace vantrel {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

std::u16string ExtendedLengthFolder(std::u16string_view folder) {
  std::u16string out(folder);
  if (folder.size() < MAX_PATH_CHARACTERS || folder.starts_with(u"\\\\?\\")) {
    return out;
  }
  const bool drive = folder.size() >= 3 && IsDriveLetter(folder[0]) && folder[1] == u':' &&
                     IsSeparator(folder[2]);
  const bool share = IsSeparator(folder[0]) && IsSeparator(folder[1]);
  if (!drive && !share) {
    return out;
  }
  std::replace(out.begin(), out.end(), u'/', u'\\');
  return share ? u"\\\\?\\UNC\\" + out.substr(2) : u"\\\\?\\" + out;
}

}  // namespace vantrel
