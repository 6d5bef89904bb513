// The records a user opened last in one table: at most 20 entries (name
// and record ID, the newest last, IDs unique), stored per table and user as
// the INI text "[RecentList]" CR LF, then "ID=name" CR LF per entry, oldest
// first, in ConfigurationSettings (section the table name, element
// "EntityRecentList", the user's StaffID). A stored name has its line
// breaks, ";" and "=" turned into blanks and is cut to 49 characters. The
// menu of the entries is made in framework/controls (uBusinessMenus.h).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/data/uSystemDB.h"
#include "platform/core/zqbclasses.h"

class TkvRecentList : public TComponent {
  ZQB_CLASS(TkvRecentList, TComponent)
 public:
  TkvRecentList(TComponent* AOwner, const std::u16string& aTableName);
  ~TkvRecentList() override;

  int32_t Count() const { return FIDStore ? FIDStore->Count() : 0; }
  // The stored text LoadSettings reads (and SaveSettings writes).
  const std::u16string& IniText() const { return FIniText; }
  void SetIniText(const std::u16string& Value) { FIniText = Value; }
  // Drops aID's entry and the oldest down to 19, then appends.
  void Add(const std::u16string& aName, int32_t aID, bool aChanged);
  void Delete(int32_t aID);
  void Clear();
  // "[DELETED] " before the name of aID's entries.
  void MarkDeleted(int32_t aID);
  bool Exists(const std::u16string& aName) const;
  bool Exists(int32_t aID) const;
  int32_t GetID(int32_t Index) const { return FIDStore->GetID(Index); }
  std::u16string GetName(int32_t Index) const { return FIDStore->Strings(Index); }
  void SetEntryName(int32_t Index, const std::u16string& Value);
  // The names, each followed by ", ".
  std::u16string Captions() const;
  // The stored form of the first 20 entries ("" when empty).
  std::u16string AsString() const;
  // Reads the INI text; a line whose ID is no number shows the error and
  // offers to reset the stored value.
  void LoadSettings();
  // Writes AsString when there are entries and they changed.
  void SaveSettings();
  // The default handler of a menu item whose Tag is the ID: opens it.
  void Execute(TObject* Sender);
  // Opens the record of aID in the table's business object (its window
  // shown on its own when it cannot take the focus where it is).
  void OpenID(int32_t aID);

  std::u16string TableName;
  std::u16string SaveName;
  std::u16string SectionName;
  bool Changed = false;
  TNotifyEvent OnExecute;

 private:
  std::unique_ptr<TkvIDStore> FIDStore;
  std::u16string FIniText;
};
