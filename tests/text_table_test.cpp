#include "app/text_table.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

TEST(TextTableForLanguage, EveryChineseSublanguageGetsChinese) {
  for (std::uint16_t id : std::initializer_list<std::uint16_t>{0x0804, 0x0404, 0x0C04, 0x1004, 0x1404, 0x0004, 0x7C04}) {
    EXPECT_EQ(&TextTableForLanguage(id), &ChineseTexts) << std::hex << id;
  }
}

TEST(TextTableForLanguage, EveryOtherPrimaryLanguageGetsEnglish) {
  // 0x0409 English, 0x0411 Japanese, 0x0412 Korean; 0x0804 with a bit of the
  // primary language changed is no longer Chinese.
  for (std::uint16_t id : std::initializer_list<std::uint16_t>{0x0409, 0x0411, 0x0412, 0x0000, 0x0405, 0x0C05, 0xFFFF}) {
    EXPECT_EQ(&TextTableForLanguage(id), &EnglishTexts) << std::hex << id;
  }
}

TEST(TextTables, NoEntryIsEmptyOrMissing) {
  for (const TextTable* table : {&EnglishTexts, &ChineseTexts}) {
    for (const char16_t* text : *table) {
      ASSERT_NE(text, nullptr);
      EXPECT_NE(text[0], u'\0');
    }
  }
}

TEST(TextTables, ExactCodePointsThatMatter) {
  // Symbol, one ASCII space, no variation selector (U+FE0F).
  EXPECT_EQ(std::u16string(EnglishTexts[4]), u"\u25B6 Start");
  EXPECT_EQ(std::u16string(EnglishTexts[5]), u"\u23F8 Pause");
  EXPECT_EQ(std::u16string(ChineseTexts[6]), u"\u25B6 \u7EE7\u7EED");
  EXPECT_EQ(std::u16string(ChineseTexts[7]), u"\u23F9 \u7ED3\u675F");
  // ASCII colon and three ASCII full stops in both languages.
  EXPECT_EQ(std::u16string(ChineseTexts[1]).back(), u':');
  EXPECT_EQ(std::u16string(ChineseTexts[2]).substr(2), u"...");
  EXPECT_EQ(std::u16string(ChineseTexts[0]), u"Vantrel (\u542B\u7CFB\u7EDF\u58F0+\u9EA6\u514B\u98CE)");
  // Fullwidth punctuation in the Chinese messages, each ending in U+3002.
  EXPECT_NE(std::u16string(ChineseTexts[15]).find(u"\uFF08\u53EF\u80FD\u662F HDR "), std::u16string::npos);
  EXPECT_NE(std::u16string(ChineseTexts[17]).find(u'\uFF0C'), std::u16string::npos);
  for (int id : {15, 16, 17, 18, 19, 20, 21, 22}) {
    EXPECT_EQ(std::u16string(ChineseTexts[static_cast<std::size_t>(id)]).back(), u'\u3002') << id;
  }
  EXPECT_EQ(std::u16string(EnglishTexts[15]).size(), 71u);
  // The Media Foundation message names the product as Windows does.
  EXPECT_NE(std::u16string(ChineseTexts[21]).find(u" Media Foundation\uFF0C"), std::u16string::npos);
  EXPECT_NE(std::u16string(EnglishTexts[21]).find(u"Media Feature Pack"), std::u16string::npos);
}

TEST(UiText, FollowsTheCurrentTable) {
  SetCurrentTextTable(ChineseTexts);
  EXPECT_EQ(UiText(TextId::StartButton), ChineseTexts[4]);
  SetCurrentTextTable(EnglishTexts);
  EXPECT_EQ(UiText(TextId::ErrorTitle), EnglishTexts[13]);
}

}  // namespace
}  // namespace vantrel
