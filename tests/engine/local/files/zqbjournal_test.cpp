// The journal of table files on the fault-injecting disk: the bytes it
// appends (the images the files get, enciphered ones too, then the commit
// record and the done mark), the flushes a durable commit and a checkpoint
// cost and their order, the folder flush of a new journal, a full disk and
// every failing write or flush of a workload, crashes that drop what no
// flush covered, writers that died at each named point of a commit, torn
// and damaged records, journals of another database or signature, images a
// later commit replaced, and the files that take no journal.
#include "engine/local/files/zqbjournal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "engine/foundation/zqbcrypt.h"
#include "tests/engine/local/files/zqbjournaltest.h"
#include "tests/support/zqbfaultfilemgr.h"

using namespace zqbjournaltest;
using zqblocaltest::ErrorCodeOf;
using zqblocaltest::Int32At;
using zqblocaltest::U8;
using zqbtestsupport::TZQBFaultEvent;
using zqbtestsupport::TZQBFaultFileManager;

namespace {

const std::u16string kPath = u"DB\\";
const std::u16string kJournal = u"DB\\ZQBDatabase.ZQBJnl";

// The sync point hook of these tests: Action runs at each point.
std::function<void(const std::string&)> GPointAction;
void PointHook(const char* Name) {
  if (GPointAction) GPointAction(Name);
}

// What a test throws at a sync point to stand for a writer that dies there:
// nothing after the point runs, the lock is given up as a dead process's is.
struct TDied {};

// One entry of a journal's bytes.
struct TEntry {
  uint8_t Kind = 0;
  int64_t Sequence = 0;
  int64_t Offset = 0;
  int64_t Size = 0;
};

// The entries of the journal's current generation: the space behind them
// holds what earlier generations left.
std::vector<TEntry> Entries(const std::vector<uint8_t>& J) {
  std::vector<TEntry> result;
  size_t p = ZQBJournalHeaderSize;
  while (p + 24 <= J.size() && std::memcmp(J.data() + p, "ZJNL", 4) == 0 &&
         Int32At(J, p + 8) == Int32At(J, 44)) {
    TEntry e;
    e.Kind = J[p + 4];
    std::memcpy(&e.Sequence, J.data() + p + 12, 8);
    e.Offset = int64_t(p);
    if (e.Kind == 1) {
      int64_t body = 0;
      std::memcpy(&body, J.data() + p + 28, 8);
      e.Size = 40 + body;
    } else {
      e.Size = e.Kind == 2 ? 32 : 24;
    }
    result.push_back(e);
    p += size_t(e.Size);
  }
  return result;
}

// The image writes of the images entry at Offset: (file name, offset, bytes).
struct TImage {
  std::u16string Name;
  int64_t Offset = 0;
  std::vector<uint8_t> Bytes;
};

std::vector<TImage> Images(const std::vector<uint8_t>& J, int64_t Offset) {
  std::vector<TImage> images;
  int32_t files = Int32At(J, size_t(Offset + 20));
  int32_t writes = Int32At(J, size_t(Offset + 24));
  size_t q = size_t(Offset + 40);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < files; ++i) {
    const uint16_t length = uint16_t(J[q] | (J[q + 1] << 8));
    q += 2;
    std::u16string name;
    for (uint16_t k = 0; k < length; ++k) name += char16_t(J[q + 2 * k] | (J[q + 2 * k + 1] << 8));
    q += 2 * size_t(length);
    names.push_back(kPath + name);
  }
  for (int32_t i = 0; i < writes; ++i) {
    const uint16_t file = uint16_t(J[q] | (J[q + 1] << 8));
    const uint8_t kind = J[q + 2];
    int64_t value = 0;
    std::memcpy(&value, J.data() + q + 4, 8);
    const int32_t length = Int32At(J, q + 12);
    q += 16;
    if (kind == 1) {
      images.push_back({names[file], value, std::vector<uint8_t>(J.begin() + int64_t(q),
                                                                 J.begin() + int64_t(q) + length)});
      q += size_t(length);
    }
  }
  return images;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { SetJournalSyncPointHook(PointHook); }
  void TearDown() override {
    GPointAction = nullptr;
    SetJournalSyncPointHook(nullptr);
  }

  std::unique_ptr<TJournalTable> Open(const std::u16string& Name = u"T1", bool Create = false) {
    return std::make_unique<TJournalTable>(Disk, Settings, kPath, Name, Create);
  }
  // Runs commits From..To on fresh sessions of T1 (and T2) and closes them.
  void Run(int32_t From, int32_t To, TModel& Model, bool Durable = false) {
    auto t1 = Open(u"T1", Model.empty());
    auto t2 = Open(u"T2", Model.empty());
    if (Model.empty()) Model.resize(2);
    for (int32_t k = From; k <= To; ++k) RunCommit(k, Model, {t1.get(), t2.get()}, Durable);
  }
  void ExpectState(const TModel& Model) {
    auto t1 = Open(u"T1");
    auto t2 = Open(u"T2");
    EXPECT_EQ(t1->Read(), Model[0]);
    EXPECT_EQ(t2->Read(), Model[1]);
  }
  // The table files' bytes, by name.
  std::map<std::u16string, std::vector<uint8_t>> TableBytes() {
    std::map<std::u16string, std::vector<uint8_t>> bytes;
    for (const char16_t* name : {u"T1", u"T2"})
      for (const char16_t* ext : {u".ZQBTbl", u".ZQBIdx", u".ZQBBlb"})
        bytes[kPath + name + ext] = Disk.Bytes(kPath + name + ext);
    return bytes;
  }

  TZQBFaultFileManager Disk;
  TZQBEngineManagerSettings Settings;
};

TEST_F(JournalTest, ACommitAppendsTheImagesTheFilesGetThenItsRecordThenWritesInPlace) {
  {
    TZQBFaultFileManager& disk = Disk;
    TJournalTable t(disk, Settings, kPath, u"T1", true);
    disk.ClearEvents();
    t.Insert(1, u"first", 600);
    TZQBJournal::CommitFiles(t.FilesOf(), false);
    const std::vector<uint8_t> j = disk.Bytes(kJournal);
    ASSERT_GE(j.size(), size_t(ZQBJournalHeaderSize));
    EXPECT_EQ(std::string(j.begin(), j.begin() + 8), "ZQBJNL01");
    EXPECT_EQ(Int32At(j, 8), 1);
    TZQBDigest signature;
    signature.Read(j.data() + 12);
    EXPECT_TRUE(signature.Compare(Settings.SignatureDigest()));
    EXPECT_EQ(uint32_t(Int32At(j, 60)), UpdateCRC32(0xFFFFFFFFu, j.data(), 60) ^ 0xFFFFFFFFu);
    // The last commit: images, commit record, done mark.
    const std::vector<TEntry> entries = Entries(j);
    ASSERT_GE(entries.size(), 3u);
    const TEntry& images = entries[entries.size() - 3];
    EXPECT_EQ(images.Kind, 1);
    EXPECT_EQ(entries[entries.size() - 2].Kind, 2);
    EXPECT_EQ(entries.back().Kind, 3);
    EXPECT_EQ(entries.back().Sequence, images.Sequence);
    EXPECT_EQ(size_t(entries.back().Offset + entries.back().Size), j.size());
    // The files got the very bytes of their last image at each place (the
    // first header image, with Writing set, is overwritten by the last).
    std::map<std::pair<std::u16string, int64_t>, std::vector<uint8_t>> last;
    std::set<std::u16string> names;
    for (const TImage& image : Images(j, images.Offset)) {
      last[{image.Name, image.Offset}] = image.Bytes;
      names.insert(image.Name);
    }
    EXPECT_EQ(names.size(), 3u);  // rows, index and BLOB file in one record
    for (const auto& [where, bytes] : last) {
      const std::vector<uint8_t> file = disk.Bytes(where.first);
      ASSERT_GE(file.size(), size_t(where.second) + bytes.size());
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + where.second))
          << U8(where.first) << " at " << where.second;
    }
    // Journal first, then the files; no flush for a commit that asks none.
    bool tableWritten = false;
    for (const TZQBFaultEvent& e : disk.Events()) {
      EXPECT_NE(e.Kind, zqbtestsupport::feFlush) << U8(e.Name);
      if (e.Name == kJournal && e.Kind == zqbtestsupport::feWrite && e.Count > 24) {
        EXPECT_FALSE(tableWritten) << "the images reached the journal after a table file";
      }
      if (e.Name != kJournal && e.Kind == zqbtestsupport::feWrite) tableWritten = true;
    }
    EXPECT_TRUE(tableWritten);
  }
}

// Commits T's files, its writer dying at Point ("" for none); answers the
// journal as it was once the commit's record was in.
std::vector<uint8_t> CommitDyingAt(TZQBFaultFileManager& Disk, TJournalTable& T, const char* Point) {
  std::vector<uint8_t> j;
  GPointAction = [&](const std::string& Name) {
    if (j.empty() && (Name == "journal:appended" || Name == Point)) j = Disk.Bytes(kJournal);
    if (Name == Point) throw TDied();
  };
  bool died = false;
  try {
    TZQBJournal::CommitFiles(T.FilesOf(), false);
  } catch (const TDied&) {
    died = true;
  }
  GPointAction = nullptr;
  EXPECT_EQ(died, *Point != 0);
  return j;
}

// The images of RowFile in the last commit record of journal J: each is a
// whole number of rows of RowSize bytes and the very bytes File holds there.
// Answers their bytes (-1: no such record).
int64_t RowImagesInFile(const std::vector<uint8_t>& J, const std::vector<uint8_t>& File,
                        const std::u16string& RowFile, int32_t RowSize) {
  const std::vector<TEntry> entries = Entries(J);
  EXPECT_GE(entries.size(), 2u);
  if (entries.size() < 2) return -1;
  const TEntry& images = entries[entries.size() - 2];
  EXPECT_EQ(images.Kind, 1);
  EXPECT_EQ(entries.back().Kind, 2);
  int64_t runBytes = 0;
  for (const TImage& image : Images(J, images.Offset)) {
    if (image.Name != RowFile || image.Offset == 0) continue;
    EXPECT_GE(File.size(), size_t(image.Offset) + image.Bytes.size());
    if (File.size() < size_t(image.Offset) + image.Bytes.size()) return -1;
    EXPECT_TRUE(std::equal(image.Bytes.begin(), image.Bytes.end(), File.begin() + image.Offset))
        << "at " << image.Offset;
    EXPECT_EQ(image.Bytes.size() % size_t(RowSize), 0u) << "at " << image.Offset;
    runBytes += int64_t(image.Bytes.size());
  }
  return runBytes;
}

// Rows appended past the file's end in several write runs of one commit go
// to the journal and in place from the rows themselves: the journal's images
// are the bytes the file gets, whether the commit writes them in place or
// its writer dies before and the next opener writes them from the journal.
TEST_F(JournalTest, ACommitOfManyNewRowsJournalsAndWritesEachRunOfThemWhole) {
  for (const char* point : {"", "journal:appended"}) {
    SCOPED_TRACE(std::string("dies at '") + point + "'");
    TZQBFaultFileManager disk;
    TModelTable model;
    const std::u16string rowFile = kPath + u"T1.ZQBTbl";
    std::vector<uint8_t> j;  // the journal once the commit's record is in
    {
      TJournalTable t(disk, Settings, kPath, u"T1", true);
      t.Insert(1, u"first", 0);
      model[1] = {u"first", 0};
      TZQBJournal::CommitFiles(t.FilesOf(), false);
      // A write run of rows and part of another; texts of several lengths.
      const int32_t rows = ZQBTableFileMaxWriteRunSize / t.Rows->BufferSize() + 50;
      for (int32_t key = 2; key <= rows + 1; ++key) {
        const std::u16string text = u"r" + std::u16string(size_t(key % 12), u'x');
        t.Insert(key, text, 0);
        model[key] = {text, 0};
      }
      // Taken at the first of the points after the record is in (a
      // checkpoint may restart the journal after the done mark).
      j = CommitDyingAt(disk, t, point);
    }
    TJournalTable t(disk, Settings, kPath, u"T1", false);
    EXPECT_EQ(t.Read(), model);
    // The record of the commit: every image of the row file but its header
    // is a whole number of rows, and the file holds its very bytes.
    EXPECT_GT(RowImagesInFile(j, disk.Bytes(rowFile), rowFile, t.Rows->BufferSize()),
              int64_t(ZQBTableFileMaxWriteRunSize));
  }
}

// New rows changed and deleted in the transaction that made them keep their
// last fields (status, counters) in the bytes that the journal records and
// the file gets, in several write runs, whether the commit writes them in
// place or its writer dies before and the next opener writes them from the
// journal.
TEST_F(JournalTest, NewRowsChangedOrDeletedBeforeTheirCommitReachTheFileAsTheyWereLeft) {
  for (const char* point : {"", "journal:appended"}) {
    SCOPED_TRACE(std::string("dies at '") + point + "'");
    TZQBFaultFileManager disk;
    TModelTable model;
    const std::u16string rowFile = kPath + u"T1.ZQBTbl";
    std::vector<uint8_t> j;
    {
      TJournalTable t(disk, Settings, kPath, u"T1", true);
      t.Insert(1, u"first", 0);
      model[1] = {u"first", 0};
      TZQBJournal::CommitFiles(t.FilesOf(), false);
      const int32_t rows = 2 * ZQBTableFileMaxWriteRunSize / t.Rows->BufferSize() + 20;
      for (int32_t key = 2; key <= rows + 1; ++key) {
        t.Insert(key, u"n" + std::u16string(size_t(key % 9), u'y'), 0);
        model[key] = {u"n" + std::u16string(size_t(key % 9), u'y'), 0};
      }
      for (int32_t key = 2; key <= rows + 1; ++key) {
        if (key % 7 == 0) {
          t.Delete(key);
          model.erase(key);
        } else if (key % 5 == 0) {
          t.Update(key, u"changed");
          model[key] = {u"changed", 0};
        }
      }
      j = CommitDyingAt(disk, t, point);
    }
    TJournalTable t(disk, Settings, kPath, u"T1", false);
    EXPECT_EQ(t.Read(), model);
    EXPECT_GT(RowImagesInFile(j, disk.Bytes(rowFile), rowFile, t.Rows->BufferSize()),
              int64_t(2 * ZQBTableFileMaxWriteRunSize));
  }
}

TEST_F(JournalTest, ACommitToPagesTheFileHoldsJournalsOnlyTheirChangedBytes) {
  TModel model(2);
  {
    TJournalTable t1(Disk, Settings, kPath, u"T1", true);
    TJournalTable t2(Disk, Settings, kPath, u"T2", true);
    for (int32_t k = 1; k <= 3; ++k) RunCommit(k, model, {&t1, &t2});
    // One row more in pages the files hold already.
    const auto before = TableBytes();
    t1.Insert(500, u"a", 0);
    TZQBJournal::CommitFiles(t1.FilesOf(), false);
    model[0][500] = {u"a", 0};
    const std::vector<uint8_t> j = Disk.Bytes(kJournal);
    const std::vector<TEntry> entries = Entries(j);
    ASSERT_GE(entries.size(), 3u);
    int32_t pageImages = 0;
    for (const TImage& image : Images(j, entries[entries.size() - 3].Offset)) {
      if (image.Offset == 0) continue;  // a header: the Writing one is overwritten
      const std::vector<uint8_t> file = Disk.Bytes(image.Name);
      ASSERT_GE(file.size(), size_t(image.Offset) + image.Bytes.size());
      EXPECT_TRUE(std::equal(image.Bytes.begin(), image.Bytes.end(), file.begin() + image.Offset))
          << U8(image.Name) << " at " << image.Offset;
      // Each image starts and ends with a byte the commit changed.
      const std::vector<uint8_t>& old = before.at(image.Name);
      ASSERT_FALSE(image.Bytes.empty());
      const size_t first = size_t(image.Offset), last = first + image.Bytes.size() - 1;
      EXPECT_TRUE(first >= old.size() || old[first] != image.Bytes.front())
          << U8(image.Name) << " at " << image.Offset;
      EXPECT_TRUE(last >= old.size() || old[last] != image.Bytes.back())
          << U8(image.Name) << " at " << image.Offset;
      ++pageImages;
    }
    EXPECT_GE(pageImages, 2);
  }
  ExpectState(model);
}

TEST_F(JournalTest, PagesThatChangeAlmostEverywhereJournalRunsCoveringEveryChangedByte) {
  TModel model(2);
  {
    TJournalTable t1(Disk, Settings, kPath, u"T1", true);
    TJournalTable t2(Disk, Settings, kPath, u"T2", true);
    for (int32_t k = 1; k <= 3; ++k) RunCommit(k, model, {&t1, &t2});
    for (int32_t key = 1000; key < 1400; ++key) {
      const std::u16string text = u"k" + zqbpl::Utf8ToUtf16(std::to_string(key * 37 % 1000));
      t1.Insert(key, text, 0);
      model[0][key] = {text, 0};
    }
    TZQBJournal::CommitFiles(t1.FilesOf(), false);
    // Every other key of the run out in key order: the index pages' entries
    // move, so their pages differ nearly everywhere.
    const auto before = TableBytes();
    for (int32_t key = 1000; key < 1400; key += 2) {
      t1.Delete(key);
      model[0].erase(key);
    }
    TZQBJournal::CommitFiles(t1.FilesOf(), false);
    const std::vector<uint8_t> j = Disk.Bytes(kJournal);
    const std::vector<TEntry> entries = Entries(j);
    ASSERT_GE(entries.size(), 3u);
    // The file's bytes outside the images are those it held before: the
    // images hold every changed byte.
    std::map<std::u16string, std::vector<uint8_t>> rebuilt = before;
    std::map<std::u16string, size_t> headerEnd;  // a header is written again after its image
    size_t pageBytes = 0;
    for (const TImage& image : Images(j, entries[entries.size() - 3].Offset)) {
      std::vector<uint8_t>& bytes = rebuilt[image.Name];
      const size_t first = size_t(image.Offset), end = first + image.Bytes.size();
      if (bytes.size() < end) bytes.resize(end, 0);
      if (first == 0)
        headerEnd[image.Name] = std::max(headerEnd[image.Name], end);
      else
        pageBytes += image.Bytes.size();
      std::copy(image.Bytes.begin(), image.Bytes.end(), bytes.begin() + int64_t(first));
    }
    EXPECT_GT(pageBytes, 0u);
    for (const auto& [name, bytes] : rebuilt) {
      const std::vector<uint8_t> file = Disk.Bytes(name);
      const size_t from = std::min(file.size(), headerEnd[name]);
      ASSERT_EQ(file.size(), bytes.size()) << U8(name);
      EXPECT_TRUE(std::equal(file.begin() + int64_t(from), file.end(), bytes.begin() + int64_t(from)))
          << U8(name);
    }
  }
  ExpectState(model);
}

TEST_F(JournalTest, EncipheredFilesGetTheirEncipheredBytesFromTheJournal) {
  TJournaledIndexTable table(Disk, Settings);
  table.Path = kPath;
  table.Encrypted = true;
  table.AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
  auto rows = std::make_unique<TZQBRowsetManager>(&table);
  table.Files = {rows.get()};
  rows->CreateAndOpen();
  TZQBRowsetNavigator nav(rows.get());
  zqblocaltest::TNewRow row(table);
  int32_t number = 0, counter = 0;
  nav.Insert(rows->GetLastVersion(), row.Set(7, u"secret-text", 70), number, counter);
  TZQBJournal::CommitFiles({rows.get()}, false);
  const std::vector<uint8_t> j = Disk.Bytes(kJournal);
  const std::vector<TEntry> entries = Entries(j);
  ASSERT_GE(entries.size(), 3u);
  const std::vector<uint8_t> file = Disk.Bytes(kPath + u"T1.ZQBTbl");
  int32_t checked = 0;
  for (const TImage& image : Images(j, entries[entries.size() - 3].Offset)) {
    if (image.Offset == 0) continue;
    EXPECT_TRUE(std::equal(image.Bytes.begin(), image.Bytes.end(), file.begin() + image.Offset));
    // No plain text of the row in the journal.
    const std::string text(image.Bytes.begin(), image.Bytes.end());
    EXPECT_EQ(text.find("s\0e\0c\0r\0e\0t", 0, 11), std::string::npos);
    ++checked;
  }
  EXPECT_EQ(checked, 1);
  table.Files.clear();
}

TEST_F(JournalTest, ADurableCommitCostsOneFlushOfTheJournalAndANewJournalFlushesItsFolder) {
  auto t = Open(u"T1", true);
  const std::vector<TZQBFaultEvent> created = Disk.Events();
  auto journalCreate = std::find_if(created.begin(), created.end(), [](const TZQBFaultEvent& e) {
    return e.Name == kJournal && e.Kind == zqbtestsupport::feCreate;
  });
  auto folderFlush = std::find_if(created.begin(), created.end(), [](const TZQBFaultEvent& e) {
    return e.Kind == zqbtestsupport::feFlushPath && e.Name == kJournal;
  });
  ASSERT_NE(journalCreate, created.end());
  ASSERT_NE(folderFlush, created.end());
  EXPECT_LT(journalCreate, folderFlush);
  for (bool durable : {true, false, true}) {
    Disk.ClearEvents();
    t->Insert(int32_t(Disk.ChangeCount() % 1000 + 10), u"x", 0);
    TZQBJournal::CommitFiles(t->FilesOf(), durable);
    int32_t flushes = 0;
    bool appended = false, written = false;
    for (const TZQBFaultEvent& e : Disk.Events()) {
      if (e.Kind == zqbtestsupport::feWrite && e.Name == kJournal && !appended) appended = true;
      if (e.Kind == zqbtestsupport::feWrite && e.Name != kJournal) {
        written = true;
        EXPECT_EQ(flushes, durable ? 1 : 0) << "a table file was written before the flush";
      }
      if (e.Kind == zqbtestsupport::feFlush) {
        ++flushes;
        EXPECT_EQ(U8(e.Name), U8(kJournal));
        EXPECT_TRUE(appended);
        EXPECT_FALSE(written);
      }
    }
    EXPECT_EQ(flushes, durable ? 1 : 0);
  }
}

TEST_F(JournalTest, ACheckpointFlushesTheTableFilesAfterTheJournalThenRestartsIt) {
  auto t = Open(u"T1", true);
  t->Table.Files.front()->Journal()->SetCheckpointSize(12000);
  TModel model(1);
  Disk.ClearEvents();
  int32_t k = 1;
  while (t->Rows->Journal()->Checkpoints() == 0 && k < 200) RunCommit(k++, model, {t.get()}, true);
  ASSERT_EQ(t->Rows->Journal()->Checkpoints(), 1);
  // The last commit's order: journal flush, writes in place, every table
  // file flushed, then the journal's new header and its flush.
  const std::vector<TZQBFaultEvent> events = Disk.Events();
  size_t cut = events.size();
  for (size_t i = events.size(); i-- > 0;)
    if (events[i].Name == kJournal && events[i].Kind == zqbtestsupport::feWrite &&
        events[i].Offset == 0 && events[i].Count == ZQBJournalHeaderSize) {
      cut = i;
      break;
    }
  ASSERT_LT(cut, events.size());
  std::set<std::u16string> flushed;
  size_t lastJournalFlush = 0;
  for (size_t i = 0; i < cut; ++i) {
    if (events[i].Kind != zqbtestsupport::feFlush) continue;
    if (events[i].Name == kJournal) lastJournalFlush = i;
    else flushed.insert(events[i].Name);
  }
  EXPECT_EQ(flushed, (std::set<std::u16string>{kPath + u"T1.ZQBTbl", kPath + u"T1.ZQBIdx",
                                                kPath + u"T1.ZQBBlb"}));
  for (size_t i = 0; i < cut; ++i)
    if (events[i].Kind == zqbtestsupport::feFlush && events[i].Name != kJournal) {
      EXPECT_GT(i, lastJournalFlush) << "a table file was flushed before the journal";
    }
  bool restartFlushed = false;
  for (size_t i = cut; i < events.size(); ++i)
    if (events[i].Kind == zqbtestsupport::feFlush && events[i].Name == kJournal)
      restartFlushed = true;
  EXPECT_TRUE(restartFlushed);
  // Restarted: a new generation and no entry of it; the file keeps its
  // size for the next commits to write over.
  const std::vector<uint8_t> j = Disk.Bytes(kJournal);
  EXPECT_EQ(Int32At(j, 44), 2);  // the generation
  EXPECT_TRUE(Entries(j).empty());
  EXPECT_GT(j.size(), size_t(ZQBJournalHeaderSize));
  t.reset();
  auto again = Open(u"T1");
  EXPECT_EQ(again->Read(), model[0]);
}

TEST_F(JournalTest, AFullDiskFailsTheCommitBeforeAnyTableFileIsTouched) {
  TModel model;
  Run(1, 6, model);
  auto t = Open(u"T1");
  const auto before = TableBytes();
  const std::vector<uint8_t> journal = Disk.Bytes(kJournal);
  const int64_t journalSize = int64_t(journal.size());
  int64_t used = 0;
  for (const auto& [name, bytes] : TableBytes()) used += int64_t(bytes.size());
  used += journalSize;
  Disk.SetCapacity(used + 100);  // room for neither the images nor the pages
  // A BLOB larger than the whole journal: its images do not fit in the
  // space the journal keeps for reuse.
  const int32_t blob = int32_t(journalSize) + 4096;
  t->Insert(9001, u"nine", blob);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { TZQBJournal::CommitFiles(t->FilesOf(), true); }, &message), 600)
      << U8(message);
  EXPECT_EQ(TableBytes(), before);
  EXPECT_EQ(Entries(Disk.Bytes(kJournal)).size(), Entries(journal).size());
  EXPECT_LE(int64_t(Disk.Bytes(kJournal).size()), journalSize);
  // The buffers stay queued: with room again the same commit goes through.
  Disk.SetCapacity(-1);
  TZQBJournal::CommitFiles(t->FilesOf(), true);
  t.reset();
  model[0][9001] = {u"nine", blob};
  ExpectState(model);
}

TEST_F(JournalTest, EveryFailingWriteOrFlushLeavesACommitWholeOrAbsent) {
  const int32_t commits = 8;
  for (const zqbtestsupport::TZQBFaultKind kind : {zqbtestsupport::fkWrite, zqbtestsupport::fkFlush}) {
    bool reachedEnd = false;
    for (int64_t n = 1; !reachedEnd && n < 400; ++n) {
      SCOPED_TRACE((kind == zqbtestsupport::fkWrite ? "write " : "flush ") + std::to_string(n));
      TZQBFaultFileManager disk;
      TModel model(2);
      int32_t done = 0;
      std::map<std::u16string, std::vector<uint8_t>> before;
      int64_t journalBefore = 0;
      {
        TJournalTable t1(disk, Settings, kPath, u"T1", true);
        TJournalTable t2(disk, Settings, kPath, u"T2", true);
        disk.FailAt(kind, n);
        try {
          for (int32_t k = 1; k <= commits; ++k) {
            before.clear();
            for (const char16_t* name : {u"T1.ZQBTbl", u"T1.ZQBIdx", u"T1.ZQBBlb", u"T2.ZQBTbl",
                                         u"T2.ZQBIdx", u"T2.ZQBBlb"})
              before[name] = disk.Bytes(kPath + name);
            journalBefore = int64_t(disk.Bytes(kJournal).size());
            TModel next = model;
            RunCommit(k, next, {&t1, &t2}, true);
            model = next;
            done = k;
          }
          reachedEnd = true;
        } catch (const EZQBException&) {
        } catch (const EZQBPlainException&) {
        }
        disk.FailAt(kind, 0);
        if (!reachedEnd) {
          // A commit whose record did not stay in the journal left every file
          // as it was.
          const std::vector<uint8_t> j = disk.Bytes(kJournal);
          if (int64_t(j.size()) <= journalBefore) {
            for (const auto& [name, bytes] : before) EXPECT_EQ(disk.Bytes(kPath + name), bytes) << U8(name);
          }
        }
      }
      // A new session: the commit is whole (finished by the journal) or absent.
      TJournalTable t1(disk, Settings, kPath, u"T1", false);
      TJournalTable t2(disk, Settings, kPath, u"T2", false);
      const TModelTable s1 = t1.Read(), s2 = t2.Read();
      TModel after = model;
      if (!reachedEnd) RunCommit(done + 1, after);
      const bool asBefore = s1 == model[0] && s2 == model[1];
      const bool asAfter = s1 == after[0] && s2 == after[1];
      EXPECT_TRUE(asBefore || asAfter) << "after " << done << " commits";
    }
    EXPECT_TRUE(reachedEnd);
  }
}

TEST_F(JournalTest, ARecordWrittenInSeveralWritesIsWholeOrAbsentWhereverItStops) {
  // A BLOB of 300,000 bytes: its images go from the flush's own run bytes
  // into the journal, so the record leaves in several writes. Failing each
  // write in turn, and crashing at each change in turn, leaves the commit
  // whole or absent.
  const int32_t large = 300000;
  TModelTable first;
  first[1] = {u"small", 0};
  TModelTable second = first;
  second[2] = {u"large", large};
  for (const bool crash : {false, true}) {
    bool reachedEnd = false;
    int64_t journalWrites = 0;
    for (int64_t n = 1; !reachedEnd && n < 400; ++n) {
      SCOPED_TRACE((crash ? "crash at " : "write ") + std::to_string(n));
      TZQBFaultFileManager disk;
      {
        TJournalTable t(disk, Settings, kPath, u"T1", true);
        t.Insert(1, u"small", 0);
        TZQBJournal::CommitFiles(t.FilesOf(), true);
        disk.ClearEvents();
        if (crash)
          disk.CrashAt(n);
        else
          disk.FailAt(zqbtestsupport::fkWrite, n);
        try {
          t.Insert(2, u"large", large);
          TZQBJournal::CommitFiles(t.FilesOf(), true);
          reachedEnd = !disk.Crashed();
        } catch (const EZQBException&) {
        } catch (const EZQBPlainException&) {
        }
        if (reachedEnd) {
          for (const TZQBFaultEvent& e : disk.Events())
            if (e.Name == kJournal && e.Kind == zqbtestsupport::feWrite) ++journalWrites;
        }
        disk.FailAt(zqbtestsupport::fkWrite, 0);
        if (crash && !disk.Crashed()) disk.Crash();
      }
      if (crash) disk.Restart();
      TJournalTable t(disk, Settings, kPath, u"T1", false);
      const TModelTable state = t.Read();
      EXPECT_TRUE(state == first || state == second);
      if (reachedEnd) EXPECT_EQ(state, second);
    }
    EXPECT_TRUE(reachedEnd);
    // The record, its done mark and the header's count: more than three.
    EXPECT_GT(journalWrites, 3);
  }
}

TEST_F(JournalTest, ACrashKeepsEveryDurableCommit) {
  // Every changing operation of the workload in turn drops every write that
  // no finished flush covers, as a power loss does.
  const int32_t commits = 6;
  bool reachedEnd = false;
  for (int64_t n = 1; !reachedEnd && n < 2000; n += 1) {
    SCOPED_TRACE("crash at " + std::to_string(n));
    TZQBFaultFileManager disk;
    int32_t acknowledged = 0;
    {
      TJournalTable t1(disk, Settings, kPath, u"T1", true);
      TJournalTable t2(disk, Settings, kPath, u"T2", true);
      TModel model(2);
      disk.CrashAt(n);
      try {
        for (int32_t k = 1; k <= commits; ++k) {
          RunCommit(k, model, {&t1, &t2}, true);
          acknowledged = k;
        }
        reachedEnd = !disk.Crashed();
      } catch (...) {
      }
      if (!disk.Crashed()) disk.Crash();
    }
    disk.Restart();
    TJournalTable t1(disk, Settings, kPath, u"T1", false);
    TJournalTable t2(disk, Settings, kPath, u"T2", false);
    const TModelTable s1 = t1.Read(), s2 = t2.Read();
    const TModel acked = ModelAfter(acknowledged, 2);
    const TModel next = ModelAfter(acknowledged + 1, 2);
    EXPECT_TRUE((s1 == acked[0] && s2 == acked[1]) || (s1 == next[0] && s2 == next[1]))
        << acknowledged << " commits acknowledged";
  }
  EXPECT_TRUE(reachedEnd);
}

TEST_F(JournalTest, AWriterThatDiesAtAnyPointOfACommitLeavesItWholeOrAbsent) {
  struct TCase {
    const char* Point;
    bool Committed;  // the record was in when the writer died
  };
  const TCase cases[] = {{"journal:appended", true},      {"journal:synced", true},
                         {"journal:between-files", true}, {"journal:between-tables", true},
                         {"journal:in-place", true},      {"journal:done", true}};
  for (const TCase& c : cases) {
    for (const bool durable : {false, true}) {
      SCOPED_TRACE(std::string(c.Point) + (durable ? " durable" : ""));
      TZQBFaultFileManager disk;
      TModel model(2);
      int32_t died = 0;
      {
        TJournalTable t1(disk, Settings, kPath, u"T1", true);
        TJournalTable t2(disk, Settings, kPath, u"T2", true);
        int32_t k = 1;
        for (; k <= 3; ++k) RunCommit(k, model, {&t1, &t2}, durable);
        // The next commit that passes the point dies there (commit 4 spans
        // both tables).
        GPointAction = [&](const std::string& Name) {
          if (Name == c.Point) throw TDied();
        };
        for (; k <= 12 && died == 0; ++k) {
          TModel next = model;
          try {
            RunCommit(k, next, {&t1, &t2}, durable);
            model = next;
          } catch (const TDied&) {
            died = k;
          }
        }
        GPointAction = nullptr;
      }
      if (!durable && std::string(c.Point) == "journal:synced") {
        EXPECT_EQ(died, 0);
        continue;
      }
      ASSERT_GT(died, 0);
      // The next opener finishes the commit before it reads.
      TJournalTable t1(disk, Settings, kPath, u"T1", false);
      TJournalTable t2(disk, Settings, kPath, u"T2", false);
      const TModel after = ModelAfter(died, 2);
      EXPECT_EQ(t1.Read(), c.Committed ? after[0] : model[0]);
      EXPECT_EQ(t2.Read(), c.Committed ? after[1] : model[1]);
      const bool finished = std::string(c.Point) != "journal:done";
      EXPECT_EQ(t1.Rows->Journal()->Recovered() > 0, finished);
      const auto& texts = t1.Table.EventTexts;
      EXPECT_EQ(std::any_of(texts.begin(), texts.end(),
                            [](const std::u16string& T) { return T.find(u"finished commit") != std::u16string::npos; }),
                finished);
    }
  }
}

TEST_F(JournalTest, ATornOrDamagedRecordEndsTheReplayWithAWarning) {
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&, const TEntry&)> Damage;
  };
  const TCase cases[] = {
      {"a flipped image byte", [](std::vector<uint8_t>& J, const TEntry& E) { J[size_t(E.Offset + 70)] ^= 0x40; }},
      {"a torn commit record", [](std::vector<uint8_t>& J, const TEntry&) { J.resize(J.size() - 10); }},
      {"images without their commit record",
       [](std::vector<uint8_t>& J, const TEntry&) { J.resize(J.size() - 32); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZQBFaultFileManager disk;
    TModel model(2);
    {
      TJournalTable t1(disk, Settings, kPath, u"T1", true);
      TJournalTable t2(disk, Settings, kPath, u"T2", true);
      for (int32_t k = 1; k <= 3; ++k) RunCommit(k, model, {&t1, &t2});
      GPointAction = [](const std::string& Name) {
        if (Name == "journal:appended") throw TDied();
      };
      TModel next = model;
      EXPECT_THROW(RunCommit(4, next, {&t1, &t2}), TDied);
      GPointAction = nullptr;
    }
    std::vector<uint8_t> j = disk.Bytes(kJournal);
    const std::vector<TEntry> entries = Entries(j);
    ASSERT_GE(entries.size(), 2u);
    const TEntry images = entries[entries.size() - 2];
    ASSERT_EQ(images.Kind, 1);
    c.Damage(j, images);
    disk.Store(kJournal, j);
    TJournalTable t1(disk, Settings, kPath, u"T1", false);
    TJournalTable t2(disk, Settings, kPath, u"T2", false);
    EXPECT_EQ(t1.Read(), model[0]);
    EXPECT_EQ(t2.Read(), model[1]);
    // The first opener wrote every good record again and restarted the
    // journal behind them.
    EXPECT_TRUE(Entries(disk.Bytes(kJournal)).empty());
    ASSERT_FALSE(t1.Table.Events.empty());
    EXPECT_EQ(t1.Table.Events.back()[0], 1);  // a warning
    EXPECT_NE(t1.Table.EventTexts.back().find(u"damaged or incomplete"), std::u16string::npos)
        << U8(t1.Table.EventTexts.back());
    // Commits go on behind the last good entry.
    TModel again = model;
    RunCommit(4, again, {&t1, &t2});
    EXPECT_EQ(t1.Read(), again[0]);
  }
}

TEST_F(JournalTest, AJournalOfAnotherDatabaseOrSignatureIsRefusedAndNeverReplayed) {
  // The database is written under a signature of its own; the last commit's
  // writer died, so the journal holds a record to finish.
  Settings.SetSignature(u"alpha");
  TModel model(2);
  {
    TJournalTable t1(Disk, Settings, kPath, u"T1", true);
    TJournalTable t2(Disk, Settings, kPath, u"T2", true);
    for (int32_t k = 1; k <= 3; ++k) RunCommit(k, model, {&t1, &t2});
    GPointAction = [](const std::string& Name) {
      if (Name == "journal:appended") throw TDied();
    };
    TModel next = model;
    EXPECT_THROW(RunCommit(4, next, {&t1, &t2}), TDied);
    GPointAction = nullptr;
  }
  const std::vector<uint8_t> journal = Disk.Bytes(kJournal);
  const auto bytes = TableBytes();
  struct TCase {
    const char* Name;
    const char16_t* Database;
    const char16_t* Signature;
    const char16_t* Text;
  };
  const TCase cases[] = {
      {"another database", u"Other", u"alpha", u"belongs to another database"},
      {"another signature", u"DB", u"beta", u"does not match the default or current engine signature"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZQBEngineManagerSettings settings;
    settings.SetSignature(c.Signature);
    TJournaledIndexTable other(Disk, settings);
    other.Path = kPath;
    other.Database = c.Database;
    TZQBRowsetManager rows(&other);
    other.Files = {&rows};
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { rows.Open(); }, &message), 100);
    EXPECT_NE(message.find(u"The journal file"), std::u16string::npos) << U8(message);
    EXPECT_NE(message.find(c.Text), std::u16string::npos) << U8(message);
    other.Files.clear();
  }
  EXPECT_EQ(Disk.Bytes(kJournal), journal);
  EXPECT_EQ(TableBytes(), bytes);
  // Its own database finishes the record.
  TJournalTable t1(Disk, Settings, kPath, u"T1", false);
  RunCommit(4, model);
  EXPECT_EQ(t1.Read(), model[0]);
}

TEST_F(JournalTest, ARecordNamingAFileOutsideTheFolderIsRefusedAndNothingReplayed) {
  TModel model(2);
  {
    TJournalTable t1(Disk, Settings, kPath, u"T1", true);
    TJournalTable t2(Disk, Settings, kPath, u"T2", true);
    for (int32_t k = 1; k <= 3; ++k) RunCommit(k, model, {&t1, &t2});
    GPointAction = [](const std::string& Name) {
      if (Name == "journal:appended") throw TDied();
    };
    TModel next = model;
    EXPECT_THROW(RunCommit(4, next, {&t1, &t2}), TDied);
    GPointAction = nullptr;
  }
  const std::vector<uint8_t> journal = Disk.Bytes(kJournal);
  const std::vector<TEntry> entries = Entries(journal);
  ASSERT_GE(entries.size(), 2u);
  const TEntry images = entries[entries.size() - 2];
  ASSERT_EQ(images.Kind, 1);
  const auto bytes = TableBytes();
  const char16_t* names[] = {u"..\\victim.bin", u"../ZQBConfig.ZQBCfg", u"..",   u".",
                             u"C:victim.bin",    u"/tmp/victim.bin",     u"",     u"sub\\T1.ZQBTbl",
                             u"T1.ZQBTbl\u0000x"};
  for (const char16_t* raw : names) {
    const std::u16string name = raw == names[8] ? std::u16string(raw, 11) : std::u16string(raw);
    SCOPED_TRACE(U8(name));
    std::vector<uint8_t> j = journal;
    RenameJournaledFile(j, images.Offset, 0, name);
    Disk.Store(kJournal, j);
    const int64_t changes = Disk.ChangeCount();
    TJournaledIndexTable table(Disk, Settings);
    table.Path = kPath;
    table.Name = u"T1";
    TZQBRowsetManager rows(&table);
    table.Files = {&rows};
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { rows.Open(); }, &message), 100);
    EXPECT_NE(message.find(u"The journal names the file " + name + u","), std::u16string::npos)
        << U8(message);
    EXPECT_NE(message.find(kJournal), std::u16string::npos) << U8(message);
    table.Files.clear();
    // Nothing was written: no file inside the folder or outside it.
    EXPECT_EQ(Disk.ChangeCount(), changes);
    EXPECT_EQ(Disk.Bytes(kJournal), j);
    EXPECT_EQ(TableBytes(), bytes);
  }
  // A write far beyond the largest table file (a sparse file of a
  // terabyte) is refused the same way.
  {
    TZQBFaultFileManager disk;
    disk.Initialize();
    for (const auto& [name, content] : bytes) disk.Store(name, content);
    std::vector<uint8_t> j = journal;
    // The first write descriptor follows the file names; its offset is at 4.
    size_t q = size_t(images.Offset + 40);
    std::u16string first;
    for (int32_t i = 0; i < Int32At(j, size_t(images.Offset + 20)); ++i) {
      const size_t length = size_t(j[q] | (j[q + 1] << 8));
      if (i == 0)
        for (size_t k = 0; k < length; ++k)
          first += char16_t(j[q + 2 + 2 * k] | (j[q + 3 + 2 * k] << 8));
      q += 2 + 2 * length;
    }
    ASSERT_EQ(j[q + 2], 1);  // an image write
    const int64_t far = int64_t(1) << 40;
    std::memcpy(j.data() + q + 4, &far, 8);
    // The checksums made good again over the changed descriptor.
    RenameJournaledFile(j, images.Offset, 0, first);
    disk.Store(kJournal, j);
    const int64_t changes = disk.ChangeCount();
    TJournaledIndexTable table(disk, Settings);
    table.Path = kPath;
    table.Name = u"T1";
    TZQBRowsetManager rows(&table);
    table.Files = {&rows};
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { rows.Open(); }, &message), 100);
    EXPECT_NE(message.find(u"beyond the largest size of a table file"), std::u16string::npos)
        << U8(message);
    table.Files.clear();
    EXPECT_EQ(disk.ChangeCount(), changes);
  }
  // The journal as its writer left it is finished by the next opener.
  Disk.Store(kJournal, journal);
  TJournalTable t1(Disk, Settings, kPath, u"T1", false);
  RunCommit(4, model);
  EXPECT_EQ(t1.Read(), model[0]);
}

TEST_F(JournalTest, RecoveryNeverPutsBackAnImageALaterCommitReplaced) {
  // Commit A's record without its done mark, followed by commit B (done),
  // which writes the same places again: as after a power loss that kept B's
  // done mark but not A's.
  TModel model(2);
  std::vector<uint8_t> withoutDone, j;
  {
    TJournalTable t1(Disk, Settings, kPath, u"T1", true);
    TJournalTable t2(Disk, Settings, kPath, u"T2", true);
    for (int32_t k = 1; k <= 2; ++k) RunCommit(k, model, {&t1, &t2});
    GPointAction = [&](const std::string& Name) {
      if (Name == "journal:in-place") withoutDone = Disk.Bytes(kJournal);
    };
    t1.Insert(500, u"a", 0);
    TZQBJournal::CommitFiles(t1.FilesOf(), false);
    GPointAction = nullptr;
    t1.Update(500, u"b");
    TZQBJournal::CommitFiles(t1.FilesOf(), false);
    // Before the last user's close restarts the journal.
    j = Disk.Bytes(kJournal);
  }
  model[0][500] = {u"b", 0};
  ASSERT_FALSE(withoutDone.empty());
  // Remove A's done mark (24 bytes right after A's record).
  std::vector<uint8_t> crafted = withoutDone;
  crafted.insert(crafted.end(), j.begin() + int64_t(withoutDone.size()) + 24, j.end());
  Disk.Store(kJournal, crafted);
  const auto bytes = TableBytes();
  TJournalTable t1(Disk, Settings, kPath, u"T1", false);
  EXPECT_EQ(t1.Rows->Journal()->Recovered(), 1);
  EXPECT_EQ(TableBytes(), bytes);  // every place of A was written again by B
  EXPECT_EQ(t1.Read(), model[0]);
}

// A table emptied and written again, its writer dying before the last done
// mark: the next first user writes every record again, the earlier records
// putting back the rows that were there before the cut, and the cut of the
// emptied files in its place, so those rows go again and the files hold the
// new row alone, whole buffers up to NextNumber and nothing past it.
TEST_F(JournalTest, AReplayOfEveryRecordCutsAnEmptiedFileAgainInItsPlace) {
  TModel model(1);
  {
    TJournalTable t1(Disk, Settings, kPath, u"T1", true);
    for (int32_t k = 1; k <= 8; ++k) RunCommit(k, model, {&t1});
    ASSERT_GT(model[0].size(), 2u);
    for (TZQBTableFileManager* f : t1.FilesOf()) f->Empty();
    TZQBJournal::CommitFiles(t1.FilesOf(), false);
    t1.Insert(900, u"after", 0);
    GPointAction = [](const std::string& Name) {
      if (Name == "journal:in-place") throw TDied();
    };
    EXPECT_THROW(TZQBJournal::CommitFiles(t1.FilesOf(), false), TDied);
    GPointAction = nullptr;
  }
  model[0] = {{900, {u"after", 0}}};
  auto t1 = Open(u"T1");
  EXPECT_GT(t1->Rows->Journal()->Recovered(), 0);
  // Read checks the indexes against the rows and verifies every file.
  EXPECT_EQ(t1->Read(), model[0]);
}

// An open file stays in the folder it was opened in and keeps the journal it
// took there, whatever its table's names say meanwhile; closed, it is placed
// by them again, and opened there again it finds the same journal.
TEST_F(JournalTest, AnOpenFileKeepsTheFolderAndJournalItWasOpenedWith) {
  TJournalTable t(Disk, Settings, kPath, u"T1", true);
  TZQBJournal* journal = t.Rows->Journal();
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(t.Index->Journal(), journal);
  EXPECT_EQ(TZQBJournal::ForFile(t.Rows.get()).get(), journal);
  EXPECT_EQ(t.Rows->Path(), kPath);
  const std::u16string file = t.Rows->FullFileName();
  t.Table.Path = u"Elsewhere\\";
  EXPECT_EQ(t.Rows->Path(), kPath);
  EXPECT_EQ(t.Rows->FullFileName(), file);
  EXPECT_EQ(TZQBJournal::ForFile(t.Rows.get()).get(), journal);
  EXPECT_EQ(TZQBJournal::ForFile(t.Index.get()).get(), journal);
  t.Rows->Close();
  EXPECT_EQ(t.Rows->Journal(), nullptr);
  EXPECT_EQ(t.Rows->Path(), u"Elsewhere\\");
  t.Table.Path = kPath;
  // Closed, it asks by its folder and name: the journal the index holds.
  EXPECT_EQ(TZQBJournal::ForFile(t.Rows.get()).get(), journal);
  t.Rows->Open();
  EXPECT_EQ(t.Rows->Path(), kPath);
  EXPECT_EQ(t.Rows->Journal(), journal);
  // The rows written before are there: the files verify and read back.
  t.Insert(1, u"one", 0);
  TZQBJournal::CommitFiles(t.FilesOf(), false);
  EXPECT_EQ(t.Read().size(), 1u);
}

// A closed file asks by its folder and catalogue: files of two folders
// asking in turn from one thread get each their folder's journal, and a
// new catalogue name in the same folder names another journal.
TEST_F(JournalTest, AClosedFileFindsTheJournalOfItsOwnFolderAndCatalogue) {
  TJournalTable first(Disk, Settings, kPath, u"T1", true);
  TJournalTable second(Disk, Settings, u"DB2\\", u"T2", true);
  TZQBJournal* firstJournal = first.Index->Journal();
  TZQBJournal* secondJournal = second.Index->Journal();
  ASSERT_NE(firstJournal, nullptr);
  ASSERT_NE(secondJournal, nullptr);
  EXPECT_NE(firstJournal, secondJournal);
  EXPECT_EQ(firstJournal->FileName(), kJournal);
  EXPECT_EQ(secondJournal->FileName(), u"DB2\\ZQBDatabase.ZQBJnl");
  first.Rows->Close();
  second.Rows->Close();
  for (int32_t round = 0; round < 2; ++round) {
    EXPECT_EQ(TZQBJournal::ForFile(first.Rows.get()).get(), firstJournal);
    EXPECT_EQ(TZQBJournal::ForFile(second.Rows.get()).get(), secondJournal);
    EXPECT_EQ(TZQBJournal::ForFile(second.Blobs.get()).get(), secondJournal);
    EXPECT_EQ(TZQBJournal::ForFile(first.Blobs.get()).get(), firstJournal);
  }
  const std::u16string catalog = Settings.CatalogName();
  Settings.SetCatalogName(u"Other");
  {
    const std::shared_ptr<TZQBJournal> other = TZQBJournal::ForFile(first.Rows.get());
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other.get(), firstJournal);
    EXPECT_EQ(other->FileName(), u"DB\\Other.ZQBJnl");
    // An open file keeps the journal it took.
    EXPECT_EQ(TZQBJournal::ForFile(first.Index.get()).get(), firstJournal);
  }
  Settings.SetCatalogName(catalog);
  EXPECT_EQ(TZQBJournal::ForFile(first.Rows.get()).get(), firstJournal);
  first.Rows->Open();
  second.Rows->Open();
  EXPECT_EQ(first.Rows->Journal(), firstJournal);
  EXPECT_EQ(second.Rows->Journal(), secondJournal);
}

TEST_F(JournalTest, TemporaryTablesAndMemoryFilesTakeNoJournal) {
  {
    TJournaledTestTable temp(Disk, Settings);
    temp.IsTemporary = true;
    temp.Path = kPath;
    auto rows = temp.CreateRowFile();
    EXPECT_EQ(rows->Journal(), nullptr);
    temp.Forget(rows.get());
  }
  zqblocaltest::TRecordingMemoryFileManager memory;
  memory.Initialize();
  TJournaledTestTable table(memory, Settings);
  auto rows = table.CreateRowFile();
  EXPECT_EQ(rows->Journal(), nullptr);
  EXPECT_FALSE(memory.FileExists(u"DB\\ZQBDatabase.ZQBJnl", TZQBFileOptions()));
  EXPECT_FALSE(Disk.Exists(kJournal));
  table.Forget(rows.get());
}

// Spill files are open only while their process holds the journal: the
// first user after every other one ended removes those a killed process
// left in the database's folder, unread, and leaves other folders alone.
TEST_F(JournalTest, TheFirstUserRemovesTheSpillFilesAKilledProcessLeft) {
  const std::vector<std::u16string> left = {u"DB\\T1.ZQBTbl-4242.ZQBSpl",
                                            u"DB\\T1.ZQBIdx-4243.ZQBSpl"};
  const std::u16string elsewhere = u"Other\\T1.ZQBTbl-4242.ZQBSpl";
  const std::u16string notSpill = u"DB\\T1-4242.ZQBSpl.txt";
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const std::u16string& name : {left[0], left[1], elsewhere, notSpill}) {
    auto stream = Disk.CreateFile(name, TZQBFileOptions());
    ASSERT_EQ(stream->Write(bytes, 8), 8);
  }
  auto t1 = Open(u"T1", true);
  for (const std::u16string& name : left) EXPECT_FALSE(Disk.Exists(name)) << U8(name);
  EXPECT_TRUE(Disk.Exists(elsewhere));
  EXPECT_TRUE(Disk.Exists(notSpill));
}

}  // namespace
