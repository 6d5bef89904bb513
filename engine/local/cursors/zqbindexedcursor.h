// TZQBIndexedLocalCursor: the local cursor that walks its table in the order
// of one of its indexes, the active index. The index navigator of the active
// index decides order, BOF, EOF and the current key; after every move the
// rowset navigator is placed on the physical row the key points to, so rows
// are read as on the plain cursor. It adds what needs an active index:
// bookmarks, Find by key, key ranges (both ends inclusive) and sequence
// numbers in index order.
//
// With no active index (-1) the cursor moves, counts and positions exactly
// as the plain local cursor does. See README.md, Indexed cursor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/local/cursors/zqblocalcursor.h"

class TZQBIndexedLocalCursor : public TZQBLocalCursor {
 public:
  // No active index yet; Synchronized True.
  TZQBIndexedLocalCursor(TZQBVirtualTableManager* TableManagerToUse,
                         const std::u16string& CursorName, bool OpenReadOnly, bool OpenExclusive,
                         TZQBLocalCursorSpare* Spare = nullptr);
  ~TZQBIndexedLocalCursor() override;

  int32_t GetActiveIndex() override { return FActiveIndex; }
  // Switches the index (-1: none) and cancels the current layer's key range;
  // the cursor stays on its row.
  void SetActiveIndex(int32_t Value) override;
  bool IsBOF() override;
  bool IsEOF() override;
  int32_t GetRowNumber() override;
  void SetRowNumber(int32_t Value) override;
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction,
                       int32_t MaxReadAhead) override;
  bool GetRangeInEffect() override;
  TZQBKeyValues* GetRangeStartValues() override;
  TZQBKeyValues* GetRangeEndValues() override;
  void First() override;
  void Last() override;
  void NextRow() override;
  void PriorRow() override;
  void Next() override;
  void Prior() override;
  bool SetToBookmark(TZQBKeyValues* BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TZQBRowValues* Values) override;
  bool Find(TZQBKeyValues* Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TZQBKeyValues* StartValues, TZQBKeyValues* EndValues) override;
  void CancelRange() override;
  // The rows at positions StartSeqNumber to EndSeqNumber (from 1) of the
  // layer's active index, in that index's order; user filters apply inside.
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  void ResyncNavigator() override;

 private:
  // The active index's navigator (made at the index's first use); every
  // move and end test asks for it, so the made one is taken inline.
  TZQBCursorIndexNavigator* ActiveNavigator() const {
    if (FActiveIndex >= 0 && size_t(FActiveIndex) < FIndexNavigators.size())
      if (TZQBCursorIndexNavigator* navigator = FIndexNavigators[size_t(FActiveIndex)].get())
        return navigator;
    return IndexNavigator(FActiveIndex);
  }
  // The positioning loop: Step, then the rowset navigator onto the key's
  // row, repeated while either reports changes. Checked: the caller made
  // this move's change check already; Synced: and brought the update
  // counter level with the table's after it. A template (defined and used
  // in zqbindexedcursor.cpp only), so that a move's step is called
  // directly, without a function object made for every move.
  template <typename TStep>
  void Position(TStep&& Step, int32_t Direction, bool Checked = false, bool Synced = false);
  // First (Last) of a key read: the key searched once.
  void PositionOnKeyRead(bool Last);

  // The cursor as the last First left it (Index -1: not known).
  struct TFirstAt {
    uint64_t RangeMark = 0;
    uint64_t TreeStamp = 0;
    int32_t UpdateCounter = 0;
    int32_t Index = -1;
    int32_t Page = 0;
    int32_t KeyIndex = 0;
    int32_t RowIndex = 0;
    int32_t IndexRow = 0;
    int32_t Row = 0;
    bool AtBOF = false;
    bool AtEOF = false;
    bool operator==(const TFirstAt&) const = default;
  };
  TFirstAt FirstAtNow();

  // The range test's answer for the length of one index step (-1: asked
  // each time): a step asks it several times (the row's test, the range's
  // end, the range mark) and changes nothing it depends on.
  struct TStepRange {
    explicit TStepRange(TZQBIndexedLocalCursor& Cursor) : FCursor(Cursor) {
      FCursor.FRangeInEffectNow = -1;
      FCursor.FRangeInEffectNow = FCursor.GetRangeInEffect() ? 1 : 0;
    }
    ~TStepRange() { FCursor.FRangeInEffectNow = -1; }
    TStepRange(const TStepRange&) = delete;
    TStepRange& operator=(const TStepRange&) = delete;
    TZQBIndexedLocalCursor& FCursor;
  };

  int32_t FActiveIndex = -1;
  TFirstAt FFirstAt;
  int8_t FRangeInEffectNow = -1;
};
