// Cached updates as a local cursor sees them: the options of applying them
// and what the cursor asks of its session's cached-updates manager (the
// session's TZQBCachedUpdatesManager, engine/local/session/zqbcachedupdatesmgr.h,
// implements it). The cursor's side is in zqblocalcursorcache.cpp.
//
// A caching cursor keeps one cache cursor: an indexed local cursor on a
// published temporary table of a private cache session, with the source
// cursor's columns and indexes. The application edits through it; every
// insert, update and delete on it is written to the cache table's change
// log, which applying replays into the source cursor's table as change
// records (engine/local/tables/zqbtablemgrlog.cpp has their byte table).
#pragma once

#include <cstdint>
#include <initializer_list>

class TZQBCursor;
class TZQBIndexedLocalCursor;
class TZQBMemoryStream;

// Error 1307 "Error caching updates for the cursor %s (%s)".
inline constexpr int32_t ZQB_CACHED_UPDATES_ERROR = 1307;
inline constexpr char16_t ZQBCachedUpdatesErrorText[] =
    u"Error caching updates for the cursor %s (%s)";
inline constexpr char16_t ZQBNoPrimaryKeyText[] =
    u"Cursor does not have access to a primary key for the underlying table, view, or query";

// Function codes under which cached-update failures are logged.
inline constexpr int32_t ZQBFuncStartCachedUpdates = 242;
inline constexpr int32_t ZQBFuncApplyCachedUpdates = 243;
inline constexpr int32_t ZQBFuncCancelCachedUpdates = 244;

// The members of TZQBApplyUpdatesOptions. They keep the positions of the
// load options of the table manager (TZQBLoadUpdatesOption, zqbtablemgr.h):
// bit values 1, 2 and 4.
enum TZQBApplyUpdatesOption : int32_t {
  aoMergeDuplicateInserts = 0,
  aoIgnoreMissingUpdates = 1,
  aoInsertMissingUpdates = 2,
};

// The load options a cached update may carry: bits 1, 2 and 4. Bit 8 (the
// table's triggers switched off) never comes from a cursor.
inline constexpr int32_t ZQBApplyUpdatesOptionsMask = 0x7;

// A set of TZQBApplyUpdatesOption, one bit each.
struct TZQBApplyUpdatesOptions {
  int32_t Bits = 0;

  constexpr TZQBApplyUpdatesOptions() = default;
  constexpr TZQBApplyUpdatesOptions(std::initializer_list<TZQBApplyUpdatesOption> Options) {
    for (TZQBApplyUpdatesOption option : Options) Bits |= int32_t(1) << option;
  }
  constexpr bool Contains(TZQBApplyUpdatesOption Option) const {
    return ((Bits >> Option) & 1) != 0;
  }
  // The table manager's load options, bit for bit (only bits 1, 2 and 4).
  constexpr int32_t LoadOptions() const { return Bits & ZQBApplyUpdatesOptionsMask; }
};

// What a local cursor asks of its session's cached-updates manager. The
// manager owns the cache cursors it hands out; a cursor gives its cache
// cursor back with FreeCacheCursor.
class TZQBCursorCachedUpdatesManager {
 public:
  virtual ~TZQBCursorCachedUpdatesManager() = default;

  // A new, empty cache cursor for CursorToCache; 1307 when the cursor has no
  // usable primary key (nothing is created then).
  virtual TZQBIndexedLocalCursor* StartCachingCursor(TZQBCursor* CursorToCache) = 0;
  // The cache holds exactly CursorToCache's current rows and its change log
  // is empty; the copy itself records no changes.
  virtual void LoadCursor(TZQBCursor* CursorToCache, TZQBIndexedLocalCursor* CacheCursor) = 0;
  // The recorded changes as change records, preceded by their total size
  // (Int32) when WriteSize.
  virtual void GetUpdatesForCursor(TZQBIndexedLocalCursor* CacheCursor,
                                   TZQBMemoryStream* TargetStream, bool WriteSize) = 0;
  // The change log is emptied; the cache rows stay.
  virtual void DiscardUpdatesForCursor(TZQBIndexedLocalCursor* CacheCursor) = 0;
  // Frees a cache cursor this manager handed out and its cache table;
  // nothing when the cache session has closed meanwhile (its database freed
  // both).
  virtual void FreeCacheCursor(TZQBIndexedLocalCursor* CacheCursor) = 0;
};
