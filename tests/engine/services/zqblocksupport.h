// Doubles shared by the lock, configuration-object and log manager tests: a
// lockable object that answers given regions and keeps a text as its stored
// form, the lock manager of a session, a shared (non-exclusive) operating-
// system file manager and a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/services/zqblockmgr.h"
#include "engine/services/zqbosfilemgr.h"
#include "platform/zqbpltext.h"

namespace zqblocktest {

struct TRegion {
  int32_t Offset = 0;
  int32_t Range = 0;
  int32_t Index = -1;
};

// A lockable object with given regions. Its stored form is Payload (a
// length-prefixed text); Validate refuses the text "bad".
class TTestObject : public TZQBLockableConfigObject {
 public:
  explicit TTestObject(std::u16string AName = u"Test", int32_t ACharacterSet = 1)
      : FCharacterSet(ACharacterSet) {
    SetName(AName);
  }
  std::u16string TypeName = u"configuration";
  std::map<TZQBLockType, TRegion> Regions;
  int32_t Timeout = -1;  // -1: the base's default time-outs
  std::u16string Payload;
  bool Modified = false;
  int LoadCount = 0;
  int ResetCount = 0;

  std::u16string GetTypeName() const override { return TypeName; }
  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
  bool GetModified() const override { return Modified; }
  void SetModified(bool Value) override { Modified = Value; }
  void Save(TZQBMemoryStream& Stream, bool) override { Stream.WriteString(Payload); }
  void Load(TZQBMemoryStream& Stream) override {
    ++LoadCount;
    Payload.clear();
    Stream.ReadString(Payload);
  }
  void Validate() override {
    if (Payload == u"bad") throw EZQBException(100, u"invalid object");
  }
  void Reset() override { ++ResetCount; }
  int32_t GetLockSpaceOffset(TZQBLockType T) const override { return Find(T).Offset; }
  int32_t GetLockSpaceRange(TZQBLockType T) const override { return Find(T).Range; }
  int32_t GetLockIndex(TZQBLockType T) const override { return Find(T).Index; }
  int32_t GetLockTimeout(TZQBLockType T) const override {
    return Timeout >= 0 ? Timeout : TZQBLockableConfigObject::GetLockTimeout(T);
  }

 private:
  TRegion Find(TZQBLockType T) const {
    auto it = Regions.find(T);
    return it == Regions.end() ? TRegion{} : it->second;
  }
  int32_t FCharacterSet;
};

// The configuration's regions of the lock-file map.
inline void UseConfigRegions(TTestObject& Object) {
  using namespace ZQBLockMap;
  Object.Regions[ltTransaction] = {ConfigTransactionOffset, 1, ConfigTransactionIndex};
  Object.Regions[ltRead] = {ConfigReadWriteOffset, RegionRange, ConfigReadWriteIndex};
  Object.Regions[ltWrite] = {ConfigReadWriteOffset, RegionRange, ConfigReadWriteIndex};
}

// The lock manager of one session: keeps the slot and the check itself.
class TTestLockManager : public TZQBLockManager {
 public:
  TTestLockManager(TZQBLockableConfigObject* Object, TZQBFileManager* Files, std::u16string AFolder)
      : TZQBLockManager(Object, Files), Folder(std::move(AFolder)) {
    SetFileName(u"Test.ZQBLck");
  }
  ~TTestLockManager() override {
    try {
      Close();
    } catch (...) {
    }
  }
  std::u16string Folder;
  int32_t Slot = 0;
  bool Checked = false;
  std::u16string DropError;

  std::u16string GetFullFileName() override { return Folder + FileName(); }
  int32_t GetSessionLockSlot() override { return Slot; }
  void SetSessionLockSlot(int32_t Value) override { Slot = Value; }
  bool GetSessionChecked() override { return Checked; }
  void SetSessionChecked(bool Value) override { Checked = Value; }
  int32_t GetReadWriteLockCount() override { return ZQBLockMap::ConfigReadWriteLockCount; }
  void DoDropError(const std::u16string& Message) override { DropError = Message; }
};

// The engine's plain operating-system manager: files shared between processes.
class TSharedOSFileManager : public TZQBOSFileManager {
 public:
  TSharedOSFileManager() { Initialize(); }
  bool GetExclusiveFileAccess() override { return false; }
  int64_t GetMaximumLockedFileSize() override { return 128000000000LL; }
};

// A fresh folder under the temporary folder, removed at the end; Path ends
// with a separator.
class TScratchFolder {
 public:
  TScratchFolder() {
    // Outside a test (a benchmark borrowing a fixture) the folder is numbered.
    static int32_t untested = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "_" + info->name()
                                       : "run" + std::to_string(++untested);
    // A parameterized test's names hold '/' ("Cases/Suite", "Name/0"): one
    // folder, not a chain of them that the removal would leave behind.
    for (char& c : name)
      if (c == '/') c = '_';
    FPath = std::filesystem::temp_directory_path() /
            ("zqblock_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  ~TScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::u16string Path() const { return zqbpl::Utf8ToUtf16(FPath.string() + "/"); }
  std::string NativePath(const std::string& Name) const { return (FPath / Name).string(); }

 private:
  std::filesystem::path FPath;
};

// The engine error code of what Action raises, 0 when it raises nothing.
inline int32_t ErrorCodeOf(const std::function<void()>& Action, std::u16string* Message = nullptr) {
  try {
    Action();
  } catch (const EZQBException& E) {
    if (Message) *Message = E.Message();
    return E.ErrorCode();
  }
  return 0;
}

inline std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }

}  // namespace zqblocktest
