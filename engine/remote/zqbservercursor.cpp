// The server's handlers of Open Table (123) and the cursor requests
// (180-246): each finds the client's cursor by its handle (1103 when the
// session does not hold it), puts the cursor back on the row the client
// stands on (the synchronize block), runs the operation and answers with the
// cursor state and a block of rows read from the new position.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogobj.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqbcursorcache.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/remote/zqbserver.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/values/zqbvaluelist.h"

namespace {

// The cursor's synchronize row, made at its first use: a result whose rows
// all go into replies straight from the cursor never needs one.
TZQBCursorRow* ServerRow(TZQBLocalCursor& Cursor) {
  if (Cursor.SynchronizeRow() == nullptr) Cursor.CreateSynchronizeRow();
  return Cursor.SynchronizeRow();
}

// The status fields: the active index, whether filters are in effect, the
// filters' execution time, whether a range is in effect, the row count and
// the total row count, as the stream's typed writes store them.
// Read first, then stored into the reply grown once.
void WriteCursorStatus(TZQBMemoryStream& S, TZQBCursor& Cursor) {
  const int32_t activeIndex = Cursor.GetActiveIndex();
  const bool filters = Cursor.GetFiltersInEffect();
  const double filterTime = Cursor.GetFilterExecutionTime();
  const bool range = Cursor.GetRangeInEffect();
  const int32_t rowCount = Cursor.GetRowCount();
  const int32_t totalRowCount = Cursor.GetTotalRowCount();
  constexpr int32_t kStatusBytes = 4 + 1 + 8 + 1 + 4 + 4;
  uint8_t* p = S.WriteSpace(kStatusBytes);
  auto store = [&p](uint64_t Value, int Bytes) {
    for (int i = 0; i < Bytes; ++i) *p++ = uint8_t(Value >> (8 * i));
  };
  store(uint32_t(activeIndex), 4);
  store(filters ? 1 : 0, 1);
  store(std::bit_cast<uint64_t>(filterTime), 8);
  store(range ? 1 : 0, 1);
  store(uint32_t(rowCount), 4);
  store(uint32_t(totalRowCount), 4);
}

// The row block: from the current row forward, or after a backward move
// ending with the row the cursor stood on. A cursor with no row (BOF and
// EOF both set) gives an empty block.
// The block holds at most what Bound allows: a forward block cut short while
// rows remain is marked so (ZQB_CAP_BLOCK_CONTINUES), and the rest follows on
// the next fetch as any block does.
void WriteRows(TZQBMemoryStream& S, TZQBLocalCursor& Cursor, int32_t RowsToRead, bool Backward, bool LockFirst,
               const TZQBRowBlockBound& Bound) {
  // A count below zero is a damaged request, not an empty block.
  if (RowsToRead < 0) ZQBRaiseInvalidRequest();
  const bool bof = Cursor.IsBOF();
  const bool eof = Cursor.IsEOF();
  const int32_t entrySize = 4 + Cursor.Columns()->RowsetRowSize();
  // What the reply can take after the fields written so far and the block's
  // own (BOF, EOF, size, offset, the cut mark).
  const int64_t room = Bound.MaxReplyBytes - int64_t(S.Position()) - 16;
  const int64_t fitting = std::max<int64_t>(1, std::min(room, Bound.MaxBlockBytes) / entrySize);
  const int32_t allowed = int32_t(std::max<int64_t>(1, std::min<int64_t>(Bound.MaxRows, fitting)));
  const bool limited = RowsToRead > allowed;
  int32_t count = bof && eof ? 0 : std::min(RowsToRead, allowed);
  if (Backward && count > 0) {
    count = 1;
    for (int32_t i = 1; i < RowsToRead; ++i) {
      Cursor.Prior();
      if (Cursor.IsBOF()) break;
      ++count;
    }
  }
  // Each entry's row goes from where the cursor holds it into the reply in
  // one copy; only a row the cursor cannot give so (the locked first row of
  // Get Current Row, a cursor with a filter handler, ...) is read into the
  // synchronize row and saved from there.
  auto writeEntries = [&](TZQBMemoryStream& Rows) {
    for (int32_t i = 0; i < count; ++i) {
      Rows.WriteInteger(Cursor.GetRowNumber());
      const bool lock = LockFirst && i == 0;
      if (lock || !Cursor.SaveCurrentRowBytes(Rows)) {
        TZQBCursorRow* row = ServerRow(Cursor);
        Cursor.GetCurrentRow(row, lock);
        row->Save(Rows);
      }
      Cursor.Next();
      if (Cursor.IsEOF()) break;
    }
  };
  S.WriteBoolean(bof);
  S.WriteBoolean(eof);
  int32_t size = 0;
  if (S.CharacterSet() == Cursor.CharacterSet()) {
    // The entries go straight into the reply (a pooled stream whose memory
    // stays with it), their size put in front once they are written.
    const int32_t sizeAt = S.Position();
    S.WriteInteger(0);
    const int32_t start = S.Position();
    // Room for the whole block at once (every entry has the same size), up
    // to a bound: the reply grows once, not block by block.
    constexpr int64_t kReserveBound = 16 * 1024 * 1024;
    const int64_t room = std::min<int64_t>(int64_t(count) * entrySize + 8, kReserveBound);
    // The entries are written inside the stream's size (each field stored in
    // place, not appended), which then ends with the last one. Every byte
    // of them is stored before the size is cut back to them, so the room
    // is not zeroed first.
    const bool presized = S.Size() == start;
    if (presized)
      S.SetSizeUnzeroed(int32_t(start + room));
    else if (int64_t(start) + room > S.Capacity())
      S.SetCapacity(int32_t(start + room));
    try {
      writeEntries(S);
    } catch (...) {
      Cursor.SetSynchronized(false);
      throw;
    }
    size = S.Position() - start;
    if (presized) S.SetSize(start + size);
    S.Position(sizeAt);
    S.WriteInteger(size);
    S.Position(start + size);
  } else {
    TZQBMemoryStream rows(Cursor.CharacterSet());
    rows.SetBlockSize(4096);
    try {
      writeEntries(rows);
    } catch (...) {
      Cursor.SetSynchronized(false);
      throw;
    }
    size = rows.Size();
    S.WriteInteger(size);
    if (size > 0) S.Write(rows.Memory(), size);
  }
  Cursor.SetSynchronized(false);
  S.WriteInteger(Backward && size > 0 ? size - entrySize : 0);
  const bool cut = limited && !Backward && count > 0 && !Cursor.IsEOF();
  if (Bound.MarkCut)
    S.WriteBoolean(cut);
  else if (cut)
    throw EZQBException(ZQB_ERR_INVALID_REQUEST,
                        FormatMessageText(u"The rows asked for (%s) are more than one reply holds (%s)",
                                          {IntToString(RowsToRead), IntToString(allowed)}));
}

// A list of the cursor's own written as a copy of it with every member made
// plain would be: the copy is of the current catalogue version and the
// cursor's character set, so a list without a catalogue takes those while its
// members are written, and one with a catalogue must already have them.
// False for a list that is not written so (it is copied instead).
bool WriteEveryMember(TZQBMemoryStream& S, TZQBCatalogObjects& List, TZQBCursor& Cursor) {
  if (!List.OwnsObjects()) return false;
  const int64_t version = List.CatalogVersion();
  const int32_t characterSet = List.CatalogCharacterSet();
  if (List.Catalog() != nullptr && (version != ZQBCurrentConfigVersion || characterSet != Cursor.CharacterSet()))
    return false;
  struct TRestore {
    TZQBCatalogObjects& List;
    int64_t Version;
    int32_t CharacterSet;
    ~TRestore() {
      List.SetCatalogVersion(Version);
      List.SetCatalogCharacterSet(CharacterSet);
    }
  } restore{List, version, characterSet};
  if (List.Catalog() == nullptr) {
    List.SetCatalogVersion(ZQBCurrentConfigVersion);
    List.SetCatalogCharacterSet(Cursor.CharacterSet());
  }
  int32_t count = 0;
  for (TZQBConfigObject* member : List.Objects()) count += member != nullptr;
  S.WriteInteger(count);
  for (TZQBConfigObject* member : List.Objects())
    if (member != nullptr) member->Save(S, false);
  return true;
}

// Columns, cursor columns and indexes in the list form of a list without a
// catalogue, as the client reads them. The table's own members are system
// objects, which the list form leaves out: the client gets them as plain
// members, in the same order.
void WriteCursorDescriptionBody(TZQBMemoryStream& S, TZQBCursor& Cursor,
                                bool WithCursorColumns = true) {
  // Written straight from the cursor's lists where that gives the same bytes
  // (the usual case: no copies of every column and index per reply).
  const int32_t start = S.Position();
  if (WriteEveryMember(S, *Cursor.Columns(), Cursor)) {
    if (WithCursorColumns) Cursor.CursorColumns()->Save(S, false);
    if (WriteEveryMember(S, *Cursor.Indexes(), Cursor)) return;
  }
  S.Position(start);
  S.SetSize(start);
  ZQBWriteServerCursorDescriptionCopies(S, Cursor, WithCursorColumns);
}

}  // namespace

void ZQBWriteServerCursorDescriptionCopies(TZQBMemoryStream& S, TZQBCursor& Cursor,
                                           bool WithCursorColumns) {
  TZQBColumns columns(nullptr, nullptr);
  columns.SetCatalogCharacterSet(Cursor.CharacterSet());
  columns.SetCatalogVersion(ZQBCurrentConfigVersion);
  columns.Assign(Cursor.Columns(), true);
  for (int32_t i = 0; i < columns.Count(); ++i) columns.GetColumn(i)->SetSystemObject(false);
  columns.Save(S, false);
  if (WithCursorColumns) Cursor.CursorColumns()->Save(S, false);
  TZQBCursorIndexes indexes(&Cursor);
  indexes.Assign(Cursor.Indexes(), true);
  for (int32_t i = 0; i < indexes.Count(); ++i) indexes.GetIndex(i)->SetSystemObject(false);
  indexes.Save(S, false);
}

void ZQBWriteServerCursorDescription(TZQBMemoryStream& S, TZQBCursor& Cursor) { WriteCursorDescriptionBody(S, Cursor); }
void ZQBWriteServerCursorStatus(TZQBMemoryStream& S, TZQBCursor& Cursor) { WriteCursorStatus(S, Cursor); }

void ZQBWriteServerCursorFirstBlock(TZQBMemoryStream& S, TZQBLocalCursor& Cursor, int32_t RowsToRead,
                                   const TZQBRowBlockBound& Bound) {
  Cursor.First();
  WriteCursorStatus(S, Cursor);
  WriteRows(S, Cursor, RowsToRead, false, false, Bound);
}

TZQBRowBlockBound TZQBServerThread::RowBlockBound() const {
  TZQBRowBlockBound bound;
  bound.MaxRows = std::max(FEngineManager->MaxBlockRows, 1);
  bound.MaxBlockBytes = std::max(FEngineManager->MaxBlockBytes, 1);
  // The frame's header and the cipher's padding come on top of the body.
  bound.MaxReplyBytes = int64_t(FCommsManager->MaxFrameSize()) - ZQB_FRAME_HEADER_SIZE - ZQB_FRAME_ALIGNMENT;
  bound.MarkCut = (FCapabilities & ZQB_CAP_BLOCK_CONTINUES) != 0;
  return bound;
}

void TZQBServerThread::HandleOpenTable(TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session,
                                       TZQBDatabaseManager* Database, int32_t DatabaseHandle) {
  TZQBMemoryStream& S = Request.ReadStream();
  std::u16string schema;
  std::u16string table;
  S.ReadString(schema);
  S.ReadString(table);
  const bool readOnly = S.ReadBoolean();
  const bool exclusive = S.ReadBoolean();
  std::unique_ptr<TZQBCursor> cursor(Database->OpenTable(schema, table, readOnly, exclusive));
  auto* local = dynamic_cast<TZQBLocalCursor*>(cursor.get());
  if (local == nullptr) {
    if (cursor) Database->Cursors().RemoveObject(cursor.get(), false);
    WriteInvalidRequest(Request);
    return;
  }
  cursor.release();
  const int32_t handle = Session.AddClientCursor(DatabaseHandle, local);
  Request.StartWriting(0);
  TZQBMemoryStream& W = Request.WriteStream();
  W.WriteInteger(handle);
  FTraceReplyInfo = u"Handle: " + IntToString(handle);
  if (FClientVersion >= ZQB_VERSION_1_06) W.WriteBoolean(local->ReadOnly());
  // Clients before 2.03 read no cursor columns.
  WriteCursorDescriptionBody(W, *local, FClientVersion >= ZQB_VERSION_2_03);
  WriteCursorStatus(W, *local);
}

void TZQBServerThread::HandleCursor(int32_t Code, TZQBCommsRequest& Request, TZQBServerUserSessionManager& Session) {
  TZQBMemoryStream& S = Request.ReadStream();
  const int32_t handle = S.ReadInteger();
  TZQBLocalCursor* cursor = Session.FindClientCursor(handle);
  if (cursor == nullptr) {
    const std::u16string gone = Session.GoneClientCursorName(handle);
    if (gone.empty()) {
      WriteInvalidRequest(Request);
    } else if (Code == ZQB_REQ_FREE_CURSOR) {
      // Nothing is left to free.
      Session.ForgetGoneClientCursor(handle);
      Request.StartWriting(0);
    } else {
      WriteErrorReply(Request, ZQB_CURSOR_ERROR,
                      FormatMessageText(u"An error occurred with the cursor %s (%s)",
                                        {gone, u"An attempt was made to access a closed cursor"}),
                      true);
    }
    return;
  }
  // Every request but the free may read a row into it.
  TZQBCursorRow* row = Code != ZQB_REQ_FREE_CURSOR ? ServerRow(*cursor) : nullptr;
  const TZQBRowBlockBound bound = RowBlockBound();
  // A list of values (a bookmark, a key, a row's values) holds at most a
  // table's columns.
  auto checkList = [&] { ZQBCheckRequestCount(S, ZQBMaxColumnCount, 1); };
  auto sync = [&] {
    TZQBContainedBookmarkValues bookmark(cursor);
    checkList();
    bookmark.Load(S);
    const bool bof = S.ReadBoolean();
    const bool eof = S.ReadBoolean();
    cursor->SynchronizeToBookmark(&bookmark, bof, eof);
  };
  auto readRow = [&](bool Flagged) {
    // Clients of 2.07 send the plain form where the others send the flags.
    if (!Flagged && FClientVersion >= ZQB_VERSION_2_07 && FClientVersion < ZQB_VERSION_2_08)
      row->Load(S);
    else if (Flagged)
      row->Load(S, true, true);
    else
      row->Load(S, false, true);
  };
  auto reply = [&](bool Backward, bool LockFirst, int32_t RowsToRead) {
    Request.StartWriting(0);
    TZQBMemoryStream& W = Request.WriteStream();
    WriteCursorStatus(W, *cursor);
    WriteRows(W, *cursor, RowsToRead, Backward, LockFirst, bound);
  };
  auto empty = [&] { Request.StartWriting(0); };
  // An Integer byte count and that many bytes of the request, into Into
  // (positioned at 0); false when the count does not fit the request.
  auto readBytes = [&](TZQBMemoryStream& Into) {
    const int32_t size = S.ReadInteger();
    if (size < 0 || size > S.Available()) return false;
    Into.SetSize(size);
    if (size > 0) S.Read(Into.Memory(), size);
    Into.Position(0);
    return true;
  };
  // While rows are written the session's handlers are this connection's.
  struct TCallbacks {
    TZQBServerUserSessionManager& Session;
    ~TCallbacks() {
      Session.SetOnProgress(nullptr);
      Session.SetOnAbortCheck(nullptr);
      Session.SetOnStatusMessage(nullptr);
      Session.SetOnLogMessage(nullptr);
    }
  };
  switch (Code) {
    case ZQB_REQ_REFRESH_CURSOR: {
      sync();
      const int32_t rows = S.ReadInteger();
      const bool changed = cursor->Refresh();
      Request.StartWriting(0);
      TZQBMemoryStream& W = Request.WriteStream();
      if (FClientVersion >= ZQB_VERSION_2_01) W.WriteBoolean(changed);
      WriteCursorStatus(W, *cursor);
      WriteRows(W, *cursor, rows, false, false, bound);
      return;
    }
    case ZQB_REQ_FLUSH_CURSOR:
      cursor->Flush();
      empty();
      return;
    case ZQB_REQ_EMPTY_CURSOR: {
      const bool ignoreConstraints = S.ReadBoolean();
      const int32_t rows = S.ReadInteger();
      // The client's IgnoreConstraints is honoured, as a local Empty would.
      cursor->Empty(ignoreConstraints);
      reply(false, false, rows);
      return;
    }
    case ZQB_REQ_FREE_CURSOR:
      Session.FreeClientObject<TZQBCursor>(handle);
      empty();
      return;
    case ZQB_REQ_READ_BLOB: {
      const int32_t version = S.ReadInteger();
      const int32_t block = S.ReadInteger();
      const bool decompress = S.ReadBoolean();
      TZQBMemoryStream blob(cursor->CharacterSet());
      cursor->ReadBlobStream(version, block, &blob, decompress);
      Request.StartWriting(0);
      Request.WriteStream().WriteInteger(blob.Size());
      if (blob.Size() > 0) Request.WriteStream().Write(blob.Memory(), blob.Size());
      return;
    }
    case ZQB_REQ_SET_ACTIVE_INDEX: {
      const int32_t index = S.ReadInteger();
      sync();
      const int32_t rows = S.ReadInteger();
      if (index < -1 || index >= cursor->Indexes()->Count()) {
        WriteInvalidRequest(Request);
        return;
      }
      cursor->SetActiveIndex(index);
      cursor->First();
      reply(false, false, rows);
      return;
    }
    case ZQB_REQ_FIRST_ROW:
    case ZQB_REQ_LAST_ROW: {
      const int32_t rows = S.ReadInteger();
      if (Code == ZQB_REQ_FIRST_ROW)
        cursor->First();
      else
        cursor->Last();
      reply(Code == ZQB_REQ_LAST_ROW, false, rows);
      return;
    }
    case ZQB_REQ_NEXT_ROW:
    case ZQB_REQ_PRIOR_ROW: {
      sync();
      const int32_t rows = S.ReadInteger();
      if (Code == ZQB_REQ_NEXT_ROW)
        cursor->Next();
      else
        cursor->Prior();
      reply(Code == ZQB_REQ_PRIOR_ROW, false, rows);
      return;
    }
    case ZQB_REQ_SET_TO_SEQUENCE:
    case ZQB_REQ_SET_TO_ROW_NUMBER: {
      const int32_t value = S.ReadInteger();
      const int32_t rows = S.ReadInteger();
      if (Code == ZQB_REQ_SET_TO_SEQUENCE)
        cursor->SetToSequenceNumber(value);
      else
        cursor->SetRowNumber(value);
      reply(false, false, rows);
      return;
    }
    case ZQB_REQ_SET_TO_ROW_VALUES: {
      checkList();
      row->Values()->Load(S);
      const int32_t rows = S.ReadInteger();
      cursor->SetToRowValues(row->Values());
      reply(false, false, rows);
      return;
    }
    case ZQB_REQ_INITIALIZE_ROW:
      cursor->InitializeRow(row);
      Request.StartWriting(0);
      // The row form each client version reads.
      if (FClientVersion < ZQB_VERSION_2_05)
        row->Save(Request.WriteStream());
      else
        row->Save(Request.WriteStream(), true, FClientVersion >= ZQB_VERSION_2_07);
      return;
    case ZQB_REQ_SET_TO_BOOKMARK: {
      TZQBContainedBookmarkValues bookmark(cursor);
      checkList();
      bookmark.Load(S);
      const int32_t rows = S.ReadInteger();
      const bool found = cursor->SetToBookmark(&bookmark);
      reply(false, false, rows);
      Request.WriteStream().WriteBoolean(found);
      return;
    }
    case ZQB_REQ_LOCATE_ROW: {
      TZQBMappedCursorColumns columns(cursor);
      checkList();
      columns.Load(S);
      TZQBContainedCursorColumnValues values(cursor->CharacterSet(), &columns);
      checkList();
      values.Load(S);
      const int32_t partial = S.ReadInteger();
      const bool caseInsensitive = S.ReadBoolean();
      sync();
      const int32_t rows = S.ReadInteger();
      const bool found = cursor->Locate(&columns, &values, partial, caseInsensitive);
      reply(false, false, rows);
      Request.WriteStream().WriteBoolean(found);
      return;
    }
    case ZQB_REQ_FIND_ROW: {
      TZQBContainedCursorKeyValues key(cursor);
      checkList();
      key.Load(S);
      const bool nearest = S.ReadBoolean();
      const bool caseInsensitive = S.ReadBoolean();
      sync();
      const int32_t rows = S.ReadInteger();
      const bool found = cursor->Find(&key, nearest, caseInsensitive);
      reply(false, false, rows);
      Request.WriteStream().WriteBoolean(found);
      return;
    }
    case ZQB_REQ_SET_RANGE: {
      TZQBContainedCursorKeyValues start(cursor);
      TZQBContainedCursorKeyValues end(cursor);
      checkList();
      start.Load(S);
      checkList();
      end.Load(S);
      sync();
      const int32_t rows = S.ReadInteger();
      cursor->SetRange(&start, &end);
      reply(false, false, rows);
      return;
    }
    case ZQB_REQ_CANCEL_RANGE: {
      sync();
      const int32_t rows = S.ReadInteger();
      cursor->CancelRange();
      reply(false, false, rows);
      return;
    }
    case ZQB_REQ_CREATE_FILTER: {
      std::u16string expression;
      S.ReadString(expression);
      const bool caseInsensitive = S.ReadBoolean();
      const bool noPartial = S.ReadBoolean();
      const bool costs = S.ReadBoolean();
      const int32_t filter = cursor->CreateFilter(expression, caseInsensitive, noPartial, costs);
      Request.StartWriting(0);
      Request.WriteStream().WriteInteger(filter);
      return;
    }
    case ZQB_REQ_DROP_FILTER:
    case ZQB_REQ_ACTIVATE_FILTER:
    case ZQB_REQ_DEACTIVATE_FILTER: {
      const int32_t filter = S.ReadInteger();
      sync();
      const int32_t rows = S.ReadInteger();
      if (Code == ZQB_REQ_DROP_FILTER)
        cursor->DropFilter(filter);
      else if (Code == ZQB_REQ_ACTIVATE_FILTER)
        cursor->ActivateFilter(filter);
      else
        cursor->DeactivateFilter(filter);
      // The cursor stays where the client stood, as a local one does (on
      // that row when the filters in force take it).
      reply(false, false, rows);
      return;
    }
    case ZQB_REQ_LOCK_ROW: {
      readRow(false);
      int32_t retries = -1;
      int32_t wait = -1;
      if (FClientVersion >= ZQB_VERSION_2_04) {
        retries = S.ReadInteger();
        wait = S.ReadInteger();
      }
      cursor->LockRow(row, retries, wait);
      empty();
      return;
    }
    case ZQB_REQ_UNLOCK_ROW:
    case ZQB_REQ_CANCEL_ROW:
      readRow(false);
      if (Code == ZQB_REQ_UNLOCK_ROW)
        cursor->UnlockRow(row);
      else
        cursor->Cancel(row);
      empty();
      return;
    case ZQB_REQ_UNLOCK_ALL_ROWS:
      cursor->UnlockAllRows();
      empty();
      return;
    case ZQB_REQ_GET_CURRENT_ROW: {
      readRow(false);
      sync();
      const int32_t rows = S.ReadInteger();
      reply(false, true, rows);
      return;
    }
    case ZQB_REQ_INSERT_ROW:
    case ZQB_REQ_UPDATE_ROW:
    case ZQB_REQ_DELETE_ROW: {
      readRow(Code != ZQB_REQ_DELETE_ROW);
      if (Code != ZQB_REQ_INSERT_ROW) sync();
      const int32_t rows = S.ReadInteger();
      TCallbacks callbacks{Session};
      Session.SetOnProgress([this](int32_t Percent, bool& Continue) { ProgressCallback(Percent, Continue); });
      Session.SetOnAbortCheck([this](bool& Continue) { AbortCheckCallback(Continue); });
      Session.SetOnStatusMessage([this](const std::u16string& M) { StatusMessageCallback(M); });
      Session.SetOnLogMessage([this](const std::u16string& M) { LogMessageCallback(M); });
      if (Code == ZQB_REQ_INSERT_ROW)
        cursor->Insert(row);
      else if (Code == ZQB_REQ_UPDATE_ROW)
        cursor->Update(row);
      else
        cursor->Delete(row);
      reply(false, false, rows);
      return;
    }
    case ZQB_REQ_LOAD_FROM_STREAM: {
      TZQBMemoryStream source(cursor->CharacterSet());
      if (!readBytes(source)) {
        WriteInvalidRequest(Request);
        return;
      }
      sync();
      const int32_t rows = S.ReadInteger();
      cursor->LoadFromStream(&source, source.Size());
      reply(false, false, rows);
      return;
    }
    case ZQB_REQ_SAVE_TO_STREAM: {
      sync();
      const int32_t rows = S.ReadInteger();
      TZQBMemoryStream saved(cursor->CharacterSet());
      cursor->SaveToStream(&saved, false);
      Request.StartWriting(0);
      TZQBMemoryStream& W = Request.WriteStream();
      W.WriteInteger(saved.Size());
      if (saved.Size() > 0) W.Write(saved.Memory(), saved.Size());
      WriteCursorStatus(W, *cursor);
      WriteRows(W, *cursor, rows, false, false, bound);
      return;
    }
    case ZQB_REQ_APPLY_CACHED_UPDATES: {
      // Clients from 2.29 send every option; older ones only whether
      // missing updates are ignored.
      TZQBApplyUpdatesOptions options;
      if (FClientVersion >= ZQB_VERSION_2_29) {
        if (S.ReadBoolean()) options.Bits |= 1 << aoMergeDuplicateInserts;
        if (S.ReadBoolean()) options.Bits |= 1 << aoInsertMissingUpdates;
      }
      if (S.ReadBoolean()) options.Bits |= 1 << aoIgnoreMissingUpdates;
      TZQBMemoryStream updates(cursor->CharacterSet());
      if (!readBytes(updates)) {
        WriteInvalidRequest(Request);
        return;
      }
      sync();
      const int32_t rows = S.ReadInteger();
      // One batch: a change that fails takes every other one back with it.
      cursor->LoadCachedUpdates(&updates, updates.Size(), options.LoadOptions());
      reply(false, false, rows);
      return;
    }
    case ZQB_REQ_IMPORT_FROM_FILE:
    case ZQB_REQ_EXPORT_TO_FILE: {
      // The file is a plain name in a store: the store refuses a name with
      // path parts with its own error, so the client never reaches a path
      // of the server's disk.
      std::u16string file;
      std::u16string store;
      S.ReadString(file);
      S.ReadString(store);
      // Each name takes at least its four-byte count; a table has at most
      // ZQBMaxColumnCount columns.
      if (!ZQBRequestCountFits(S, ZQBMaxColumnCount, 4)) {
        WriteInvalidRequest(Request);
        return;
      }
      const int32_t count = S.ReadInteger();
      TZQBStringsArray columns(static_cast<size_t>(count));
      for (auto& column : columns) S.ReadString(column);
      const int32_t format = S.ReadInteger();
      const int32_t encoding = S.ReadInteger();
      const char16_t delimiter = S.ReadChar();
      const char16_t quote = S.ReadChar();
      std::u16string dateFormat, timeFormat, am, pm, trueText, falseText;
      S.ReadString(dateFormat);
      S.ReadString(timeFormat);
      S.ReadString(am);
      S.ReadString(pm);
      const char16_t decimal = S.ReadChar();
      S.ReadString(trueText);
      S.ReadString(falseText);
      const bool headers = S.ReadBoolean();
      const int32_t maxRows = S.ReadInteger();
      sync();
      const int32_t rows = S.ReadInteger();
      if (Code == ZQB_REQ_IMPORT_FROM_FILE)
        cursor->Import(file, store, columns, format, encoding, delimiter, quote, dateFormat, timeFormat, am, pm,
                       decimal, trueText, falseText, headers, maxRows);
      else
        cursor->Export(file, store, columns, format, encoding, delimiter, quote, dateFormat, timeFormat, am, pm,
                       decimal, trueText, falseText, headers, maxRows);
      reply(false, false, rows);
      return;
    }
    default:
      // Set/Cancel Sequence Range and the start and cancel of cached
      // updates (a client's own affair) are not served.
      WriteInvalidRequest(Request);
      return;
  }
}
