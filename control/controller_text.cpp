#include "control/controller_text.h"

namespace vantrel {

TextId RecordingWord(bool loopbackOpen, bool microphoneOpen) {
  if (loopbackOpen && microphoneOpen) return TextId::StatusRecording;
  if (loopbackOpen) return TextId::StatusRecordingNoMicrophone;
  if (microphoneOpen) return TextId::StatusRecordingNoSystemSound;
  return TextId::StatusRecordingNoSound;
}

TextId FailureBoxTitle(TextId message) {
  return message == TextId::ErrWriteFailed || message == TextId::ErrDiskAlmostFull
             ? TextId::RecordingStoppedTitle
             : TextId::ErrorTitle;
}

TextId RecordingWord(bool loopbackOpen, bool microphoneOpen, bool droppingFrames) {
  const TextId word = RecordingWord(loopbackOpen, microphoneOpen);
  return word == TextId::StatusRecording && droppingFrames ? TextId::StatusRecordingFramesDropped : word;
}

namespace {

// Appends value in decimal with at least minDigits characters, the sign
// counting as one, zero-padded after the sign (as %0Nd does).
void AppendDecimal(std::u16string& out, std::int64_t value, int minDigits) {
  const bool negative = value < 0;
  // Work on the magnitude as unsigned so the most negative value has one too.
  std::uint64_t magnitude =
      negative ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char16_t digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0u);
  if (negative) {
    out.push_back(u'-');
    --minDigits;
  }
  for (int pad = count; pad < minDigits; ++pad) {
    out.push_back(u'0');
  }
  while (count > 0) {
    out.push_back(digits[--count]);
  }
}

void AppendHex8(std::u16string& out, std::uint32_t pattern) {
  static constexpr char16_t HEX_DIGITS[] = u"0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) {
    out.push_back(HEX_DIGITS[(pattern >> shift) & 0xFu]);
  }
}

}  // namespace

std::u16string FormatStatusLine(std::int32_t elapsedSeconds, std::u16string_view stateWord) {
  std::u16string line;
  AppendDecimal(line, elapsedSeconds / 3600, 2);
  line.push_back(u':');
  AppendDecimal(line, (elapsedSeconds % 3600) / 60, 2);
  line.push_back(u':');
  AppendDecimal(line, elapsedSeconds % 60, 2);
  line.append(u"  |  ");
  line.append(stateWord);
  return line;
}

std::u16string FormatFailureText(std::u16string_view message, std::u16string_view codeLabel,
                                 HResult code) {
  std::u16string text(message);
  text.push_back(u'\n');
  text.append(codeLabel);
  text.append(u": 0x");
  AppendHex8(text, static_cast<std::uint32_t>(code));
  return text;
}

std::u16string CutFolderText(std::u16string_view folderText) {
  const std::size_t nul = folderText.find(u'\0');
  if (nul != std::u16string_view::npos) {
    folderText = folderText.substr(0, nul);
  }
  return std::u16string(folderText);
}

std::u16string FormatFileName(const LocalTime& time) {
  std::u16string name(u"\\Rec_");
  AppendDecimal(name, time.year, 4);
  AppendDecimal(name, time.month, 2);
  AppendDecimal(name, time.day, 2);
  name.push_back(u'_');
  AppendDecimal(name, time.hour, 2);
  AppendDecimal(name, time.minute, 2);
  AppendDecimal(name, time.second, 2);
  name.append(u".mp4");
  return name;
}

std::u16string BuildOutputPath(std::u16string_view folder, const LocalTime& time) {
  return std::u16string(folder) + FormatFileName(time);
}

}  // namespace vantrel
