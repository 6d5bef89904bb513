#include "framework/layouts/uDataLayouts.h"

#include <QHeaderView>
#include <QTableView>

#include <cmath>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uFrameworkCombos.h"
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
#include "platform/gui/zqbdialogs.h"

namespace {

TkvLayoutMemoOpener& MemoOpener() {
  static TkvLayoutMemoOpener* opener = new TkvLayoutMemoOpener;  // lives to the end of the process
  return *opener;
}

TkvLayoutImageOpener& ImageOpener() {
  static TkvLayoutImageOpener* opener = new TkvLayoutImageOpener;  // lives to the end of the process
  return *opener;
}

bool ShowsHints() {
  TkvSystemSettings* s = SystemSettings();
  return s == nullptr || s->ApplicationShowHint;
}

void NoTabStop(TControl* aControl) { aControl->Widget()->setFocusPolicy(Qt::ClickFocus); }

// The system settings' editor font.
void UseGUIFont(TControl* aControl) {
  TFont f = aControl->Font();
  if (TkvSystemSettings* s = SystemSettings()) {
    if (!s->GUIFontName.empty()) f.Name = s->GUIFontName;
    if (s->GUIFontSize > 0) f.Size = s->GUIFontSize;
  }
  aControl->SetFont(f);
}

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
  TkvLayoutCalculatorEdit(TComponent* aOwner, const std::u16string& aPattern)
      : TkvDBCalculatorEdit(aOwner), FPattern(aPattern) {}

 protected:
  void ShowField(TField* Field) override {
    TkvDBCalculatorEdit::ShowField(Field);
    if (FPattern.empty() || Field == nullptr || Field->IsNull()) return;
    const double value = Field->AsFloat();
    std::u16string text;
    try {
      text = FormatFloat(FPattern, value);
    } catch (const std::exception&) {
      return;
    }
    const std::u16string own = Text();
    SetText(text);
    if (std::fabs(Value() - value) > 1e-9 * std::max(1.0, std::fabs(value))) SetText(own);
  }

 private:
  std::u16string FPattern;
};

}  // namespace

void SetLayoutMemoOpener(TkvLayoutMemoOpener aOpener) { MemoOpener() = std::move(aOpener); }
void SetLayoutImageOpener(TkvLayoutImageOpener aOpener) { ImageOpener() = std::move(aOpener); }

// ---- TkvBaseDBLayout ------------------------------------------------------------------------

TkvBaseDBLayout::TkvBaseDBLayout(TComponent* aOwner, const std::u16string& aIniName)
    : TkvBaseLayout(aOwner, aIniName) {
  // The base built its popup before this class was there.
  AddResetItem();
  Datasource = new TDataSource(this);
}

TkvBaseDBLayout::~TkvBaseDBLayout() {
  // The editors' links leave the source before it goes.
  if (Datasource != nullptr) Datasource->SetDataSet(nullptr);
}

void TkvBaseDBLayout::CreateGUI() {
  TkvBaseLayout::CreateGUI();
  AddResetItem();
}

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
  miResetConfig->Enabled = DBConnected && DBObject()->GetSecurityLevel() > kDataLayoutResetLevel;
  popup->Items()->Add(miResetConfig);
}

std::u16string TkvBaseDBLayout::TableName() const {
  if (Datasource == nullptr) return u"";
  auto* live = dynamic_cast<TkvLiveQuery*>(Datasource->DataSet());
  return live != nullptr ? live->TableName() : u"";
}

bool TkvBaseDBLayout::FindField(const std::u16string& aFieldName) const {
  TDataSet* d = Datasource != nullptr ? Datasource->DataSet() : nullptr;
  return d != nullptr && d->FindField(aFieldName) != nullptr;
}

void TkvBaseDBLayout::PlaceSpecial(TControl* aControl, bool aKeepWidth) {
  AddControl(aControl, true, false);
  if (aKeepWidth)
    if (TLayoutItem* item = FindItemByFieldName(aControl->Name())) item->SetAlignHorz(ahLeft);
}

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
      edit->setReadOnly(true);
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
    case sfDayOfWeek: {
      auto* combo = new TkvDOWCombo(this);
      combo->SetName(SpecialControlName(kind, aFieldName));
      combo->SetDataSource(Datasource);
      combo->SetDataField(aFieldName);
      combo->SetHint(u" Day of week data for: " + aFieldName);
      combo->SetShowHint(ShowsHints());
      PlaceSpecial(combo, false);
      return true;
    }
  }
  return false;
}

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

void TkvBaseDBLayout::AddGroupedControl(TField* aField) {
  if (aField == nullptr) return;
  TkvBaseLayout::AddGroupedControl(CreateDefaultControl(aField), aField->FieldName(), u"");
}

void TkvBaseDBLayout::PlaceInItem(TControl* aControl, const std::u16string& aFieldName, int32_t aIndex) {
  TLayoutItem* item = Root()->CreateItem(LayoutItemName(aFieldName), aControl);
  item->SetCaption(aFieldName);
  item->SetShowCaption(true);
  item->Tag = aIndex;
  aControl->Tag = aIndex;
  // Each default editor keeps the width of its kind.
  item->SetAlignHorz(ahLeft);
}

void TkvBaseDBLayout::CreateDefaultLayoutItems() {
  TraceMessageFmt(u"\"%s\" %s Start of TkvBaseDBLayout.CreateDefaultLayoutItems, %d controls",
                  {std::u16string(ClassName()), Name(), int32_t(AbsoluteItems().size())});
  if (DefaultLayoutItemsCreated) return;
  DefaultLayoutItemsCreated = true;
  TDataSet* d = Datasource->DataSet();
  if (d != nullptr) {
    BeginUpdate();
    try {
      for (int32_t i = 0; i < d->FieldCount(); ++i) {
        TField* f = d->Fields(i);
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
      EndUpdate();
      throw;
    }
    EndUpdate();
  }
  TraceMessageFmt(u"\"%s\" %s End of TkvBaseDBLayout.CreateDefaultLayoutItems, %d controls",
                  {std::u16string(ClassName()), Name(), int32_t(AbsoluteItems().size())});
}

TControl* TkvBaseDBLayout::CreateDefaultControl(TField* aField) {
  TDataSet* d = Datasource->DataSet();
  auto* query = dynamic_cast<TkvQuery*>(d);
  TkvSystemSettings* s = SystemSettings();
  const bool unicode = !DBConnected || DBObject()->CharacterSet() == csUnicode;
  const TkvDefaultEditorPlan p =
      DefaultEditorPlan(aField->DataType(), aField->FieldName(), aField->ReadOnly(), query != nullptr && query->ReadOnly(),
                        unicode, s != nullptr ? s->GUICurrencyFormat : u"#,##0.00",
                        s != nullptr ? s->GUINumberFormat : u"#,##0.##");
  const std::u16string& name = aField->FieldName();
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
      calc->SetUseThousandSeparator(p.ThousandsSeparator);
      calc->setFrame(true);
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
  c->SetName(name);
  if (p.Width > 0) c->SetWidth(p.Width);
  if (p.Height > 0) c->SetHeight(p.Height);
  StyleFont(c, p.Bold, p.ReadOnlyText);
  if (p.ReadOnlyGrey) c->SetColor(kDataLayoutReadOnlyGrey);
  if (!p.TabStop) NoTabStop(c);
  return c;
}

void TkvBaseDBLayout::ResetLayoutSettings(TObject*) {
  if (!SimpleCheck(kDataLayoutResetQuestion)) return;
  SystemIniFile()->WriteString(LayoutSectionName(IniName), kLayoutSettingsKey, u"", false);
  ShowMessage(kDataLayoutResetDone);
}

void TkvBaseDBLayout::ImageClick(TObject* Sender) {
  auto* image = dynamic_cast<TkvDBImage*>(Sender);
  if (image == nullptr || !ImageOpener()) return;
  TDataSet* d = Datasource->DataSet();
  TField* id = d != nullptr ? d->FindField(u"ID") : nullptr;
  const std::u16string table = TableName().empty() ? u"Images" : TableName();
  ImageOpener()(image->DataField(), id != nullptr && !id->IsNull() ? id->AsInteger() : 0, table);
}

void TkvBaseDBLayout::MemoClick(TObject* Sender) {
  auto* memo = dynamic_cast<TkvDBCLOBEditor*>(Sender);
  TDataSet* d = Datasource->DataSet();
  if (memo == nullptr || d == nullptr) return;
  if (d->State() == dsInsert) {
    ShowTimedMessage(kDataLayoutPostMemoFirst);
    return;
  }
  if (d->State() == dsEdit) d->Post();
  if (MemoOpener()) MemoOpener()(d, memo->Field(), !memo->ReadOnly() && memo->CanModify());
}

// ---- TkvDBLayout ----------------------------------------------------------------------------

namespace {
std::u16string DBLayoutName(TDataSet* aDataset, const std::u16string& aIniName) {
  auto* live = dynamic_cast<TkvLiveQuery*>(aDataset);
  return live != nullptr ? LayoutCleanName(live->TableName()) : aIniName;
}
}  // namespace

TkvDBLayout::TkvDBLayout(TComponent* aOwner, TDataSet* aDataset, const std::u16string& aIniName)
    : TkvBaseDBLayout(aOwner, DBLayoutName(aDataset, aIniName)) {
  if (aDataset != nullptr) Datasource->SetDataSet(aDataset);
}

void TkvDBLayout::LoadSettings() {
  if (!DefaultLayoutItemsCreated) CreateDefaultLayoutItems();
  TkvBaseDBLayout::LoadSettings();
}

// ---- TkvReadOnlyDBLayout --------------------------------------------------------------------

TkvReadOnlyDBLayout::TkvReadOnlyDBLayout(TComponent* aOwner, const std::u16string& aIniName,
                                         const std::u16string& aSQLStr, const std::u16string& aDataField)
    : TPanel(aOwner) {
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
  FSQLStr = aSQLStr;
  SetDataField(aDataField);
}

TkvReadOnlyDBLayout::~TkvReadOnlyDBLayout() {
  if (FDataLink) {
    FDataLink->OnDataChange = nullptr;
    FDataLink->Control = nullptr;
    FDataLink->SetDataSource(nullptr);
  }
}

void TkvReadOnlyDBLayout::MakeDataLink() {
  if (FDataLink) return;
  FDataLink = std::make_unique<TFieldDataLink>();
  FDataLink->Control = this;
}

const std::u16string& TkvReadOnlyDBLayout::DataField() const {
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
  FDataLink->OnDataChange = [this](TObject*) { MasterDataChange(); };
}

void TkvReadOnlyDBLayout::MasterDataChange() {
  TField* f = FDataLink ? FDataLink->Field() : nullptr;
  if (f == nullptr) return;
  // An empty master field gives the ID 0.
  SetID(f->IsNull() ? 0 : f->AsInteger());
}

void TkvReadOnlyDBLayout::SetID(int32_t Value) {
  FID = Value;
  Dataset->RefreshData(FSQLStr, {Variant(Value)});
  const int32_t rows = Dataset->Active() ? Dataset->RecordCount() : 0;
  Layout->SetVisible(RecordPanelShowsLayout(rows));
  Grid->SetVisible(RecordPanelShowsGrid(rows));
  if (Dataset->Active() && Layout->Visible() && !Layout->DefaultLayoutItemsCreated) LoadSettings();
}

void TkvReadOnlyDBLayout::LoadSettings() {
  if (!Layout->DefaultLayoutItemsCreated) Layout->CreateDefaultLayoutItems();
  Layout->LoadSettings();
}
