// The long-text editor, the percentage bar and the caption label (see
// uLongTextEdits.h).
#include "framework/controls/uLongTextEdits.h"

#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

#include "framework/controls/uEditControlsLogic.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbqtconvert.h"

// ---- TkvDBCLOBEditor ----

TkvDBCLOBEditor::TkvDBCLOBEditor(TComponent* aOwner) : TDBMemo(aOwner) {
  if (auto* parent = dynamic_cast<TControl*>(aOwner)) SetParent(parent);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The source is owned by the editor as a component. A caller reaches it through OwnDataSource()
  // and sets the dataset there, so the memo itself is bound from the start.
  FOwnSource = new TDataSource(this);
  SetDataSource(FOwnSource);
  Menu = new TkvPopupMenu(this);
  AddSearchItems();
  PopupMenu = Menu;
}

TkvDBCLOBEditor::~TkvDBCLOBEditor() {
  // The link leaves the source before the source goes.
  SetDataSource(nullptr);
}

void TkvDBCLOBEditor::AddSearchItems() {
  for (TAction* a : SystemSearchActions()) Menu->AddActionItem(a);
}

// The lock and the colour follow different rules: the memo is also locked when CanModify() is
// false, but the grey ground appears only when Value is true. A field that cannot be modified
// therefore stays white although it takes no typing.
void TkvDBCLOBEditor::SetReadOnly(bool Value) {
  FReadOnly = Value;
  setReadOnly(Value || !CanModify());
  SetColor(Value ? TColor(0x00DDDDDD) : TColor(0x00FFFFFF));
}

// FReadOnly wins over the request, so a call with false cannot unlock an editor that
// SetReadOnly(true) has locked.
void TkvDBCLOBEditor::SetEditorReadOnly(bool Value) { setReadOnly(Value || FReadOnly); }

void TkvDBCLOBEditor::SetTagSearching(bool Value) {
  FTagSearching = Value;
  if (Value) {
    Menu->OnPopup = [this](TObject* s) { PopupMenuPopup(s); };
    TagsList = std::make_unique<TkvIDStore>(u"");
  } else {
    Menu->OnPopup = nullptr;
  }
}

// Rebuilds the menu from the current text. Items from the last popup go first, so handlers and
// positions never refer to older text. Without tags it stops after the search items, which also
// leaves out the "Open Selected" entry.
void TkvDBCLOBEditor::PopupMenuPopup(TObject*) {
  if (!FTagSearching) return;
  if (!TagsList) TagsList = std::make_unique<TkvIDStore>(u"");
  TagsList->Clear();
  const std::u16string text = Text();
  for (const TkvTextTag& tag : CollectTextTags(text)) TagsList->AddPair(tag.Text, tag.Position);
  // The menu anew: the search items, then the tags.
  while (Menu->Items()->Count() > 0) delete Menu->Items()->Items(0);
  // The item it pointed to has just been deleted, and it stays null unless the selection names a
  // record.
  miOpenLink = nullptr;
  AddSearchItems();
  if (TagsList->Count() == 0) return;
  std::u16string selected = FromQString(textCursor().selectedText());
  // Qt gives paragraph breaks in a selection as U+2029; they become carriage returns before the
  // text is parsed.
  std::replace(selected.begin(), selected.end(), char16_t(0x2029), u'\r');
  std::u16string table;
  int32_t id = 0;
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  // Without business-object hooks no table is recognised, so no selection counts as a record tag.
  auto isTable = [hooks](const std::u16string& aTable) { return hooks != nullptr && hooks->Exists(aTable); };
  if (ParseRecordTag(selected, isTable, table, id)) {
    // Kept in members because OpenLinkClick runs later, when these locals are gone.
    DynamicTableName = table;
    DynamicID = id;
    Menu->AddSpacer();
    miOpenLink = Menu->AddItem(Format(u"Open Selected: \"%s\" record", {table}),
                               [this](TObject* s) { OpenLinkClick(s); }, u"", 30, true);
  }
  Menu->AddSpacer();
  Menu->AddItem(u"TAGS PRESENT IN THIS DATA", nullptr, u"", 364, false);
  Menu->AddSpacer();
  for (int32_t i = 0; i < TagsList->Count(); ++i) {
    TMenuItem* item = Menu->AddItem(TagsList->Strings(i), [this](TObject* s) { FindTag(s); }, u"", -1, true);
    item->Tag = TagsList->GetID(i);
  }
}

void TkvDBCLOBEditor::FindTag(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (item == nullptr) return;
  // The item's Tag counts from 1 and cursor positions from 0. Tag 5 with a caption of 8 characters
  // selects positions 4 to 12.
  const int32_t from = int32_t(item->Tag) - 1;
  const int32_t length = int32_t(item->Caption().size());
  QTextCursor c = textCursor();
  // characterCount() includes the closing paragraph separator, so the last valid cursor position
  // is one less. Both ends are clamped to it in case the text has become shorter since the menu
  // was built.
  const int32_t end = document()->characterCount() - 1;
  c.setPosition(std::clamp(from, 0, end));
  c.setPosition(std::clamp(from + length, 0, end), QTextCursor::KeepAnchor);
  setTextCursor(c);
}

void TkvDBCLOBEditor::OpenLinkClick(TObject*) {
  if (TkvBusinessObjectHooks* hooks = BusinessObjectHooks()) hooks->OpenRecord(DynamicTableName, DynamicID);
}

// ---- TkvDBProgressBar ----

TkvDBProgressBar::TkvDBProgressBar(TComponent* aOwner)
    : TProgressBar(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  SetMin(0);
  SetMax(100);
  TFont f = Font();
  f.Color = clBlack;
  SetFont(f);
  FDataLink->Control = this;
  FDataLink->OnDataChange = [this](TObject*) { DataChange(); };
  SetPercent(0);
}

TkvDBProgressBar::~TkvDBProgressBar() {
  // The handler and the control are cleared before the source is detached, so that the detaching
  // cannot call DataChange on a bar being destroyed.
  FDataLink->OnDataChange = nullptr;
  FDataLink->Control = nullptr;
  FDataLink->SetDataSource(nullptr);
}

void TkvDBProgressBar::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  DataChange();
}

void TkvDBProgressBar::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  DataChange();
}

// Turns the field into a percentage: no field, a null or a value that raises an Exception on
// conversion shows 0. Fractions are cut off, so 99.9 gives 99.
void TkvDBProgressBar::DataChange() {
  TField* f = FDataLink->Field();
  int64_t v = 0;
  if (f != nullptr && !f->IsNull()) {
    try {
      v = int64_t(f->AsFloat());
    } catch (const Exception&) {
      v = 0;
    }
  }
  // Clamped before the narrowing cast, which would otherwise wrap: -5 gives 0, and 70000 gives
  // 65535 instead of 4464.
  SetPercent(uint16_t(std::clamp<int64_t>(v, 0, 65535)));
}

void TkvDBProgressBar::SetPercent(uint16_t Value) {
  FPercent = Value;
  // Only the bar stops at 100; the text keeps the real value. For 150 the bar is full and reads
  // "150%".
  SetPosition(std::min<int32_t>(Value, 100));
  setFormat(QString::number(Value) + QStringLiteral("%"));
  const bool over = Value > 100;
  FBarColor = over ? RGBToColor(0x80, 0x00, 0x00) : RGBToColor(0xC0, 0xDC, 0xC0);
  FTextColor = over ? clWhite : clBlack;
  FTextBold = over;
  const QColor bar = ToQColor(FBarColor);
  // Above 100 both gradient stops get the same colour, which makes the bar solid; otherwise it
  // runs from pale green to dark green.
  setStyleSheet(QStringLiteral("QProgressBar { color: %1; font-weight: %2; text-align: center; }"
                               "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                               "stop:0 %3, stop:1 %4); }")
                    .arg(over ? QStringLiteral("white") : QStringLiteral("black"),
                         over ? QStringLiteral("bold") : QStringLiteral("normal"), bar.name(),
                         over ? bar.name() : QStringLiteral("#008000")));
}

// ---- TkvTopLabel ----

TkvTopLabel::TkvTopLabel(TComponent* aOwner) : TLabel(aOwner) {
  SetAutoSize(false);
  TFont f = Font();
  f.Style |= fsBold;
  SetFont(f);
  setAlignment(Qt::AlignCenter);
  SetColor(RGBToColor(0xC0, 0xC0, 0xC0));
}

void TkvTopLabel::paintEvent(QPaintEvent* E) {
  TLabel::paintEvent(E);
  QPainter p(this);
  p.setPen(QColor(0x73, 0x51, 0x22));
  // A one-pixel pen draws the right and bottom edges just outside the given rectangle, so it is
  // made one smaller each way. On a 100 x 20 label a 99 x 19 rectangle keeps all four edges
  // visible.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}
