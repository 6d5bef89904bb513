// Doubles of the index navigator tests: a table with one column of each key
// type (Int Integer, Text VarChar(20) under en-US ignoring case or another
// collation, Dec
// Decimal(19,2), TS Timestamp, Dbl Float, Big BigInt), index definitions
// over them, key values built from plain rows, and a structural walk of a
// tree that checks what the manager's verification does not: separators
// equal to their children's first entries, the leaf chain in both
// directions, the counters, and that every page is in a tree or free.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbindexpage.h"
#include "tests/engine/local/files/zqblocaltest.h"

namespace zqbindextest {

// Column positions of the table double (after the four of TTestTable).
constexpr int32_t ColInt = 4;
constexpr int32_t ColText = 5;
constexpr int32_t ColDec = 6;
constexpr int32_t ColTS = 7;
constexpr int32_t ColDbl = 8;
constexpr int32_t ColBig = 9;
constexpr int32_t TextCollation = 1033 | int32_t(CollationIgnoreCase);

class TTestIndexColumn : public TZQBIndexColumnDefinition {
 public:
  TTestIndexColumn(TZQBRowColumn* Column, bool Descending)
      : FColumn(Column), FDescending(Descending) {}
  TZQBRowColumn* SourceColumn() const override { return FColumn; }
  int32_t Collation() const override { return FColumn->Collation(); }
  bool Descending() const override { return FDescending; }

  TZQBRowColumn* FColumn;
  bool FDescending;
};

class TTestIndex : public TZQBIndexDefinition {
 public:
  std::u16string Name() const override { return FName; }
  int32_t IndexType() const override { return FType; }
  bool UniqueKeys() const override { return FType == ZQBIndexTypePrimaryKey; }
  int32_t IndexColumnCount() const override { return int32_t(FColumns.size()); }
  TZQBIndexColumnDefinition* GetIndexColumn(int32_t Index) const override {
    return FColumns[size_t(Index)].get();
  }
  int32_t TextWordLength() const override { return 10; }
  int32_t KeySize() const override { return FKeySize; }
  bool RequiresRebuild() const override { return FRebuild; }
  void SetRequiresRebuild(bool Value) override { FRebuild = Value; }

  std::u16string FName;
  int32_t FType = ZQBIndexTypeIndex;
  std::vector<std::unique_ptr<TTestIndexColumn>> FColumns;
  int32_t FKeySize = 0;
  bool FRebuild = false;
};

class TIndexTable : public zqblocaltest::TTestTable, public TZQBIndexFileOwner {
 public:
  TIndexTable(TZQBFileManager& Files, TZQBEngineManagerSettings& Settings,
              int32_t TextColumnCollation = TextCollation)
      : TTestTable(Files, Settings) {
    FColumns.Add(u"Int", ZQB_DT_INTEGER);
    FColumns.Add(u"Text", ZQB_DT_CHAR, 0, 20).FCollation = TextColumnCollation;
    FColumns.Add(u"Dec", ZQB_DT_DECIMAL, 0, 19, 2);
    FColumns.Add(u"TS", ZQB_DT_TIMESTAMP);
    FColumns.Add(u"Dbl", ZQB_DT_FLOAT);
    FColumns.Add(u"Big", ZQB_DT_BIGINT);
    FColumns.Layout();
  }

  // A session that holds the table's lock (a writer, or a reader that
  // already checked) asks the files nothing: no other session can have
  // changed them. A reader without the lock checks on every cache miss.
  bool CheckForChanges(bool ManualRefresh) override {
    if (HoldsLock) return false;
    return TTestTable::CheckForChanges(ManualRefresh);
  }

  int32_t IndexPageSize() override { return PageSize; }
  int32_t MaxIndexBufferSize() override { return MaxIndexBuffer; }
  int32_t IndexCount() override { return int32_t(Indexes.size()); }
  TZQBIndexDefinition* GetIndex(int32_t Index) override { return Indexes[size_t(Index)].get(); }
  int32_t RowFileLastNumber() override { return LastRowNumber; }

  // Columns by position; Descending per column (empty: all ascending).
  TTestIndex& AddIndex(const std::u16string& Name, int32_t Type,
                       const std::vector<int32_t>& Columns,
                       const std::vector<bool>& Descending = {}) {
    auto index = std::make_unique<TTestIndex>();
    index->FName = Name;
    index->FType = Type;
    for (size_t i = 0; i < Columns.size(); ++i)
      index->FColumns.push_back(std::make_unique<TTestIndexColumn>(
          &FColumns.Column(Columns[i]), i < Descending.size() && Descending[i]));
    index->FKeySize = CalculateIndexKeySize(*index, FSettings.CharacterSet());
    Indexes.push_back(std::move(index));
    return *Indexes.back();
  }

  std::unique_ptr<TZQBIndexManager> CreateIndexFile(bool Create = true) {
    auto file = std::make_unique<TZQBIndexManager>(this, this);
    Files.push_back(file.get());
    if (Create)
      file->CreateAndOpen();
    else
      file->Open();
    return file;
  }

  int32_t PageSize = 512;
  int32_t MaxIndexBuffer = 1 << 20;
  int32_t LastRowNumber = 100000;
  bool HoldsLock = true;
  std::vector<std::unique_ptr<TTestIndex>> Indexes;
};

// One row of the model: the key columns' values (nullopt: NULL).
struct TRow {
  std::optional<int32_t> Int;
  std::optional<std::u16string> Text;
  std::optional<int64_t> Dec;  // ten-thousandths
  std::optional<int64_t> TS;
  std::optional<double> Dbl;
  std::optional<int64_t> Big;
  int32_t RowID = 0;
  int32_t Number = 0;
};

// Fills Values (the index's contained key values) from Row.
inline void FillKey(TZQBIndexDefinition* Index, const TRow& Row, TZQBKeyValues* Values) {
  for (int32_t i = 0; i < Values->Count(); ++i) {
    TZQBValue* v = Values->Items(i);
    const int32_t column = Index->GetIndexColumn(i)->SourceColumn()->Position();
    v->SetNull(true);
    switch (column) {
      case ColInt:
        if (Row.Int) v->SetAsInteger(*Row.Int);
        break;
      case ColText:
        if (Row.Text) v->SetAsString(*Row.Text);
        break;
      case ColDec:
        if (Row.Dec) v->SetAsCurrency(*Row.Dec);
        break;
      case ColTS:
        if (Row.TS) v->SetAsTimeStamp(*Row.TS);
        break;
      case ColDbl:
        if (Row.Dbl) v->SetAsDouble(*Row.Dbl);
        break;
      case ColBig:
        if (Row.Big) v->SetAsLargeInt(*Row.Big);
        break;
      default:
        break;
    }
  }
  Values->SetRowID(Row.RowID);
}

// Key values of one index built from rows.
class TKeyMaker {
 public:
  TKeyMaker(TZQBIndexDefinition* Index, int32_t CharacterSet)
      : FIndex(Index), FValues(CharacterSet, Index) {}
  TZQBContainedIndexKeyValues* Key(const TRow& Row) {
    FillKey(FIndex, Row, &FValues);
    return &FValues;
  }
  TZQBIndexDefinition* FIndex;
  TZQBContainedIndexKeyValues FValues;
};

// Facts of one walked tree.
struct TTreeFacts {
  int32_t Depth = 0;
  int32_t InternalPages = 0;
  int32_t InternalKeys = 0;
  int32_t ExternalPages = 0;
  int32_t ExternalKeys = 0;
  int32_t RootType = -1;
  std::vector<int32_t> Leaves;  // in key order (by the tree)
};

// Walks the active index's tree from the root, checking with gtest
// expectations: page types by depth, separators = first entry of the child,
// entry order inside each page, all leaves at one depth. Pages reached are
// added to Pages.
class TTreeWalker {
 public:
  TTreeWalker(TZQBIndexManager& Manager, int32_t CharacterSet)
      : FManager(Manager),
        FCharacterSet(CharacterSet),
        FIndex(Manager.ActiveIndex()),
        FPrev(CharacterSet, FIndex) {}

  TTreeFacts Walk(std::set<int32_t>& Pages) {
    TTreeFacts facts;
    const int32_t root = FManager.RootNumber();
    if (root == 0) return facts;
    FHavePrev = false;
    Visit(root, 0, nullptr, facts, Pages);
    return facts;
  }

 private:
  void Visit(int32_t Number, int32_t Depth, TZQBKeyValues* Separator, TTreeFacts& Facts,
             std::set<int32_t>& Pages) {
    EXPECT_TRUE(Pages.insert(Number).second) << "page " << Number << " reached twice";
    TZQBIndexPage* page = FManager.GetPage(Number);
    TZQBIndexKey key(FCharacterSet, FIndex);
    key.SetIndexPage(page);
    key.First();
    if (Depth == 0) {
      Facts.RootType = page->PageType();
      EXPECT_TRUE(page->IsRoot());
    } else {
      EXPECT_FALSE(page->IsRoot()) << "page " << Number;
      EXPECT_GT(page->KeyCount(), 0) << "page " << Number;
    }
    EXPECT_FALSE(page->Overflowed()) << "page " << Number;
    if (Separator && page->KeyCount() > 0) {
      EXPECT_EQ(CompareIndexEntries(Separator, &key, !FIndex->UniqueKeys()), 0)
          << "separator of page " << Number;
    }
    if (page->IsLeaf()) {
      if (Facts.Depth == 0) Facts.Depth = Depth + 1;
      EXPECT_EQ(Facts.Depth, Depth + 1) << "leaf " << Number << " at another depth";
      ++Facts.ExternalPages;
      Facts.ExternalKeys += page->RowCount();
      Facts.Leaves.push_back(Number);
      if (page->KeyCount() > 0) {
        do {
          if (FHavePrev) {
            EXPECT_LT(CompareIndexEntries(&FPrev, &key, true), 0) << "order in leaf " << Number;
          }
          FPrev.Assign(&key);
          FHavePrev = true;
        } while (key.Next());
      }
    } else {
      if (page->PageType() == ZQBIndexInternalPage) {
        ++Facts.InternalPages;
        Facts.InternalKeys += page->RowCount();
      }
      std::vector<std::pair<int32_t, std::unique_ptr<TZQBContainedIndexKeyValues>>> children;
      do {
        auto sep = std::make_unique<TZQBContainedIndexKeyValues>(FCharacterSet, FIndex);
        sep->Assign(&key);
        children.emplace_back(key.Number(), std::move(sep));
      } while (key.Next());
      key.SetIndexPage(nullptr);
      FManager.PutPage(page);
      page = nullptr;
      for (auto& [child, sep] : children) Visit(child, Depth + 1, sep.get(), Facts, Pages);
    }
    if (page) {
      key.SetIndexPage(nullptr);
      FManager.PutPage(page);
    }
  }

  TZQBIndexManager& FManager;
  int32_t FCharacterSet;
  TZQBIndexDefinition* FIndex;
  TZQBContainedIndexKeyValues FPrev;
  bool FHavePrev = false;
};

// The free list's pages (gtest expectations against loops).
inline std::set<int32_t> FreePages(TZQBIndexManager& Manager) {
  std::set<int32_t> pages;
  int32_t number = Manager.NextFreeNumber();
  while (number != 0) {
    if (!pages.insert(number).second) {
      ADD_FAILURE() << "free list loops at " << number;
      break;
    }
    // A free page keeps whatever it held: it is taken as a plain buffer.
    bool changes = false;
    TZQBTableFileBuffer* page = Manager.RetrieveBuffer(number, false, 0, 0, changes);
    number = page->NextNumber();
    Manager.ReleaseBuffer(page);
  }
  return pages;
}

// The whole structural check of one index: the walk, the leaf chain both
// ways, the header counters. Pages reached are added to Pages.
inline TTreeFacts CheckTree(TZQBIndexManager& Manager, int32_t IndexNumber, int32_t CharacterSet,
                            std::set<int32_t>& Pages) {
  Manager.SetIndexNumber(IndexNumber);
  TTreeWalker walker(Manager, CharacterSet);
  TTreeFacts facts = walker.Walk(Pages);
  Manager.SetIndexNumber(IndexNumber);
  EXPECT_EQ(Manager.InternalPages(), facts.InternalPages);
  EXPECT_EQ(Manager.InternalKeys(), facts.InternalKeys);
  EXPECT_EQ(Manager.ExternalPages(), facts.ExternalPages);
  EXPECT_EQ(Manager.ExternalKeys(), facts.ExternalKeys);
  // The chain links every leaf to its neighbours in tree order.
  for (size_t i = 0; i < facts.Leaves.size(); ++i) {
    TZQBIndexPage* page = Manager.GetPage(facts.Leaves[i]);
    EXPECT_EQ(page->PriorNumber(), i == 0 ? 0 : facts.Leaves[i - 1]) << "leaf " << facts.Leaves[i];
    EXPECT_EQ(page->NextNumber(), i + 1 == facts.Leaves.size() ? 0 : facts.Leaves[i + 1])
        << "leaf " << facts.Leaves[i];
    Manager.PutPage(page);
  }
  return facts;
}

// The manager's own verification finds nothing.
inline void ExpectVerified(zqblocaltest::TTestTable& Table, TZQBIndexManager& Manager) {
  Manager.FlushFile(false);
  const size_t before = Table.Messages.size();
  bool errors = false;
  EXPECT_TRUE(Manager.Verify(errors, false));
  EXPECT_FALSE(errors);
  for (size_t i = before; i < Table.Messages.size(); ++i)
    ADD_FAILURE() << zqblocaltest::U8(Table.Messages[i]);
}

}  // namespace zqbindextest
