// Stores and their files over the real local store manager, through a
// logged-in session: the folder made at open, a file streamed in and out,
// listings, copies of 0, 65,536 and 65,537 bytes inside a store and between
// two stores (identical bytes), names that would leave the store refused
// with 1306, a cancelled copy that keeps neither a partial file nor loses an
// earlier one, drop with and without the contents, unique file roots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/catalog/zqbstores.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/database/zqbstoremgr.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"
#include "tests/support/zqbreadfile.h"

namespace {

using namespace zqbsessiondbtest;
using zqbsessiontest::ErrorCodeOf;

class LocalStoreFiles : public TSessionDbWorld {
 protected:
  void SetUp() override {
    TSessionDbWorld::SetUp();
    for (const char16_t* name : {u"s", u"t"}) {
      TZQBStore* store = Session().BeginCreateStore(name);
      store->SetPath(name);
      Session().EndCreateStore(store);
    }
  }
  TZQBLocalStoreManager& Open(const std::u16string& Name) {
    auto* manager = dynamic_cast<TZQBLocalStoreManager*>(Session().OpenStore(Name, ltShared, true));
    EXPECT_NE(manager, nullptr);
    return *manager;
  }
  void Close(TZQBLocalStoreManager& Manager) {
    TZQBStoreManager* held = &Manager;
    Session().CloseStore(held);
  }
  std::string Bytes(const std::string& Leaf) const {
    return zqbtest::ReadFileText(Path(Leaf));
  }
  static std::string Pattern(size_t Size) {
    std::string data(Size, '\0');
    for (size_t i = 0; i < Size; ++i) data[i] = char((i * 31 + i / 251) & 0xFF);
    return data;
  }
  // Streams Data into the store's file through the manager.
  static void Write(TZQBLocalStoreManager& Manager, const std::u16string& File,
                    const std::string& Data) {
    TZQBMemoryStream stream(1);
    stream.Write(Data.data(), int32_t(Data.size()));
    stream.Position(0);
    Manager.BeginWriteFile(File);
    if (!Data.empty()) {
      EXPECT_EQ(Manager.WriteFile(stream, int32_t(Data.size())), int32_t(Data.size()));
    }
    Manager.EndWriteFile();
  }
  std::vector<std::string> Listing(const std::string& Folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path(Folder)))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(LocalStoreFiles, AStoreMakesItsFolderStreamsAFileAndListsIt) {
  ASSERT_FALSE(std::filesystem::exists(Path("s")));
  TZQBLocalStoreManager& store = Open(u"s");
  EXPECT_TRUE(store.Opened());
  EXPECT_EQ(U8(store.GetStorePath()), Path("s"));
  EXPECT_TRUE(std::filesystem::is_directory(Path("s")));
  Write(store, u"a.txt", "hello store");
  EXPECT_EQ(Bytes("s/a.txt"), "hello store");
  EXPECT_EQ(Listing("s"), (std::vector<std::string>{"a.txt"}));

  store.RefreshFiles(u"*.*");
  ASSERT_EQ(store.FilesList().NumStoreFiles(), 1);
  EXPECT_EQ(U8(store.FilesList().StoreFiles(0).Name()), "a.txt");
  EXPECT_EQ(store.FilesList().StoreFiles(0).Size(), 11);
  EXPECT_EQ(store.FilesList().StoreFiles(0).FileType(), ZQB_STORE_FILE_ORDINARY);
  store.RefreshFiles(u"*.bak");
  EXPECT_EQ(store.FilesList().NumStoreFiles(), 0);

  TZQBMemoryStream read(1);
  EXPECT_EQ(store.BeginReadFile(u"a.txt"), 11);
  EXPECT_EQ(store.ReadFile(read, 100), 11);
  EXPECT_EQ(store.ReadFile(read, 100), 0);
  store.EndReadFile();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.Memory()), 11), "hello store");

  // Two opens, two closes; the store is closed after the second.
  TZQBLocalStoreManager& again = Open(u"s");
  EXPECT_EQ(&again, &store);
  EXPECT_EQ(store.UseCount(), 2);
  Close(again);
  EXPECT_TRUE(store.Opened());
  Close(store);
  EXPECT_FALSE(store.Opened());
}

TEST_F(LocalStoreFiles, CopiesInsideAStoreAndBetweenStoresKeepEveryByte) {
  TZQBLocalStoreManager& s = Open(u"s");
  Open(u"t");
  for (size_t size : {size_t(0), size_t(65536), size_t(65537)}) {
    SCOPED_TRACE(size);
    const std::string data = Pattern(size);
    Write(s, u"src.bin", data);
    EXPECT_TRUE(Session().CopyStoreFile(u"s", u"src.bin", u"copy.bin", u""));
    EXPECT_EQ(Bytes("s/copy.bin"), data);
    EXPECT_TRUE(Session().CopyStoreFile(u"s", u"src.bin", u"moved.bin", u"t"));
    EXPECT_EQ(Bytes("t/moved.bin"), data);
  }
  // No work file stays behind.
  EXPECT_EQ(Listing("s"), (std::vector<std::string>{"copy.bin", "src.bin"}));
  EXPECT_EQ(Listing("t"), (std::vector<std::string>{"moved.bin"}));
}

TEST_F(LocalStoreFiles, ACancelledCopyKeepsNoPartialFileAndTheEarlierFileWhole) {
  TZQBLocalStoreManager& s = Open(u"s");
  Open(u"t");
  Write(s, u"src.bin", Pattern(3 * 65536));
  Write(s, u"copy.bin", "earlier");
  std::vector<std::u16string> messages;
  Session().SetOnStatusMessage([&](const std::u16string& Text) { messages.push_back(Text); });
  Session().SetOnProgress([](int32_t, bool& Continue) { Continue = false; });
  // Every chunk of a copy between stores asks.
  Session().SetProgressInterval(0);
  EXPECT_FALSE(Session().CopyStoreFile(u"s", u"src.bin", u"copy.bin", u""));
  EXPECT_EQ(Bytes("s/copy.bin"), "earlier");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(U8(messages.back()), "The copy of the file src.bin in the store s did not complete");
  EXPECT_FALSE(Session().CopyStoreFile(u"s", u"src.bin", u"moved.bin", u"t"));
  EXPECT_EQ(Listing("s"), (std::vector<std::string>{"copy.bin", "src.bin"}));
  EXPECT_TRUE(Listing("t").empty());
  Session().SetOnProgress(nullptr);
}

TEST_F(LocalStoreFiles, NamesThatWouldLeaveTheStoreAre1306AndTouchNothing) {
  TZQBLocalStoreManager& s = Open(u"s");
  Write(s, u"a.txt", "a");
  std::ofstream(Path("outside.txt")) << "outside";
  for (const char16_t* name :
       {u"../outside.txt", u"..", u".", u"sub/a.txt", u"..\\outside.txt", u"C:a.txt", u""}) {
    SCOPED_TRACE(U8(name));
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { s.BeginReadFile(name); }, &message), 1306);
    EXPECT_EQ(ErrorCodeOf([&] { s.BeginWriteFile(name); }), 1306);
    EXPECT_EQ(ErrorCodeOf([&] { s.DeleteFile(name); }), 1306);
    EXPECT_EQ(ErrorCodeOf([&] { s.RenameFile(u"a.txt", name); }), 1306);
    EXPECT_EQ(ErrorCodeOf([&] { s.CopyFile(name, u"b.txt"); }), 1306);
    EXPECT_EQ(ErrorCodeOf([&] { s.RefreshFiles(name); }), 1306);
    EXPECT_EQ(ErrorCodeOf([&] { Session().CopyStoreFile(u"s", name, u"b.txt", u"t"); }), 1306);
  }
  EXPECT_FALSE(s.Reading() || s.Writing());
  EXPECT_EQ(Bytes("outside.txt"), "outside");
  EXPECT_EQ(Listing("s"), (std::vector<std::string>{"a.txt"}));
  // Renames and deletes of plain names work; a missing file is no error.
  s.RenameFile(u"a.txt", u"b.txt");
  s.DeleteFile(u"b.txt");
  s.DeleteFile(u"b.txt");
  EXPECT_TRUE(Listing("s").empty());
}

// A symbolic link planted in a store's folder is never followed: reading,
// copying or writing through it fails, and the file it names is neither
// shown nor changed.
TEST_F(LocalStoreFiles, ALinkPlantedInTheStoreIsNeverFollowed) {
  TZQBLocalStoreManager& s = Open(u"s");
  Open(u"t");
  std::ofstream(Path("outside.txt")) << "outside-secret-line";
  std::filesystem::create_symlink(Path("outside.txt"), Path("s/link.txt"));
  std::u16string message;
  EXPECT_NE(ErrorCodeOf([&] { s.BeginReadFile(u"link.txt"); }, &message), 0);
  EXPECT_EQ(U8(message).find("outside-secret"), std::string::npos) << U8(message);
  EXPECT_NE(ErrorCodeOf([&] { s.CopyFile(u"link.txt", u"copy.txt"); }, &message), 0);
  EXPECT_NE(ErrorCodeOf([&] { Session().CopyStoreFile(u"s", u"link.txt", u"copy.txt", u"t"); },
                        &message),
            0);
  EXPECT_EQ(U8(message).find("outside-secret"), std::string::npos) << U8(message);
  EXPECT_FALSE(std::filesystem::exists(Path("s/copy.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("t/copy.txt")));
  // A link planted under the work name of a write is not written through.
  std::filesystem::create_symlink(Path("outside.txt"), Path("s/new.txt.Tmp"));
  ErrorCodeOf([&] { Write(s, u"new.txt", "replaced"); });
  EXPECT_EQ(Bytes("outside.txt"), "outside-secret-line");
  // The listing leaves the link out.
  s.RefreshFiles(u"*.*");
  for (int32_t i = 0; i < s.FilesList().NumStoreFiles(); ++i)
    EXPECT_NE(U8(s.FilesList().StoreFiles(i).Name()), "link.txt");
}

TEST_F(LocalStoreFiles, DropKeepsOrDeletesTheContentsAndUniqueRootsAreFree) {
  TZQBLocalStoreManager& s = Open(u"s");
  Write(s, u"a.txt", "a");
  const std::u16string root = s.GetUniqueFileRoot(u"Upd", u".ZQBUpd");
  EXPECT_FALSE(root.empty());
  Write(s, root + u".ZQBUpd", "x");
  EXPECT_NE(s.GetUniqueFileRoot(u"Upd", u".ZQBUpd"), root);
  Close(s);

  Session().DropStore(u"s", true);
  EXPECT_EQ(Listing("s").size(), 2u);
  TZQBLocalStoreManager& t = Open(u"t");
  Write(t, u"b.txt", "b");
  Close(t);
  Session().DropStore(u"t", false);
  EXPECT_FALSE(std::filesystem::exists(Path("t")));
}

}  // namespace
