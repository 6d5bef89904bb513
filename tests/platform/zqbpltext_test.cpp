// UTF-8 <-> UTF-16 conversion at the operating system's edge.
#include "platform/zqbpltext.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformText, RoundTripsEveryPlane) {
  // Covers UTF-8 lengths of one to four bytes; the last character is a surrogate pair in UTF-16.
  const std::u16string text = u"abc \u00e4\u20ac \U0001F600";
  EXPECT_EQ(zqbpl::Utf8ToUtf16(zqbpl::Utf16ToUtf8(text)), text);
  EXPECT_EQ(zqbpl::Utf16ToUtf8(u"\u00e4"), "\xc3\xa4");
}

TEST(PlatformText, NarrowsAsciiRunsAndWhatFollowsThem) {
  // Includes both sides of the one-byte limit, 0x7F and 0x80. Some literals are split because a
  // hex escape would swallow a following letter such as b or c.
  struct Case {
    std::u16string Given;
    std::string Expected;
  } cases[] = {
      {u"", ""},
      {u"/tmp/db/Customers.ZQBTbl", "/tmp/db/Customers.ZQBTbl"},
      {u"\u007f", "\x7f"},
      {u"\u0080", "\xc2\x80"},
      {u"ab\u00e4c", "ab\xc3\xa4" "c"},
      {u"x\u20acy\U0001F600z", "x\xe2\x82\xac" "y\xf0\x9f\x98\x80z"},
      {std::u16string(u"a") + char16_t(0xDC00) + u"b", "a\xef\xbf\xbd" "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(zqbpl::Utf16ToUtf8(c.Given), c.Expected);
}

TEST(PlatformText, MalformedInputBecomesReplacementCharacter) {
  EXPECT_EQ(zqbpl::Utf8ToUtf16("a\xff" "b"), u"a\ufffdb");
  EXPECT_EQ(zqbpl::Utf8ToUtf16("a\xe2\x82"), u"a\ufffd");
  // Neither byte can be part of a valid sequence, so each gives its own replacement, while the
  // cut-off sequence above gives one for its two bytes.
  EXPECT_EQ(zqbpl::Utf8ToUtf16("\xc0\xaf"), u"\ufffd\ufffd");
  EXPECT_EQ(zqbpl::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

}  // namespace
