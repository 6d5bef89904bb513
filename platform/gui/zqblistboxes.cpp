// The list controls (see zqblistboxes.h).
#include "platform/gui/zqblistboxes.h"

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <climits>

#include "platform/gui/zqbqtconvert.h"

namespace {
constexpr int kIDRole = Qt::UserRole;
constexpr int kMarkRole = Qt::UserRole + 1;
}  // namespace

TListBox::TListBox(TComponent* AOwner) : TWidgetControl<QListWidget>(AOwner) {
  resize(121, 97);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
}

int32_t TListBox::Add(const std::u16string& Text, int32_t ID) {
  Insert(count(), Text, ID);
  return count() - 1;
}

void TListBox::Insert(int32_t Index, const std::u16string& Text, int32_t ID) {
  auto* item = new QListWidgetItem(ToQString(Text));
  item->setData(kIDRole, ID);
  item->setData(kMarkRole, false);
  insertItem(std::clamp(Index, 0, count()), item);
}

void TListBox::AddStrings(const std::vector<std::u16string>& Texts) {
  QStringList texts;
  texts.reserve(qsizetype(Texts.size()));
  for (const std::u16string& t : Texts) texts.append(ToQString(t));
  // The entries carry no ID and no mark: IDs and Marked read -1 and false.
  addItems(texts);
}

void TListBox::Delete(int32_t Index) {
  if (Index < 0 || Index >= count()) return;
  delete takeItem(Index);
}

void TListBox::Clear() { clear(); }

std::u16string TListBox::Strings(int32_t Index) const {
  const QListWidgetItem* i = item(Index);
  return i == nullptr ? std::u16string() : i->text().toStdU16String();
}

void TListBox::SetStrings(int32_t Index, const std::u16string& Value) {
  if (QListWidgetItem* i = item(Index)) i->setText(ToQString(Value));
}

int32_t TListBox::IDs(int32_t Index) const {
  const QListWidgetItem* i = item(Index);
  if (i == nullptr) return -1;
  const QVariant id = i->data(kIDRole);
  return id.isValid() ? id.toInt() : -1;
}

bool TListBox::Marked(int32_t Index) const {
  const QListWidgetItem* i = item(Index);
  return i != nullptr && i->data(kMarkRole).toBool();
}

void TListBox::SetMarked(int32_t Index, bool Value) {
  if (QListWidgetItem* i = item(Index)) i->setData(kMarkRole, Value);
}

void TListBox::SetItemIndex(int32_t Value) {
  if (Value < 0 || Value >= count()) {
    setCurrentRow(-1);
    setCurrentItem(nullptr);
    clearSelection();
    return;
  }
  setCurrentRow(Value);
}

void TListBox::SetMultiSelect(bool Value) {
  setSelectionMode(Value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

bool TListBox::Selected(int32_t Index) const {
  const QListWidgetItem* i = item(Index);
  return i != nullptr && i->isSelected();
}

void TListBox::SetSelected(int32_t Index, bool Value) {
  if (QListWidgetItem* i = item(Index)) i->setSelected(Value);
}

int32_t TListBox::SelCount() const { return int32_t(selectedItems().size()); }

int32_t TListBox::ItemHeight() const {
  const int h = count() > 0 ? sizeHintForRow(0) : -1;
  return h > 0 ? h : fontMetrics().height() + 2;
}

std::u16string TListBox::JoinedText() const {
  std::u16string s;
  for (int32_t i = 0; i < count(); ++i) {
    if (i > 0) s += u", ";
    s += Strings(i);
  }
  return s;
}

TCheckListBox::TCheckListBox(TComponent* AOwner) : TListBox(AOwner) {
  QObject::connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    if (!FSetting && OnClickCheck) DispatchEvent(this, [&] { OnClickCheck(this); });
  });
  QObject::connect(model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
    FSetting = true;
    for (int r = first; r <= last; ++r)
      if (QListWidgetItem* i = item(r)) {
        i->setFlags(i->flags() | Qt::ItemIsUserCheckable);
        i->setCheckState(Qt::Unchecked);
      }
    FSetting = false;
  });
}

bool TCheckListBox::Checked(int32_t Index) const {
  const QListWidgetItem* i = item(Index);
  return i != nullptr && i->checkState() == Qt::Checked;
}

void TCheckListBox::SetChecked(int32_t Index, bool Value) {
  QListWidgetItem* i = item(Index);
  if (i == nullptr) return;
  FSetting = true;
  i->setCheckState(Value ? Qt::Checked : Qt::Unchecked);
  FSetting = false;
}

void TCheckListBox::UncheckAll() {
  for (int32_t i = 0; i < Count(); ++i) SetChecked(i, false);
}

int32_t TCheckListBox::CheckedCount() const {
  int32_t n = 0;
  for (int32_t i = 0; i < Count(); ++i) n += Checked(i) ? 1 : 0;
  return n;
}

TSpinEdit::TSpinEdit(TComponent* AOwner) : TWidgetControl<QSpinBox>(AOwner) {
  resize(121, 22);
  setRange(INT_MIN, INT_MAX);
  setValue(0);
  QObject::connect(this, &QSpinBox::valueChanged, this, [this](int) {
    if (!FSetting && OnChange) DispatchEvent(this, [&] { OnChange(this); });
  });
}

int32_t TSpinEdit::Value() const {
  const int32_t v = value();
  if (FMinValue == FMaxValue) return v;
  return std::clamp(v, std::min(FMinValue, FMaxValue), std::max(FMinValue, FMaxValue));
}

void TSpinEdit::SetValue(int32_t Value) {
  FSetting = true;
  setValue(Value);
  FSetting = false;
}

std::u16string TSpinEdit::Text() const { return FromQString(lineEdit()->text()); }

void TSpinEdit::Clear() {
  FSetting = true;
  lineEdit()->clear();
  FSetting = false;
}

bool TSpinEdit::IsEmpty() const { return lineEdit()->text().trimmed().isEmpty(); }

void TSpinEdit::ApplyColor() {
  QPalette p = palette();
  p.setColor(QPalette::Base, Color() == clDefault ? QApplication::palette().color(QPalette::Base) : ToQColor(Color()));
  setPalette(p);
}

void TSpinEdit::SetMinValue(int32_t Value) { FMinValue = Value; }
void TSpinEdit::SetMaxValue(int32_t Value) { FMaxValue = Value; }
