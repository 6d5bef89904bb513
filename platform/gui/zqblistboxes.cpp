// The list controls (see zqblistboxes.h).
#include "platform/gui/zqblistboxes.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <climits>
#include <functional>
#include <utility>

#include "platform/gui/zqbqtconvert.h"

namespace {
// Holds the entries of a list box in one vector behind a Qt model, and builds the list, the check
// list and the whole-number box on top. The list controls find an entry by its row, change it in
// place and tell the view through the model's signals, so no Qt item object exists per entry. A
// user's check comes in through setData, which calls OnUserCheck, while checks set in code write
// to the entry directly and stay silent. The number box keeps its limits apart from Qt's range and
// uses a flag to tell code from the user.
constexpr int kIDRole = Qt::UserRole;
constexpr int kMarkRole = Qt::UserRole + 1;
}  // namespace

// The entries of a list box: a text, its integer, its mark and its check
// each, in a vector.
class TListBoxModel final : public QAbstractListModel {
 public:
  // Insert and Append fill the fields by position, the text first and then the ID, so their order
  // matters. An entry made from a text alone gets ID -1 and both flags false.
  struct TEntry {
    QString Text;
    int32_t ID = -1;
    bool Marked = false;
    bool Checked = false;
  };

  explicit TListBoxModel(QObject* AParent) : QAbstractListModel(AParent) {}

  // Only the invalid root index has rows; a valid parent reports 0, which keeps the list flat.
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override {
    return Parent.isValid() ? 0 : int(FEntries.size());
  }

  QVariant data(const QModelIndex& Index, int Role) const override {
    const TEntry* e = At(Index.row());
    if (e == nullptr || Index.column() != 0) return QVariant();
    switch (Role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        return e->Text;
      case kIDRole:
        return e->ID;
      case kMarkRole:
        return e->Marked;
      case Qt::CheckStateRole:
        // An empty variant, not Unchecked, keeps the view from drawing a box in a plain list.
        return Checkable ? QVariant(int(e->Checked ? Qt::Checked : Qt::Unchecked)) : QVariant();
      case Qt::SizeHintRole:
        // With a height of 0 the empty variant leaves the size to the view's delegate.
        return ItemHeight > 0 ? QVariant(QSize(0, ItemHeight)) : QVariant();
      default:
        return QVariant();
    }
  }

  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    if (At(Index.row()) == nullptr) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (Checkable && UserCheckable) f |= Qt::ItemIsUserCheckable;
    return f;
  }

  // Only the view sets data: a user's check.
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override {
    TEntry* e = At(Index.row());
    if (e == nullptr || Role != Qt::CheckStateRole || !Checkable || !UserCheckable) return false;
    const bool checked = Value.toInt() == int(Qt::Checked);
    // An unchanged check counts as success but sends nothing, so OnUserCheck runs only for a real
    // change.
    if (checked == e->Checked) return true;
    e->Checked = checked;
    emit dataChanged(Index, Index, {Qt::CheckStateRole});
    // Comes last, so that a handler already reads the new check.
    if (OnUserCheck) OnUserCheck();
    return true;
  }

  // The pointer leads into the vector: use it before the next insertion or removal, which may move
  // the entries.
  TEntry* At(int32_t Row) { return Row >= 0 && Row < int32_t(FEntries.size()) ? &FEntries[size_t(Row)] : nullptr; }
  const TEntry* At(int32_t Row) const {
    return Row >= 0 && Row < int32_t(FEntries.size()) ? &FEntries[size_t(Row)] : nullptr;
  }
  int32_t Count() const { return int32_t(FEntries.size()); }

  // Row must lie in 0..Count, which TListBox::Insert ensures by clamping. Qt requires the begin
  // call before the vector changes and the end call after it.
  void Insert(int32_t Row, TEntry Entry) {
    beginInsertRows(QModelIndex(), Row, Row);
    FEntries.insert(FEntries.begin() + Row, std::move(Entry));
    endInsertRows();
  }

  // An empty list takes the texts in one reset, a filled one in one insertion.
  void Append(const std::vector<std::u16string>& Texts) {
    // Without this return, an insertion of no rows would announce a last row below the first,
    // which Qt does not allow.
    if (Texts.empty()) return;
    // Taken before the vector grows: with 3 entries and 2 new texts, first is 3 and rows 3 to 4
    // are announced.
    const int32_t first = Count();
    const bool reset = first == 0;
    if (reset)
      beginResetModel();
    else
      beginInsertRows(QModelIndex(), first, first + int32_t(Texts.size()) - 1);
    FEntries.reserve(FEntries.size() + Texts.size());
    for (const std::u16string& t : Texts) FEntries.push_back(TEntry{ToQString(t)});
    if (reset)
      endResetModel();
    else
      endInsertRows();
  }

  // Row must exist; TListBox::Delete checks it beforehand.
  void Remove(int32_t Row) {
    beginRemoveRows(QModelIndex(), Row, Row);
    FEntries.erase(FEntries.begin() + Row);
    endRemoveRows();
  }

  void Clear() {
    beginResetModel();
    FEntries.clear();
    endResetModel();
  }

  void Changed(int32_t Row, const QList<int>& Roles) {
    const QModelIndex i = index(Row);
    emit dataChanged(i, i, Roles);
  }

  // Every entry's look or flags changed.
  void AllChanged() {
    // An empty list has no first or last index to report.
    if (FEntries.empty()) return;
    emit dataChanged(index(0), index(Count() - 1));
  }

  bool Checkable = false;
  bool UserCheckable = true;
  int32_t ItemHeight = 0;
  // After a user's check changed.
  std::function<void()> OnUserCheck;

 private:
  std::vector<TEntry> FEntries;
};

// The model is a QObject child of the list, so Qt frees it along with the control.
TListBox::TListBox(TComponent* AOwner) : TWidgetControl<QListView>(AOwner), FModel(new TListBoxModel(this)) {
  resize(121, 97);
  setModel(FModel);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The view may measure one entry and use its size for the rest, which fits the single ItemHeight
  // that the model reports for every row.
  setUniformItemSizes(true);
}

int32_t TListBox::Count() const { return FModel->Count(); }

int32_t TListBox::Add(const std::u16string& Text, int32_t ID) {
  Insert(Count(), Text, ID);
  return Count() - 1;
}

void TListBox::Insert(int32_t Index, const std::u16string& Text, int32_t ID) {
  // In a list of 3 entries, -5 becomes 0 and 10 becomes 3, which appends.
  FModel->Insert(std::clamp(Index, 0, Count()), TListBoxModel::TEntry{ToQString(Text), ID});
}

void TListBox::AddStrings(const std::vector<std::u16string>& Texts) {
  // The entries carry no ID and no mark: IDs and Marked read -1 and false.
  FModel->Append(Texts);
}

void TListBox::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  FModel->Remove(Index);
}

void TListBox::Clear() {
  // Clears the selection while the rows still exist, with its signals; the model's reset alone
  // would drop it silently.
  selectionModel()->clear();
  FModel->Clear();
}

std::u16string TListBox::Strings(int32_t Index) const {
  const TListBoxModel::TEntry* e = FModel->At(Index);
  return e == nullptr ? std::u16string() : e->Text.toStdU16String();
}

void TListBox::SetStrings(int32_t Index, const std::u16string& Value) {
  if (TListBoxModel::TEntry* e = FModel->At(Index)) {
    e->Text = ToQString(Value);
    FModel->Changed(Index, {Qt::DisplayRole, Qt::EditRole});
  }
}

int32_t TListBox::IDs(int32_t Index) const {
  const TListBoxModel::TEntry* e = FModel->At(Index);
  return e == nullptr ? -1 : e->ID;
}

bool TListBox::Marked(int32_t Index) const {
  const TListBoxModel::TEntry* e = FModel->At(Index);
  return e != nullptr && e->Marked;
}

void TListBox::SetMarked(int32_t Index, bool Value) {
  if (TListBoxModel::TEntry* e = FModel->At(Index)) e->Marked = Value;
}

void TListBox::SetItemIndex(int32_t Value) {
  QItemSelectionModel* s = selectionModel();
  if (Value < 0 || Value >= Count()) {
    // NoUpdate moves the current index alone, so the selection needs its own clearing. ItemIndex
    // then reads -1.
    s->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    s->clearSelection();
    return;
  }
  // A single-selection list selects the entry alone; a multiple one makes
  // it its current selection.
  const bool single = selectionMode() == QAbstractItemView::SingleSelection;
  s->setCurrentIndex(FModel->index(Value),
                     single ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::SelectCurrent);
}

void TListBox::SetMultiSelect(bool Value) {
  setSelectionMode(Value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

bool TListBox::Selected(int32_t Index) const {
  return FModel->At(Index) != nullptr && selectionModel()->isSelected(FModel->index(Index));
}

void TListBox::SetSelected(int32_t Index, bool Value) {
  if (FModel->At(Index) == nullptr) return;
  // Changes the selection without moving the current entry, so ItemIndex stays as it was.
  selectionModel()->select(FModel->index(Index), Value ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

// The model has one column, so each selected index stands for one entry.
int32_t TListBox::SelCount() const { return int32_t(selectionModel()->selectedIndexes().size()); }

int32_t TListBox::ItemHeight() const {
  // An empty list has no row to measure and falls back to the font: a font height of 15 gives 17.
  const int h = Count() > 0 ? sizeHintForRow(0) : -1;
  return h > 0 ? h : fontMetrics().height() + 2;
}

void TListBox::SetItemHeight(int32_t Value) {
  // Negative values count as 0, which returns the height to the delegate's choice.
  const int32_t height = std::max(Value, 0);
  if (height == FModel->ItemHeight) return;
  FModel->ItemHeight = height;
  FModel->AllChanged();
  doItemsLayout();
}

QRect TListBox::ItemRect(int32_t Index) const {
  return FModel->At(Index) == nullptr ? QRect() : visualRect(FModel->index(Index));
}

std::u16string TListBox::JoinedText() const {
  std::u16string s;
  for (int32_t i = 0; i < Count(); ++i) {
    if (i > 0) s += u", ";
    s += Strings(i);
  }
  return s;
}

TCheckListBox::TCheckListBox(TComponent* AOwner) : TListBox(AOwner) {
  FModel->Checkable = true;
  // Only setData calls this, so SetChecked and UncheckAll never reach OnClickCheck. The handler is
  // looked up at each change and may be set later.
  FModel->OnUserCheck = [this] {
    if (OnClickCheck) DispatchEvent(this, [&] { OnClickCheck(this); });
  };
}

bool TCheckListBox::Checked(int32_t Index) const {
  const TListBoxModel::TEntry* e = FModel->At(Index);
  return e != nullptr && e->Checked;
}

void TCheckListBox::SetChecked(int32_t Index, bool Value) {
  TListBoxModel::TEntry* e = FModel->At(Index);
  if (e == nullptr || e->Checked == Value) return;
  // Written past setData, which would refuse the change while UserCheckable is false and would
  // report it as the user's.
  e->Checked = Value;
  FModel->Changed(Index, {Qt::CheckStateRole});
}

void TCheckListBox::UncheckAll() {
  for (int32_t i = 0; i < Count(); ++i) SetChecked(i, false);
}

int32_t TCheckListBox::CheckedCount() const {
  int32_t n = 0;
  for (int32_t i = 0; i < Count(); ++i) n += Checked(i) ? 1 : 0;
  return n;
}

bool TCheckListBox::UserCheckable() const { return FModel->UserCheckable; }

// Needs no signal to the view, because flags and setData read the field afresh whenever they are
// asked.
void TCheckListBox::SetUserCheckable(bool Value) { FModel->UserCheckable = Value; }

TSpinEdit::TSpinEdit(TComponent* AOwner) : TWidgetControl<QSpinBox>(AOwner) {
  resize(121, 22);
  // The box accepts the whole int range; MinValue and MaxValue act in Value alone. With limits 1
  // and 10 and 25 typed, Value gives 10 and TypedValue 25.
  setRange(INT_MIN, INT_MAX);
  setValue(0);
  QObject::connect(this, &QSpinBox::valueChanged, this, [this](int) {
    if (!FSetting && OnChange) DispatchEvent(this, [&] { OnChange(this); });
  });
}

int32_t TSpinEdit::Value() const {
  const int32_t v = value();
  if (FMinValue == FMaxValue) return v;
  // std::clamp needs its lower bound first, so the limits are sorted here: 10 and 1 mean the same
  // range as 1 and 10.
  return std::clamp(v, std::min(FMinValue, FMaxValue), std::max(FMinValue, FMaxValue));
}

void TSpinEdit::SetValue(int32_t Value) {
  // Qt emits valueChanged inside setValue, so the flag needs to stand only for the length of the
  // call to hold back OnChange.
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

// Blanks alone count as empty too.
bool TSpinEdit::IsEmpty() const { return lineEdit()->text().trimmed().isEmpty(); }

void TSpinEdit::ApplyColor() {
  QPalette p = palette();
  // Base is the colour behind the text. For clDefault it is read from the application's palette,
  // which undoes a colour set earlier.
  p.setColor(QPalette::Base, Color() == clDefault ? QApplication::palette().color(QPalette::Base) : ToQColor(Color()));
  setPalette(p);
}

// The limits are only stored: the number shown stays as it is and no OnChange follows.
void TSpinEdit::SetMinValue(int32_t Value) { FMinValue = Value; }
void TSpinEdit::SetMaxValue(int32_t Value) { FMaxValue = Value; }
