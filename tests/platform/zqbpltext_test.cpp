// UTF-8 <-> UTF-16 conversion at the operating system's edge.
#include "platform/zqbpltext.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformText, RoundTripsEveryPlane) {
  const std::u16string text = u"abc \u00e4\u20ac \U0001F600";
  EXPECT_EQ(zqbpl::Utf8ToUtf16(zqbpl::Utf16ToUtf8(text)), text);
  EXPECT_EQ(zqbpl::Utf16ToUtf8(u"\u00e4"), "\xc3\xa4");
}

TEST(PlatformText, MalformedInputBecomesReplacementCharacter) {
  EXPECT_EQ(zqbpl::Utf8ToUtf16("a\xff" "b"), u"a\ufffdb");
  EXPECT_EQ(zqbpl::Utf8ToUtf16("a\xe2\x82"), u"a\ufffd");
  EXPECT_EQ(zqbpl::Utf8ToUtf16("\xc0\xaf"), u"\ufffd\ufffd");
  EXPECT_EQ(zqbpl::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

}  // namespace
