// Index file manager: a unique, a non-unique and a text index sharing one
// file, page allocation and the free list, counters and estimates, index
// creation, alteration and dropping, the dump text, the page size checks,
// corrupt pages, and verification with its findings and repairs.
#include "engine/local/files/zqbindexmgr.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/foundation/zqbconv.h"
#include "tests/engine/local/files/zqblocaltest.h"

using namespace zqblocaltest;

namespace {

// Fills entry I and answers its row number.
using TFill = std::function<int32_t(TZQBContainedIndexKeyValues&, int32_t)>;

// A table with three indexes: PK (unique, ID), Amount (non-unique, Amount)
// and Words (text, Name), 1024-byte pages.
class IndexManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Files.Initialize();
    Table = std::make_unique<TTestIndexTable>(Files, Settings);
    Table->PageSize = 1024;
    Table->AddIndex(u"PK", ZQBIndexTypePrimaryKey, {0});
    Table->AddIndex(u"Amount", ZQBIndexTypeIndex, {2});
    Table->AddIndex(u"Words", ZQBIndexTypeTextIndex, {1});
  }
  void TearDown() override {
    Manager.reset();
    Table.reset();
  }

  TZQBIndexManager& Open(bool Create = true) {
    Manager = std::make_unique<TZQBIndexManager>(Table.get(), Table.get());
    if (Create)
      Manager->CreateAndOpen();
    else
      Manager->Open();
    return *Manager;
  }

  // Entry i: PK i + 1; Amount (i / 3) with row ID i + 1; Words "w<i>".
  static int32_t Fill(TZQBContainedIndexKeyValues& V, int32_t I) {
    if (V.OwnerIndex()->TextIndex())
      V.Items(0)->SetAsString(u"w" + IntToString(1000 + I));
    else if (V.OwnerIndex()->UniqueKeys())
      V.Items(0)->SetAsInteger(I + 1);
    else
      V.Items(0)->SetAsInteger(I / 3);
    V.SetRowID(I + 1);
    return I + 1;
  }

  // Builds the tree of an index by hand: Count entries (row number i + 1)
  // in leaves of PerLeaf entries and, for more than one leaf, a root with
  // one separator per leaf. Returns the leaf numbers, then the root's.
  std::vector<int32_t> Build(int32_t IndexNumber, int32_t Count, int32_t PerLeaf,
                             const TFill& FillEntry = Fill) {
    TZQBIndexManager& m = *Manager;
    m.SetIndexNumber(IndexNumber);
    TZQBIndexDefinition* index = m.ActiveIndex();
    const int32_t cs = Settings.CharacterSet();
    TZQBContainedIndexKeyValues values(cs, index);
    TZQBIndexKey key(cs, index);
    const int32_t leaves = (Count + PerLeaf - 1) / PerLeaf;
    std::vector<TZQBIndexPage*> pages;
    for (int32_t l = 0; l < leaves; ++l) {
      TZQBIndexPage* page =
          m.GetNextFreePage(leaves == 1 ? ZQBIndexRootExternalPage : ZQBIndexExternalPage);
      key.SetIndexPage(page);
      for (int32_t i = l * PerLeaf; i < std::min(Count, (l + 1) * PerLeaf); ++i) {
        const int32_t number = FillEntry(values, i);
        page->InsertKey(&values, number, &key);
      }
      if (!pages.empty()) {
        page->SetPriorNumber(pages.back()->Number());
        pages.back()->SetNextNumber(page->Number());
      }
      pages.push_back(page);
    }
    std::vector<int32_t> numbers;
    for (TZQBIndexPage* page : pages) numbers.push_back(page->Number());
    if (leaves > 1) {
      TZQBIndexPage* root = m.GetNextFreePage(ZQBIndexRootPage);
      TZQBContainedIndexKeyValues separator(cs, index);
      for (TZQBIndexPage* leaf : pages) {
        key.SetIndexPage(leaf);
        key.First();
        separator.Assign(&key);
        key.SetIndexPage(root);
        root->InsertKey(&separator, leaf->Number(), &key);
      }
      m.SetRootNumber(root->Number());
      numbers.push_back(root->Number());
      pages.push_back(root);
    } else {
      m.SetRootNumber(pages[0]->Number());
    }
    for (TZQBIndexPage* page : pages) m.PutPage(page);
    return numbers;
  }

  std::vector<uint8_t> Bytes() { return ReadAll(Files, Manager->FullFileName()); }
  int64_t PageOffset(int32_t Number) { return 8192 + int64_t(Number - 1) * 1024; }

  bool Verify(bool Repair) {
    bool found = false;
    Table->Messages.clear();
    EXPECT_TRUE(Manager->Verify(found, Repair));
    return found;
  }
  std::u16string Finding(const std::u16string& Object, const std::u16string& Detail,
                         bool Repaired) {
    return u"Verification error for " + Object + u"the T1 table file DB\\T1.ZQBIdx (" + Detail +
           u") - " + (Repaired ? u"Fixed" : u"Not Fixed");
  }

  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
  std::unique_ptr<TTestIndexTable> Table;
  std::unique_ptr<TZQBIndexManager> Manager;
};

TEST_F(IndexManagerTest, ThreeKindsOfIndexShareOneFileWithItsPagesAndCounters) {
  TZQBIndexManager& m = Open();
  EXPECT_EQ(m.ActualHeaderSize(), 120);
  EXPECT_EQ(m.MaxBufferCount(), 64);
  EXPECT_EQ(m.MaxReadAheadBufferCount(), 8);
  EXPECT_EQ(Build(0, 100, 40), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Build(1, 30, 12), (std::vector<int32_t>{5, 6, 7, 8}));
  EXPECT_EQ(Build(2, 10, 10), (std::vector<int32_t>{9}));
  m.FlushFile(false);

  const std::vector<uint8_t> bytes = Bytes();
  // RootNumber, InternalPages, InternalKeys, ExternalPages, ExternalKeys.
  const std::vector<int32_t> headers = {4, 0, 0, 3, 100, 8, 0, 0, 3, 30, 9, 0, 0, 1, 10};
  for (size_t i = 0; i < headers.size(); ++i)
    EXPECT_EQ(Int32At(bytes, 54 + 4 * i), headers[i]) << "field " << i;
  EXPECT_EQ(Int32At(bytes, 49), 10);  // NextNumber
  ASSERT_EQ(bytes.size(), size_t(8192 + 9 * 1024));
  // Page 1: a leaf of the unique index (Next 2, type 2, Prior 0, 40 keys).
  const size_t p1 = size_t(PageOffset(1));
  EXPECT_EQ(Int32At(bytes, p1), 2);
  EXPECT_EQ(bytes[p1 + 4], 2);
  EXPECT_EQ(Int32At(bytes, p1 + 5), 0);
  EXPECT_EQ(bytes[p1 + 9] | (bytes[p1 + 10] << 8), 40);
  // Page 4: the root with children (7-byte header, 3 separators).
  const size_t p4 = size_t(PageOffset(4));
  EXPECT_EQ(bytes[p4 + 4], 0);
  EXPECT_EQ(bytes[p4 + 5], 3);
  EXPECT_EQ(Int32At(bytes, p4 + 7 + 1), 1);  // first separator: ID 1 ...
  EXPECT_EQ(Int32At(bytes, p4 + 7 + 5), 1);  // ... pointing at page 1
  EXPECT_EQ(Int32At(bytes, p4 + 7 + 9 + 1), 41);

  // A second manager reads it all back; the structure is sound.
  Manager.reset();
  TZQBIndexManager& again = Open(false);
  again.SetIndexNumber(1);
  EXPECT_EQ(again.RootNumber(), 8);
  EXPECT_EQ(again.ExternalPages(), 3);
  EXPECT_EQ(again.AverageExternalKeys(), 10);
  EXPECT_EQ(again.CalculateInternalPages(1), 0);
  Table->VerifyStatus.clear();
  EXPECT_FALSE(Verify(false));
  EXPECT_TRUE(Table->Messages.empty());
  EXPECT_EQ(Table->VerifyStatus,
            (std::vector<std::string>{"0 Verifying index PK (structure-only)",
                                      "0 Verifying index Amount (structure-only)",
                                      "0 Verifying index Words (structure-only)"}));
  EXPECT_EQ(Table->ProgressDepth, 0);
  for (const auto& index : Table->Indexes) EXPECT_FALSE(index->RequiresRebuild());
}

// Pages read while the changed ones are held (as in a transaction) each get
// a new buffer, filled from the file without being zeroed first: written
// back unchanged, every byte of every page is the file's again.
TEST_F(IndexManagerTest, PagesReadIntoNewBuffersAreWrittenBackByteForByte) {
  TZQBIndexManager& m = Open();
  const std::vector<int32_t> pages = Build(0, 1000, 10);
  ASSERT_EQ(pages.size(), 101u);
  m.FlushFile(false);
  const std::vector<uint8_t> before = Bytes();
  m.ClearCache(false);
  m.SetWriteBehavior(wbNever);
  for (int32_t number : pages) {
    TZQBIndexPage* page = m.GetPage(number);
    page->SetModified(true);
    m.PutPage(page);
  }
  EXPECT_EQ(m.BufferCount(), 101);
  EXPECT_EQ(m.WriteBufferCount(), 101);
  m.FlushFile(false);
  m.ResetWriteBehavior();
  const std::vector<uint8_t> after = Bytes();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin() + PageOffset(1), before.end(),
                         after.begin() + PageOffset(1)));
  m.ClearCache(false);
  EXPECT_FALSE(Verify(false));
}

// New pages are made without clearing their memory: each page's bytes past
// its entries are zero in the file all the same (the first save clears
// them), for leaves, roots and pages of every kind of index.
TEST_F(IndexManagerTest, NewPagesReachTheFileZeroedPastTheirEntries) {
  TZQBIndexManager& m = Open();
  Build(0, 100, 40);
  Build(1, 30, 12);
  Build(2, 7, 7);
  m.FlushFile(false);
  const std::vector<uint8_t> bytes = Bytes();
  ASSERT_EQ(int64_t(bytes.size()), PageOffset(m.LastNumber() + 1));
  for (int32_t number = 1; number <= m.LastNumber(); ++number) {
    SCOPED_TRACE(number);
    TZQBIndexPage* page = m.GetPage(number);
    const int32_t used = page->TotalPageSize();
    m.PutPage(page);
    ASSERT_GT(used, 7);
    ASSERT_LE(used, 1024);
    const auto begin = bytes.begin() + PageOffset(number);
    EXPECT_TRUE(std::all_of(begin + used, begin + 1024, [](uint8_t B) { return B == 0; }));
  }
}

TEST_F(IndexManagerTest, AnEncryptedIndexFileEnciphersEachPage) {
  std::vector<uint8_t> plain;
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    Manager.reset();
    if (Files.FileExists(u"DB\\T1.ZQBIdx", TZQBFileOptions())) Files.DeleteFile(u"DB\\T1.ZQBIdx");
    Table->Encrypted = encrypted;
    TZQBIndexManager& m = Open();
    Build(1, 30, 12);
    Build(2, 5, 5);
    m.FlushFile(false);
    const std::vector<uint8_t> bytes = Bytes();
    const std::vector<uint8_t> page(bytes.begin() + PageOffset(1), bytes.begin() + PageOffset(2));
    if (!encrypted)
      plain = page;
    else
      EXPECT_NE(page, plain);
    Manager.reset();
    TZQBIndexManager& again = Open(false);
    EXPECT_FALSE(Verify(false));
    again.SetIndexNumber(2);
    EXPECT_NE(again.DumpIndex(2, false).find(u"\r\nw1004\r\n"), std::u16string::npos);
  }
}

TEST_F(IndexManagerTest, FreedPagesAreReusedLastFreedFirst) {
  TZQBIndexManager& m = Open();
  Build(1, 30, 12);  // leaves 1, 2, 3 and root 4
  m.SetIndexNumber(1);
  EXPECT_EQ(m.ExternalPages(), 3);
  TZQBIndexPage* leaf = m.GetPage(2);
  m.SetNextFreePage(leaf);
  m.PutPage(leaf);
  TZQBIndexPage* root = m.GetPage(4);
  m.SetNextFreePage(root);
  m.PutPage(root);
  // A freed root is no tree's root any more (as every free walk leaves it):
  // the pages the trees hold are the counted ones.
  m.SetRootNumber(0);
  EXPECT_EQ(m.ExternalPages(), 2);
  EXPECT_EQ(m.NextFreeNumber(), 4);
  m.FlushFile(false);
  EXPECT_EQ(Int32At(Bytes(), size_t(PageOffset(4))), 2);  // page 4 links to page 2

  TZQBIndexPage* page = m.GetNextFreePage(ZQBIndexInternalPage);
  EXPECT_EQ(page->Number(), 4);
  EXPECT_EQ(page->PageType(), ZQBIndexInternalPage);
  EXPECT_EQ(page->KeyCount(), 0);
  EXPECT_EQ(page->NextNumber(), 0);
  EXPECT_EQ(m.InternalPages(), 1);
  m.PutPage(page);
  page = m.GetNextFreePage(ZQBIndexExternalPage);
  EXPECT_EQ(page->Number(), 2);
  m.PutPage(page);
  page = m.GetNextFreePage(ZQBIndexExternalPage);
  EXPECT_EQ(page->Number(), 5);
  m.PutPage(page);
  EXPECT_EQ(m.NextFreeNumber(), 0);
  EXPECT_EQ(m.ExternalPages(), 4);
}

TEST_F(IndexManagerTest, CreateAlterAndDropIndexKeepTheHeadersInIndexOrder) {
  TZQBIndexManager& m = Open();
  Build(0, 50, 20);  // pages 1-3, root 4
  Build(1, 30, 30);  // page 5
  Build(2, 5, 5);    // page 6
  m.FlushFile(false);

  // Altering frees every page of the tree (leaves and root alike).
  m.AlterIndex(0);
  m.SetIndexNumber(0);
  EXPECT_EQ(m.RootNumber(), 0);
  EXPECT_EQ(m.ExternalKeys(), 0);
  EXPECT_EQ(m.NextFreeNumber(), 4);
  TZQBIndexPage* page = m.GetNextFreePage(ZQBIndexRootExternalPage);
  EXPECT_EQ(page->Number(), 4);
  m.PutPage(page);

  // Dropping the first of three indexes moves the others down.
  EXPECT_TRUE(m.DropIndex(0));
  Table->Indexes.erase(Table->Indexes.begin());
  EXPECT_EQ(m.ActualHeaderSize(), 96);
  std::vector<uint8_t> bytes = Bytes();
  EXPECT_EQ(Int32At(bytes, 54), 5);  // Amount's root
  EXPECT_EQ(Int32At(bytes, 54 + 16), 30);
  EXPECT_EQ(Int32At(bytes, 74), 6);  // Words' root
  EXPECT_EQ(m.IndexNumber(), 0);

  // A new index is added behind them with an empty header.
  Table->AddIndex(u"Second", ZQBIndexTypeIndex, {0});
  m.CreateIndex(2);
  EXPECT_EQ(m.ActualHeaderSize(), 120);
  bytes = Bytes();
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(Int32At(bytes, 94 + 4 * size_t(i)), 0);
  EXPECT_EQ(Int32At(bytes, 74), 6);
  Manager.reset();
  TZQBIndexManager& again = Open(false);
  EXPECT_EQ(again.IndexHeaders().size(), 3u);
  EXPECT_FALSE(Verify(false));
}

TEST_F(IndexManagerTest, AFreeWalkLeavesAPageInUseAloneAndCountsIt) {
  TZQBIndexManager& m = Open();
  Build(0, 30, 10);  // leaves 1-3 under root 4
  m.FlushFile(false);
  TZQBIndexPage* held = m.GetPage(2);
  m.AlterIndex(0);
  EXPECT_EQ(m.OrphanedPages(), 1);
  // Pages 1, 3 and the root are free; page 2 is not on the list.
  std::vector<int32_t> free;
  for (int32_t i = 0; i < 3; ++i) {
    TZQBIndexPage* page = m.GetNextFreePage(ZQBIndexExternalPage);
    free.push_back(page->Number());
    m.PutPage(page);
  }
  EXPECT_EQ(free, (std::vector<int32_t>{4, 3, 1}));
  EXPECT_EQ(m.NextFreeNumber(), 0);
  m.PutPage(held);
}

TEST_F(IndexManagerTest, ACancelledDropAbandonsTheWrite) {
  TZQBIndexManager& m = Open();
  Build(0, 100, 30);  // four leaves under a root
  m.FlushFile(false);
  const std::vector<uint8_t> before = Bytes();
  Table->CancelAtCall = 1;
  EXPECT_FALSE(m.DropIndex(0));
  EXPECT_EQ(Bytes(), before);
  m.SetIndexNumber(0);
  EXPECT_EQ(m.RootNumber(), 5);
  EXPECT_EQ(m.IndexHeaders().size(), 3u);
  Table->CancelAtCall = 0;
  EXPECT_FALSE(Verify(false));
  // Altering ignores a cancel.
  Table->CancelAtCall = 1;
  m.AlterIndex(0);
  EXPECT_EQ(m.RootNumber(), 0);
}

TEST_F(IndexManagerTest, CostsAveragesAndSpace) {
  TZQBIndexManager& m = Open();
  m.SetIndexNumber(1);
  EXPECT_EQ(m.GetCostForCount(1000), 1024);  // an empty index: one page
  EXPECT_EQ(m.AverageInternalKeys(), 0);
  TZQBIndexPage* page = m.GetNextFreePage(ZQBIndexRootExternalPage);
  m.PutPage(page);
  m.IncExternalKeys(50);
  EXPECT_EQ(m.AverageExternalKeys(), 50);
  const std::vector<std::pair<int32_t, int32_t>> cases = {{50, 1}, {51, 2}, {100, 2}, {101, 3}};
  for (const auto& [count, pages] : cases)
    EXPECT_EQ(m.GetCostForCount(count), int64_t(pages) * 1024) << count;

  Build(0, 100, 40);  // leaves of 40, 40 and 20 keys of 9 bytes, root of 3
  const int64_t space = 3 * 11 + 100 * 9 + 7 + 3 * 9;
  EXPECT_EQ(m.CalculateSpace(0), space);
  EXPECT_EQ(m.CalculateSlackSpace(0), 4 * 1024 - space);
  EXPECT_EQ(m.CalculateInternalPages(0), 0);
  EXPECT_EQ(m.CalculateSpace(2), 0);
}

TEST_F(IndexManagerTest, DumpIndexWritesEveryPageOfTheTree) {
  TZQBIndexManager& m = Open();
  EXPECT_EQ(m.DumpIndex(0, false), u"");
  Build(0, 2, 10);
  const std::u16string line(30, u'=');
  EXPECT_EQ(m.DumpIndex(0, false),
            u"\r\n\r\nRoot/External Page # 1\r\n" + line +
                u"\r\nPrior Page #: 0\r\nNext Page #: 0\r\nKey Count: 2\r\nRow Count: 2"
                u"\r\nTotal Page Size: 29\r\n" +
                line +
                u"\r\n\r\n1\r\n\r\nRow/Page Pointer: 1\r\n\r\n2\r\n\r\nRow/Page Pointer: 2\r\n");

  Build(1, 4, 3);  // leaves 2 (0:1 0:2 0:3) and 3 (1:4) under root 4
  const std::u16string dump = m.DumpIndex(1, true);
  const std::u16string leaf =
      u"\r\n\r\nExternal Page # 2\r\n" + line +
      u"\r\nPrior Page #: 0\r\nNext Page #: 3\r\nKey Count: 1\r\nRow Count: 3"
      u"\r\nTotal Page Size: 42\r\n" +
      line + u"\r\n\r\n0\r\n\r\nRow Count: 3\r\nFirst Row ID: 1\r\nFirst Row/Page Pointer: 1" +
      u"\r\n1-1|2-2|3-3\r\n";
  EXPECT_EQ(dump.find(u"\r\n\r\nRoot Page # 4\r\n"), 0u);
  EXPECT_NE(dump.find(leaf), std::u16string::npos) << U8(dump);
  EXPECT_LT(dump.find(u"Root Page # 4"), dump.find(u"External Page # 2"));
  EXPECT_LT(dump.find(u"External Page # 2"), dump.find(u"External Page # 3"));
  // The root's separators point at its children.
  EXPECT_NE(dump.find(u"\r\n0\r\n\r\nRow Count: 1\r\nFirst Row ID: 1\r\nFirst Row/Page Pointer: 2"),
            std::u16string::npos);
}

TEST_F(IndexManagerTest, APageSizeThatCannotHoldAnIndexIsRefused) {
  // VarChar(125) in the Unicode character set: a 253-byte key.
  Table->AddColumn(u"Long", ZQB_DT_CHAR, 0, 125);
  Table->AddIndex(u"Big", ZQBIndexTypeIndex, {4});
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { Open(); }, &message), 100);
  EXPECT_EQ(message,
            u"There is an error in the metadata for the index Big in the table T1 (The index "
            u"page size is below the required of 1064)");
  EXPECT_FALSE(Files.FileExists(u"DB\\T1.ZQBIdx", TZQBFileOptions()));
  Table->PageSize = 1064;
  EXPECT_EQ(ErrorCodeOf([&] { Open(); }), 0);

  // Counts of a page are 16 bits: larger pages are refused too.
  Table->Indexes.pop_back();
  Table->PageSize = 524288;
  EXPECT_EQ(ErrorCodeOf([&] { Open(false); }, &message), 100);
  EXPECT_EQ(message,
            u"There is an error in the metadata for the index Amount in the table T1 (The index "
            u"page size is above the maximum of 524280)");
}

TEST_F(IndexManagerTest, ACorruptPageIsRefusedWithItsDetail) {
  TZQBIndexManager& m = Open();
  Build(0, 10, 10);
  m.FlushFile(false);
  Manager.reset();
  Patch(Files, u"DB\\T1.ZQBIdx", PageOffset(1) + 4, {9});
  TZQBIndexManager& again = Open(false);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { again.GetPage(1); }, &message), 601);
  EXPECT_EQ(message, u"The table T1 is corrupt (Invalid index page 1 (page type 9, key count 10))");
  EXPECT_TRUE(again.CheckInvariants());
  EXPECT_EQ(ErrorCodeOf([&] { again.GetPage(7); }, &message), 601);
  EXPECT_EQ(message,
            u"The table T1 is corrupt (Invalid index page number specified for retrieval from "
            u"cache)");

  // A key without rows cannot be true either.
  Build(1, 3, 3);
  again.FlushFile(false);
  Manager.reset();
  Patch(Files, u"DB\\T1.ZQBIdx", PageOffset(2) + 11 + 5, {0, 0});
  Open(false).SetIndexNumber(1);
  EXPECT_EQ(ErrorCodeOf([&] { Manager->GetPage(2); }, &message), 601);
  EXPECT_EQ(message, u"The table T1 is corrupt (Invalid index page 2 (page type 3, key count 1))");

  // Verification reports it and marks the indexes for rebuilding.
  EXPECT_TRUE(Verify(false));
  EXPECT_EQ(Table->Messages,
            (std::vector<std::u16string>{Finding(u"", u"Error accessing index page (1)", false),
                                         Finding(u"", u"Error accessing index page (2)", false)}));
  for (const auto& index : Table->Indexes) EXPECT_TRUE(index->RequiresRebuild());
}

// A finding made by damaging a sound file: the objects and details of the
// messages verification gives, and whether the indexes are then marked for
// rebuilding (always, never, or only when repairing).
struct TFindingCase {
  const char* Name;
  std::function<void(class IndexVerifyTest&)> Damage;
  std::vector<std::pair<std::u16string, std::u16string>> Messages;
  int32_t Rebuild;  // 0 never, 1 always, 2 when repaired
};

class IndexVerifyTest : public IndexManagerTest {
 public:
  void Damage(int32_t Number, int64_t Offset, const std::vector<uint8_t>& BytesToWrite) {
    Patch(Files, u"DB\\T1.ZQBIdx", PageOffset(Number) + Offset, BytesToWrite);
  }
  void DamageHeader(int64_t Offset, int32_t Value) {
    Patch(Files, u"DB\\T1.ZQBIdx", Offset, Int32Bytes(Value));
  }
  // PK leaves 1-3 (10 entries each) under root 4, Amount leaf 5 (keys 0-3
  // with 3 rows each), Words leaf 6 (5 words); free list 8, then 7.
  void MakeSoundFile() {
    Manager.reset();
    if (Files.FileExists(u"DB\\T1.ZQBIdx", TZQBFileOptions())) Files.DeleteFile(u"DB\\T1.ZQBIdx");
    TZQBIndexManager& m = Open();
    Build(0, 30, 10);
    Build(1, 12, 12);
    Build(2, 5, 5);
    m.SetIndexNumber(2);
    TZQBIndexPage* a = m.GetNextFreePage(ZQBIndexExternalPage);
    TZQBIndexPage* b = m.GetNextFreePage(ZQBIndexExternalPage);
    m.SetNextFreePage(a);
    m.SetNextFreePage(b);
    m.PutPage(a);
    m.PutPage(b);
    m.FlushFile(false);
    Manager.reset();
  }
};

TEST_F(IndexVerifyTest, VerificationReportsEachFindingAndRepairs) {
  const std::u16string pk = u"the index PK in ";
  const std::u16string amount = u"the index Amount in ";
  const std::vector<TFindingCase> cases = {
      {"a sound file", [](IndexVerifyTest&) {}, {}, 0},
      {"key counter",
       [](IndexVerifyTest& T) { T.DamageHeader(54 + 16, 29); },
       {{pk, u"Invalid external index page key count (29)"}},
       0},
      {"page counter",
       [](IndexVerifyTest& T) { T.DamageHeader(54 + 20 + 4, 2); },
       {{amount, u"Invalid internal index page count (2)"}},
       0},
      {"duplicate row",
       // PK leaf 1: the second entry's row number 2 becomes 1.
       [](IndexVerifyTest& T) { T.Damage(1, 11 + 9 + 5, Int32Bytes(1)); },
       {{pk, u"Duplicate index page 1 key row pointer (1)"}},
       1},
      {"row beyond the row file",
       [](IndexVerifyTest& T) { T.Damage(5, 11 + 4 * 7 + 4, Int32Bytes(2000000)); },
       {{amount, u"Invalid index page 5 key row pointer (2000000)"}},
       1},
      {"separator not the child's first key",
       [](IndexVerifyTest& T) { T.Damage(4, 7 + 9 + 1, Int32Bytes(12)); },
       {{pk, u"Invalid index page 2 key value (11)"}},
       1},
      {"child pointer",
       [](IndexVerifyTest& T) { T.Damage(4, 7 + 5, Int32Bytes(99)); },
       {{pk, u"Invalid index page 4 key page pointer (99)"}},
       1},
      {"child pointer loop",
       [](IndexVerifyTest& T) { T.Damage(4, 7 + 9 + 5, Int32Bytes(4)); },
       {{pk, u"Invalid recursive index page 4 key page pointer (4)"}},
       1},
      {"next leaf pointer",
       [](IndexVerifyTest& T) { T.Damage(1, 0, Int32Bytes(-4)); },
       {{pk, u"Invalid next index page 1 pointer (-4)"}},
       1},
      {"empty page",
       [](IndexVerifyTest& T) {
         T.Damage(6, 9, {0, 0});
       },
       {{u"the index Words in ", u"Invalid index page 6 key count (0)"}},
       1},
      {"free list loop",
       [](IndexVerifyTest& T) { T.Damage(7, 0, Int32Bytes(8)); },
       {{u"", u"Recursive next index page pointer (8)"}},
       2},
  };
  for (const TFindingCase& c : cases) {
    for (bool repair : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (repair ? " repaired" : ""));
      MakeSoundFile();
      c.Damage(*this);
      Open(false);
      EXPECT_EQ(Verify(repair), !c.Messages.empty());
      std::vector<std::u16string> expected;
      for (const auto& [object, detail] : c.Messages)
        expected.push_back(Finding(object, detail, repair));
      EXPECT_EQ(Table->Messages, expected);
      const bool rebuild = c.Rebuild == 1 || (c.Rebuild == 2 && repair);
      for (const auto& index : Table->Indexes) EXPECT_EQ(index->RequiresRebuild(), rebuild);
      if (!repair) continue;
      Manager->FlushFile(false);
      if (rebuild) {
        // The trees are gone: the table manager rebuilds them from the rows.
        EXPECT_EQ(Manager->NextNumber(), 1);
        for (const TZQBIndexHeader& h : Manager->IndexHeaders()) EXPECT_EQ(h.RootNumber, 0);
        EXPECT_EQ(Bytes().size(), 8192u);
      }
      EXPECT_FALSE(Verify(false));
      EXPECT_TRUE(Table->Messages.empty());
    }
  }
}

TEST_F(IndexVerifyTest, AnInvalidRootIsReportedByTheFileCheckAndRepairedToEmpty) {
  MakeSoundFile();
  DamageHeader(54 + 40, 99);  // Words' root
  TZQBIndexManager& m = Open(false);
  bool found = false;
  EXPECT_TRUE(m.VerifyFile(found, true));
  EXPECT_TRUE(found);
  EXPECT_EQ(Table->Messages,
            (std::vector<std::u16string>{
                Finding(u"the index Words in ", u"Invalid root index page pointer (99)", true)}));
  m.SetIndexNumber(2);
  EXPECT_EQ(m.RootNumber(), 0);
}

TEST_F(IndexVerifyTest, ATextIndexMayNameOneRowMoreThanOnce) {
  TZQBIndexManager& m = Open();
  Build(2, 6, 6, [](TZQBContainedIndexKeyValues& V, int32_t I) {
    V.Items(0)->SetAsString(u"word" + IntToString(I));
    V.SetRowID(1);
    return 1;
  });
  Build(1, 2, 2, [](TZQBContainedIndexKeyValues& V, int32_t I) {
    V.Items(0)->SetAsInteger(I);
    V.SetRowID(I + 1);
    return I + 1;
  });
  m.FlushFile(false);
  EXPECT_FALSE(Verify(false));
  // The same in the non-unique index is a duplicate row pointer.
  Damage(2, 11 + 2 * 7 + 8 + 4, Int32Bytes(1));
  Manager.reset();
  Open(false);
  EXPECT_TRUE(Verify(false));
  EXPECT_EQ(Table->Messages,
            (std::vector<std::u16string>{Finding(
                u"the index Amount in ", u"Duplicate index page 2 key row pointer (1)", false)}));
}

}  // namespace
