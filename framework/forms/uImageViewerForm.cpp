// The image editor window (see uImageViewerForm.h).
#include "framework/forms/uImageViewerForm.h"

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uGlobalDialogs.h"
#include "platform/core/zqbstreams.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbstdctrls.h"
#include "platform/zqbpltext.h"

namespace {

// Shows the JPEG picture of one record and lets the user load, clear, save or export it. ShowImage
// names the field, table and ID; SetID then reads the row through the shared local query into
// jpgImage, and ShowJPEG puts it on screen. FState steers both the buttons and the kind of save:
// clearing a row of Images deletes it and keeps its link values, so that a picture loaded next is
// inserted as a new row, while one loaded over a stored picture updates its row. Images is written
// through ImageLogger, which the installed maker supplies on saving; other tables get an SQL
// update.
TkvImageStoreWriterMaker& WriterMaker() {
  static TkvImageStoreWriterMaker maker;
  return maker;
}

TkvImageViewerForm*& GlobalViewer() {
  static TkvImageViewerForm* form = nullptr;
  return form;
}

std::filesystem::path PathOf(const std::u16string& aName) { return std::filesystem::path(zqbpl::Utf16ToUtf8(aName)); }

// The destructor puts back the cursor found at construction, so an early return or an exception in
// a handler cannot leave the hourglass showing.
class THourGlass {
 public:
  THourGlass() : FPrevious(Screen()->Cursor()) { Screen()->SetCursor(crHourGlass); }
  ~THourGlass() { Screen()->SetCursor(FPrevious); }

 private:
  TCursor FPrevious;
};

}  // namespace

TkvImageStoreWriter::~TkvImageStoreWriter() = default;
// A window picks the maker up at its next save, provided it holds no ImageLogger yet; a writer
// made earlier stays in use.
void SetImageStoreWriterMaker(TkvImageStoreWriterMaker aMaker) { WriterMaker() = std::move(aMaker); }

TkvImageViewerForm::TkvImageViewerForm(TComponent* aOwner)
    : TkvBaseInputForm(aOwner), jpgImage(std::make_unique<TJPEGImage>()) {
  // Runs before the settings below because they replace its dialog colour, as well as the border
  // and size chosen by the base constructor.
  TkvBaseInputForm::CreateGUI();
  SetBorderIcons(true);
  SetBorderStyle(bsSizeable);
  SetWidth(600);
  SetHeight(600);
  SetCaption(u"Image Edit Form");
  SetColor(clWhite);
  imgUlmexLogo->SetVisible(false);
  MainToolbar = new TkvToolbar(this);
  MainToolbar->SetColor(clWhite);
  MainToolbar->AddClose([this](TObject* s) { CloseClick(s); }, 0, u"&Close");
  tbLoad = MainToolbar->AddButtonWithWideCaption(u"Load Image", 56, [this](TObject* s) { LoadImageClick(s); },
                                                 u"Choose an image from disk to insert into this record");
  tbClear = MainToolbar->AddButtonWithWideCaption(u"Clear Image", 105, [this](TObject* s) { ClearImageClick(s); },
                                                  u"Permanently remove this image from this record in the database");
  tbExport = MainToolbar->AddButtonWithWideCaption(u"Export Image", 12, [this](TObject* s) { ExportImageClick(s); },
                                                   u"Save the image data from this record to a file on disk");
  tbSave = MainToolbar->AddButtonWithWideCaption(u"Save Image to Database", 60,
                                                 [this](TObject* s) { SaveImageClick(s); }, u"");
  MainImage = new TImage(this);
  MainImage->SetParent(this);
  MainImage->SetAlign(alClient);
  MainImage->SetCenter(true);
  MainImage->SetProportional(true);
  MainImage->SetStretch(true);
  MainImage->setMinimumSize(20, 20);
  // Asks only while a loaded picture is unsaved (Changed or Updated); in the other states CanClose
  // keeps the value it came with.
  OnCloseQuery = [this](TObject*, bool& CanClose) {
    if (FState == ifsChanged || FState == ifsUpdated)
      CanClose = SimpleCheck(u"New image has been loaded, but not yet saved, closing will lose the data.\rAre you "
                             u"sure you want to close?");
  };
  // Comes after the toolbar is built, because SetState uses all four button pointers.
  SetState(ifsEmpty);
}

// Clears the global pointer when this is the shared window, so that Global() makes a new one
// instead of returning a freed one. Another instance leaves it alone.
TkvImageViewerForm::~TkvImageViewerForm() {
  if (GlobalViewer() == this) GlobalViewer() = nullptr;
}

// The window is made without an owner, so ReleaseGlobal has to free it.
TkvImageViewerForm* TkvImageViewerForm::Global() {
  if (GlobalViewer() == nullptr) GlobalViewer() = new TkvImageViewerForm(nullptr);
  return GlobalViewer();
}

void TkvImageViewerForm::ReleaseGlobal() { delete GlobalViewer(); }

// The order matters: SetID builds its query from the field and table name, so both must be set
// first. SetTableName also moves the state to Loaded, which enables loading even for a record
// whose picture is null.
void TkvImageViewerForm::ShowImage(const std::u16string& aFieldName, int32_t aID, const std::u16string& aTableName) {
  SetDataField(aFieldName);
  SetTableName(aTableName);
  SetID(aID);
  if (!isVisible()) Show();
  raise();
  activateWindow();
}

void TkvImageViewerForm::SetDataField(const std::u16string& Value) { FDataField = Value; }

void TkvImageViewerForm::SetTableName(const std::u16string& Value) {
  FTableName = Value;
  SetState(ifsLoaded);
}

// The state and the buttons change together here; assigning FState directly would leave the
// buttons of the former state enabled.
void TkvImageViewerForm::SetState(TImageFormState Value) {
  FState = Value;
  const TkvImageButtons b = ImageButtonsOf(Value);
  tbClear->SetEnabled(b.Clear);
  tbLoad->SetEnabled(b.Load);
  tbSave->SetEnabled(b.Save);
  tbExport->SetEnabled(b.Export);
}

void TkvImageViewerForm::SetImageFileName(const std::u16string& Value) {
  FImageFileName = Value;
  SetCaption(FrameworkFunctions()->GetFileNameWithoutPath(Value));
}

// Has to follow every replacement of jpgImage, since the image control shows its own Picture. An
// empty image clears that Picture instead of being assigned.
void TkvImageViewerForm::ShowJPEG() {
  if (jpgImage->Empty())
    MainImage->Picture().Clear();
  else
    MainImage->Picture().Assign(*jpgImage);
  MainImage->update();
}

void TkvImageViewerForm::SetID(int32_t Value) {
  // With a table name set the row is read even when the ID is unchanged, because the same ID may
  // now mean another table or field, or a changed picture.
  if (!FTableName.empty() || (Value != FID && !FDataField.empty())) {
    TkvQuery* q = DBObject()->LocalQ();
    try {
      q->CloseUnprepare();
      q->RefreshData(Format(u" SELECT Name, \"%s\" FROM \"%s\" WHERE ID = %d ", {FDataField, FTableName, Value}));
      // The shared query reports its own failure and stays closed.
      if (!q->Active() || q->FieldCount() < 2) throw Exception(u"no picture column");
      // A missing row and a null picture are treated alike: the view is emptied and no message
      // appears.
      TField* picture = !q->IsEmpty() ? q->Fields(1) : nullptr;
      if (picture == nullptr || picture->IsNull()) {
        jpgImage = std::make_unique<TJPEGImage>();
        ShowJPEG();
      } else {
        SetImageFileName(q->Fields(0)->AsString());
        // The stream lives in this block only, so it is freed before the query under it is closed,
        // also when decoding throws.
        std::unique_ptr<TStream> blob(q->CreateBlobStream(picture, bmRead));
        TMemoryStream bytes;
        bytes.CopyFrom(*blob, 0);
        bytes.SetPosition(0);
        // Decoded into a separate image first: if LoadFromStream throws, jpgImage still holds the
        // former picture.
        auto image = std::make_unique<TJPEGImage>();
        image->LoadFromStream(bytes);
        jpgImage = std::move(image);
        ShowJPEG();
        SetState(ifsLoaded);
      }
      q->CloseUnprepare();
    } catch (const std::exception&) {
      q->CloseUnprepare();
      ShowMessage(Format(u"Sorry, unable to find \"%s\" table, containing a \"Name\" and \"%s\" field.",
                         {FTableName, FDataField}) +
                  u"\rCannot display image");
    }
  }
  FID = Value;
}

void TkvImageViewerForm::SizeFormToImageSize() {
  const int32_t aHeight = MainImage->Picture().Height(), aWidth = MainImage->Picture().Width();
  // Used for the trace line only; FitImageWindow works out its own. The test avoids a division by
  // zero when no picture is shown.
  const double ratio = aWidth > 0 ? double(aHeight) / double(aWidth) : 0.0;
  TraceMessageFmt(u"Height is %d width is %d. AHeight is %d aWidth is %d, Ratio is %f",
                  {Height(), Width(), aHeight, aWidth, ratio});
  TMonitor m = Screen()->Monitors(0);
  // The loop does not stop at a match, so the last monitor that reports a size is taken: with two
  // such monitors, Monitors(1).
  if (Screen()->MonitorCount() > 1)
    for (int32_t i = 0; i < Screen()->MonitorCount(); ++i)
      if (Screen()->Monitors(i).Height + Screen()->Monitors(i).Width >= 1) m = Screen()->Monitors(i);
  const TkvImageWindowFit fit =
      FitImageWindow(aWidth, aHeight, TkvImageMonitor{m.Left, m.Top, m.Width, m.Height}, MainToolbar->Height());
  // A small picture still leaves room for every toolbar button (they would
  // go behind the toolbar's overflow arrow), kept on the monitor.
  const int32_t width = std::min(std::max(fit.ClientWidth, int32_t(MainToolbar->sizeHint().width())), m.Width);
  // fit.Left was centred for the picture's width, so a wider toolbar could push the window past
  // the right edge. On an 800 wide monitor at 0, a 100 wide picture gives Left 325; with a toolbar
  // of 600 the limit is 800 - 600 = 200, and 200 is used.
  SetLeft(std::max(m.Left, std::min(fit.Left, m.Left + m.Width - width)));
  SetTop(fit.Top);
  SetClientHeight(fit.ClientHeight);
  SetClientWidth(width);
}

void TkvImageViewerForm::LoadImageClick(TObject* /*Sender*/) {
  // A save needs a table and a positive ID to write to, so without them no file is asked for.
  if (FID <= 0 || FTableName.empty()) {
    ShowTimedMessage(u"ReadOnly Data, cannot Insert image, no Image ID supplied.");
    return;
  }
  SetImageFileName(GetGlobalDialogs()->GetPictureFileName());
  if (!IsJPGFileName(FImageFileName)) {
    ShowTimedMessage(u"File must be a JPG");
    return;
  }
  // The whole file is read and decoded before jpgImage is replaced. On failure the message is
  // shown and the picture and state stay as they were.
  try {
    std::ifstream in(PathOf(FImageFileName), std::ios::binary);
    if (!in) throw Exception(Format(u"Unable to find file \"%s\", cannot continue.", {FImageFileName}));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TMemoryStream stream;
    stream.Write(bytes.data(), int32_t(bytes.size()));
    stream.SetPosition(0);
    auto image = std::make_unique<TJPEGImage>();
    image->LoadFromStream(stream);
    jpgImage = std::move(image);
    ShowJPEG();
  } catch (const Exception& e) {
    ShowTimedMessage(e.Message());
    return;
  }
  // From Cleared the state becomes Changed, for which SaveImageClick inserts a new Images row, the
  // old one having been deleted; from Loaded it becomes Updated, for which the existing row is
  // rewritten.
  SetState(FState == ifsCleared ? ifsChanged : ifsUpdated);
}

void TkvImageViewerForm::ClearImageClick(TObject* /*Sender*/) {
  if (FTableName.empty()) {
    ShowTimedMessage(u"ReadOnly Data, cannot clear image");
    return;
  }
  if (MessageDlg(u"Clear Current Image-Data from the Record, are you sure?\rImage will be permanently deleted.",
                 mtWarning, mbOK | mbCancel) != mrOk)
    return;
  THourGlass busy;
  // In other tables the picture is one column of a record, so only that column is set to null; in
  // Images the whole row is the picture and is deleted.
  if (FTableName != u"Images") {
    RunSQLFmt(u" UPDATE \"%s\" SET \"%s\" = null WHERE ID = %d ", {FTableName, FDataField, FID});
  } else {
    TkvQuery* q = DBObject()->LocalQ();
    q->CloseUnprepare();
    // Must run before the delete: InsertImage needs these link values for the replacement row. A
    // null LinkID is taken as 0 and a null Preferred as false.
    q->RefreshData(Format(u" SELECT LinkTable, LinkID, Preferred FROM Images \r WHERE ID = %d ", {FID}));
    if (q->Active() && !q->IsEmpty()) {
      LinkTable = q->Fields(0)->AsString();
      LinkID = q->Fields(1)->IsNull() ? 0 : q->Fields(1)->AsInteger();
      Preferred = !q->Fields(2)->IsNull() && q->Fields(2)->AsBoolean();
    }
    q->CloseUnprepare();
    RunSQLFmt(u" DELETE FROM \"Images\"  WHERE ID = %d ", {FID});
  }
  jpgImage = std::make_unique<TJPEGImage>();
  ShowJPEG();
  SetState(ifsCleared);
}

void TkvImageViewerForm::ExportImageClick(TObject* /*Sender*/) {
  const std::u16string name = GetGlobalDialogs()->GetSaveFileName(u"jpg", FImageFileName, u"JPEG Image File|*.jpg");
  if (name.empty()) {
    ShowTimedMessage(u"Cancelled");
    return;
  }
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  const std::vector<uint8_t>& data = jpgImage->Data();
  if (!data.empty()) out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  // Closed before the test, because closing writes out buffered data and may be the first step to
  // fail on a full disk.
  out.close();
  if (!out) {
    ShowTimedMessage(Format(u"Unable to write file \"%s\"", {name}));
    return;
  }
  ShowTimedMessageFmt(u"Done, pictured exported to: \"%s\"", {Variant(name)});
}

void TkvImageViewerForm::SaveImageClick(TObject* /*Sender*/) {
  ShowTimedMessage(Format(u"Saving image to the \"%s\" data-table. ", {FTableName}));
  if (ImageLogger == nullptr && WriterMaker()) ImageLogger = WriterMaker()();
  if (FImageFileName.empty()) {
    ShowMessage(u"Image File Name has not been set to allow picture to be saved.Please pick an image file, using the "
                u"\"Load Image\" button to continue.");
    return;
  }
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as not found. The
  // bytes saved come from jpgImage, not from a second reading of this file.
  if (!std::filesystem::is_regular_file(PathOf(FImageFileName), ec)) {
    ShowMessage(Format(u"Unable to find file \"%s\", cannot continue.", {FImageFileName}));
    return;
  }
  THourGlass busy;
  try {
    if (FTableName != u"Images") {
      TkvQuery* q = DBObject()->LocalQ();
      q->CloseUnprepare();
      q->SQL()->SetText(Format(u" UPDATE \"%s\" SET \"%s\" = :ImageData WHERE ID = %d ", {FTableName, FDataField, FID}));
      TParam* p = q->ParamByName(u"ImageData");
      p->SetDataType(ftBlob);
      const std::vector<uint8_t>& data = jpgImage->Data();
      // The string is built from the byte range, not from a C string, so zero bytes inside the
      // JPEG do not cut it short.
      p->SetValue(Variant::FromAnsiString(std::string(data.begin(), data.end())));
      q->ExecSQL();
      q->CloseUnprepare();
      ShowTimedMessage(Format(u"Image updated in \"%s\" data-table ... ", {FTableName}));
    } else {
      // Ends in the handler below, so the user sees the general failure message. Other tables can
      // be saved without a store.
      if (ImageLogger == nullptr) throw Exception(u"No image store installed");
      if (FState == ifsChanged) {
        ImageLogger->InsertImage(LinkTable, LinkID, FImageFileName, Preferred, *jpgImage);
        DBObject()->LogEditHistory(FTableName, u"Ins", -1, FID);
        ShowTimedMessage(u"Image inserted into \"Images\" data-table ... ");
      } else {
        ImageLogger->UpdateImage(FID, *jpgImage);
        DBObject()->LogEditHistory(FTableName, u"Upd", -1, FID);
        ShowTimedMessage(u"Image updated in \"Images\" data-table ... ");
      }
    }
  } catch (const std::exception&) {
    // An exception may have skipped the close after ExecSQL, and the query is shared with other
    // code.
    DBObject()->LocalQ()->CloseUnprepare();
    ShowTimedMessage(u"Insertion Failed, problem accessing table, perhaps master record is being edited. \rIf so, "
                     u"post master record & retry.");
    AddToMessageLog(u"Error",
                    Format(u"Image Insertion Failed, problem accessing table, perhaps master record is being edited? "
                           u"<br>If so, post master record & retry.<br> Picture File Name: \"%s\"<br>Images "
                           u"TableName: \"%s\"<br>",
                           {FImageFileName, FTableName}),
                    u"", u"", true, true);
  }
  SetState(ifsLoaded);
}

void TkvImageViewerForm::CloseClick(TObject* /*Sender*/) { Close(); }
