// Local cursor: cached updates (see zqbcursorcache.h). The first start asks
// the session's cached-updates manager for a cache cursor and every start
// refills it from this cursor's rows; applying replays the cache's change
// log into this cursor's table inside one batch update and empties the log
// only once the batch has ended, so a failed apply leaves the table as it
// was and keeps every recorded change for another try.
#include <memory>
#include <string>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqbcursorcache.h"
#include "engine/local/cursors/zqbindexedcursor.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbviewmgr.h"

namespace {

// Capacity of the stream the recorded changes are taken into.
constexpr int32_t kUpdatesStreamCapacity = 65536;
constexpr char16_t kNoCacheText[] = u"The session does not cache updates";
constexpr char16_t kNotStartedText[] = u"Cached updates have not been started";

}  // namespace

void TZQBLocalCursor::RaiseCachedUpdatesError(const std::u16string& Message) {
  throw EZQBException(ZQB_CACHED_UPDATES_ERROR,
                      FormatMessageText(ZQBCachedUpdatesErrorText, {Name(), Message}));
}

TZQBTableManager* TZQBLocalCursor::UpdatesTableManager() {
  if (FStoredTableManager != nullptr) return FStoredTableManager;
  if (auto* view = dynamic_cast<TZQBViewManager*>(FTableManager))
    if (auto* base = dynamic_cast<TZQBTableManager*>(view->BaseTableManager())) return base;
  RaiseCachedUpdatesError(ZQBNoPrimaryKeyText);
}

TZQBCursor* TZQBLocalCursor::StartCachedUpdates() {
  RunFrame(ZQBFuncStartCachedUpdates, [&] {
    if (FCachedUpdatesCursor == nullptr) {
      TZQBCursorCachedUpdatesManager* manager = FTableManager->Owner()->GetCachedUpdatesManager();
      if (manager == nullptr) RaiseCachedUpdatesError(kNoCacheText);
      FCachedUpdatesCursor = manager->StartCachingCursor(this);
      FCachedUpdatesManager = manager;
    }
    FCachedUpdatesManager->LoadCursor(this, FCachedUpdatesCursor);
  });
  return FCachedUpdatesCursor;
}

void TZQBLocalCursor::ReplayCachedUpdates(TZQBStream* SourceStream, int64_t UpdatesSize,
                                          int32_t LoadOptions, bool Discard) {
  TZQBTableManager* table = UpdatesTableManager();
  table->BeginBatchUpdate();
  try {
    table->BeginLoadUpdates(false);
    try {
      table->LoadUpdatesFromStream(SourceStream, UpdatesSize, LoadOptions);
      ResyncNavigator();
      table->EndBatchUpdate();
      if (Discard) FCachedUpdatesManager->DiscardUpdatesForCursor(FCachedUpdatesCursor);
    } catch (...) {
      ZQBQuietly([&] { table->EndLoadUpdates(false); });
      throw;
    }
    table->EndLoadUpdates(false);
  } catch (...) {
    // The table's files go back to what they were before the batch, and the
    // cursor's row with them.
    ZQBQuietly([&] { table->AbortBatchUpdate(); });
    ZQBQuietly([&] {
      SyncUpdateCounter(true);
      ResyncNavigator();
    });
    throw;
  }
}

void TZQBLocalCursor::ApplyCachedUpdates(const TZQBApplyUpdatesOptions& ApplyOptions) {
  RunFrame(ZQBFuncApplyCachedUpdates, [&] {
    CheckReadOnly();
    if (FCachedUpdatesCursor == nullptr) RaiseCachedUpdatesError(kNotStartedText);
    TZQBMemoryStream stream(FCharacterSet);
    stream.SetCapacity(kUpdatesStreamCapacity);
    FCachedUpdatesManager->GetUpdatesForCursor(FCachedUpdatesCursor, &stream, false);
    stream.SetPosition(0);
    ReplayCachedUpdates(&stream, stream.Size(), ApplyOptions.LoadOptions(), true);
  });
  FilterCurrentRow(0);
}

void TZQBLocalCursor::LoadCachedUpdates(TZQBStream* SourceStream, int32_t UpdatesSize,
                                        int32_t LoadOptions) {
  RunFrame(ZQBFuncApplyCachedUpdates, [&] {
    CheckReadOnly();
    ReplayCachedUpdates(SourceStream, UpdatesSize, LoadOptions & ZQBApplyUpdatesOptionsMask,
                        false);
  });
  FilterCurrentRow(0);
}

void TZQBLocalCursor::CancelCachedUpdates() {
  RunFrame(ZQBFuncCancelCachedUpdates, [&] {
    if (FCachedUpdatesCursor != nullptr)
      FCachedUpdatesManager->DiscardUpdatesForCursor(FCachedUpdatesCursor);
  });
}
