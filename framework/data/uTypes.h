// The process-wide cache of the Types table: one query over the current
// types, read once and kept open for the life of the process, with the pick
// list of one linked table and field (filtered from the open query, headed
// by five blanks with ID -1), the full name-to-ID list of all rows, lookups
// that fill one item describing the found row (a type that is not found is
// reported, since the system needs it), and the row rebuilt as an insert
// statement. See README.md, Status and type lookups.
//
// Threading: main thread only; every caller shares the singleton.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/zqbcompquery.h"
#include "framework/data/uSystemDB.h"

class TkvTypesItem : public TComponent {
  ZQB_CLASS(TkvTypesItem, TComponent)
 public:
  explicit TkvTypesItem(TComponent* AOwner);
  void Clear();
  std::u16string Details() const;
  std::u16string ReverseEngineerSQL() const;

  int32_t ID = -1;
  std::u16string TypesName;
  std::u16string LinkTable;
  bool Populated = false;
  int32_t Color = 0;
  int32_t IconIndex = 0;
  std::u16string LinkField;
};

class TkvTypesQ : public TZQBQuery {
  ZQB_CLASS(TkvTypesQ, TZQBQuery)
 public:
  // Raises "Attempt to access TypesQ prior to database connection" while
  // the database object is not connected.
  TkvTypesQ();
  ~TkvTypesQ() override;

  // Filters on LinkTable and LinkField when both are set and fills the pick
  // list; otherwise filtering goes off.
  void ActivateFilter();
  void ClearFilter();
  // nullptr, after the message, when no row matches.
  TkvTypesItem* LocateName(const std::u16string& aTypesName);
  TkvTypesItem* LocateID(int32_t aID);
  std::u16string NameByID(int32_t aID) const;
  int32_t IDByName(const std::u16string& aName) const;
  void Refresh();

  bool IncludeColor = false;
  std::unique_ptr<TkvIDStore> TypesList;
  TkvTypesItem* TypesItem = nullptr;  // owned through the component tree
  std::unique_ptr<TkvIDStore> FullList;
  std::u16string LinkField;
  std::u16string LinkTable;

 private:
  void InstallHandler(bool aOn);
  void CopyRow();
  void FillTypesList();
};

TkvTypesQ* TypesQuery();
void ReleaseTypesQuery();
TkvIDStore* TypesListForTable(const std::u16string& aLinkTable, const std::u16string& aLinkField);
std::u16string TypeNameByID(int32_t aID);
int32_t TypeIDByName(const std::u16string& aName);
