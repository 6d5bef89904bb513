// The environment: locale list and collation names, the collation value,
// code pages, folders and temporary files, identities, ticks, errors and
// library loading.
#include "engine/foundation/zqbenv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/foundation/zqberror.h"
#include "platform/zqbpltext.h"
#include "platform/zqbpltime.h"
#include "tests/platform/zqbtestfolder.h"

namespace {

namespace fs = std::filesystem;

// Converts to UTF-8 so results compare with narrow literals and a failed check prints readable
// text.
std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }

// ---- Locale list -------------------------------------------------------------

TEST(ZQBEnvTest, ProcessInstanceIsInitialized) {
  // ASSERT ends the test here on null, since the next lines dereference the pointer.
  ASSERT_NE(Environment, nullptr);
  EXPECT_GT(Environment->NumLocales(), 100);
  EXPECT_EQ(static_cast<size_t>(Environment->NumLocales()), Environment->Locales().size());
}

TEST(ZQBEnvTest, GermanIsFollowedByPhoneBook) {
  const TZQBLocales& Locales = Environment->Locales();
  // Starting at size() means "not found". The check of German + 1 below then fails both for a
  // missing entry and for a German entry in last place, so indexing German + 1 stays in range.
  size_t German = Locales.size();
  for (size_t I = 0; I < Locales.size(); ++I) {
    if (Locales[I]->ID() == 1031) German = I;
  }
  ASSERT_LT(German + 1, Locales.size());
  EXPECT_EQ(U8(Locales[German]->ShortName()), "DEU");
  // 66567 is 65536 + 1031: the German identifier with sort number 1 above its low 16 bits.
  EXPECT_EQ(Locales[German + 1]->ID(), 66567u);
  EXPECT_EQ(U8(Locales[German + 1]->ShortName()), "DEP");
  EXPECT_EQ(U8(Locales[German + 1]->Name()), "German (German Phone Book)");
  // Only German (Germany) brings the phone-book entry.
  int PhoneBooks = 0;
  // Each comparison adds 0 or 1, which makes the sum a count of phone-book entries.
  for (const auto& L : Locales) PhoneBooks += L->ID() == 66567;
  EXPECT_EQ(PhoneBooks, 1);
}

// Seven calls leave six entries because the one with an empty short name is dropped. The two Azeri
// and the two Uzbek locales arrive with equal short names, so the list appends L or C; without
// that suffix a name could not lead back to a single identifier.
TEST(ZQBEnvTest, AddLocaleSuffixesAndSkips) {
  TZQBEnvironment Env;
  EXPECT_EQ(Env.NumLocales(), 0);
  Env.AddLocale(1033, u"ENU", u"English (United States)");
  Env.AddLocale(1068, u"AZE", u"Azeri (Latin)");
  Env.AddLocale(2092, u"AZE", u"Azeri (Cyrillic)");
  Env.AddLocale(1091, u"UZB", u"Uzbek (Latin)");
  Env.AddLocale(2115, u"UZB", u"Uzbek (Cyrillic)");
  Env.AddLocale(1049, u"", u"Russian");
  Env.AddLocale(2055, u"DES", u"German (Switzerland)");
  ASSERT_EQ(Env.NumLocales(), 6);
  const char* Expected[] = {"ENU", "AZEL", "AZEC", "UZBL", "UZBC", "DES"};
  for (int I = 0; I < 6; ++I) {
    EXPECT_EQ(U8(Env.Locales()[static_cast<size_t>(I)]->ShortName()), Expected[I]);
  }
  EXPECT_EQ(U8(Env.Locales()[0]->Name()), "English (United States)");
}

TEST(ZQBEnvTest, ManyLocalesGrowTheList) {
  TZQBEnvironment Env;
  for (uint32_t I = 1; I <= 130; ++I) {
    // Gives identifiers 0x10001 to 0x10082 the names X1 to X130. Looking up X130 also shows that a
    // listed name which is just its beginning, such as X13, is not taken for a match.
    Env.AddLocale(0x10000 + I, u"X" + zqbpl::Utf8ToUtf16(std::to_string(I)), u"x");
  }
  EXPECT_EQ(Env.NumLocales(), 130);
  EXPECT_EQ(Env.ConvertLocaleNameToID(u"X130", 1), 0x10000u + 130);
}

// The round trip needs short names to be unique: if two entries shared one, the lookup would
// return the same identifier for both and one of them would fail. Both character sets are passed,
// since a listed locale resolves the same way under either.
TEST(ZQBEnvTest, EveryLocaleRoundTripsThroughItsName) {
  for (const auto& L : Environment->Locales()) {
    EXPECT_EQ(Environment->ConvertLocaleNameToID(L->ShortName(), 1), L->ID()) << U8(L->ShortName());
    EXPECT_EQ(Environment->ConvertIDToLocaleName(L->ID(), 0), L->ShortName());
    EXPECT_TRUE(Environment->ValidLocale(L->ID()));
    EXPECT_TRUE(Environment->ValidLocaleName(L->ShortName(), 0));
  }
}

// ID joins a locale in the low bits with the ignore flags in bits 20 to 23. CharacterSet picks the
// base name when the locale is 0: ANSI for 0, UNI for 1, nothing for 2.
struct CollationNameCase {
  uint32_t ID;
  int32_t CharacterSet;
  const char* Name;
};

TEST(ZQBEnvTest, CollationNames) {
  // Suffixes follow bit order: 20 gives _CI, 21 _AI, 22 _KI, 23 _WI. So 1048576, which is 1 << 20
  // with locale 0, becomes UNI_CI, and 0x00F00000 adds all four. An unknown locale such as 4660
  // contributes no name but keeps its suffix, hence "_WI".
  const CollationNameCase Cases[] = {
      {1048576, 1, "UNI_CI"},
      {1033 | (1u << 20) | (1u << 21), 0, "ENU_CI_AI"},
      {1033, 1, "ENU"},
      {0, 0, "ANSI"},
      {0, 1, "UNI"},
      {0, 2, ""},
      {4660 | (1u << 23), 1, "_WI"},
      {1031 | 0x00F00000u, 1, "DEU_CI_AI_KI_WI"},
      {66567 | (1u << 22), 1, "DEP_KI"},
      {1068, 1, "AZEL"},
  };
  for (const CollationNameCase& C : Cases) {
    EXPECT_EQ(U8(Environment->GetCollationName(C.ID, C.CharacterSet)), C.Name) << C.ID;
  }
}

TEST(ZQBEnvTest, LocaleNameLookups) {
  // Names match without regard to case, and the next line shows that trailing spaces are ignored.
  EXPECT_EQ(Environment->ConvertLocaleNameToID(u"enu", 1), 1033u);
  EXPECT_EQ(Environment->ConvertLocaleNameToID(u"Dep  ", 0), 66567u);
  EXPECT_EQ(Environment->ConvertLocaleNameToID(u"ANSI", 0), 0u);
  EXPECT_EQ(Environment->ConvertLocaleNameToID(u"ANSI", 1), 0u);
  EXPECT_EQ(Environment->ConvertLocaleNameToID(u"uni", 1), 0u);
  // An unknown name gives 0, the same result as ANSI or UNI. Code that has to tell them apart must
  // ask ValidLocaleName.
  EXPECT_EQ(Environment->ConvertLocaleNameToID(u"XYZ", 1), 0u);
  // Each built-in name is valid for its own character set alone: ANSI for 0, UNI for 1.
  EXPECT_TRUE(Environment->ValidLocaleName(u"ansi", 0));
  EXPECT_FALSE(Environment->ValidLocaleName(u"ANSI", 1));
  EXPECT_TRUE(Environment->ValidLocaleName(u"UNI", 1));
  EXPECT_FALSE(Environment->ValidLocaleName(u"UNI", 0));
  EXPECT_FALSE(Environment->ValidLocaleName(u"XYZ", 1));
  // Locale 0 is valid although it has no entry in a fresh list; 4660 is neither valid nor named.
  EXPECT_TRUE(Environment->ValidLocale(0));
  EXPECT_FALSE(Environment->ValidLocale(4660));
  EXPECT_EQ(U8(Environment->ConvertIDToLocaleName(4660, 1)), "");
}

TEST(ZQBEnvTest, LocaleNamesList) {
  TZQBEnvironment Env;
  Env.AddLocale(1033, u"ENU", u"English");
  Env.AddLocale(1036, u"FRA", u"French");
  Env.AddLocale(1040, u"ITA", u"Italian");
  // The old element shows that GetLocaleNames replaces the contents: four names come back, the
  // built-in one plus the three locales, not five.
  TZQBStringsArray List = {u"stale"};
  Env.GetLocaleNames(List, 0);
  ASSERT_EQ(List.size(), 4u);
  EXPECT_EQ(U8(List[0]), "ANSI");
  EXPECT_EQ(U8(List[1]), "ENU");
  EXPECT_EQ(U8(List[3]), "ITA");
  Env.GetLocaleNames(List, 1);
  EXPECT_EQ(U8(List[0]), "UNI");
  Env.GetLocaleNames(List, 2);
  // An unknown character set still yields the leading element, only empty, so locale names keep
  // their positions from index 1 on.
  ASSERT_EQ(List.size(), 4u);
  EXPECT_EQ(U8(List[0]), "");
}

// ---- Collation value and identifiers -------------------------------------------

TEST(ZQBEnvTest, CollationFlags) {
  // 3145728 is 0x300000, bits 20 and 21. Copying adds them to the target and leaves its locale
  // 1033 and its own bit 23 as they were.
  uint32_t Target = 1033 | (1u << 23);
  CopyCollationFlags(3145728, Target);
  EXPECT_EQ(Target, 1033u | (1u << 20) | (1u << 21) | (1u << 23));
  EXPECT_TRUE(IsCollationFlagSet(Target, CollationIgnoreCaseBit));
  EXPECT_FALSE(IsCollationFlagSet(Target, CollationIgnoreKanaBit));
  ClearCollationFlag(Target, CollationIgnoreAccentBit);
  EXPECT_FALSE(IsCollationFlagSet(Target, CollationIgnoreAccentBit));
  SetCollationFlag(Target, CollationIgnoreKanaBit);
  EXPECT_TRUE(IsCollationFlagSet(Target, CollationIgnoreKanaBit));
  // Clearing must remove bits 20 to 23 and no more. The phone-book locale has bit 16 set, so a
  // mask that kept just the low 16 bits would turn 66567 into 1031.
  uint32_t Phone = 66567 | 0x00F00000u;
  ClearCollationFlags(Phone);
  EXPECT_EQ(Phone, 66567u);
  // Bit numbers outside 0..31 are ignored.
  uint32_t Value = 5;
  // Shifting a 32-bit value by 32 or by a negative count is undefined in C++, so these numbers
  // have to be rejected before any shift takes place.
  SetCollationFlag(Value, 32);
  SetCollationFlag(Value, -1);
  ClearCollationFlag(Value, 40);
  EXPECT_EQ(Value, 5u);
  EXPECT_FALSE(IsCollationFlagSet(0xFFFFFFFFu, 32));
}

TEST(ZQBEnvTest, LocaleIdentifierMacros) {
  // The sublanguage sits above ten bits of primary language: (1 << 10) + 9 = 1033.
  EXPECT_EQ(MakeLanguageID(9, 1), 1033);
  // The sort number goes above the 16-bit language: (1 << 16) + 1031 = 66567.
  EXPECT_EQ(MakeLocaleID(MakeLanguageID(7, 1), 1), 66567u);
  EXPECT_EQ(PrimaryLanguageID(1031), 7);
  EXPECT_EQ(SubLanguageID(1031), 1);
  // 3082 is 3 * 1024 + 10, so it splits into sublanguage 3 and primary language 10.
  EXPECT_EQ(SubLanguageID(3082), 3);
  EXPECT_EQ(PrimaryLanguageID(3082), 10);
}

// ---- Code pages ------------------------------------------------------------------

TEST(ZQBEnvTest, LocaleCodePages) {
  // A code page of 0 means the locale has none, as for 1081 and for the unknown 4660. The
  // phone-book locale 66567 gets 1252 even though its identifier carries a sort number.
  const std::pair<uint32_t, uint32_t> Cases[] = {{0, 0},       {1033, 1252}, {1049, 1251},
                                                 {1041, 932},  {1029, 1250}, {66567, 1252},
                                                 {1081, 0},    {4660, 0},    {1055, 1254}};
  for (const auto& [Locale, CodePage] : Cases) {
    EXPECT_EQ(TZQBEnvironment::LocaleToCodePage(Locale), CodePage) << Locale;
  }
  // Every listed locale's code page converts.
  for (const auto& L : Environment->Locales()) {
    const uint32_t CodePage = TZQBEnvironment::LocaleToCodePage(L->ID());
    if (CodePage != 0) {
      // ASCII letters have the same bytes in these code pages, so one expected text serves for
      // every locale.
      EXPECT_EQ(TZQBEnvironment::MapStringToUnicode("abc", CodePage), u"abc") << CodePage;
    }
  }
}

TEST(ZQBEnvTest, AnsiConversions) {
  // The euro sign is byte 0x80 in page 1252 but a control character in Latin-1, so this pair tells
  // the two apart.
  EXPECT_EQ(TZQBEnvironment::MapStringToAnsi(u"\u00C4\u20AC", 1252), "\xC4\x80");
  // Page 0 is accepted here and reads these bytes as page 1252 does.
  EXPECT_EQ(TZQBEnvironment::MapStringToUnicode("\xC4\x80", 0), u"\u00C4\u20AC");
  // Byte 0xC6 is this Cyrillic letter in page 1251 but a Latin one in 1252, so the result depends
  // on the page passed.
  EXPECT_EQ(TZQBEnvironment::MapStringToAnsi(u"\u0416", 1251), "\xC6");
  EXPECT_EQ(TZQBEnvironment::MapStringToUnicode("\xC6", 1251), u"\u0416");
  // The text ends at its first NUL; empty text and unknown pages give "".
  EXPECT_EQ(TZQBEnvironment::MapStringToUnicode(std::string("ab\0cd", 5), 1252), u"ab");
  // The explicit length 5 keeps the NUL inside the string; built from the literal alone it would
  // already end there.
  EXPECT_EQ(TZQBEnvironment::MapStringToAnsi(std::u16string(u"ab\0cd", 5), 1252), "ab");
  EXPECT_EQ(TZQBEnvironment::MapStringToUnicode("", 1252), u"");
  EXPECT_EQ(TZQBEnvironment::MapStringToAnsi(u"abc", 12345), "");
}

// ---- Folders and identities ----------------------------------------------------------

TEST(ZQBEnvTest, TempDirectoryAndFileName) {
  const std::u16string Folder = TZQBEnvironment::TempDirectory();
  ASSERT_FALSE(Folder.empty());
  EXPECT_EQ(Folder.back(), u'/');
  const std::u16string Name = TZQBEnvironment::GetTempFileName();
  ASSERT_FALSE(Name.empty());
  // The name starts with the whole folder text, including the final slash checked above.
  EXPECT_EQ(Name.compare(0, Folder.size(), Folder), 0);
  const std::string Leaf = fs::path(U8(Name)).filename().string();
  EXPECT_EQ(Leaf.compare(0, 3, "zqb"), 0) << Leaf;
  EXPECT_EQ(Leaf.substr(Leaf.size() - 4), ".TMP");
  // The name is reserved by an empty private file the caller may overwrite.
  EXPECT_TRUE(fs::is_regular_file(U8(Name)));
  EXPECT_EQ(fs::status(U8(Name)).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  {
    // The enclosing block closes the stream before the next name is requested and the files are
    // removed.
    std::ofstream Out(U8(Name), std::ios::trunc);
    Out << "data";
    EXPECT_TRUE(Out.good());
  }
  // Asked for while the first file still exists, so its name must not be handed out again.
  const std::u16string Second = TZQBEnvironment::GetTempFileName();
  EXPECT_NE(Second, Name);
  // GetTempFileName leaves its file on disk, so removing it is up to the caller. An empty second
  // name would mean there is nothing to remove.
  fs::remove(U8(Name));
  if (!Second.empty()) fs::remove(U8(Second));
}

TEST(ZQBEnvTest, FoldersAndIdentities) {
  EXPECT_EQ(U8(TZQBEnvironment::WindowsDirectory()), "/");
  EXPECT_EQ(U8(TZQBEnvironment::SystemDirectory()), "/usr/lib");
  EXPECT_EQ(U8(TZQBEnvironment::CommonDataDirectory()), "/var/lib");
  EXPECT_FALSE(TZQBEnvironment::AppDataDirectory().empty());
  EXPECT_FALSE(TZQBEnvironment::ModuleFileName().empty());
  const std::u16string Computer = TZQBEnvironment::ComputerName();
  EXPECT_FALSE(Computer.empty());
  // The computer name has at most 15 characters, so a longer host name does not come back whole.
  EXPECT_LE(Computer.size(), 15u);
  EXPECT_FALSE(TZQBEnvironment::UserName().empty());
  EXPECT_NE(TZQBEnvironment::ProcessID(), 0u);
  EXPECT_EQ(TZQBEnvironment::OSPlatform(), TZQBOSPlatform::opUnknown);
  EXPECT_GT(TZQBEnvironment::OSVersion(), 0.0);
  // SelectDirectory returns false here and must leave the caller's path as it was.
  std::u16string Directory = u"/keep";
  EXPECT_FALSE(TZQBEnvironment::SelectDirectory(Directory, 0));
  EXPECT_EQ(Directory, u"/keep");
}

TEST(ZQBEnvTest, ThreadIDIsPerThread) {
  const uint32_t Mine = TZQBEnvironment::ThreadID();
  // Starts equal to Mine, so the inequality below fails if the thread never stores its own number.
  // Joining before the read also keeps the two threads from touching Other at once.
  uint32_t Other = Mine;
  std::thread T([&Other] { Other = TZQBEnvironment::ThreadID(); });
  T.join();
  EXPECT_NE(Mine, 0u);
  EXPECT_NE(Other, Mine);
  EXPECT_EQ(TZQBEnvironment::ThreadID(), Mine);
}

// ---- Ticks, errors and libraries ---------------------------------------------------------

TEST(ZQBEnvTest, ElapsedTimeAcrossTheWrap) {
  // Unsigned subtraction carries across the wrap: six ticks from 4294967290 to 0, then five more,
  // make 11.
  EXPECT_EQ(TZQBEnvironment::CalcElapsedTime(4294967290u, 5), 11u);
  EXPECT_EQ(TZQBEnvironment::CalcElapsedTime(5, 5), 0u);
  // The largest interval that can be measured; one tick more would wrap to the same value as the
  // start and read as 0.
  EXPECT_EQ(TZQBEnvironment::CalcElapsedTime(0, 4294967295u), 4294967295u);
  EXPECT_EQ(TZQBEnvironment::CalcElapsedTime(100, 250), 150u);
}

uint32_t FixedTicks() { return 4294967290u; }

TEST(ZQBEnvTest, TickCountComesFromThePlatformClock) {
  zqbpl::SetTickSourceForTest(&FixedTicks);
  EXPECT_EQ(TZQBEnvironment::TickCount(), 4294967290u);
  // The real clock must be back before the sleep is measured. With the fixed source both readings
  // would be 4294967290 and the elapsed time 0.
  zqbpl::SetTickSourceForTest(nullptr);
  const uint32_t Begin = TZQBEnvironment::GetTickCount();
  TZQBEnvironment::Sleep(2);
  // A sleep may last longer than asked, so just a lower bound is checked.
  EXPECT_GE(TZQBEnvironment::CalcElapsedTime(Begin, TZQBEnvironment::GetTickCount()), 1u);
  TZQBEnvironment::YieldThread();
}

TEST(ZQBEnvTest, LastErrorAndItsText) {
  TZQBEnvironment::SetLastError(ENOENT);
  EXPECT_EQ(TZQBEnvironment::LastError(), ENOENT);
  EXPECT_EQ(U8(TZQBEnvironment::ErrorMessage(ENOENT)), "No such file or directory");
  // A number with no known error gives an empty text rather than a placeholder.
  EXPECT_EQ(U8(TZQBEnvironment::ErrorMessage(987654)), "");
  // RaiseLastError builds its message from the stored error, so the value is set right before the
  // call.
  TZQBEnvironment::SetLastError(EACCES);
  try {
    TZQBEnvironment::RaiseLastError();
    // FAIL records the failure and returns without throwing, so the handler below does not swallow
    // it.
    FAIL() << "RaiseLastError returned";
  } catch (const EZQBPlainException& E) {
    EXPECT_EQ(U8(E.Message()), "Permission denied");
  }
}

TEST(ZQBEnvTest, Libraries) {
  // FreeLibrary changes its argument, so it needs a variable. A zero handle is accepted and stays
  // zero.
  uintptr_t None = 0;
  TZQBEnvironment::FreeLibrary(None);
  EXPECT_EQ(None, 0u);
  EXPECT_FALSE(TZQBEnvironment::LibraryLoaded(0));
  EXPECT_EQ(TZQBEnvironment::GetFunctionPtr(0, u"strlen"), nullptr);

  const std::string Libc = LoadedLibcPath();
  ASSERT_FALSE(Libc.empty());
  // Only absolute names load: the search path is never consulted.
  const uintptr_t Relative =
      TZQBEnvironment::LoadLibrary(zqbpl::Utf8ToUtf16(fs::path(Libc).filename().string()));
  // The same library loads by its full path below. The bare file name is refused with EINVAL,
  // which tells it apart from the ENOENT of a missing file.
  EXPECT_EQ(Relative, 0u);
  EXPECT_EQ(TZQBEnvironment::LastError(), EINVAL);

  uintptr_t Handle = TZQBEnvironment::LoadLibrary(zqbpl::Utf8ToUtf16(Libc));
  ASSERT_TRUE(TZQBEnvironment::LibraryLoaded(Handle));
  EXPECT_NE(TZQBEnvironment::GetFunctionPtr(Handle, u"strlen"), nullptr);
  EXPECT_EQ(TZQBEnvironment::GetFunctionPtr(Handle, u"zqb_no_such_entry"), nullptr);
  // Freeing also zeroes the caller's handle, so a later LibraryLoaded test on it reports false.
  TZQBEnvironment::FreeLibrary(Handle);
  EXPECT_EQ(Handle, 0u);

  EXPECT_EQ(TZQBEnvironment::LoadLibrary(u"/no/such/module.so"), 0u);
  EXPECT_EQ(TZQBEnvironment::LastError(), ENOENT);
}

}  // namespace
