#pragma once
// The texts the recording controller formats: the status line, the failure
// report and the output path. Pure functions, usable on any thread.
//
// Numbers are written by hand rather than through printf-style wide
// formatting, whose %s differs between the C runtimes we build with.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/text_id.h"
#include "common/hresult.h"
#include "control/controller_host.h"

namespace vantrel {

// Longest output path the file calls take, in UTF-16 code units without the
// terminating NUL: MAX_PATH (260) less the NUL; or, where long paths are
// enabled on the system (the program declares itself long-path aware), the
// 32,767 of the extended-length form.
//   https://learn.microsoft.com/windows/win32/fileio/maximum-file-path-limitation
constexpr std::size_t MAX_SHORT_PATH = 259;
constexpr std::size_t MAX_LONG_PATH = 32767;

// "HH:MM:SS  |  word": hours are not wrapped at 24 and take as many digits as
// they need from 100 hours on; every number has at least two digits.
std::u16string FormatStatusLine(std::int32_t elapsedSeconds, std::u16string_view stateWord);

// The state word while recording: plain when both sound sources opened,
// otherwise naming what is missing.
TextId RecordingWord(bool loopbackOpen, bool microphoneOpen);
// The same, saying that frames are being dropped when both sources opened;
// a missing source is never hidden by it.
TextId RecordingWord(bool loopbackOpen, bool microphoneOpen, bool droppingFrames);

// The failure box's title for a message: "Recording Stopped" for a
// recording that ended in the middle (a failed write, a disk almost full),
// "Initialization Failed" for a recording that could not start.
TextId FailureBoxTitle(TextId message);

// "message\nlabel: 0xXXXXXXXX": the code's 32-bit pattern as eight upper-case
// hexadecimal digits.
std::u16string FormatFailureText(std::u16string_view message, std::u16string_view codeLabel,
                                 HResult code);

// The folder text as the path uses it: up to its first NUL, otherwise
// unchanged (no separator is added or removed, and nothing is cut: a folder
// cut short would be another folder). Whether the path is short enough is
// asked of the whole path.
std::u16string CutFolderText(std::u16string_view folderText);

// "\Rec_YYYYMMDD_HHMMSS.mp4": always 24 units.
std::u16string FormatFileName(const LocalTime& time);

// The folder followed by the file name of the given local time: the first
// name the capture worker tries. The worker claims it, or its first free
// numbered copy (control/output_file.h), so that a recording that exists is
// never overwritten, also when two Starts fall into the same second.
std::u16string BuildOutputPath(std::u16string_view folder, const LocalTime& time);

}  // namespace vantrel
