// The engine exception's visible text and fields.
#include "engine/foundation/zqberror.h"

#include <gtest/gtest.h>

namespace {

// msg is what the thrower passes; text is what Message returns for it.
struct ErrorCase {
  int32_t code;
  const char16_t* msg;
  const char16_t* text;
};

TEST(EZQBException, MessageCarriesPrefixOnlyForEngineCodes) {
  // Codes 1 to 9999 get the prefix; 0, negative codes and 10000 upwards show the bare message.
  // With an empty message the prefix keeps its trailing space. ErrorMsg returns the text without
  // the prefix in either case.
  const ErrorCase cases[] = {
      {1, u"M", u"ZorbricDB Error #1 M"},
      {601, u"M", u"ZorbricDB Error #601 M"},
      {9999, u"x", u"ZorbricDB Error #9999 x"},
      {700, u"", u"ZorbricDB Error #700 "},
      {10000, u"user", u"user"},
      {0, u"zero", u"zero"},
      {-5, u"neg", u"neg"},
  };
  for (const auto& c : cases) {
    EZQBException e(c.code, c.msg);
    EXPECT_EQ(e.Message(), c.text) << c.code;
    EXPECT_EQ(e.ErrorMsg(), c.msg);
    EXPECT_EQ(e.ErrorCode(), c.code);
    EXPECT_EQ(e.ErrorLine(), 0);
    EXPECT_EQ(e.ErrorColumn(), 0);
  }
}

TEST(EZQBException, KeepsLineAndColumn) {
  EZQBException e(700, u"bad", 3, 7);
  EXPECT_EQ(e.ErrorLine(), 3);
  EXPECT_EQ(e.ErrorColumn(), 7);
  // The narrow text carries the prefix but not the line and column, which have to be read from
  // their own accessors.
  EXPECT_STREQ(e.what(), "ZorbricDB Error #700 bad");
}

TEST(EZQBAbortException, CarriesItsMessage) {
  try {
    RaiseAbortException(u"Invalid backup file");
    FAIL();
  } catch (const EZQBAbortException& e) {
    EXPECT_EQ(e.Message(), u"Invalid backup file");
  }
}

}  // namespace
