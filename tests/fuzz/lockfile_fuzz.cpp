// libFuzzer target over the lock file and its lock manager: three sessions of
// one process (each with its own open of the file, so that their byte-range
// locks conflict as those of two processes do) open an existing lock file of
// any content, take slots and lock and unlock the configuration, the log and
// three users in the order the input gives. After every step the sessions'
// lock states must agree with what the file allows (see README, Lock file):
//   - open sessions hold different slots;
//   - an exclusive lock on an object excludes every other session's shared
//     and exclusive lock on it, a write lock every other read and write lock,
//     and only one session holds an object's transaction lock.
//
// Input: byte 0 bit 0 the file exists before the first open, byte 1 its
// length in units of 64 bytes, then its bytes, then steps of two bytes:
//   byte 0  bits 0-1 session (modulo 3), bits 2-3 0 open, 1 close, 2 lock,
//           3 unlock
//   byte 1  bits 0-2 object (modulo 5: configuration, log, users 1 to 3),
//           bits 3-5 lock type among those the object has a region for
//           (configuration and log: read, write, transaction modulo 3;
//           users: shared, exclusive modulo 2)
// Locks are tried once (time-out 0). A step may fail only with the lock
// errors 300 and 301 and the session-count error 504; anything else is a
// finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/zqblockmgr.h"
#include "platform/zqbpltext.h"
#include "tests/engine/services/zqblocksupport.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using namespace zqblocktest;
using zqbfuzz::Check;
using zqbfuzz::Step;

constexpr int kSessions = 3;
constexpr int kObjects = 5;
constexpr size_t kMaxSteps = 256;

// The folder of the lock file, removed when the run ends.
const std::string& Folder() {
  static const std::string* folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zqbfuzz_lockXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* path = new std::string(pattern + "/");
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return path;
  }();
  return *folder;
}

struct TSession {
  TTestObject Owner{u"Config"};
  TTestLockManager Locks;
  std::vector<std::unique_ptr<TTestObject>> Objects;

  TSession(TZQBFileManager& Files, const std::u16string& Path) : Locks(&Owner, &Files, Path) {
    using namespace ZQBLockMap;
    const char16_t* names[kObjects] = {u"Config", u"Log", u"User1", u"User2", u"User3"};
    for (int i = 0; i < kObjects; ++i) {
      auto object = std::make_unique<TTestObject>(names[i]);
      object->Timeout = 0;
      if (i == 0) UseConfigRegions(*object);
      if (i == 1) {
        object->Regions[ltTransaction] = {LogTransactionOffset, 1, LogTransactionIndex};
        object->Regions[ltRead] = {LogReadWriteOffset, RegionRange, LogReadWriteIndex};
        object->Regions[ltWrite] = {LogReadWriteOffset, RegionRange, LogReadWriteIndex};
      }
      if (i >= 2) {
        object->Regions[ltShared] = {UserOffset(i - 1), RegionRange, UserIndex(i - 1)};
        object->Regions[ltExclusive] = {UserOffset(i - 1), RegionRange, UserIndex(i - 1)};
      }
      Objects.push_back(std::move(object));
    }
  }
  // The locks of a closed session went with its file: its objects forget them.
  void Forget() {
    for (auto& object : Objects) {
      for (TZQBLockType t : {ltShared, ltExclusive, ltRead, ltWrite, ltTransaction})
        object->Unlock(t);
      while (object->TransactionLockCount() > 0) object->DecTransactionLockCount();
    }
  }
};

bool Holds(const TSession& S, int Object, TZQBLockState State) {
  return S.Locks.Opened() && S.Objects[size_t(Object)]->LockState().Contains(State);
}

void CheckInvariants(TSession* const* Sessions) {
  for (int a = 0; a < kSessions; ++a) {
    const TSession& s = *Sessions[a];
    for (int b = a + 1; b < kSessions; ++b) {
      const TSession& t = *Sessions[b];
      if (s.Locks.Opened() && t.Locks.Opened())
        Check(const_cast<TSession&>(s).Locks.SessionLockSlot() !=
              const_cast<TSession&>(t).Locks.SessionLockSlot());
      for (int o = 0; o < kObjects; ++o) {
        for (const auto& [x, y] : {std::pair{&s, &t}, std::pair{&t, &s}}) {
          if (Holds(*x, o, lsExclusiveLocked))
            Check(!Holds(*y, o, lsSharedLocked) && !Holds(*y, o, lsExclusiveLocked));
          if (Holds(*x, o, lsWriteLocked))
            Check(!Holds(*y, o, lsReadLocked) && !Holds(*y, o, lsWriteLocked));
        }
        Check(!(Holds(s, o, lsTransactionLocked) && Holds(t, o, lsTransactionLocked)));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  static TSharedOSFileManager* files = new TSharedOSFileManager();
  const std::u16string folder = zqbpl::Utf8ToUtf16(Folder());
  const std::string path = Folder() + "Test.ZQBLck";
  std::filesystem::remove(path);
  const size_t length = std::min(size_t(Data[1]) * 64, Size - 2);
  if ((Data[0] & 1) != 0) {
    std::unique_ptr<TZQBFileStream> stream = files->CreateFile(folder + u"Test.ZQBLck", {});
    if (length > 0) stream->Write(Data + 2, int32_t(length));
  }
  {
    std::vector<std::unique_ptr<TSession>> owned;
    TSession* sessions[kSessions];
    for (int i = 0; i < kSessions; ++i) {
      owned.push_back(std::make_unique<TSession>(*files, folder));
      sessions[i] = owned.back().get();
    }
    const uint8_t* steps = Data + 2 + length;
    const size_t count = std::min((Size - 2 - length) / 2, kMaxSteps);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t a = steps[2 * i];
      const uint8_t b = steps[2 * i + 1];
      TSession& s = *sessions[(a & 3) % kSessions];
      TTestObject& object = *s.Objects[size_t((b & 7) % kObjects)];
      // The lock types the object has a region for.
      const int kind = (b >> 3) & 7;
      const auto type = (b & 7) % kObjects >= 2 ? (kind % 2 == 0 ? ltShared : ltExclusive)
                                                : TZQBLockType(ltRead + kind % 3);
      switch ((a >> 2) & 3) {
        case 0:
          Step({504}, false, [&] { s.Locks.Open(); });
          break;
        case 1:
          Step({}, false, [&] { s.Locks.Close(); });
          s.Forget();
          break;
        case 2:
          if (s.Locks.Opened()) Step({300}, false, [&] { s.Locks.LockObject(&object, type, 0); });
          break;
        default:
          if (s.Locks.Opened()) Step({301}, false, [&] { s.Locks.UnlockObject(&object, type); });
          break;
      }
      CheckInvariants(sessions);
    }
  }
  return 0;
}
