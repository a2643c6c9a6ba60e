#include "control/controller_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

TEST(StatusLine, HoursMinutesSecondsAreNotWrapped) {
  struct Case {
    std::int32_t seconds;
    const char16_t* expected;
  };
  const Case cases[] = {
      {0, u"00:00:00  |  Ready"},       {59, u"00:00:59  |  Ready"},
      {3599, u"00:59:59  |  Ready"},    {3600, u"01:00:00  |  Ready"},
      {86400, u"24:00:00  |  Ready"},   {360000, u"100:00:00  |  Ready"},
      {362439, u"100:40:39  |  Ready"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatStatusLine(c.seconds, u"Ready"), c.expected) << c.seconds;
  }
}

TEST(StatusLine, CarriesTheStateWordUnchanged) {
  // Chinese "recording" word, no space added or lost around it.
  EXPECT_EQ(FormatStatusLine(61, u"\u5F55\u5236\u4E2D"), u"00:01:01  |  \u5F55\u5236\u4E2D");
}

TEST(FailureText, MessageThenLabelAndEightUpperCaseHexDigits) {
  EXPECT_EQ(FormatFailureText(u"Failed to capture screen.", u"Error Code", HR_E_NOTIMPL),
            u"Failed to capture screen.\nError Code: 0x80004001");
  EXPECT_EQ(FormatFailureText(u"m", u"l", static_cast<HResult>(0x887A0026u)), u"m\nl: 0x887A0026");
  // Leading zeros are kept.
  EXPECT_EQ(FormatFailureText(u"m", u"l", 0x5), u"m\nl: 0x00000005");
}

TEST(FolderText, CutAtFirstNulOnly) {
  EXPECT_EQ(CutFolderText(u"C:\\Videos"), u"C:\\Videos");
  EXPECT_EQ(CutFolderText(std::u16string(u"C:\\A\0junk", 9)), u"C:\\A");
  // A long folder is kept whole: cut short it would name another folder.
  const std::u16string longText = u"C:\\" + std::u16string(300, u'x');
  EXPECT_EQ(CutFolderText(longText), longText);
}

TEST(FileName, DigitsArePadded) {
  const LocalTime time{2024, 1, 5, 3, 4, 9};
  EXPECT_EQ(FormatFileName(time), u"\\Rec_20240105_030409.mp4");
  EXPECT_EQ(FormatFileName(time).size(), 24u);
  EXPECT_EQ(FormatFileName(LocalTime{2025, 12, 31, 23, 59, 58}), u"\\Rec_20251231_235958.mp4");
}

TEST(OutputPath, FolderIsUsedAsItStands) {
  const LocalTime time{2024, 3, 7, 14, 5, 6};
  EXPECT_EQ(BuildOutputPath(u"C:\\Users\\me\\Videos", time), u"C:\\Users\\me\\Videos\\Rec_20240307_140506.mp4");
  // A drive root keeps its backslash: two in a row before Rec_.
  EXPECT_EQ(BuildOutputPath(u"D:\\", time), u"D:\\\\Rec_20240307_140506.mp4");
  // No folder: the root of the current drive.
  EXPECT_EQ(BuildOutputPath(u"", time), u"\\Rec_20240307_140506.mp4");
}

TEST(RecordingWord, NamesTheSoundSourceThatIsMissing) {
  EXPECT_EQ(RecordingWord(true, true), TextId::StatusRecording);
  EXPECT_EQ(RecordingWord(true, false), TextId::StatusRecordingNoMicrophone);
  EXPECT_EQ(RecordingWord(false, true), TextId::StatusRecordingNoSystemSound);
  EXPECT_EQ(RecordingWord(false, false), TextId::StatusRecordingNoSound);
}

}  // namespace
}  // namespace vantrel
