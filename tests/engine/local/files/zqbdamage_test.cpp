// Damaged table files, one table of cases: small real files (rows, an index,
// BLOB values, a change log) are written, a few bytes of one file are
// changed, and one operation must end in its error. Each operation runs on
// a worker thread with a bounded wait, so a walk that no longer ends fails
// the run instead of hanging it; after the error no stored byte has changed
// and no stream grew beyond what the files hold.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "tests/engine/local/files/zqbindexnavtest.h"

using namespace zqblocaltest;
using namespace zqbindextest;

namespace {

// The table writes its index pages with this size and PageAt computes offsets from it, so the two
// must stay equal or a patch lands in the middle of another page. The small page also makes 200
// keys spread over several leaves, which the cases rely on.
constexpr int32_t IndexPageSize = 512;
// Keys 1 to 200 go into both indexes. Walk takes its step bound from this number, and the verify
// findings that name a key count of 200 repeat it, so a change here has to be carried into those
// texts.
constexpr int32_t IndexedRows = 200;

// The table double with its BLOB values in a real BLOB file.
class TDamageTable : public TIndexTable {
 public:
  using TIndexTable::TIndexTable;

  // Forwards to the real BLOB file. The capacity is noted before the read because a caller may
  // already have sized the stream from the row's slot; ReadBlobBlock covers the other half, the
  // growth during a read that fails.
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                      bool) override {
    // What a reader is handed says what was allocated on the slot's word.
    LargestStream = std::max<int64_t>(LargestStream, BlobStream->Capacity());
    Blob->ReadStream(RowVersion, BlockNumber, BlobStream);
  }
  // Forwards to the real BLOB file and leaves BlockNumber to it, so a new value's first block
  // number gets back to the caller.
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZQBMemoryStream* BlobStream,
                       int32_t, int32_t& CompressedSize) override {
    Blob->WriteStream(RowVersion, BlockNumber, BlobStream);
    // No compression takes place here, so the stored size reported is the plain length of the
    // stream.
    CompressedSize = BlobStream->Size();
  }

  // Not owned: TWorld holds the manager and sets this in Build. Both overrides use it without a
  // check, so no BLOB value may be read or written through the table before that.
  TZQBBlobManager* Blob = nullptr;
  // High-water mark of stream capacity in bytes. The test sets it to 0 just before the operation
  // and afterwards holds it against the size of all files together.
  int64_t LargestStream = 0;
};

// The files of one case. Members are freed in reverse: the managers before
// the table they report to.
struct TWorld {
  // The order of the AddIndex calls fixes the index numbers used everywhere below: 0 is ByInt, 1
  // is the unique PK. Encrypted and PageSize are set before Build creates any file, since the
  // files are laid out from them.
  explicit TWorld(bool Encrypted) {
    Files.Initialize();
    Table = std::make_unique<TDamageTable>(Files, Settings);
    Table->Encrypted = Encrypted;
    Table->PageSize = IndexPageSize;
    Table->AddIndex(u"ByInt", ZQBIndexTypeIndex, {ColInt});
    // Unique keys: a page's count cuts its entries without moving them.
    Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  }

  // Writes the sound files that each case then damages. Every manager has to be in Table->Files,
  // because Flush, Reopen, FilesSize and the byte comparison of the test go through that list.
  // Values, log record and index keys are written straight through their managers; only the five
  // rows go in through a row navigator.
  void Build() {
    Rows = Table->CreateRowFile();
    Blob = std::make_unique<TZQBBlobManager>(Table.get());
    Table->Files.push_back(Blob.get());
    Blob->CreateAndOpen();
    Table->Blob = Blob.get();
    Log = std::make_unique<TZQBPublishedUpdatesManager>(Table.get());
    Table->Files.push_back(Log.get());
    Log->CreateAndOpen();
    Index = Table->CreateIndexFile();

    // Five rows; the second (version 2) gets a BLOB value of three blocks,
    // whose slot is written below.
    TZQBRowsetNavigator nav(Rows.get());
    TNewRow row(*Table);
    for (int32_t id = 1; id <= 5; ++id) {
      int32_t number = 0, counter = 0;
      nav.Insert(Rows->GetLastVersion(), row.Set(id, u"row", id), number, counter);
    }
    TZQBMemoryStream value(Settings.CharacterSet());
    // The 1200 bytes fill three blocks: the first two hold 998 and the third the remaining 202.
    // That 202 reappears in the error of the case that cuts TotalSize to 1100, where only 102
    // bytes would be left for block 3.
    const TZQBBytes data = Pattern(1200);
    value.Write(data.data(), int32_t(data.size()));
    // Zero asks for a new chain; WriteStream replaces it with the number of the chain's first
    // block, which the row's slot needs below.
    int32_t first = 0;
    Blob->WriteStream(2, first, &value);
    // One record of the change log over three blocks.
    TZQBMemoryStream record(Settings.CharacterSet());
    // With 512-byte blocks the record takes 499 bytes in its first block, 503 in the second and 98
    // in the third, so block 2 is a continuation with a link that a case can turn on itself.
    const TZQBBytes bytes = Pattern(1100);
    record.Write(bytes.data(), int32_t(bytes.size()));
    Log->WriteStream(&record);
    // Two indexes of several leaves.
    for (int32_t index = 0; index < 2; ++index) {
      // The entries are inserted without matching rows: only rows 1 to 5 exist, while the entries
      // name row numbers up to 200. That is enough for walks and searches that stay inside the
      // index file.
      TZQBIndexNavigator writer(Index.get(), index);
      TKeyMaker keys(Table->Indexes[size_t(index)].get(), Settings.CharacterSet());
      for (int32_t i = 1; i <= IndexedRows; ++i) {
        TRow r;
        r.Int = i;
        r.RowID = i;
        r.Number = i;
        writer.Insert(keys.Key(r), i);
      }
    }
    // Everything cached must be in the files before the slot is patched. A row still waiting to be
    // written would otherwise go over the patched bytes later.
    Flush();
    // Row 2's BLOB slot: presence, first block, stored size.
    const int32_t slot = Table->FColumns.GetColumn(3)->RowOffset();
    Patch(Files, RowFile(), RowAt(2, slot), {1});
    PatchInt32(RowFile(), RowAt(2, slot + 1), first);
    PatchInt32(RowFile(), RowAt(2, slot + 5), int32_t(data.size()));
    // Closing and opening drops the cached row 2, so the next read takes the patched slot from the
    // file.
    Rows->Close();
    Rows->Open();
    // Reads the value once while everything is sound. A wrongly patched slot raises its error
    // here, in the set-up, and is not mistaken for the effect of a case's damage.
    ReadBlobValue(2);
    Leaves = LeafChain();
  }

  // Files without a stream are skipped. Cases that close the row file in their damage step depend
  // on this, here and in Reopen: the file stays closed until the operation itself opens it.
  void Flush() {
    for (TZQBTableFileManager* file : Table->Files)
      if (file->FileStream()) file->FlushFile(false);
  }
  // Every open file read again from disk.
  void Reopen() {
    // Patches go to the stored bytes behind the managers' backs, so a page or header already
    // cached would hide them. Callers with unsaved changes call Flush first.
    for (TZQBTableFileManager* file : Table->Files) {
      if (!file->FileStream()) continue;
      file->Close();
      file->Open();
    }
  }

  // Page numbers of the leaves of index 0 in key order. Entries of one leaf follow each other in
  // the walk, so comparing with the last number collected is enough to list each leaf once.
  std::vector<int32_t> LeafChain() {
    std::vector<int32_t> leaves;
    TZQBIndexNavigator nav(Index.get(), 0);
    bool changes = false;
    for (bool ok = nav.First(changes); ok; ok = nav.Next(changes))
      if (leaves.empty() || leaves.back() != nav.Page()->Number())
        leaves.push_back(nav.Page()->Number());
    return leaves;
  }

  // The bytes repeat only after 251 positions (byte 20 is 260 % 251 = 9), so blocks of 503 payload
  // bytes begin at different points of the pattern. Being static, it lets a case rebuild a value
  // without reading it from its world.
  static TZQBBytes Pattern(int32_t Size) {
    TZQBBytes bytes(size_t(Size), 0);
    for (int32_t i = 0; i < Size; ++i) bytes[size_t(i)] = uint8_t(i * 13 % 251);
    return bytes;
  }

  std::u16string RowFile() { return Rows->FullFileName(); }
  std::u16string IndexFile() { return Index->FullFileName(); }
  std::u16string BlobFile() { return Blob->FullFileName(); }
  std::u16string LogFile() { return Log->FullFileName(); }
  // Rows are numbered from 1 and stored without gaps behind the header area, so row 3 begins two
  // row buffers after it. Within a row the cases use offset 0 for NextNumber and 4 for Status.
  int64_t RowAt(int32_t Number, int32_t Offset) {
    return ZQBRowsetAvailableHeaderSize + int64_t(Number - 1) * Rows->BufferSize() + Offset;
  }
  // Page 2 begins 512 bytes after the header area. What lies at offset 5 depends on the page: in a
  // leaf it is the four-byte PriorNumber, in an inner page the two-byte KeyCount, so check the
  // page's type before patching there.
  int64_t PageAt(int32_t Number, int32_t Offset) {
    return ZQBIndexAvailableHeaderSize + int64_t(Number - 1) * IndexPageSize + Offset;
  }
  // The first block of a value and its continuations differ in layout. NextNumber is at 0 in both,
  // but Size is at 13 in the first block, behind TotalSize at 9, and at 5 in a continuation.
  int64_t BlockAt(int32_t Number, int32_t Offset) {
    return ZQBBlobAvailableHeaderSize + int64_t(Number - 1) * Table->BlobBlock + Offset;
  }
  // In a record's first block offset 5 holds the total size; in a continuation the same offset
  // holds the size of that block's own part.
  int64_t LogBlockAt(int32_t Number, int32_t Offset) {
    return ZQBPublishAvailableHeaderSize + int64_t(Number - 1) * Table->PublishBlock + Offset;
  }
  // Changes the stored file only. An open manager goes on using what it has cached until Reopen.
  void PatchInt32(const std::u16string& File, int64_t Offset, int32_t Value) {
    Patch(Files, File, Offset, Int32Bytes(Value));
  }

  // An enciphered header is deciphered, changed at Offset and enciphered
  // again, as a writer with the table's password would leave it.
  void PatchEncipheredHeader(TZQBTableFileManager& File, int32_t Offset, uint8_t Value) {
    // Only the header's actual size is deciphered and put back, so the bytes behind it keep their
    // stored form. The cases close the file before calling this.
    const int32_t size = File.ActualHeaderSize();
    std::vector<uint8_t> bytes = ReadAll(Files, File.FullFileName());
    TZQBMemoryStream header(Settings.CharacterSet());
    header.Write(bytes.data(), size);
    header.InitEncryption(Settings.EncryptionPasswordDigest());
    // Write left the position at the end, and Decrypt is given only a length, so the stream has to
    // be set back to the start first. The same holds before Encrypt below.
    header.SetPosition(int64_t(0));
    header.Decrypt(size);
    header.Memory()[Offset] = Value;
    header.SetPosition(int64_t(0));
    header.Encrypt(size);
    Patch(Files, File.FullFileName(), 0,
          std::vector<uint8_t>(header.Memory(), header.Memory() + size));
  }

  // Counts what is stored, not what is cached. A read that trusts a size field claiming 256 MB
  // would grow its stream far beyond this sum.
  int64_t FilesSize() {
    int64_t total = 0;
    for (TZQBTableFileManager* file : Table->Files)
      total += int64_t(ReadAll(Files, file->FullFileName()).size());
    return total;
  }

  void Delete(int32_t Number) {
    // Each helper makes its own navigator, so no position or cached row of an earlier step carries
    // over; a second Delete of the same row has to find out from the row file that it is gone.
    TZQBRowsetNavigator nav(Rows.get());
    int32_t counter = 0;
    nav.Delete(nullptr, Number, counter);
  }
  void Insert(int32_t ID) {
    TZQBRowsetNavigator nav(Rows.get());
    TNewRow row(*Table);
    int32_t number = 0, counter = 0;
    nav.Insert(Rows->GetLastVersion(), row.Set(ID, u"new", ID), number, counter);
  }
  // Walks the index to its end; the walk may not take more steps than the
  // index has entries.
  void Walk(bool Backward, int32_t IndexNumber = 0) {
    // The bound is 4 * 200 = 800 steps, more than a sound walk can need. Passing it throws 9999, a
    // code no case expects, so a ring in the leaf chain shows up as a wrong error code instead of
    // running into the time limit of RunBounded.
    TZQBIndexNavigator nav(Index.get(), IndexNumber);
    bool changes = false;
    int32_t steps = 0;
    for (bool ok = Backward ? nav.Last(changes) : nav.First(changes); ok;
         ok = Backward ? nav.Prior(changes) : nav.Next(changes))
      if (++steps > 4 * IndexedRows) throw EZQBException(9999, u"the walk passed every entry");
  }
  // The loop body is empty because moving from row to row is what is tested. There is no step
  // count here; a row walk that does not end is caught by the time limit of RunBounded.
  void WalkRows() {
    TZQBRowsetNavigator nav(Rows.get());
    bool changes = false;
    for (bool ok = nav.First(changes); ok; ok = nav.Next(changes)) {
    }
  }
  void WalkRowsBackward() {
    TZQBRowsetNavigator nav(Rows.get());
    bool changes = false;
    for (bool ok = nav.Last(changes); ok; ok = nav.Prior(changes)) {
    }
  }
  void ReadRow(int32_t Number) {
    TZQBRowsetNavigator nav(Rows.get());
    bool changes = false;
    nav.GotoNumber(Number, 1, changes);
  }
  // Adds one entry to index 0 that names row 1. The caller passes 500, above the keys 1 to 200
  // that Build wrote, so the key is new.
  void InsertKey(int32_t Int) {
    TZQBIndexNavigator writer(Index.get(), 0);
    TKeyMaker keys(Table->Indexes[0].get(), Settings.CharacterSet());
    TRow r;
    r.Int = Int;
    r.RowID = Int;
    r.Number = 1;
    writer.Insert(keys.Key(r), 1);
  }
  // The root page of an index, an inner page over the leaves.
  int32_t Root(int32_t IndexNumber) {
    // RootNumber answers for the index selected last, so the selection has to come first. It stays
    // in force afterwards: the three-level test relies on it when it asks for ActiveIndex after
    // Root(1).
    Index->SetIndexNumber(IndexNumber);
    return Index->RootNumber();
  }
  // Searches an index for the key Int.
  void Search(int32_t Int, int32_t IndexNumber) {
    // The search result is dropped, as the callers only look for the exception. The three-level
    // test calls the navigator itself because it needs the key found.
    TZQBIndexNavigator nav(Index.get(), IndexNumber);
    TKeyMaker keys(Table->Indexes[size_t(IndexNumber)].get(), Settings.CharacterSet());
    TRow r;
    r.Int = Int;
    bool changes = false;
    nav.Search(keys.Key(r), 0, false, changes);
  }
  // Positioning on the row is not enough to read the BLOB file; asking column 3 for its bytes
  // makes the value load from the block and size in the row's slot.
  void ReadBlobValue(int32_t Number) {
    TZQBRowsetNavigator nav(Rows.get());
    bool changes = false;
    nav.GotoNumber(Number, 1, changes);
    nav.RowValues()->Items(3)->AsBytes();
  }
  // Reads a chain without going through a row's slot, so damage in the BLOB file is met by itself.
  // On failure the capacity the stream had reached is kept, and the bare throw passes the same
  // exception on to RunBounded.
  void ReadBlobBlock(int32_t Version, int32_t First) {
    TZQBMemoryStream stream(Settings.CharacterSet());
    try {
      Blob->ReadStream(Version, First, &stream);
    } catch (...) {
      Table->LargestStream = std::max<int64_t>(Table->LargestStream, stream.Capacity());
      throw;
    }
  }
  // Block 1 is where the only record starts. ReadStream moves number on, hence the variable. As in
  // ReadBlobBlock, the capacity is noted when the read fails.
  void ReadLogRecord() {
    TZQBMemoryStream stream(Settings.CharacterSet());
    int32_t number = 1;
    try {
      Log->ReadStream(number, &stream);
    } catch (...) {
      Table->LargestStream = std::max<int64_t>(Table->LargestStream, stream.Capacity());
      throw;
    }
  }

  // Files and Settings stand before Table because the table is constructed from them; being
  // declared first, they are also destroyed last.
  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
  std::unique_ptr<TDamageTable> Table;
  std::unique_ptr<TZQBRowsetManager> Rows;
  std::unique_ptr<TZQBBlobManager> Blob;
  std::unique_ptr<TZQBPublishedUpdatesManager> Log;
  std::unique_ptr<TZQBIndexManager> Index;
  // Filled at the end of Build from the sound index 0 and not updated afterwards, so a case can
  // name a leaf after its links are broken.
  std::vector<int32_t> Leaves;
};

// Field Offset of index Index's part of the index file header.
int64_t IndexHeaderAt(int32_t Index, int32_t Offset) {
  // The header fields of the indexes follow the common file header, one group per index. For index
  // 0 the group starts at 54, so offset 16 gives ExternalKeys at byte 70, the numbers quoted in
  // the cases' texts.
  return ZQBTableFileHeaderSize + int64_t(Index) * ZQBIndexHeaderFieldsSize + Offset;
}

// One row of the damage table. Damage runs in the test's own thread and is followed by a flush and
// a reopen; Run goes to the worker of RunBounded. The three texts serve to identify the case in a
// failure.
struct TDamageCase {
  const char* FileKind;
  const char* BytesChanged;
  const char* Operation;
  int32_t Code;
  // One '%' may take the place of a page number that depends on how the tree was built. The part
  // before it must occur in the message, the part after it must end the message.
  const char16_t* Detail;  // the end of the error text
  bool Encrypted;
  std::function<void(TWorld&)> Damage;  // changes bytes, may take sound steps
  std::function<void(TWorld&)> Run;     // the operation that must fail
};

// The error code of Action run on a worker thread. A worker that does not
// end within the bound has met a loop: the run stops there, failing.
int32_t RunBounded(const TDamageCase& Case, const std::function<void()>& Action,
                   std::u16string& Message) {
  // The lock guards code, Message and done, which the worker writes and this thread reads. A
  // result of 0 means that Action ended without an exception.
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  int32_t code = -1;
  std::thread worker([&] {
    int32_t result = 0;
    std::u16string text;
    // Only EZQBException is turned into a code. An exception of another type would leave the
    // thread function, which ends the whole process through std::terminate.
    try {
      Action();
    } catch (const EZQBException& E) {
      result = E.ErrorCode();
      text = E.ErrorMsg();
    }
    std::lock_guard guard(lock);
    code = result;
    Message = text;
    done = true;
    ended.notify_one();
  });
  std::unique_lock wait(lock);
  // The predicate covers a worker that finished before the wait began as well as a spurious
  // wake-up; without it either could be taken for the wrong outcome.
  if (!ended.wait_for(wait, std::chrono::seconds(30), [&] { return done; })) {
    std::fprintf(stderr, "damage case did not end: %s, %s, %s\n", Case.FileKind,
                 Case.BytesChanged, Case.Operation);
    std::fflush(stderr);
    // A running thread cannot be stopped from outside, and this one refers to locals of this
    // function, so returning is not possible. _Exit ends the process without running destructors,
    // which is why stderr is flushed by hand first.
    std::_Exit(1);
  }
  wait.unlock();
  // The worker must have ended before the mutex and the condition variable it uses go out of
  // scope.
  worker.join();
  return code;
}

// The length test comes first because the sizes are unsigned: with a shorter Text the subtraction
// would wrap round to a huge position.
bool EndsWith(const std::u16string& Text, const std::u16string& End) {
  return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

// Numbers in brackets in the texts are byte offsets. Expected values follow from the files of
// Build: five rows make NextNumber 6, so lowering it to 4 leaves a total of 3, and a continuation
// block of 512 bytes holds 512 - 9 = 503 bytes, so a Size of 504 is one too many. A change to
// Build has to be followed through these texts.
const std::vector<TDamageCase>& Cases() {
  static const std::vector<TDamageCase> cases = {
      // ---- Index file: the leaf chain ----
      {"index", "a leaf's NextNumber names the leaf itself", "walk forward", 601,
       u"(Recursive next index page pointer (%))", false,
       [](TWorld& W) { W.PatchInt32(W.IndexFile(), W.PageAt(W.Leaves[1], 0), W.Leaves[1]); },
       [](TWorld& W) { W.Walk(false); }},
      {"index", "a leaf's PriorNumber names the leaf itself", "walk backward", 601,
       u"(Recursive prior index page pointer (%))", false,
       [](TWorld& W) { W.PatchInt32(W.IndexFile(), W.PageAt(W.Leaves[1], 5), W.Leaves[1]); },
       [](TWorld& W) { W.Walk(true); }},
      {"index", "the last leaf links on to the first, the first back to the last",
       "walk forward", 601, u"(Recursive next index page pointer (%))", false,
       [](TWorld& W) {
         // Both ends are linked, which closes the chain into a ring whose next and prior pointers
         // agree with each other.
         W.PatchInt32(W.IndexFile(), W.PageAt(W.Leaves.back(), 0), W.Leaves.front());
         W.PatchInt32(W.IndexFile(), W.PageAt(W.Leaves.front(), 5), W.Leaves.back());
       },
       [](TWorld& W) { W.Walk(false); }},
      {"index", "the last leaf links on to the first, the first back to the last",
       "walk backward", 601, u"for the next index page pointer (%)", false,
       [](TWorld& W) {
         // The same ring met from the other end gives another error. Its text ends like the key
         // count error of the three-level test, "Invalid index page N key count (K) for the next
         // index page pointer (P)".
         W.PatchInt32(W.IndexFile(), W.PageAt(W.Leaves.back(), 0), W.Leaves.front());
         W.PatchInt32(W.IndexFile(), W.PageAt(W.Leaves.front(), 5), W.Leaves.back());
       },
       [](TWorld& W) { W.Walk(true); }},
      {"index", "a leaf's NextNumber names a page beyond the file", "walk forward", 601,
       u"(Invalid index page number specified for retrieval from cache)", false,
       [](TWorld& W) { W.PatchInt32(W.IndexFile(), W.PageAt(W.Leaves[0], 0), 5000); },
       [](TWorld& W) { W.Walk(false); }},
      {"index", "a leaf's PriorNumber is negative", "walk backward", 601,
       u"(Invalid index page number specified for retrieval from cache)", false,
       [](TWorld& W) { W.PatchInt32(W.IndexFile(), W.PageAt(W.Leaves.back(), 5), -7); },
       [](TWorld& W) { W.Walk(true); }},
      // ---- Row file: delete and the free list ----
      {"rows", "none: row 2 is deleted once", "delete row 2 again", 1007,
       u"The row has been deleted since last cached for the table T1", false,
       [](TWorld& W) { W.Delete(2); },
       [](TWorld& W) { W.Delete(2); }},
      {"rows", "the header's NextFreeNumber (45) names live row 2", "insert", 601,
       u"(Invalid next free row pointer (2))", false,
       [](TWorld& W) { W.PatchInt32(W.RowFile(), ZQBTableFileNextFreeNumberOffset, 2); },
       [](TWorld& W) { W.Insert(10); }},
      {"rows", "deleted row 3's NextNumber names row 3", "insert", 601,
       u"(Invalid next free row pointer (3))", false,
       [](TWorld& W) {
         // The deleted row has to be stored before its NextNumber is patched; the flush that
         // follows every Damage would otherwise write the cached row over the patch.
         W.Delete(3);
         W.Flush();
         W.PatchInt32(W.RowFile(), W.RowAt(3, 0), 3);
       },
       [](TWorld& W) { W.Insert(10); }},
      {"rows", "deleted rows 4 and 3 link to each other; an insert takes row 4",
       "a second insert", 601, u"(Invalid next free row pointer (3))", false,
       [](TWorld& W) {
         // Deleting 3 and then 4 makes the free list 4, 3. Row 3 patched to name 4 turns it into a
         // ring. The first insert takes row 4, which leaves 3 at the head with a link to a row
         // that is live again, so the second insert must refuse pointer 3.
         W.Delete(3);
         W.Delete(4);
         W.Flush();
         W.PatchInt32(W.RowFile(), W.RowAt(3, 0), 4);
         // The insert below belongs to the damage step and already needs the patched link, so the
         // reopen done by the test would come too late.
         W.Reopen();
         W.Insert(10);
       },
       [](TWorld& W) { W.Insert(11); }},
      {"rows", "live row 2's Status (4) set to deleted, the header's NextFreeNumber (45) names it",
       "insert", 601, u"(Invalid next free row pointer (2))", false,
       [](TWorld& W) {
         // Row 2's status and the list head now agree with each other, so the status alone cannot
         // tell this row from one that was really deleted.
         Patch(W.Files, W.RowFile(), W.RowAt(2, 4), {uint8_t(ZQBRowStatusDeleted)});
         W.PatchInt32(W.RowFile(), ZQBTableFileNextFreeNumberOffset, 2);
       },
       [](TWorld& W) { W.Insert(10); }},
      {"rows", "row 4 deleted; live row 2 marked deleted links on to it from the list's head",
       "insert", 601, u"(Invalid next free row pointer (2))", false,
       [](TWorld& W) {
         // Row 4 and the header naming it are stored first, then row 2 is placed in front of it.
         // The list 2, 4 has plausible links and states but holds one row more than was deleted.
         W.Delete(4);
         W.Flush();
         Patch(W.Files, W.RowFile(), W.RowAt(2, 4), {uint8_t(ZQBRowStatusDeleted)});
         W.PatchInt32(W.RowFile(), W.RowAt(2, 0), 4);
         W.PatchInt32(W.RowFile(), ZQBTableFileNextFreeNumberOffset, 2);
       },
       [](TWorld& W) { W.Insert(10); }},
      // ---- Table file header ----
      {"rows", "the Encrypted byte (24) of a plain table's header set to 1", "open", 100,
       u"(The encryption status does not match the encryption status in the configuration or "
       u"catalog)",
       false,
       [](TWorld& W) {
         // Closed before the patch and left closed, so the Open of the operation is the first to
         // read the changed byte.
         W.Rows->Close();
         Patch(W.Files, W.RowFile(), ZQBTableFileEncryptedOffset, {1});
       },
       [](TWorld& W) { W.Rows->Open(); }},
      {"rows", "the Encrypted byte (24) of an enciphered table's header set to 0", "open", 100,
       u"(The encryption status does not match the encryption status in the configuration or "
       u"catalog)",
       true,
       [](TWorld& W) {
         W.Rows->Close();
         // A plain patch would change an enciphered byte, which deciphers to some other value than
         // 0. The helper changes the deciphered header and enciphers it again.
         W.PatchEncipheredHeader(*W.Rows, ZQBTableFileEncryptedOffset, 0);
       },
       [](TWorld& W) { W.Rows->Open(); }},
      // ---- Large objects ----
      {"rows", "row 2's BLOB slot claims 256 MB", "read the BLOB value", 601,
       u"(Invalid total size (268435456) for start BLOB block 1)", false,
       [](TWorld& W) {
         const int32_t slot = W.Table->FColumns.GetColumn(3)->RowOffset();
         // 256 << 20 is 268435456, the size quoted in the error. The chain itself stays whole with
         // its 1200 bytes, so only the slot's claim is wrong.
         W.PatchInt32(W.RowFile(), W.RowAt(2, slot + 5), 256 << 20);
       },
       [](TWorld& W) { W.ReadBlobValue(2); }},
      {"BLOB", "the first block's TotalSize (9) claims 256 MB", "read the value", 601,
       u"(Cannot find BLOB block during retrieval from cache)", false,
       [](TWorld& W) { W.PatchInt32(W.BlobFile(), W.BlockAt(1, 9), 256 << 20); },
       [](TWorld& W) { W.ReadBlobBlock(2, 1); }},
      {"BLOB", "the second block's NextNumber names the second block", "read the value", 601,
       u"(Cannot find BLOB block during retrieval from cache)", false,
       [](TWorld& W) { W.PatchInt32(W.BlobFile(), W.BlockAt(2, 0), 2); },
       [](TWorld& W) { W.ReadBlobBlock(2, 1); }},
      {"BLOB", "the second block's NextNumber names the second block", "write the value again",
       601, u"(Cannot find BLOB block during retrieval from cache)", false,
       [](TWorld& W) { W.PatchInt32(W.BlobFile(), W.BlockAt(2, 0), 2); },
       [](TWorld& W) {
         TZQBMemoryStream stream(W.Settings.CharacterSet());
         const TZQBBytes bytes = TWorld::Pattern(1200);
         stream.Write(bytes.data(), int32_t(bytes.size()));
         // Starting from block 1 makes the write go over the existing chain and so follow the
         // damaged link of block 2; with 0 it would ask for a new chain.
         int32_t first = 1;
         try {
           W.Blob->WriteStream(2, first, &stream);
         } catch (...) {
           // The rewrite stopped at the loop; the failed operation's writes
           // are dropped, as the table manager drops them.
           W.Blob->AbortWrite();
           throw;
         }
       }},
      {"BLOB", "the header's NextFreeNumber (45) names block 3, whose NextNumber is 3",
       "write a new value", 601, u"(Invalid next free BLOB block pointer (3))", false,
       [](TWorld& W) {
         // Block 3 is in use as the end of the stored value. Naming it as the free list's head,
         // with a link to itself, offers the writer a block that holds live data.
         W.PatchInt32(W.BlobFile(), ZQBTableFileNextFreeNumberOffset, 3);
         W.PatchInt32(W.BlobFile(), W.BlockAt(3, 0), 3);
       },
       [](TWorld& W) {
         TZQBMemoryStream stream(W.Settings.CharacterSet());
         stream.WriteInteger(7);
         // A first block of 0 asks for a new chain, so the write has to take a block and meets the
         // damaged free list.
         int32_t first = 0;
         W.Blob->WriteStream(9, first, &stream);
       }},
      // ---- Row file: structural fields where they are used ----
      {"rows", "row 3's Status (4) set to 2", "walk the rows", 601, u"(Invalid row 3 status (2))",
       false, [](TWorld& W) { Patch(W.Files, W.RowFile(), W.RowAt(3, 4), {2}); },
       [](TWorld& W) { W.WalkRows(); }},
      {"rows", "row 3's Status (4) set to 255", "read row 3", 601, u"(Invalid row 3 status (255))",
       false, [](TWorld& W) { Patch(W.Files, W.RowFile(), W.RowAt(3, 4), {255}); },
       [](TWorld& W) { W.ReadRow(3); }},
      {"rows", "the header's NextNumber (49) lowered from 6 to 4", "insert", 601,
       u"(Invalid total row count (3))", false,
       [](TWorld& W) { W.PatchInt32(W.RowFile(), ZQBTableFileNextNumberOffset, 4); },
       [](TWorld& W) { W.Insert(10); }},
      {"rows", "the header's NextNumber (49) lowered from 6 to 4", "walk the rows", 601,
       u"(Invalid total row count (3))", false,
       [](TWorld& W) { W.PatchInt32(W.RowFile(), ZQBTableFileNextNumberOffset, 4); },
       [](TWorld& W) { W.WalkRows(); }},
      {"rows", "the header's NextNumber (49) lowered from 6 to 4", "walk the rows backward", 601,
       u"(Invalid total row count (3))", false,
       [](TWorld& W) { W.PatchInt32(W.RowFile(), ZQBTableFileNextNumberOffset, 4); },
       [](TWorld& W) { W.WalkRowsBackward(); }},
      {"rows", "the header's NextNumber (49) lowered from 6 to 4", "read row 4 (named by an index)",
       601, u"(Invalid row number (4) beyond the last row (3))", false,
       [](TWorld& W) { W.PatchInt32(W.RowFile(), ZQBTableFileNextNumberOffset, 4); },
       [](TWorld& W) {
         // As the table manager reads the row an index entry names.
         W.Rows->PutRow(W.Rows->GetRow(4, false, 0, 1));
       }},
      {"rows", "the header's RowCount (54) set to 1000", "count the rows", 601,
       u"(Invalid row count (1000))", false,
       [](TWorld& W) { W.PatchInt32(W.RowFile(), ZQBRowsetRowCountOffset, 1000); },
       [](TWorld& W) { W.Rows->CheckedRowCount(); }},
      {"rows", "the header's RowCount (54) set to -1", "count the rows", 601,
       u"(Invalid row count (-1))", false,
       [](TWorld& W) { W.PatchInt32(W.RowFile(), ZQBRowsetRowCountOffset, -1); },
       [](TWorld& W) { W.Rows->CheckedRowCount(); }},
      // ---- Index file: the index header ----
      {"index", "the index's ExternalKeys (70) set to 2147483647", "insert a key", 601,
       u"(Invalid external index page key count (2147483647) of the index ByInt)", false,
       [](TWorld& W) { W.PatchInt32(W.IndexFile(), IndexHeaderAt(0, 16), 2147483647); },
       [](TWorld& W) {
         try {
           W.InsertKey(500);
         } catch (...) {
           // The failed operation's writes are dropped, as the table
           // manager drops them.
           W.Index->AbortWrite();
           // Throwing on keeps the error code for RunBounded, which would otherwise see a normal
           // end and report 0.
           throw;
         }
       }},
      {"index", "the index's ExternalKeys (70) set to -5", "walk forward", 601,
       u"(Invalid index page key count (-5) of the index ByInt)", false,
       [](TWorld& W) { W.PatchInt32(W.IndexFile(), IndexHeaderAt(0, 16), -5); },
       [](TWorld& W) { W.Walk(false); }},
      {"index", "the index's RootNumber (54) set to 0", "walk forward", 601,
       u"(Invalid root index page pointer (0) of the index ByInt)", false,
       [](TWorld& W) { W.PatchInt32(W.IndexFile(), IndexHeaderAt(0, 0), 0); },
       [](TWorld& W) { W.Walk(false); }},
      {"index", "the index's RootNumber (54) names a page beyond the file", "walk backward", 601,
       u"(Invalid root index page pointer (5000) of the index ByInt)", false,
       [](TWorld& W) { W.PatchInt32(W.IndexFile(), IndexHeaderAt(0, 0), 5000); },
       [](TWorld& W) { W.Walk(true); }},
      {"index", "the index's ExternalPages (66) above the pages of the file", "walk backward", 601,
       u"(Invalid index page count (100000) of the index ByInt)", false,
       [](TWorld& W) { W.PatchInt32(W.IndexFile(), IndexHeaderAt(0, 12), 100000); },
       [](TWorld& W) { W.Walk(true); }},
      // ---- Index file: key counts on the way from the root ----
      {"index", "the unique index's inner root's KeyCount (5) cut to 2", "walk backward", 601,
       u"for the next index page pointer (%)", false,
       [](TWorld& W) { Patch(W.Files, W.IndexFile(), W.PageAt(W.Root(1), 5), {2, 0}); },
       [](TWorld& W) { W.Walk(true, 1); }},
      {"index", "the unique index's inner root's KeyCount (5) cut to 2", "search the last key", 601,
       u"for the next index page pointer (%)", false,
       [](TWorld& W) { Patch(W.Files, W.IndexFile(), W.PageAt(W.Root(1), 5), {2, 0}); },
       [](TWorld& W) { W.Search(IndexedRows, 1); }},
      // ---- Large objects: the sizes of a chain ----
      {"BLOB", "the second block's Size (5) one above its payload", "read the value", 601,
       u"(Invalid BLOB block 2 size (504) for start BLOB block 1)", false,
       [](TWorld& W) { W.PatchInt32(W.BlobFile(), W.BlockAt(2, 5), 504); },
       [](TWorld& W) { W.ReadBlobBlock(2, 1); }},
      {"BLOB", "the first block's Size (13) negative", "read the value", 601,
       u"(Invalid BLOB block 1 size (-3) for start BLOB block 1)", false,
       [](TWorld& W) { W.PatchInt32(W.BlobFile(), W.BlockAt(1, 13), -3); },
       [](TWorld& W) { W.ReadBlobBlock(2, 1); }},
      {"BLOB", "the first block's TotalSize (9) cut from 1200 to 1100", "read the value", 601,
       u"(Invalid BLOB block 3 size (202) for start BLOB block 1)", false,
       [](TWorld& W) { W.PatchInt32(W.BlobFile(), W.BlockAt(1, 9), 1100); },
       [](TWorld& W) { W.ReadBlobBlock(2, 1); }},
      // ---- Change log ----
      {"change log", "the record's second block links to itself", "read the record", 601,
       u"(Cannot find published updates log block during retrieval from cache)", false,
       [](TWorld& W) { W.PatchInt32(W.LogFile(), W.LogBlockAt(2, 0), 2); },
       [](TWorld& W) { W.ReadLogRecord(); }},
      {"change log", "the record's TotalSize (5) claims 256 MB", "read the record", 601,
       u"(Cannot find published updates log block during retrieval from cache)", false,
       [](TWorld& W) { W.PatchInt32(W.LogFile(), W.LogBlockAt(1, 5), 256 << 20); },
       [](TWorld& W) { W.ReadLogRecord(); }},
  };
  return cases;
}

// Each case gets its own world, so damage does not add up. The order matters: build, reopen,
// damage, flush, reopen, take a copy of the files, run the operation, flush, compare.
TEST(DamagedFilesTest, EveryDamageEndsInItsErrorWithNoStoredByteChanged) {
  for (const TDamageCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.FileKind) + ", " + c.BytesChanged + ", " + c.Operation);
    TWorld world(c.Encrypted);
    world.Build();
    // The cases index into Leaves and need a root above several leaves. With fewer pages they
    // would patch the wrong place, so the test stops here.
    ASSERT_GE(world.Leaves.size(), 4u);
    // Starts the damage step with nothing left to write in the caches, so the flush after it
    // stores only what the case's own steps changed.
    world.Reopen();
    c.Damage(world);
    // Stores the sound steps a case may have taken, such as deleting row 2, before the reopen
    // drops the caches.
    world.Flush();
    world.Reopen();
    // Before the operation: every file as the damage left it.
    std::vector<std::vector<uint8_t>> before;
    // Taken after the damage, so the comparison below asks only what the failing operation
    // changed.
    for (TZQBTableFileManager* file : world.Table->Files)
      before.push_back(ReadAll(world.Files, file->FullFileName()));
    const int64_t stored = world.FilesSize();
    // Build has already read a BLOB value through the table, and that must not count for the
    // operation.
    world.Table->LargestStream = 0;

    std::u16string message;
    const int32_t code = RunBounded(c, [&] { c.Run(world); }, message);
    EXPECT_EQ(code, c.Code) << U8(message);
    // The detail may name a page number where it shows '%'.
    std::u16string detail = c.Detail;
    // For "(Recursive next index page pointer (%))" the text up to the inner bracket must occur
    // somewhere and "))" must end the message.
    const size_t mark = detail.find(u'%');
    if (mark == std::u16string::npos) {
      EXPECT_TRUE(EndsWith(message, detail)) << U8(message);
    } else {
      EXPECT_TRUE(EndsWith(message, detail.substr(mark + 1))) << U8(message);
      EXPECT_NE(message.find(detail.substr(0, mark)), std::u16string::npos) << U8(message);
    }
    if (c.Code == 601) {
      // rfind with position 0 can only match at the start, so this asks whether the message begins
      // with the prefix.
      EXPECT_EQ(message.rfind(u"The table T1 is corrupt (", 0), 0u) << U8(message);
    }
    EXPECT_LE(world.Table->LargestStream, stored);

    // Whatever the operation left in the caches is written out: nothing it
    // refused may reach the files.
    world.Flush();
    // Pairs each file with its copy by position, which holds because the operation leaves
    // Table->Files as it is.
    size_t i = 0;
    for (TZQBTableFileManager* file : world.Table->Files) {
      // Bytes 41 to 44 are taken over from the earlier copy before comparing. The next field,
      // NextFreeNumber at 45, is compared again, so a changed free list still counts as a
      // difference.
      std::vector<uint8_t> after = ReadAll(world.Files, file->FullFileName());
      // A flush raises the header's UpdateCounter (41) without changing data.
      if (after.size() == before[i].size() && after.size() > 45)
        std::copy(before[i].begin() + 41, before[i].begin() + 45, after.begin() + 41);
      EXPECT_TRUE(after == before[i]) << U8(file->FullFileName());
      ++i;
    }
  }
}

// Verification reports each damage that the operations above refuse.
TEST(DamagedFilesTest, VerificationReportsEachDamagedField) {
  // File picks the manager to verify through a function because the managers exist only after
  // Build. Finding may occur anywhere in a message, as Verify adds text before and after it.
  struct TVerifyCase {
    const char* BytesChanged;
    std::function<void(TWorld&)> Damage;
    std::function<TZQBTableFileManager*(TWorld&)> File;
    const char16_t* Finding;
  };
  // A finding need not name the damaged field. A RootNumber of 0 and a root cut to 2 keys both
  // surface as the stored key count of 200. TotalSize cut to 1100 is reported as a wrong total,
  // while the read in the table above stops at the size of block 3.
  const TVerifyCase cases[] = {
      {"row 3's Status set to 2",
       [](TWorld& W) { Patch(W.Files, W.RowFile(), W.RowAt(3, 4), {2}); },
       [](TWorld& W) -> TZQBTableFileManager* { return W.Rows.get(); }, u"(Invalid row 3 status (2))"},
      {"the header's NextNumber lowered from 6 to 4",
       [](TWorld& W) { W.PatchInt32(W.RowFile(), ZQBTableFileNextNumberOffset, 4); },
       [](TWorld& W) -> TZQBTableFileManager* { return W.Rows.get(); },
       u"(Invalid total row count (3))"},
      {"the header's RowCount set to 1000",
       [](TWorld& W) { W.PatchInt32(W.RowFile(), ZQBRowsetRowCountOffset, 1000); },
       [](TWorld& W) -> TZQBTableFileManager* { return W.Rows.get(); },
       u"(Invalid row count (1000))"},
      {"the index's ExternalKeys set to 2147483647",
       [](TWorld& W) { W.PatchInt32(W.IndexFile(), IndexHeaderAt(0, 16), 2147483647); },
       [](TWorld& W) -> TZQBTableFileManager* { return W.Index.get(); },
       u"(Invalid external index page key count (2147483647))"},
      {"the index's RootNumber set to 0",
       [](TWorld& W) { W.PatchInt32(W.IndexFile(), IndexHeaderAt(0, 0), 0); },
       [](TWorld& W) -> TZQBTableFileManager* { return W.Index.get(); },
       u"(Invalid external index page key count (200))"},
      {"the index's InternalPages (58) and ExternalPages (66) set to 2147483647",
       [](TWorld& W) {
         // Both counts are at the int32_t maximum, so their sum, 4294967294, does not fit 32 bits.
         // The damage must be reported even where the two are added.
         W.PatchInt32(W.IndexFile(), IndexHeaderAt(0, 4), 2147483647);
         W.PatchInt32(W.IndexFile(), IndexHeaderAt(0, 12), 2147483647);
       },
       [](TWorld& W) -> TZQBTableFileManager* { return W.Index.get(); },
       u"(Invalid external index page count (2147483647))"},
      {"the unique index's inner root's KeyCount cut to 2",
       [](TWorld& W) { Patch(W.Files, W.IndexFile(), W.PageAt(W.Root(1), 5), {2, 0}); },
       [](TWorld& W) -> TZQBTableFileManager* { return W.Index.get(); },
       u"(Invalid external index page key count (200))"},
      {"the second BLOB block's Size above its payload",
       [](TWorld& W) { W.PatchInt32(W.BlobFile(), W.BlockAt(2, 5), 504); },
       [](TWorld& W) -> TZQBTableFileManager* { return W.Blob.get(); },
       u"(Invalid BLOB block 2 size (504) for start BLOB block 1)"},
      {"the first BLOB block's TotalSize cut from 1200 to 1100",
       [](TWorld& W) { W.PatchInt32(W.BlobFile(), W.BlockAt(1, 9), 1100); },
       [](TWorld& W) -> TZQBTableFileManager* { return W.Blob.get(); },
       u"(Invalid total size (1100) for start BLOB block 1)"},
  };
  for (const TVerifyCase& c : cases) {
    SCOPED_TRACE(c.BytesChanged);
    TWorld world(false);
    world.Build();
    world.Reopen();
    c.Damage(world);
    // No flush is needed before this one: the damage steps here only patch stored bytes, after a
    // reopen that left nothing to write.
    world.Reopen();
    world.Table->Messages.clear();
    bool found = false;
    // Verify returns true even when it finds damage; findings are signalled through found. The
    // second argument asks for a report without repair.
    EXPECT_TRUE(c.File(world)->Verify(found, false));
    EXPECT_TRUE(found);
    bool reported = false;
    // One matching message is enough, since a single damaged field can lead to several findings.
    for (const std::u16string& m : world.Table->Messages)
      if (m.find(c.Finding) != std::u16string::npos) reported = true;
    EXPECT_TRUE(reported) << (world.Table->Messages.empty() ? std::string("no finding")
                                                            : U8(world.Table->Messages.front()));
  }
}

}  // namespace

namespace {

// The unique index of a tree of three levels; the root's first child (an
// inner page off the rightmost path) counts half of its keys. Searches that
// the page's last counted entry sends down end in the corrupt error instead
// of missing their keys; reads the cut leaves alone still answer right.
TEST(DamagedFilesTest, AnInnerPageCountingTooFewKeysBelowTheRootIsCorrupt) {
  // Large enough for a third level with 512-byte pages. The check below that the root's first
  // child is itself an inner page would stop the test if that ceased to hold.
  constexpr int32_t Keys = 4000;
  TWorld world(false);
  world.Build();
  {
    // The inner scope ends the navigator before the files are flushed and reopened. Keys start at
    // 201 because Build has already put 1 to 200 into this index.
    TZQBIndexNavigator writer(world.Index.get(), 1);
    TKeyMaker keys(world.Table->Indexes[1].get(), world.Settings.CharacterSet());
    for (int32_t i = IndexedRows + 1; i <= Keys; ++i) {
      TRow r;
      r.Int = i;
      r.RowID = i;
      r.Number = i;
      writer.Insert(keys.Key(r), i);
    }
  }
  world.Flush();
  world.Reopen();

  // The first keys of the root's first child's subtrees, read from its
  // separators.
  TZQBIndexManager& index = *world.Index;
  // In an inner page the entry's Number is the child page it leads to, so the first entry gives
  // the first child. Root(1) also selects index 1, which ActiveIndex then returns for the key.
  const int32_t inner = [&] {
    TZQBIndexPage* root = index.GetPage(world.Root(1));
    TZQBIndexKey key(world.Settings.CharacterSet(), index.ActiveIndex());
    key.SetIndexPage(root);
    key.First();
    const int32_t number = key.Number();
    // The key is taken off the page before the page is given back, so it does not go on referring
    // to a page it no longer holds.
    key.SetIndexPage(nullptr);
    index.PutPage(root);
    return number;
  }();
  std::vector<int32_t> firsts;
  {
    TZQBIndexPage* page = index.GetPage(inner);
    ASSERT_EQ(page->PageType(), ZQBIndexInternalPage);
    TZQBIndexKey key(world.Settings.CharacterSet(), index.ActiveIndex());
    key.SetIndexPage(page);
    key.First();
    // First already stands on an entry, hence the loop that tests at its end. Each separator's
    // only column is the lowest key of the subtree below it.
    do firsts.push_back(key.Items(0)->AsInteger());
    while (key.Next());
    key.SetIndexPage(nullptr);
    index.PutPage(page);
  }
  ASSERT_GE(firsts.size(), 4u);
  // With 9 entries, for example, 4 are kept: firsts[0] to firsts[3] remain counted and firsts[4]
  // to firsts[8] drop out. At least four entries leave at least two counted, so the page's first
  // subtree is not also its last.
  const size_t kept = firsts.size() / 2;
  // KeyCount is two bytes, low byte first. Only the count changes; the dropped entries stay in the
  // page, and their subtrees stay in the leaf chain.
  Patch(world.Files, world.IndexFile(), world.PageAt(inner, 5),
        {uint8_t(kept & 0xFF), uint8_t(kept >> 8)});
  world.Reopen();

  // The third case is the subtle one: its key is really there, but the search goes down through
  // the last counted entry, where keys of the dropped subtrees would also arrive, so it must be
  // refused as well.
  struct TCase {
    const char* Operation;
    int32_t Key;     // searched for; 0: walk backward over every entry
    bool Corrupt;    // 601, else the key is found
  } cases[] = {
      {"search the first key of the last subtree the count drops", firsts.back(), true},
      {"search the first key of the first subtree the count drops", firsts[kept], true},
      {"search a key of the last subtree the page still counts", firsts[kept - 1] + 1, true},
      {"search a key of the page's first subtree", firsts.front() + 1, false},
      {"search a key right of the cut page", Keys - 1, false},
      {"walk backward", 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Operation);
    // No key is -1, so a search that finds nothing cannot pass for a hit.
    int32_t found = -1;
    int32_t steps = 0;
    // RunBounded uses only the three texts, for its message when the time limit passes; the other
    // fields are fillers.
    TDamageCase label{"index", "an inner page's KeyCount cut", c.Operation, 601, u"", false,
                      nullptr, nullptr};
    std::u16string message;
    const int32_t code = RunBounded(label, [&] {
      TZQBIndexNavigator nav(world.Index.get(), 1);
      bool changes = false;
      // Keys begin at 1, which leaves 0 free to mean a walk.
      if (c.Key == 0) {
        // A walk that goes round stops with steps at 4001, which then fails the comparison with
        // 4000.
        for (bool ok = nav.Last(changes); ok && steps <= Keys; ok = nav.Prior(changes)) ++steps;
        return;
      }
      TKeyMaker keys(world.Table->Indexes[1].get(), world.Settings.CharacterSet());
      TRow r;
      r.Int = c.Key;
      // A result of 0 means the key was matched; only then is the navigator's key taken as the one
      // found.
      if (nav.Search(keys.Key(r), 0, false, changes) == 0)
        found = nav.Key()->Items(0)->AsInteger();
    }, message);
    if (c.Corrupt) {
      EXPECT_EQ(code, 601) << U8(message);
      // The message must name the cut page and the reduced count, which shows that the damaged
      // page itself was recognised. The text is plain ASCII, so it can be widened character by
      // character below.
      const std::string text = "Invalid index page " + std::to_string(inner) + " key count (" +
                               std::to_string(kept) + ") for the next index page pointer (";
      EXPECT_NE(message.find(std::u16string(text.begin(), text.end())), std::u16string::npos)
          << U8(message);
    } else {
      EXPECT_EQ(code, 0) << U8(message);
      if (c.Key == 0)
        EXPECT_EQ(steps, Keys);
      else
        EXPECT_EQ(found, c.Key);
    }
  }
}

}  // namespace
