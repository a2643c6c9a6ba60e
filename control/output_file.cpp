#include "control/output_file.h"

#include <string>

namespace vantrel {

std::u16string NumberedCopyPath(const std::u16string& firstPath, int copy) {
  if (copy < 2) return firstPath;
  const std::size_t name = firstPath.find_last_of(u"\\/");
  const std::size_t nameStart = name == std::u16string::npos ? 0 : name + 1;
  std::size_t dot = firstPath.find_last_of(u'.');
  if (dot == std::u16string::npos || dot < nameStart) dot = firstPath.size();
  const std::string number = std::to_string(copy);
  return firstPath.substr(0, dot) + u"_" + std::u16string(number.begin(), number.end()) + firstPath.substr(dot);
}

HResult OutputFile::Claim(const std::u16string& firstPath) {
  for (int copy = 1; copy <= MAX_NAME_COPIES; ++copy) {
    const std::u16string candidate = NumberedCopyPath(firstPath, copy);
    HResult failure = HR_E_FAIL;
    switch (platform_.CreateNewFile(candidate, failure)) {
      case FileClaim::Claimed:
        path_ = candidate;
        claimed_ = true;
        return HR_OK;
      case FileClaim::Exists:
        continue;
      case FileClaim::Failed:
        // The folder cannot take the file (gone, read-only, no rights, a
        // name too long): another copy of the name would fare no better.
        return failure;
    }
  }
  return HR_FILE_EXISTS;
}

void OutputFile::Discard() {
  if (!claimed_ || deleted_) return;
  discarding_ = true;
  deleted_ = Succeeded(platform_.DeleteOutputFile(path_));
}

void OutputFile::RetryDiscard() {
  if (!discarding_ || deleted_) return;
  deleted_ = Succeeded(platform_.DeleteOutputFile(path_));
}

}  // namespace vantrel
