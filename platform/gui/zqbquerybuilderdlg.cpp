// The visual query builder's window (see zqbquerybuilderdlg.h).
#include "platform/gui/zqbquerybuilderdlg.h"

#include <QSplitter>

namespace {

// Wraps a name in double quotes and doubles each quote inside it, so the name cannot end its own
// quoting early: a"b becomes "a""b".
std::u16string Quoted(const std::u16string& Name) {
  std::u16string out = u"\"";
  for (char16_t c : Name) {
    out += c;
    if (c == u'"') out += u'"';
  }
  return out + u"\"";
}

}  // namespace

// Table Orders with fields Id and Name gives SELECT "Id", "Name", a CR LF, then FROM "Orders".
// Without a table the result is empty.
std::u16string ComposeQueryBuilderSQL(const std::u16string& Table, const std::vector<std::u16string>& Fields) {
  if (Table.empty()) return u"";
  std::u16string list;
  for (const std::u16string& f : Fields) {
    // A "*" anywhere in the list drops the names gathered so far; the empty list then becomes a
    // bare, unquoted * below.
    if (f == u"*") {
      list.clear();
      break;
    }
    if (!list.empty()) list += u", ";
    list += Quoted(f);
  }
  return u"SELECT " + (list.empty() ? std::u16string(u"*") : list) + u"\r\nFROM " + Quoted(Table);
}

TQueryBuilderDialog::TQueryBuilderDialog(TComponent* AOwner, TQueryBuilderEngine* Engine)
    : TForm(AOwner), FEngine(Engine) {
  SetCaption(u"Query Builder");
  SetBorderStyle(bsSizeable);
  Position = poScreenCenter;
  SetBounds(0, 0, 560, 420);
  auto* buttons = new TPanel(this);
  buttons->SetBevelOuter(TPanel::bvNone);
  buttons->SetHeight(36);
  buttons->SetAlign(alBottom);
  buttons->SetParent(this);
  FOK = new TButton(this);
  FOK->SetCaption(u"OK");
  FOK->ModalResult = mrOk;
  FOK->SetBounds(380, 6, 80, 25);
  FOK->SetParent(buttons);
  FCancel = new TButton(this);
  FCancel->SetCaption(u"Cancel");
  FCancel->ModalResult = mrCancel;
  FCancel->SetBounds(470, 6, 80, 25);
  FCancel->SetParent(buttons);
  FSQL = new TMemo(this);
  FSQL->SetHeight(120);
  FSQL->SetAlign(alBottom);
  FSQL->SetParent(this);
  auto* lists = new TPanel(this);
  lists->SetBevelOuter(TPanel::bvNone);
  lists->SetAlign(alClient);
  lists->SetParent(this);
  // The splitter is a plain Qt widget without an Align of its own, so the panel's OnResize must
  // keep it at the panel's size.
  auto* split = new QSplitter(Qt::Horizontal, lists);
  FTables = new QListWidget(split);
  FFields = new QListWidget(split);
  split->setGeometry(0, 0, lists->Width(), lists->Height());
  lists->OnResize = [split, lists](TObject*) { split->setGeometry(0, 0, lists->Width(), lists->Height()); };
  TStringList tables;
  // Without an engine the dialog still opens, with an empty table list.
  if (FEngine != nullptr) FEngine->ReadTableList(&tables);
  for (int32_t i = 0; i < tables.Count(); ++i) FTables->addItem(ToQString(tables.Strings(i)));
  QObject::connect(FTables, &QListWidget::currentRowChanged, FTables, [this](int) { DispatchEvent(this, [this] { TableChosen(); }); });
  QObject::connect(FFields, &QListWidget::itemChanged, FFields, [this](QListWidgetItem*) {
    if (!FFilling) DispatchEvent(this, [this] { Compose(); });
  });
}

void TQueryBuilderDialog::TableChosen() {
  // Adding items and setting their flags and check state emits itemChanged; the flag holds Compose
  // back until the whole list is filled.
  FFilling = true;
  FFields->clear();
  const QListWidgetItem* table = FTables->currentItem();
  if (table != nullptr && FEngine != nullptr) {
    TQueryBuilderFieldList fields;
    FEngine->ReadFieldList(FromQString(table->text()), fields);
    for (const TQueryBuilderField& f : fields) {
      auto* item = new QListWidgetItem(ToQString(f.FieldName), FFields);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
  }
  FFilling = false;
  // Nothing is ticked yet, so picking a table first proposes SELECT * from it.
  Compose();
}

// Rewrites the whole SQL box from the ticks, so text edited by hand is lost at the next tick or
// table change. Fields come in list order, not in the order they were ticked.
void TQueryBuilderDialog::Compose() {
  const QListWidgetItem* table = FTables->currentItem();
  if (table == nullptr) return;
  std::vector<std::u16string> fields;
  for (int i = 0; i < FFields->count(); ++i)
    if (FFields->item(i)->checkState() == Qt::Checked) fields.push_back(FromQString(FFields->item(i)->text()));
  FSQL->SetText(ComposeQueryBuilderSQL(FromQString(table->text()), fields));
}

bool TQueryBuilderDialog::SelectTable(const std::u16string& Name) {
  const QList<QListWidgetItem*> found = FTables->findItems(ToQString(Name), Qt::MatchExactly);
  if (found.isEmpty()) return false;
  // Changing the current row leads to TableChosen through the signal; the table already current
  // sends no signal, so its ticks stay.
  FTables->setCurrentItem(found.first());
  return true;
}

bool TQueryBuilderDialog::CheckField(const std::u16string& Name, bool Checked) {
  const QList<QListWidgetItem*> found = FFields->findItems(ToQString(Name), Qt::MatchExactly);
  if (found.isEmpty()) return false;
  // A changed tick emits itemChanged, which brings the SQL up to date through Compose.
  found.first()->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
  return true;
}

bool TQueryBuilderDialog::Execute(TQueryBuilderEngine* Engine, std::u16string& SQL) {
  TQueryBuilderDialog dialog(nullptr, Engine);
  if (dialog.ShowModal() != mrOk) return false;
  // The box keeps lines; the text given back ends them with CR LF.
  std::u16string text;
  for (char16_t c : dialog.SQLMemo()->Text()) text += c == u'\n' ? std::u16string(u"\r\n") : std::u16string(1, c);
  // A text of blanks and line ends alone counts as no query: neither the engine nor SQL is
  // touched, just as on Cancel.
  if (text.find_first_not_of(u" \t\r\n") == std::u16string::npos) return false;
  if (Engine != nullptr) Engine->SetSQL(text);
  SQL = text;
  return true;
}
