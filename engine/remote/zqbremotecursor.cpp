/*
 * Implements a cursor whose rows live on a server, while a block of them is held here and served
 * without further requests. A change of position first tries that block; otherwise Move sends a
 * request with the server's cursor handle and reads back the new state, a new block and any extra
 * result. The position inside the block is shared by nearly all methods, and WriteSync sends it so
 * that the server acts on the row the caller sees. LoadDescription or LoadLayoutDescription has to
 * run before any of this, since it supplies the columns, indexes and key objects. Expressions are
 * evaluated here, against the current row values of the session's evaluator.
 */
#include "engine/remote/zqbremotecursor.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbconfigobj.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqbcursorcache.h"
#include "engine/local/cursors/zqbindexedcursor.h"
#include "engine/local/session/zqbcachedupdatesmgr.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/remote/zqbremotesession.h"
#include "engine/values/zqbvalue.h"
#include "engine/values/zqbvaluelist.h"

namespace {
// The capacity given to the filter list, which CreateFilter makes when the first filter is added.
constexpr int32_t kMaxFilters = 256;

// A reply whose cursor fields do not fit the cursor: the connection's
// stream error, nothing of the cursor changed.
[[noreturn]] void RaiseDamagedReply(const std::u16string& What) {
  throw EZQBException(ZQB_ERR_CONNECTION_LOST, u"The server's reply is damaged (" + What + u")");
}
// Copies key values into a detached key, value by value (its slots refer to
// values it owns, which a list assignment would replace by references).
void CopyKey(TZQBKeyValues* Target, TZQBKeyValues* Source) {
  // Copies as many values as both keys have and clears the rest of the target. With 3 target
  // values and 2 source values, the first two are assigned and the third is cleared, so no value
  // of an earlier key stays behind. Source values beyond the target's count are ignored.
  const int32_t n = std::min(Target->Count(), Source->Count());
  for (int32_t i = 0; i < n; ++i) Target->Items(i)->Assign(Source->Items(i));
  for (int32_t i = n; i < Target->Count(); ++i) Target->Items(i)->Clear();
  Target->SetRowID(Source->GetRowID());
}
}  // namespace

// The fields of one reply, parsed but not yet applied. Parsing into this first means that a
// damaged reply throws while the cursor still has its old state. LoadFirstBlock also uses it to
// hold a block until First asks for it.
struct TZQBRemoteCursor::TMoveReply {
  // An index number, or -1 for no active index.
  int32_t Active = -1;
  bool Filters = false;
  double FilterTime = 0;
  bool Range = false;
  int32_t RowCount = 0;
  int32_t TotalRowCount = 0;
  bool AtBOF = true;
  bool AtEOF = true;
  // Whole entries, each a 4-byte row number followed by the row's data. Offset below is the byte
  // position of the entry that becomes current, so it is a multiple of the entry size.
  std::unique_ptr<TZQBMemoryStream> Rows;
  int32_t Offset = 0;
  // The server cut the block short while rows remain.
  bool Continues = false;
};

// Takes over a cursor that is already open on the server under ServerHandleToUse. The database
// manager's list gets the pointer but not the ownership; the destructor takes it out again.
TZQBRemoteCursor::TZQBRemoteCursor(TZQBRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse,
                                   const std::u16string& CursorName, bool OpenReadOnly, bool OpenExclusive)
    : TZQBCursor(CursorName, DatabaseManagerToUse->SessionManager()->GetCharacterSet(), OpenReadOnly,
                 OpenExclusive),
      FDatabaseManager(DatabaseManagerToUse),
      FServerHandle(ServerHandleToUse),
      FCachedRowsStream(std::make_unique<TZQBMemoryStream>(CharacterSet())) {
  FDatabaseManager->Cursors().AddObject(this, false);
  // The key objects come with the description (LoadDescription), which
  // every maker of a remote cursor reads next.
}

// Lets go in a fixed order: the cached updates cursor, the entry in the database manager's list,
// the server's cursor, the filters, and last the parts another cursor can use again. The steps
// that call the session or another manager are wrapped, since an exception must not leave a
// destructor.
TZQBRemoteCursor::~TZQBRemoteCursor() {
  if (FCachedUpdatesCursor != nullptr)
    ZQBQuietly([&] { FCachedUpdatesManager->FreeCacheCursor(FCachedUpdatesCursor); });
  FDatabaseManager->Cursors().RemoveObject(this, false);
  ZQBQuietly([&] {
    // A result that is not live holds nothing another session waits for:
    // its free goes with the next request.
    TZQBRemoteSessionManager* session = FDatabaseManager->SessionManager();
    // The server needs just the handle to free the cursor, and both ways of sending below share
    // this writer.
    auto write = [&](TZQBMemoryStream& S) { S.WriteInteger(FServerHandle); };
    if (FStaticRows)
      session->RemoteCallDeferred(ZQB_REQ_FREE_CURSOR, FName, write);
    else
      session->RemoteCallUnanswered(ZQB_REQ_FREE_CURSOR, FName, write);
  });
  // CreateFilter hands the filter objects to the list as released pointers, so no smart pointer
  // frees them; those not dropped by now are freed here.
  if (FFilters) FFilters->FreeObjects();
  // The block memory goes to the session's next block, and the column list
  // of a kept layout to the next cursor of that layout: everything that
  // refers to it here (the rows, the indexes' and the bookmark's columns)
  // lets go of it first.
  ZQBQuietly([&] {
    // A first block that was never asked for has its own block memory, which goes back to the
    // session as well.
    DropFirstBlock();
    TZQBRemoteSessionManager* session = FDatabaseManager->SessionManager();
    session->KeepRowBlockStream(std::move(FCachedRowsStream));
    // Layouts are kept under their ID, and 0 means none. The cached updates pointer is not cleared
    // after the free above, so it still tells here that such a cursor existed, and the lists are
    // then not passed on.
    if (FLayoutID != 0 && FCachedUpdatesCursor == nullptr) {
      // The range keys were made for this cursor and refer to it, so they go before the lists are
      // moved away.
      FRangeStartValues.reset();
      FRangeEndValues.reset();
      // The lists go with the layout they were read for, with the bookmark
      // columns, row and bookmark made for them and the active index; what
      // is left of the cursor's destruction only frees what it still holds.
      auto layout = std::make_unique<TZQBRemoteLayout>();
      FValidateRow.reset();
      FValidateColumns->Clear();
      layout->SynchronizeRow = std::move(FSynchronizeRow);
      layout->SynchronizeBookmarkValues = std::move(FSynchronizeBookmarkValues);
      // The index number and name travel with the bookmark objects, because those fit that one
      // index. A later cursor compares the number before it takes them.
      layout->ActiveIndex = FActiveIndex;
      layout->ActiveIndexName = FActiveIndexName;
      layout->BookmarkRowID = FBookmarkRowID;
      layout->BookmarkColumns = std::move(FBookmarkColumns);
      layout->CursorColumns = std::move(FCursorColumns);
      layout->Indexes = std::move(FIndexes);
      layout->Columns = std::move(FColumns);
      session->KeepLayout(FLayoutID, std::move(layout));
    }
  });
}

// The form without a layout ID: the lists are read from the stream in full, and since the ID stays
// 0 the destructor does not keep them for reuse.
void TZQBRemoteCursor::LoadDescription(TZQBMemoryStream& Lists, TZQBMemoryStream& S, int32_t* ListsEnd) {
  LoadLayoutDescription(0, Lists, 0, S, ListsEnd, nullptr);
}

// Gets the columns and indexes either from a kept layout or from Lists, then the cursor's state
// from S. A kept layout is looked for only with a nonzero ID and a positive ColumnsEnd. When one
// is found, Lists does not advance and ReadColumnsEnd is not written, so the caller has to know
// the end of the columns already.
void TZQBRemoteCursor::LoadLayoutDescription(int64_t ID, TZQBMemoryStream& Lists, int32_t ColumnsEnd,
                                             TZQBMemoryStream& S, int32_t* ListsEnd, int32_t* ReadColumnsEnd) {
  TZQBRemoteSessionManager* session = FDatabaseManager->SessionManager();
  std::unique_ptr<TZQBRemoteLayout> layout = ID != 0 && ColumnsEnd > 0 ? session->TakeLayout(ID) : nullptr;
  // Stays 0 until the whole description has been read. If something below throws, the destructor
  // then does not offer half-loaded lists as a layout.
  FLayoutID = 0;
  if (layout) {
    // The freed cursor's lists of this layout, as they were read from the
    // same description: nothing of Lists is read again.
    SetColumns(std::move(layout->Columns));
    FCursorColumns = std::move(layout->CursorColumns);
    // The lists still point at the cursor they came from, which is gone; they have to be turned to
    // this one before anything uses them.
    FCursorColumns->SetCursor(this);
    FIndexes = std::move(layout->Indexes);
    FIndexes->SetCursor(this);
  } else {
    // The character set and version are set before Load, as they describe the data that Load is
    // about to read.
    auto columns = std::make_unique<TZQBColumns>(nullptr, nullptr);
    columns->SetCatalogCharacterSet(CharacterSet());
    columns->SetCatalogVersion(ZQBCurrentConfigVersion);
    columns->Load(Lists);
    if (ReadColumnsEnd != nullptr) *ReadColumnsEnd = Lists.Position();
    // The computed columns are evaluated here, from expressions compiled
    // against the cursor's columns once. One that does not compile fails
    // the open (its value would otherwise read as NULL).
    session->CompileComputedColumns(*columns);
    // The columns are taken over only after their expressions have compiled, so a failing
    // expression leaves the cursor without the new list.
    SetColumns(std::move(columns));
    FCursorColumns->Load(Lists);
    FIndexes->Load(Lists);
  }
  if (ListsEnd != nullptr) *ListsEnd = Lists.Position();
  // With -1 as the old value, an index number of 0 or more in the state counts as a change, and
  // ApplyState sets up its bookmark columns. Without this reset, an equal old number would skip
  // that step although the lists are new.
  FActiveIndex = -1;
  // The key objects are made once, for the new columns and the state's
  // index (or taken from the layout's, made for the same).
  FLentLayout = layout.get();
  try {
    // The true forces new key objects even when the state says -1 and the index number therefore
    // does not change.
    ReadState(S, true);
  } catch (...) {
    // The pointer refers to a local object that is destroyed on leaving, so it is cleared on the
    // failing path and on the normal one.
    FLentLayout = nullptr;
    throw;
  }
  FLentLayout = nullptr;
  // Set last, when lists and state belong together, and so marks them as fit to be kept by the
  // destructor.
  FLayoutID = ID;
}

// ---- The request cycle ----------------------------------------------------------------------

std::u16string TZQBRemoteCursor::TraceName(int32_t Number) const { return FName + u": " + IntToString(Number); }

// Moves the block out of the member before its memory goes to the session, so the cursor no longer
// refers to it if that call throws. Without a stored block this does nothing.
void TZQBRemoteCursor::DropFirstBlock() {
  if (!FFirstBlock) return;
  std::unique_ptr<TMoveReply> block = std::move(FFirstBlock);
  FDatabaseManager->SessionManager()->KeepRowBlockStream(std::move(block->Rows));
}

// Sends one request. The server's handle goes first, then whatever Write adds; a null Write sends
// the handle alone. The stored first block is dropped beforehand, because this request may change
// the rows or the position the block was made for.
void TZQBRemoteCursor::Call(int32_t Code, const std::u16string& TraceInfo, const TWrite& Write, const TRead& Read) {
  DropFirstBlock();
  FDatabaseManager->SessionManager()->RemoteCall(
      Code, TraceInfo,
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(FServerHandle);
        if (Write) Write(S);
      },
      Read);
}

// The usual request: the reply holds the state, then the block, then anything extra. A result that
// stands in front of the state does not fit this order, which is why Refresh and SaveToStream use
// Call and read their replies themselves.
void TZQBRemoteCursor::Move(int32_t Code, const std::u16string& TraceInfo, const TWrite& Write, const TRead& Extra) {
  Call(Code, TraceInfo, Write, [&](TZQBMemoryStream& S) {
    ReadState(S);
    ReadBlock(S);
    if (Extra) Extra(S);
  });
}

// Writes where the cursor stands: the bookmark of the current entry, then the BOF and EOF flags.
// With an empty cache ReadCachedRow gives an initialized row, so the bookmark carries no real
// position and the flags tell the server where to start.
void TZQBRemoteCursor::WriteSync(TZQBMemoryStream& S) {
  // The server goes back to the cache's current entry, also when the caller
  // moved inside the cache without reading the row: a change or lock then
  // reaches the row the cursor stands on, never the one read last.
  ReadCachedRow(FSynchronizeRow.get());
  CopyKey(FSynchronizeBookmarkValues.get(), FSynchronizeRow->BookmarkValues());
  FSynchronizeBookmarkValues->Save(S);
  S.WriteBoolean(FCachedBOF);
  S.WriteBoolean(FCachedEOF);
}

// Also remembers the number sent, which NoteForwardBlock later compares with the number of rows
// that came.
void TZQBRemoteCursor::WriteRowsToRead(TZQBMemoryStream& S) {
  // Rows that never change are asked for one more than RowsToRead: a result
  // of exactly RowsToRead rows then comes in a block shorter than asked
  // for, which ends it, and the Next past its end needs no request.
  FRequestedRows = RowsToRequest(FStaticRows, FRowsToRead);
  S.WriteInteger(FRequestedRows);
}

// For unchanging rows 100 becomes 101, while for live rows it stays 100. Zero and negative numbers
// pass through unchanged, and INT32_MAX does too, since adding one would overflow.
int32_t TZQBRemoteCursor::RowsToRequest(bool StaticRows, int32_t RowsToRead) {
  const bool oneMore = StaticRows && RowsToRead > 0 && RowsToRead < INT32_MAX;
  return oneMore ? RowsToRead + 1 : RowsToRead;
}

// Makes the row and the bookmark that WriteSync uses, to fit the current columns and active index.
// The lent layout is taken by exchange, so its objects are used at most once, and only if they
// were made for the same index; otherwise new ones are created. FActiveIndex must already have its
// new value.
void TZQBRemoteCursor::RebuildKeyObjects() {
  TZQBRemoteLayout* lent = std::exchange(FLentLayout, nullptr);
  if (lent != nullptr && lent->SynchronizeRow && lent->SynchronizeBookmarkValues &&
      lent->ActiveIndex == FActiveIndex) {
    // Their contents are written before every use (ReadCachedRow, CopyKey).
    FSynchronizeRow = std::move(lent->SynchronizeRow);
    FSynchronizeRow->SetCursor(this);
    FSynchronizeBookmarkValues = std::move(lent->SynchronizeBookmarkValues);
    FSynchronizeBookmarkValues->SetCursor(this);
  } else {
    FSynchronizeRow.reset(CreateRow(true));
    FSynchronizeBookmarkValues = std::make_unique<TZQBContainedBookmarkValues>(this);
  }
  // The range's keys are made at their first use.
  FRangeStartValues.reset();
  FRangeEndValues.reset();
}


// Reads the state in the order it has in the reply and changes nothing in the cursor.
void TZQBRemoteCursor::ReadStateFields(TZQBMemoryStream& S, TMoveReply& Reply) {
  Reply.Active = S.ReadInteger();
  Reply.Filters = S.ReadBoolean();
  Reply.FilterTime = S.ReadDouble();
  Reply.Range = S.ReadBoolean();
  Reply.RowCount = S.ReadInteger();
  Reply.TotalRowCount = S.ReadInteger();
  // A number that differs from the current one must be -1 or a valid index: with 3 indexes, -1 to
  // 2 pass and 3 is refused. The index list therefore has to be loaded before the first state is
  // read.
  if (Reply.Active != FActiveIndex && (Reply.Active < -1 || Reply.Active >= FIndexes->Count()))
    RaiseDamagedReply(u"active index");
}

// Takes over a checked state. The index comes first, since the bookmark columns follow from it,
// then the key objects built on those columns, and last the plain fields. An unchanged index with
// Rebuild false leaves the key objects as they are.
void TZQBRemoteCursor::ApplyState(const TMoveReply& Reply, bool Rebuild) {
  if (Reply.Active != FActiveIndex) {
    TZQBRemoteLayout* lent = FLentLayout;
    if (lent != nullptr && lent->BookmarkColumns && lent->ActiveIndex == Reply.Active && Reply.Active >= 0) {
      // The bookmark columns a freed cursor of the layout copied from the
      // same index of the same lists.
      FBookmarkColumns = std::move(lent->BookmarkColumns);
      FBookmarkRowID = lent->BookmarkRowID;
      FActiveIndexName = lent->ActiveIndexName;
      // The filter row's bookmark was shaped by the previous bookmark columns and has to follow
      // the new ones.
      if (FFilterRow != nullptr) FFilterRow->ResetBookmarkValues();
    } else {
      // The base class is named on purpose: this class's own SetActiveIndex would send a request
      // from inside the handling of a reply.
      TZQBCursor::SetActiveIndex(Reply.Active);
    }
    FActiveIndex = Reply.Active;
    Rebuild = true;
  }
  if (Rebuild) RebuildKeyObjects();
  FFiltersInEffect = Reply.Filters;
  FFilterExecutionTime = Reply.FilterTime;
  FRangeInEffect = Reply.Range;
  FRowCount = Reply.RowCount;
  FTotalRowCount = Reply.TotalRowCount;
}

void TZQBRemoteCursor::ReadState(TZQBMemoryStream& S, bool Rebuild) {
  TMoveReply reply;
  ReadStateFields(S, reply);
  ApplyState(reply, Rebuild);
}

// Reads and checks the block without touching the cursor's cache. With a row size of 60 an entry
// is 64 bytes, so a size of 640 means 10 rows and an offset of 128 selects the third.
// RowsetRowSize has to be that of the loaded columns.
void TZQBRemoteCursor::ReadBlockFields(TZQBMemoryStream& S, TMoveReply& Reply) {
  Reply.AtBOF = S.ReadBoolean();
  Reply.AtEOF = S.ReadBoolean();
  const int32_t size = S.ReadInteger();
  const int32_t entry = 4 + FColumns->RowsetRowSize();
  // A block is whole entries and lies inside the reply.
  if (size < 0 || size % entry != 0 || size > S.Available() - 4) RaiseDamagedReply(u"row block");
  // Read into the session's kept block memory: every byte of it is copied
  // in, so it is not cleared first.
  Reply.Rows = FDatabaseManager->SessionManager()->TakeRowBlockStream(CharacterSet(), size);
  if (size > 0) S.Read(Reply.Rows->Memory(), size);
  Reply.Offset = S.ReadInteger();
  // The offset has to be the start of an entry inside the block, and an empty block allows 0
  // alone. The readers of the cache rely on this, as they do not check the alignment again.
  if (Reply.Offset < 0 || (size > 0 && (Reply.Offset % entry != 0 || Reply.Offset >= size)) ||
      (size == 0 && Reply.Offset != 0))
    RaiseDamagedReply(u"row block offset");
  // The flag is part of the reply only when the capability is in use. The order of the && keeps a
  // byte that belongs to the next field from being read as this flag.
  Reply.Continues =
      FDatabaseManager->SessionManager()->UsesCapability(ZQB_CAP_BLOCK_CONTINUES) && S.ReadBoolean();
}

// Makes the parsed block the cache. The former block's memory goes back to the session once the
// new one is in place.
void TZQBRemoteCursor::ApplyBlock(TMoveReply& Reply) {
  FCachedBOF = Reply.AtBOF;
  FCachedEOF = Reply.AtEOF;
  // Cleared for each new block. The forward moves set it again through NoteForwardBlock; for other
  // moves a short block says nothing about the end of the rows.
  FBlockEndsAtEOF = false;
  FBlockContinues = Reply.Continues;
  std::unique_ptr<TZQBMemoryStream> previous = std::move(FCachedRowsStream);
  FCachedRowsStream = std::move(Reply.Rows);
  FDatabaseManager->SessionManager()->KeepRowBlockStream(std::move(previous));
  // Offset is the start of an entry, and reading the row number moves the stream 4 bytes on to the
  // row's data. While the cursor stands on a row, the stream stays at that place, and the steps of
  // CachedNextRow and CachedPriorRow count from it.
  FCachedRowsStream->Position(Reply.Offset);
  ReadCachedRowNumber();
  ReadCachedRow(FSynchronizeRow.get());
}

void TZQBRemoteCursor::ReadBlock(TZQBMemoryStream& S) {
  TMoveReply reply;
  ReadBlockFields(S, reply);
  ApplyBlock(reply);
}

// Keeps the first block that came with an execution's reply, without applying it. The fields are
// checked now, and the member is replaced only if they pass. Requested is stored so that First can
// tell whether the block still answers its own request.
void TZQBRemoteCursor::LoadFirstBlock(TZQBMemoryStream& S, int32_t Requested) {
  auto reply = std::make_unique<TMoveReply>();
  ReadStateFields(S, *reply);
  ReadBlockFields(S, *reply);
  FFirstBlock = std::move(reply);
  FFirstBlockRows = Requested;
}

// Expects the stream at the start of an entry and leaves it 4 bytes further, at the row's data.
// With fewer than 4 bytes left, as in an empty cache, the number becomes 0 and the stream does not
// move.
void TZQBRemoteCursor::ReadCachedRowNumber() {
  if (FCachedRowsStream->Available() < 4) {
    FRowNumber = 0;
    return;
  }
  FRowNumber = FCachedRowsStream->ReadInteger();
}

// Loads the current entry and puts the stream back, so the same row can be read again and again. A
// position below 4 lies before the first row's data, so the caller then gets an initialized row
// with number 0.
void TZQBRemoteCursor::ReadCachedRow(TZQBCursorRow* Row) {
  const int32_t position = FCachedRowsStream->Position();
  if (FCachedRowsStream->Size() == 0 || position < 4) {
    Row->Initialize();
    Row->SetNumber(0);
  } else {
    Row->Load(*FCachedRowsStream);
    // Load has moved the stream past the row; without this step the next move would count from the
    // wrong place.
    FCachedRowsStream->Position(position);
  }
}

// Steps to the next entry if the block has one. With 60-byte rows and two entries (128 bytes), the
// cursor stands at 4; 4 + 60 = 64 is the next entry's start and lies below 128, so it moves and
// ends at 68. From there 68 + 60 = 128 is not below 128 and the answer is false. Both flags are
// cleared even then, so a request that follows reports a position on a row.
bool TZQBRemoteCursor::CachedNextRow() {
  FCachedBOF = false;
  FCachedEOF = false;
  const int32_t rowSize = FColumns->RowsetRowSize();
  if (FCachedRowsStream->Position() + rowSize < FCachedRowsStream->Size()) {
    FCachedRowsStream->Position(FCachedRowsStream->Position() + rowSize);
    ReadCachedRowNumber();
    return true;
  }
  return false;
}

// Leaves the cursor before the first row with nothing cached. The next move finds no entry and has
// to ask the server, and WriteSync then sends BOF and no EOF.
void TZQBRemoteCursor::EmptyRowCache() {
  FCachedRowsStream->SetSize(0);
  FCachedRowsStream->Position(0);
  FRowNumber = 0;
  FCachedBOF = true;
  FCachedEOF = false;
  FBlockEndsAtEOF = false;
  FBlockContinues = false;
  ReadCachedRow(FSynchronizeRow.get());
}

// Steps back one entry. The stream stands 4 bytes into the current entry, so the start of the one
// before lies a row size plus 8 back: with 60-byte rows, 68 - 68 = 0 is the first entry. From the
// first entry, 4 - 68 is negative and the answer is false.
bool TZQBRemoteCursor::CachedPriorRow() {
  FCachedBOF = false;
  FCachedEOF = false;
  const int32_t step = FColumns->RowsetRowSize() + 8;
  if (FCachedRowsStream->Size() > 0 && FCachedRowsStream->Position() - step >= 0) {
    FCachedRowsStream->Position(FCachedRowsStream->Position() - step);
    ReadCachedRowNumber();
    return true;
  }
  return false;
}

// ---- Positioning -------------------------------------------------------------------------------

void TZQBRemoteCursor::SetActiveIndex(int32_t Value) {
  // FActiveIndex is not set here; it changes when the reply's state is applied. A refused request
  // therefore leaves the old index and its key objects in place.
  Move(ZQB_REQ_SET_ACTIVE_INDEX, TraceName(Value), [&](TZQBMemoryStream& S) {
    S.WriteInteger(Value);
    WriteSync(S);
    WriteRowsToRead(S);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// Made at the first use, for the index active at that time. RebuildKeyObjects and CancelRange drop
// the object, so the returned pointer must not be kept across a change of index or a cancelled
// range.
TZQBKeyValues* TZQBRemoteCursor::GetRangeStartValues() {
  if (!FRangeStartValues) FRangeStartValues = std::make_unique<TZQBContainedCursorKeyValues>(this);
  return FRangeStartValues.get();
}
TZQBKeyValues* TZQBRemoteCursor::GetRangeEndValues() {
  if (!FRangeEndValues) FRangeEndValues = std::make_unique<TZQBContainedCursorKeyValues>(this);
  return FRangeEndValues.get();
}

void TZQBRemoteCursor::SetRowNumber(int32_t Value) {
  Move(ZQB_REQ_SET_TO_ROW_NUMBER, TraceName(Value), [&](TZQBMemoryStream& S) {
    S.WriteInteger(Value);
    WriteRowsToRead(S);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBRemoteCursor::ReadCurrentRow(TZQBCursorRow* Row) { ReadCachedRow(Row); }

// Tries three ways in order of cost: the next entry of the block, the known end of unchanging
// rows, and a request. The second has to come after the first, because the end lies behind the
// block's last entry, not at its start.
void TZQBRemoteCursor::NextRow() {
  if (CachedNextRow()) return;
  if (FBlockEndsAtEOF) {
    // Past the last row of rows that never change: where 212 would leave it.
    FCachedEOF = true;
    return;
  }
  Move(ZQB_REQ_NEXT_ROW, FName, [&](TZQBMemoryStream& S) {
    WriteSync(S);
    WriteRowsToRead(S);
  });
  NoteForwardBlock();
}

// Decides whether the block just read reaches the end. With 100 rows to read, 101 are requested
// for unchanging rows; 100 entries are fewer, so the block ends at the last row, while 101 entries
// leave it open. Live rows never qualify, and neither does an empty block or one the server marked
// as continued.
void TZQBRemoteCursor::NoteForwardBlock() {
  // The server fills a forward block until RowsToRead rows or EOF, unless it
  // marked the block as cut short by its bounds: a shorter block ends with
  // the last row.
  const int32_t entry = 4 + FColumns->RowsetRowSize();
  const int32_t entries = FCachedRowsStream->Size() / entry;
  FBlockEndsAtEOF = FStaticRows && !FCachedEOF && !FBlockContinues && entries > 0 && entries < FRequestedRows;
}

// Mirrors NextRow: back from the noted end, then one entry back in the block, then a request. The
// first case must be tested before CachedPriorRow, which clears the EOF flag and would step past
// the last row.
void TZQBRemoteCursor::PriorRow() {
  if (FBlockEndsAtEOF && FCachedEOF) {
    // Back from past the end: the last row, the block's current entry.
    FCachedEOF = false;
    return;
  }
  if (CachedPriorRow()) return;
  // The block this brings is not passed to NoteForwardBlock, since a short block read backwards
  // tells nothing about the end.
  Move(ZQB_REQ_PRIOR_ROW, FName, [&](TZQBMemoryStream& S) {
    WriteSync(S);
    WriteRowsToRead(S);
  });
}

void TZQBRemoteCursor::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                                      bool Decompress) {
  // Uses Call, as the reply has no state or block; the cursor's position and cached rows stay as
  // they are.
  Call(
      ZQB_REQ_READ_BLOB, FName,
      [&](TZQBMemoryStream& S) {
        S.WriteInteger(RowVersion);
        S.WriteInteger(BlockNumber);
        S.WriteBoolean(Decompress);
      },
      [&](TZQBMemoryStream& S) {
        const int32_t size = S.ReadInteger();
        // Checked before the target stream is resized, so a damaged size cannot cause a huge
        // allocation or a read past the reply.
        if (size < 0 || size > S.Available()) RaiseDamagedReply(u"BLOB size");
        BlobStream->SetSize(size);
        BlobStream->Position(0);
        if (size > 0) S.Read(BlobStream->Memory(), size);
      });
}

// Points the session's evaluator at RowValues for the length of one evaluation. The value ends up
// in the expression's own token and is copied to ResultValue if the caller gave one.
void TZQBRemoteCursor::EvaluateExpr(TZQBExprToken* ExprTokens, TZQBRowValues* RowValues,
                                    TZQBValue* ResultValue) {
  if (ExprTokens == nullptr) return;
  // Evaluated here from the row's own values: no request.
  TZQBRemoteExprEvaluator& evaluator = FDatabaseManager->SessionManager()->Evaluator();
  // The evaluator is shared by the session, so the previous row has to come back on each way out,
  // an exception included. Restoring the saved pointer, not null, also lets one evaluation run
  // inside another.
  struct TRestore {
    TZQBRemoteExprEvaluator& Evaluator;
    TZQBRowValues* Saved;
    ~TRestore() { Evaluator.SetCurrentRowValues(Saved); }
  } restore{evaluator, evaluator.CurrentRowValues()};
  evaluator.SetCurrentRowValues(RowValues);
  evaluator.Evaluate(ExprTokens);
  if (ResultValue != nullptr) ResultValue->Assign(ExprTokens->Value.get());
}

// ---- The evaluator ----------------------------------------------------------------------------

void TZQBRemoteExprEvaluator::CreateTokenValue(TZQBExprToken* Token) {
  // Column references without a value get one that looks into the current row. Other tokens, and
  // column references that already have a value, are left to the base class.
  if (Token->Value == nullptr && Token->TokenType == ttCOLUMNREF) {
    Token->Value = std::make_unique<TZQBRemoteColumnReferenceValue>(this, Token);
    return;
  }
  TZQBExprEvaluator::CreateTokenValue(Token);
}

// Copies the type details from the token, so the value can tell its type, scale and collation
// while no row is set. Token and evaluator are kept as plain pointers and have to outlive it.
TZQBRemoteColumnReferenceValue::TZQBRemoteColumnReferenceValue(
    TZQBRemoteExprEvaluator* EvaluatorToUse, TZQBExprToken* Token)
    : TZQBReferenceValue(EvaluatorToUse->CharacterSet()),
      FEvaluator(EvaluatorToUse),
      FToken(Token) {
  SetDataType(Token->DataType());
  SetSubType(Token->SubType());
  SetScale(Token->Scale());
  SetCollation(Token->Collation);
}

// Looks the column up in the evaluator's current row at each call and keeps nothing. One compiled
// expression can thus serve row after row, as EvaluateExpr needs.
TZQBValue* TZQBRemoteColumnReferenceValue::GetReferencedValue() {
  TZQBRowValues* row = FEvaluator->CurrentRowValues();
  // The position must lie between 0 and the row's count less one. A missing row ends in the same
  // error, which names the column.
  if (row == nullptr || FToken->Position < 0 || FToken->Position >= row->Count())
    throw EZQBException(ZQB_VALUE_ERROR,
                        FormatMessageText(u"An error occurred with the %s %s (%s)",
                                          {u"column", FToken->Name,
                                           u"The column " + FToken->Name + u" is not in the row"}));
  return row->Items(FToken->Position);
}

std::u16string TZQBRemoteCursor::GetCollationName(int32_t ID) {
  return FDatabaseManager->SessionManager()->GetCollationName(ID);
}

// Uses the block that came with the execution if it holds what a request would ask for now. If the
// number of rows to read has changed since, for instance from 100 to 50, the counts differ, and
// the request that follows drops the stored block.
void TZQBRemoteCursor::First() {
  if (FFirstBlock && FFirstBlockRows == RowsToRequest(FStaticRows, FRowsToRead)) {
    // The execution's reply brought what this request would answer.
    std::unique_ptr<TMoveReply> reply = std::move(FFirstBlock);
    // Passes false, since the key objects were made when the description was loaded; they are
    // rebuilt only if the state names another index.
    ApplyState(*reply, false);
    ApplyBlock(*reply);
    // WriteRowsToRead did not run on this path, so the requested number is set by hand;
    // NoteForwardBlock below compares against it.
    FRequestedRows = FFirstBlockRows;
  } else {
    Move(ZQB_REQ_FIRST_ROW, FName, [&](TZQBMemoryStream& S) { WriteRowsToRead(S); });
  }
  NoteForwardBlock();
  FilterCurrentRow(ZQB_FILTER_NEXT);
}

// Filtering goes in the direction of the move: First and Next pass ZQB_FILTER_NEXT, Last and Prior
// pass ZQB_FILTER_PRIOR. The jumps to a particular row pass ZQB_FILTER_FIRST.
void TZQBRemoteCursor::Last() {
  Move(ZQB_REQ_LAST_ROW, FName, [&](TZQBMemoryStream& S) { WriteRowsToRead(S); });
  FilterCurrentRow(ZQB_FILTER_PRIOR);
}

void TZQBRemoteCursor::Next() {
  NextRow();
  FilterCurrentRow(ZQB_FILTER_NEXT);
}

void TZQBRemoteCursor::Prior() {
  PriorRow();
  FilterCurrentRow(ZQB_FILTER_PRIOR);
}

// The result stands in front of the state in the reply, so this reads all three parts itself and
// does not use Move. Servers before 2.01 send no result; the answer is then false, although state
// and rows are refreshed just the same.
bool TZQBRemoteCursor::Refresh() {
  bool result = false;
  const bool withResult = FDatabaseManager->SessionManager()->ServerEngineVersion() >= ZQB_VERSION_2_01;
  Call(
      ZQB_REQ_REFRESH_CURSOR, FName,
      [&](TZQBMemoryStream& S) {
        WriteSync(S);
        WriteRowsToRead(S);
      },
      [&](TZQBMemoryStream& S) {
        if (withResult) result = S.ReadBoolean();
        ReadState(S);
        ReadBlock(S);
      });
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return result;
}

// ---- Locks and rows ------------------------------------------------------------------------------

void TZQBRemoteCursor::LockRow(TZQBCursorRow* RowToLock, int32_t RetryCount, int32_t WaitTime) {
  // The server locks first. If it refuses with an exception, the base class does not run and no
  // lock is noted here that the server does not hold.
  Call(ZQB_REQ_LOCK_ROW, FName, [&](TZQBMemoryStream& S) {
    RowToLock->Save(S, false, true);
    // An older server does not expect these two numbers, so they are left out for it. The base
    // class still gets them below.
    if (FDatabaseManager->SessionManager()->ServerEngineVersion() >= ZQB_VERSION_2_04) {
      S.WriteInteger(RetryCount);
      S.WriteInteger(WaitTime);
    }
  }, nullptr);
  TZQBCursor::LockRow(RowToLock, RetryCount, WaitTime);
}

// Same order as in LockRow: the local note goes only after the server has released the row.
void TZQBRemoteCursor::UnlockRow(TZQBCursorRow* RowToUnlock) {
  Call(ZQB_REQ_UNLOCK_ROW, FName, [&](TZQBMemoryStream& S) { RowToUnlock->Save(S, false, true); }, nullptr);
  TZQBCursor::UnlockRow(RowToUnlock);
}

void TZQBRemoteCursor::UnlockAllRows() {
  Call(ZQB_REQ_UNLOCK_ALL_ROWS, FName, nullptr, nullptr);
  TZQBCursor::UnlockAllRows();
}

// Without LockIt this sends nothing and reads the cached entry. With LockIt the row is sent to the
// server, and the reply's block replaces the cache before the row is read back, so the caller gets
// the server's present values.
void TZQBRemoteCursor::GetCurrentRow(TZQBCursorRow* CurrentRow, bool LockIt) {
  if (LockIt)
    Move(ZQB_REQ_GET_CURRENT_ROW, FName, [&](TZQBMemoryStream& S) {
      CurrentRow->Save(S, false, true);
      WriteSync(S);
      WriteRowsToRead(S);
    });
  ReadCurrentRow(CurrentRow);
  // After a lock the row is not filtered, so the cursor is not moved off the row just locked; only
  // the plain read goes through the filter.
  if (LockIt)
    UpdateBOFEOF();
  else
    FilterCurrentRow(ZQB_FILTER_FIRST);
}

// The read-only test comes before anything is sent. The position is not part of this request.
// Afterwards NewRow is read back from the reply's block, so it holds the row as the server
// returned it, and the result is true whenever the method returns at all.
bool TZQBRemoteCursor::Insert(TZQBCursorRow* NewRow) {
  CheckReadOnly();
  Move(ZQB_REQ_INSERT_ROW, FName, [&](TZQBMemoryStream& S) {
    NewRow->Save(S, true, true);
    WriteRowsToRead(S);
  });
  ReadCurrentRow(NewRow);
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return true;
}

// ExistingRow is sent in front of the position, then filled again from the reply. That has to
// happen before FilterCurrentRow, which can move the cursor to another row.
bool TZQBRemoteCursor::Update(TZQBCursorRow* ExistingRow) {
  CheckReadOnly();
  Move(ZQB_REQ_UPDATE_ROW, FName, [&](TZQBMemoryStream& S) {
    ExistingRow->Save(S, true, true);
    WriteSync(S);
    WriteRowsToRead(S);
  });
  ReadCurrentRow(ExistingRow);
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return true;
}

bool TZQBRemoteCursor::Delete(TZQBCursorRow* ExistingRow) {
  CheckReadOnly();
  Move(ZQB_REQ_DELETE_ROW, FName, [&](TZQBMemoryStream& S) {
    ExistingRow->Save(S, false, true);
    WriteSync(S);
    WriteRowsToRead(S);
  });
  // The deleted row is not what comes back: ExistingRow now holds the row that the reply's block
  // made current.
  ReadCurrentRow(ExistingRow);
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return true;
}

// The base class's UnlockRow is called by name. This class's own version would send an unlock
// request on top of the cancel.
void TZQBRemoteCursor::Cancel(TZQBCursorRow* ExistingRow) {
  Call(ZQB_REQ_CANCEL_ROW, FName, [&](TZQBMemoryStream& S) { ExistingRow->Save(S, false, true); }, nullptr);
  TZQBCursor::UnlockRow(ExistingRow);
}

void TZQBRemoteCursor::Flush() { Call(ZQB_REQ_FLUSH_CURSOR, FName, nullptr, nullptr); }

// ---- Searches and ranges ---------------------------------------------------------------------------

bool TZQBRemoteCursor::SetToBookmark(TZQBKeyValues* BookmarkValues) {
  // The server's answer comes last in the reply, after state and block, so it is read in Move's
  // extra step. It is returned as it came, whatever the filter does afterwards.
  bool found = false;
  Move(
      ZQB_REQ_SET_TO_BOOKMARK, FName,
      [&](TZQBMemoryStream& S) {
        BookmarkValues->Save(S);
        WriteRowsToRead(S);
      },
      [&](TZQBMemoryStream& S) { found = S.ReadBoolean(); });
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return found;
}

void TZQBRemoteCursor::SetToSequenceNumber(int32_t Value) {
  Move(ZQB_REQ_SET_TO_SEQUENCE, TraceName(Value), [&](TZQBMemoryStream& S) {
    S.WriteInteger(Value);
    WriteRowsToRead(S);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// Sends the values but no position, since the target does not depend on where the cursor stands.
void TZQBRemoteCursor::SetToRowValues(TZQBRowValues* Values) {
  Move(ZQB_REQ_SET_TO_ROW_VALUES, FName, [&](TZQBMemoryStream& S) {
    Values->Save(S);
    WriteRowsToRead(S);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// The base class prepares the row first, and the server's row is loaded over it. In the other
// order the defaults would be lost.
void TZQBRemoteCursor::InitializeRow(TZQBCursorRow* NewRow) {
  TZQBCursor::InitializeRow(NewRow);
  // The server's new row carries the columns' defaults.
  Call(ZQB_REQ_INITIALIZE_ROW, FName, nullptr, [&](TZQBMemoryStream& S) { NewRow->Load(S, true, true); });
}

// Sends the columns, their values, the two match options and the position. The server's answer
// counts for the row it chose, so it is returned only if FilterCurrentRow gives true.
bool TZQBRemoteCursor::Locate(TZQBMappedCursorColumns* ColumnsToSearch, TZQBValues* ColumnValues,
                              int32_t PartialLength, bool CaseInsensitive) {
  bool found = false;
  Move(
      ZQB_REQ_LOCATE_ROW, FName,
      [&](TZQBMemoryStream& S) {
        ColumnsToSearch->Save(S);
        ColumnValues->Save(S);
        S.WriteInteger(PartialLength);
        S.WriteBoolean(CaseInsensitive);
        WriteSync(S);
        WriteRowsToRead(S);
      },
      [&](TZQBMemoryStream& S) { found = S.ReadBoolean(); });
  if (FilterCurrentRow(ZQB_FILTER_FIRST)) return found;
  // The cursor may now stand on another row than the one the server found, so the current row is
  // compared with the search values here.
  return CurrentRowMatches(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
}

// Works like Locate, but on the columns of the active index. For a nearest match the check of the
// current row uses the key's partial length; otherwise it passes 0.
bool TZQBRemoteCursor::Find(TZQBKeyValues* Values, bool NearestMatch, bool CaseInsensitive) {
  bool found = false;
  Move(
      ZQB_REQ_FIND_ROW, FName,
      [&](TZQBMemoryStream& S) {
        Values->Save(S);
        S.WriteBoolean(NearestMatch);
        S.WriteBoolean(CaseInsensitive);
        WriteSync(S);
        WriteRowsToRead(S);
      },
      [&](TZQBMemoryStream& S) { found = S.ReadBoolean(); });
  if (FilterCurrentRow(ZQB_FILTER_FIRST)) return found;
  std::unique_ptr<TZQBMappedCursorColumns> columns = GetColumnsForActiveIndex();
  return CurrentRowMatches(columns.get(), Values, NearestMatch ? GetKeyPartialLength(Values) : 0,
                           CaseInsensitive);
}

// The keys are noted only after the server has accepted the range, so a failed request keeps the
// earlier ones. Copying them first would also lose them if the reply brought another index,
// because RebuildKeyObjects drops the range keys.
void TZQBRemoteCursor::SetRange(TZQBKeyValues* StartValues, TZQBKeyValues* EndValues) {
  Move(ZQB_REQ_SET_RANGE, FName, [&](TZQBMemoryStream& S) {
    StartValues->Save(S);
    EndValues->Save(S);
    WriteSync(S);
    WriteRowsToRead(S);
  });
  CopyKey(GetRangeStartValues(), StartValues);
  CopyKey(GetRangeEndValues(), EndValues);
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// The noted keys go after the request has succeeded; until then the range still holds on the
// server.
void TZQBRemoteCursor::CancelRange() {
  Move(ZQB_REQ_CANCEL_RANGE, FName, [&](TZQBMemoryStream& S) {
    WriteSync(S);
    WriteRowsToRead(S);
  });
  FRangeStartValues.reset();
  FRangeEndValues.reset();
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// This range is given by numbers, so the range keys of SetRange are neither written nor dropped.
void TZQBRemoteCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  Move(ZQB_REQ_SET_SEQUENCE_RANGE, FName, [&](TZQBMemoryStream& S) {
    S.WriteInteger(StartSeqNumber);
    S.WriteInteger(EndSeqNumber);
    WriteSync(S);
    WriteRowsToRead(S);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBRemoteCursor::CancelSequenceRange() {
  Move(ZQB_REQ_CANCEL_SEQUENCE_RANGE, FName, [&](TZQBMemoryStream& S) {
    WriteSync(S);
    WriteRowsToRead(S);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// ---- Filters -----------------------------------------------------------------------------------------

TZQBRemoteFilter* TZQBRemoteCursor::FindFilter(int32_t FilterHandle) {
  // Turns a handle given out by CreateFilter into its object. A missing list, an unknown handle
  // and an object of another type all end as null and raise the same error, and the callers use
  // the result without a null test.
  auto* filter = FFilters ? dynamic_cast<TZQBRemoteFilter*>(FFilters->FindObject(FilterHandle)) : nullptr;
  if (filter == nullptr) RaiseFilterError(u"Filter not found");
  return filter;
}

// Each filter has two handles: the server's, sent in later requests, and the one from the local
// list, which the caller gets. No block comes back, as the rows do not change until the filter is
// activated.
int32_t TZQBRemoteCursor::CreateFilter(const std::u16string& FilterExpression, bool CaseInsensitiveMatch,
                                       bool NoPartialMatch, bool OptimizationCosts) {
  int32_t serverHandle = 0;
  Call(
      ZQB_REQ_CREATE_FILTER, FName,
      [&](TZQBMemoryStream& S) {
        S.WriteString(FilterExpression);
        S.WriteBoolean(CaseInsensitiveMatch);
        S.WriteBoolean(NoPartialMatch);
        S.WriteBoolean(OptimizationCosts);
      },
      [&](TZQBMemoryStream& S) { serverHandle = S.ReadInteger(); });
  auto filter = std::make_unique<TZQBRemoteFilter>(serverHandle, FilterExpression);
  if (!FFilters) FFilters = std::make_unique<TZQBHandleObjects>(kMaxFilters, false);
  // The list does not delete the object, so ownership passes through release below. If AddObject
  // throws, the unique_ptr still frees the filter.
  FFilters->AddObject(filter.get(), false);
  return filter.release()->Handle();
}

// The filter is looked up first, so an unknown handle fails before anything is sent. The local
// object goes only after the server has dropped its own; if the request fails, the handle stays
// valid.
void TZQBRemoteCursor::DropFilter(int32_t FilterHandle) {
  TZQBRemoteFilter* filter = FindFilter(FilterHandle);
  Move(ZQB_REQ_DROP_FILTER, FName, [&](TZQBMemoryStream& S) {
    S.WriteInteger(filter->ServerHandle());
    WriteSync(S);
    WriteRowsToRead(S);
  });
  FFilters->RemoveObject(filter, false);
  delete filter;
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBRemoteCursor::ActivateFilter(int32_t FilterHandle) {
  TZQBRemoteFilter* filter = FindFilter(FilterHandle);
  // The server's own handle goes out, not the caller's number, which the server does not know.
  Move(ZQB_REQ_ACTIVATE_FILTER, FName, [&](TZQBMemoryStream& S) {
    S.WriteInteger(filter->ServerHandle());
    WriteSync(S);
    WriteRowsToRead(S);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBRemoteCursor::DeactivateFilter(int32_t FilterHandle) {
  TZQBRemoteFilter* filter = FindFilter(FilterHandle);
  Move(ZQB_REQ_DEACTIVATE_FILTER, FName, [&](TZQBMemoryStream& S) {
    S.WriteInteger(filter->ServerHandle());
    WriteSync(S);
    WriteRowsToRead(S);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// ---- The cursor stream -------------------------------------------------------------------------------

void TZQBRemoteCursor::LoadFromStream(TZQBStream* SourceStream, int32_t /*BytesToLoad*/) {
  CheckReadOnly();
  // Everything from the source's position on.
  const int64_t size = SourceStream->Size() - SourceStream->Position();
  // A stream of 1000 bytes that stands at 200 gives 800 bytes. A position past the end gives a
  // negative size and is refused, as is anything above INT32_MAX, because the request carries the
  // size as a 32-bit number.
  if (size < 0 || size > INT32_MAX) ZQBRaiseInvalidRequest();
  // The source is read in full before the request is started, so an error while reading it cannot
  // leave a half-written request.
  TZQBMemoryStream bytes(CharacterSet());
  bytes.SetSize(size);
  if (size > 0) SourceStream->Read(bytes.Memory(), int32_t(size));
  Move(ZQB_REQ_LOAD_FROM_STREAM, FName, [&](TZQBMemoryStream& S) {
    S.WriteInteger(int32_t(size));
    if (size > 0) S.Write(bytes.Memory(), int32_t(size));
    WriteSync(S);
    WriteRowsToRead(S);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

void TZQBRemoteCursor::SaveToStream(TZQBStream* DestinationStream, bool WriteSize) {
  // The reply is collected here first. The destination is written only when the whole reply has
  // been read and checked, so a damaged one leaves the destination untouched.
  TZQBMemoryStream bytes(CharacterSet());
  Call(
      ZQB_REQ_SAVE_TO_STREAM, FName,
      [&](TZQBMemoryStream& S) {
        WriteSync(S);
        WriteRowsToRead(S);
      },
      [&](TZQBMemoryStream& S) {
        const int32_t size = S.ReadInteger();
        if (size < 0 || size > S.Available()) RaiseDamagedReply(u"cursor stream");
        // The saved data stands in front of state and block in the reply, so it has to be taken
        // out in full before ReadState can begin.
        bytes.SetSize(size);
        if (size > 0) S.Read(bytes.Memory(), size);
        ReadState(S);
        ReadBlock(S);
      });
  // A caller that asks for the size gets it first, as a local cursor writes
  // it, so that the stream loads back the same way.
  if (WriteSize) DestinationStream->WriteInteger(bytes.Size());
  if (bytes.Size() > 0) DestinationStream->Write(bytes.Memory(), bytes.Size());
  FilterCurrentRow(ZQB_FILTER_FIRST);
}
namespace {

// The fields of Import From File (245) and Export To File (246), in their
// order on the wire.
void WriteTransferFields(TZQBMemoryStream& S, const std::u16string& File, const std::u16string& StoreName,
                         const TZQBStringsArray& Columns, int32_t Format, int32_t Encoding, char16_t DelimiterChar,
                         char16_t QuoteChar, const std::u16string& DateFormatStr, const std::u16string& TimeFormatStr,
                         const std::u16string& AMStr, const std::u16string& PMStr, char16_t DecimalChar,
                         const std::u16string& TrueStr, const std::u16string& FalseStr, bool Headers,
                         int32_t MaxRows) {
  // The order and the types have to match what the server reads, as the fields carry no names. The
  // number of columns goes before their names: for ID and Name that is 2, then the two strings,
  // and an empty list is just 0.
  S.WriteString(File);
  S.WriteString(StoreName);
  S.WriteInteger(int32_t(Columns.size()));
  for (const auto& column : Columns) S.WriteString(column);
  S.WriteInteger(Format);
  S.WriteInteger(Encoding);
  S.WriteChar(DelimiterChar);
  S.WriteChar(QuoteChar);
  S.WriteString(DateFormatStr);
  S.WriteString(TimeFormatStr);
  S.WriteString(AMStr);
  S.WriteString(PMStr);
  S.WriteChar(DecimalChar);
  S.WriteString(TrueStr);
  S.WriteString(FalseStr);
  S.WriteBoolean(Headers);
  S.WriteInteger(MaxRows);
}

}  // namespace

// Only names and format settings travel, not the file's contents. Importing adds rows, so a
// read-only cursor is refused before the request; the reply then replaces the cached rows.
void TZQBRemoteCursor::Import(const std::u16string& ImportFile, const std::u16string& StoreName,
                              const TZQBStringsArray& ColumnsToImport, int32_t Format, int32_t Encoding,
                              char16_t DelimiterChar, char16_t QuoteChar, const std::u16string& DateFormatStr,
                              const std::u16string& TimeFormatStr, const std::u16string& AMStr,
                              const std::u16string& PMStr, char16_t DecimalChar, const std::u16string& TrueStr,
                              const std::u16string& FalseStr, bool UseHeaders, int32_t MaxRows) {
  CheckReadOnly();
  Move(ZQB_REQ_IMPORT_FROM_FILE, FName, [&](TZQBMemoryStream& S) {
    WriteTransferFields(S, ImportFile, StoreName, ColumnsToImport, Format, Encoding, DelimiterChar, QuoteChar,
                        DateFormatStr, TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr, FalseStr, UseHeaders,
                        MaxRows);
    WriteSync(S);
    WriteRowsToRead(S);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// Sends the same fields as Import under another request code. There is no read-only test, because
// exporting changes no row of the cursor.
void TZQBRemoteCursor::Export(const std::u16string& ExportFile, const std::u16string& StoreName,
                              const TZQBStringsArray& ColumnsToExport, int32_t Format, int32_t Encoding,
                              char16_t DelimiterChar, char16_t QuoteChar, const std::u16string& DateFormatStr,
                              const std::u16string& TimeFormatStr, const std::u16string& AMStr,
                              const std::u16string& PMStr, char16_t DecimalChar, const std::u16string& TrueStr,
                              const std::u16string& FalseStr, bool IncludeHeaders, int32_t MaxRows) {
  Move(ZQB_REQ_EXPORT_TO_FILE, FName, [&](TZQBMemoryStream& S) {
    WriteTransferFields(S, ExportFile, StoreName, ColumnsToExport, Format, Encoding, DelimiterChar, QuoteChar,
                        DateFormatStr, TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr, FalseStr, IncludeHeaders,
                        MaxRows);
    WriteSync(S);
    WriteRowsToRead(S);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}
void TZQBRemoteCursor::Copy(TZQBCursor*) { FilterCurrentRow(ZQB_FILTER_FIRST); }

// Sends no position, as no row is left to go back to; the cache then follows from the block in the
// reply.
void TZQBRemoteCursor::Empty(bool IgnoreConstraints) {
  CheckReadOnly();
  Move(ZQB_REQ_EMPTY_CURSOR, FName, [&](TZQBMemoryStream& S) {
    S.WriteBoolean(IgnoreConstraints);
    WriteRowsToRead(S);
  });
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// ---- Cached updates ------------------------------------------------------------------------------

namespace {
constexpr char16_t kNotStartedText[] = u"Cached updates have not been started";
}  // namespace

// The cache cursor is made once, at the first call. Calling again while it exists keeps it and
// just loads this cursor's rows into it anew. The manager is remembered next to it, because the
// destructor and the apply and cancel calls need both.
TZQBCursor* TZQBRemoteCursor::StartCachedUpdates() {
  if (FCachedUpdatesCursor == nullptr) {
    TZQBCachedUpdatesManager* manager = FDatabaseManager->SessionManager()->CachedUpdatesManager();
    FCachedUpdatesCursor = manager->StartCachingCursor(this);
    FCachedUpdatesManager = manager;
  }
  // This cursor's rows, saved on the server (241).
  FCachedUpdatesManager->LoadCursor(this, FCachedUpdatesCursor);
  return FCachedUpdatesCursor;
}

// Sends the collected changes in one request. They are gathered before the row cache is emptied,
// and dropped only after the server has answered. If the request throws, they are still there and
// can be applied again.
void TZQBRemoteCursor::ApplyCachedUpdates(const TZQBApplyUpdatesOptions& ApplyOptions) {
  CheckReadOnly();
  if (FCachedUpdatesCursor == nullptr)
    throw EZQBException(ZQB_CACHED_UPDATES_ERROR, FormatMessageText(ZQBCachedUpdatesErrorText, {FName, kNotStartedText}));
  TZQBMemoryStream updates(CharacterSet());
  FCachedUpdatesManager->GetUpdatesForCursor(FCachedUpdatesCursor, &updates, false);
  // The rows the cache was filled from are stale once the changes land.
  EmptyRowCache();
  const bool allOptions = FDatabaseManager->SessionManager()->ServerEngineVersion() >= ZQB_VERSION_2_29;
  Move(ZQB_REQ_APPLY_CACHED_UPDATES, FName, [&](TZQBMemoryStream& S) {
    // Servers from 2.29 on read three options, older ones just the last. The two newer options go
    // in front, so leaving them out gives exactly the older request.
    if (allOptions) {
      S.WriteBoolean(ApplyOptions.Contains(aoMergeDuplicateInserts));
      S.WriteBoolean(ApplyOptions.Contains(aoInsertMissingUpdates));
    }
    S.WriteBoolean(ApplyOptions.Contains(aoIgnoreMissingUpdates));
    S.WriteInteger(updates.Size());
    if (updates.Size() > 0) S.Write(updates.Memory(), updates.Size());
    // The cache is empty by now, so this sends an initialized bookmark with BOF set, and the
    // server does not return to a row from before the changes.
    WriteSync(S);
    WriteRowsToRead(S);
  });
  // The server took them: only now are they dropped.
  FCachedUpdatesManager->DiscardUpdatesForCursor(FCachedUpdatesCursor);
  FilterCurrentRow(ZQB_FILTER_FIRST);
}

// Sends nothing, as the changes exist only here until they are applied. The cache cursor itself is
// kept for a later StartCachedUpdates. Emptying the row cache makes the next move ask the server
// for rows.
void TZQBRemoteCursor::CancelCachedUpdates() {
  if (FCachedUpdatesCursor == nullptr) return;
  FCachedUpdatesManager->DiscardUpdatesForCursor(FCachedUpdatesCursor);
  EmptyRowCache();
}
