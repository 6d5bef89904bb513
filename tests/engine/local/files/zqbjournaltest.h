// The journal tests' world at the table-file level: a table of a row file,
// an index file (a primary key on Int and an index on Text, small pages so
// that inserts split them) and a BLOB file, written through the navigators
// and committed through the journal; a deterministic workload of inserts,
// updates and deletes (some with BLOBs, some over two tables in one
// commit) with its model; and the check of a table's files against a
// model state: the rows, both indexes entry by entry, the BLOB values, the
// counters and every file's own verification.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbstream.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "tests/engine/local/files/zqbindexnavtest.h"
#include "tests/engine/local/files/zqblocaltest.h"

namespace zqbjournaltest {

using zqbindextest::ColInt;
using zqbindextest::ColText;

// One row of the model: its text and the length of its BLOB (0: none).
struct TModelRow {
  std::u16string Text;
  int32_t BlobSize = 0;
  bool operator==(const TModelRow&) const = default;
};
inline void PrintTo(const TModelRow& R, std::ostream* Out) {
  *Out << zqblocaltest::U8(R.Text) << "/" << R.BlobSize;
}
using TModelTable = std::map<int32_t, TModelRow>;
// Table index -> rows.
using TModel = std::vector<TModelTable>;

// The table doubles, their files committed through the journal.
class TJournaledIndexTable : public zqbindextest::TIndexTable {
 public:
  using TIndexTable::TIndexTable;
  bool UseJournal() override { return true; }
};
class TJournaledTestTable : public zqblocaltest::TTestTable {
 public:
  using TTestTable::TTestTable;
  bool UseJournal() override { return true; }
};

inline uint8_t BlobByte(int32_t Key, int32_t At) { return uint8_t((Key * 31 + At * 7) & 0xFF); }

// One table's files in one session.
class TJournalTable {
 public:
  TJournalTable(TZQBFileManager& Files, TZQBEngineManagerSettings& Settings,
                const std::u16string& Path, const std::u16string& Name, bool Create)
      : Table(Files, Settings), FValues(Settings.CharacterSet(), Table.FColumns) {
    Table.Path = Path;
    Table.Name = Name;
    Table.AddIndex(u"PK", ZQBIndexTypePrimaryKey, {ColInt});
    Table.AddIndex(u"ByText", ZQBIndexTypeIndex, {ColText});
    Table.MaxIndexBuffer = 64 * 512;
    Rows = std::make_unique<TZQBRowsetManager>(&Table);
    Index = std::make_unique<TZQBIndexManager>(&Table, &Table);
    Blobs = std::make_unique<TZQBBlobManager>(&Table);
    Table.Files = {Rows.get(), Index.get(), Blobs.get()};
    if (Create) {
      TZQBTableFileManager::CreateAndOpenTableFiles(Table.Files);
    } else {
      for (TZQBTableFileManager* f : Table.Files) f->Open();
    }
    Load();
  }
  ~TJournalTable() {
    Table.Files.clear();
    Blobs.reset();
    Index.reset();
    Rows.reset();
  }
  TJournalTable(const TJournalTable&) = delete;
  TJournalTable& operator=(const TJournalTable&) = delete;

  std::vector<TZQBTableFileManager*> FilesOf() const { return Table.Files; }

  void Insert(int32_t Key, const std::u16string& Text, int32_t BlobSize) {
    int32_t block = 0;
    if (BlobSize > 0) {
      TZQBMemoryStream blob(Table.FSettings.CharacterSet());
      blob.SetSize(BlobSize);
      for (int32_t i = 0; i < BlobSize; ++i) blob.Memory()[i] = BlobByte(Key, i);
      blob.Position(0);
      Blobs->WriteStream(1, block, &blob);
    }
    TZQBRowsetNavigator nav(Rows.get());
    int32_t number = 0, counter = 0;
    nav.Insert(Rows->GetLastVersion(), Values(Key, Text, block), number, counter);
    KeyInsert(0, Key, Text, number);
    KeyInsert(1, Key, Text, number);
    FKnown[Key] = {number, Text, block};
  }
  void Update(int32_t Key, const std::u16string& Text) {
    TKnown& k = FKnown.at(Key);
    TZQBRowsetNavigator nav(Rows.get());
    int32_t counter = 0;
    nav.Update(Values(Key, Text, k.Block), k.Number, counter);
    KeyDelete(1, Key, k.Text, k.Number);
    KeyInsert(1, Key, Text, k.Number);
    k.Text = Text;
  }
  void Delete(int32_t Key) {
    TKnown k = FKnown.at(Key);
    TZQBRowsetNavigator nav(Rows.get());
    int32_t counter = 0;
    nav.Delete(nullptr, k.Number, counter);
    KeyDelete(0, Key, k.Text, k.Number);
    KeyDelete(1, Key, k.Text, k.Number);
    FKnown.erase(Key);
  }

  // The files' state as a model table, checked with gtest expectations: each
  // index holds exactly the live rows' entries, the counters agree and every
  // file verifies.
  TModelTable Read() {
    TModelTable result;
    std::map<int32_t, int32_t> numbers;  // key -> row number
    std::map<int32_t, std::u16string> texts;
    TZQBRowsetNavigator nav(Rows.get());
    bool changes = false;
    int32_t live = 0;
    for (bool ok = nav.First(changes); ok && !nav.EoF(); ok = nav.Next(changes)) {
      if (nav.Row()->Status() != ZQBRowStatusLive) continue;
      ++live;
      TZQBRowValues* v = nav.RowValues();
      const int32_t key = v->Items(ColInt)->AsInteger();
      TModelRow row;
      row.Text = v->Items(ColText)->AsString();
      const int32_t block = v->Items(2)->AsInteger();
      if (block > 0) {
        TZQBMemoryStream blob(Table.FSettings.CharacterSet());
        Blobs->ReadStream(1, block, &blob);
        row.BlobSize = blob.Size();
        for (int32_t i = 0; i < blob.Size(); ++i)
          if (blob.Memory()[i] != BlobByte(key, i)) {
            ADD_FAILURE() << "BLOB of row " << key << " differs at " << i;
            break;
          }
      }
      EXPECT_TRUE(result.emplace(key, row).second) << "key " << key << " twice";
      numbers[key] = nav.Row()->Number();
      texts[key] = row.Text;
    }
    EXPECT_FALSE(changes);
    EXPECT_EQ(Rows->RowCount(), live);
    // Both indexes, entry by entry.
    for (int32_t i = 0; i < 2; ++i) {
      TZQBIndexNavigator keys(Index.get(), i);
      std::multimap<int32_t, std::u16string> seen;  // row number -> key text
      int32_t count = 0;
      for (bool ok = keys.First(changes); ok && !keys.EoF(); ok = keys.Next(changes)) {
        seen.emplace(keys.GetRowNumber(), keys.Key()->Items(0)->AsString());
        ++count;
      }
      EXPECT_EQ(count, live) << "index " << i;
      for (const auto& [key, number] : numbers) {
        auto it = seen.find(number);
        if (it == seen.end()) {
          ADD_FAILURE() << "index " << i << " misses row " << key;
          continue;
        }
        const std::u16string expected = i == 0 ? zqbpl::Utf8ToUtf16(std::to_string(key)) : texts[key];
        EXPECT_EQ(zqblocaltest::U8(it->second), zqblocaltest::U8(expected)) << "index " << i;
      }
      Index->SetIndexNumber(i);
      EXPECT_EQ(Index->ExternalKeys(), live) << "index " << i;
    }
    for (TZQBTableFileManager* f : Table.Files) {
      bool errors = false;
      const size_t before = Table.Messages.size();
      EXPECT_TRUE(f->Verify(errors, false));
      EXPECT_FALSE(errors) << zqblocaltest::U8(f->FileName());
      for (size_t m = before; m < Table.Messages.size(); ++m)
        ADD_FAILURE() << zqblocaltest::U8(Table.Messages[m]);
    }
    return result;
  }

  TJournaledIndexTable Table;
  std::unique_ptr<TZQBRowsetManager> Rows;
  std::unique_ptr<TZQBIndexManager> Index;
  std::unique_ptr<TZQBBlobManager> Blobs;

 private:
  struct TKnown {
    int32_t Number = 0;
    std::u16string Text;
    int32_t Block = 0;
  };

  TZQBRowValues* Values(int32_t Key, const std::u16string& Text, int32_t Block) {
    FValues.Clear();
    FValues.Items(0)->SetAsInteger(Key);
    FValues.Items(1)->SetAsString(Text.substr(0, 20));
    FValues.Items(2)->SetAsInteger(Block);
    FValues.Items(ColInt)->SetAsInteger(Key);
    FValues.Items(ColText)->SetAsString(Text);
    return &FValues;
  }
  zqbindextest::TRow KeyRow(int32_t Key, const std::u16string& Text, int32_t Number) {
    zqbindextest::TRow row;
    row.Int = Key;
    row.Text = Text;
    row.RowID = Key;
    row.Number = Number;
    return row;
  }
  void KeyInsert(int32_t I, int32_t Key, const std::u16string& Text, int32_t Number) {
    zqbindextest::TKeyMaker keys(Table.Indexes[size_t(I)].get(), Table.FSettings.CharacterSet());
    TZQBIndexNavigator nav(Index.get(), I);
    nav.Insert(keys.Key(KeyRow(Key, Text, Number)), Number);
  }
  void KeyDelete(int32_t I, int32_t Key, const std::u16string& Text, int32_t Number) {
    zqbindextest::TKeyMaker keys(Table.Indexes[size_t(I)].get(), Table.FSettings.CharacterSet());
    TZQBIndexNavigator nav(Index.get(), I);
    nav.Delete(keys.Key(KeyRow(Key, Text, Number)), Number);
  }
  // The row numbers and texts of the stored rows (after an open).
  void Load() {
    TZQBRowsetNavigator nav(Rows.get());
    bool changes = false;
    for (bool ok = nav.First(changes); ok && !nav.EoF(); ok = nav.Next(changes)) {
      if (nav.Row()->Status() != ZQBRowStatusLive) continue;
      TZQBRowValues* v = nav.RowValues();
      FKnown[v->Items(ColInt)->AsInteger()] = {nav.Row()->Number(), v->Items(ColText)->AsString(),
                                               v->Items(2)->AsInteger()};
    }
  }

  zqbtest::TTestRowValues FValues;
  std::map<int32_t, TKnown> FKnown;
};

// The workload: commit K (from 1) changes the model, and the tables when
// given. Its choices depend on K and the model only, so that the model of
// any number of commits can be rebuilt. Every fourth commit spans both
// tables; the others touch table 0.
inline void RunCommit(int32_t K, TModel& Model, std::vector<TJournalTable*> Tables = {},
                      bool Durable = false) {
  auto text = [](int32_t Key, int32_t Version) {
    return u"t" + zqbpl::Utf8ToUtf16(std::to_string((Key * 7919 + Version * 104729) % 100000));
  };
  auto change = [&](size_t T, int32_t Step) {
    TModelTable& m = Model[T];
    TJournalTable* table = Tables.empty() ? nullptr : Tables[T];
    const int32_t pick = (K * 131 + Step * 17) % 13;
    if (pick < 3 && m.size() > 3) {
      // Update the row at a position chosen by K.
      auto it = m.begin();
      std::advance(it, (K * 37 + Step) % int32_t(m.size()));
      const std::u16string t = text(it->first, K);
      if (table) table->Update(it->first, t);
      it->second.Text = t;
    } else if (pick < 5 && m.size() > 5) {
      auto it = m.begin();
      std::advance(it, (K * 53 + Step) % int32_t(m.size()));
      if (table) table->Delete(it->first);
      m.erase(it);
    } else {
      const int32_t key = K * 10 + Step;
      const int32_t blob = key % 3 == 0 ? (key * 37) % 1500 + 1 : 0;
      const std::u16string t = text(key, 0);
      if (table) table->Insert(key, t, blob);
      m[key] = {t, blob};
    }
  };
  const int32_t steps = 1 + K % 3;
  for (int32_t s = 0; s < steps; ++s) change(0, s);
  const bool both = K % 4 == 0 && Model.size() > 1;
  if (both) change(1, 5);
  if (Tables.empty()) return;
  std::vector<TZQBTableFileManager*> files = Tables[0]->FilesOf();
  if (both)
    for (TZQBTableFileManager* f : Tables[1]->FilesOf()) files.push_back(f);
  TZQBJournal::CommitFiles(files, Durable);
}

// The model after Count commits over TableCount tables.
inline TModel ModelAfter(int32_t Count, size_t TableCount) {
  TModel model(TableCount);
  for (int32_t k = 1; k <= Count; ++k) RunCommit(k, model);
  return model;
}

// The images entry at Offset, followed by its commit record and nothing
// else, with file Index's name replaced by Name and every checksum made
// good again: a record this engine never writes.
inline void RenameJournaledFile(std::vector<uint8_t>& J, int64_t Offset, int32_t Index,
                         const std::u16string& Name) {
  auto u32 = [&](size_t At) { return uint32_t(zqblocaltest::Int32At(J, At)); };
  auto put32 = [](std::vector<uint8_t>& B, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) B[At + size_t(i)] = uint8_t(V >> (8 * i));
  };
  auto crc = [](const uint8_t* P, size_t N) { return UpdateCRC32(0xFFFFFFFFu, P, N) ^ 0xFFFFFFFFu; };
  const size_t start = size_t(Offset);
  const int32_t files = int32_t(u32(start + 20));
  int64_t bodySize = 0;
  std::memcpy(&bodySize, J.data() + start + 28, 8);
  std::vector<uint8_t> body;
  size_t q = start + 40;
  for (int32_t i = 0; i < files; ++i) {
    const uint16_t length = uint16_t(J[q] | (J[q + 1] << 8));
    const size_t next = q + 2 + 2 * size_t(length);
    if (i == Index) {
      body.push_back(uint8_t(Name.size()));
      body.push_back(uint8_t(Name.size() >> 8));
      for (char16_t c : Name) {
        body.push_back(uint8_t(c));
        body.push_back(uint8_t(c >> 8));
      }
    } else {
      body.insert(body.end(), J.begin() + int64_t(q), J.begin() + int64_t(next));
    }
    q = next;
  }
  body.insert(body.end(), J.begin() + int64_t(q), J.begin() + int64_t(start + 40 + size_t(bodySize)));
  std::vector<uint8_t> commit(J.begin() + int64_t(start + 40 + size_t(bodySize)),
                              J.begin() + int64_t(start + 40 + size_t(bodySize) + 32));
  std::vector<uint8_t> head(J.begin() + int64_t(start), J.begin() + int64_t(start + 40));
  const uint64_t newSize = body.size();
  std::memcpy(head.data() + 28, &newSize, 8);
  put32(head, 36, crc(head.data(), 36));
  put32(commit, 24, crc(body.data(), body.size()));
  put32(commit, 28, crc(commit.data(), 28));
  J.resize(start);
  J.insert(J.end(), head.begin(), head.end());
  J.insert(J.end(), body.begin(), body.end());
  J.insert(J.end(), commit.begin(), commit.end());
}

}  // namespace zqbjournaltest
