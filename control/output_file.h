#pragma once
// The output file of one recording, on the worker thread: its name is taken,
// not guessed, and only a name this recording took is ever deleted.
//
// Taking the name: the first path, then its numbered copies (_2, _3, ...
// before the extension), each created empty with CreateFileW(CREATE_NEW),
// which fails with ERROR_FILE_EXISTS where the name is there already
// (https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-createfilew).
// The check and the creation are one step of the file system, so another
// copy of the program that starts in the same second takes the next free
// copy instead of overwriting this one. The empty file is then the writer's:
// MFCreateSinkWriterFromURL "creates a new file named pwszOutputURL"
// (https://learn.microsoft.com/windows/win32/api/mfreadwrite/nf-mfreadwrite-mfcreatesinkwriterfromurl)
// over it.
//
// Giving the file up (a recording that failed in set-up or wrote nothing):
// only after the writer has been released, since a file with open handles
// is only marked for deletion, or not deleted at all when they were opened
// without FILE_SHARE_DELETE
// (https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-deletefilew).
// Media Foundation may let go of the file only when it shuts down, so a
// deletion that failed is tried once more after MFShutdown.
#include <string>

#include "common/hresult.h"
#include "control/capture_ports.h"

namespace vantrel {

// Numbered copies tried before the claim gives up: Rec_..._9999.
constexpr int MAX_NAME_COPIES = 9999;

// HRESULT_FROM_WIN32(ERROR_FILE_EXISTS): every copy of the name was taken.
constexpr HResult HR_FILE_EXISTS = static_cast<HResult>(0x80070050u);

// firstPath for copy 1; for copy N >= 2, "_N" put before the extension of
// the last path component (at its end when it has none).
std::u16string NumberedCopyPath(const std::u16string& firstPath, int copy);

class OutputFile {
 public:
  explicit OutputFile(WorkerPlatform& platform) : platform_(platform) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the first free copy of firstPath, empty. HR_OK: Path() names it.
  // Otherwise nothing was created: the code of the first creation that
  // failed for another reason than an existing name, or HR_FILE_EXISTS when
  // all MAX_NAME_COPIES were taken.
  HResult Claim(const std::u16string& firstPath);
  // The claimed path; empty before a successful Claim.
  const std::u16string& Path() const { return path_; }

  // The recording gives its file up: deletes the claimed file (nothing when
  // none was claimed). Call after the writer was released. The result of
  // the deletion is kept for RetryDiscard.
  void Discard();
  // After MFShutdown: deletes once more when Discard's attempt failed.
  void RetryDiscard();
  // The claimed file was deleted (false also when none was claimed).
  bool Deleted() const { return deleted_; }

 private:
  WorkerPlatform& platform_;
  std::u16string path_;
  bool claimed_ = false;
  bool discarding_ = false;  // Discard ran and the file is not gone yet
  bool deleted_ = false;
};

}  // namespace vantrel
