#include "framework/layouts/uGridFormsLogic.h"

#include "framework/layouts/uGridsLogic.h"

namespace {

bool Holds(const std::u16string& Text, const char16_t* Part) { return Text.find(Part) != std::u16string::npos; }

}  // namespace

TCDSGridRun CDSGridRunPlan(const std::u16string& Text, int32_t ParamID, bool SimpleOpen) {
  if (!GridRunsSQL(Text)) return cdsClear;
  if (SimpleOpen || (!Holds(Text, u" %") && !Holds(Text, u" ["))) return cdsRunNow;
  return ParamID > 0 ? cdsRunWithID : cdsWait;
}

TCDSGridRun CDSGridRefreshPlan(const std::u16string& Text, int32_t ParamID) {
  if (Text.empty()) return cdsWait;
  if (ParamID < 1 && !Holds(Text, u" %")) return cdsRunNow;
  if (ParamID > 0) return cdsRunWithID;
  return cdsWait;
}

std::u16string RapidEntryRecordTable(bool HasLinkTable, const std::u16string& LinkTable, bool HasTableName,
                                     const std::u16string& TableName, const std::u16string& TargetTable) {
  if (HasLinkTable) return LinkTable;
  if (HasTableName) return TableName;
  return TargetTable;
}

bool RapidEntryPostOffered(const std::u16string& Script) { return Script.size() > 8; }

std::u16string RapidEntryWindowName(int32_t ResourceID) {
  const std::string digits = std::to_string(ResourceID);
  return u"RapidEntryGridForm" + std::u16string(digits.begin(), digits.end());
}

std::u16string RapidEntryShowRecordCaption(const std::u16string& RecordTable) {
  return u"Show " + RecordTable + u" record";
}

void GridWindowSize(const std::u16string& Name, int32_t ScreenWidth, int32_t ScreenHeight, int32_t& Width,
                    int32_t& Height) {
  if (Name == kRawDataGridName) {
    Width = ScreenWidth * 2 / 3;
    Height = ScreenHeight * 2 / 3;
    return;
  }
  // Three halves of the screen's height would not fit on it.
  Width = ScreenWidth / 2;
  Height = ScreenHeight;
}
