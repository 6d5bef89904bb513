// The process-wide cache of the Status table: one query over the current
// statuses, read once and kept open for the life of the process (a
// disconnect does not renew it), with the pick list of one linked table
// (filtered from the open query, headed by five blanks with ID -1), the full
// name-to-ID list of all rows, lookups that fill one item describing the
// found row, and the row rebuilt as an insert statement. See README.md,
// Status and type lookups.
//
// Threading: main thread only; every caller shares the singleton, so
// setting the link table changes the filter later lookups see.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/zqbcompquery.h"
#include "framework/data/uSystemDB.h"

// The colour of a status without one (no Color column, or an ID below 1).
inline constexpr int32_t kStatusDefaultColor = 0x00F0CAA6;
// The colour of a cleared item.
inline constexpr int32_t kStatusClearedColor = 0x00DFDBB5;

class TkvStatusItem : public TComponent {
  ZQB_CLASS(TkvStatusItem, TComponent)
 public:
  explicit TkvStatusItem(TComponent* AOwner);
  // ID -1, the link table and name emptied, the cleared colour, not
  // populated; the full name, order and icon kept.
  void Clear();
  std::u16string Details() const;
  // "INSERT INTO Status", the column list, " VALUES ", the values and "!",
  // one line each (CR between them).
  std::u16string ReverseEngineerSQL() const;

  int32_t ID = -1;
  std::u16string StatusName;
  std::u16string LinkTable;
  bool Populated = false;
  int32_t Color = kStatusClearedColor;
  std::u16string FullName;
  int32_t IconIndex = 0;
  int32_t LogicalOrder = 0;
};

class TkvStatusQ : public TZQBQuery {
  ZQB_CLASS(TkvStatusQ, TZQBQuery)
 public:
  // Raises "Attempt to access StatusQ prior to database connection" while
  // the database object is not connected; while the application exits the
  // query stays closed and unbound, without lists or item.
  TkvStatusQ();
  ~TkvStatusQ() override;

  const std::u16string& LinkTable() const { return FLinkTable; }
  void SetLinkTable(const std::u16string& Value);
  void ClearFilter();
  // Partial and without regard to case, on Name and then on FullName; the
  // cleared item when nothing is found.
  TkvStatusItem* LocateName(const std::u16string& aStatusName);
  TkvStatusItem* LocateID(int32_t aID);
  // From the full list, whatever the filter.
  std::u16string NameByID(int32_t aID) const;
  // The full name as it is written (letter case counts); -1 when none.
  int32_t IDByName(const std::u16string& aFullName) const;
  int32_t ColorByID(int32_t aID);
  // Reopens the query (the full list stays as it was read).
  void Refresh();

  bool IncludeColor = false;
  std::unique_ptr<TkvIDStore> StatusList;
  TkvStatusItem* StatusItem = nullptr;  // owned through the component tree
  std::unique_ptr<TkvIDStore> FullList;

 private:
  void InstallHandler(bool aOn);
  void CopyRow();
  void FillStatusList();

  std::u16string FLinkTable;
};

// The singleton, created on first call.
TkvStatusQ* StatusQuery();
// Frees the singleton (the application's end; tests between cases).
void ReleaseStatusQuery();
TkvIDStore* StatusListForTable(const std::u16string& aLinkTable);
int32_t StatusIDByName(const std::u16string& aFullName);
