// INI texts and files, the registry stand-in, the protection of stored
// secrets and the form encoding of the HTTP client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/core/zqbhttp.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbprotect.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "tests/platform/zqbtestfolder.h"

namespace {

class TIniFilesTest : public TScratchFolderTest {
 protected:
  TIniFilesTest() : TScratchFolderTest("zqbini") {}
};

TEST_F(TIniFilesTest, TextFormKeepsOrderAndReadsLeniently) {
  TMemIniFile ini;
  ini.WriteString(u"A", u"k", u"v");
  ini.WriteString(u"B", u"k2", u"v2");
  ini.WriteString(u"a", u"K", u"w");
  EXPECT_EQ(ini.Text(), u"[A]\r\nk=w\r\n\r\n[B]\r\nk2=v2\r\n\r\n");
  ini.SetText(u"stray=1\r\n ; comment\r\n[ S ]\r\n  key =  value  \n\r\n[]\rempty=yes\r\n");
  EXPECT_FALSE(ini.ValueExists(u"", u"stray"));
  EXPECT_EQ(ini.ReadString(u"s", u"KEY", u""), u"value");
  EXPECT_EQ(ini.ReadString(u"", u"empty", u""), u"yes");
  EXPECT_EQ(ini.Text(), u"[S]\r\nkey=value\r\n\r\n[]\r\nempty=yes\r\n\r\n");
}

TEST_F(TIniFilesTest, IntegersBooleansAndFloats) {
  struct TCase {
    std::u16string Text;
    int32_t Value;  // -7777 for none
  };
  const std::vector<TCase> cases = {{u"12", 12},       {u"-5", -5},         {u"$FF", 255},
                                    {u"0x10", 16},     {u"$00FDDBEB", 0x00FDDBEB}, {u"$FFFFFFFF", -1},
                                    {u"True", -7777},  {u"", -7777},        {u"99999999999", -7777},
                                    {u"1 2", -7777}};
  for (const TCase& c : cases) {
    int32_t v = -7777;
    const bool ok = TryIniTextToInt(c.Text, v);
    EXPECT_EQ(ok ? v : -7777, c.Value) << ZQBToUtf8(c.Text);
  }
  TMemIniFile ini;
  ini.WriteBool(u"S", u"b", true);
  EXPECT_EQ(ini.ReadString(u"S", u"b", u""), u"1");
  ini.WriteBool(u"S", u"b", false);
  EXPECT_EQ(ini.ReadString(u"S", u"b", u""), u"0");
  ini.WriteString(u"S", u"w", u"word");
  EXPECT_EQ(ini.ReadInteger(u"S", u"w", 3), 3);
  EXPECT_TRUE(ini.ReadBool(u"S", u"w", true));
  ini.WriteFloat(u"S", u"f", 0.25);
  EXPECT_DOUBLE_EQ(ini.ReadFloat(u"S", u"f", 0), 0.25);
}

TEST_F(TIniFilesTest, FilesAreWrittenWholeAndSecretOnesPrivately) {
  {
    TIniFile ini(Path("s.ini"), true);
    ini.WriteString(u"", u"Key", u"välue");
    ini.UpdateFile();
  }
  EXPECT_EQ(ReadText("s.ini"), "[]\r\nKey=v\xc3\xa4lue\r\n\r\n");
  struct stat st {};
  ASSERT_EQ(stat(Path("s.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TIniFile back(Path("s.ini"));
  EXPECT_EQ(back.ReadString(u"", u"key", u""), u"välue");
  WriteText("file", "x");
  TIniFile bad(Path("file") + "/s.ini");
  bad.WriteString(u"A", u"b", u"c");
  EXPECT_THROW(bad.UpdateFile(), EConvertError);
}

TEST_F(TIniFilesTest, RegistryKeysValuesAndTypes) {
  TRegistryStore reg(Path("registry.ini"));
  EXPECT_FALSE(reg.OpenKey(u"SOFTWARE\\Ulmex\\A", false));
  ASSERT_TRUE(reg.OpenKey(u"\\SOFTWARE\\Ulmex\\A", true));
  reg.WriteString(u"DatabaseName", u"app");
  reg.WriteInteger(u"Port", 12011);
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\B", true));
  reg.WriteString(u"X", u"1");
  TRegistryStore again(Path("registry.ini"));
  ASSERT_TRUE(again.OpenKey(u"software\\ulmex\\a", false));
  EXPECT_EQ(again.ReadString(u"databasename"), u"app");
  EXPECT_EQ(again.ReadInteger(u"Port"), 12011);
  EXPECT_THROW(again.ReadInteger(u"DatabaseName"), EConvertError);
  EXPECT_FALSE(again.ValueExists(u"Nothing"));
  ASSERT_TRUE(again.OpenKey(u"SOFTWARE\\Ulmex", true));
  TStringList names;
  again.GetKeyNames(&names);
  EXPECT_EQ(names.CommaText(), u"A,B");
}

TEST_F(TIniFilesTest, ProtectedTextsOpenOnlyWithTheUsersKey) {
  SetProtectionKeyFile(Path("k/protect.key"));
  const std::u16string p = ProtectText(u"admin secret");
  EXPECT_TRUE(IsProtectedText(p));
  EXPECT_EQ(p.find(u"admin"), std::u16string::npos);
  EXPECT_NE(ProtectText(u"admin secret"), p) << "a fresh nonce each time";
  std::u16string clear;
  ASSERT_TRUE(UnprotectText(p, clear));
  EXPECT_EQ(clear, u"admin secret");
  struct stat st {};
  ASSERT_EQ(stat(Path("k/protect.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  std::u16string tampered = p;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == u'0' ? u'1' : u'0';
  EXPECT_FALSE(UnprotectText(tampered, clear));
  EXPECT_FALSE(UnprotectText(u"admin secret", clear));
  EXPECT_FALSE(UnprotectText(u"ZQBP1:zz", clear));
  SetProtectionKeyFile(Path("other.key"));
  EXPECT_FALSE(UnprotectText(p, clear)) << "another user's key";
  SetProtectionKeyFile({});
}

TEST(THttpFormTest, FieldsAreEncodedInOrder) {
  EXPECT_EQ(EncodeFormFields({{u"App", u"Ulm Tool"}, {u"SentBy", u"Ann: a@b.c"}, {u"Message", u"x&y=z ü~"}}),
            "App=Ulm+Tool&SentBy=Ann%3A+a%40b.c&Message=x%26y%3Dz+%C3%BC~");
}

}  // namespace
