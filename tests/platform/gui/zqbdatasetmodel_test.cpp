// The dataset's item model over two datasets: a recording descendant that
// keeps its rows in a vector and counts its scroll events, and the in-memory
// client dataset. Lazy fetch in chunks, the view's current row following the
// dataset both ways, no scroll event while rows load, editing, insert,
// delete and the resets (EnableControls among them).
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTableView>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/zqbmemdataset.h"
#include "platform/gui/zqbdatasetmodel.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// Rows of (ID, Name); the buffer: row index, ID, Name, flag, bookmark (ID).
class TVectorDataSet : public TDataSet {
 public:
  // A stored row has no room for nulls: InternalPost turns a null ID into 0 and a null Name into
  // an empty string.
  struct TRow {
    int32_t Id;
    std::u16string Name;
  };
  // The layout laid over the raw bytes of a record buffer. It holds plain values only, so the
  // buffer can be allocated as bytes and its fields copied with memcpy.
  struct TRecord {
    // The row's index in Rows when the record was read. InternalPost (in an edit) and
    // InternalDelete address the stored row by it.
    int32_t Row;
    int32_t Id;
    uint8_t IdNull, NameNull, Flag;
    // Twenty characters, the size given to the Name field, and a terminating zero.
    char16_t Name[21];
    // The ID under which the record is found again. It is kept apart from Id, so typing another ID
    // into the buffer does not change where the record is looked for.
    int32_t Bookmark;
  };
  std::vector<TRow> Rows;

  TVectorDataSet() : TDataSet(nullptr) {}
  // Close has to run here: once this destructor ends, virtual calls reach the base class and no
  // longer the overrides below.
  ~TVectorDataSet() override {
    SetComponentState(csDestroying);
    Close();
  }
  // False means null. A null Buffer asks just whether there is a value, so nothing is copied then.
  // Field number 1 is the ID, any other number is taken as Name.
  bool GetFieldData(TField* Field, void* Buffer) override {
    TRecord* r = Current();
    if (r == nullptr) return false;
    if (Field->FieldNo() == 1) {
      if (r->IdNull) return false;
      if (Buffer) std::memcpy(Buffer, &r->Id, 4);
      return true;
    }
    if (r->NameNull) return false;
    if (Buffer) std::memcpy(Buffer, r->Name, sizeof r->Name);
    return true;
  }
  // Here a null Buffer stands for the value null: it sets the flag and leaves the old bytes in
  // place, which GetFieldData no longer hands out.
  void SetFieldData(TField* Field, const void* Buffer) override {
    TRecord* r = Current();
    if (Field->FieldNo() == 1) {
      r->IdNull = Buffer == nullptr;
      if (Buffer) std::memcpy(&r->Id, Buffer, 4);
    } else {
      r->NameNull = Buffer == nullptr;
      if (Buffer) std::memcpy(r->Name, Buffer, sizeof r->Name);
    }
    // Sent after the buffer has changed, so a listener that reads the field back gets the new
    // value.
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
  }
  int32_t GetRecordCount() override { return int32_t(Rows.size()); }

 protected:
  // Picks the buffer the fields read and write. An empty dataset has no record while browsing, but
  // during an insert into it the active buffer does hold one, hence the test of the state as well.
  TRecord* Current() {
    if (State() == dsCalcFields) return reinterpret_cast<TRecord*>(CalcBuffer());
    if (IsEmpty() && State() == dsBrowse) return nullptr;
    return reinterpret_cast<TRecord*>(ActiveBuffer());
  }
  // The trailing parentheses zero the bytes, so a fresh buffer starts with no null flags set and
  // an empty Name.
  TRecordBuffer AllocRecordBuffer() override { return new uint8_t[sizeof(TRecord)](); }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override {
    delete[] Buffer;
    Buffer = nullptr;
  }
  // Moves the cursor first and reads afterwards. With 3 rows and FPos at -1, gmNext reads rows 0,
  // 1 and 2, then sets FPos to 3 and returns grEOF. Any other mode reads in place and reports the
  // end beyond which the cursor stands.
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool) override {
    const int32_t n = int32_t(Rows.size());
    if (Mode == gmNext) {
      // The cursor is parked one past the last row, so that a following gmPrior steps back onto
      // the last one (3 to 2 with 3 rows). With no rows it goes from -1 to 0 and gives grEOF at
      // once.
      if (FPos >= n - 1) return FPos = n, grEOF;
      ++FPos;
    } else if (Mode == gmPrior) {
      if (FPos <= 0) return FPos = -1, grBOF;
      --FPos;
    } else if (FPos < 0 || FPos >= n) {
      return FPos < 0 ? grBOF : grEOF;
    }
    auto* r = reinterpret_cast<TRecord*>(Buffer);
    const TRow& row = Rows[size_t(FPos)];
    *r = TRecord{FPos, row.Id, 0, 0, bfCurrent, {}, row.Id};
    // At most 20 characters of two bytes each are copied. The assignment above zeroed Name, so its
    // last element stays the terminator.
    std::memcpy(r->Name, row.Name.data(), std::min<size_t>(row.Name.size(), 20) * 2);
    return grOK;
  }
  // A bookmark is the ID's four bytes, which must agree with the size set in InternalOpen.
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) override {
    const int32_t id = reinterpret_cast<TRecord*>(Buffer)->Bookmark;
    Data.assign(reinterpret_cast<const uint8_t*>(&id), reinterpret_cast<const uint8_t*>(&id) + 4);
  }
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override {
    std::memcpy(&reinterpret_cast<TRecord*>(Buffer)->Bookmark, Data.data(), 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override {
    return TBookmarkFlag(reinterpret_cast<TRecord*>(Buffer)->Flag);
  }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override {
    reinterpret_cast<TRecord*>(Buffer)->Flag = Value;
  }
  // Leaves the cursor where it is when no row has the ID. The loop runs to the end, so among equal
  // IDs the last row wins.
  void GotoId(int32_t Id) {
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Id == Id) FPos = int32_t(i);
  }
  void InternalGotoBookmark(const TBookmark& Bookmark) override {
    int32_t id;
    std::memcpy(&id, Bookmark.data(), 4);
    GotoId(id);
  }
  // Goes by the bookmark and not by Row, because an index goes stale when rows before it are
  // inserted or deleted.
  void InternalSetToRecord(TRecordBuffer Buffer) override {
    GotoId(reinterpret_cast<TRecord*>(Buffer)->Bookmark);
  }
  // Both fields of a new record start as null, which is what the model's NullRole shows for an
  // inserted row.
  void InternalInitRecord(TRecordBuffer Buffer) override {
    auto* r = reinterpret_cast<TRecord*>(Buffer);
    r->IdNull = r->NameNull = 1;
  }
  void InternalInitFieldDefs() override {
    FieldDefs()->Clear();
    FieldDefs()->Add(u"ID", ftInteger);
    FieldDefs()->Add(u"Name", ftWideString, 20);
  }
  // The order counts: definitions first, then the fields made from them, then their binding. The
  // cursor starts before the first row, so the first gmNext reads row 0.
  void InternalOpen() override {
    FieldDefs()->SetUpdated(false);
    FieldDefs()->Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    FPos = -1;
    SetBookmarkSize(4);
  }
  void InternalClose() override {
    if (DefaultFields()) DestroyFields();
  }
  void InternalFirst() override { FPos = -1; }
  // One past the last row, so that gmPrior reads the last one next.
  void InternalLast() override { FPos = int32_t(Rows.size()); }
  // An edit overwrites the row the buffer was read from; any other state inserts a new row at the
  // cursor.
  void InternalPost() override {
    TDataSet::InternalPost();
    auto* r = reinterpret_cast<TRecord*>(ActiveBuffer());
    TRow row{r->IdNull ? 0 : r->Id, r->NameNull ? u"" : std::u16string(r->Name)};
    if (State() == dsEdit) {
      Rows[size_t(r->Row)] = row;
    } else {
      // The cursor may stand at -1, as it does right after opening, and an insert position must
      // lie between 0 and the number of rows: -1 becomes 0.
      FPos = std::clamp(FPos, 0, int32_t(Rows.size()));
      Rows.insert(Rows.begin() + FPos, row);
      // The new record gets its bookmark only now, when its ID is settled; GotoId can find it from
      // here on.
      r->Bookmark = row.Id;
    }
  }
  void InternalAddRecord(TRecordBuffer, bool) override {}
  void InternalDelete() override {
    Rows.erase(Rows.begin() + reinterpret_cast<TRecord*>(ActiveBuffer())->Row);
    // Deleting the last row would leave the cursor past the end. With 5 rows and FPos at 4, 4 rows
    // remain and FPos becomes 3; deleting the sole row gives -1.
    if (FPos >= int32_t(Rows.size())) FPos = int32_t(Rows.size()) - 1;
  }

 private:
  // Between -1 (before the first row) and Rows.size() (past the last one); both ends are valid
  // resting places.
  int32_t FPos = -1;
};

std::u16string NameOf(int32_t I) { return u"row " + ZQBFromUtf8(std::to_string(I)); }

// One dataset of either kind, opened over Count rows with IDs 1..Count, and
// a count of its AfterScroll events.
struct TSubject {
  // Declared before Source, so it is destroyed after it.
  std::unique_ptr<TDataSet> DataSet;
  std::unique_ptr<TDataSource> Source = std::make_unique<TDataSource>(nullptr);
  int Scrolls = 0;
};

using TFactory = std::function<std::unique_ptr<TDataSet>(int32_t Count)>;

// The rows are put straight into the vector before Open, without going through Append and Post.
std::unique_ptr<TDataSet> VectorRows(int32_t Count) {
  auto d = std::make_unique<TVectorDataSet>();
  for (int32_t i = 1; i <= Count; ++i) d->Rows.push_back({i, NameOf(i)});
  d->Open();
  return d;
}

std::unique_ptr<TDataSet> MemoryRows(int32_t Count) {
  auto d = std::make_unique<TMemDataSet>(nullptr);
  d->FieldDefs()->Add(u"ID", ftInteger);
  d->FieldDefs()->Add(u"Name", ftWideString, 20);
  d->CreateDataSet();
  for (int32_t i = 1; i <= Count; ++i) {
    d->Append();
    d->Fields(0)->SetAsInteger(i);
    d->Fields(1)->SetAsString(NameOf(i));
    d->Post();
  }
  // The appends leave the dataset on its last record; going back makes both kinds start at ID 1.
  d->First();
  return d;
}

class DataSetModel : public ::testing::TestWithParam<const char*> {
 protected:
  // The scroll counter is hooked up after the factory has filled the dataset, so building the rows
  // does not count. The model comes last and its own reading is counted if it scrolls.
  void Make(int32_t Count) {
    // Compared as a string, since comparing two const char pointers would compare addresses.
    S.DataSet = std::string(GetParam()) == "vector" ? VectorRows(Count) : MemoryRows(Count);
    S.DataSet->AfterScroll = [this](TDataSet*) { ++S.Scrolls; };
    S.Source->SetDataSet(S.DataSet.get());
    Model.SetDataSource(S.Source.get());
  }
  int32_t CurrentId() { return S.DataSet->FieldByName(u"ID")->AsInteger(); }
  // Undoes the links from the model's end, while the dataset and the source still exist.
  void TearDown() override {
    Model.SetDataSource(nullptr);
    S.Source->SetDataSet(nullptr);
  }
  TSubject S;
  TDataSetModel Model;
};

TEST_P(DataSetModel, FetchesLazilyInChunksWithoutScrolling) {
  Make(600);
  EXPECT_EQ(Model.columnCount(), 2);
  EXPECT_EQ(Model.headerData(1, Qt::Horizontal).toString(), "Name");
  // Attaching gives the model its columns but reads no rows yet.
  EXPECT_EQ(Model.rowCount(), 0);
  const int32_t recNo = S.DataSet->RecNo();
  // Chunks of 256 rows: 256, 512, and then the 88 that are left.
  for (int expected : {256, 512, 600}) {
    ASSERT_TRUE(Model.canFetchMore());
    Model.fetchMore();
    EXPECT_EQ(Model.rowCount(), expected);
  }
  EXPECT_FALSE(Model.canFetchMore());
  // The rows were read without moving the dataset as its users see it: no scroll event, the same
  // record and the same RecNo.
  EXPECT_EQ(S.Scrolls, 0);
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_EQ(S.DataSet->RecNo(), recNo);
  // Every row once, in order, with its values and bookmark.
  for (int row : {0, 255, 256, 511, 512, 599}) {
    // The rows checked lie on both sides of each chunk border, where a row would be lost or
    // doubled. Row 255 must show ID 256.
    EXPECT_EQ(Model.data(Model.index(row, 0)).toString(), QString::number(row + 1));
    EXPECT_EQ(Model.data(Model.index(row, 1)).toString(), ToQString(NameOf(row + 1)));
    EXPECT_EQ(Model.RowOfBookmark(Model.data(Model.index(row, 0), TDataSetModel::BookmarkRole)
                                      .toByteArray()),
              row);
  }
  EXPECT_FALSE(Model.data(Model.index(3, 1), TDataSetModel::NullRole).toBool());

  // A view asks for rows only as they come into view.
  TDataSetModel second;
  QTableView view;
  view.resize(300, 200);
  second.SetDataSource(S.Source.get());
  view.setModel(&second);
  view.show();
  // The view lays itself out and asks for rows while events are processed, so the row count means
  // nothing before this.
  QCoreApplication::processEvents();
  EXPECT_GT(second.rowCount(), 0);
  // A view 200 pixels high is filled by the first chunk, so it has no reason to ask for a second
  // one.
  EXPECT_LE(second.rowCount(), 256);
  view.setModel(nullptr);
}

TEST_P(DataSetModel, TheViewsCurrentRowFollowsTheDataSetBothWays) {
  Make(600);
  QTableView view;
  view.setModel(&Model);
  // Comes after setModel, because that call gives the view a new selection model.
  Model.Follow(view.selectionModel());
  std::vector<int> reported;
  // Set after Follow, so the list holds just the later moves, 5 and 599.
  Model.OnCurrentRowChanged = [&](int Row) { reported.push_back(Row); };
  EXPECT_EQ(view.currentIndex().row(), 0);

  S.DataSet->MoveBy(5);
  EXPECT_EQ(view.currentIndex().row(), 5);
  // A record beyond the rows read so far is fetched up to.
  S.DataSet->Last();
  EXPECT_EQ(view.currentIndex().row(), 599);
  EXPECT_EQ(Model.rowCount(), 600);
  EXPECT_EQ(reported, (std::vector<int>{5, 599}));

  // The user's move goes to the dataset with one scroll.
  const int scrolls = S.Scrolls;
  // Row 10 holds ID 11, as the IDs start at 1.
  view.setCurrentIndex(Model.index(10, 1));
  EXPECT_EQ(CurrentId(), 11);
  EXPECT_EQ(S.Scrolls, scrolls + 1);
  // A move to the current row again changes nothing.
  Model.MoveToRow(10);
  EXPECT_EQ(S.Scrolls, scrolls + 1);
  // Follow lets go of the selection model before the view drops the model it belongs to.
  Model.Follow(nullptr);
  view.setModel(nullptr);
}

TEST_P(DataSetModel, ResetsOnEnableControlsAndHearsNothingWhileDisabled) {
  Make(10);
  Model.FetchAll();
  ASSERT_EQ(Model.rowCount(), 10);
  QSignalSpy resets(&Model, &QAbstractItemModel::modelReset);
  S.DataSet->DisableControls();
  EXPECT_FALSE(Model.canFetchMore());
  S.DataSet->Last();
  S.DataSet->Edit();
  S.DataSet->FieldByName(u"Name")->SetAsString(u"changed");
  S.DataSet->Post();
  S.DataSet->First();
  EXPECT_EQ(resets.count(), 0);
  // The dataset already holds the new text, but the model still answers from its cache.
  EXPECT_EQ(Model.DisplayText(9, 1), ToQString(NameOf(10)));
  S.DataSet->EnableControls();
  // The move, the edit and the post made while disabled come through together as a single reset.
  EXPECT_EQ(resets.count(), 1);
  // The rows are read anew after the reset, so row 9 has to be fetched before its text is checked.
  Model.FetchAll();
  EXPECT_EQ(Model.DisplayText(9, 1), "changed");
  // Closing empties it, opening again brings the rows back lazily.
  S.DataSet->Close();
  EXPECT_EQ(Model.rowCount(), 0);
  EXPECT_EQ(Model.columnCount(), 0);
  EXPECT_FALSE(Model.canFetchMore());
  S.DataSet->Open();
  EXPECT_EQ(Model.columnCount(), 2);
  EXPECT_TRUE(Model.canFetchMore());
  Model.fetchMore();
  EXPECT_EQ(Model.rowCount(), S.DataSet->RecordCount());
}

TEST_P(DataSetModel, EditsPostOnLeavingTheRowInsertsAndDeletes) {
  Make(5);
  Model.FetchAll();
  const QModelIndex name2 = Model.index(2, 1);
  EXPECT_FALSE(Model.flags(name2) & Qt::ItemIsEditable);
  // With editing off, setData refuses and returns false.
  EXPECT_FALSE(Model.setData(name2, "x"));
  Model.SetEditingEnabled(true);
  ASSERT_TRUE(Model.flags(name2) & Qt::ItemIsEditable);
  QSignalSpy resets(&Model, &QAbstractItemModel::modelReset);

  ASSERT_TRUE(Model.setData(name2, "edited"));
  EXPECT_EQ(S.DataSet->State(), dsEdit);
  // The dataset stood on ID 1; setData moved it to the row being written before starting the edit.
  EXPECT_EQ(CurrentId(), 3);
  EXPECT_EQ(Model.DisplayText(2, 1), "edited");
  // Leaving the row posts it; the cache keeps its rows.
  Model.MoveToRow(4);
  EXPECT_EQ(S.DataSet->State(), dsBrowse);
  EXPECT_EQ(CurrentId(), 5);
  // From ID 5 two back to ID 3, to see the posted value in the dataset as well as in the cache.
  S.DataSet->MoveBy(-2);
  EXPECT_EQ(S.DataSet->FieldByName(u"Name")->AsString(), u"edited");
  EXPECT_EQ(Model.DisplayText(2, 1), "edited");
  EXPECT_EQ(resets.count(), 0);

  // An insert shows its row before the current one; Cancel takes it away.
  Model.MoveToRow(1);
  S.DataSet->Insert();
  ASSERT_EQ(Model.rowCount(), 6);
  EXPECT_TRUE(Model.data(Model.index(1, 0), TDataSetModel::NullRole).toBool());
  // An unposted row has no bookmark, so it cannot be looked up by one yet.
  EXPECT_TRUE(Model.RowBookmark(1).isEmpty());
  S.DataSet->Cancel();
  EXPECT_EQ(Model.rowCount(), 5);
  EXPECT_EQ(Model.DisplayText(1, 0), "2");
  // Post gives the new row its bookmark and values.
  S.DataSet->Insert();
  S.DataSet->FieldByName(u"ID")->SetAsInteger(50);
  S.DataSet->FieldByName(u"Name")->SetAsString(u"new");
  // The value shows before Post, so the row in insertion is kept up to date as its fields change.
  EXPECT_EQ(Model.DisplayText(1, 1), "new");
  S.DataSet->Post();
  ASSERT_EQ(Model.rowCount(), 6);
  EXPECT_FALSE(Model.RowBookmark(1).isEmpty());
  EXPECT_EQ(Model.RowOfBookmark(Model.RowBookmark(1)), 1);
  EXPECT_EQ(Model.DisplayText(1, 0), "50");
  EXPECT_EQ(Model.DisplayText(2, 0), "2");
  // Delete takes the row out and keeps the others.
  Model.DeleteRow(0);
  // The deleted row was ID 1, so the inserted 50 moves up from row 1 to row 0.
  ASSERT_EQ(Model.rowCount(), 5);
  EXPECT_EQ(Model.DisplayText(0, 0), "50");
  EXPECT_EQ(S.DataSet->RecordCount(), 5);
  EXPECT_EQ(resets.count(), 0);
  // A read-only field is never editable.
  S.DataSet->FieldByName(u"ID")->SetReadOnly(true);
  // Editing is still enabled for the model here, so the field alone decides.
  EXPECT_FALSE(Model.flags(Model.index(0, 0)) & Qt::ItemIsEditable);
}

TEST_P(DataSetModel, AnAppendedRowComesLastIsCurrentAndPendingUntilPosted) {
  Make(5);
  Model.FetchAll();
  // Moves off the last row, so that an append placed at the current row would be noticed.
  Model.MoveToRow(1);
  // Neither a row nor the -1 the model uses for no row, so a missing report shows up.
  int reported = -2;
  Model.OnCurrentRowChanged = [&](int Row) { reported = Row; };
  Model.Append();
  ASSERT_EQ(Model.rowCount(), 6);
  EXPECT_EQ(reported, 5) << "the new row is reported current";
  EXPECT_EQ(Model.EditRow(), 5);
  EXPECT_EQ(Model.PendingRow(), 5);
  EXPECT_TRUE(Model.RowPending(5));
  EXPECT_FALSE(Model.RowPending(1));
  EXPECT_TRUE(Model.data(Model.index(5, 0), TDataSetModel::PendingRole).toBool());
  EXPECT_FALSE(Model.data(Model.index(4, 0), TDataSetModel::PendingRole).toBool());
  S.DataSet->FieldByName(u"ID")->SetAsInteger(60);
  S.DataSet->FieldByName(u"Name")->SetAsString(u"appended");
  S.DataSet->Post();
  EXPECT_EQ(Model.PendingRow(), -1);
  EXPECT_FALSE(Model.RowPending(5));
  EXPECT_EQ(Model.EditRow(), -1);
  EXPECT_EQ(Model.DisplayText(5, 1), "appended");
  // An edit of a loaded row is the edited row, never a pending one.
  Model.SetEditingEnabled(true);
  ASSERT_TRUE(Model.setData(Model.index(2, 1), "x"));
  EXPECT_EQ(Model.EditRow(), 2);
  EXPECT_EQ(Model.PendingRow(), -1);
  S.DataSet->Cancel();
  EXPECT_EQ(Model.EditRow(), -1);
  // The callback refers to a local variable and the model outlives this function.
  Model.OnCurrentRowChanged = nullptr;
}

// Runs every TEST_P above once for each kind; Make compares these same strings.
INSTANTIATE_TEST_SUITE_P(Both, DataSetModel, ::testing::Values("vector", "memory"));

TEST(DataSetModelText, FieldsShowTheirDisplayRules) {
  TMemDataSet d(nullptr);
  d.FieldDefs()->Add(u"Amount", ftFloat);
  d.FieldDefs()->Add(u"Flag", ftBoolean);
  d.FieldDefs()->Add(u"Day", ftDate);
  d.FieldDefs()->Add(u"Picture", ftBlob);
  d.FieldDefs()->Add(u"Notes", ftMemo);
  d.CreateDataSet();
  d.Fields(0)->SetDisplayFormat(u"#,##0.00");
  d.Append();
  d.Fields(0)->SetAsFloat(1234.5);
  d.Fields(1)->SetAsBoolean(true);
  // Day 45000, counted from 30 December 1899, is 15 March 2023.
  d.Fields(2)->SetAsDateTime(45000);
  d.Fields(3)->SetAsString(u"\u00FF\u00D8\u00FF\u00E0 JFIF");
  d.Fields(4)->SetAsString(u"Deliver before noon");
  d.Post();
  // A second record posted with nothing set: all five of its fields are null.
  d.Append();
  d.Post();
  TDataSource source(nullptr);
  source.SetDataSet(&d);
  TDataSetModel model;
  model.SetDataSource(&source);
  model.FetchAll();
  EXPECT_EQ(model.DisplayText(0, 0), "1,234.50");
  EXPECT_EQ(model.DisplayText(0, 1), "True");
  EXPECT_EQ(model.DisplayText(0, 2), "2023-03-15");
  // A picture's bytes are not shown as characters; a memo shows its text.
  EXPECT_EQ(model.DisplayText(0, 3), "(BLOB)");
  EXPECT_EQ(model.DisplayText(0, 4), "Deliver before noon");
  // The edit role gives the bare number, without the display format's separator and padding.
  EXPECT_EQ(model.data(model.index(0, 0), Qt::EditRole).toDouble(), 1234.5);
  for (int c = 0; c < 5; ++c) {
    // Null shows as empty text in each column, so the picture column has no "(BLOB)" here.
    EXPECT_EQ(model.DisplayText(1, c), "");
    EXPECT_TRUE(model.data(model.index(1, c), TDataSetModel::NullRole).toBool());
  }
  model.SetDataSource(nullptr);
}

}  // namespace
