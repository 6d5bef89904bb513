// File manager table, use counts, access rules, in-process locks, the file
// stream and the path helpers, over a small test manager whose capabilities
// each test chooses.
#include "engine/services/zqbfilemgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbmath.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "platform/zqbpltext.h"

namespace {

// Tallies kept outside the file objects, because a test reads them after the manager may already
// have freed the file that did the counting.
struct TEvents {
  int32_t LastCloses = 0;  // closes that brought the use count to 0
  int32_t Deletes = 0;
  int32_t Renames = 0;
};

// File object backed by a byte vector instead of a disk. Its contents last as long as the object
// does, so a file the manager drops from its table loses its data too.
class TTestFile : public TZQBFile {
 public:
  // Events is held by reference and is not owned, so it must outlive the file's last call that
  // counts something.
  TTestFile(TZQBFileManager* Owner, const std::u16string& Name, TZQBFileOptions Options,
            TEvents& Events)
      : TZQBFile(Owner, Name, Options), FEvents(Events) {}
  int64_t GetFileSize() override { return int64_t(FData.size()); }
  // Shrinking cuts the tail; growing fills the new bytes with zeros, as vector::resize does.
  void SetFileSize(int64_t Value) override { FData.resize(size_t(Value)); }
  // Created and modified differ (11 and 22), so a stream that mixes the two up is noticed by the
  // tests that read them.
  int64_t GetFileCreated() override { return 11; }
  int64_t GetFileModified() override { return 22; }
  // The base class lowers the use count, so the count is read on both sides of that call. Going
  // from 2 to 1 counts nothing, 1 to 0 counts once, and closing a file that is already unused
  // counts nothing because wasOpen is false.
  void Close(bool ForceClose) override {
    bool wasOpen = UseCount() > 0;
    TZQBFile::Close(ForceClose);
    if (wasOpen && UseCount() == 0) ++FEvents.LastCloses;
  }
  // Counts the request and leaves FData alone; whether the file also leaves the table is up to the
  // manager, which the tests check separately.
  void Delete() override { ++FEvents.Deletes; }
  void Rename(const std::u16string& NewFileName) override {
    // The base call that follows is still needed: TableStaysSorted reads the new name back through
    // FileName().
    ++FEvents.Renames;
    TZQBFile::Rename(NewFileName);
  }
  using TZQBFile::Read;
  using TZQBFile::Write;
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer) override {
    if (Offset < 0 || Count <= 0 || Offset >= int64_t(FData.size())) return 0;
    // Gives a short count at the end of the data: with 50 bytes, a read of 10 at offset 44 yields
    // 6. The guard above makes the difference positive, and the minimum with Count keeps it within
    // 32 bits.
    int32_t n = int32_t(std::min<int64_t>(Count, int64_t(FData.size()) - Offset));
    std::memcpy(Buffer, FData.data() + Offset, size_t(n));
    return n;
  }
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override {
    if (Offset < 0 || Count <= 0) return 0;
    // A write past the end first extends the data. With 10 bytes held, writing 5 at offset 20
    // resizes to 25 and leaves bytes 10 to 19 zero. The sum is formed in 64 bits because Offset
    // is.
    if (FData.size() < size_t(Offset + Count)) FData.resize(size_t(Offset + Count));
    std::memcpy(FData.data() + Offset, Buffer, size_t(Count));
    return Count;
  }

 private:
  std::vector<uint8_t> FData;
  TEvents& FEvents;
};

// Manager whose three capabilities are fixed at construction. It makes TTestFile objects, so
// nothing reaches a real file system through them.
class TTestFileManager : public TZQBFileManager {
 public:
  TTestFileManager(bool Exclusive, bool Virtual, bool CaseInsensitive = true)
      : FExclusive(Exclusive), FVirtual(Virtual), FCase(CaseInsensitive) {
    // Called here and not from the base constructor, since by now the flags are set and virtual
    // calls resolve to the overrides of this class. Overrides of a class derived from this one are
    // not yet in effect at this point.
    Initialize();
  }
  bool GetExclusiveFileAccess() override { return FExclusive; }
  bool GetVirtualOnly() override { return FVirtual; }
  bool GetCaseInsensitive() override { return FCase; }
  std::unique_ptr<TZQBFile> CreateFileObject(const std::u16string& FileName,
                                             TZQBFileOptions Options) override {
    // Every file of one manager gets the same Events, so the tallies are per manager, transient
    // file objects included.
    return std::make_unique<TTestFile>(this, FileName, Options, Events);
  }
  TEvents Events;

 private:
  bool FExclusive, FVirtual, FCase;
};

// Turns the outcome of an action into text for comparison. An action that raises nothing yields
// "no error", which fails a check for a message; exceptions of other types pass through and fail
// the test.
std::string ErrorText(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EZQBException& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(FileManager, TwoOpensShareOneFileAndCloseOnce) {
  // Both release orders run, as the shared file must not depend on the stream that opened it
  // first.
  for (bool firstFreedFirst : {true, false}) {
    TTestFileManager manager(false, false);
    auto a = manager.OpenFile(u"C:\\DB\\T.ZQBTbl", {foLockable});
    auto b = manager.OpenFile(u"C:\\DB\\T.ZQBTbl", {foLockable});
    ASSERT_EQ(a->FileObject(), b->FileObject());
    EXPECT_EQ(a->FileObject()->UseCount(), 2);
    EXPECT_EQ(manager.NumFiles(), 1);
    if (firstFreedFirst)
      a.reset();
    else
      b.reset();
    // One stream is left, so the use count went from 2 to 1 and the file is still open.
    EXPECT_EQ(manager.Events.LastCloses, 0);
    EXPECT_EQ(manager.NumFiles(), 1);
    // One of the two pointers is already empty and resetting it does nothing; the other gives up
    // the last use.
    a.reset();
    b.reset();
    EXPECT_EQ(manager.Events.LastCloses, 1);
    // Neither exclusive nor virtual: the object leaves the table.
    EXPECT_EQ(manager.NumFiles(), 0);
  }
}

// Exclusive use conflicts in both directions: an exclusive open fails while the file is in use,
// and a plain open fails while it is held exclusively. The inner blocks end the streams so that
// the next step starts with an unused file.
TEST(FileManager, ExclusiveOpenOfAFileInUseIsDenied) {
  TTestFileManager manager(true, false);
  const std::u16string name = u"C:\\DB\\Orders.ZQBTbl";
  const std::string denied =
      "ZorbricDB Error #600 File manager error (Access denied to the file C:\\DB\\Orders.ZQBTbl)";
  {
    auto first = manager.OpenFile(name, {foLockable});
    EXPECT_EQ(ErrorText([&] { manager.OpenFile(name, {foExclusive}); }), denied);
    // Creating over a file in use is refused as well, even with no options set.
    EXPECT_EQ(ErrorText([&] { manager.CreateFile(name, {}); }), denied);
  }
  {
    auto first = manager.OpenFile(name, {foExclusive});
    EXPECT_EQ(ErrorText([&] { manager.OpenFile(name, {}); }), denied);
  }
  // Unused and kept (exclusive manager): any options, which replace the old.
  ASSERT_EQ(manager.NumFiles(), 1);
  // The file was last opened with foExclusive. The stream is kept in a variable so that the file
  // counts as in use for the exclusive attempt below.
  auto again = manager.OpenFile(name, {foReadOnly});
  EXPECT_EQ(again->Options(), (TZQBFileOptions{foReadOnly}));
  // Caught by hand here because the code and the bare message are checked apart: ErrorMsg() lacks
  // the "ZorbricDB Error #600" prefix that what() carries.
  try {
    manager.OpenFile(name, {foExclusive});
    FAIL();
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 600);
    EXPECT_EQ(e.ErrorMsg(),
              u"File manager error (Access denied to the file C:\\DB\\Orders.ZQBTbl)");
  }
}

TEST(FileManager, NamesCompareWithoutCaseAndTrailingSpaces) {
  TTestFileManager manager(true, false);
  auto a = manager.OpenFile(u"C:\\DB\\A.ZQBTbl", {});
  auto b = manager.OpenFile(u"c:\\db\\a.zqbtbl  ", {});
  EXPECT_EQ(a->FileObject(), b->FileObject());
  EXPECT_EQ(manager.NumFiles(), 1);

  // The third argument turns case folding off, so "A" and "a" become two entries.
  TTestFileManager sensitive(true, false, false);
  auto c = sensitive.OpenFile(u"A", {});
  auto d = sensitive.OpenFile(u"a", {});
  EXPECT_NE(c->FileObject(), d->FileObject());
  EXPECT_EQ(sensitive.NumFiles(), 2);
}

TEST(FileManager, NamesOfOneLongFolderAreFoundAndSortedAsWholeNames) {
  // Names that share starts of every length with each other, names that
  // begin other names, differ only in case or in trailing blanks.
  const std::u16string folder = u"C:\\Data\\Databases\\Everyday\\";
  // Sixteen names, of which "abcdefgh" and "abcdefgH" fall together when case is ignored. The
  // table then holds 15 entries, and 16 when case counts.
  std::vector<std::u16string> leaves = {u"a",        u"ab",       u"abcdefgh",  u"abcdefghi",
                                        u"abcdefgH", u"abcdefg",  u"abcdefgh1", u"b",
                                        u"Table1",   u"table10",  u"TABLE100",  u"table2",
                                        u"tablé",    u"Tablf",    u"t",         u"zzzzzzzzzzzzzzzz"};
  for (bool insensitive : {true, false}) {
    SCOPED_TRACE(insensitive ? "ignoring case" : "case sensitive");
    TTestFileManager manager(true, true, insensitive);
    // Declared after the manager, so the streams are destroyed before the manager whose files they
    // use.
    std::vector<std::unique_ptr<TZQBFileStream>> streams;
    for (const std::u16string& leaf : leaves) {
      // Without this skip, creating "abcdefgH" while ignoring case would hit the entry for
      // "abcdefgh", which is in use, and be denied.
      if (manager.FileExists(folder + leaf, {})) continue;
      streams.push_back(manager.CreateFile(folder + leaf, {}));
    }
    // Picks the order the manager is expected to sort by, so the checks below hold for both modes.
    auto compare = [&](std::u16string_view A, std::u16string_view B) {
      return insensitive ? CompareIgnoreCase(A, B) : CompareCaseSensitive(A, B);
    };
    // Strictly less between neighbours shows two things at once: the table is sorted and holds no
    // name twice.
    for (int32_t i = 1; i < manager.NumFiles(); ++i)
      EXPECT_LT(compare(manager.Files(i - 1)->FileName(), manager.Files(i)->FileName()), 0);
    for (const std::u16string& leaf : leaves) {
      for (const std::u16string& asked : {folder + leaf, folder + leaf + u"  "}) {
        int32_t pos = -1;
        // Stops the test on a miss, since pos is used as an index on the next line.
        ASSERT_TRUE(manager.FindFile(asked, pos)) << zqbpl::Utf16ToUtf8(asked);
        EXPECT_EQ(compare(manager.Files(pos)->FileName(), asked), 0);
      }
      std::u16string upper = leaf;
      // Folds only a to z, so the accented letter in "tablé" keeps its form.
      for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
      // When case counts, the upper-case spelling is found only if it is itself in the list. That
      // holds for "TABLE100" alone; "TABLE10", for example, must be missing.
      const bool known =
          insensitive || std::find(leaves.begin(), leaves.end(), upper) != leaves.end();
      int32_t pos = -1;
      EXPECT_EQ(manager.FindFile(folder + upper, pos), known) << zqbpl::Utf16ToUtf8(upper);
    }
    // A name absent from the table: its place keeps the order.
    int32_t pos = -1;
    // On a miss, pos is the place where the name would be inserted. Ignoring case, "abcdefgg"
    // belongs between "abcdefg" and "abcdefgh".
    EXPECT_FALSE(manager.FindFile(folder + u"abcdefgg", pos));
    ASSERT_GT(pos, 0);
    EXPECT_LT(compare(manager.Files(pos - 1)->FileName(), folder + u"abcdefgg"), 0);
    EXPECT_GT(compare(manager.Files(pos)->FileName(), folder + u"abcdefgg"), 0);
  }
}

TEST(FileManager, TableStaysSorted) {
  TTestFileManager manager(true, false);
  // The returned stream is dropped at once, leaving the files unused but still in the table of an
  // exclusive manager. That is why C can be renamed below.
  for (const char16_t* name : {u"M", u"C", u"X", u"A", u"P"}) manager.CreateFile(name, {});
  // The entry has to move from second place to the end; changing the name in place would break the
  // order that lookups depend on.
  manager.RenameFile(u"C", u"Z");
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < manager.NumFiles(); ++i) names.push_back(manager.Files(i)->FileName());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"M", u"P", u"X", u"Z"}));
  EXPECT_EQ(manager.Events.Renames, 1);
}

// A is held open throughout while B is unused, so each refusal can be traced to A being in use.
TEST(FileManager, RenameAndDeleteRules) {
  TTestFileManager manager(true, false);
  auto inUse = manager.CreateFile(u"A", {});
  manager.CreateFile(u"B", {});
  // The target "a" matches the entry A when case is ignored. The message names the target as the
  // caller spelled it.
  EXPECT_NE(ErrorText([&] { manager.RenameFile(u"B", u"a"); }).find("Access denied to the file a"),
            std::string::npos);
  // Here the source is the file in use, so the message names A and not the new name.
  EXPECT_NE(ErrorText([&] { manager.RenameFile(u"A", u"C"); }).find("Access denied to the file A"),
            std::string::npos);
  EXPECT_NE(ErrorText([&] { manager.DeleteFile(u"A"); }).find("Access denied to the file A"),
            std::string::npos);
  manager.DeleteFile(u"B");
  EXPECT_EQ(manager.Events.Deletes, 1);
  EXPECT_FALSE(manager.FileExists(u"B", {}));
  // A name the table does not hold goes through a transient object.
  manager.DeleteFile(u"Elsewhere");
  manager.RenameFile(u"Elsewhere", u"Other");
  EXPECT_EQ(manager.Events.Deletes, 2);
  // Just the transient rename is counted: the two denied ones were refused before reaching a file
  // object.
  EXPECT_EQ(manager.Events.Renames, 1);
  EXPECT_EQ(manager.NumFiles(), 1);
}

// A virtual-only manager has no files beyond its table, so an unknown name is an error here, where
// RenameAndDeleteRules shows another manager handing it to a transient object. A failed rename
// reports the source, X.
TEST(FileManager, VirtualOnlyReportsNotFound) {
  TTestFileManager manager(true, true);
  const std::string expected = "ZorbricDB Error #600 File manager error (File X not found)";
  EXPECT_EQ(ErrorText([&] { manager.OpenFile(u"X", {}); }), expected);
  EXPECT_EQ(ErrorText([&] { manager.DeleteFile(u"X"); }), expected);
  EXPECT_EQ(ErrorText([&] { manager.RenameFile(u"X", u"Y"); }), expected);
  EXPECT_EQ(manager.NumFiles(), 0);
}

// An exclusive manager otherwise keeps an unused file in its table; foTemporary makes the last
// close delete it and remove the entry.
TEST(FileManager, TemporaryFileIsDeletedWithItsLastStream) {
  TTestFileManager manager(true, false);
  auto a = manager.CreateFile(u"T.tmp", {foTemporary, foExclusive});
  a.reset();
  EXPECT_EQ(manager.Events.Deletes, 1);
  EXPECT_FALSE(manager.FileExists(u"T.tmp", {}));
}

// The file object exists by the time its CreateNew raises, so the manager must not leave an entry
// behind for a file that was never created.
TEST(FileManager, FailedCreateLeavesTableUnchanged) {
  class TFailingFile : public TTestFile {
   public:
    using TTestFile::TTestFile;
    std::unique_ptr<TZQBFileStream> CreateNew() override {
      FileManager()->RaiseCreateError(FileName(), u"Disk not ready");
      // Satisfies the return type; RaiseCreateError is expected to throw before this.
      return nullptr;
    }
  };
  class TFailingManager : public TTestFileManager {
   public:
    TFailingManager() : TTestFileManager(true, false) {}
    std::unique_ptr<TZQBFile> CreateFileObject(const std::u16string& FileName,
                                               TZQBFileOptions Options) override {
      return std::make_unique<TFailingFile>(this, FileName, Options, Events);
    }
  } manager;
  EXPECT_EQ(ErrorText([&] { manager.CreateFile(u"C:\\x.dat", {}); }),
            "ZorbricDB Error #600 File manager error (Cannot create file C:\\x.dat (OS Error: Disk "
            "not ready))");
  EXPECT_EQ(manager.NumFiles(), 0);
}

// A lock covers Offset up to, but not including, Offset + Length. Two locks conflict when they
// share a byte, even on the same stream, while touching ranges do not.
TEST(FileManager, InProcessLocks) {
  struct TCase {
    int64_t Offset, Length;
    bool Granted;
  };
  // Each row runs on the locks left by the rows above it.
  const TCase cases[] = {
      {100, 10, true},                 // 100..109
      {109, 1, false},                 // inside
      {110, 5, true},                  // right after
      {95, 6, false},                  // 95..100 reaches 100
      {95, 5, true},                   // 95..99
      {95, 6, false},                  // same begin
      {100, 1, false},                 // same begin, other length
      {90, 1, true},   {0, 90, true},  // 0..89
      {89, 1, false},
  };
  TTestFileManager manager(true, false);
  auto stream = manager.CreateFile(u"L", {});
  for (const TCase& c : cases)
    EXPECT_EQ(stream->LockRegion(c.Offset, c.Length), c.Granted) << c.Offset << "," << c.Length;
  EXPECT_TRUE(stream->UnlockRegion(100, 99));  // the length is not compared
  // The previous call already removed this lock, so there is nothing left that begins at 100.
  EXPECT_FALSE(stream->UnlockRegion(100, 10));
  EXPECT_TRUE(stream->LockRegion(100, 10));
  // Byte 101 is inside the lock 100..109 but is not its beginning, and a lock is found by where it
  // begins.
  EXPECT_FALSE(stream->UnlockRegion(101, 1));
  // Lengths near the 64-bit end do not overflow.
  EXPECT_TRUE(stream->LockRegion(INT64_MAX - 5, 100));
  // INT64_MAX - 5 plus 100 does not fit in 64 bits. If the end wrapped to a negative number, this
  // byte would look free.
  EXPECT_FALSE(stream->LockRegion(INT64_MAX - 1, 1));
}

// A part released out of an in-process lock: the lock becomes the pieces
// before and after it (each a lock of its own), the part is free; a part not
// inside one lock releases nothing.
TEST(FileManager, InProcessPartOfALockReleased) {
  TTestFileManager manager(true, false);
  auto stream = manager.CreateFile(u"P", {});
  ASSERT_TRUE(stream->LockRegion(10, 10));  // 10..19
  ASSERT_TRUE(stream->LockRegion(30, 3));   // 30..32
  // Refused in turn: starts before a lock, runs past its end (18..20), spans two locks and the gap
  // between, lies just after a lock, runs one byte too far (30..33), has no length, has a negative
  // offset.
  struct TCase {
    int64_t Offset, Length;
  } refused[] = {{9, 2}, {18, 3}, {19, 12}, {20, 1}, {30, 4}, {5, 0}, {-1, 2}};
  for (const TCase& c : refused)
    EXPECT_FALSE(stream->UnlockPart(c.Offset, c.Length)) << c.Offset << "," << c.Length;
  EXPECT_TRUE(stream->UnlockPart(13, 3));  // 10..12 and 16..19 stay
  EXPECT_TRUE(stream->UnlockPart(30, 3));  // a whole lock
  // The parts released may be locked again; the pieces are still held,
  // each as a lock of its own.
  EXPECT_TRUE(stream->LockRegion(13, 3));
  EXPECT_TRUE(stream->LockRegion(30, 3));
  // The first and last byte of both remaining pieces, 10..12 and 16..19.
  for (int64_t offset : {10, 12, 16, 19}) EXPECT_FALSE(stream->LockRegion(offset, 1)) << offset;
  // Cutting at the very end leaves one piece, 16..18, and no empty piece after it.
  EXPECT_TRUE(stream->UnlockPart(19, 1));
  EXPECT_TRUE(stream->LockRegion(19, 1));
  // Touching locks such as 10..12 and 13..15 are not merged, or the count would be lower.
  EXPECT_EQ(stream->FileObject()->NumLocks(), 5);  // 10..12, 13..15, 16..18, 19, 30..32
  // Lengths near the 64-bit end do not overflow.
  ASSERT_TRUE(stream->LockRegion(INT64_MAX - 5, 100));
  // Frees INT64_MAX - 3 and INT64_MAX - 2. The two bytes before them and everything from INT64_MAX
  // - 1 on stay held, as the next checks show.
  EXPECT_TRUE(stream->UnlockPart(INT64_MAX - 3, 2));
  EXPECT_FALSE(stream->LockRegion(INT64_MAX - 5, 1));
  EXPECT_FALSE(stream->LockRegion(INT64_MAX - 1, 1));
  EXPECT_TRUE(stream->LockRegion(INT64_MAX - 3, 2));
}

TEST(FileManager, LocksAreReleasedWithTheLastUseButTheSessionCountStays) {
  TTestFileManager manager(true, false);
  auto a = manager.CreateFile(u"L", {foLockable});
  // This raw pointer stays usable after both streams are gone because an exclusive manager keeps
  // the unused file object in its table.
  TZQBFile* file = a->FileObject();
  auto b = manager.OpenFile(u"L", {});
  ASSERT_TRUE(a->LockRegion(10, 1));
  EXPECT_FALSE(b->LockRegion(10, 1));  // same file object, either stream
  EXPECT_EQ(a->ExclusiveIncSessionCount(), 1);
  EXPECT_EQ(b->ExclusiveIncSessionCount(), 2);
  a->ExclusiveSetReadWriteLockCount(4);
  EXPECT_TRUE(a->ExclusiveReadLock(2, 0));
  EXPECT_TRUE(b->ExclusiveReadLock(2, 0));
  // Both streams hold a read lock on entry 2, and a write lock cannot join them.
  EXPECT_FALSE(b->ExclusiveWriteLock(2, 0));
  EXPECT_FALSE(a->ExclusiveReadLock(4, 0));  // beyond the count
  EXPECT_TRUE(a->ExclusiveLockRow(7));
  EXPECT_FALSE(b->ExclusiveLockRow(7));
  a.reset();
  // Freeing one of two streams releases nothing, not even the lock it took itself. The count is 1
  // although a row lock and read locks are held too, so NumLocks covers region locks alone.
  EXPECT_EQ(file->NumLocks(), 1);
  b.reset();
  EXPECT_EQ(file->NumLocks(), 0);
  // Closing streams does not lower the session count; that takes an explicit
  // ExclusiveDecSessionCount, as at the end of this test.
  EXPECT_EQ(file->SessionCount(), 2);
  auto c = manager.OpenFile(u"L", {});
  // Region 10 and row 7 were both locked before the last close, so granting them again shows that
  // they were released.
  EXPECT_TRUE(c->LockRegion(10, 1));
  EXPECT_TRUE(c->ExclusiveLockRow(7));
  c->ExclusiveSetReadWriteLockCount(1);  // the array was emptied: a new count
  EXPECT_TRUE(c->ExclusiveWriteLock(0, 0));
  EXPECT_TRUE(c->ExclusiveWriteUnlock(0));
  c->ExclusiveDecSessionCount();
  EXPECT_EQ(file->SessionCount(), 1);
}

// Row 0 can be neither locked nor unlocked. A held row is refused even to the stream that holds
// it, and a second unlock fails. The largest 32-bit row number is accepted.
TEST(FileManager, RowLocks) {
  TTestFileManager manager(true, false);
  auto s = manager.CreateFile(u"R", {});
  EXPECT_FALSE(s->ExclusiveLockRow(0));
  EXPECT_FALSE(s->ExclusiveUnlockRow(0));
  EXPECT_TRUE(s->ExclusiveLockRow(5));
  EXPECT_FALSE(s->ExclusiveLockRow(5));
  EXPECT_TRUE(s->ExclusiveUnlockRow(5));
  EXPECT_FALSE(s->ExclusiveUnlockRow(5));
  EXPECT_TRUE(s->ExclusiveLockRow(2147483647));
}

TEST(FileManager, StreamPositionSeekAndSize) {
  TTestFileManager manager(true, false);
  auto s = manager.CreateFile(u"S", {});
  std::vector<uint8_t> bytes(100, 7);
  EXPECT_EQ(s->Write(bytes.data(), 100), 100);
  EXPECT_EQ(s->Position(), 100);
  // Counted back from the end: 100 - 10 = 90.
  EXPECT_EQ(s->Seek(-10, orEnd), 90);
  // The position was 90, past the new end, so it is pulled back to 50.
  s->SetSize(50);
  EXPECT_EQ(s->Position(), 50);
  EXPECT_EQ(s->Size(), 50);
  s->SetPosition(40);
  TZQBBytes into(8);
  // The byte-array form never passes the caller's array.
  EXPECT_EQ(s->Read(into, 4, 100), 4);
  EXPECT_EQ(s->Position(), 44);
  EXPECT_EQ(s->Created(), 11);
  EXPECT_EQ(s->Modified(), 22);
  EXPECT_EQ(s->FileName(), u"S");
}

TEST(FileManager, FileNamesAndStatistics) {
  TTestFileManager manager(true, false);
  for (const char16_t* name :
       {u"C:\\DB\\Orders.ZQBTbl", u"C:\\DB\\Orders.ZQBIdx", u"C:\\DB\\Items.ZQBTbl"})
    manager.CreateFile(name, {});
  TZQBStringsList names;
  // The pattern is matched against the whole path without regard to case. The results come back
  // without folder or extension, in table order.
  manager.GetFileNames(u"c:\\db\\*.zqbtbl", false, names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings()[0], u"Items");
  EXPECT_EQ(names.Strings()[1], u"Orders");
  TZQBStringsList withExtensions;
  manager.GetFileNames(u"*Orders*", true, withExtensions);
  ASSERT_EQ(withExtensions.Count(), 2);
  EXPECT_EQ(withExtensions.Strings()[0], u"Orders.ZQBIdx");

  TZQBIOStatistics sum;
  // A leftover value that must be gone afterwards, showing that the sum starts from zero and not
  // from what the caller passed in.
  sum.Hits = 99;
  manager.GetFileIOStatistics(u"*", sum);
  EXPECT_EQ(sum.FileName, u"*");
  EXPECT_EQ(sum.Hits, 0);
  EXPECT_EQ(sum.HitRatio, 0);
  EXPECT_EQ(sum.BlockSize, 0);
  TZQBIOStatisticsArray all;
  manager.GetAllFileIOStatistics(all);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].FileName, u"C:\\DB\\Items.ZQBTbl");
  EXPECT_EQ(manager.FileSize(u"C:\\DB\\ITEMS.ZQBTBL", {}), 0);
  EXPECT_EQ(manager.FileCreation(u"C:\\DB\\Items.ZQBTbl", {}), 11);
  // An unknown name gives 0, not the 22 that a TTestFile reports.
  EXPECT_EQ(manager.FileModification(u"none", {}), 0);
}

// Results are fixed-point numbers with four decimals, rounded to two: 0.67 is 6700. The ratio is
// the first argument over the sum of both, the average is the second over the first, and a zero
// divisor gives 0. The half in 0.125 rounds up.
TEST(FileManager, HitRatioAndAverage) {
  EXPECT_EQ(CalculateHitRatio(0, 0), 0);
  EXPECT_EQ(CalculateHitRatio(2, 1), 6700);  // 0.6667 -> 0.67
  EXPECT_EQ(CalculateHitRatio(1, 0), 10000);
  EXPECT_EQ(CalculateHitRatio(1, 7), 1300);  // 0.125 -> 0.13
  EXPECT_EQ(CalculateAverage(0, 100), 0);
  EXPECT_EQ(CalculateAverage(3, 10), 33300);  // 3.3333 -> 3.33
  // INT64_MAX scaled by 10000 cannot be represented, so the result stops near the top of the
  // range. Starting 100 units below the maximum leaves room for rounding to a multiple of 100.
  EXPECT_EQ(CalculateAverage(1, INT64_MAX), RoundCurrency(INT64_MAX - 100, 2));
}

TEST(FileManager, ResetFreesEveryFile) {
  TTestFileManager manager(true, false);
  manager.CreateFile(u"A", {});
  manager.CreateFile(u"B", {});
  manager.FlushFiles(true);
  manager.Reset();
  EXPECT_EQ(manager.NumFiles(), 0);
}

TEST(PathHelpers, Table) {
  struct TCase {
    const char16_t* Input;
    std::u16string (*Helper)(std::u16string_view);
    const char16_t* Expected;
  };
  // RemoveFileExtension can also be called with a second argument. The lambda wraps the
  // one-argument form, and as it captures nothing it converts to the plain function pointer of the
  // table.
  auto noExtension = [](std::u16string_view s) { return RemoveFileExtension(s); };
  // Edge cases worth keeping: blanks around a path are trimmed, an empty path gets no separator, a
  // name without a folder is returned as its own directory, and ExtractFileExtension looks past
  // separators (".b\\file") where RemoveFileExtension does not.
  const TCase cases[] = {
      {u"C:\\Data\\", ExcludeTrailingBackslash, u"C:\\Data"},
      {u" C:\\Data ", ExcludeTrailingBackslash, u"C:\\Data"},
      {u"/data/", ExcludeTrailingBackslash, u"/data"},
      {u"C:\\Data", IncludeTrailingBackslash, u"C:\\Data\\"},
      {u"C:\\Data\\", IncludeTrailingBackslash, u"C:\\Data\\"},
      {u"/srv/db", IncludeTrailingBackslash, u"/srv/db/"},
      {u"/srv/db/", IncludeTrailingBackslash, u"/srv/db/"},
      {u"  /srv/db  ", IncludeTrailingBackslash, u"/srv/db/"},
      {u"C:/Data\\db", IncludeTrailingBackslash, u"C:/Data\\db\\"},
      {u"db", IncludeTrailingBackslash, u"db\\"},
      {u"", IncludeTrailingBackslash, u""},
      {u"C:\\Data\\T.ZQBTbl", ExtractFileDirectory, u"C:\\Data"},
      {u"T.ZQBTbl", ExtractFileDirectory, u"T.ZQBTbl"},
      {u"/srv/db/T.ZQBTbl", ExtractFileDirectory, u"/srv/db"},
      {u"C:\\Data\\T.ZQBTbl", ExtractFileName, u"T.ZQBTbl"},
      {u"/srv/db/T.ZQBTbl", ExtractFileName, u"T.ZQBTbl"},
      {u"C:\\a.b\\file", noExtension, u"C:\\a.b\\file"},
      {u"C:\\a.b\\file.txt", noExtension, u"C:\\a.b\\file"},
      {u"C:\\a.b\\file", ExtractFileExtension, u".b\\file"},
      {u"file", ExtractFileExtension, u""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(c.Helper(c.Input), c.Expected) << zqbpl::Utf16ToUtf8(c.Input);

  // A given extension is removed only if the name ends in it, ignoring case; otherwise the name
  // stays whole.
  EXPECT_EQ(RemoveFileExtension(u"T.ZQBTbl", u".zqbtbl"), u"T");
  EXPECT_EQ(RemoveFileExtension(u"T.ZQBTbl", u".ZQBIdx"), u"T.ZQBTbl");
  EXPECT_EQ(ChangeFileExtension(u"T.old", u".OLD", u".new"), u"T.new");
  // With no old extension to replace, the new one is appended.
  EXPECT_EQ(ChangeFileExtension(u"T", u".OLD", u".new"), u"T.new");
  EXPECT_EQ(ChangeFileExtension(u"T.old ", u"", u".new"), u"T.old.new");
  // Replaces just the last extension, whatever it is.
  EXPECT_EQ(ReplaceFileExtension(u"a.b.c", u".x"), u"a.b.x");
  EXPECT_EQ(ReplaceFileExtension(u"abc", u".x"), u"abc.x");
  EXPECT_FALSE(IsRelativePath(u"\\share"));
  EXPECT_FALSE(IsRelativePath(u"C:\\x"));
  EXPECT_FALSE(IsRelativePath(u"/srv/x"));
  EXPECT_TRUE(IsRelativePath(u"x\\y"));
  // A drive letter without a separator after it still depends on a current folder, so it counts as
  // relative; a leading slash or backslash does not.
  EXPECT_TRUE(IsRelativePath(u"C:x"));
  EXPECT_TRUE(IsRelativePath(u""));
}
