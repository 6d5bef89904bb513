// The built-in data types and the collations of a session's configuration,
// collation names, and the information collation that generated SQL uses
// after SET INFORMATION COLLATE (see README, Data types and collations).
#include <unordered_set>

#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbdbmgr.h"

namespace {

// Fills a session's configuration with the built-in data types and the collations, and turns
// collation IDs into names. The data types come from a fixed table; the collations are one binary
// collation followed by the locales of the Environment. SetInformationCollation stores a name and
// an ID that belong together, then tells the open databases that their information tables have
// changed. GetInformationCollationName reads that pair and, while the name is empty, falls back to
// the ordinary collation name.
struct TBuiltInDataType {
  const char16_t* Name;
  const char16_t* Description;
  int32_t DataType;
  // Tells apart the types that share a DataType: Char, VarChar and GUID are all 1, with 130, 0 and
  // 140. For an interval over several units it is the sum of the single units' values: Day To
  // Second is 128 + 64 + 32 + 16 = 240, and Year To Month is 4 + 2 = 6.
  int32_t SubType;
};

// In the order of the DataTypes table.
constexpr TBuiltInDataType kDataTypes[] = {
    {u"Char", u"Fixed-length character type", 1, 130},
    {u"VarChar", u"Variable-length character type", 1, 0},
    {u"GUID", u"GUID type", 1, 140},
    {u"Byte", u"Fixed-length binary type", 2, 130},
    {u"VarByte", u"Variable-length binary type", 2, 0},
    {u"BLOB", u"Large variable-length binary object type", 3, 0},
    {u"CLOB", u"Large variable-length character object type", 3, 150},
    {u"Boolean", u"Boolean type", 4, 0},
    {u"SmallInt", u"Signed 16-bit integer type", 5, 0},
    {u"Integer", u"Signed 32-bit integer type", 6, 0},
    {u"BigInt", u"Signed 64-bit integer type", 7, 0},
    {u"Float", u"Double-precision floating point type", 8, 0},
    {u"Decimal", u"Fixed-point numeric type with a maximum scale of 4", 9, 0},
    {u"Date", u"Date type", 10, 0},
    {u"Time", u"Time type", 11, 0},
    {u"Timestamp", u"Date and time type", 12, 0},
    {u"Interval Year", u"Interval between two dates in years", 13, 4},
    {u"Interval Year To Month", u"Interval between two dates in years and months", 13, 6},
    {u"Interval Month", u"Interval between two dates in months", 13, 2},
    {u"Interval Day", u"Interval between two dates in days", 14, 128},
    {u"Interval Day To Hour", u"Interval between two dates in days and hours", 14, 192},
    {u"Interval Day To Minute", u"Interval between two dates in days, hours, and minutes", 14,
     224},
    {u"Interval Day To Second",
     u"Interval between two dates in days, hours, minutes, and seconds", 14, 240},
    {u"Interval Day To MSecond",
     u"Interval between two dates in days, hours, minutes, seconds, and milliseconds", 14, 248},
    {u"Interval Hour", u"Interval between two dates and/or times in hours", 14, 64},
    {u"Interval Hour To Minute", u"Interval between two dates and/or times in hours and minutes",
     14, 96},
    {u"Interval Hour To Second",
     u"Interval between two dates and/or times in hours, minutes, and seconds", 14, 112},
    {u"Interval Hour To MSecond",
     u"Interval between two dates and/or times in hours, minutes, seconds, and milliseconds", 14,
     120},
    {u"Interval Minute", u"Interval between two dates and/or times in minutes", 14, 32},
    {u"Interval Minute To Second",
     u"Interval between two dates and/or times in minutes and seconds", 14, 48},
    {u"Interval Minute To MSecond",
     u"Interval between two dates and/or times in minutes, seconds, and milliseconds", 14, 56},
    {u"Interval Second", u"Interval between two dates and/or times in seconds", 14, 16},
    {u"Interval Second To MSecond",
     u"Interval between two dates and/or times in seconds and milliseconds", 14, 24},
    {u"Interval MSecond", u"Interval between two dates and/or times in milliseconds", 14, 8},
};

constexpr std::u16string_view kInformationCollationSetting = u"information collation";
constexpr std::u16string_view kAnsiCollation = u"ANSI";
constexpr std::u16string_view kUnicodeCollation = u"UNI";

// Adds Object to Collection without the name checks of Add: built-in names
// such as "Interval Day To MSecond" are no identifiers, and equal collation
// names are discarded by the caller.
void Append(TZQBConfigObjects* Collection, TZQBConfigObject* Object) {
  // Inserting at Count() places the object at the end, so the collection keeps the order in which
  // the callers add.
  Collection->Insert(Collection->Count(), Object);
}

}  // namespace

// Appends one object per table row and neither clears the collection nor looks for existing
// entries, so it expects a collection that does not hold these types yet.
void TZQBLocalSessionManager::CreateDataTypes() {
  TZQBDataTypes* types = FConfig->DataTypes();
  for (const TBuiltInDataType& builtIn : kDataTypes) {
    auto* type = static_cast<TZQBDataType*>(types->GetNewObject());
    type->SetName(builtIn.Name);
    type->SetDescription(builtIn.Description);
    type->SetDataType(builtIn.DataType);
    type->SetSubType(builtIn.SubType);
    Append(types, type);
  }
}

void TZQBLocalSessionManager::CreateCollations() {
  TZQBCollations* collations = FConfig->Collations();
  const bool ansi = FConfig->CharacterSet() == CharacterSetAnsi;
  // The names taken so far, folded as every name comparison folds them.
  std::unordered_set<std::u16string> taken;
  auto add = [&](uint32_t ID, const std::u16string& Name, const std::u16string& Description) {
    // The first holder of a name wins and later ones are dropped silently. Trailing spaces and
    // letter case do not count: after "en-US", a locale named "EN-US " is skipped.
    if (!taken.insert(TableUpperCase(TrimTrailingChar(Name, u' '))).second) return;
    auto* collation = static_cast<TZQBCollation*>(collations->GetNewObject());
    collation->SetID(int32_t(ID));
    collation->SetName(Name);
    collation->SetDescription(Description);
    Append(collations, collation);
  };
  // Added first, so that the binary collation takes its name before a locale can. Only the one
  // that fits the configuration's character set is added, ANSI or UNI, both with ID 0.
  add(0, std::u16string(ansi ? kAnsiCollation : kUnicodeCollation),
      ansi ? u"ANSI (Binary)" : u"Unicode (Binary)");
  // Without an Environment there are no locales to list, and the binary collation is the only one.
  if (Environment == nullptr) return;
  for (const auto& locale : Environment->Locales())
    add(locale->ID(), locale->ShortName(), locale->Name());
}

// The name depends on the session's character set as well as on the ID. Without an Environment the
// result is empty.
std::u16string TZQBLocalSessionManager::GetCollationName(int32_t ID) {
  if (Environment == nullptr) return {};
  return Environment->GetCollationName(uint32_t(ID), FSettings->CharacterSet());
}

std::u16string TZQBLocalSessionManager::GetInformationCollationName(int32_t ID) {
  if (Environment == nullptr) return {};
  // No information collation is set, so the ID keeps its own name.
  if (FInformationCollation.empty()) return GetCollationName(ID);
  uint32_t collation = uint32_t(FInformationCollationID);
  // The language comes from the information collation, while the flags come from the ID passed in.
  // The work is done on a local copy, so the stored ID keeps its own flags for the next call.
  CopyCollationFlags(uint32_t(ID), collation);
  int32_t characterSet = FSettings->CharacterSet();
  // ANSI and UNI are both stored with ID 0, so only the name can tell them apart. Each brings its
  // own character set; other collations use the session's.
  if (EqualsIgnoreCase(FInformationCollation, kAnsiCollation))
    characterSet = CharacterSetAnsi;
  else if (EqualsIgnoreCase(FInformationCollation, kUnicodeCollation))
    characterSet = CharacterSetUnicode;
  return Environment->GetCollationName(collation, characterSet);
}

void TZQBLocalSessionManager::SetInformationCollation(const std::u16string& CollationName) {
  // The read covers the lookup in the shared configuration, and each way out of the method has to
  // end it.
  FConfigManager->BeginRead();
  try {
    int32_t ID = 0;
    // ANSI and UNI skip the lookup because the configuration lists only one of them, yet either
    // may be set. An empty name skips it too and switches the information collation off.
    if (!CollationName.empty() && !EqualsIgnoreCase(CollationName, kAnsiCollation) &&
        !EqualsIgnoreCase(CollationName, kUnicodeCollation))
      ID = FConfig->Collations()->FindByName(CollationName, true)->ID();
    // Both fields are set only after the lookup, so a name that fails there leaves the earlier
    // setting whole.
    FInformationCollationID = ID;
    FInformationCollation = CollationName;
    // Must follow the assignments, so that whatever the databases rebuild from now on sees the new
    // collation.
    DatabaseCatalogsChanged();
    ReportSettingSet(std::u16string(kInformationCollationSetting));
  } catch (...) {
    FConfigManager->EndRead();
    throw;
  }
  FConfigManager->EndRead();
}

void TZQBLocalSessionManager::DatabaseCatalogsChanged() {
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  // NextObject moves both handle and object on, starting from 0 and null, until it returns false.
  while (DatabaseManagers().NextObject(handle, object)) {
    auto* manager = static_cast<TZQBDatabaseManager*>(object);
    // Managers that are not open are passed over, as they have no information tables in use to
    // renew.
    if (manager->Opened()) Factory().InformationTablesChanged(*manager);
  }
}
