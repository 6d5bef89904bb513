/*
 * Builds the editing form of a database record: fields of a dataset become bound editors in layout
 * items, chosen first by field name and then by data type. The editors bind to one data source
 * owned by the layout, so moving to another record refreshes them together. Default items are
 * built first; the Substitute methods then exchange single editors for lookups, combos, memos or
 * bars, and saved settings are applied last. One layout class drives those exchanges from the
 * table's foreign keys and column hints and keeps its arrangement in the database, or in a file
 * while offline. A read-only panel follows a master field and shows its rows as a form or a grid.
 * Openers and view editors are plugged in through process-wide function slots.
 */
#include "framework/layouts/uDataLayouts.h"

#include <QHeaderView>
#include <QStandardPaths>
#include <QTableView>

#include <cmath>
#include <filesystem>

#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uResources.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uFileLists.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uLongTextEdits.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uLiveQuery.h"
#include "framework/data/uSystemDB.h"
#include "framework/layouts/uDataLayoutsLogic.h"
#include "framework/layouts/uGrids.h"
#include "framework/layouts/uLayoutControllersLogic.h"
#include "platform/core/zqbsysutils.h"
#include "platform/grid/zqbgridview.h"
#include "platform/gui/zqbdbeditors.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// The slot is allocated on first use and not deleted, so it can be set or read during start-up and
// shutdown, whatever the order in which other statics are built or destroyed.
TkvLayoutMemoOpener& MemoOpener() {
  static TkvLayoutMemoOpener* opener = new TkvLayoutMemoOpener;  // lives to the end of the process
  return *opener;
}

// Holds the factories of the view editors. An empty factory is a normal state: users of the slot
// test it before calling and either throw or skip the editor.
TkvLayoutViewEditors& ViewEditors() {
  static TkvLayoutViewEditors* editors = new TkvLayoutViewEditors;  // lives to the end of the process
  return *editors;
}

// An empty opener is allowed here too; ImageClick then ignores the double-click.
TkvLayoutImageOpener& ImageOpener() {
  static TkvLayoutImageOpener* opener = new TkvLayoutImageOpener;  // lives to the end of the process
  return *opener;
}

// Hints are shown when there are no system settings to say otherwise.
bool ShowsHints() {
  TkvSystemSettings* s = SystemSettings();
  return s == nullptr || s->ApplicationShowHint;
}

// Takes the control out of the tab order but still lets a mouse click focus it, so its text can be
// reached without slowing down keyboard entry.
void NoTabStop(TControl* aControl) { aControl->Widget()->setFocusPolicy(Qt::ClickFocus); }

// The system settings' editor font.
void UseGUIFont(TControl* aControl) {
  // Starts from the control's present font and overwrites just what the settings give: an empty
  // name or a size of 0 or less keeps the control's own, as do style and colour.
  TFont f = aControl->Font();
  if (TkvSystemSettings* s = SystemSettings()) {
    if (!s->GUIFontName.empty()) f.Name = s->GUIFontName;
    if (s->GUIFontSize > 0) f.Size = s->GUIFontSize;
  }
  aControl->SetFont(f);
}

// Adds bold and the read-only colour to the font the control has now, so it has to run after
// UseGUIFont if the configured name and size are to survive along with the emphasis.
void StyleFont(TControl* aControl, bool aBold, bool aReadOnlyText) {
  TFont f = aControl->Font();
  if (aBold) f.Style |= fsBold;
  if (aReadOnlyText) f.Color = kDataLayoutReadOnlyText;
  aControl->SetFont(f);
}

// The calculator of a layout: the field's value in the settings' number
// pattern. A pattern whose text would not read back as the value (a
// currency sign, say) gives way to the editor's own form, so that an edit
// never writes another number than the one shown.
class TkvLayoutCalculatorEdit : public TkvDBCalculatorEdit {
  ZQB_CLASS(TkvLayoutCalculatorEdit, TkvDBCalculatorEdit)
 public:
  // An empty pattern is valid and turns the special formatting off; ShowField then leaves the text
  // as the base class made it.
  TkvLayoutCalculatorEdit(TComponent* aOwner, const std::u16string& aPattern)
      : TkvDBCalculatorEdit(aOwner), FPattern(aPattern) {}

 protected:
  // Runs when the field's value is to be displayed. The base class fills in its own text first,
  // and the pattern's text replaces it only when it reads back as the same number.
  void ShowField(TField* Field) override {
    TkvDBCalculatorEdit::ShowField(Field);
    // Blank values stay blank: a null field would otherwise be formatted as the number AsFloat
    // returns for it.
    if (FPattern.empty() || Field == nullptr || Field->IsNull()) return;
    const double value = Field->AsFloat();
    std::u16string text;
    try {
      text = FormatFloat(FPattern, value);
    } catch (const std::exception&) {
      // A pattern that FormatFloat rejects leaves the base class's text standing.
      return;
    }
    // Kept so that the editor's own form can be put back after the trial with the pattern.
    const std::u16string own = Text();
    SetText(text);
    // The tolerance is relative for values above 1 and 1e-9 below that. With 1234.567 shown as
    // 1,234.57 the text reads back as 1234.57; the difference of 0.003 exceeds about 0.0000012, so
    // the unrounded form returns. A plain 1234.5 shown as 1,234.50 passes and keeps the pattern.
    if (std::fabs(Value() - value) > 1e-9 * std::max(1.0, std::fabs(value))) SetText(own);
  }

 private:
  std::u16string FPattern;
};

}  // namespace

void SetLayoutMemoOpener(TkvLayoutMemoOpener aOpener) { MemoOpener() = std::move(aOpener); }
// Replaces the whole set, so factories left empty in aEditors are cleared. AddLayoutViewEditors is
// the one that merges.
void SetLayoutViewEditors(TkvLayoutViewEditors aEditors) { ViewEditors() = std::move(aEditors); }
// Overwrites just the factories that are filled in aEditors, which lets several modules each
// register their own editors without wiping those registered before.
void AddLayoutViewEditors(const TkvLayoutViewEditors& aEditors) {
  TkvLayoutViewEditors& e = ViewEditors();
  if (aEditors.HtmlEditor) e.HtmlEditor = aEditors.HtmlEditor;
  if (aEditors.HtmlMemo) e.HtmlMemo = aEditors.HtmlMemo;
  if (aEditors.IDListViewer) e.IDListViewer = aEditors.IDListViewer;
  if (aEditors.ListView) e.ListView = aEditors.ListView;
}
const TkvLayoutViewEditors& LayoutViewEditors() { return ViewEditors(); }
void SetLayoutImageOpener(TkvLayoutImageOpener aOpener) { ImageOpener() = std::move(aOpener); }

// ---- TkvBaseDBLayout ------------------------------------------------------------------------

TkvBaseDBLayout::TkvBaseDBLayout(TComponent* aOwner, const std::u16string& aIniName)
    : TkvBaseLayout(aOwner, aIniName) {
  // The base built its popup before this class was there.
  AddResetItem();
  // Owned by the layout and bound to by the editors below. The dataset is attached later, and
  // until then TableName gives an empty name and FindField gives false.
  Datasource = new TDataSource(this);
}

// Detaches the dataset without deleting it; the layout does not own the dataset it was given.
TkvBaseDBLayout::~TkvBaseDBLayout() {
  // The editors' links leave the source before it goes.
  if (Datasource != nullptr) Datasource->SetDataSet(nullptr);
}

// While the base constructor runs, a call of CreateGUI reaches the base version and not this one,
// so the constructor adds the reset item itself and this override serves calls made on the
// finished object.
void TkvBaseDBLayout::CreateGUI() {
  TkvBaseLayout::CreateGUI();
  AddResetItem();
}

// Sets the default width and appends a separator and the reset item to the current popup. Each
// call adds a further pair, and miResetConfig points to the newest, so it belongs to one freshly
// built popup.
void TkvBaseDBLayout::AddResetItem() {
  TraceMessageFmt(u"\"%s\" %s Start of TkvBaseDBLayout.CreateGUI", {std::u16string(ClassName()), Name()});
  SetWidth(kDataLayoutWidth);
  TPopupMenu* popup = Popup();
  TMenuItem* separator = new TMenuItem(popup);
  separator->SetCaption(u"-");
  popup->Items()->Add(separator);
  miResetConfig = new TMenuItem(popup);
  miResetConfig->SetCaption(kDataLayoutResetCaption);
  miResetConfig->ImageIndex = kDataLayoutResetImage;
  miResetConfig->OnClick = [this](TObject* Sender) { ResetLayoutSettings(Sender); };
  // Decided once, when the item is made: a later log-on does not change it. The connection is
  // tested first so that DBObject is not asked while offline. The level must be above
  // kDataLayoutResetLevel; being equal to it is not enough.
  miResetConfig->Enabled = DBConnected && DBObject()->GetSecurityLevel() > kDataLayoutResetLevel;
  popup->Items()->Add(miResetConfig);
}

// Only a live query knows its table. Any other dataset, or none, gives an empty name, and callers
// treat that as "no table" instead of as an error.
std::u16string TkvBaseDBLayout::TableName() const {
  if (Datasource == nullptr) return u"";
  auto* live = dynamic_cast<TkvLiveQuery*>(Datasource->DataSet());
  return live != nullptr ? live->TableName() : u"";
}

// Tells whether the attached dataset has the field, which is not the same as the layout having an
// item for it; FindItemByFieldName answers that.
bool TkvBaseDBLayout::FindField(const std::u16string& aFieldName) const {
  TDataSet* d = Datasource != nullptr ? Datasource->DataSet() : nullptr;
  return d != nullptr && d->FindField(aFieldName) != nullptr;
}

// The new item is looked up through the control's name, so the control must be named before it
// comes here. Without a name the left alignment could not be applied.
void TkvBaseDBLayout::PlaceSpecial(TControl* aControl, bool aKeepWidth) {
  AddControl(aControl, true, false);
  // Left alignment keeps the control at the width it was given instead of letting the item stretch
  // it.
  if (aKeepWidth)
    if (TLayoutItem* item = FindItemByFieldName(aControl->Name())) item->SetAlignHorz(ahLeft);
}

// Gives fields with a known name their own editor, ahead of any choice by data type. True means
// that the field has been dealt with and the caller must not build a default editor as well.
bool TkvBaseDBLayout::SpecialFieldControl(const std::u16string& aFieldName) {
  const TkvSpecialField kind = SpecialFieldOf(aFieldName);
  switch (kind) {
    case sfNone:
      return false;
    case sfAuthor: {
      auto* label = new TkvROLULabel(this, u"AuthorLU");
      label->SetName(SpecialControlName(kind, aFieldName));
      label->SetDataField(aFieldName);
      label->SetDataSource(Datasource);
      NoTabStop(label);
      PlaceSpecial(label, false);
      return true;
    }
    case sfTopID:
      AddTopControl(aFieldName);
      return true;
    case sfStampDate: {
      auto* edit = new TkvDBDateEdit(this, Datasource, aFieldName);
      edit->SetName(SpecialControlName(kind, aFieldName));
      edit->SetWidth(100);
      // Read-only whatever the dataset allows, at every record.
      edit->SetBindingReadOnly(true);
      // Bold and the read-only colour are only the look; the protection is the binding's read-only
      // flag set above.
      StyleFont(edit, true, true);
      NoTabStop(edit);
      PlaceSpecial(edit, true);
      return true;
    }
    case sfPercent: {
      auto* bar = new TkvDBProgressBar(this);
      bar->SetName(SpecialControlName(kind, aFieldName));
      bar->SetDataSource(Datasource);
      bar->SetDataField(aFieldName);
      bar->SetHint(u" Percentage data for: " + aFieldName);
      bar->SetShowHint(ShowsHints());
      PlaceSpecial(bar, false);
      return true;
    }
    case sfDayOfWeek:
      AddDOWCombo(aFieldName);
      return true;
  }
  // Reached only by a kind that no case handles; the field then gets the default editor for its
  // type.
  return false;
}

// Shows the field as a label across the top of the layout. The caption is set though hidden, so
// the item still carries the field's name.
void TkvBaseDBLayout::AddTopControl(const std::u16string& aFieldName) {
  BeginUpdate();
  auto* label = new TkvIDLabel(this, TableName());
  label->SetName(aFieldName);
  label->SetDataField(aFieldName);
  label->SetDataSource(Datasource);
  TLayoutItem* item = Root()->CreateItem(LayoutItemName(aFieldName), label);
  item->SetCaption(aFieldName);
  item->SetShowCaption(false);
  item->SetAlignHorz(ahClient);
  item->SetAlignVert(avTop);
  EndUpdate();
}

// Hands the field's default editor to the base class, which does the grouping; the shared name is
// the field's. A null field is ignored.
void TkvBaseDBLayout::AddGroupedControl(TField* aField) {
  if (aField == nullptr) return;
  TkvBaseLayout::AddGroupedControl(CreateDefaultControl(aField), aField->FieldName(), u"");
}

// Creates the item of an ordinary field. Item and control both carry the field's index in the
// dataset as Tag, so either one leads back to the field order.
void TkvBaseDBLayout::PlaceInItem(TControl* aControl, const std::u16string& aFieldName, int32_t aIndex) {
  TLayoutItem* item = Root()->CreateItem(LayoutItemName(aFieldName), aControl);
  item->SetCaption(aFieldName);
  item->SetShowCaption(true);
  item->Tag = aIndex;
  aControl->Tag = aIndex;
  // Each default editor keeps the width of its kind.
  item->SetAlignHorz(ahLeft);
}

// Makes the first, generic version of the form; substitutions by the derived class or by callers
// need these items to exist already.
void TkvBaseDBLayout::CreateDefaultLayoutItems() {
  TraceMessageFmt(u"\"%s\" %s Start of TkvBaseDBLayout.CreateDefaultLayoutItems, %d controls",
                  {std::u16string(ClassName()), Name(), int32_t(AbsoluteItems().size())});
  if (DefaultLayoutItemsCreated) return;
  // Set before the work, so the build runs once for a layout, whatever comes of it. A call without
  // a dataset counts as that one run, which is why the dataset has to be attached first.
  DefaultLayoutItemsCreated = true;
  TDataSet* d = Datasource->DataSet();
  if (d != nullptr) {
    BeginUpdate();
    try {
      for (int32_t i = 0; i < d->FieldCount(); ++i) {
        TField* f = d->Fields(i);
        // The name decides before the type: a date field recognised as a stamp date, for instance,
        // gets the protected date editor and never reaches the switch below.
        if (SpecialFieldControl(f->FieldName())) continue;
        switch (FieldPlacementOf(f->DataType())) {
          case fpTop:
            AddTopControl(f->FieldName());
            break;
          case fpGrouped:
            AddGroupedControl(f);
            break;
          case fpItem: {
            PlaceInItem(CreateDefaultControl(f), f->FieldName(), i);
            break;
          }
        }
      }
    } catch (...) {
      // Balances BeginUpdate before the exception travels on; otherwise the layout would stay in
      // its updating state.
      EndUpdate();
      throw;
    }
    EndUpdate();
  }
  TraceMessageFmt(u"\"%s\" %s End of TkvBaseDBLayout.CreateDefaultLayoutItems, %d controls",
                  {std::u16string(ClassName()), Name(), int32_t(AbsoluteItems().size())});
}

// Builds the bound editor for one field. The decisions (kind, size, colours, tab stop) come from
// DefaultEditorPlan; this method only turns the plan into a control. The control returned has no
// layout item yet, the caller places it.
TControl* TkvBaseDBLayout::CreateDefaultControl(TField* aField) {
  TDataSet* d = Datasource->DataSet();
  auto* query = dynamic_cast<TkvQuery*>(d);
  TkvSystemSettings* s = SystemSettings();
  // Without a connection there is no character set to ask for, so Unicode is assumed.
  const bool unicode = !DBConnected || DBObject()->CharacterSet() == csUnicode;
  const TkvDefaultEditorPlan p =
      DefaultEditorPlan(aField->DataType(), aField->FieldName(), aField->ReadOnly(), query != nullptr && query->ReadOnly(),
                        unicode, s != nullptr ? s->GUICurrencyFormat : u"#,##0.00",
                        s != nullptr ? s->GUINumberFormat : u"#,##0.##");
  const std::u16string& name = aField->FieldName();
  // Every editor kind must assign this pointer in its case, since the code after the switch uses
  // it without a check. A new kind in the plan needs a case here.
  TControl* c = nullptr;
  switch (p.Kind) {
    case lekSpin: {
      auto* spin = new TkvDBSpinEdit(this, Datasource, name);
      c = spin;
      break;
    }
    case lekCheckBox: {
      auto* box = new TkvDBCheckBox(this, Datasource, name);
      box->SetCaption(u"");
      c = box;
      break;
    }
    case lekCalculator: {
      auto* calc = new TkvLayoutCalculatorEdit(this, p.NumberFormat);
      UseGUIFont(calc);
      // The separator choice comes from the plan along with the pattern, so that typed and
      // displayed forms of the number agree.
      calc->SetUseThousandSeparator(p.ThousandsSeparator);
      calc->setFrame(true);
      // The layout's own font size, if set, outranks the size UseGUIFont has just applied. It is
      // used only where the plan asks for it.
      if (p.LayoutFontSize && FontSize() > 0) {
        TFont f = calc->Font();
        f.Size = FontSize();
        calc->SetFont(f);
      }
      calc->SetDataSource(Datasource);
      calc->SetDataField(name);
      c = calc;
      break;
    }
    case lekDate:
      c = new TkvDBDateEdit(this, Datasource, name);
      break;
    case lekDateTime:
      c = new TkvDateTimePicker(this, Datasource, name);
      break;
    case lekImage: {
      auto* image = new TkvDBImage(this);
      image->Stretch = true;
      image->SetHint(kDataLayoutNoImage);
      image->SetDataSource(Datasource);
      image->SetDataField(name);
      // The handler captures this layout, so the image must not outlive it; the layout is passed
      // as its owner.
      image->OnDblClick = [this](TObject* Sender) { ImageClick(Sender); };
      c = image;
      break;
    }
    case lekSyntaxMemo: {
      auto* memo = new TkvDBSyntaxEdit(this, stSQL);
      memo->UseSQLHighlighting();
      memo->SetDataSource(Datasource);
      memo->SetDataField(name);
      memo->SetHint(u" Edit data for: " + name);
      memo->SetShowHint(ShowsHints());
      c = memo;
      break;
    }
    case lekLongText: {
      auto* memo = new TkvDBCLOBEditor(this);
      memo->SetDataSource(Datasource);
      memo->SetDataField(name);
      memo->OnDblClick = [this](TObject* Sender) { MemoClick(Sender); };
      memo->SetHint(u" Edit data for: " + name);
      memo->SetShowHint(ShowsHints());
      c = memo;
      break;
    }
    case lekText: {
      auto* edit = new TkvDBTextEdit(this);
      UseGUIFont(edit);
      edit->setFrame(true);
      edit->SetDataSource(Datasource);
      edit->SetDataField(name);
      c = edit;
      break;
    }
  }
  // Styling comes last and is common to all kinds. A width or height of 0 in the plan means that
  // the editor keeps its natural size.
  c->SetName(name);
  if (p.Width > 0) c->SetWidth(p.Width);
  if (p.Height > 0) c->SetHeight(p.Height);
  StyleFont(c, p.Bold, p.ReadOnlyText);
  if (p.ReadOnlyGrey) c->SetColor(kDataLayoutReadOnlyGrey);
  if (!p.TabStop) NoTabStop(c);
  return c;
}

// Overwrites the stored settings with an empty text in the system ini. The form on screen stays as
// it is; the change concerns the next load.
void TkvBaseDBLayout::ResetLayoutSettings(TObject*) {
  if (!SimpleCheck(kDataLayoutResetQuestion)) return;
  SystemIniFile()->WriteString(LayoutSectionName(IniName), kLayoutSettingsKey, u"", false);
  ShowMessage(kDataLayoutResetDone);
}

// Passes the field name, the record's ID and the table to the registered opener. A sender of
// another type, or no opener, makes the click do nothing.
void TkvBaseDBLayout::ImageClick(TObject* Sender) {
  auto* image = dynamic_cast<TkvDBImage*>(Sender);
  if (image == nullptr || !ImageOpener()) return;
  TDataSet* d = Datasource->DataSet();
  TField* id = d != nullptr ? d->FindField(u"ID") : nullptr;
  // A dataset that is not a live query has no table name, so the opener is given "Images" instead;
  // likewise a missing or null ID is passed as 0.
  const std::u16string table = TableName().empty() ? u"Images" : TableName();
  ImageOpener()(image->DataField(), id != nullptr && !id->IsNull() ? id->AsInteger() : 0, table);
}

// Opens the long text in the registered opener, after bringing the record to a posted state. A new
// record is refused with a timed message, an edited one is posted first.
void TkvBaseDBLayout::MemoClick(TObject* Sender) {
  auto* memo = dynamic_cast<TkvDBCLOBEditor*>(Sender);
  TDataSet* d = Datasource->DataSet();
  if (memo == nullptr || d == nullptr) return;
  if (d->State() == dsInsert) {
    ShowTimedMessage(kDataLayoutPostMemoFirst);
    return;
  }
  // If Post throws, the opener is not reached and the record stays with the user. The post happens
  // even when no opener is registered.
  if (d->State() == dsEdit) d->Post();
  // The last argument tells the opener whether the text may be changed: both the memo and its
  // field binding have to allow it.
  if (MemoOpener()) MemoOpener()(d, memo->Field(), !memo->ReadOnly() && memo->CanModify());
}

// ---- Specialised editors --------------------------------------------------------------------

namespace {

// The SQL text of a stored resource ("" for none, or while not connected).
std::u16string ResourceText(const std::u16string& aName) {
  if (aName.empty() || !DBConnected) return u"";
  TkvResource* r = ResourceByName(aName);
  return r != nullptr ? r->SQLStr : u"";
}

void Tint(TControl* aControl, TColor aColour) {
  if (aControl != nullptr) aControl->SetColor(aColour);
}

}  // namespace

// Offline counts as level 0, the lowest, so editors that demand a level above 0 come out
// read-only.
int32_t TkvBaseDBLayout::UserSecurityLevel() const { return DBConnected ? DBObject()->GetSecurityLevel() : 0; }

// Looks through the items at any depth that AbsoluteItems returns. Groups and other kinds are
// skipped, because the cast to TLayoutItem is valid only for likItem.
bool TkvBaseDBLayout::HasControlNamed(const std::u16string& aName) const {
  for (TLayoutItemBase* item : AbsoluteItems())
    if (item->Kind() == likItem)
      if (TControl* c = static_cast<TLayoutItem*>(item)->Control(); c != nullptr && c->Name() == aName) return true;
  return false;
}

// Puts aControl in the place of the field's present editor. Ownership passes in with the call: if
// the field has no item, the control is deleted before the exception, so a caller must not touch
// it afterwards.
void TkvBaseDBLayout::Substitute(TControl* aControl, const std::u16string& aFieldName, const std::u16string& aMessage,
                                 bool aNameInMessage) {
  if (SubstituteControl(aControl, aFieldName)) return;
  delete aControl;
  throw Exception(aNameInMessage ? aMessage + aFieldName : aMessage);
}

// The quiet counterpart of Substitute: for a field without an item the new control is dropped and
// the layout stays as it was.
void TkvBaseDBLayout::SubstituteIfFound(TControl* aControl, const std::u16string& aFieldName) {
  if (!SubstituteControl(aControl, aFieldName)) delete aControl;
}

void TkvBaseDBLayout::AddColourCombo(const std::u16string& aFieldName, bool aReadOnly) {
  auto* edit = new TkvColourEdit(this);
  edit->SetDataSource(Datasource);
  edit->SetDataField(aFieldName);
  if (aReadOnly) edit->SetBindingReadOnly(true);
  Substitute(edit, aFieldName, kDataLayoutNoControl);
}

// Adds an item of its own through PlaceSpecial, unlike the Substitute methods, which exchange an
// existing editor. The name must be set before that call.
void TkvBaseDBLayout::AddDOWCombo(const std::u16string& aFieldName) {
  auto* combo = new TkvDOWCombo(this);
  combo->SetName(DOWComboName(aFieldName));
  combo->SetDataSource(Datasource);
  combo->SetDataField(aFieldName);
  combo->SetHint(u" Day of week data for: " + aFieldName);
  combo->SetShowHint(ShowsHints());
  PlaceSpecial(combo, false);
}

void TkvBaseDBLayout::SubstituteFileList(const std::u16string& aFieldName) {
  auto* list = new TkvDBFileList(this);
  std::u16string name = FileListName(TableName(), aFieldName);
  // A second list over the same table is told apart by its field.
  if (HasControlNamed(name) && !TableName().empty()) name += aFieldName;
  list->SetName(name);
  list->SetHint(FileListHint(aFieldName));
  list->SetDataSource(Datasource);
  list->SetDataField(aFieldName);
  list->SetHeight(kDataLayoutFileListHeight);
  Substitute(list, aFieldName, kDataLayoutNoControl);
}

// Works from finished SQL texts: aLUSQLStr gives the text displayed for the current value,
// aListSQLStr the rows to pick from. Both are set before the data source, so the first display
// after binding already finds its query.
void TkvBaseDBLayout::SubstituteBusObjCombo(const std::u16string& aFieldName, const std::u16string& aTableName,
                                            const std::u16string& aLUSQLStr, const std::u16string& aListSQLStr) {
  auto* lookup = new TkvDBLookup(this, u"");
  lookup->SearchableCombo->SQLStr = aLUSQLStr;
  lookup->SearchableCombo->SearchableList->SQLStr = aListSQLStr;
  lookup->SetName(BusObjLookupName(aTableName, aFieldName));
  lookup->SearchableCombo->SetName(BusObjPopupName(aTableName, aFieldName));
  lookup->SearchableCombo->SetText(u"");
  lookup->SearchableCombo->SetDataField(aFieldName);
  lookup->SearchableCombo->SetDataSource(Datasource);
  Tint(lookup, kDataLayoutLookupTint);
  Tint(lookup->SearchableCombo, kDataLayoutLookupTint);
  lookup->SetTableName(aTableName);
  lookup->SetWidth(kDataLayoutLookupWidth);
  Substitute(lookup, aFieldName, kDataLayoutNoLookup);
}

// Finds the two SQL texts and hands them to the overload above. A resource named by the caller is
// used alone; otherwise the resource named after the field is tried, then the scripts of the
// business object.
void TkvBaseDBLayout::SubstituteBusObjCombo(const std::u16string& aFieldName, const std::u16string& aTableName,
                                            const std::u16string& aLUResStr) {
  // Without a table name the table is derived from the field name.
  const std::u16string table = aTableName.empty() ? FieldStem(aFieldName) : aTableName;
  std::u16string display, list;
  if (!aLUResStr.empty()) {
    display = ResourceText(aLUResStr);
    list = ResourceText(LookupListResourceName(aLUResStr));
  } else {
    const std::u16string resource = LookupResourceName(aFieldName);
    display = ResourceText(resource);
    list = ResourceText(LookupListResourceName(resource));
    // The business object is asked only when the field's resource has no display text, so a stored
    // resource overrides the generic scripts.
    if (display.empty() && !table.empty() && DBConnected) {
      display = BusinessObjects()->DisplayScript(table);
      // The pick list is tied to the user's level for the table. A user below it still sees the
      // display text of the current value but gets no list script from the business object.
      if (BusinessObjects()->UserSecurityLevelOK(table))
        if (TkvBusinessObject* bo = BusinessObjectByName(table, false)) list = bo->ListScript();
    }
  }
  SubstituteBusObjCombo(aFieldName, table, display, list);
}

// The distinct values are read from the table behind the dataset, so a live query is required. The
// check comes before the combo is created, leaving nothing to free when it throws.
void TkvBaseDBLayout::SubstituteDistinctCombo(const std::u16string& aFieldName, TkvDistinctType aDistinctType) {
  if (dynamic_cast<TkvLiveQuery*>(Datasource->DataSet()) == nullptr)
    throw Exception(Format(kDataLayoutDistinctNotLive, {aFieldName}));
  auto* combo = new TkvDBDistinctCombo(this, Datasource, aFieldName, TableName(), aDistinctType);
  Substitute(combo, aFieldName, kDataLayoutNoControl);
}

void TkvBaseDBLayout::SubstituteDependentTextCombo(const std::u16string& aFieldName, const std::u16string& aLUResStr,
                                                   const std::u16string& aMasterLUFieldName, bool aMultiSelect) {
  // The master's lookup must be in the layout before this call. If the master field still has its
  // default editor, the cast gives null and the combo is built without a master.
  auto* master = dynamic_cast<TkvDBLookup*>(FindControlByFieldName(aMasterLUFieldName));
  auto* combo = new TkvDBDependentTextCombo(this, aLUResStr, master, aMultiSelect);
  combo->SetDataField(aFieldName);
  combo->SetDataSource(Datasource);
  Tint(combo, kDataLayoutDependentTint);
  combo->SetWidth(kDataLayoutLookupWidth);
  SubstituteIfFound(combo, aFieldName);
}

void TkvBaseDBLayout::SubstituteDependentLookup(const std::u16string& aFieldName, const std::u16string& aTableName,
                                                const std::u16string& aLUResStr,
                                                const std::u16string& aMasterFieldName) {
  auto* lookup = new TkvDBDependentLookup(this, aTableName, aLUResStr, aMasterFieldName);
  // Texts that the lookup found for itself are kept; the stored resource and the display script
  // only fill the empty ones.
  if (lookup->DependentSQLStr.empty()) lookup->DependentSQLStr = ResourceText(aLUResStr);
  if (lookup->SearchableCombo->SQLStr.empty() && DBConnected)
    lookup->SearchableCombo->SQLStr = BusinessObjects()->DisplayScript(aTableName);
  // Registers the new lookup with its master, so the master knows which control depends on it. As
  // above, the master has to be a lookup by now; otherwise this step is skipped.
  if (auto* master = dynamic_cast<TkvDBLookup*>(FindControlByFieldName(aMasterFieldName)))
    master->SearchableCombo->SetDependentControl(lookup);
  lookup->SearchableCombo->SetDataField(aFieldName);
  lookup->SearchableCombo->SetDataSource(Datasource);
  lookup->SetTableName(aTableName);
  Tint(lookup, kDataLayoutDependentTint);
  Tint(lookup->SearchableCombo, kDataLayoutDependentTint);
  lookup->SetWidth(kDataLayoutLookupWidth);
  SubstituteIfFound(lookup, aFieldName);
}

void TkvBaseDBLayout::SubstituteFileNameCombo(const std::u16string& aFieldName) {
  auto* edit = new TkvDBFileNameEdit(this, Datasource, aFieldName);
  Substitute(edit, aFieldName, kDataLayoutNoControl);
  TDataSet* d = Datasource->DataSet();
  // Comes after the substitution, because ChangeControlReadOnly finds its control by field name
  // and would otherwise change the editor that is being replaced.
  if (TField* f = d != nullptr ? d->FindField(aFieldName) : nullptr; f != nullptr && f->ReadOnly())
    ChangeControlReadOnly(aFieldName);
}

void TkvBaseDBLayout::AddHtmlDBMemo(const std::u16string& aFieldName) {
  // Both conditions are tested before the factory runs, so no memo is created that has no place to
  // go.
  if (!ViewEditors().HtmlMemo || FindItemByFieldName(aFieldName) == nullptr)
    throw Exception(kDataLayoutNoControl + aFieldName);
  Substitute(ViewEditors().HtmlMemo(this, aFieldName), aFieldName, kDataLayoutNoControl);
}

void TkvBaseDBLayout::AddIconCombo(const std::u16string& aFieldName) {
  auto* combo = new TkvDBIconsCombo(this, nullptr);
  combo->SetDataField(aFieldName);
  combo->SetDataSource(Datasource);
  SubstituteIfFound(combo, aFieldName);
}

void TkvBaseDBLayout::SubstituteParentLookup(const std::u16string& aFieldName, const std::u16string& aTableName) {
  const std::u16string resource = ParentLookupResourceName(aTableName, aFieldName);
  // Bound once its texts are there.
  TkvDBLookup* lookup = TkvDBLookup::GetDBLookup(this, resource, u"", aFieldName, nullptr);
  // The resource's texts when the controls found none.
  if (lookup->SearchableCombo->SQLStr.empty()) lookup->SearchableCombo->SQLStr = ResourceText(resource);
  if (lookup->SearchableCombo->SearchableList->SQLStr.empty())
    lookup->SearchableCombo->SearchableList->SQLStr = ResourceText(LookupListResourceName(resource));
  lookup->SearchableCombo->SetDataSource(Datasource);
  lookup->SetWidth(kDataLayoutLookupWidth);
  SubstituteIfFound(lookup, aFieldName);
}

void TkvBaseDBLayout::SubstituteLUROLabel(const std::u16string& aFieldName, const std::u16string& aResStr) {
  auto* label = new TkvROLULabel(this, aResStr);
  // Fills in the resource's text only if the label did not find one itself.
  if (label->SQLStr.empty()) label->SQLStr = ResourceText(aResStr);
  label->SetDataField(aFieldName);
  label->SetDataSource(Datasource);
  Substitute(label, aFieldName, kDataLayoutNoROLabel);
}

// Exchanges the editor for a viewer of an ID list, made by the registered factory. A missing
// factory, a missing item, a factory that returns null and a failed exchange all end in the same
// exception.
void TkvBaseDBLayout::SubstituteIDListViewer(const std::u16string& aDataFieldName, const std::u16string& aTableName,
                                             const std::u16string& aLookupFieldName,
                                             const std::u16string& aSearchListWhereSQL) {
  if (!ViewEditors().IDListViewer || FindItemByFieldName(aDataFieldName) == nullptr)
    throw Exception(kDataLayoutNoIDList);
  TControl* viewer = ViewEditors().IDListViewer(this, aDataFieldName, aTableName,
                                                aLookupFieldName.empty() ? aDataFieldName : aLookupFieldName,
                                                aSearchListWhereSQL);
  if (viewer == nullptr) throw Exception(kDataLayoutNoIDList);
  viewer->SetHeight(kDataLayoutIDListHeight);
  Substitute(viewer, aDataFieldName, kDataLayoutNoIDList, false);
}

void TkvBaseDBLayout::SubstituteStatusCombo(const std::u16string& aLinkTableName, const std::u16string& aLinkFieldName) {
  auto* combo = new TkvStatusCombo(this, aLinkTableName, u"StatusID");
  combo->SetDataSource(Datasource);
  combo->SetDataField(aLinkFieldName);
  // The holder panel goes into the layout, not the combo itself. Code that later looks for the
  // combo by field name gets the panel and must go through its MainControl.
  Substitute(combo->GetHolderPanel(), aLinkFieldName, kDataLayoutNoStatusCombo);
}

void TkvBaseDBLayout::SubstituteSyntaxMemo(const std::u16string& aFieldName) {
  auto* memo = new TkvDBSyntaxEdit(this, stSQL);
  memo->UseSQLHighlighting();
  memo->SetName(SyntaxMemoName(aFieldName));
  memo->SetDataSource(Datasource);
  memo->SetDataField(aFieldName);
  memo->SetHint(u" Edit SQL Script data for: " + aFieldName);
  memo->SetShowHint(ShowsHints());
  Substitute(memo, aFieldName, kDataLayoutNoSyntaxMemo, false);
}

// An empty link table stands for the dataset's own table: called with a column and two empty
// names, as for foreign keys, the combo offers the types of that table. At least one of the two
// field names is needed.
void TkvBaseDBLayout::SubstituteTypeCombo(const std::u16string& aDataField, const std::u16string& aLinkTable,
                                          const std::u16string& aSharedField) {
  const std::u16string link = aLinkTable.empty() ? TableName() : aLinkTable;
  if (link.empty() || (aDataField.empty() && aSharedField.empty()))
    throw Exception(Format(kDataLayoutTypeComboNoLink, {link}));
  auto* combo = new TkvTypesCombo(this, link, aDataField, aSharedField);
  combo->SetDataSource(Datasource);
  Substitute(combo->GetHolderPanel(), aDataField, kDataLayoutNoTypeCombo);
}

void TkvBaseDBLayout::SubstituteHtmlEditor(const std::u16string& aDataFieldName, int32_t aSecurityLevelEdit,
                                           bool aUseDBImages) {
  if (!ViewEditors().HtmlEditor || FindItemByFieldName(aDataFieldName) == nullptr)
    throw Exception(kDataLayoutNoHtmlEditor);
  // With an edit level of 5, a user of level 4 gets a read-only editor and one of level 5 may
  // edit. The choice is made when the editor is built and is not renewed later.
  const bool readOnly = UserSecurityLevel() < aSecurityLevelEdit;
  TControl* editor = ViewEditors().HtmlEditor(this, aDataFieldName, readOnly, aUseDBImages);
  if (editor == nullptr) throw Exception(kDataLayoutNoHtmlEditor);
  editor->SetHeight(kDataLayoutHtmlEditorHeight);
  Substitute(editor, aDataFieldName, kDataLayoutNoHtmlEditor, false);
}

// Replaces the field's present editor; a field already recognised by name gets its bar in
// SpecialFieldControl instead.
void TkvBaseDBLayout::SubstitutePercentBar(const std::u16string& aFieldName) {
  auto* bar = new TkvDBProgressBar(this);
  bar->SetName(PercentBarName(aFieldName));
  bar->SetDataSource(Datasource);
  bar->SetDataField(aFieldName);
  bar->SetHint(u" Percentage data for: " + aFieldName);
  bar->SetShowHint(ShowsHints());
  Substitute(bar, aFieldName, kDataLayoutNoPercentBar, false);
}

void TkvBaseDBLayout::SubstituteURLCombo(const std::u16string& aFieldName) {
  auto* edit = new TkvDBURLCombo(this, Datasource, aFieldName);
  Substitute(edit, aFieldName, kDataLayoutNoControl);
  TDataSet* d = Datasource->DataSet();
  // Same order as for file names: the combo has to be in the layout before it can be found by
  // field name and made read-only.
  if (TField* f = d != nullptr ? d->FindField(aFieldName) : nullptr; f != nullptr && f->ReadOnly())
    ChangeControlReadOnly(aFieldName);
}

// Adds a new item for the pair of fields that name the linked table and record, instead of
// replacing an editor.
void TkvBaseDBLayout::AddLinkTableCombo(bool aAddViewButton, const std::u16string& aTableFieldName,
                                        const std::u16string& aIDFieldName) {
  auto* combo = new TkvLinkTableCombo(this, aAddViewButton, aTableFieldName, aIDFieldName);
  combo->SetDataSource(Datasource);
  TkvSaveablePanel* holder = combo->HolderPanel();
  BeginUpdate();
  TLayoutItem* item = Root()->CreateItem(LinkTableItemName(TableName(), aTableFieldName), holder);
  item->SetCaption(u"Link Record");
  // Counted after the item was created: with 6 entries now in Root the tag becomes 7.
  holder->Tag = Root()->Count() + 1;
  item->SetAlignHorz(ahClient);
  EndUpdate();
}

// Picks the gentlest way to protect whatever editor the field has now, testing the types in order.
// It acts on the current control only, so an editor substituted later starts out unprotected. A
// field without a control is ignored.
void TkvBaseDBLayout::ChangeControlReadOnly(const std::u16string& aFieldName) {
  TControl* c = FindControlByFieldName(aFieldName);
  if (c == nullptr) return;
  // Preferred whenever the control is a data binding itself: it stays enabled, so its text can
  // still be selected and scrolled where the control allows it.
  if (auto* bound = dynamic_cast<TDBBinding*>(c)) {
    bound->SetBindingReadOnly(true);
    return;
  }
  if (auto* syntax = dynamic_cast<TkvDBSyntaxEdit*>(c)) {
    syntax->SetReadOnly(true);
    return;
  }
  // Lookups and combos in their holder panels take no input at all.
  TControl* main = c;
  // Type and status combos sit in a holder panel, so the tests below must look at the panel's main
  // control.
  if (auto* holder = dynamic_cast<TkvSaveablePanel*>(c); holder != nullptr && holder->MainControl != nullptr)
    main = holder->MainControl;
  if (auto* lookup = dynamic_cast<TkvDBLookup*>(main)) {
    // Disables only the combo part, so the rest of the lookup control stays usable.
    lookup->SearchableCombo->SetEnabled(false);
    return;
  }
  if (dynamic_cast<TkvBaseComboBox*>(main) != nullptr || dynamic_cast<TkvPopupComboBase*>(main) != nullptr ||
      dynamic_cast<TkvDBFileList*>(main) != nullptr || dynamic_cast<TkvDBIconsCombo*>(main) != nullptr) {
    main->SetEnabled(false);
    return;
  }
  // Whatever type is left over is handled by the base class.
  TkvBaseLayout::ChangeControlReadOnly(aFieldName);
}

void TkvBaseDBLayout::ChangeControlReadOnly(const std::u16string& aFieldName, int32_t aSecurityLevel) {
  // A level below 1 makes the field read-only for everyone, without asking for the user's level.
  // From 1 upwards ReadOnlyForLevel compares the user's level with it.
  if (aSecurityLevel < 1 || ReadOnlyForLevel(UserSecurityLevel(), aSecurityLevel)) ChangeControlReadOnly(aFieldName);
}

// An empty text leaves the present one alone, so either query can be changed by itself. A field
// whose control is not a lookup is ignored.
void TkvBaseDBLayout::ChangeLookupSQLStr(const std::u16string& aFieldName, const std::u16string& aDisplaySQLStr,
                                         const std::u16string& aListSQLStr) {
  auto* lookup = dynamic_cast<TkvDBLookup*>(FindControlByFieldName(aFieldName));
  if (lookup == nullptr) return;
  if (!aDisplaySQLStr.empty()) lookup->SearchableCombo->SQLStr = aDisplaySQLStr;
  if (!aListSQLStr.empty()) lookup->SearchableCombo->SearchableList->SQLStr = aListSQLStr;
}

// Names the panel after the cleaned resource name and lets it follow the master's "ID" field.
TkvReadOnlyDBLayout* TkvBaseDBLayout::AddROLayout(const std::u16string& aResStr) {
  return AddROLayout(LayoutCleanName(aResStr), ResourceText(aResStr), u"ID");
}

// Adds a panel of related rows below the layout, with a splitter between them. Panel and splitter
// are created with the host as owner, so the returned pointer is for further setting up and not
// for deleting.
TkvReadOnlyDBLayout* TkvBaseDBLayout::AddROLayout(const std::u16string& aName, const std::u16string& aSQLStr,
                                                  const std::u16string& aControlFieldName) {
  // Without a parent the layout itself becomes the host.
  TControl* host = Parent() != nullptr ? Parent() : this;
  auto* panel = new TkvReadOnlyDBLayout(host, aName, aSQLStr, u"ID");
  panel->SetMasterDatasource(Datasource);
  panel->SetDataField(aControlFieldName);
  auto* splitter = new TkvSplitter(host, alBottom);
  splitter->SetParent(host);
  panel->SetAlign(alBottom);
  panel->SetHeight(100);
  // Both controls are bottom-aligned, so their Top values decide which lies lower. In a host 600
  // high the panel of 100 starts at 500 and the splitter is put at 450, above it; only then does
  // the panel grow to 200.
  splitter->SetTop(host->Height() - 150);
  panel->SetHeight(200);
  panel->Tag = 100;
  // If the alignment still left the panel above the splitter, it is moved just below and aligned
  // again.
  if (panel->Top() < splitter->Top()) {
    panel->SetTop(splitter->Top() + 12);
    panel->SetAlign(alBottom);
  }
  // The rows of the current record's value of that field.
  panel->MasterDataChange();
  return panel;
}

void TkvBaseDBLayout::AddROViewer(const std::u16string& aCaption, const std::u16string& aResStr,
                                  const std::u16string& aLinkedBOTableName) {
  // Unlike the substitutions, a missing list view is no error: the request is traced and the form
  // goes without it.
  if (!ViewEditors().ListView) {
    TraceMessageFmt(u"\"%s\" %s AddROViewer: no list view for %s", {std::u16string(ClassName()), Name(), aResStr});
    return;
  }
  // Without a resource name the caption serves as the view's name.
  TControl* view = ViewEditors().ListView(this, aResStr.empty() ? aCaption : aResStr, aResStr, aLinkedBOTableName);
  if (view != nullptr) AddViewerItem(aCaption, view);
}

// Places the view in an unnamed item that takes the free space in both directions. A null view is
// ignored.
void TkvBaseDBLayout::AddViewerItem(const std::u16string&, TControl* aView) {
  if (aView == nullptr) return;
  BeginUpdate();
  TLayoutItem* item = Root()->CreateItem(u"", aView);
  item->Tag = 100;
  item->SetAlignHorz(ahClient);
  item->SetAlignVert(avClient);
  EndUpdate();
}

namespace {
// The value shown now gets its look at once, not only at its next change.
void ShowEmphasis(TkvcxConditionalFormat* aFormat) {
  // Date editors compare their value as a date, other controls as a number, so the format has to
  // be run through the matching method.
  if (dynamic_cast<TDateEdit*>(aFormat->Control) != nullptr)
    aFormat->ExecuteDate(aFormat);
  else
    aFormat->ExecuteFloat(aFormat);
}
}  // namespace

void TkvBaseDBLayout::AddConditionalFormatAboveValue(const std::u16string& aFieldName, double aValue,
                                                     TColor aLowColor, TColor aHighColor) {
  // Both bounds are aValue, since this kind needs just one limit. The constructor takes the high
  // colour before the low one, the reverse of this method's parameters.
  if (TControl* c = FindControlByFieldName(aFieldName))
    ShowEmphasis(new TkvcxConditionalFormat(c, aHighColor, aLowColor, aValue, aValue, cftAbove));
}

void TkvBaseDBLayout::AddConditionalFormatRedLessThanZero(const std::u16string& aFieldName) {
  if (TControl* c = FindControlByFieldName(aFieldName)) ShowEmphasis(new TkvcxConditionalFormat(c));
}

void TkvBaseDBLayout::AddConditionalFormatRange(const std::u16string& aFieldName, double aLowValue, double aHighValue,
                                                TColor aLowColor, TColor aHighColor) {
  // The kind that emphasises values strictly between its bounds, the
  // bounds the right way round.
  if (TControl* c = FindControlByFieldName(aFieldName))
    ShowEmphasis(new TkvcxConditionalFormat(c, aHighColor, aLowColor, std::max(aLowValue, aHighValue),
                                            std::min(aLowValue, aHighValue), cftOutside));
}

// ---- TkvDBLayout ----------------------------------------------------------------------------

namespace {
// A free function because the name is needed for the base constructor, before any member exists.
// The table name of a live query wins over aIniName, which is used unchanged for other datasets.
std::u16string DBLayoutName(TDataSet* aDataset, const std::u16string& aIniName) {
  auto* live = dynamic_cast<TkvLiveQuery*>(aDataset);
  return live != nullptr ? LayoutCleanName(live->TableName()) : aIniName;
}
}  // namespace

TkvDBLayout::TkvDBLayout(TComponent* aOwner, TDataSet* aDataset, const std::u16string& aIniName)
    : TkvBaseDBLayout(aOwner, DBLayoutName(aDataset, aIniName)) {
  // Only attaches the dataset. The items are built by the first LoadSettings, so fields can still
  // be adjusted in between.
  if (aDataset != nullptr) Datasource->SetDataSet(aDataset);
}

void TkvDBLayout::LoadSettings() {
  // The items must exist before the stored arrangement is applied to them.
  if (!DefaultLayoutItemsCreated) CreateDefaultLayoutItems();
  TkvBaseDBLayout::LoadSettings();
}

// ---- TkvBusObjDBLayout ----------------------------------------------------------------------

TkvBusObjDBLayout::TkvBusObjDBLayout(TComponent* aOwner, const std::u16string& aIniName)
    : TkvBaseDBLayout(aOwner, aIniName) {}

TkvBusObjDBLayout::~TkvBusObjDBLayout() = default;

// Attaches the dataset and builds the form at once. The section name is taken from the table
// before the build, so settings loaded afterwards are those of this table. The generic items are
// built once, so the first dataset decides them.
void TkvBusObjDBLayout::SetDataset(TDataSet* Value) {
  FDataset = Value;
  Datasource->SetDataSet(Value);
  if (auto* live = dynamic_cast<TkvLiveQuery*>(Value)) {
    IniName = LayoutCleanName(live->TableName());
    if (!IniName.empty()) SetName(LayoutSectionName(IniName));
  }
  CreateDefaultLayoutItems();
}

// Refines the generic form with what the database knows about the table. The guard against a
// second run sits in the base method and covers only the generic items; the steps below run at
// each call.
void TkvBusObjDBLayout::CreateDefaultLayoutItems() {
  TkvBaseDBLayout::CreateDefaultLayoutItems();
  TraceMessageFmt(u"\"%s\" %s Start of TkvBusObjDBLayout.CreateDefaultLayoutItems, %d controls",
                  {std::u16string(ClassName()), Name(), int32_t(AbsoluteItems().size())});
  auto* live = dynamic_cast<TkvLiveQuery*>(Datasource->DataSet());
  // The generic editors are already there at this point; the user is told that the refinements
  // need a live query.
  if (live == nullptr) {
    ShowMessage(kDataLayoutWrongDataset);
    return;
  }
  const std::u16string table = live->TableName();
  if (table.empty()) {
    ShowMessage(kDataLayoutNoTableName);
    return;
  }
  if (!DBConnected) return;
  if (FQuery == nullptr) FQuery = new TkvSensitiveQuery(this);
  try {
    // Foreign keys come first, because some hints work on what they produce: a types link needs
    // the types combo and a custom lookup needs the lookup to be in place.
    ApplyForeignKeys(table);
    ApplyHints(table);
  } catch (...) {
    // The query is closed on both ways out, so no cursor stays open while the form is shown.
    FQuery->CloseUnprepare();
    throw;
  }
  FQuery->CloseUnprepare();
  TraceMessageFmt(u"\"%s\" %s End of TkvBusObjDBLayout.CreateDefaultLayoutItems, %d controls",
                  {std::u16string(ClassName()), Name(), int32_t(AbsoluteItems().size())});
}

void TkvBusObjDBLayout::ApplyForeignKeys(const std::u16string& aTableName) {
  FQuery->RefreshData(BusObjForeignKeysSQL(aTableName));
  // The rows are copied before any editor is built, so the substitutions do not depend on the
  // query staying open at its row.
  std::vector<std::pair<std::u16string, std::u16string>> keys;
  if (FQuery->Active())
    for (FQuery->First(); !FQuery->Eof(); FQuery->Next())
      keys.emplace_back(FQuery->Fields(0)->AsString(), FQuery->Fields(1)->AsString());
  for (const auto& [column, target] : keys) {
    // By the framework's convention the constraint is named after its column.
    if (!FindField(column)) continue;
    switch (ForeignKeyEditorOf(target)) {
      case fkeTypes:
        SubstituteTypeCombo(column, u"", u"");
        break;
      case fkeStatus:
        SubstituteStatusCombo(aTableName, column);
        break;
      case fkeBusinessObjects:
        // Always acts on the LinkTable field, whatever the column is called, and throws if the
        // layout has no item for it.
        SubstituteBusObjLinkTableCombo(u"LinkTable");
        break;
      case fkeLookup:
        // The empty resource name makes the lookup try the resource named after the field first
        // and the target table's own scripts second.
        SubstituteBusObjCombo(column, target, u"");
        break;
    }
  }
}

void TkvBusObjDBLayout::ApplyHints(const std::u16string& aTableName) {
  FQuery->RefreshData(BusObjColumnHintsSQL(aTableName));
  std::vector<std::pair<std::u16string, std::u16string>> columns;
  if (FQuery->Active())
    for (FQuery->First(); !FQuery->Eof(); FQuery->Next())
      columns.emplace_back(FQuery->Fields(0)->AsString(), FQuery->Fields(1)->AsString());
  if (columns.empty()) return;
  TDataSet* d = Datasource->DataSet();
  // The user's level is read only for a hint that depends on it (reading
  // it may ask for a log-on), and at most once.
  int32_t level = -1;
  for (const auto& [column, description] : columns) {
    TField* f = d != nullptr ? d->FindField(column) : nullptr;
    // Hints for columns that are absent from the dataset or invisible are skipped.
    if (f == nullptr || !f->Visible()) continue;
    if (level < 0 && description.find(u"SecurityLevel") != std::u16string::npos) level = UserSecurityLevel();
    // One description can yield several actions, which are applied in order. A level not read is
    // passed as 0; this happens only for descriptions that do not mention SecurityLevel, or before
    // one that does.
    for (const TkvHintAction& a : ColumnHintActions(column, description, std::max(level, 0))) ApplyHint(column, a);
  }
}

// Carries out one action on the column's editor. The meaning of A, B and C depends on the kind, as
// the argument lists below show.
void TkvBusObjDBLayout::ApplyHint(const std::u16string& aColumn, const TkvHintAction& aAction) {
  switch (aAction.Kind) {
    case hkIDList:
      SubstituteIDListViewer(aColumn, aAction.A, aAction.B, aAction.C);
      break;
    case hkColourCombo:
      AddColourCombo(aColumn, false);
      break;
    case hkDependentLookup:
      SubstituteDependentLookup(aColumn, aAction.A, aAction.B, aAction.C);
      break;
    case hkTypesLink: {
      auto* holder = dynamic_cast<TkvSaveablePanel*>(FindControlByFieldName(aColumn));
      // Works only on a types combo already in its holder panel; for any other editor the hint has
      // no effect.
      if (auto* combo = holder != nullptr ? dynamic_cast<TkvTypesCombo*>(holder->MainControl) : nullptr) {
        combo->SetLinkTable(aAction.A);
        combo->SetLinkField(aAction.B);
        // The record's type among the new entries.
        combo->DataChange();
      }
      break;
    }
    case hkCustomLookup:
      // If the second name has no resource text, the lookup keeps the list it has.
      ChangeLookupSQLStr(aColumn, BusinessObjects()->DisplayScript(aAction.A), ResourceText(aAction.B));
      break;
    case hkDistinct:
      SubstituteDistinctCombo(aColumn, TkvDistinctType::dtAllRecords);
      break;
    case hkFileNameCombo:
      SubstituteFileNameCombo(aColumn);
      break;
    case hkURLCombo:
      SubstituteURLCombo(aColumn);
      break;
    case hkHtmlEditor:
      SubstituteHtmlEditor(aColumn, aAction.Level, aAction.Flag);
      break;
    case hkPercentBar:
      SubstitutePercentBar(aColumn);
      break;
    case hkHide:
      HideItemByFieldName(aColumn);
      break;
    case hkReadOnly:
      ChangeControlReadOnly(aColumn, aAction.Level);
      break;
    case hkDOWCombo:
      AddDOWCombo(aColumn);
      break;
    case hkTagSearching:
      // Tag searching exists only on the long-text editor, so other editors are left alone.
      if (auto* memo = dynamic_cast<TkvDBCLOBEditor*>(FindControlByFieldName(aColumn))) memo->SetTagSearching(true);
      break;
  }
}

void TkvBusObjDBLayout::SubstituteBusObjLinkTableCombo(const std::u16string& aDataField) {
  // Tested before the combo is created. The message already contains the field name, which is why
  // Substitute is told below not to append it.
  if (FindItemByFieldName(aDataField) == nullptr) throw Exception(Format(kDataLayoutNoBusObjCombo, {aDataField}));
  auto* combo = new TkvDBBusObjCombo(this, aDataField);
  combo->SetDataSource(Datasource);
  Substitute(combo->GetHolderPanel(), aDataField, Format(kDataLayoutNoBusObjCombo, {aDataField}), false);
}

// Stores an empty ini for the table, so the next load finds no arrangement and keeps the form as
// built. A failure is reported and the message of success is then not shown.
void TkvBusObjDBLayout::ResetLayoutSettings(TObject*) {
  if (!SimpleCheck(kDataLayoutResetQuestion)) return;
  try {
    TkvMemIni empty;
    empty.SaveToBusinessObjects(TableName());
  } catch (const std::exception& e) {
    ShowMessage(Format(kLayoutNotSavedMessage, {IniName, ZQBFromUtf8(e.what())}));
    return;
  }
  ShowMessage(kDataLayoutResetDone);
}

// The offline file lies in the user's documents folder and is named after IniName, so each table's
// layout has its own file.
std::u16string TkvBusObjDBLayout::SettingsFileName() const {
  std::filesystem::path folder(
      ZQBToUtf8(FromQString(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))));
  return ZQBFromUtf8((folder / ZQBToUtf8(LayoutFileName(IniName))).string());
}

// Restores the arrangement, then lets the controls read their own settings. The source is the
// business object's row when connected, otherwise the file in the documents folder.
void TkvBusObjDBLayout::LoadSettings() {
  BeginUpdate();
  TraceMessageFmt(u"\"%s\" %s Start of TkvBusObjDBLayout.LoadSettings, %d controls",
                  {std::u16string(ClassName()), Name(), int32_t(AbsoluteItems().size())});
  try {
    if (DBConnected) {
      // Read from the row, so that a layout saved in this session comes
      // back as saved; no row gives an empty text.
      TkvMemIni stored;
      stored.LoadFromBusinessObjects(TableName());
      const std::u16string text = stored.AsString();
      GetIni()->SetAsString(text);
      // An empty text means that nothing was saved, or that the layout was reset; the built
      // arrangement then stays.
      if (!text.empty()) RestoreArrangement(text);
      // The present counter is the default, so settings without the key change nothing.
      LookAndFeelCounter = GetIni()->ReadInteger(IniName, kLayoutLookAndFeelKey, LookAndFeelCounter);
      ApplyLoadedLookAndFeel();
    } else {
      const std::u16string file = SettingsFileName();
      RestoreArrangementFromFile(ZQBToUtf8(file));
      // The same file serves twice: for the arrangement above and here for the ini that the
      // controls read. A missing file is not loaded into the ini.
      if (std::filesystem::exists(ZQBToUtf8(file))) GetIni()->LoadFromFile(file);
    }
  } catch (const std::exception& e) {
    // A text that cannot be read leaves the layout as built.
    TraceMessageFmt(u"%s LoadSettings: %s", {Name(), ZQBFromUtf8(e.what())});
  }
  // Runs after the ini has been filled, and also when reading it failed, so the controls are set
  // up in either case.
  ControlsLoadSettings();
  TraceMessageFmt(u"\"%s\" %s End of TkvBusObjDBLayout.LoadSettings, %d controls",
                  {std::u16string(ClassName()), Name(), int32_t(AbsoluteItems().size())});
  EndUpdate();
}

// Writes to the business object's row when connected, otherwise to the file. A frozen layout only
// shows a notice, and a failed save gives a message instead of an exception.
void TkvBusObjDBLayout::SaveSettings() {
  if (!AllowSaveSettings) {
    ShowTimedMessage(kLayoutFrozenNotice);
    return;
  }
  TraceMessageFmt(u"\"%s\" %s Start of TkvBusObjDBLayout.SaveSettings", {std::u16string(ClassName()), Name()});
  if (DBConnected) {
    // The arrangement text as the layout control writes it, unchanged.
    GetIni()->SetAsString(ArrangementText());
    // Must follow the SetAsString above, which replaces the whole ini text and would wipe anything
    // the controls had written before it.
    ControlsSaveSettings();
    try {
      GetIni()->SaveToBusinessObjects(TableName());
    } catch (const std::exception& e) {
      ShowMessage(Format(kLayoutNotSavedMessage, {IniName, ZQBFromUtf8(e.what())}));
    }
  } else {
    try {
      // Offline only the arrangement is written; the controls are not asked for their settings.
      SaveArrangementToFile(ZQBToUtf8(SettingsFileName()));
      ShowTimedMessage(kLayoutNoDatabaseNotice);
    } catch (const std::exception& e) {
      ShowMessage(Format(kLayoutNotSavedMessage, {IniName, ZQBFromUtf8(e.what())}));
    }
  }
  TraceMessageFmt(u"\"%s\" %s End of TkvBusObjDBLayout.SaveSettings", {std::u16string(ClassName()), Name()});
}

// ---- TkvReadOnlyDBLayout --------------------------------------------------------------------

TkvReadOnlyDBLayout::TkvReadOnlyDBLayout(TComponent* aOwner, const std::u16string& aIniName,
                                         const std::u16string& aSQLStr, const std::u16string& aDataField)
    : TPanel(aOwner) {
  // An owner that is not a control still owns the panel, but the caller must then give it a
  // parent.
  if (auto* parent = dynamic_cast<TControl*>(aOwner)) SetParent(parent);
  SetBevelOuter(bvNone);
  SetCaption(u"");
  // Made first, so freed last: the grid and the layout let it go first.
  Dataset = new TkvQuery(this);
  Dataset->SetName(u"TkvReadOnlyDBLayout" + FrameworkFunctions()->GetUniqueName());
  Dataset->SetReadOnly(true);
  Layout = new TkvBaseDBLayout(this, aIniName + u"Layout");
  Layout->SetParent(this);
  Layout->SetAlign(alClient);
  // Grid and form both fill the panel and share one dataset; SetID decides from the number of rows
  // which of them is visible.
  Grid = new TkvDataGrid(this);
  Grid->SetParent(this);
  Grid->SetAlign(alClient);
  Grid->Toolbar->SetVisible(false);
  Grid->SetVisible(false);
  // No group-by box; the columns share the width, the rows as high as
  // their wrapped text.
  Grid->GridView()->SetGroupBoxVisible(false);
  QTableView* table = Grid->GridView()->Table();
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setWordWrap(true);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  Layout->Datasource->SetDataSet(Dataset);
  Grid->SetQ(Dataset);
  SetAlign(alClient);
  // The query is not run here. Rows arrive with the first SetID, normally through the master's
  // data link.
  FSQLStr = aSQLStr;
  SetDataField(aDataField);
}

TkvReadOnlyDBLayout::~TkvReadOnlyDBLayout() {
  if (FDataLink) {
    // The handler refers to this panel, so it is removed before the link leaves its source;
    // detaching can then no longer call back into a panel being destroyed.
    FDataLink->OnDataChange = nullptr;
    FDataLink->Control = nullptr;
    FDataLink->SetDataSource(nullptr);
  }
}

// The link is made on first need, so field name and data source may be set in either order.
void TkvReadOnlyDBLayout::MakeDataLink() {
  if (FDataLink) return;
  FDataLink = std::make_unique<TFieldDataLink>();
  FDataLink->Control = this;
}

const std::u16string& TkvReadOnlyDBLayout::DataField() const {
  // A static empty string, because the method returns a reference that must stay valid after the
  // call.
  static const std::u16string none;
  return FDataLink ? FDataLink->FieldName() : none;
}

void TkvReadOnlyDBLayout::SetDataField(const std::u16string& Value) {
  MakeDataLink();
  FDataLink->SetFieldName(Value);
}

TDataSource* TkvReadOnlyDBLayout::MasterDatasource() const {
  return FDataLink ? FDataLink->DataSource() : nullptr;
}

void TkvReadOnlyDBLayout::SetMasterDatasource(TDataSource* Value) {
  MakeDataLink();
  FDataLink->SetDataSource(Value);
  // Set after the source is attached, so attaching does not load rows through this handler. The
  // first load comes from the next change or from a direct call of MasterDataChange, as in
  // AddROLayout.
  FDataLink->OnDataChange = [this](TObject*) { MasterDataChange(); };
}

void TkvReadOnlyDBLayout::MasterDataChange() {
  TField* f = FDataLink ? FDataLink->Field() : nullptr;
  // No link, or no such field in the master, leaves the rows shown so far.
  if (f == nullptr) return;
  // An empty master field gives the ID 0.
  SetID(f->IsNull() ? 0 : f->AsInteger());
}

// Runs the query with the ID as its one parameter, then switches between form and grid. The query
// runs even if the ID is unchanged, so the call also serves as a refresh.
void TkvReadOnlyDBLayout::SetID(int32_t Value) {
  FID = Value;
  Dataset->RefreshData(FSQLStr, {Variant(Value)});
  // A query that did not open counts as having no rows.
  const int32_t rows = Dataset->Active() ? Dataset->RecordCount() : 0;
  Layout->SetVisible(RecordPanelShowsLayout(rows));
  Grid->SetVisible(RecordPanelShowsGrid(rows));
  // The form's items come from the dataset's fields, so they are built the first time the form is
  // visible over an open query. The flag set by the build keeps later IDs from loading the
  // settings again.
  if (Dataset->Active() && Layout->Visible() && !Layout->DefaultLayoutItemsCreated) LoadSettings();
}

// Builds the items if that has not happened yet, because settings can only be applied to existing
// items.
void TkvReadOnlyDBLayout::LoadSettings() {
  if (!Layout->DefaultLayoutItemsCreated) Layout->CreateDefaultLayoutItems();
  Layout->LoadSettings();
}
