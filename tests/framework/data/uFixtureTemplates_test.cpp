// The configurations the fixtures copy from a template made once per
// process: a template is built once per key, a build that failed is not
// kept, and every copy is a configuration of its own that no other copy's
// changes reach.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/framework/data/ukvdataworld.h"
#include "tests/platform/zqbtestfolder.h"
#include "tests/support/zqbtemplatefolder.h"

namespace {

using kvtest::kAdmin;

class FixtureTemplates : public TScratchFolderTest {
 protected:
  FixtureTemplates() : TScratchFolderTest("kvtemplates") {}
  // A key no other test of the process uses.
  std::string Key(const std::string& Name) const { return FDir + " " + Name; }
};

TEST_F(FixtureTemplates, ATemplateIsBuiltOncePerKeyAndEachCopyIsItsOwn) {
  int builds = 0;
  auto build = [&builds](const std::string& Folder) {
    ++builds;
    std::filesystem::create_directories(Folder + "/db");
    std::ofstream(Folder + "/db/rows", std::ios::binary) << "first";
    return true;
  };
  zqbtest::TTemplateFolders::Instance().CopyInto(Key("a"), Path("one"), build);
  zqbtest::TTemplateFolders::Instance().CopyInto(Key("a"), Path("two"), build);
  EXPECT_EQ(builds, 1);
  std::ofstream(Path("one/db/rows"), std::ios::binary | std::ios::trunc) << "changed";
  zqbtest::TTemplateFolders::Instance().CopyInto(Key("a"), Path("three"), build);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(ReadText("two/db/rows"), "first");
  EXPECT_EQ(ReadText("three/db/rows"), "first");
  // Another key builds its own.
  zqbtest::TTemplateFolders::Instance().CopyInto(Key("b"), Path("four"), build);
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(ReadText("four/db/rows"), "first");
}

TEST_F(FixtureTemplates, AFailedBuildLeavesItsResultButIsNotKept) {
  int builds = 0;
  auto failing = [&builds](const std::string& Folder) {
    ++builds;
    std::ofstream(Folder + "/half", std::ios::binary) << "half made";
    return false;
  };
  zqbtest::TTemplateFolders::Instance().CopyInto(Key("failing"), Path("one"), failing);
  EXPECT_EQ(ReadText("one/half"), "half made");
  zqbtest::TTemplateFolders::Instance().CopyInto(Key("failing"), Path("two"), failing);
  EXPECT_EQ(builds, 2);
  // A build that raises keeps nothing either, and the error reaches the test.
  auto raising = [](const std::string&) -> bool { throw std::runtime_error("no room"); };
  EXPECT_THROW(zqbtest::TTemplateFolders::Instance().CopyInto(Key("raising"), Path("three"), raising),
               std::runtime_error);
  EXPECT_THROW(zqbtest::TTemplateFolders::Instance().CopyInto(Key("raising"), Path("three"), raising),
               std::runtime_error);
}

// Whether Statement runs on "app" of the configuration in Folder.
bool RunsOnApp(const std::string& Folder, const std::u16string& Statement) {
  TZQBEngineManager engine;
  engine.Settings().SetConfigPath(kvtest::U16(Folder));
  engine.Settings().SetCharacterSet(csUnicode);
  engine.Open();
  bool ran = true;
  {
    TZQBLocalSessionManager session(&engine, false, true);
    session.SetManagerFactory(nullptr);
    session.Open(u"host:1", u"check", u"check");
    session.Login(u"Administrator", kAdmin);
    TZQBDatabaseManager* app = session.OpenDatabase(u"app", ltShared);
    try {
      kvtest::Run(app, Statement);
    } catch (const std::exception&) {
      ran = false;
    }
    session.CloseDatabase(app);
    session.Close();
  }
  engine.Close();
  return ran;
}

TEST_F(FixtureTemplates, ATestsChangesToItsConfigurationReachNoOtherCopy) {
  kvtest::PrepareAppConfiguration(Path("first"));
  ASSERT_TRUE(RunsOnApp(Path("first"), u"DROP TABLE Items"));
  EXPECT_FALSE(RunsOnApp(Path("first"), u"SELECT N FROM Items"));
  kvtest::PrepareAppConfiguration(Path("second"));
  EXPECT_TRUE(RunsOnApp(Path("second"), u"SELECT N FROM Items"));
  EXPECT_TRUE(RunsOnApp(Path("second"), u"SELECT FullName FROM People"));
}

}  // namespace
