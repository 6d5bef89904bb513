// The built-in data types and collations of a session's configuration, the
// collation names and the information collation.
#include <gtest/gtest.h>

#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbstring.h"
#include "tests/engine/local/session/zqbsessionworld.h"

namespace {

using namespace zqbsessiontest;

using LocalSessionTypes = TSessionTest;

// Checks the data types and collations that a session's configuration has built in, and how a
// collation ID turns into a name. Expected locale names and IDs are taken from the global
// Environment instead of being written out, so the tests follow whatever locales it lists. A
// collation ID is a locale ID with ignore flags added to it, and a locale part of 0 means the
// binary collation of the character set. The last test sets an information collation, which
// replaces the locale part of the names the session shows.
TEST_F(LocalSessionTypes, TheBuiltInDataTypesInOrder) {
  TZQBLocalSessionManager& session = OpenSession();
  TZQBDataTypes* types = session.Config()->DataTypes();
  const std::vector<std::u16string> names = {
      u"Char", u"VarChar", u"GUID", u"Byte", u"VarByte", u"BLOB", u"CLOB", u"Boolean",
      u"SmallInt", u"Integer", u"BigInt", u"Float", u"Decimal", u"Date", u"Time", u"Timestamp",
      u"Interval Year", u"Interval Year To Month", u"Interval Month", u"Interval Day",
      u"Interval Day To Hour", u"Interval Day To Minute", u"Interval Day To Second",
      u"Interval Day To MSecond", u"Interval Hour", u"Interval Hour To Minute",
      u"Interval Hour To Second", u"Interval Hour To MSecond", u"Interval Minute",
      u"Interval Minute To Second", u"Interval Minute To MSecond", u"Interval Second",
      u"Interval Second To MSecond", u"Interval MSecond"};
  // Must stop the test on a mismatch, because the loop runs to Count() and would read past the end
  // of names if there were more types.
  ASSERT_EQ(types->Count(), int32_t(names.size()));
  for (int32_t i = 0; i < types->Count(); ++i) {
    EXPECT_EQ(types->Object(i)->Name(), names[size_t(i)]);
    EXPECT_EQ(types->Object(i)->Position(), i);
  }
  auto* msecond = static_cast<TZQBDataType*>(types->FindByName(u"Interval Day To MSecond", true));
  EXPECT_EQ(msecond->DataType(), 14);
  EXPECT_EQ(msecond->SubType(), 248);
  EXPECT_EQ(msecond->Description(),
            u"Interval between two dates in days, hours, minutes, seconds, and milliseconds");
  // Found in lower case although the type is named GUID: the lookup ignores case.
  auto* guid = static_cast<TZQBDataType*>(types->FindByName(u"guid", true));
  EXPECT_EQ(guid->DataType(), 1);
  EXPECT_EQ(guid->SubType(), 140);
  // Index 6 is CLOB in the list above, counting from 0.
  auto* clob = static_cast<TZQBDataType*>(types->Object(6));
  EXPECT_EQ(clob->Description(), u"Large variable-length character object type");
  EXPECT_EQ(clob->SubType(), 150);
  // The built-in lists are no part of the stored configuration.
  EXPECT_FALSE(session.Config()->Modified());
}

TEST_F(LocalSessionTypes, CollationsStartWithTheBinaryCollationOfTheCharacterSet) {
  TZQBLocalSessionManager& unicode = OpenSession();
  TZQBCollations* collations = unicode.Config()->Collations();
  ASSERT_GT(collations->Count(), 1);
  EXPECT_EQ(collations->Object(0)->Name(), u"UNI");
  EXPECT_EQ(collations->Object(0)->Description(), u"Unicode (Binary)");
  // ID 0 is what later makes GetCollationName(0) give the binary name.
  EXPECT_EQ(collations->Object(0)->ID(), 0);
  EXPECT_EQ(collations->FindByName(u"ANSI", false), nullptr);
  // One collation per locale short name, the first locale's ID kept.
  for (int32_t i = 0; i < collations->Count(); ++i)
    for (int32_t j = i + 1; j < collations->Count(); ++j)
      EXPECT_FALSE(EqualsIgnoreCase(collations->Object(i)->Name(), collations->Object(j)->Name()));
  ASSERT_NE(Environment, nullptr);
  // Several locales can share a short name. If the locales at 3 and 7 did, looking up the name of
  // either would have to give the collation with the ID of the one at 3.
  for (const auto& locale : Environment->Locales()) {
    TZQBConfigObject* collation = collations->FindByName(locale->ShortName(), true);
    const TZQBLocale* first = nullptr;
    for (const auto& other : Environment->Locales())
      if (first == nullptr && EqualsIgnoreCase(other->ShortName(), locale->ShortName()))
        first = other.get();
    // Collation IDs are signed and locale IDs unsigned, so the cast keeps the comparison within
    // one type.
    EXPECT_EQ(uint32_t(collation->ID()), first->ID());
  }

  // Taken unopened, since the character set and the configuration name have to be in place before
  // Open.
  TZQBLocalSessionManager& ansi = NewSession();
  ansi.Settings().SetCharacterSet(0);
  // A name of its own keeps this configuration apart from the Unicode one opened above.
  ansi.Settings().SetConfigName(u"AnsiConfig");
  ansi.Open(u"host:1", u"A", u"");
  EXPECT_EQ(ansi.Config()->Collations()->Object(0)->Name(), u"ANSI");
  EXPECT_EQ(ansi.Config()->Collations()->Object(0)->Description(), u"ANSI (Binary)");
  EXPECT_EQ(ansi.Config()->Collations()->FindByName(u"UNI", false), nullptr);
}

TEST_F(LocalSessionTypes, CollationNamesTakeTheFlagSuffixesInOrder) {
  TZQBLocalSessionManager& session = OpenSession();
  ASSERT_NE(Environment, nullptr);
  ASSERT_GT(Environment->NumLocales(), 1);
  const TZQBLocale& locale = *Environment->Locales()[0];
  const int32_t all = int32_t(locale.ID() | CollationIgnoreCase | CollationIgnoreAccent |
                              CollationIgnoreKana | CollationIgnoreWidth);
  // The suffixes come in a fixed order: case, accent, kana, width. A flag that is not set leaves
  // no gap, so accent alone gives just _AI.
  EXPECT_EQ(session.GetCollationName(all), locale.ShortName() + u"_CI_AI_KI_WI");
  EXPECT_EQ(session.GetCollationName(int32_t(locale.ID() | CollationIgnoreAccent)),
            locale.ShortName() + u"_AI");
  EXPECT_EQ(session.GetCollationName(0), u"UNI");
  EXPECT_EQ(session.GetCollationName(int32_t(CollationIgnoreCase)), u"UNI_CI");
  // Without an information collation both names agree for every ID.
  for (const auto& each : Environment->Locales()) {
    const int32_t id = int32_t(each->ID() | CollationIgnoreCase);
    EXPECT_EQ(session.GetInformationCollationName(id), session.GetCollationName(id));
  }
}

TEST_F(LocalSessionTypes, TheInformationCollationKeepsFlagsAndTakesItsLocale) {
  TZQBLocalSessionManager& session = AdminSession();
  // An open database is needed to see that the new setting is passed on to its manager.
  TZQBDatabaseManager* manager = session.OpenDatabase(u"Configuration", ltShared);
  ASSERT_NE(manager, nullptr);
  ASSERT_GE(Environment->NumLocales(), 2);
  const TZQBLocale& first = *Environment->Locales()[0];
  const TZQBLocale& second = *Environment->Locales()[1];
  std::vector<std::u16string> messages;
  session.SetOnStatusMessage([&](const std::u16string& Text) { messages.push_back(Text); });
  // Emptied so that the entry looked for below can only come from SetInformationCollation.
  Factory.Log.Calls.clear();
  session.SetInformationCollation(first.ShortName());
  EXPECT_EQ(session.InformationCollationID(), int32_t(first.ID()));
  EXPECT_EQ(messages, std::vector<std::u16string>{u"The information collation setting was set successfully"});
  EXPECT_TRUE(Factory.Log.Has("information Configuration"));
  const int32_t other = int32_t(second.ID() | CollationIgnoreCase);
  // The ID names the second locale with the case flag; the result has the first locale's name and
  // keeps _CI.
  EXPECT_EQ(session.GetInformationCollationName(other), first.ShortName() + u"_CI");
  // The binary names keep their character set.
  session.SetInformationCollation(u"ansi");
  EXPECT_EQ(session.InformationCollationID(), 0);
  // Both binary collations have ID 0, so the ID alone could not tell ANSI from UNI; the name that
  // was set decides.
  EXPECT_EQ(session.GetInformationCollationName(int32_t(second.ID() | CollationIgnoreWidth)),
            u"ANSI_WI");
  // A name the configuration lacks changes nothing.
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { session.SetInformationCollation(u"NoSuchCollation"); }, &message),
            401);
  // The earlier setting survives the failure, spelled as it was given, while the names built from
  // it use ANSI.
  EXPECT_EQ(session.InformationCollation(), u"ansi");
  // The failed lookup must not leave a read lock on the configuration behind.
  EXPECT_FALSE(session.ConfigManager()->ReadLockCounter() > 0);
  // An empty name goes back to the plain names.
  session.SetInformationCollation(u"");
  EXPECT_EQ(session.GetInformationCollationName(other), session.GetCollationName(other));
  session.CloseDatabase(manager);
}

}  // namespace
