// Filter navigators: how a filter (zqblocalfilter.h) turns a condition into
// a row bitmap, and the estimates the optimiser asks for.
//
//   TZQBFilterIndexNavigator   scans one index of the cursor's table: marks
//                              the rows whose keys satisfy a condition (a
//                              seek and a walk of the qualifying end, or a
//                              match of every key), estimates how many rows
//                              a condition selects, lists every row, turns
//                              a key range into a bitmap.
//   TZQBFilterRowsetNavigator  reads rows in physical order, evaluates a
//                              condition on each, turns a bitmap into a key
//                              range, removes deleted rows from a bitmap.
//
// Index scans repeat from the start when another session changed the index
// meanwhile (FoundChanges), so a bitmap describes one state of the index;
// null keys (a null in one of the first FKeyValueCount values) are never
// marked by a comparison. Row scans release the table's read lock every
// 250 ms (TZQBFilterRowsetNavigatorLockProgress) so that writers get in;
// every estimate releases it at once. Whole-index matches and row scans ask
// the session's progress after every key or row; a False answer ends the
// scan with the bitmap partly built and the result False. The cursor's own
// navigators are in zqbcursornav.h. Used by one session thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/sql/zqbtoken.h"

struct TZQBKeyValueRows;

class TZQBContainedIndexKeyValues;
class TZQBContainedValue;
class TZQBCursorRow;
class TZQBExprEvaluator;
class TZQBExprToken;
class TZQBFilterRowsetNavigator;
class TZQBIndexKeyValues;
class TZQBLocalFilter;
class TZQBRowsetRowValues;
class TZQBSparseBitmap;
class TZQBWordList;

// Interval of the row scans' read-lock release, in milliseconds: the one of
// every engine walk (the table manager's read windows too).
inline constexpr uint32_t ZQBFilterLockInterval = ZQBReadLockInterval;

// CheckInterval answers False exactly once per elapsed interval: then the
// row scan gives up the table's read lock.
class TZQBFilterRowsetNavigatorLockProgress : public TZQBReadLockProgress {
 public:
  explicit TZQBFilterRowsetNavigatorLockProgress(TZQBFilterRowsetNavigator* RowsetNavigator);
  TZQBFilterRowsetNavigator* RowsetNavigator() const { return FRowsetNavigator; }

 private:
  TZQBFilterRowsetNavigator* FRowsetNavigator;  // not owned
};

class TZQBFilterRowsetNavigator : public TZQBRowsetNavigator {
 public:
  // The navigator of a freed filter serves OwnerFilter (a filter of a cursor
  // on the same table), as if just made for it; see TZQBLocalCursorSpare.
  void Rebind(TZQBLocalFilter* OwnerFilter);
  TZQBFilterRowsetNavigator(TZQBLocalFilter* OwnerFilter, TZQBRowsetManager* Owner);
  ~TZQBFilterRowsetNavigator() override;

  TZQBLocalFilter* Filter() const { return FFilter; }
  TZQBFilterRowsetNavigatorLockProgress* LockProgress() const { return FFilterLockProgress.get(); }

  // With toAND: visits the set bits of Bitmap and clears those of deleted
  // rows and of rows for which Token is not True; otherwise clears Bitmap
  // and sets the bit of every live row for which Token is True.
  bool BuildUnoptimizedBitmap(TZQBSparseBitmap* Bitmap, TZQBTokenOperator UpperOperator,
                              TZQBExprToken* Token, TZQBExprEvaluator* Evaluator);
  // The lowest and highest key of index IndexNumber among the live rows of
  // Bitmap become StartKeyValues and EndKeyValues; Bitmap is not changed.
  bool BuildUnoptimizedRangeBitmap(TZQBSparseBitmap* Bitmap, int32_t IndexNumber,
                                   TZQBContainedIndexKeyValues* StartKeyValues,
                                   TZQBContainedIndexKeyValues* EndKeyValues);
  // With toAND: clears the bits of deleted rows; otherwise Bitmap holds
  // every live row.
  bool BuildNonDeletedBitmap(TZQBSparseBitmap* Bitmap, TZQBTokenOperator Operator);

 private:
  // The scan frame: lock progress started and finished (also on an
  // exception); Visit(row number, live, row values) for each row number
  // that Next yields (0: none left), answering False to stop.
  template <typename TNext, typename TVisit>
  bool Scan(int32_t First, TNext Next, int32_t ReadAheadCount, bool SetBits, TVisit Visit);
  // The same with the read-ahead of each row Ahead(row number).
  template <typename TNext, typename TAhead, typename TVisit>
  bool ScanAhead(int32_t First, TNext Next, TAhead Ahead, bool SetBits, TVisit Visit);
  // The row values a condition reads for a row: the row's own, or the
  // cursor's completed row (query results with generated or computed
  // columns).
  TZQBRowValues* FilterRowValues(TZQBRowsetRow* Row);

  TZQBLocalFilter* FFilter;  // not owned
  std::unique_ptr<TZQBCursorRow> FFilterCursorRow;
  std::unique_ptr<TZQBFilterRowsetNavigatorLockProgress> FFilterLockProgress;
  std::unique_ptr<TZQBRowsetRowValues> FScanRowValues;
  // The bytes of the row FScanRowValues shows (a copy: its values stay bound).
  std::unique_ptr<TZQBMemoryStream> FScanRowBytes;
};

class TZQBFilterIndexNavigator : public TZQBIndexNavigator {
 public:
  // The key values for the index (contained ones for a text index) on the
  // session's character set.
  TZQBFilterIndexNavigator(TZQBLocalFilter* OwnerFilter, TZQBIndexManager* Owner, int32_t Number);
  ~TZQBFilterIndexNavigator() override;

  TZQBLocalFilter* Filter() const { return FFilter; }
  TZQBIndexKeyValues* KeyValues() const { return FKeyValues.get(); }
  int32_t KeyValueCount() const { return FKeyValueCount; }
  // The elements of a row-value condition, else 1.
  void SetKeyValueCount(TZQBExprToken* Token);
  // The navigator of a freed filter serves OwnerFilter (a filter of a cursor
  // on the same table), as if just made for it; see TZQBLocalCursorSpare.
  void Rebind(TZQBLocalFilter* OwnerFilter);
  // Whether the first sort column of the index is descending.
  bool Descending();

  // ---- Bitmaps -----------------------------------------------------------------------
  // Token's bitmap from a seek and a walk of the qualifying keys (every
  // comparison, BETWEEN, NOT BETWEEN, IN, IS [NOT] NULL, LIKE and NOT LIKE
  // with TokenID 1).
  bool BuildOptimizedBitmap(TZQBExprToken* Token);
  // The rows BuildOptimizedBitmap marks for Token (those numbered 1 to
  // BitCount), counted by the same walk without a bitmap.
  int32_t CountOptimizedRows(TZQBExprToken* Token, int32_t BitCount);
  // For a condition whose seek is one walk (a comparison other than <>,
  // BETWEEN, a LIKE prefix): the row of the lowest (Lowest) or highest key
  // in index order among those the walk marks whose leading column is not
  // NULL; 0 for none.
  int32_t FindEndRow(TZQBExprToken* Token, int32_t BitCount, bool Lowest);
  // The rows BuildOptimizedBitmap marks for Token (those numbered 1 to
  // BitCount), appended to Rows in the walk's order, without a bitmap.
  void CollectOptimizedRows(TZQBExprToken* Token, int32_t BitCount, std::vector<int32_t>& Rows);
  // The same walk read for the key values: the row number and the values of
  // the key columns Values.Columns names (integer columns) of every row
  // entry it would mark, appended to Values in the walk's order (a row that
  // two walks mark comes twice), NULLs marked.
  void CollectOptimizedKeyValues(TZQBExprToken* Token, int32_t BitCount, TZQBKeyValueRows& Values);
  // A walk of the whole index: LIKE, NOT LIKE and NOT IN into Token's
  // bitmap; MIN and MAX into Bitmap (with toAND over its candidate rows).
  bool BuildUnoptimizedBitmap(TZQBSparseBitmap* Bitmap, TZQBTokenOperator UpperOperator,
                              TZQBExprToken* Token);
  // The words seeked (a text index): ANDed for CONTAINS and NOT CONTAINS,
  // ORed for the ANY forms, into Token's bitmap.
  bool BuildOptimizedContainsBitmap(TZQBExprToken* Token, TZQBWordList* Words);
  // The words matched against every key, into Bitmap.
  bool BuildUnoptimizedContainsBitmap(TZQBSparseBitmap* Bitmap, TZQBExprToken* Token,
                                      TZQBWordList* Words);
  // Every key marks its row.
  bool BuildNonDeletedBitmap(TZQBSparseBitmap* Bitmap);
  // The keys between the owning range filter's start and end keys.
  bool BuildOptimizedRangeBitmap(TZQBSparseBitmap* Bitmap);

  // ---- Estimates ---------------------------------------------------------------------
  // The rows a seekable condition selects; a negative estimate is the
  // index's average keys per leaf page.
  int32_t CountOptimized(TZQBExprToken* Token);
  // Every key of the index (whole-index matches).
  int32_t CountUnoptimized(TZQBExprToken* Token);
  // Sum over the words of the keys that start with the word.
  int32_t CountOptimizedContains(TZQBExprToken* Token, TZQBWordList* Words);

  // ---- Search keys -------------------------------------------------------------------
  // The key holds the LIKE pattern's prefix (trailing "%" and escapes
  // removed); Token's PartialLength the prefix length (0: a pattern without
  // a trailing "%" compares whole values). Answers the prefix length.
  int32_t SetLikePrefixKey(TZQBExprToken* Token, const std::u16string& Pattern,
                           char16_t EscapeChar);
  // The key holds the word without its trailing "*"; PartialLength its
  // length.
  void SetWordPrefixKey(TZQBExprToken* Token, const std::u16string& Word);

 private:
  // What a walk marks: keys without a null in the first FKeyValueCount
  // values (comparisons), only all-null keys, keys up to the first with a
  // null, or every key.
  enum class TWalkMode { NonNull, AllNull, NoNull, Every };
  // From the current key on (Forward) or back, while Qualifies answers
  // True; False when the index changed meanwhile.
  bool Walk(TZQBSparseBitmap* Bitmap, bool Forward, TWalkMode Mode,
            const std::function<bool()>& Qualifies, bool& FoundChanges);
  // First, Last or Search(SearchValues), then the walk while Qualifies(the
  // key's comparison with Values) holds.
  bool WalkFromFirst(TZQBSparseBitmap* Bitmap, TWalkMode Mode,
                     const std::function<bool(int32_t)>& Qualifies, TZQBIndexKeyValues* Values,
                     int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges);
  bool WalkFromLast(TZQBSparseBitmap* Bitmap, TWalkMode Mode,
                    const std::function<bool(int32_t)>& Qualifies, TZQBIndexKeyValues* Values,
                    int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges);
  bool WalkFromSearch(TZQBSparseBitmap* Bitmap, TWalkMode Mode, TZQBIndexKeyValues* SearchValues,
                      const std::function<bool(int32_t)>& Qualifies, TZQBIndexKeyValues* Values,
                      int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges);
  // A forward walk whose Qualifies is Bound(the key against Values): the
  // bound, so that the walk may test the private page's last entry once
  // for the rest of the page (set while WalkFromFirst or WalkFromSearch
  // walks with an exact comparison).
  struct TWalkBound {
    const std::function<bool(int32_t)>* Qualifies = nullptr;
    TZQBIndexKeyValues* Values = nullptr;
    // The leaf whose last entry did not qualify (0: none yet).
    int32_t RefusedPage = 0;
  };
  // After the current entry was taken: when every later entry of the
  // private page qualifies (its last one does, and the entries are in index
  // order), takes them all as the walk would, without a navigator move
  // each (a run of consecutive rows set at once), and stays on the last.
  void TakePageRun(TZQBSparseBitmap* Bitmap, TWalkMode Mode);
  // The current key against Values in index order (-1 before, 0, 1 after).
  int32_t CompareKey(TZQBIndexKeyValues* Values, int32_t PartialLength, bool CaseInsensitive);
  // BuildOptimizedBitmap's walk into Bitmap, or with FKeyCounter set (and
  // Bitmap nullptr) counting the keys instead.
  bool BuildOptimized(TZQBExprToken* Token, TZQBSparseBitmap* Bitmap);
  bool KeyHasNull();
  // Sets the current key's row, when within the bitmap's BitCount.
  void MarkKey(TZQBSparseBitmap* Bitmap);
  // While CollectOptimizedKeyValues walks: the current key entry's rows
  // from the current one on, with the entry's value, at once.
  void CollectKeyRowValues(bool Forward);
  // The current key's values of the collected columns, as one row's.
  void TakeKeyValues(int32_t RowNumber);
  void ReleaseReadLock();

  TZQBLocalFilter* FFilter;  // not owned
  // While CountOptimizedRows walks: the count and the highest row number
  // that counts.
  int32_t* FKeyCounter = nullptr;
  int32_t FCountBitCount = 0;
  // While FindEndRow walks: the first and last row marked and the direction
  // of the walk that marked them; the direction of the current walk.
  bool FFindingEnds = false;
  // While CollectOptimizedRows walks: the rows marked so far.
  std::vector<int32_t>* FRowCollector = nullptr;
  // While CollectOptimizedKeyValues walks: the rows and values taken so far.
  TZQBKeyValueRows* FValueCollector = nullptr;
  int32_t FFirstMarked = 0;
  int32_t FLastMarked = 0;
  bool FMarkedForward = true;
  bool FWalkForward = true;
  // While an equality on the whole key of a unique index walks: one key.
  bool FSingleKey = false;
  TWalkBound FWalkBound;
  // The private page's last entry, for TakePageRun.
  std::unique_ptr<TZQBIndexKey> FRunEndKey;
  std::unique_ptr<TZQBIndexKeyValues> FKeyValues;
  int32_t FKeyValueCount = 1;
  // The other bound of BETWEEN; the LIKE prefix and the null of IS [NOT]
  // NULL estimates that the search keys refer to.
  std::unique_ptr<TZQBIndexKeyValues> FUpperKeyValues;
  std::unique_ptr<TZQBContainedValue> FLikeKey;
  std::unique_ptr<TZQBContainedValue> FNullKey;
};
