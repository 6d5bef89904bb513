// The file list and the icons combo (see uFileLists.h).
#include "framework/controls/uFileLists.h"

#include <QKeyEvent>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uEditControls.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiservices.h"

// ---- TkvDBFileList ----

TkvDBFileList::TkvDBFileList(TControl* aOwner) : TPanel(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  SetBevelOuter(bvNone);
  SetCaption(u"");
  SetParent(aOwner);
  Toolbar = new TkvToolbar(this, SharedToolbarImages());
  Toolbar->SetName(u"FileListToolbar");
  CheckList = new TCheckListBox(this);
  CheckList->SetName(u"FileListCheckList");
  CheckList->SetParent(this);
  CheckList->SetAlign(alClient);
  CheckList->OnClickCheck = [this](TObject* s) { CheckListChange(s); };
  CheckList->OnClick = [this](TObject* s) { ListClick(s); };
  CheckList->OnDblClick = [this](TObject* s) { ShowSingleFile(s); };
  CheckList->setCursor(Qt::PointingHandCursor);
  FDataLink->Control = this;
  FDataLink->OnDataChange = [this](TObject*) { DataChange(); };
  FDataLink->OnUpdateData = [this](TObject*) { UpdateData(); };
  SetShowHint(true);
  SetHint(u"Files List: Note you can drag files and drop them onto this list from the Windows File Explorer");
  AddButton = Toolbar->AddButton(u"Add", 58, [this](TObject* s) { AddFilesClick(s); }, u"Add Selected Files");
  RemoveButton =
      Toolbar->AddButton(u"Remove", 2, [this](TObject* s) { RemoveFilesClick(s); }, u"Remove Selected Files");
  OpenFolderButton = Toolbar->AddButtonWithWideCaption(u"Open Folder", 30, [this](TObject* s) { OpenFolderClick(s); },
                                                       u"Open Folder of Selected File");
  OpenButton = Toolbar->AddButton(u"Open", 30, [this](TObject* s) { OpenFilesClick(s); }, u"Open Selected File(s)");
  // Files dragged from the file manager arrive as a drop on the list.
  CheckList->viewport()->setAcceptDrops(true);
  CheckList->OnDropFiles = [this](TObject*, const TFileDrop& aDrop) { DropFiles(aDrop); };
  CheckList->SetAcceptFiles(true);
  UpdateButtons();
}

TkvDBFileList::~TkvDBFileList() {
  // The handlers capture this, so they come off before the data source is detached. Detaching can
  // report a data change, and DataChange would then work on a list that is being torn down.
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
  FDataLink->Control = nullptr;
  FDataLink->SetDataSource(nullptr);
  if (CheckList != nullptr) CheckList->OnClickCheck = nullptr;
}

void TkvDBFileList::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  DataChange();
}

void TkvDBFileList::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  DataChange();
}

std::vector<std::u16string> TkvDBFileList::Files() const {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < CheckList->Count(); ++i) names.push_back(CheckList->Strings(i));
  return names;
}

// Replaces the whole list, so the checks and the current entry go with the old entries. This is
// why EditRecord holds DataChange off while the user works with the checks.
void TkvDBFileList::SetEntries(const std::vector<std::u16string>& aNames) {
  CheckList->BeginUpdate();
  CheckList->Clear();
  for (const std::u16string& n : aNames) CheckList->Add(n);
  CheckList->EndUpdate();
}

void TkvDBFileList::UpdateButtons() {
  // Remove, Open Folder and Open follow the checked entries, not the highlighted one. Add needs no
  // entry and stays enabled.
  const bool any = CheckList->CheckedCount() > 0;
  if (AddButton != nullptr) AddButton->SetEnabled(true);
  for (TToolButton* b : {RemoveButton, OpenFolderButton, OpenButton})
    if (b != nullptr) b->SetEnabled(any);
}

// Asks the data link for edit mode and hands back its answer; on false, AppendFiles and
// RemoveFilesClick leave the list as it is. FKeepEntries is cleared on the exception path too,
// because a flag left set would stop DataChange from showing any later record.
bool TkvDBFileList::EditRecord() {
  // Going into edit shows the record again: the entries and their checks
  // stay as they are.
  FKeepEntries = true;
  bool editing = false;
  try {
    editing = FDataLink->Edit();
  } catch (...) {
    FKeepEntries = false;
    throw;
  }
  FKeepEntries = false;
  return editing;
}

void TkvDBFileList::DataChange() {
  if (FKeepEntries) return;
  TField* f = FDataLink->Field();
  // A null field is read as empty text, and without a field the list is emptied.
  if (f != nullptr)
    SetEntries(SplitCommaText(f->IsNull() ? std::u16string() : f->AsString()));
  else
    SetEntries({});
  DataModified = true;
  UpdateButtons();
}

// The reverse of DataChange: the entries go into the field in list order. CommaText does the
// quoting, so a name with a blank in it comes back as one entry. The checks are not stored.
void TkvDBFileList::UpdateData() {
  TField* f = FDataLink->Field();
  if (f == nullptr) return;
  TStringList list;
  for (const std::u16string& n : Files()) list.Add(n);
  f->SetAsString(list.CommaText());
}

void TkvDBFileList::CheckListChange(TObject*) {
  FDataLink->Modified();
  UpdateButtons();
}

void TkvDBFileList::ListClick(TObject*) {
  UpdateButtons();
  EditRecord();
}

// Edit mode comes first, so that a refused edit leaves the list equal to the field. The field is
// then written at once through UpdateData instead of waiting for the record update. Names already
// in the list are not filtered out.
void TkvDBFileList::AppendFiles(const std::vector<std::u16string>& aNames) {
  if (aNames.empty()) return;
  if (!EditRecord()) return;
  for (const std::u16string& n : aNames) CheckList->Add(n);
  FDataLink->Modified();
  UpdateData();
  UpdateButtons();
}

void TkvDBFileList::AddFilesClick(TObject*) { AppendFiles(EditorDialogs().GetFileNames(u"")); }

void TkvDBFileList::DropFiles(const TFileDrop& aDrop) { AppendFiles(aDrop.Files); }

void TkvDBFileList::RemoveFilesClick(TObject*) {
  if (!SimpleCheck(u"Remove Selected Items?")) return;
  if (!EditRecord()) return;
  // Counts down because a deletion moves the later entries up. Going up with entries 1 and 2
  // checked, deleting 1 would move the old 2 to place 1 and the loop would pass it by.
  for (int32_t i = CheckList->Count() - 1; i >= 0; --i)
    if (CheckList->Checked(i)) CheckList->Delete(i);
  FDataLink->Modified();
  UpdateData();
  ShowTimedMessage(u"Note items are not deleted from your hard drive, only the link to this email is removed");
  UpdateButtons();
}

void TkvDBFileList::OpenFilesClick(TObject*) {
  const int32_t checked = CheckList->CheckedCount();
  // Up to four files open without a question; five or more ask first.
  if (checked > 4 && !SimpleCheck(Format(u"You have chosen to open %d files, may take some time.", {checked}))) return;
  for (int32_t i = 0; i < CheckList->Count(); ++i)
    if (CheckList->Checked(i)) FrameworkFunctions()->OpenFile(CheckList->Strings(i));
}

void TkvDBFileList::OpenFolderClick(TObject*) {
  // The highlighted entry decides. Without one, the first checked entry gives the folder, and with
  // neither nothing happens.
  int32_t at = CheckList->ItemIndex();
  if (at < 0)
    for (int32_t i = 0; i < CheckList->Count() && at < 0; ++i)
      if (CheckList->Checked(i)) at = i;
  if (at < 0) return;
  TkvFrameworkFunctions* f = FrameworkFunctions();
  f->OpenFolder(f->GetFileNamePath(CheckList->Strings(at)));
}

void TkvDBFileList::ShowSingleFile(TObject*) {
  const int32_t at = CheckList->ItemIndex();
  if (at >= 0) FrameworkFunctions()->OpenFile(CheckList->Strings(at));
}

// ---- TkvDBIconsCombo ----

TkvDBIconsCombo::TkvDBIconsCombo(TControl* aOwner, TImageList*)
    : TComboBox(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  SetParent(aOwner);
  SetStyle(csDropDownList);
  SetImages(SharedFrameworkImages());
  SetDropDownCount(15);
  FDataLink->Control = this;
  FDataLink->OnDataChange = [this](TObject*) { DataChange(); };
  FDataLink->OnUpdateData = [this](TObject*) { UpdateData(); };
  OnExit = [this](TObject* s) { ComboExit(s); };
  OnChange = [this](TObject* s) { ComboChange(s); };
  TkvSystemSettings* s = SystemSettings();
  SetShowHint(s == nullptr || s->ApplicationShowHint);
  SetHint(u"press spacebar to show image-list");
}

TkvDBIconsCombo::~TkvDBIconsCombo() {
  // Notification sets FImages to null when the image list is freed first, so a pointer that is
  // still set here belongs to a living list.
  if (FImages != nullptr) FImages->RemoveFreeNotification(this);
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
  FDataLink->Control = nullptr;
  FDataLink->SetDataSource(nullptr);
}

void TkvDBIconsCombo::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  DataChange();
}

void TkvDBIconsCombo::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  DataChange();
}

void TkvDBIconsCombo::SetImages(TImageList* Value) {
  if (FImages != nullptr) FImages->RemoveFreeNotification(this);
  FImages = Value;
  if (Value == nullptr) return;
  // The icons go to the entries added by this call: with 3 entries already there, image 0 lands on
  // entry 3. Entry number and image number are equal as long as the combo was empty before.
  const int32_t first = Items().Count();
  Items().BeginUpdate();
  for (int32_t i = 0; i < Value->Count(); ++i) Items().Add(u"");
  Items().EndUpdate();
  for (int32_t i = 0; i < Value->Count(); ++i) setItemIcon(first + i, Value->Icons(i));
  setIconSize(QSize(Value->Width(), Value->Height()));
  SetWidth(Value->Width() + 24);
  Value->FreeNotification(this);
}

void TkvDBIconsCombo::Notification(TComponent* AComponent, TOperation Operation) {
  TComboBox::Notification(AComponent, Operation);
  // Drops the pointer when the image list is destroyed, or the destructor and SetImages would call
  // into freed memory.
  if (Operation == opRemove && AComponent == FImages) FImages = nullptr;
}

void TkvDBIconsCombo::DataChange() {
  // Choosing an entry from code can fire OnChange. While FShowing is set ComboChange ignores it,
  // so showing a record does not put it into edit.
  FShowing = true;
  TField* f = FDataLink->Field();
  int32_t index = -1;
  if (f != nullptr && !f->IsNull() && !f->AsString().empty()) {
    try {
      index = f->AsInteger();
    } catch (const Exception&) {
      index = -1;
    }
  }
  // A text that is no number, a negative index and an index past the last entry all show as no
  // choice.
  SetItemIndex(index >= 0 && index < Items().Count() ? index : -1);
  FShowing = false;
}

void TkvDBIconsCombo::UpdateData() {
  TField* f = FDataLink->Field();
  if (f != nullptr) {
    if (ItemIndex() > 0)
      f->SetAsInteger(ItemIndex());
    else
      f->Clear();
  }
  DataModified = false;
}

void TkvDBIconsCombo::ComboChange(TObject*) {
  if (FShowing) return;
  // Read before Edit, because going into edit may show the record again and put the stored index
  // back into the combo.
  const int32_t index = ItemIndex();
  TDataSet* ds = FDataLink->DataSet();
  if (ds != nullptr && ds->State() != dsEdit && ds->State() != dsInsert && !FDataLink->Edit()) {
    // The edit was refused, so the combo goes back to what the field holds.
    DataChange();
    return;
  }
  TField* f = FDataLink->Field();
  if (f == nullptr) return;
  FDataLink->Modified();
  if (index > 0)
    f->SetAsInteger(index);
  else
    f->Clear();
}

void TkvDBIconsCombo::ComboExit(TObject*) {
  if (!DataModified) return;
  FDataLink->UpdateRecord();
  DataModified = false;
}

void TkvDBIconsCombo::keyPressEvent(QKeyEvent* E) {
  // The space bar opens and closes the list. The event is accepted here and does not reach the
  // base class, which would treat the blank as typed text.
  if (E->key() == Qt::Key_Space) {
    E->accept();
    if (view() != nullptr && view()->isVisible())
      hidePopup();
    else
      showPopup();
    return;
  }
  TComboBox::keyPressEvent(E);
}
