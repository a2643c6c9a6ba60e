#include "control/extended_length_path.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

TEST(ExtendedLengthFolder, OnlyFoldersOfMaxPathOrMoreGetThePrefix) {
  const std::u16string tail(255, u'a');
  const std::u16string at259 = u"C:\\" + std::u16string(255, u'a') + u"\\";
  const std::u16string at260 = u"C:\\" + std::u16string(256, u'a') + u"\\";
  const std::u16string share = u"\\\\server\\share\\" + std::u16string(250, u'b') + u"\\";
  struct Case {
    std::u16string folder;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"C:\\Videos\\", u"C:\\Videos\\"},
      {at259, at259},                                   // 259: the system takes it as it is
      {at260, u"\\\\?\\" + at260},                      // 260 and more: extended
      {share, u"\\\\?\\UNC\\" + share.substr(2)},       // a share: UNC, its backslash kept
      {u"\\\\?\\" + at260, u"\\\\?\\" + at260},         // already extended
      {u"C:/" + tail + u"/x/y/", u"\\\\?\\C:\\" + tail + u"\\x\\y\\"},  // slashes turned
      {u"\\" + tail + u"\\relative\\", u"\\" + tail + u"\\relative\\"},  // no drive: left alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtendedLengthFolder(c.folder), c.expected) << c.folder.size();
  }
}

}  // namespace
}  // namespace vantrel
