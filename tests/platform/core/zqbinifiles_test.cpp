// INI texts and files, the registry stand-in, the protection of stored
// secrets and the form encoding of the HTTP client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/zqbhttp.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbprotect.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "tests/platform/zqbtestfolder.h"

namespace {

// Tests INI texts in memory and on disk, the registry store kept in such a file, text protection
// and form encoding. The fixture supplies a scratch folder in which Path, WriteText and ReadText
// work. Cases that could hang or run long do their work inside RunChild, whose lambda returns 0
// for success or a number naming the step that failed. The INI size bound and the protection key
// path are settings that outlive a test, so the tests that change them set them again at the end.
class TIniFilesTest : public TScratchFolderTest {
 protected:
  TIniFilesTest() : TScratchFolderTest("zqbini") {}
};

TEST_F(TIniFilesTest, TextFormKeepsOrderAndReadsLeniently) {
  TMemIniFile ini;
  ini.WriteString(u"A", u"k", u"v");
  ini.WriteString(u"B", u"k2", u"v2");
  // Section and key are matched without case, so this overwrites k in [A]; the first spelling and
  // the place in the text stay.
  ini.WriteString(u"a", u"K", u"w");
  EXPECT_EQ(ini.Text(), u"[A]\r\nk=w\r\n\r\n[B]\r\nk2=v2\r\n\r\n");
  // The key before the first header and the comment line are dropped, blanks around names and
  // values are cut, a bare line feed ends a line too, and [] is a section whose name is empty.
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
  // A $ or 0x prefix means hexadecimal, taken as 32 bits, so $FFFFFFFF comes out as -1, while the
  // decimal 99999999999 does not fit and is refused.
  const std::vector<TCase> cases = {{u"12", 12},       {u"-5", -5},         {u"$FF", 255},
                                    {u"0x10", 16},     {u"$00FDDBEB", 0x00FDDBEB}, {u"$FFFFFFFF", -1},
                                    {u"True", -7777},  {u"", -7777},        {u"99999999999", -7777},
                                    {u"1 2", -7777}};
  for (const TCase& c : cases) {
    int32_t v = -7777;
    const bool ok = TryIniTextToInt(c.Text, v);
    // -7777 marks a refusal, so no case may expect it as a real number.
    EXPECT_EQ(ok ? v : -7777, c.Value) << ZQBToUtf8(c.Text);
  }
  TMemIniFile ini;
  ini.WriteBool(u"S", u"b", true);
  EXPECT_EQ(ini.ReadString(u"S", u"b", u""), u"1");
  ini.WriteBool(u"S", u"b", false);
  EXPECT_EQ(ini.ReadString(u"S", u"b", u""), u"0");
  ini.WriteString(u"S", u"w", u"word");
  // A value that is present but is neither number nor boolean gives the caller's default.
  EXPECT_EQ(ini.ReadInteger(u"S", u"w", 3), 3);
  EXPECT_TRUE(ini.ReadBool(u"S", u"w", true));
  ini.WriteFloat(u"S", u"f", 0.25);
  EXPECT_DOUBLE_EQ(ini.ReadFloat(u"S", u"f", 0), 0.25);
}

TEST_F(TIniFilesTest, FilesAreWrittenWholeAndSecretOnesPrivately) {
  {
    // The true asks for a private file, which the mode check below sees as 0600: no rights for
    // group or others.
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
  // A regular file stands where the path needs a folder. The error comes from UpdateFile, not from
  // the constructor or WriteString.
  WriteText("file", "x");
  TIniFile bad(Path("file") + "/s.ini");
  bad.WriteString(u"A", u"b", u"c");
  EXPECT_THROW(bad.UpdateFile(), EConvertError);
}

TEST_F(TIniFilesTest, RegistryKeysValuesAndTypes) {
  TRegistryStore reg(Path("registry.ini"));
  EXPECT_FALSE(reg.OpenKey(u"SOFTWARE\\Ulmex\\A", false));
  // A leading backslash names the same key as none; with true a missing key is created.
  ASSERT_TRUE(reg.OpenKey(u"\\SOFTWARE\\Ulmex\\A", true));
  reg.WriteString(u"DatabaseName", u"app");
  reg.WriteInteger(u"Port", 12011);
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\B", true));
  reg.WriteString(u"X", u"1");
  // The first store is still alive and was never told to save, so its writes must have reached the
  // file by themselves.
  TRegistryStore again(Path("registry.ini"));
  ASSERT_TRUE(again.OpenKey(u"software\\ulmex\\a", false));
  EXPECT_EQ(again.ReadString(u"databasename"), u"app");
  EXPECT_EQ(again.ReadInteger(u"Port"), 12011);
  // Values keep their type: a string is not converted when it is asked for as an integer.
  EXPECT_THROW(again.ReadInteger(u"DatabaseName"), EConvertError);
  EXPECT_FALSE(again.ValueExists(u"Nothing"));
  ASSERT_TRUE(again.OpenKey(u"SOFTWARE\\Ulmex", true));
  TStringList names;
  again.GetKeyNames(&names);
  EXPECT_EQ(names.CommaText(), u"A,B");
}

// Time allowed for work the release build does in Milliseconds: the
// sanitizers' unoptimised build is many times slower, more so on a loaded
// machine.
int64_t AllowedMilliseconds(int64_t Milliseconds) {
#if defined(__SANITIZE_ADDRESS__)
  // GCC marks an AddressSanitizer build with this macro; a bound of 1000 ms becomes 20000.
  return Milliseconds * 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  // Clang answers through __has_feature, tested in an inner #if because a preprocessor without it
  // could not parse the call.
  return Milliseconds * 20;
#else
  return Milliseconds;
#endif
#else
  return Milliseconds;
#endif
}

// The steady clock does not jump when the system time is set. Parts of a millisecond are cut off,
// so 1000.9 counts as 1000.
int64_t MillisecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
}

// Pads to six digits, 42 giving 000042. The min keeps the unsigned subtraction from wrapping for
// longer numbers, which get no zeros.
std::u16string Numbered(const char16_t* Prefix, int32_t N) {
  std::string digits = std::to_string(N);
  digits.insert(0, 6 - std::min<size_t>(6, digits.size()), '0');
  return Prefix + ZQBFromUtf8(digits);
}

// 200,000 sections, 7.4 MB of text: read, every section found once by a
// name in another case, in a forked child that must end within the bound
// (it would run for minutes if each header were looked up among the ones
// before it; the child is killed after its bounded wait).
TEST_F(TIniFilesTest, ManySectionsAreReadInLinearTime) {
  constexpr int32_t kSections = 200000;
  std::u16string text;
  text.reserve(size_t(kSections) * 40);
  std::vector<std::u16string> asked, values;
  for (int32_t i = 0; i < kSections; ++i) {
    // One section takes 14 + 19 + 4 = 37 characters, so 200,000 make 7,400,000, within the 40
    // reserved for each.
    text += u"[" + Numbered(u"Item", i) + u"]\r\nKey=value of " + Numbered(u"", i) + u"\r\n\r\n";
    asked.push_back(Numbered(u"ITEM", i));
    values.push_back(u"value of " + Numbered(u"", i));
  }
  ASSERT_GT(text.size(), size_t(7000000));
  const int64_t allowed = AllowedMilliseconds(1000);
  // The text is built before the child starts its clock, so only reading and looking up are
  // measured.
  const int result = RunChild([&] {
    const auto start = std::chrono::steady_clock::now();
    TMemIniFile ini;
    ini.SetText(text);
    for (int32_t i = 0; i < kSections; ++i)
      if (ini.ReadString(asked[size_t(i)], u"key", u"") != values[size_t(i)]) return 2;
    if (MillisecondsSince(start) > allowed) return 3;
    TStringList names;
    ini.ReadSections(&names);
    // Names come back in the text's spelling, Item, although the values were asked for under ITEM.
    if (names.Count() != kSections || names.Strings(0) != u"Item000000" ||
        names.Strings(kSections - 1) != u"Item199999")
      return 4;
    return 0;
  });
  EXPECT_EQ(result, 0) << "2: a value was wrong, 3: slower than " << allowed
                       << " ms, 4: the sections' order, -1: killed after the bounded wait";
}

// A registry of 40,000 sessions as the utility reads it at its start: the
// store, the sessions' names, then each session's values.
TEST_F(TIniFilesTest, ARegistryOfManySessionsIsReadInLinearTime) {
  constexpr int32_t kSessions = 40000;
  std::string text;
  for (int32_t i = 0; i < kSessions; ++i) {
    const std::string name = ZQBToUtf8(Numbered(u"Session", i));
    // In the file a value carries its type in front: s: for a string, i: for an integer.
    text += "[SOFTWARE\\Ulmex\\" + name + "]\r\nDatabaseName=s:" + name +
            "\r\nRemoteIP=s:127.0.0.1\r\nPort=i:12011\r\nDatabasePath=s:/data/" + name + "\r\n\r\n";
  }
  // The parent key stands after its children and must still list all 40,000 of them, itself not
  // included.
  text += "[SOFTWARE\\Ulmex]\r\nDatabases=s:\r\n\r\n";
  WriteText("registry.ini", text);
  const int64_t allowed = AllowedMilliseconds(1000);
  const int result = RunChild([&] {
    const auto start = std::chrono::steady_clock::now();
    TRegistryStore reg(Path("registry.ini"));
    if (!reg.OpenKey(u"SOFTWARE\\Ulmex", false)) return 2;
    TStringList names;
    reg.GetKeyNames(&names);
    if (names.Count() != kSessions) return 2;
    for (int32_t i = 0; i < kSessions; ++i) {
      if (!reg.OpenKey(u"software\\ulmex\\" + names.Strings(i), false)) return 2;
      if (reg.ReadString(u"DatabaseName") != Numbered(u"Session", i) || reg.ReadInteger(u"Port") != 12011) return 2;
    }
    return MillisecondsSince(start) > allowed ? 3 : 0;
  });
  EXPECT_EQ(result, 0) << "2: a value was wrong, 3: slower than " << allowed
                       << " ms, -1: killed after the bounded wait";
}

TEST_F(TIniFilesTest, SectionsKeepTheirOrderAndAreFoundWithoutCase) {
  TMemIniFile ini;
  ini.SetText(u"[b]\r\nx=1\r\n[A]\r\ny=2\r\n[c]\r\nz=3\r\n[B]\r\nw=4\r\n");
  TStringList names;
  ini.ReadSections(&names);
  // A second header of one name adds to the first section.
  EXPECT_EQ(names.CommaText(), u"b,A,c");
  EXPECT_EQ(ini.ReadString(u"B", u"W", u""), u"4");
  // Erasing a section from the middle must not upset the lookup of those behind it, here c.
  ini.EraseSection(u"a");
  EXPECT_FALSE(ini.SectionExists(u"A"));
  EXPECT_EQ(ini.ReadString(u"C", u"z", u""), u"3");
  ini.WriteString(u"D", u"k", u"v");
  // Once erased, the name starts anew: the section goes to the end, spelled as it is now written.
  ini.WriteString(u"a", u"k", u"again");
  ini.EraseSection(u"B");
  EXPECT_EQ(ini.ReadString(u"c", u"z", u""), u"3");
  EXPECT_EQ(ini.ReadString(u"d", u"k", u""), u"v");
  EXPECT_EQ(ini.Text(), u"[c]\r\nz=3\r\n\r\n[D]\r\nk=v\r\n\r\n[a]\r\nk=again\r\n\r\n");
  // Only ASCII letters fold, as SameText compares.
  ini.WriteString(u"\u00C4", u"k", u"upper");
  EXPECT_FALSE(ini.SectionExists(u"\u00E4"));
  // Clear has to forget the old spelling too, or the next write under C would bring back [c].
  ini.Clear();
  EXPECT_FALSE(ini.SectionExists(u"c"));
  ini.WriteString(u"C", u"k", u"new");
  EXPECT_EQ(ini.Text(), u"[C]\r\nk=new\r\n\r\n");
}

// Sets the INI text bound for one test.
class TIniBoundScope {
 public:
  explicit TIniBoundScope(size_t Bound) { SetIniTextBound(Bound); }
  // Puts back the default and not the bound found before, so these scopes must not be nested. As a
  // destructor it also runs when a failed ASSERT leaves the test early.
  ~TIniBoundScope() { SetIniTextBound(kDefaultIniTextBound); }
};

TEST_F(TIniFilesTest, TextsAndFilesPastTheBoundAreRefused) {
  EXPECT_EQ(IniTextBound(), size_t(33554432));
  const TIniBoundScope bound(100);
  TMemIniFile ini;
  ini.SetText(u"[Kept]\r\nk=v\r\n");
  // The header line takes 5 characters and the x's 95, exactly the 100 allowed: the bound itself
  // still passes, one more does not.
  const std::u16string atBound = u"[S]\r\n" + std::u16string(95, u'x');
  ASSERT_EQ(atBound.size(), 100u);
  const std::u16string pastBound = atBound + u"x";
  try {
    ini.SetText(pastBound);
    ADD_FAILURE() << "a text past the bound was read";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"The INI text is too long (101 characters; the bound is 100)");
  }
  EXPECT_EQ(ini.ReadString(u"Kept", u"k", u""), u"v") << "a refused text changes nothing";
  ini.SetText(atBound);
  EXPECT_TRUE(ini.SectionExists(u"S"));

  // Files: refused before they are read; the file stays as it was.
  const std::string big = "[A]\r\nkey=" + std::string(200, 'v') + "\r\n";
  WriteText("big.ini", big);
  try {
    TIniFile file(Path("big.ini"));
    ADD_FAILURE() << "a file past the bound was read";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"The file " + ZQBFromUtf8(Path("big.ini")) +
                               u" is too large for an INI text (211 bytes; the bound is 100)");
  }
  // With Keep the constructor stores the reason instead of throwing and leaves the object empty.
  // It still takes writes in memory, but UpdateFile throws, since saving would replace the unread
  // file with the little held here.
  TIniFile kept(Path("big.ini"), false, TIniRefusal::Keep);
  EXPECT_FALSE(kept.Refusal().empty());
  EXPECT_FALSE(kept.SectionExists(u"A"));
  kept.WriteString(u"B", u"k", u"v");
  EXPECT_THROW(kept.UpdateFile(), EConvertError);
  EXPECT_EQ(ReadText("big.ini"), big);
  std::string bytes;
  std::u16string error;
  EXPECT_EQ(ReadIniFileBytes(Path("big.ini"), bytes, error), TIniFileRead::Refused);
  EXPECT_TRUE(bytes.empty());
  // A missing file is told apart from a refused one, so a caller can tell a fresh start from
  // content it must not overwrite.
  EXPECT_EQ(ReadIniFileBytes(Path("none.ini"), bytes, error), TIniFileRead::Missing);
  WriteText("small.ini", "[A]\r\nk=1\r\n");
  EXPECT_EQ(ReadIniFileBytes(Path("small.ini"), bytes, error), TIniFileRead::Read);
  EXPECT_EQ(bytes, "[A]\r\nk=1\r\n");

  // The registry store refuses to read or write such a file.
  WriteText("registry.ini", big);
  // The store's constructor does not throw either: OpenKey answers false, even when asked to
  // create, and a write raises.
  TRegistryStore reg(Path("registry.ini"));
  EXPECT_NE(reg.Refusal(), u"");
  EXPECT_FALSE(reg.OpenKey(u"A", false));
  EXPECT_FALSE(reg.OpenKey(u"New", true));
  EXPECT_THROW(reg.WriteString(u"X", u"y"), EConvertError);
  EXPECT_EQ(ReadText("registry.ini"), big);
}

// A FIFO or a device in the place of an INI file is refused at once, never
// waited on.
TEST_F(TIniFilesTest, FilesThatAreNotRegularAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(Path("registry.ini").c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer. In a child that wait ends in a kill
  // and the result -1 instead of hanging the whole run.
  const int result = RunChild([&] {
    std::string bytes;
    std::u16string error;
    if (ReadIniFileBytes(Path("registry.ini"), bytes, error) != TIniFileRead::Refused) return 2;
    if (error != u"The file " + ZQBFromUtf8(Path("registry.ini")) + u" is not a regular file") return 3;
    TRegistryStore reg(Path("registry.ini"));
    if (reg.OpenKey(u"A", true)) return 4;
    // /dev/zero never ends, so it has to be refused for its kind, not after counting its bytes.
    if (ReadIniFileBytes("/dev/zero", bytes, error) != TIniFileRead::Refused) return 5;
    try {
      TIniFile ini(Path("registry.ini"));
      return 6;
    } catch (const EConvertError&) {
    }
    return 0;
  });
  EXPECT_EQ(result, 0) << "-1: blocked until killed";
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
  // The test never wrote this file: protecting the first text created it, readable by its owner
  // alone.
  ASSERT_EQ(stat(Path("k/protect.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  std::u16string tampered = p;
  // Picks a digit that surely differs from the one there, so exactly one character changes and the
  // text must no longer open.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == u'0' ? u'1' : u'0';
  EXPECT_FALSE(UnprotectText(tampered, clear));
  EXPECT_FALSE(UnprotectText(u"admin secret", clear));
  EXPECT_FALSE(UnprotectText(u"ZQBP1:zz", clear));
  SetProtectionKeyFile(Path("other.key"));
  EXPECT_FALSE(UnprotectText(p, clear)) << "another user's key";
  // Later tests must not go on using a key path inside this test's folder.
  SetProtectionKeyFile({});
}

TEST(THttpFormTest, FieldsAreEncodedInOrder) {
  // A blank becomes +, letters, the dot and ~ stay, and other characters turn into the hex of
  // their UTF-8 bytes: @ gives %40, ü gives %C3%BC.
  EXPECT_EQ(EncodeFormFields({{u"App", u"Ulm Tool"}, {u"SentBy", u"Ann: a@b.c"}, {u"Message", u"x&y=z ü~"}}),
            "App=Ulm+Tool&SentBy=Ann%3A+a%40b.c&Message=x%26y%3Dz+%C3%BC~");
}

}  // namespace
