#pragma once
// The extended-length form of a folder, which the file calls take at any
// length whether or not the system has long paths enabled: "\\?\" before a
// drive path ("C:\..."), "\\?\UNC\" in place of the two leading backslashes
// of a share ("\\server\share\..."). The prefix turns off the system's path
// parsing, so forward slashes become backslashes here.
//   Maximum Path Length Limitation:
//   https://learn.microsoft.com/windows/win32/fileio/maximum-file-path-limitation
//
// Calls that are not among the long-path-aware ones (GetDiskFreeSpaceExW)
// need it for folders of MAX_PATH characters or more.
//
// Pure text, any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

constexpr std::size_t MAX_PATH_CHARACTERS = 260;

// folder unchanged when it is shorter than MAX_PATH_CHARACTERS, already in
// the extended form, or neither a drive path nor a share (a relative one,
// which the prefix cannot take); its extended form otherwise.
std::u16string ExtendedLengthFolder(std::u16string_view folder);

}  // namespace vantrel
