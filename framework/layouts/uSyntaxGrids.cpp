// The docked raw-data grid of the SQL editors (see uSyntaxGrids.h).
#include "framework/layouts/uSyntaxGrids.h"

#include <memory>

#include "framework/controls/uEditControls.h"
#include "framework/layouts/uGrids.h"
#include "platform/data/zqbdataset.h"

namespace {

class TDockedDataGrid : public IkvDockedDataGrid {
 public:
  explicit TDockedDataGrid(TComponent* aOwner)
      : FGrid(new TkvDataGrid(aOwner)), FSource(new TDataSource(FGrid)) {}
  TControl* Control() override { return FGrid; }
  void SetDataSet(TDataSet* Data) override {
    FSource->SetDataSet(Data);
    FGrid->SetDS(FSource);
  }

 private:
  TkvDataGrid* FGrid;    // owned by the editor
  TDataSource* FSource;  // owned by the grid
};

}  // namespace

void InstallDockedDataGrid() {
  SetDockedDataGridMaker([](TComponent* aOwner) -> std::unique_ptr<IkvDockedDataGrid> {
    return std::make_unique<TDockedDataGrid>(aOwner);
  });
}
