// Configuration object base: record and checksum forms, name rules, IDs,
// comparison and the error texts.
#include "engine/catalog/zqbconfigobj.h"

#include <gtest/gtest.h>

#include "engine/catalog/zqbconfig.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"

using namespace zqbcatalogtest;

namespace {

// Adds nothing to its base but a different class, which is all the test of Same needs.
class TDerivedRef : public TRefObject {};

}  // namespace

// The full record is the ID, the name, the description and two flag bytes. Each text has a
// four-byte length in characters, low byte first, so Ab is 2 and then four bytes of text: 18 bytes
// in all. The checksum form drops the ID, the description and the read-only flag, leaving 9.
TEST(ConfigObjectTest, RecordAndChecksumFormsAreByteExact) {
  TZQBConfig config;
  config.SetCharacterSet(1);
  TZQBConfigObject object(&config);
  object.SetID(7);
  object.SetName(u"Ab");
  EXPECT_EQ(SavedBytes(object), (TBytes{7, 0, 0, 0, 2, 0, 0, 0, 0x41, 0, 0x62, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(SavedBytes(object, true), (TBytes{2, 0, 0, 0, 0x41, 0, 0x62, 0, 0}));
  // ANSI configuration: one byte per character.
  config.SetCharacterSet(0);
  // The length stays 2, as it counts characters and not bytes, while the text shrinks from four
  // bytes to two.
  EXPECT_EQ(SavedBytes(object, false, 0), (TBytes{7, 0, 0, 0, 2, 0, 0, 0, 0x41, 0x62, 0, 0, 0, 0, 0, 0}));
}

TEST(ConfigObjectTest, LoadSetsInternalNameAndLoadedAndPeekIDKeepsPosition) {
  TZQBConfigObject source;
  source.SetID(42);
  source.SetName(u"Thing");
  source.SetDescription(u"About it");
  source.SetHidden(true);
  TZQBMemoryStream stream(1);
  source.Save(stream, false);
  stream.Position(0);
  EXPECT_EQ(TZQBConfigObject::PeekID(stream), 42);
  // The position must be unchanged, because the Load below reads the same ID again as its first
  // field.
  EXPECT_EQ(stream.Position(), 0);
  TZQBConfigObject loaded;
  loaded.Load(stream);
  EXPECT_EQ(loaded.ID(), 42);
  EXPECT_EQ(loaded.Name(), u"Thing");
  EXPECT_EQ(loaded.InternalName(), u"Thing");
  EXPECT_EQ(loaded.Description(), u"About it");
  EXPECT_TRUE(loaded.Hidden());
  EXPECT_TRUE(loaded.Loaded());
  EXPECT_EQ(stream.Position(), stream.Size());
}

// A name may have up to 40 characters, and a temporary object is let off that limit. It must not
// be empty, begin with a digit or contain a dot, while blanks, hyphens, brackets and the number
// sign are accepted inside it.
TEST(ConfigObjectTest, NameRules) {
  struct TCase {
    std::u16string Name;
    bool Temporary;
    int32_t Code;
  } cases[] = {
      {std::u16string(40, u'a'), false, 0},  {std::u16string(41, u'a'), false, 406},
      {std::u16string(41, u'a'), true, 0},   {u"", false, 406},
      {u"1abc", false, 406},                 {u"My Table-(1)#", false, 0},
      {u"a.b", false, 406},
  };
  for (const TCase& c : cases) {
    TZQBConfigObject object;
    object.SetName(c.Name);
    object.SetTemporary(c.Temporary);
    EXPECT_EQ(ErrorCodeOf([&] { object.Validate(); }), c.Code) << U8(c.Name);
  }
  TZQBConfigObject object;
  std::u16string message;
  // The name is still empty here, so the message shows an empty pair of quotes.
  ErrorCodeOf([&] { object.Validate(); }, &message);
  EXPECT_EQ(message, u"Invalid object identifier ''");
}

TEST(ConfigObjectTest, SetNameTrimsAndMarksModified) {
  TZQBConfig config;
  TRefObjects things(&config);
  things.SetParent(&config);
  TRefObject* thing = things.AddThing(u"Name");
  // Clears the mark left by the setup, so the checks below see just the effect of SetName.
  config.SetModified(false);
  thing->SetName(u"Name");
  EXPECT_FALSE(config.GetModified());
  // The stored name ends up the same after trimming, yet the configuration is marked: the new text
  // differs from the old one before the blanks are cut.
  thing->SetName(u"Name  ");
  EXPECT_EQ(thing->Name(), u"Name");
  EXPECT_TRUE(config.GetModified());
}

// The checksum follows what defines the object. ID, description and read-only flag are outside it,
// while the hidden flag and the name change it.
TEST(ConfigObjectTest, ChecksumIgnoresIDDescriptionAndReadOnly) {
  TZQBConfigObject object;
  object.SetName(u"Abc");
  const uint32_t crc = object.GetCRC32();
  object.SetID(99);
  object.SetDescription(u"changed");
  object.SetReadOnly(true);
  EXPECT_EQ(object.GetCRC32(), crc);
  object.SetHidden(true);
  EXPECT_NE(object.GetCRC32(), crc);
  object.SetHidden(false);
  object.SetName(u"Abd");
  EXPECT_NE(object.GetCRC32(), crc);
}

TEST(ConfigObjectTest, CompareAndSame) {
  TZQBConfigObject a, b;
  a.SetName(u"Name");
  b.SetName(u"NAME  ");
  a.SetDescription(u"Text");
  b.SetDescription(u"Text");
  a.SetID(1);
  b.SetID(2);
  // Names match without regard to case or trailing blanks. The second argument decides whether the
  // IDs, here 1 and 2, must match too.
  EXPECT_TRUE(a.Compare(&b, false));
  EXPECT_FALSE(a.Compare(&b, true));
  b.SetDescription(u"TEXT");
  // Unlike the name, the description is compared with its case.
  EXPECT_FALSE(a.Compare(&b, false));
  TRefObject base;
  TDerivedRef derived;
  base.SetName(u"X");
  derived.SetName(u"x");
  // Same asks for the same class as well as the same name, so equal names are not enough here.
  EXPECT_FALSE(base.Same(&derived));
  TRefObject other;
  other.SetName(u"x");
  EXPECT_TRUE(base.Same(&other));
}

TEST(ConfigObjectTest, CheckVersionAndMetadataErrorForms) {
  TZQBConfigObject object;
  object.SetName(u"Obj");
  // The current version is still accepted; the refusal starts above it.
  EXPECT_EQ(ErrorCodeOf([&] { object.CheckVersion(20500); }), 0);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { object.CheckVersion(20600); }, &message), 100);
  EXPECT_EQ(message,
            u"There is an error in the metadata for the object Obj (The object has been updated by "
            u"a newer version of the engine)");
  // A parent with a name gives the long form.
  TZQBConfig config;
  config.SetName(u"ZQBConfig");
  TRefObjects things(&config);
  things.SetParent(&config);
  TRefObject* thing = things.AddThing(u"T1");
  // The two numbers passed along do not appear in this text, which names the object, its parent
  // and the reason.
  ErrorCodeOf([&] { thing->MetadataError(u"bad", 3, 4); }, &message);
  EXPECT_EQ(message,
            u"There is an error in the metadata for the thing T1 in the configuration ZQBConfig (bad)");
  thing->SetSystemObject(true);
  EXPECT_EQ(ErrorCodeOf([&] { thing->CheckSystemObject(); }, &message), 200);
  EXPECT_EQ(message,
            u"This operation cannot be performed on the system thing T1 in the configuration "
            u"ZQBConfig or any privileges granted to it");
}

// Trailing blanks go first, then trailing line breaks, and there it stops. In the third case the
// last blank and the line break are cut, but the blank before the break stays.
TEST(ConfigObjectTest, TrimSQL) {
  EXPECT_EQ(TZQBConfigObject::TrimSQL(u"abc  "), u"abc");
  EXPECT_EQ(TZQBConfigObject::TrimSQL(u"abc\r\n\r\n"), u"abc");
  EXPECT_EQ(TZQBConfigObject::TrimSQL(u"abc \r\n "), u"abc ");
}

TEST(ConfigObjectTest, ResetIDTakesTheNextConfigurationID) {
  TZQBConfig config;
  TZQBConfigObject object(&config);
  object.SetID(5);
  // Worked out before the reset, which itself uses up the next ID. With LastID at 34 the object
  // goes from 5 to 35.
  const int32_t next = config.LastID() + 1;
  object.ResetID();
  EXPECT_EQ(object.ID(), next);
}
