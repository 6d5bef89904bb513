// The process environment at the OS edge: private temporary files, folders,
// identities, error texts, GUIDs and shared libraries.
#include "platform/zqbplenv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/platform/zqbtestfolder.h"

namespace zqbpl {
namespace {

namespace fs = std::filesystem;

bool IsUpperHex(char C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F'); }

// "zqb", 1 to 4 upper-case hexadecimal digits, ".TMP".
bool IsTempLeaf(const std::string& Leaf) {
  // Three letters, 1 to 4 digits and a suffix of four characters make 8 to 11. Checking this first
  // keeps the subtraction of 4 from the unsigned size from wrapping round.
  if (Leaf.size() < 8 || Leaf.size() > 11) return false;
  if (Leaf.compare(0, 3, "zqb") != 0 || Leaf.compare(Leaf.size() - 4, 4, ".TMP") != 0) {
    return false;
  }
  for (size_t I = 3; I < Leaf.size() - 4; ++I) {
    if (!IsUpperHex(Leaf[I])) return false;
  }
  return true;
}

// "{8-4-4-4-12}" upper-case hexadecimal, version nibble 4, variant 8..B.
bool IsGuidV4(const std::string& G) {
  // The size is tested first, since front and back must not be called on an empty string.
  if (G.size() != 38 || G.front() != '{' || G.back() != '}') return false;
  for (size_t I = 1; I < 37; ++I) {
    // The opening brace is at 0 and the first group takes 1 to 8, so the dashes fall on 9, 14, 19
    // and 24.
    const bool Dash = I == 9 || I == 14 || I == 19 || I == 24;
    if (Dash ? G[I] != '-' : !IsUpperHex(G[I])) return false;
  }
  // Position 15 is the first digit of the third group, the version; position 20 is the first of
  // the fourth, the variant.
  return G[15] == '4' && (G[20] == '8' || G[20] == '9' || G[20] == 'A' || G[20] == 'B');
}

// A private folder for one test, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    // TempDirectory ends with a slash, so the name can be appended directly. The closing slash is
    // kept in Path, and the tests append file names to it without one.
    const std::string Base = TempDirectory() + "zqbplenv_test_" + NewGUIDText() + "/";
    fs::create_directory(Base);
    FPath = Base;
  }
  ~TempFolder() {
    std::error_code Ec;
    // The form with an error code is used so that a failed removal does not throw out of the
    // destructor.
    fs::remove_all(FPath, Ec);
  }
  // A copy would remove the same folder a second time, possibly while the other object is still in
  // use.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

TEST(ZQBPlEnvTest, TempDirectoryEndsWithSeparator) {
  const std::string Folder = TempDirectory();
  ASSERT_FALSE(Folder.empty());
  EXPECT_EQ(Folder.front(), '/');
  EXPECT_EQ(Folder.back(), '/');
}

TEST(ZQBPlEnvTest, CreateTempFileMakesPrivateEmptyFile) {
  TempFolder Folder;
  std::string Name;
  // Starts at -1, so the 0 checked below must have been written by the call.
  int32_t Error = -1;
  ASSERT_TRUE(CreateTempFile(Folder.Path(), "zqb", Name, Error));
  EXPECT_EQ(Error, 0);
  const std::string Leaf = fs::path(Name).filename().string();
  EXPECT_TRUE(IsTempLeaf(Leaf)) << Leaf;
  EXPECT_EQ(fs::path(Name).parent_path().string() + "/", Folder.Path());
  EXPECT_EQ(fs::file_size(Name), 0u);
  const fs::perms Mode = fs::status(Name).permissions();
  // No permission bit for the group or for others may be set, whatever the umask of the process.
  EXPECT_EQ(Mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  EXPECT_EQ(Mode & fs::perms::owner_read, fs::perms::owner_read);
}

TEST(ZQBPlEnvTest, TempFileNameFormat) {
  TempFolder Folder;
  std::string Name;
  int32_t Error = -1;
  ASSERT_TRUE(TryCreateTempFile(Folder.Path(), "zqb", 0xA1, Name, Error));
  // The number is written in upper-case hexadecimal without leading zeros: 0xA1 gives A1, not
  // 00A1.
  EXPECT_EQ(Name, Folder.Path() + "zqbA1.TMP");
  ASSERT_TRUE(TryCreateTempFile(Folder.Path(), "zqb", 0xFFFE, Name, Error));
  EXPECT_EQ(Name, Folder.Path() + "zqbFFFE.TMP");
  // The same name again is refused.
  EXPECT_FALSE(TryCreateTempFile(Folder.Path(), "zqb", 0xA1, Name, Error));
  EXPECT_EQ(Error, EEXIST);
}

TEST(ZQBPlEnvTest, PlantedSymlinkIsRefused) {
  TempFolder Folder;
  const std::string Target = Folder.Path() + "victim";
  {
    std::ofstream Out(Target);
    Out << "keep";
  }
  const std::string Planted = Folder.Path() + "zqb1234.TMP";
  fs::create_symlink(Target, Planted);
  // A dangling link must not create its target either.
  const std::string Dangling = Folder.Path() + "zqb4321.TMP";
  const std::string Missing = Folder.Path() + "missing";
  fs::create_symlink(Missing, Dangling);

  // A value set beforehand shows that a refused call leaves the caller's name alone.
  std::string Name = "unchanged";
  int32_t Error = 0;
  EXPECT_FALSE(TryCreateTempFile(Folder.Path(), "zqb", 0x1234, Name, Error));
  EXPECT_EQ(Error, EEXIST);
  EXPECT_EQ(Name, "unchanged");
  EXPECT_FALSE(TryCreateTempFile(Folder.Path(), "zqb", 0x4321, Name, Error));
  EXPECT_EQ(Error, EEXIST);
  EXPECT_FALSE(fs::exists(Missing));
  std::ifstream In(Target);
  std::string Content;
  In >> Content;
  EXPECT_EQ(Content, "keep");
  // The link must still be there: refusing it means neither following it nor putting a file in its
  // place.
  EXPECT_TRUE(fs::is_symlink(Planted));
}

TEST(ZQBPlEnvTest, CreateTempFileReportsFolderErrors) {
  TempFolder Folder;
  std::string Name;
  int32_t Error = 0;
  EXPECT_FALSE(CreateTempFile(Folder.Path() + "no/such/", "zqb", Name, Error));
  EXPECT_EQ(Error, ENOENT);
}

TEST(ZQBPlEnvTest, FixedAndSpecialFolders) {
  EXPECT_EQ(WindowsDirectory(), "/");
  EXPECT_EQ(SystemDirectory(), "/usr/lib");
  EXPECT_EQ(CommonAppDataDirectory(), "/var/lib");
  const std::string Home = HomeDirectory();
  // An account may have no home folder, and then there is nothing to compare with.
  if (!Home.empty()) {
    std::string Base = Home;
    // Avoids a double slash when the home folder is the root or is given with a closing slash.
    if (Base.back() != '/') Base.push_back('/');
    EXPECT_EQ(DocumentsDirectory(), Base + "Documents");
  }
  EXPECT_FALSE(LocalAppDataDirectory().empty());
}

TEST(ZQBPlEnvTest, Identities) {
  const std::string Computer = ComputerName();
  EXPECT_FALSE(Computer.empty());
  EXPECT_LE(Computer.size(), 15u);
  EXPECT_FALSE(UserName().empty());
  EXPECT_NE(ProcessId(), 0u);
  const std::string Module = ModuleFileName();
  ASSERT_FALSE(Module.empty());
  EXPECT_EQ(Module.front(), '/');
  EXPECT_TRUE(fs::exists(Module));
  uint32_t Major = 0;
  uint32_t Minor = 0;
  EXPECT_TRUE(KernelVersion(Major, Minor));
  EXPECT_GE(Major, 3u);
}

TEST(ZQBPlEnvTest, LastErrorAndTexts) {
  SetLastErrorCode(ENOENT);
  EXPECT_EQ(LastErrorCode(), ENOENT);
  const std::string Text = ErrorText(ENOENT);
  EXPECT_EQ(Text, "No such file or directory");
  EXPECT_EQ(LastErrorCode(), ENOENT);  // reading a text keeps the error
  for (int32_t Code : {EACCES, EEXIST, ENOSPC}) {
    const std::string T = ErrorText(Code);
    ASSERT_FALSE(T.empty());
    // The text must not end in a line break, so that it can be put inside a longer message.
    EXPECT_NE(T.back(), '\n');
    EXPECT_NE(T.back(), '\r');
  }
  // An unknown number gives an empty text, not a phrase made up around the number.
  EXPECT_EQ(ErrorText(987654), "");
}

TEST(ZQBPlEnvTest, GuidFormatAndVersion) {
  std::set<std::string> Seen;
  for (int I = 0; I < 100; ++I) {
    const std::string G = NewGUIDText();
    EXPECT_EQ(G.size(), 38u);
    EXPECT_TRUE(IsGuidV4(G)) << G;
    Seen.insert(G);
  }
  EXPECT_EQ(Seen.size(), 100u);
  // The last two checks test the helper itself: the first text has version 0, the second has the
  // right version and variant but a lower-case digit.
  EXPECT_FALSE(IsGuidV4("{00000000-0000-0000-0000-000000000000}"));
  EXPECT_FALSE(IsGuidV4("{0000000a-0000-4000-8000-000000000000}"));
}

TEST(ZQBPlEnvTest, SharedLibraries) {
  const std::string Libc = LoadedLibcPath();
  ASSERT_FALSE(Libc.empty());
  void* Library = LoadSharedLibrary(Libc);
  ASSERT_NE(Library, nullptr);
  EXPECT_NE(SharedLibrarySymbol(Library, "strlen"), nullptr);
  EXPECT_EQ(SharedLibrarySymbol(Library, "zqb_no_such_entry_point"), nullptr);
  EXPECT_EQ(SharedLibrarySymbol(nullptr, "strlen"), nullptr);
  FreeSharedLibrary(Library);
  // Freeing null must do nothing, so callers need not test the handle first.
  FreeSharedLibrary(nullptr);
}

TEST(ZQBPlEnvTest, SharedLibrariesNeedAbsoluteNames) {
  const std::string Libc = LoadedLibcPath();
  ASSERT_FALSE(Libc.empty());
  // For a bare name the system loader would search its own list of folders, and with a relative
  // one the result would depend on the current folder. Both are refused although the library
  // exists.
  EXPECT_EQ(LoadSharedLibrary(fs::path(Libc).filename().string()), nullptr);
  EXPECT_EQ(LoadSharedLibrary("./" + fs::path(Libc).filename().string()), nullptr);
  EXPECT_EQ(LoadSharedLibrary(""), nullptr);
  EXPECT_EQ(LoadSharedLibrary("/no/such/library.so"), nullptr);
  // Belongs to the last call above, the absolute name that does not exist.
  EXPECT_EQ(LastErrorCode(), ENOENT);
}

TEST(ZQBPlEnvTest, NonLibraryFileIsRefused) {
  TempFolder Folder;
  const std::string Name = Folder.Path() + "notalib.so";
  {
    std::ofstream Out(Name);
    Out << "not an ELF file";
  }
  EXPECT_EQ(LoadSharedLibrary(Name), nullptr);
  // The file exists and can be read, so the error must speak of its format and not of a missing
  // file.
  EXPECT_EQ(LastErrorCode(), ENOEXEC);
}

}  // namespace
}  // namespace zqbpl
