// The image browser (see frmImageViewGrids.h).
#include "framework/views/frmImageViewGrids.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPalette>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>

#include <fstream>
#include <memory>
#include <utility>

#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uResources.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uLinkTableQueries.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/forms/uSmallForms.h"
#include "framework/forms/uTreeForms.h"
#include "framework/layouts/uBusObjForms.h"
#include "framework/views/uImageDBProcessor.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbqtconvert.h"
#include "platform/zqbpltext.h"

namespace {

// Shows database pictures as a thumbnail grid or one at a time, and lets the user import, paste,
// rotate, crop, delete and export them. OpenList runs the list query with the current search
// clause, and FillGridFromQ copies its rows into ImageGrid and FRows, whose shared order leads
// from a grid row to a record ID. The large picture is read by that ID when it is needed. Actions
// that change images reopen the list afterwards. A record's grid needs LinkTable set before
// Execute, while the all-images grid clears the link and shows itself.
constexpr uint16_t kVkPrior = 0x21, kVkNext = 0x22, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28;

// Reads a blob of the dataset's current row into memory. A missing field, a NULL and an empty blob
// give the same empty vector, which the export takes as nothing to save.
std::vector<uint8_t> FieldBytes(TDataSet* aQ, TField* aField) {
  std::vector<uint8_t> out;
  if (aField == nullptr || aField->IsNull()) return out;
  // The caller of CreateBlobStream has to free the stream; the smart pointer does so even when
  // ReadBuffer throws.
  std::unique_ptr<TStream> blob(aQ->CreateBlobStream(aField, bmRead));
  out.resize(size_t(blob->Size()));
  if (!out.empty()) blob->ReadBuffer(out.data(), int32_t(out.size()));
  return out;
}

// The files chosen in the open dialog, several at once; the answerer's
// text holds one name a line.
std::vector<std::u16string> ChooseFiles() {
  std::vector<std::u16string> files;
  // An installed answerer replies in place of the file dialog, which is then not opened. Cancel
  // gives an empty list on both ways.
  if (TModalAnswerer* a = ModalAnswerer()) {
    TModalRequest r;
    r.Kind = TModalKind::OpenFile;
    r.Caption = u"Open";
    r.Filter = u"Pictures|*.jpg;*.jpeg;*.png;*.bmp;*.gif|All files|*.*";
    const TModalAnswer answer = a->Answer(r);
    if (answer.Result == mrCancel) return files;
    std::u16string line;
    // The added newline flushes the last name, and empty pieces are dropped, so two names parted
    // by CR LF give two entries and not three.
    for (char16_t c : answer.Text + u"\n") {
      if (c == u'\n' || c == u'\r') {
        if (!line.empty()) files.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return files;
  }
  const QStringList names = QFileDialog::getOpenFileNames(DialogParent(), QStringLiteral("Open"), QString(),
                                                          QStringLiteral("Pictures (*.jpg *.jpeg *.png *.bmp *.gif);;"
                                                                         "All files (*)"));
  for (const QString& n : names) files.push_back(n.toStdU16String());
  return files;
}

bool WriteFile(const std::u16string& aFileName, const std::vector<uint8_t>& aBytes) {
  // A file of the same name is overwritten.
  std::ofstream out(ZQBToUtf8(aFileName), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(aBytes.data()), std::streamsize(aBytes.size()));
  return bool(out);
}

// May give null, so the callers test the result before they use it.
TkvBusinessObject* ImagesObject() { return BusinessObjectByName(u"Images", false); }

}  // namespace

// ---- TImageDetailsForm ----

TImageDetailsForm::TImageDetailsForm(TComponent* aOwner) : TForm(aOwner) {
  SetCaption(u"Enter \"Tag\" data for attributes of the images");
  // Over the main window, as the framework's dialogs are (at the screen's
  // corner its title bar was out of sight).
  Position = poMainFormCenter;
  SetClientWidth(470);
  SetClientHeight(227);
  SetColor(TColor(15986155));
  // The label sits 3 pixels below the row's top to line up with the text of the edit beside it,
  // which is given the same top.
  const auto row = [this](const char16_t* aCaption, int32_t aTop) {
    auto* l = new TLabel(this);
    l->SetParent(this);
    l->SetCaption(aCaption);
    l->SetBounds(8, aTop + 3, 110, 20);
  };
  const auto edit = [this](int32_t aTop) {
    auto* e = new TEdit(this);
    e->SetParent(this);
    e->SetBounds(120, aTop, 200, 24);
    return e;
  };
  row(u"Contributed By:", 8);
  edtContributedBy = edit(8);
  row(u"Link Table", 38);
  edtLinkTable = edit(38);
  row(u"Date Taken", 68);
  edtDateTaken = edit(68);
  // Starts as today's date in ISO order: year, month, day.
  edtDateTaken->SetText(zqbpl::Utf8ToUtf16(QDate::currentDate().toString(Qt::ISODate).toStdString()));
  row(u"Description", 98);
  memDescription = new TMemo(this);
  memDescription->SetParent(this);
  memDescription->SetBounds(120, 98, 200, 89);
  auto* help = new TLabel(this);
  help->SetParent(this);
  help->SetWordWrap(true);
  help->SetCaption(u"Enter data to be used \rto \"tag\" the images.\r\rYou can leave any\rof these fields\rblank if you "
                   u"wish.");
  help->SetBounds(330, 8, 135, 150);
  btnOK = new TButton(this);
  btnOK->SetParent(this);
  btnOK->SetCaption(u"&OK");
  btnOK->SetBounds(245, 195, 75, 25);
  btnOK->OnClick = [this](TObject*) { SetModalResult(mrOk); };
}

std::u16string TImageDetailsForm::Description() const { return memDescription->Text(); }
void TImageDetailsForm::SetDescription(const std::u16string& Value) { memDescription->SetText(Value); }

// ---- TkvImagesViewGrid ----

TkvImagesViewGrid::TkvImagesViewGrid(TComponent* aOwner, const std::u16string& aImagesSQL)
    : TForm(aOwner), ImagesSQL(aImagesSQL) {
  SetName(u"ImagesViewGrid");
  SetCaption(u"Images View Grid");
  SetBorderStyle(bsNone);
  SetColor(clWhite);
  MainToolbar = new TkvToolbar(this);
  lblSearch = new TLabel(MainToolbar);
  lblSearch->SetCaption(u"Search Text:  ");
  MainToolbar->AddControl(lblSearch);
  edtSearch = new TEdit(MainToolbar);
  // The box keeps its width: a line edit would take the bar's spare room,
  // so that every change in the width of the count after it moved the
  // box's end, the buttons and the count itself.
  edtSearch->setFixedWidth(160);
  edtSearch->SetHint(u"SEARCH BOX: Remember you can separate search-terms with a percent-sign \"%\" for complicated "
                     u"searches");
  // 0x0D is Enter and 0x1B is Escape. Enter runs the search; Escape just empties the box and
  // leaves the list as it is until the next refresh.
  edtSearch->OnKeyDown = [this](TObject* s, uint16_t& Key, TShiftState) {
    if (Key == 0x0D) btnRefreshClick(s);
    if (Key == 0x1B) edtSearch->SetText(u"");
  };
  MainToolbar->AddControl(edtSearch);
  MainToolbar->AddSpacer(8);
  btnRefresh = MainToolbar->AddButton(u"&Refresh", 48, [this](TObject* s) { btnRefreshClick(s); },
                                      u"Search will check \"Name\" \"Description\" and \"ContributedBy\" fields of the "
                                      u"Images data-table");
  btnFilter = MainToolbar->AddButton(u"Filter", 181, [this](TObject* s) { btnFilterClick(s); },
                                     u"Apply a filter to the images to search by date, name or other  search term");
  btnShowLarge = MainToolbar->AddButton(u"&Larger", 34, [this](TObject* s) { ShowImageClick(s); },
                                        u"Show larger version of this image");
  btnPaste = MainToolbar->AddButton(u"Paste", 12, [this](TObject* s) { btnPasteClick(s); },
                                    u"Paste Image data from the clipboard into a new image");
  btnImport = MainToolbar->AddButton(u"&Import", 58, [this](TObject* s) { btnLoadFromDiskClick(s); },
                                     u"Import new images");
  btnExport = MainToolbar->AddButton(u"&Export", 60, [this](TObject* s) { btnSaveToDiskClick(s); },
                                     u"Export visible images to JPG files on disk");
  btnHide = MainToolbar->AddButton(u"Close", 0, [this](TObject* s) { btnHideClick(s); }, u"Close this window");
  // There are two Close buttons: this one hides a grid that stands in a record window, the one
  // made below calls OnCloseClick. HideExtraControls swaps them.
  MainToolbar->SetControlVisible(btnHide, false);
  lblRecordCount = new TLabel(MainToolbar);
  MainToolbar->AddControl(lblRecordCount);
  // A second "Close", which the toolbar's by-caption placing would refuse.
  btnClose = new TkvToolButton(MainToolbar, u"Close", 0, [this](TObject* s) { btnCloseClick(s); });
  MainToolbar->AddButton(btnClose);

  LargeImage = new TImage(this);
  LargeImage->SetParent(this);
  LargeImage->SetAlign(alClient);
  LargeImage->SetCenter(true);
  LargeImage->SetProportional(true);
  LargeImage->SetStretch(true);
  LargeImage->SetHint(u"Use arrows to move between images, double-click to return to the grid");
  LargeImage->SetVisible(false);
  // Without a focus policy the picture could not take the focus, and the arrow keys would not
  // reach it.
  LargeImage->setFocusPolicy(Qt::StrongFocus);
  LargeImage->setMouseTracking(true);
  // The picture's mouse, key, menu and paint events are handled in eventFilter, so no subclass of
  // TImage is needed.
  LargeImage->installEventFilter(this);

  ImageGrid = new TWidgetControl<QListWidget>(this);
  ImageGrid->SetParent(this);
  ImageGrid->SetAlign(alClient);
  ImageGrid->setViewMode(QListView::IconMode);
  ImageGrid->setResizeMode(QListView::Adjust);
  ImageGrid->setMovement(QListView::Static);
  // Not uniform: the first picture's size would be every cell's, and the
  // name under a taller one would fall outside it.
  ImageGrid->setIconSize(QSize(FImageSize - 20, FImageSize - 40));
  // The icon area is 20 narrower and 40 lower than the cell, which leaves room for the name under
  // the picture.
  ImageGrid->setGridSize(QSize(FImageSize, FImageSize));
  ImageGrid->setSpacing(0);
  // A list widget's context menu events arrive at its viewport and not at the list itself, so the
  // filter is set there.
  ImageGrid->viewport()->installEventFilter(this);
  // The current picture's name stays readable while the grid has no focus.
  QPalette colours = ImageGrid->palette();
  for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
  ImageGrid->setPalette(colours);
  // A change of the current row, by mouse, key or SetCurrentRow, ends in QScroll unless the grid's
  // signals are blocked.
  QObject::connect(ImageGrid, &QListWidget::currentRowChanged, ImageGrid, [this](int) { QScroll(); });
  QObject::connect(ImageGrid, &QListWidget::itemDoubleClicked, ImageGrid,
                   [this](QListWidgetItem*) { ShowImageClick(this); });

  // This menu serves the grid. The large picture has its own below, which adds cropping and offers
  // to hide the picture instead of showing it.
  pmImage = new TkvPopupMenu(this);
  pmImage->AddItem(u"Rotate Image", [this](TObject* s) { RotateImageClick(s); }, u"", 190, true);
  pmImage->AddSpacer();
  pmImage->AddItem(u"&Edit attributes of selected image", [this](TObject* s) { miEditSelectedClick(s); }, u"", 16,
                   true);
  pmImage->AddItem(u"Show full size version of image", [this](TObject* s) { ShowImageClick(s); }, u"", 34, true);
  pmImage->AddItem(u"Save image to a file on disk", [this](TObject* s) { btnSaveToDiskClick(s); }, u"", 60, true);
  pmImage->AddSpacer();
  pmImage->AddItem(u"&Delete selected image", [this](TObject* s) { DeleteClick(s); }, u"", 66, true);
  pmLargeImage = new TkvPopupMenu(this);
  pmLargeImage->AddItem(u"Crop Image", [this](TObject* s) { CropImageClick(s); }, u"", 167, true);
  pmLargeImage->AddItem(u"Rotate Image", [this](TObject* s) { RotateImageClick(s); }, u"", 190, true);
  pmLargeImage->AddSpacer();
  pmLargeImage->AddItem(u"&Edit attributes of selected image", [this](TObject* s) { miEditSelectedClick(s); }, u"",
                        16, true);
  pmLargeImage->AddItem(u"Hide full size version of image", [this](TObject* s) { ShowImageClick(s); }, u"", 34, true);
  pmLargeImage->AddItem(u"Save image to a file on disk", [this](TObject* s) { btnSaveToDiskClick(s); }, u"", 60,
                        true);
  pmLargeImage->AddSpacer();
  pmLargeImage->AddItem(u"&Delete selected image", [this](TObject* s) { DeleteClick(s); }, u"", 66, true);

  Q = new TkvQuery(this);
  // A caller without a query of its own passes an empty string and gets the default list.
  if (ImagesSQL.empty()) ImagesSQL = kvimagegrid::DefaultImagesSQL();
}

TkvImagesViewGrid::~TkvImagesViewGrid() {
  // The child controls outlive this destructor's body. With the filters taken off, their last
  // events cannot reach an object that is already partly destroyed.
  if (ImageGrid != nullptr) ImageGrid->viewport()->removeEventFilter(this);
  if (LargeImage != nullptr) LargeImage->removeEventFilter(this);
  if (Q != nullptr) Q->CloseUnprepare();
}

// The clause joins the search text to the record link. The all-images grid supplies its own,
// without a link.
std::u16string TkvImagesViewGrid::GetSearchStr() {
  return kvimagegrid::SearchClause(edtSearch->Text(), LinkTable, LinkID, false);
}

void TkvImagesViewGrid::OpenList() {
  Q->CloseUnprepare();
  // ImagesSQL is a format string whose placeholder takes the search clause, so a query passed to
  // the constructor needs that placeholder too.
  Q->RefreshData(Format(ImagesSQL, {SearchStr()}));
  FillGridFromQ();
}

// Rebuilds the grid from the first row of Q. Each pass adds one item and one FRows entry, so grid
// row n and FRows[n] are the same record; adding one without the other would make the actions work
// on the wrong image.
void TkvImagesViewGrid::FillGridFromQ() {
  // Clearing and filling the list moves its current row. With the signals blocked QScroll does not
  // run on a half-filled FRows, but once at the end.
  const QSignalBlocker block(ImageGrid);
  ImageGrid->clear();
  FRows.clear();
  if (Q->Active()) {
    // A query may lack one of these columns. Without ID the rows get 0, which the actions treat as
    // no record.
    TField* id = Q->FindField(u"ID");
    TField* name = Q->FindField(u"Name");
    TField* thumb = Q->FindField(u"ThumbImage");
    for (Q->First(); !Q->Eof(); Q->Next()) {
      TRow r;
      r.ID = id != nullptr ? id->AsInteger() : 0;
      r.Name = name != nullptr ? name->AsString() : u"";
      const QImage picture = ImageFromBytes(FieldBytes(Q, thumb));
      auto* item = new QListWidgetItem(ToQString(r.Name));
      // A row without a usable picture still gets its item, with the name alone.
      if (!picture.isNull()) {
        // The selected picture keeps its own colours (the selection shows
        // on its name): no tint of the highlight over it.
        const QPixmap shown = QPixmap::fromImage(
            picture.scaled(ImageGrid->iconSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        QIcon icon(shown);
        icon.addPixmap(shown, QIcon::Selected);
        item->setIcon(icon);
      }
      ImageGrid->addItem(item);
      FRows.push_back(std::move(r));
    }
  }
  if (!FRows.empty()) ImageGrid->setCurrentRow(0);
  // The signals are still blocked here, so the new current row has to be passed on by a direct
  // call.
  QScroll();
}

void TkvImagesViewGrid::Execute(int32_t aID) {
  // Stored before the test for a hidden grid, so that a Refresh after the grid is shown loads the
  // right record.
  LinkID = aID;
  // A hidden grid runs no query, so callers have to show it before they call Execute.
  if (isHidden()) return;
  if (LinkTable.empty()) throw Exception(u"No LinkTable set to show Images in Viewer");
  OpenList();
  if (FRows.empty()) ShowTimedMessage(u"No image records yet added");
  HideExtraControls();
}

// Releases the query and the pictures but keeps LinkTable and LinkID, so a later Execute or
// Refresh can fill the grid again.
void TkvImagesViewGrid::CloseData() {
  Q->CloseUnprepare();
  // Clearing the list must not set off QScroll while the data is being released.
  const QSignalBlocker block(ImageGrid);
  ImageGrid->clear();
  FRows.clear();
  FLarge = QImage();
  LargeImage->Picture().Clear();
}

// Fits the toolbar to a grid inside a record window: no search box, and the Close button that
// hides the grid.
void TkvImagesViewGrid::HideExtraControls() {
  MainToolbar->SetControlVisible(lblSearch, false);
  MainToolbar->SetControlVisible(edtSearch, false);
  MainToolbar->SetControlVisible(btnHide, true);
  MainToolbar->SetControlVisible(btnClose, false);
}

void TkvImagesViewGrid::Refresh() { Execute(LinkID); }

void TkvImagesViewGrid::btnRefreshClick(TObject*) { Refresh(); }
void TkvImagesViewGrid::btnHideClick(TObject*) { Hide(); }
void TkvImagesViewGrid::btnCloseClick(TObject*) {
  if (OnCloseClick) OnCloseClick();
}

int32_t TkvImagesViewGrid::CurrentRow() const { return ImageGrid->currentRow(); }

void TkvImagesViewGrid::SetCurrentRow(int32_t aRow) {
  // A row outside the list is ignored. That covers the -1 which DeleteClick passes after the last
  // image has gone.
  if (aRow >= 0 && aRow < RowCount()) ImageGrid->setCurrentRow(aRow);
}

int32_t TkvImagesViewGrid::CurrentID() const {
  const int32_t r = CurrentRow();
  // The list reports row -1 when nothing is current; that becomes ID 0, meaning no record.
  return r >= 0 && r < RowCount() ? FRows[size_t(r)].ID : 0;
}

// isHidden reads the grid's own flag, so the answer stays right while the whole window is out of
// sight. The large picture is on view whenever this is false.
bool TkvImagesViewGrid::GridShown() const { return !ImageGrid->isHidden(); }

const QImage& TkvImagesViewGrid::LargeImagePicture() const { return LargeImage->Picture().Image(); }

// Leaves the current row alone when the ID is not in the list, for example because the search
// clause no longer matches the record.
void TkvImagesViewGrid::FindID(int32_t aID) {
  for (int32_t i = 0; i < RowCount(); ++i)
    if (FRows[size_t(i)].ID == aID) {
      SetCurrentRow(i);
      return;
    }
}

// Reads the full picture of the current record, since the list keeps thumbnails. FLarge is emptied
// first, so that a missing record or unusable data shows a blank and not the previous picture.
void TkvImagesViewGrid::LoadLargeImage() {
  FLarge = QImage();
  const int32_t id = CurrentID();
  if (id > 0) {
    TkvQuery q(nullptr);
    q.RefreshData(Format(u" SELECT Image FROM Images WHERE ID = %d ", {id}));
    if (q.Active() && !q.IsEmpty()) FLarge = ImageFromBytes(FieldBytes(&q, q.Fields(0)));
    q.CloseUnprepare();
  }
  LargeImage->Picture().Assign(FLarge);
  LargeImage->update();
}

// Follows the current row: the large picture is reloaded when it is on view, and an Images window
// that is already visible moves to the same record. The ID is not passed on without such a window,
// so browsing the grid leaves the Images object alone.
void TkvImagesViewGrid::QScroll() {
  if (!GridShown()) LoadLargeImage();
  if (TkvBusinessObject* bo = ImagesObject()) {
    TkvHolderWindow* w = bo->ExistingHolderForm();
    if (w != nullptr && w->Visible() && CurrentID() > 0) bo->SetID(CurrentID());
  }
}

// Switches between the grid and the large picture. As it is a toggle, methods that need one
// particular view test GridShown before they call it.
void TkvImagesViewGrid::ShowImageClick(TObject*) {
  if (GridShown()) {
    ImageGrid->SetVisible(false);
    LargeImage->SetVisible(true);
    LoadLargeImage();
    // Key releases come to the control with the focus, and eventFilter handles those of the large
    // picture.
    LargeImage->setFocus();
    btnShowLarge->SetHint(u"Hide large version of image");
  } else {
    // Leaving the large view drops an unfinished crop, which has to be started again from the
    // menu.
    ImageCropping = ImageMarking = false;
    LargeImage->SetVisible(false);
    ImageGrid->SetVisible(true);
    btnShowLarge->SetHint(u"Show large version of image");
  }
}

// Page Down, Up and Right go to the next image; Page Up, Left and Down go to the previous one. At
// either end of the list the key does nothing. The change of row loads the picture through
// QScroll.
void TkvImagesViewGrid::LargeImageKeyUp(uint16_t aKey) {
  const int32_t r = CurrentRow();
  if (aKey == kVkNext || aKey == kVkUp || aKey == kVkRight) {
    if (r + 1 < RowCount()) SetCurrentRow(r + 1);
  } else if (aKey == kVkPrior || aKey == kVkLeft || aKey == kVkDown) {
    if (r > 0) SetCurrentRow(r - 1);
  }
}

void TkvImagesViewGrid::btnFilterClick(TObject*) {
  // The filter's result is shown in the grid, so the large view is left first.
  if (!GridShown()) ShowImageClick(this);
  DBObject()->FilterData(Q, u"Name");
  // The grid is filled from Q as the filter left it. OpenList would close Q and run the unfiltered
  // list query again.
  FillGridFromQ();
  if (FRows.empty())
    ShowMessage(u"Filtered data returned no records.\rIf you are already searching the images table through the "
                u"\"Search Text\" field, perhaps edit the Search Text and try again");
}

// Made on first use, owned by this form and kept. The link that an import sets on it stays until
// the next import.
TkvImageDBProcessor* TkvImagesViewGrid::Logger() {
  if (ImageLogger == nullptr) ImageLogger = new TkvImageDBProcessor(this);
  return ImageLogger;
}

void TkvImagesViewGrid::btnPasteClick(TObject*) {
  // A processor for this one paste, which carries the grid's link so that the new image can be
  // tied to the record.
  TkvImageDBProcessor p(nullptr);
  p.LinkTable = LinkTable;
  p.LinkID = LinkID;
  const int32_t id = p.PasteImageFromClipboard();
  if (id > 1) {
    if (TkvBusinessObject* bo = ImagesObject()) bo->SetID(id);
    // Refresh rebuilds the rows and selects the first, so the search for the new image has to come
    // after it.
    Refresh();
    FindID(id);
  }
}

void TkvImagesViewGrid::miEditSelectedClick(TObject*) {
  if (TkvBusinessObject* bo = ImagesObject()) {
    // When the dataset is one that knows links, it gets this grid's link before SetID is called.
    if (auto* d = dynamic_cast<TkvLinkTableQ*>(bo->Dataset())) {
      d->SetLinkTable(LinkTable);
      d->LinkID = LinkID;
    }
    if (CurrentID() > 0) bo->SetID(CurrentID());
  }
}

void TkvImagesViewGrid::DeleteClick(TObject*) {
  const int32_t id = CurrentID();
  if (id <= 0) return;
  if (!SimpleCheck(u"Delete selected image from the database, permanently! Are you sure?")) return;
  if (!GridShown()) ShowImageClick(this);
  // An open Images window may be showing the record that is about to go, so it is closed before
  // the delete.
  if (TkvBusinessObject* bo = ImagesObject())
    if (bo->ExistingHolderForm() != nullptr) bo->ExistingHolderForm()->Close();
  RunSQLFmt(u"DELETE FROM Images WHERE ID = %d", {id});
  ShowTimedMessageFmt(u"Done: Image ID:%d deleted", {id});
  // Taken before Refresh, which selects row 0. After deleting row 4 of rows 0 to 4, four rows
  // remain and min(4, 3) selects the new last one; in the middle of the list the next image moves
  // into the same row.
  const int32_t row = CurrentRow();
  Refresh();
  SetCurrentRow(std::min(row, RowCount() - 1));
}

void TkvImagesViewGrid::RotateImageClick(TObject*) {
  const int32_t id = CurrentID();
  if (id <= 0) return;
  Logger()->RotateImagesInTable(id, 90);
  Refresh();
  // Refresh has gone back to the first row; this returns to the rotated image.
  FindID(id);
  if (!GridShown()) LoadLargeImage();
}

void TkvImagesViewGrid::btnLoadFromDiskClick(TObject*) {
  ShowMessage(u"Pick one or more files from any folder, the images' file-name will be used to name the records in the "
              u"database. Note that 3 differently sized versions will be saved in \"ThumbImage\", \"MediumImage\" and "
              u"\"LargeImage\" fields of the Images database-table.");
  const std::vector<std::u16string> files = ChooseFiles();
  if (files.empty()) return;
  // The dialog is built once and reused. The date and the description keep what was typed for the
  // last import, while the contributor and the link table are set anew below.
  if (ImageDetailsForm == nullptr) ImageDetailsForm = new TImageDetailsForm(this);
  // Centred over the window the browser stands in (a record window or the
  // main window), its title bar on the screen.
  ImageDetailsForm->PopupParent = dynamic_cast<TForm*>(window());
  ImageDetailsForm->Position = poOwnerFormCenter;
  ImageDetailsForm->SetContributedBy(DBObject()->AuthorName());
  ImageDetailsForm->SetLinkTable(LinkTable);
  ImageDetailsForm->ShowModal();
  TkvImageDBProcessor* logger = Logger();
  // The table is read back from the dialog, where the user may have changed it. The ID comes from
  // the grid, as the dialog has no field for it.
  logger->LinkTable = ImageDetailsForm->LinkTable();
  logger->LinkID = LinkID;
  ShowTimedMessageFmt(u"This may take some time, inserting %d images.", {int32_t(files.size())});
  try {
    logger->InsertMultipleImages(files, ImageDetailsForm->Description());
  } catch (...) {
    // Some images may be stored before the import fails, so the list is read again before the
    // error goes on.
    Refresh();
    throw;
  }
  Refresh();
}

void TkvImagesViewGrid::btnSaveToDiskClick(TObject*) {
  if (!SimpleCheck(Format(u"Save ALL %d images in the Grid to Disk?", {RowCount()}))) return;
  const std::u16string folder = GetGlobalDialogs()->GetDirectory(u"Please select a destination directory", u"");
  if (folder.empty()) {
    ShowMessage(u"User selected cancel");
    return;
  }
  ShowTimedMessage(u"Retrieving Required Data");
  TkvQuery large(nullptr);
  // The order of the columns matters: the code below reads the ID, the name and the three pictures
  // by position, 0 to 4.
  large.RefreshData(Format(u" SELECT I.ID, I.Name, I.ThumbImage, I.MediumImage, I.Image FROM Images I %s ",
                           {SearchStr()}));
  int32_t thumbs = 0, mediums = 0, larges = 0;
  // Closes the query and shows what has been saved. The counts are captured by reference, so the
  // message has the numbers reached at the moment of the call, also after a cancel or an error.
  const auto report = [&]() {
    large.CloseUnprepare();
    std::u16string text = Format(u"%d Thumbnail, %d Medium and %d large images saved to: \r", {thumbs, mediums, larges});
    text += folder;
    ShowMessage(text);
  };
  TkvCheckBoxListForm choose(nullptr);
  choose.AddItems(std::vector<std::u16string>{u"Save \"Thumb-nail\" Image", u"Save \"Medium\" Image",
                                              u"Save \"Large\" Image"});
  for (int32_t i = 0; i < 3; ++i) choose.SetSelected(i, true);
  if (!choose.Execute()) {
    ShowMessage(u"User selected cancel");
    report();
    return;
  }
  const bool saveThumb = choose.GetSelected(0), saveMedium = choose.GetSelected(1), saveLarge = choose.GetSelected(2);
  try {
    if (large.Active())
      for (large.First(); !large.Eof(); large.Next()) {
        const int32_t id = large.Fields(0)->AsInteger();
        std::u16string base = folder;
        // A folder that already ends in a slash or backslash gets no second separator.
        if (!base.empty() && base.back() != u'/' && base.back() != u'\\') base += u"/";
        base += kvimagegrid::ExportBaseName(FrameworkFunctions()->RemoveSpacesCommasStops(large.Fields(1)->AsString()),
                                            id);
        // Saves one size of the current row. An empty field is skipped and not counted. A file
        // that cannot be written throws, which ends the export; the files written before it stay
        // on disk and in the counts.
        const auto save = [&](int32_t aField, const char16_t* aSuffix, int32_t& aCount) {
          const std::vector<uint8_t> bytes = FieldBytes(&large, large.Fields(aField));
          if (bytes.empty()) return;
          std::u16string name = base;
          name += aSuffix;
          if (!WriteFile(name, bytes)) {
            std::u16string text = u"Cannot write the file \"";
            text += name;
            text += u"\"";
            throw Exception(text);
          }
          ++aCount;
        };
        if (saveThumb) save(2, u"-Thumb.jpg", thumbs);
        if (saveMedium) save(3, u"-Medium.jpg", mediums);
        if (saveLarge) save(4, u".jpg", larges);
      }
  } catch (...) {
    // The user learns how many files were saved before the error is passed on.
    report();
    throw;
  }
  report();
}

void TkvImagesViewGrid::CropImageClick(TObject*) {
  // The drag is made on the large picture, so that view has to be open.
  if (GridShown()) ShowImageClick(this);
  // This just arms the crop. The next press of the left button sets ImageMarking and starts the
  // frame.
  ImageCropping = true;
}

void TkvImagesViewGrid::LargeImageMouseDown(int32_t X, int32_t Y) {
  if (!ImageCropping) return;
  // The moving corner starts at the press point too, so the first paint does not draw a frame to
  // the end of an earlier drag.
  XStart = FMouseX = X;
  YStart = FMouseY = Y;
  ImageMarking = true;
}

void TkvImagesViewGrid::LargeImageMouseMove(int32_t X, int32_t Y) {
  // Mouse tracking reports moves with no button held, so both flags are tested before the frame
  // follows the mouse.
  if (!(ImageCropping && ImageMarking)) return;
  FMouseX = X;
  FMouseY = Y;
  LargeImage->update();
}

void TkvImagesViewGrid::LargeImageMouseUp(int32_t X, int32_t Y) {
  if (ImageCropping && ImageMarking && !FLarge.isNull()) {
    // The flags are cleared before the question and the refresh below, because a repaint during
    // either would still draw the frame.
    ImageCropping = false;
    ImageMarking = false;
    LargeImage->update();
    // The drag is in coordinates of the control, which shows the picture scaled, while the cut
    // needs pixels of FLarge. Both sizes are therefore passed.
    const kvimagegrid::TCropRect r = kvimagegrid::CropRect(XStart, YStart, X, Y, LargeImage->Width(),
                                                           LargeImage->Height(), FLarge.width(), FLarge.height());
    // A drag that covers no pixel changes nothing. The crop mode has already ended, so another try
    // starts from the menu.
    if (r.Width() < 1 || r.Height() < 1) return;
    // Keeps the uncropped picture, to be put back if the user declines. The cut is shown as a
    // preview while the question is open.
    const QImage in = FLarge;
    const QImage out = CopyImageRect(in, r.Left, r.Top, r.Width(), r.Height());
    LargeImage->Picture().Assign(out);
    LargeImage->update();
    if (SimpleCheck(u"Save Cropped Image?")) {
      const int32_t id = CurrentID();
      Logger()->UpdateImage(id, out);
      // The cropped image is saved by now; the list is read again for its current thumbnail, and
      // FindID goes back to it.
      Refresh();
      FindID(id);
      if (!GridShown()) LoadLargeImage();
    } else {
      LargeImage->Picture().Assign(in);
      LargeImage->update();
    }
  }
  // Also ends the drag when no picture is loaded. The crop stays armed in that case.
  ImageMarking = false;
}

void TkvImagesViewGrid::resizeEvent(QResizeEvent* E) {
  TForm::resizeEvent(E);
  // The base class has handled the new size by now, so the cells are worked out from the current
  // client area.
  FCells = kvimagegrid::GridCells(ClientWidth(), ClientHeight(), FImageSize);
}

// Sees the events of the large picture and of the grid's viewport before those controls do. True
// ends an event here. Presses, moves and key releases are acted on and then handed to the base
// class's filter.
bool TkvImagesViewGrid::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == LargeImage) {
    switch (aEvent->type()) {
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(aEvent);
        if (m->button() == Qt::LeftButton) LargeImageMouseDown(m->position().toPoint().x(), m->position().toPoint().y());
        break;
      }
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(aEvent);
        LargeImageMouseMove(m->position().toPoint().x(), m->position().toPoint().y());
        break;
      }
      case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(aEvent);
        if (m->button() == Qt::LeftButton) LargeImageMouseUp(m->position().toPoint().x(), m->position().toPoint().y());
        break;
      }
      case QEvent::MouseButtonDblClick:
        ShowImageClick(this);
        return true;
      case QEvent::KeyRelease: {
        const int k = static_cast<QKeyEvent*>(aEvent)->key();
        // Qt's key codes are translated to the Windows virtual key codes that LargeImageKeyUp
        // compares with; 0 marks a key it has no use for.
        const uint16_t vk = k == Qt::Key_PageDown ? kVkNext
                            : k == Qt::Key_PageUp ? kVkPrior
                            : k == Qt::Key_Left   ? kVkLeft
                            : k == Qt::Key_Right  ? kVkRight
                            : k == Qt::Key_Up     ? kVkUp
                            : k == Qt::Key_Down   ? kVkDown
                                                  : 0;
        if (vk != 0) LargeImageKeyUp(vk);
        break;
      }
      case QEvent::ContextMenu: {
        auto* c = static_cast<QContextMenuEvent*>(aEvent);
        pmLargeImage->Popup(c->globalPos().x(), c->globalPos().y());
        return true;
      }
      case QEvent::Paint:
        if (ImageCropping && ImageMarking) {
          // The frame has to lie over the picture, so the picture paints itself first. The filter
          // is off meanwhile, since the event sent here would otherwise come back into this branch
          // without end. Returning true prevents a second painting that would cover the frame.
          LargeImage->removeEventFilter(this);
          QCoreApplication::sendEvent(LargeImage, aEvent);
          LargeImage->installEventFilter(this);
          QPainter p(LargeImage);
          p.setPen(QPen(Qt::red, 1, Qt::DashLine));
          // A drag up or to the left gives a rectangle with negative size. From (90, 80) to (10,
          // 20), normalizing swaps the corners so that it starts at (10, 20).
          p.drawRect(QRect(QPoint(XStart, YStart), QPoint(FMouseX, FMouseY)).normalized());
          return true;
        }
        break;
      default:
        break;
    }
  } else if (ImageGrid != nullptr && aWatched == ImageGrid->viewport() && aEvent->type() == QEvent::ContextMenu) {
    auto* c = static_cast<QContextMenuEvent*>(aEvent);
    pmImage->Popup(c->globalPos().x(), c->globalPos().y());
    return true;
  }
  return TForm::eventFilter(aWatched, aEvent);
}

// ---- TkvAllImagesViewGrid ----

namespace {

// The default list query when the resources cannot be read.
std::u16string AllImagesSQL() {
  // A missing resource, one without an ID or query text, and a failed lookup all give an empty
  // string. The base constructor then takes the default query, so the browser still opens.
  try {
    TkvResource* r = ResourceByName(u"ImagesGrid");
    return r != nullptr && r->ID > 0 && !r->SQLStr.empty() ? r->SQLStr : u"";
  } catch (const std::exception&) {
    return u"";
  }
}

}  // namespace

TkvAllImagesViewGrid::TkvAllImagesViewGrid(TComponent* aOwner) : TkvImagesViewGrid(aOwner, AllImagesSQL()) {
  // The button calls this class's Execute directly, which also renews the record count.
  btnRefresh->OnClick = [this](TObject*) { Execute(0); };
  // Room for a count of up to six digits: a refresh moves nothing after it.
  lblRecordCount->setMinimumWidth(
      QFontMetrics(lblRecordCount->font()).horizontalAdvance(ToQString(Format(u"%d records returned", {999999}))));
  // Runs at each showing and keeps this button hidden, as this grid is closed through btnClose.
  OnShow = [this](TObject*) { MainToolbar->SetControlVisible(btnHide, false); };
}

std::u16string TkvAllImagesViewGrid::GetSearchStr() {
  // The empty table name and ID 0 mean that no record link is passed.
  return kvimagegrid::SearchClause(edtSearch->Text(), u"", 0, true);
}

void TkvAllImagesViewGrid::SetSearchStr(const std::u16string& Value) { edtSearch->SetText(Value); }

// Ignores the ID, since this grid belongs to no record. Unlike the base method it shows itself
// instead of stopping when hidden, and it works without a LinkTable.
void TkvAllImagesViewGrid::Execute(int32_t) {
  LinkID = 0;
  LinkTable.clear();
  Show();
  OpenList();
  lblRecordCount->SetCaption(Format(u"%d records returned", {RowCount()}));
  if (RowCount() == 0) ShowTimedMessage(u"No image records yet added");
}

// ---- The installs ----

namespace {

// Gives the record window's one grid, building it with its tab on first use. Later calls find it
// in ImagesViewGrid, so the record actions share the same grid.
TkvImagesViewGrid* RecordGrid(TkvBusObjForm& aForm) {
  auto* grid = dynamic_cast<TkvImagesViewGrid*>(aForm.ImagesViewGrid);
  if (grid == nullptr) {
    grid = new TkvImagesViewGrid(&aForm);
    aForm.ImagesViewGrid = grid;
    grid->LinkTable = aForm.BusinessObject != nullptr ? aForm.BusinessObject->TableName : u"";
    // Replaces the plain Hide: the focus leaves the page, the page is hidden and the data is
    // released. The form may be captured by reference because it owns the grid and so outlives it.
    grid->btnHide->OnClick = [&aForm, grid](TObject*) {
      aForm.FocusOnFirstPage();
      aForm.PageControl->HidePage(u"Images");
      grid->CloseData();
    };
    aForm.PageControl->AddTab(u"Images", grid, 88, clWhite, true);
    grid->SetAlign(alClient);
  }
  return grid;
}

void ShowRecordGrid(TkvBusObjForm& aForm) {
  TkvImagesViewGrid* grid = RecordGrid(aForm);
  aForm.PageControl->ShowPage(u"Images", true);
  // Show has to come before Execute, which returns early on a hidden grid.
  grid->Show();
  grid->Execute(aForm.RecordID());
  aForm.PageControl->SendFocusToPage(u"Images");
}

void RunRecordImages(TkvBusObjForm& aForm, TkvRecordImagesAction aAction) {
  switch (aAction) {
    case TkvRecordImagesAction::ShowImagesGrid:
      ShowRecordGrid(aForm);
      break;
    case TkvRecordImagesAction::ImportFromDisk:
      // The import uses the grid's LinkTable and LinkID, so the grid is brought to this record
      // first.
      ShowRecordGrid(aForm);
      if (TkvBusinessObject* bo = ImagesObject())
        if (TkvHolderWindow* w = bo->ExistingHolderForm(); w != nullptr && w->Visible()) w->Close();
      RecordGrid(aForm)->btnLoadFromDiskClick(&aForm);
      break;
    case TkvRecordImagesAction::PasteFromClipboard: {
      // A paste needs no grid and opens none, so the link is taken from the form itself.
      TkvImageDBProcessor p(nullptr);
      p.LinkTable = aForm.BusinessObject != nullptr ? aForm.BusinessObject->TableName : u"";
      p.LinkID = aForm.RecordID();
      const int32_t id = p.PasteImageFromClipboard();
      if (id > 1)
        if (TkvBusinessObject* bo = ImagesObject()) bo->SetID(id);
      // A grid that already exists is brought up to date. If it is hidden, Execute just stores the
      // ID.
      if (auto* grid = dynamic_cast<TkvImagesViewGrid*>(aForm.ImagesViewGrid); grid != nullptr && id > 1)
        grid->Execute(aForm.RecordID());
      break;
    }
  }
}

}  // namespace

// Registers a maker for the all-images grid and a runner for a record's image actions, so that
// other code can use the browser without knowing its classes.
void InstallImageBrowser() {
  SetImagesGridMaker([](TComponent* aOwner, const std::u16string& aSearch, std::function<void()> aOnClose) -> TForm* {
    auto* grid = new TkvAllImagesViewGrid(aOwner);
    // The search text has to be in the box before Execute, which builds its first query from it.
    grid->SetSearchStr(aSearch);
    grid->OnCloseClick = std::move(aOnClose);
    grid->Execute(0);
    return grid;
  });
  SetRecordImagesRunner(RunRecordImages);
}
