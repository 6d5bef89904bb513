// The forecast batch entry window ("Forecast Batch Entry Screen"): a series
// of Forecasts rows for a table (and a record of it) generated from a name,
// a start date stepped by a period and values rising or falling evenly,
// edited in memory, inserted at once with "&Post" (one transaction: all
// rows or none) and removed again with "Undo". Made once per business
// object by the opener InstallForecastsEntry installs. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "framework/layouts/uForecastsEntryLogic.h"
#include "framework/layouts/uGridForms.h"

class TDateEdit;
class TEdit;
class TLabel;
class TPanel;
class TkvComboBox;

class TkvForecastsEntryGrid : public TkvCDSGridForm {
  ZQB_CLASS(TkvForecastsEntryGrid, TkvCDSGridForm)
 public:
  TkvForecastsEntryGrid(TComponent* aOwner, const std::u16string& aTableName);
  // The input panel above the grid.
  void BuildInfoPanel();

  // Determined from the period combo at its first use, kept after.
  TDateIncrementPeriod DateIncrementPeriod();
  int32_t LinkID() const { return FLinkID; }
  void SetLinkID(int32_t Value, const std::u16string& aRecordName = u"");
  void ActivateClick(TObject* Sender);
  void tbPostClick(TObject* Sender) override;
  void UndoClick(TObject* Sender);

  TPanel* pnlInfo = nullptr;
  TLabel* lblTableName = nullptr;
  TLabel* lblDescription = nullptr;
  TEdit* edtName = nullptr;
  TEdit* edtValueEnd = nullptr;
  TEdit* edtQtyEnd = nullptr;
  TEdit* edtValueStart = nullptr;
  TEdit* edtQtyStart = nullptr;
  TEdit* edtCountEntries = nullptr;
  TDateEdit* dtStart = nullptr;
  TkvComboBox* PeriodLookup = nullptr;
  TToolButton* tbActivate = nullptr;
  TToolButton* tbUndo = nullptr;
  bool DatasetCreated = false;
  int32_t DaysIncrement = 0;
  std::u16string InsertedIDs;

 private:
  TDateIncrementPeriod FDateIncrementPeriod = dipUnKnown;
  int32_t FLinkID = 0;
  std::u16string FTableName;
};

// Installs the opener of the business objects' forecast actions.
void InstallForecastsEntry();
