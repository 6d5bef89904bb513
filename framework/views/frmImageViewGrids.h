// The image browser: TkvImagesViewGrid shows the pictures of one record
// (the "Images" page of a record window), TkvAllImagesViewGrid searches all
// pictures of the database (the "Images Grid" tool page). A grid of
// thumbnails with their names; the large picture of the current row, which
// arrows step through; search, filter, import, paste, export to JPEG files,
// turn, crop and delete. Rows are written through the image store. The
// rules live in frmImageViewGridsLogic. Main thread only.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/views/frmImageViewGridsLogic.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbstdctrls.h"

class QListWidget;
class TkvImageDBProcessor;
class TkvPopupMenu;
class TkvQuery;
class TkvToolbar;
class TMemo;
class TToolButton;

// The tags given to imported pictures.
class TImageDetailsForm : public TForm {
  ZQB_CLASS(TImageDetailsForm, TForm)
 public:
  explicit TImageDetailsForm(TComponent* aOwner);
  std::u16string ContributedBy() const { return edtContributedBy->Text(); }
  void SetContributedBy(const std::u16string& Value) { edtContributedBy->SetText(Value); }
  std::u16string LinkTable() const { return edtLinkTable->Text(); }
  void SetLinkTable(const std::u16string& Value) { edtLinkTable->SetText(Value); }
  std::u16string DateTaken() const { return edtDateTaken->Text(); }
  void SetDateTaken(const std::u16string& Value) { edtDateTaken->SetText(Value); }
  std::u16string Description() const;
  void SetDescription(const std::u16string& Value);

  TEdit* edtContributedBy = nullptr;
  TEdit* edtLinkTable = nullptr;
  TEdit* edtDateTaken = nullptr;
  TMemo* memDescription = nullptr;
  TButton* btnOK = nullptr;
};

class TkvImagesViewGrid : public TForm {
  ZQB_CLASS(TkvImagesViewGrid, TForm)
 public:
  // aImagesSQL: the list query ("%s": the search clause); empty: the default.
  explicit TkvImagesViewGrid(TComponent* aOwner, const std::u16string& aImagesSQL = u"");
  ~TkvImagesViewGrid() override;

  virtual std::u16string GetSearchStr();
  std::u16string SearchStr() { return GetSearchStr(); }
  // Lists the pictures of record aID (nothing more while hidden); raises
  // without a link table.
  virtual void Execute(int32_t aID);
  void CloseData();
  void HideExtraControls();

  void btnRefreshClick(TObject* Sender);
  void btnHideClick(TObject* Sender);
  void btnCloseClick(TObject* Sender);
  void btnFilterClick(TObject* Sender);
  void btnPasteClick(TObject* Sender);
  void btnLoadFromDiskClick(TObject* Sender);
  void btnSaveToDiskClick(TObject* Sender);
  void ShowImageClick(TObject* Sender);
  void DeleteClick(TObject* Sender);
  void RotateImageClick(TObject* Sender);
  void miEditSelectedClick(TObject* Sender);
  void CropImageClick(TObject* Sender);
  // The crop's mouse, in the large picture's coordinates.
  void LargeImageMouseDown(int32_t X, int32_t Y);
  void LargeImageMouseMove(int32_t X, int32_t Y);
  void LargeImageMouseUp(int32_t X, int32_t Y);
  // Page Down, Up and Right the next row; Page Up, Left and Down the one before.
  void LargeImageKeyUp(uint16_t aKey);

  // The listed rows.
  int32_t RowCount() const { return int32_t(FRows.size()); }
  int32_t CurrentRow() const;
  void SetCurrentRow(int32_t aRow);
  // The current row's ID (0: none).
  int32_t CurrentID() const;
  const std::u16string& RowName(int32_t aRow) const { return FRows[size_t(aRow)].Name; }
  bool GridShown() const;
  kvimagegrid::TGridCells GridCells() const { return FCells; }
  // The large picture shown (the current row's, or the crop).
  const QImage& LargeImagePicture() const;

  std::u16string ImagesSQL;
  std::u16string LinkTable;
  int32_t LinkID = 0;
  int32_t FImageSize = 200;
  std::function<void()> OnCloseClick;

  TkvToolbar* MainToolbar = nullptr;
  TLabel* lblSearch = nullptr;
  TEdit* edtSearch = nullptr;
  TToolButton *btnRefresh = nullptr, *btnFilter = nullptr, *btnShowLarge = nullptr, *btnPaste = nullptr,
              *btnImport = nullptr, *btnExport = nullptr, *btnHide = nullptr, *btnClose = nullptr;
  TLabel* lblRecordCount = nullptr;
  TWidgetControl<QListWidget>* ImageGrid = nullptr;
  TImage* LargeImage = nullptr;
  TkvPopupMenu* pmImage = nullptr;
  TkvPopupMenu* pmLargeImage = nullptr;
  TkvQuery* Q = nullptr;
  TImageDetailsForm* ImageDetailsForm = nullptr;
  TkvImageDBProcessor* ImageLogger = nullptr;
  bool ImageCropping = false, ImageMarking = false;
  int32_t XStart = 0, YStart = 0;

 protected:
  // Q opened on the list query with the search clause; the grid filled.
  void OpenList();
  void FillGridFromQ();
  void QScroll();
  TkvImageDBProcessor* Logger();
  void resizeEvent(QResizeEvent* E) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  struct TRow {
    int32_t ID = 0;
    std::u16string Name;
  };
  void FindID(int32_t aID);
  void LoadLargeImage();
  void Refresh();

  std::vector<TRow> FRows;
  kvimagegrid::TGridCells FCells;
  QImage FLarge;
  int32_t FMouseX = 0, FMouseY = 0;
};

class TkvAllImagesViewGrid : public TkvImagesViewGrid {
  ZQB_CLASS(TkvAllImagesViewGrid, TkvImagesViewGrid)
 public:
  // The list query: the SQLStr of the resource "ImagesGrid" when it has one.
  explicit TkvAllImagesViewGrid(TComponent* aOwner);
  std::u16string GetSearchStr() override;
  void SetSearchStr(const std::u16string& Value);
  void Execute(int32_t aID = 0) override;
};

// The record windows' "Images" menu and the "Images Grid" tool page;
// idempotent.
void InstallImageBrowser();
