// The platform dataset over a recording descendant that keeps its rows in a
// vector: the order of hooks and events of every operation as one table,
// then navigation, editing, bookmarks, links and the field buffer forms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/zqbdataset.h"

namespace {

// Tests TDataSet through a descendant that serves rows from a vector and logs its hooks and events
// into one list, so their order can be compared. The base class decides when to fetch, scroll,
// edit or post; the descendant moves the cursor FPos, copies rows into record buffers and writes
// posted buffers back. Cursor and active buffer are separate: with several buffers FPos may stand
// on another record than the visible one, and InternalSetToRecord brings it back. A second small
// dataset holds a single value and checks how each field type reads and writes its bytes.
struct TRow {
  int32_t Id;
  std::u16string Name;
};

// Buffer: Int32 row index, Int32 Id (with a null flag), 21 UTF-16 units of
// Name, flag byte, Int32 bookmark (the row's Id).
struct TRecord {
  // The row's index when it was read. Posting an edit and deleting go by this index, not by FPos.
  int32_t Row;
  int32_t Id;
  uint8_t IdNull;
  uint8_t NameNull;
  // The field's 20 characters and a closing zero.
  char16_t Name[21];
  uint8_t Flag;
  // The Id, not the index, so a bookmark still finds its row after others were inserted or
  // deleted.
  int32_t Bookmark;
};

class TRecordingDataSet : public TDataSet {
 public:
  explicit TRecordingDataSet(std::vector<TRow> Rows) : TDataSet(nullptr), FRows(std::move(Rows)) {
    // The handlers log under their own names into the list the hooks use, which makes one sequence
    // of both.
    BeforeOpen = [this](TDataSet*) { Log("BeforeOpen"); };
    AfterOpen = [this](TDataSet*) { Log("AfterOpen"); };
    BeforeClose = [this](TDataSet*) { Log("BeforeClose"); };
    AfterClose = [this](TDataSet*) { Log("AfterClose"); };
    BeforeScroll = [this](TDataSet*) { Log("BeforeScroll"); };
    AfterScroll = [this](TDataSet*) { Log("AfterScroll"); };
    BeforeEdit = [this](TDataSet*) { Log("BeforeEdit"); };
    AfterEdit = [this](TDataSet*) { Log("AfterEdit"); };
    BeforeInsert = [this](TDataSet*) { Log("BeforeInsert"); };
    AfterInsert = [this](TDataSet*) { Log("AfterInsert"); };
    BeforePost = [this](TDataSet*) { Log("BeforePost"); };
    AfterPost = [this](TDataSet*) { Log("AfterPost"); };
    BeforeCancel = [this](TDataSet*) { Log("BeforeCancel"); };
    AfterCancel = [this](TDataSet*) { Log("AfterCancel"); };
    BeforeDelete = [this](TDataSet*) { Log("BeforeDelete"); };
    AfterDelete = [this](TDataSet*) { Log("AfterDelete"); };
    BeforeRefresh = [this](TDataSet*) { Log("BeforeRefresh"); };
    AfterRefresh = [this](TDataSet*) { Log("AfterRefresh"); };
    OnNewRecord = [this](TDataSet*) { Log("OnNewRecord"); };
  }
  // Closes here and not in the base destructor, where the virtual hooks of this class, such as
  // InternalClose, could no longer be reached.
  ~TRecordingDataSet() override {
    SetComponentState(csDestroying);
    Close();
  }

  std::vector<std::string> Events;
  std::vector<TRow> FRows;
  bool FailNextFetch = false;

  // The result false means NULL. A null Buffer asks only whether there is a value, so it is
  // checked before each copy.
  bool GetFieldData(TField* Field, void* Buffer) override {
    TRecord* r = Active(State());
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
  // A null Buffer sets the field to NULL and leaves the old bytes in place; the flag alone
  // decides.
  void SetFieldData(TField* Field, const void* Buffer) override {
    TRecord* r = Active(State());
    if (Field->FieldNo() == 1) {
      r->IdNull = Buffer == nullptr;
      if (Buffer) std::memcpy(&r->Id, Buffer, 4);
    } else {
      r->NameNull = Buffer == nullptr;
      if (Buffer) std::memcpy(r->Name, Buffer, sizeof r->Name);
    }
    // Sent once the buffer holds the new value, so a listener that reads the field sees it.
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
  }
  // Looks for the Id alone, whatever field names and options are given. BeforeScroll comes before
  // the cursor moves, and Resync refills the buffers from the new position. When nothing matches,
  // nothing moves and no event fires.
  bool Locate(const std::u16string&, const Variant& KeyValues, TLocateOptions) override {
    for (size_t i = 0; i < FRows.size(); ++i)
      if (FRows[i].Id == KeyValues.AsInteger()) {
        DoBeforeScroll();
        FPos = int32_t(i);
        Resync(0);
        DoAfterScroll();
        return true;
      }
    return false;
  }

 protected:
  void Log(const char* What) { Events.push_back(What); }
  // Chooses the record a field reads from: the copy InternalEdit saved, the buffer for calculated
  // fields, or the active one. Only browsing an empty dataset gives null; an insert into an empty
  // dataset has a real buffer to fill.
  TRecord* Active(TDataSetState S) {
    if (S == dsOldValue) return reinterpret_cast<TRecord*>(FOld.data());
    if (S == dsCalcFields) return reinterpret_cast<TRecord*>(CalcBuffer());
    if (IsEmpty() && S == dsBrowse) return nullptr;
    return reinterpret_cast<TRecord*>(ActiveBuffer());
  }
  // The closing parentheses zero the new buffer, so its flags and name start out defined.
  TRecordBuffer AllocRecordBuffer() override { return new uint8_t[sizeof(TRecord)](); }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override {
    delete[] Buffer;
    Buffer = nullptr;
  }
  // FPos must be within the rows, which GetRecord makes sure of before calling.
  void Read(TRecordBuffer Buffer) {
    auto* r = reinterpret_cast<TRecord*>(Buffer);
    const TRow& row = FRows[size_t(FPos)];
    r->Row = FPos;
    r->Id = row.Id;
    r->IdNull = 0;
    r->NameNull = 0;
    // Clears the whole name first: a short name leaves the rest zero, which ends the text and
    // removes what an earlier row left in the buffer.
    std::memset(r->Name, 0, sizeof r->Name);
    // Two bytes for each UTF-16 unit, so "three" copies 10. The length is not checked here: a
    // test's row must keep its name within 20 characters.
    std::memcpy(r->Name, row.Name.data(), row.Name.size() * 2);
    r->Flag = bfCurrent;
    r->Bookmark = row.Id;
  }
  // FPos runs from -1, before the first row, to the row count, after the last. With three rows,
  // gmNext from -1 reads row 0, and from 2 it moves to 3 and reports grEOF; a following gmPrior
  // then reads row 2 again. The buffer is filled only when the answer is grOK.
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool) override {
    if (FailNextFetch) {
      FailNextFetch = false;
      return grError;
    }
    const int32_t n = int32_t(FRows.size());
    switch (Mode) {
      case gmCurrent:
        // gmCurrent does not move; it only tells on which side the cursor has left the rows.
        if (FPos < 0 || FPos >= n) return FPos < 0 ? grBOF : grEOF;
        break;
      case gmNext:
        if (FPos >= n - 1) {
          FPos = n;
          return grEOF;
        }
        ++FPos;
        break;
      case gmPrior:
        if (FPos <= 0) {
          FPos = -1;
          return grBOF;
        }
        --FPos;
        break;
    }
    Read(Buffer);
    return grOK;
  }
  // A bookmark is the four bytes of the Id, the size InternalOpen announces with SetBookmarkSize.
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
  // An unknown Id leaves the cursor where it was, and with equal Ids the last one wins, so the
  // rows should have distinct Ids.
  void GotoId(int32_t Id) {
    for (size_t i = 0; i < FRows.size(); ++i)
      if (FRows[i].Id == Id) FPos = int32_t(i);
  }
  void InternalGotoBookmark(const TBookmark& Bookmark) override {
    Log("InternalGotoBookmark");
    int32_t id;
    std::memcpy(&id, Bookmark.data(), 4);
    GotoId(id);
  }
  void InternalSetToRecord(TRecordBuffer Buffer) override {
    Log("InternalSetToRecord");
    GotoId(reinterpret_cast<TRecord*>(Buffer)->Bookmark);
  }
  // A new record starts with both fields NULL; nothing else in the buffer is reset here.
  void InternalInitRecord(TRecordBuffer Buffer) override {
    Log("InternalInitRecord");
    auto* r = reinterpret_cast<TRecord*>(Buffer);
    r->IdNull = 1;
    r->NameNull = 1;
  }
  void InternalInitFieldDefs() override {
    Log("InternalInitFieldDefs");
    // Cleared first, since this runs again at each opening and the definitions would pile up.
    FieldDefs()->Clear();
    FieldDefs()->Add(u"Id", ftInteger);
    FieldDefs()->Add(u"Name", ftWideString, 20);
  }
  void InternalOpen() override {
    Log("InternalOpen");
    // Marking the definitions as outdated makes Update call InternalInitFieldDefs, which is why
    // that name follows InternalOpen in the expected lists.
    FieldDefs()->SetUpdated(false);
    FieldDefs()->Update();
    // The fields must exist before BindFields can tie them to the definitions.
    if (DefaultFields()) CreateFields();
    BindFields(true);
    // Before the first row, so that the first gmNext reads row 0.
    FPos = -1;
    SetBookmarkSize(4);
    // Gives the old-value record its full size at once, so Active can point into it even before
    // the first edit.
    FOld.assign(sizeof(TRecord), 0);
  }
  void InternalClose() override {
    Log("InternalClose");
    // Mirrors InternalOpen: only fields that were created there are destroyed.
    if (DefaultFields()) DestroyFields();
  }
  void InternalFirst() override {
    Log("InternalFirst");
    FPos = -1;
  }
  void InternalLast() override {
    Log("InternalLast");
    FPos = int32_t(FRows.size());
  }
  void InternalEdit() override {
    Log("InternalEdit");
    // Keeps the record as it was before any change, which is what Active returns for dsOldValue.
    std::memcpy(FOld.data(), ActiveBuffer(), sizeof(TRecord));
  }
  void InternalPost() override {
    Log("InternalPost");
    // The base's own step runs before any row is touched, so if it raises, the rows stay as they
    // were.
    TDataSet::InternalPost();
    auto* r = reinterpret_cast<TRecord*>(ActiveBuffer());
    // A row has no NULL: a NULL Id is stored as 0 and a NULL name as empty text.
    TRow row{r->IdNull ? 0 : r->Id, r->NameNull ? u"" : std::u16string(r->Name)};
    if (State() == dsEdit) {
      FRows[size_t(r->Row)] = row;
    } else {
      // Brings the cursor into the range an insertion allows: -1 becomes 0, and anything past the
      // end becomes the row count, which appends. FPos then stands on the new row.
      FPos = std::max(FPos, 0);
      if (FPos > int32_t(FRows.size())) FPos = int32_t(FRows.size());
      FRows.insert(FRows.begin() + std::min<size_t>(size_t(FPos), FRows.size()), row);
    }
  }
  void InternalAddRecord(TRecordBuffer, bool) override { Log("InternalAddRecord"); }
  void InternalDelete() override {
    Log("InternalDelete");
    FRows.erase(FRows.begin() + reinterpret_cast<TRecord*>(ActiveBuffer())->Row);
    // Deleting the last of three rows with FPos on 2 leaves two rows, so the cursor steps back to
    // 1; when no row is left it becomes -1.
    if (FPos >= int32_t(FRows.size())) FPos = int32_t(FRows.size()) - 1;
  }
  void InternalCancel() override { Log("InternalCancel"); }
  void InternalRefresh() override { Log("InternalRefresh"); }
  int32_t GetRecordCount() override { return int32_t(FRows.size()); }

 private:
  // The cursor GetRecord reads from, not the index of the visible record.
  int32_t FPos = -1;
  std::vector<uint8_t> FOld;
};

std::vector<TRow> ThreeRows() { return {{1, u"one"}, {2, u"two"}, {3, u"three"}}; }

struct TSequenceCase {
  const char* Name;
  // When this is null the case only opens the dataset. What Setup logs is thrown away before
  // Action runs.
  std::function<void(TRecordingDataSet&)> Setup;
  std::function<void(TRecordingDataSet&)> Action;
  std::vector<std::string> Expected;
  // How many records the link asks to have buffered. With 1 the cursor stays on the visible
  // record, so no InternalSetToRecord is expected.
  int32_t Buffers = 1;
};

TEST(ZQBDataSet, EventSequences) {
  const std::vector<TSequenceCase> cases = {
      {"Open", [](TRecordingDataSet&) {}, [](TRecordingDataSet& d) { d.Open(); },
       {"BeforeOpen", "InternalOpen", "InternalInitFieldDefs", "AfterOpen", "AfterScroll"}},
      {"Open empty", [](TRecordingDataSet& d) { d.FRows.clear(); },
       [](TRecordingDataSet& d) { d.Open(); },
       {"BeforeOpen", "InternalOpen", "InternalInitFieldDefs", "AfterOpen"}},
      {"Close", [](TRecordingDataSet& d) { d.Open(); }, [](TRecordingDataSet& d) { d.Close(); },
       {"BeforeClose", "InternalClose", "AfterClose"}},
      {"Next", [](TRecordingDataSet& d) { d.Open(); }, [](TRecordingDataSet& d) { d.Next(); },
       {"BeforeScroll", "AfterScroll"}},
      {"Next at the end", [](TRecordingDataSet& d) { d.Open(); d.Last(); },
       [](TRecordingDataSet& d) { d.Next(); }, {"BeforeScroll"}},
      {"First", [](TRecordingDataSet& d) { d.Open(); d.Next(); },
       [](TRecordingDataSet& d) { d.First(); }, {"BeforeScroll", "InternalFirst", "AfterScroll"}},
      {"Last", [](TRecordingDataSet& d) { d.Open(); }, [](TRecordingDataSet& d) { d.Last(); },
       {"BeforeScroll", "InternalLast", "AfterScroll"}},
      {"Edit", [](TRecordingDataSet& d) { d.Open(); }, [](TRecordingDataSet& d) { d.Edit(); },
       {"BeforeEdit", "InternalEdit", "AfterEdit"}},
      {"Edit then Post",
       [](TRecordingDataSet& d) { d.Open(); d.Next(); d.Edit(); },
       [](TRecordingDataSet& d) {
         // Setting a field logs nothing, so the expected list starts with BeforePost.
         d.FieldByName(u"Name")->SetAsString(u"deux");
         d.Post();
       },
       {"BeforePost", "InternalPost", "AfterPost"}},
      {"Edit then Cancel", [](TRecordingDataSet& d) { d.Open(); d.Edit(); },
       [](TRecordingDataSet& d) { d.Cancel(); },
       {"BeforeCancel", "InternalCancel", "AfterCancel"}},
      {"Insert", [](TRecordingDataSet& d) { d.Open(); },
       [](TRecordingDataSet& d) { d.Insert(); },
       {"BeforeInsert", "BeforeScroll", "InternalInitRecord", "OnNewRecord", "AfterInsert",
        "AfterScroll"}},
      {"Append", [](TRecordingDataSet& d) { d.Open(); },
       [](TRecordingDataSet& d) { d.Append(); },
       {"BeforeInsert", "BeforeScroll", "InternalInitRecord", "OnNewRecord", "AfterInsert",
        "AfterScroll"}},
      {"Delete", [](TRecordingDataSet& d) { d.Open(); },
       [](TRecordingDataSet& d) { d.Delete(); },
       {"BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"}},
      {"Refresh", [](TRecordingDataSet& d) { d.Open(); d.Next(); },
       [](TRecordingDataSet& d) { d.Refresh(); },
       {"BeforeRefresh", "InternalRefresh", "AfterRefresh"}},
      // Three buffers: after opening the cursor stands on the last buffered
      // record, so an operation on the first locates it first.
      {"Edit away from the cursor", nullptr, [](TRecordingDataSet& d) { d.Edit(); },
       {"BeforeEdit", "InternalSetToRecord", "InternalEdit", "AfterEdit"}, 3},
      {"Delete away from the cursor", nullptr, [](TRecordingDataSet& d) { d.Delete(); },
       // The refill after the delete goes back to the first buffered record
       // to look for records before it.
       {"BeforeDelete", "BeforeScroll", "InternalSetToRecord", "InternalDelete",
        "InternalSetToRecord", "AfterDelete", "AfterScroll"}, 3},
      {"Refresh away from the cursor", nullptr, [](TRecordingDataSet& d) { d.Refresh(); },
       {"BeforeRefresh", "InternalSetToRecord", "InternalRefresh", "AfterRefresh"}, 3},
      {"Insert away from the cursor", nullptr, [](TRecordingDataSet& d) { d.Insert(); },
       {"BeforeInsert", "BeforeScroll", "InternalSetToRecord", "InternalInitRecord", "OnNewRecord",
        "AfterInsert", "AfterScroll"}, 3},
      {"GotoBookmark",
       [](TRecordingDataSet& d) { d.Open(); },
       [](TRecordingDataSet& d) {
         // A bookmark built by hand from the Id's bytes, in the form GetBookmarkData gives.
         const int32_t id = 3;
         d.GotoBookmark(TBookmark(reinterpret_cast<const uint8_t*>(&id),
                                  reinterpret_cast<const uint8_t*>(&id) + 4));
       },
       {"BeforeScroll", "InternalGotoBookmark", "AfterScroll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new dataset for each case, so neither rows changed nor state left by one case reaches the
    // next.
    TRecordingDataSet d(ThreeRows());
    TDataSource source(nullptr);
    source.SetDataSet(&d);
    TDataLink link;
    // The link is what asks for the buffers, so its count is set before it is attached and before
    // the dataset opens.
    link.SetBufferCount(c.Buffers);
    link.SetDataSource(&source);
    if (c.Setup)
      c.Setup(d);
    else
      d.Open();
    d.Events.clear();
    c.Action(d);
    EXPECT_EQ(d.Events, c.Expected);
    // Detached while source and dataset are both still alive.
    link.SetDataSource(nullptr);
  }
}

TEST(ZQBDataSet, NavigatesBothWaysWithOneAndManyBuffers) {
  // All three counts are smaller than the 12 rows, so the buffers have to be refilled on the way.
  for (int32_t buffers : {1, 2, 5}) {
    SCOPED_TRACE(buffers);
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= 12; ++i) rows.push_back({i, u"r"});
    TRecordingDataSet d(rows);
    TDataSource source(nullptr);
    source.SetDataSet(&d);
    TDataLink link;
    link.SetBufferCount(buffers);
    link.SetDataSource(&source);
    d.Open();
    std::vector<int32_t> forward, backward;
    // Next on the last row only sets Eof and does not move, so each row is collected exactly once;
    // Prior and Bof work the same way backwards.
    while (!d.Eof()) {
      forward.push_back(d.FieldByName(u"Id")->AsInteger());
      d.Next();
    }
    d.Last();
    while (!d.Bof()) {
      backward.push_back(d.FieldByName(u"Id")->AsInteger());
      d.Prior();
    }
    ASSERT_EQ(forward.size(), 12u);
    ASSERT_EQ(backward.size(), 12u);
    for (int32_t i = 0; i < 12; ++i) {
      EXPECT_EQ(forward[size_t(i)], i + 1);
      EXPECT_EQ(backward[size_t(i)], 12 - i);
    }
    d.First();
    EXPECT_EQ(d.MoveBy(5), 5);
    EXPECT_EQ(d.FieldByName(u"Id")->AsInteger(), 6);
    EXPECT_EQ(d.MoveBy(-3), -3);
    EXPECT_EQ(d.FieldByName(u"Id")->AsInteger(), 3);
    // MoveBy returns the distance really moved: from 3 only 9 steps remain to row 12, though 100
    // were asked for.
    EXPECT_EQ(d.MoveBy(100), 9);
    EXPECT_TRUE(d.Eof());
    link.SetDataSource(nullptr);
  }
}

TEST(ZQBDataSet, EditingKeepsTheRowsAndState) {
  TRecordingDataSet d(ThreeRows());
  d.Open();
  EXPECT_THROW(d.FieldByName(u"Nope"), EDatabaseError);
  d.Next();
  d.Edit();
  EXPECT_EQ(d.State(), dsEdit);
  d.FieldByName(u"Name")->SetAsString(u"deux");
  EXPECT_TRUE(d.Modified());
  d.Post();
  EXPECT_EQ(d.State(), dsBrowse);
  EXPECT_EQ(d.FRows[1].Name, u"deux");
  EXPECT_EQ(d.FieldByName(u"Name")->AsString(), u"deux");

  d.Append();
  EXPECT_EQ(d.State(), dsInsert);
  // A value here would mean that the new record had kept the bytes of the one shown before.
  EXPECT_TRUE(d.FieldByName(u"Id")->IsNull());
  d.FieldByName(u"Id")->SetAsInteger(9);
  d.FieldByName(u"Name")->SetAsString(u"nine");
  d.Post();
  EXPECT_EQ(d.FRows.size(), 4u);

  d.First();
  d.Delete();
  EXPECT_EQ(d.FRows.size(), 3u);
  // The row with Id 1 was first, so its removal moves Id 2 to the front, and the dataset now
  // stands on it.
  EXPECT_EQ(d.FRows[0].Id, 2);

  d.Edit();
  d.FieldByName(u"Name")->SetAsString(u"never");
  d.Cancel();
  // The change lived only in the record buffer; rows are written in InternalPost, which Cancel
  // never reaches.
  EXPECT_EQ(d.FRows[0].Name, u"deux");
  // A too long text for the field is refused and changes nothing.
  d.Edit();
  // 21 characters against a field size of 20.
  EXPECT_THROW(d.FieldByName(u"Name")->SetAsString(std::u16string(21, u'x')), EDatabaseError);
  d.Cancel();
}

TEST(ZQBDataSet, ErrorEventsRetryAbortOrFail) {
  TRecordingDataSet d(ThreeRows());
  d.Open();
  // The appended record's Id stays NULL, so every Post below fails for the same reason.
  d.FieldByName(u"Id")->SetRequired(true);
  d.Append();
  int calls = 0;
  d.OnPostError = [&](TDataSet*, EDatabaseError&, TDataAction& Action) {
    ++calls;
    // The first failure asks for a second try, which fails too; the second asks to abort, hence
    // two calls and EAbort instead of the database error.
    Action = calls == 1 ? daRetry : daAbort;
  };
  EXPECT_THROW(d.Post(), EAbort);
  EXPECT_EQ(calls, 2);
  // A failed post keeps the record open in its insert state, so it can be corrected, posted again
  // or cancelled.
  EXPECT_EQ(d.State(), dsInsert);
  // With no handler the database error itself reaches the caller.
  d.OnPostError = nullptr;
  EXPECT_THROW(d.Post(), EDatabaseError);
  d.Cancel();
  EXPECT_EQ(d.State(), dsBrowse);
}

TEST(ZQBDataSet, LinksHearEventsUnlessControlsAreDisabled) {
  TRecordingDataSet d(ThreeRows());
  TDataSource source(nullptr);
  int changes = 0;
  std::vector<TDataSetState> states;
  source.OnDataChange = [&](TObject*, TField*) { ++changes; };
  source.OnStateChange = [&](TObject*) { states.push_back(source.State()); };
  source.SetDataSet(&d);
  d.Open();
  d.Next();
  EXPECT_GT(changes, 0);
  changes = 0;
  d.DisableControls();
  d.Next();
  d.Edit();
  d.Cancel();
  EXPECT_EQ(changes, 0);
  d.EnableControls();
  // What was held back while the controls were disabled arrives as a single change, however many
  // steps there were.
  EXPECT_EQ(changes, 1);
  // Attaching the source to the closed dataset reported no state, so the first one heard comes
  // from Open.
  EXPECT_EQ(states.front(), dsBrowse);
  d.Close();
  EXPECT_EQ(source.State(), dsInactive);
}

TEST(ZQBDataSet, CircularLinksAreRefused) {
  TRecordingDataSet a(ThreeRows());
  TRecordingDataSet b(ThreeRows());
  TDataSource sa(nullptr), sb(nullptr);
  sa.SetDataSet(&a);
  TMasterDataLink link(&b);  // b follows a
  link.SetDataSource(&sa);
  // A source of b's that a followed would close the circle.
  TMasterDataLink back(&a);
  sb.SetDataSet(&b);
  // b takes its master from sa, so sa already counts as linked to b.
  EXPECT_TRUE(sa.IsLinkedTo(&b));
  // Showing b through sa would make b its own master.
  EXPECT_THROW(sa.SetDataSet(&b), EDatabaseError);
  link.SetDataSource(nullptr);
}

TEST(ZQBDataSet, ReadRecordsLeavesTheVisibleRecord) {
  TRecordingDataSet d(ThreeRows());
  d.Open();
  d.Next();
  d.Events.clear();
  std::vector<int32_t> seen;
  // The limit of 10 is above the three rows, so all are visited and the result is their number.
  // During the calls the fields read the visited row, not the visible one.
  EXPECT_EQ(d.ReadRecords({}, 10, [&] {
              seen.push_back(d.FieldByName(u"Id")->AsInteger());
              return true;
            }),
            3);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(d.FieldByName(u"Id")->AsInteger(), 2);
  for (const auto& e : d.Events) EXPECT_NE(e.find("Scroll"), 0u) << e;
  // The next step goes from 2 to 3, so the position was restored as well as the visible values.
  d.Next();
  EXPECT_EQ(d.FieldByName(u"Id")->AsInteger(), 3);
}

TEST(ZQBDataSet, FieldBufferForms) {
  // Each type reads the record-buffer form of its data.
  struct TCase {
    TFieldType Type;
    std::vector<uint8_t> Bytes;
    Variant Expected;
    std::u16string Text = u"";  // AsString, when given
  };
  // Copies the value as it lies in memory, so the expected bytes follow the machine's byte order.
  auto bytesOf = [](auto V) {
    std::vector<uint8_t> b(sizeof V);
    std::memcpy(b.data(), &V, sizeof V);
    return b;
  };
  // Byte 0 is the number of digits and byte 1 the number of decimals; the digits start at byte 2,
  // two to a byte. Digits 29 and 30 are therefore in byte 16 and the two decimals in byte 17.
  std::vector<uint8_t> bcd(34, 0);
  bcd[0] = 32;
  bcd[1] = 2;
  bcd[16] = 0x01;
  bcd[17] = 0x50;  // 1.50: 30 integer digits, then 1, 5, 0
  // Dates count days with 1 for 0001-01-01, while the variant counts from 1899-12-30, day 693594:
  // 738945 - 693594 = 45351. Times are milliseconds of the day, 43200000 / 86400000 = 0.5, and a
  // date with time is both in milliseconds. Currency is scaled by 10000, so 1.50 is 15000.
  const std::vector<TCase> cases = {
      {ftBoolean, bytesOf(uint16_t(0xFFFF)), Variant(true)},
      {ftBoolean, bytesOf(uint16_t(0)), Variant(false)},
      {ftSmallint, bytesOf(int16_t(-7)), Variant::FromInt(varSmallint, -7)},
      {ftInteger, bytesOf(int32_t(123456)), Variant(int32_t(123456))},
      {ftLargeint, bytesOf(int64_t(1) << 40), Variant(int64_t(1) << 40)},
      {ftFloat, bytesOf(2.5), Variant(2.5)},
      {ftBCD, bcd, Variant::FromCurrency(15000)},
      {ftBoolean, bytesOf(uint16_t(0xFFFF)), Variant(true), u"True"},
      {ftDate, bytesOf(int32_t(693594 + 1)), Variant::FromDateTime(1.0), u"1899-12-31"},
      {ftDate, bytesOf(int32_t(1)), Variant::FromDateTime(-693593.0), u"0001-01-01"},
      {ftDate, bytesOf(int32_t(738945)), Variant::FromDateTime(45351.0), u"2024-02-29"},
      {ftTime, bytesOf(int32_t(43200000)), Variant::FromDateTime(0.5), u"12:00:00"},
      {ftTime, bytesOf(int32_t(45296789)), Variant::FromDateTime(45296789.0 / 86400000.0),
       u"12:34:56.789"},
      {ftDateTime, bytesOf(double(693596) * 86400000.0 + 21600000.0), Variant::FromDateTime(2.25),
       u"1900-01-01 06:00:00"},
      {ftDateTime, bytesOf(double(3652059) * 86400000.0 + 86399000.0),
       Variant::FromDateTime(2958465.0 + 86399000.0 / 86400000.0), u"9999-12-31 23:59:59"},
  };
  // A dataset whose whole record is one value. Fields reach it through GetFieldData and
  // SetFieldData alone; it is never opened, so the record hooks have nothing to do.
  class TOneValue : public TDataSet {
   public:
    TOneValue() : TDataSet(nullptr) {}
    std::vector<uint8_t> Data;
    bool Null = false;
    bool GetFieldData(TField*, void* Buffer) override {
      if (Null) return false;
      if (Buffer) std::memcpy(Buffer, Data.data(), Data.size());
      return true;
    }
    void SetFieldData(TField* Field, const void* Buffer) override {
      Null = Buffer == nullptr;
      // Data must already have the field's size, which the size check in the loop below ensures.
      if (Buffer) std::memcpy(Data.data(), Buffer, size_t(Field->DataSize()));
    }

   protected:
    TRecordBuffer AllocRecordBuffer() override { return nullptr; }
    void FreeRecordBuffer(TRecordBuffer&) override {}
    TGetResult GetRecord(TRecordBuffer, TGetMode, bool) override { return grEOF; }
    void GetBookmarkData(TRecordBuffer, TBookmark&) override {}
    void SetBookmarkData(TRecordBuffer, const TBookmark&) override {}
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer) override { return bfCurrent; }
    void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
    void InternalGotoBookmark(const TBookmark&) override {}
    void InternalSetToRecord(TRecordBuffer) override {}
    void InternalInitFieldDefs() override {}
    void InternalOpen() override {}
    void InternalClose() override {}
    void InternalFirst() override {}
    void InternalLast() override {}
    void InternalAddRecord(TRecordBuffer, bool) override {}
    void InternalDelete() override {}
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Type));
    TOneValue d;
    std::unique_ptr<TField> field(CreateFieldForType(nullptr, c.Type));
    // The two decimals of the BCD bytes above.
    if (c.Type == ftBCD) field->SetSize(2);
    field->SetDataSet(&d);
    // Stops the test on a mismatch, because GetFieldData copies all of Data into a buffer of the
    // field's size.
    ASSERT_EQ(size_t(field->DataSize()), c.Bytes.size());
    d.Data = c.Bytes;
    EXPECT_EQ(field->GetAsVariant(), c.Expected);
    if (!c.Text.empty()) EXPECT_EQ(field->AsString(), c.Text);
    // Writing the value back gives the same bytes.
    std::vector<uint8_t> before = d.Data;
    // Filled with a foreign pattern, so a byte that the field fails to write shows up in the
    // comparison.
    std::fill(d.Data.begin(), d.Data.end(), 0xAB);
    field->SetAsVariant(c.Expected);
    EXPECT_EQ(d.Data, before);
    // Clear arrives in SetFieldData as a null Buffer and sets Null, while the old bytes stay in
    // Data.
    field->Clear();
    EXPECT_TRUE(field->IsNull());
    // A NULL field reads as empty text and a zero value, whatever its type.
    EXPECT_EQ(field->AsString(), u"");
    EXPECT_TRUE(field->GetAsVariant().IsEmptyOrNull());
    // Detached before field and dataset are destroyed at the end of the round.
    field->SetDataSet(nullptr);
  }
}

}  // namespace
