#include "platform/gui/zqbdatasetmodel.h"

#include <algorithm>

#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

QByteArray KeyOf(const TBookmark& Bookmark) {
  return QByteArray(reinterpret_cast<const char*>(Bookmark.data()), qsizetype(Bookmark.size()));
}

TBookmark BookmarkOf(const QByteArray& Key) {
  return TBookmark(reinterpret_cast<const uint8_t*>(Key.constData()),
                   reinterpret_cast<const uint8_t*>(Key.constData()) + Key.size());
}

const Variant& NullValue() {
  static const Variant value = Variant::Null();
  return value;
}

}  // namespace

class TDataSetModel::TLink : public TDataLink {
 public:
  explicit TLink(TDataSetModel* Model) : FModel(Model) {}

 protected:
  void ActiveChanged() override { FModel->Reset(); }
  void DataSetChanged() override { FModel->DataSetChanged(); }
  void DataSetScrolled(int32_t /*Distance*/) override { FModel->Scrolled(); }
  void RecordChanged(TField* Field) override { FModel->RecordChanged(Field); }
  void LayoutChanged() override { FModel->Reset(); }
  void EditingChanged() override {
    TDataSet* ds = DataSet();
    FModel->EditingChanged(ds != nullptr && (ds->State() == dsEdit || ds->State() == dsInsert));
  }

 private:
  TDataSetModel* FModel;
};

TDataSetModel::TDataSetModel(QObject* Parent)
    : QAbstractTableModel(Parent), FLink(std::make_unique<TLink>(this)) {}

TDataSetModel::~TDataSetModel() {
  Follow(nullptr);
  OnCurrentRowChanged = nullptr;
  // Leaving the source must not reset a model being destroyed.
  TLink* link = FLink.release();
  link->SetDataSource(nullptr);
  delete link;
}

TDataSource* TDataSetModel::DataSource() const { return FLink ? FLink->DataSource() : nullptr; }

void TDataSetModel::SetDataSource(TDataSource* Value) {
  if (Value == DataSource()) return;
  FLink->SetDataSource(Value);
  Reset();
}

TDataSet* TDataSetModel::DataSet() const { return FLink ? FLink->DataSet() : nullptr; }

int TDataSetModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : int(FBookmarks.size());
}

int TDataSetModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : FColumns;
}

TField* TDataSetModel::Field(int Column) const {
  return Column >= 0 && Column < FColumns ? FFields[size_t(Column)] : nullptr;
}

const Variant& TDataSetModel::Value(int Row, int Column) const {
  if (Row < 0 || Row >= rowCount() || Column < 0 || Column >= FColumns) return NullValue();
  return FValues[size_t(Row) * size_t(FColumns) + size_t(Column)];
}

QString TDataSetModel::DisplayText(int Row, int Column) const {
  return ToQString(FieldDisplayText(Field(Column), Value(Row, Column)));
}

QByteArray TDataSetModel::RowBookmark(int Row) const {
  return Row >= 0 && Row < rowCount() ? FBookmarks[size_t(Row)] : QByteArray();
}

int TDataSetModel::RowOfBookmark(const QByteArray& Bookmark) const {
  auto it = FRowOf.constFind(Bookmark);
  return it == FRowOf.constEnd() ? -1 : it.value();
}

QVariant TDataSetModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= rowCount() || Index.column() >= FColumns) return {};
  const Variant& v = Value(Index.row(), Index.column());
  switch (Role) {
    case Qt::DisplayRole: return DisplayText(Index.row(), Index.column());
    case Qt::EditRole:
    case RawValueRole: return ToQVariant(v);
    case BookmarkRole: return RowBookmark(Index.row());
    case NullRole: return v.IsEmptyOrNull();
    case Qt::TextAlignmentRole: {
      const TVarType t = v.VarType();
      const bool number = t != varUString && t != varString && t != varBoolean &&
                          !v.IsEmptyOrNull() && t != varDate;
      return number ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    }
    default: return {};
  }
}

QVariant TDataSetModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
  TField* f = Field(Section);
  return f == nullptr ? QVariant() : QVariant(ToQString(f->DisplayLabel()));
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  TDataSet* ds = DataSet();
  TField* f = Field(Index.column());
  if (FEditingEnabled && ds != nullptr && ds->Active() && ds->CanModify() && f != nullptr &&
      !f->ReadOnly())
    result |= Qt::ItemIsEditable;
  return result;
}

bool TDataSetModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (Role != Qt::EditRole || !(flags(Index) & Qt::ItemIsEditable)) return false;
  bool done = false;
  DispatchEvent(nullptr, [&] {
    TDataSet* ds = DataSet();
    if (Index.row() != FEditRow) MoveToRow(Index.row());
    if (ds->State() == dsBrowse) ds->Edit();
    Field(Index.column())->SetAsVariant(FromQVariant(Value));
    done = true;
  });
  return done;
}

bool TDataSetModel::canFetchMore(const QModelIndex& Parent) const {
  if (Parent.isValid() || FAllFetched) return false;
  TDataSet* ds = DataSet();
  return ds != nullptr && ds->State() == dsBrowse && !ds->ControlsDisabled();
}

void TDataSetModel::fetchMore(const QModelIndex& Parent) {
  if (!canFetchMore(Parent)) return;
  DispatchEvent(nullptr, [&] { ReadChunk(kChunkSize); });
}

void TDataSetModel::FetchAll() {
  TDataSet* ds = DataSet();
  if (FAllFetched || ds == nullptr || ds->State() != dsBrowse) return;
  // One pass: the rows arrive as one insertion.
  ReadChunk(INT32_MAX - 1);
}

int TDataSetModel::ReadChunk(int Count) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || ds->State() != dsBrowse || FAllFetched) return 0;
  // Continue after the last row read (ReadRecords starts at its bookmark).
  QByteArray last;
  for (size_t i = FBookmarks.size(); i > 0 && last.isEmpty(); --i) last = FBookmarks[i - 1];
  const bool skipFirst = !last.isEmpty();
  const int32_t want = skipFirst ? Count + 1 : Count;
  std::vector<Variant> values;
  std::vector<QByteArray> keys;
  if (Count < 1 << 20) {
    values.reserve(size_t(Count) * size_t(FColumns));
    keys.reserve(size_t(Count));
  }
  bool first = true;
  const int32_t read = ds->ReadRecords(skipFirst ? BookmarkOf(last) : TBookmark(), want, [&] {
    QByteArray key = KeyOf(ds->GetBookmark());
    if (first) {
      first = false;
      if (skipFirst && key == last) return true;
    }
    if (FRowOf.contains(key)) return true;
    for (TField* f : FFields) values.push_back(f->GetAsVariant());
    keys.push_back(std::move(key));
    return true;
  });
  if (read < want) FAllFetched = true;
  if (keys.empty()) return 0;
  const int from = rowCount();
  beginInsertRows(QModelIndex(), from, from + int(keys.size()) - 1);
  if (keys.size() > size_t(from)) FRowOf.reserve(from + qsizetype(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) FRowOf.insert(keys[i], from + int(i));
  if (FValues.empty()) {
    FValues = std::move(values);
    FBookmarks = std::move(keys);
  } else {
    FValues.insert(FValues.end(), std::make_move_iterator(values.begin()),
                   std::make_move_iterator(values.end()));
    FBookmarks.insert(FBookmarks.end(), std::make_move_iterator(keys.begin()),
                      std::make_move_iterator(keys.end()));
  }
  endInsertRows();
  return int(FBookmarks.size()) - from;
}

void TDataSetModel::Reset() {
  beginResetModel();
  FValues.clear();
  FBookmarks.clear();
  FRowOf.clear();
  FFields.clear();
  TDataSet* ds = FLink ? FLink->DataSet() : nullptr;
  const bool active = FLink && FLink->Active() && ds != nullptr;
  if (active)
    for (int32_t i = 0; i < ds->FieldCount(); ++i) FFields.push_back(ds->Fields(i));
  FColumns = int(FFields.size());
  FAllFetched = !active;
  FGeneration = active ? ds->ContentGeneration() : 0;
  FEditRow = -1;
  FEditState = FLeftState = dsBrowse;
  FLastRow = -1;
  endResetModel();
  if (active && ds->State() == dsBrowse && (OnCurrentRowChanged || FSelection)) Scrolled();
}

void TDataSetModel::RebuildHash() {
  FRowOf.clear();
  for (size_t i = 0; i < FBookmarks.size(); ++i)
    if (!FBookmarks[i].isEmpty()) FRowOf.insert(FBookmarks[i], int(i));
}

int TDataSetModel::CurrentRow() {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !ds->Active() || ds->IsEmpty()) return -1;
  if (ds->State() == dsInsert) return FEditRow;
  const QByteArray key = KeyOf(ds->GetBookmark());
  if (key.isEmpty()) return -1;
  for (;;) {
    const int row = RowOfBookmark(key);
    if (row >= 0 || FAllFetched || ds->State() != dsBrowse) return row;
    if (ReadChunk(kChunkSize) == 0 && FAllFetched) return RowOfBookmark(key);
  }
}

void TDataSetModel::ReadCurrentValues(int Row) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || Row < 0 || Row >= rowCount()) return;
  for (int c = 0; c < FColumns; ++c)
    FValues[size_t(Row) * size_t(FColumns) + size_t(c)] = FFields[size_t(c)]->GetAsVariant();
  emit dataChanged(index(Row, 0), index(Row, FColumns - 1));
}

void TDataSetModel::Scrolled() {
  if (FMoving) return;
  const int row = CurrentRow();
  FLastRow = row;
  if (FSelection && row >= 0 && FSelection->currentIndex().row() != row) {
    FMoving = true;
    const int column = std::max(0, FSelection->currentIndex().column());
    FSelection->setCurrentIndex(index(row, column),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    FMoving = false;
  }
  if (OnCurrentRowChanged) OnCurrentRowChanged(row);
}

void TDataSetModel::RecordChanged(TField* Field) {
  TDataSet* ds = DataSet();
  if (ds == nullptr) return;
  if (ds->State() == dsEdit || ds->State() == dsInsert) {
    if (FEditRow >= 0) ReadCurrentValues(FEditRow);
    return;
  }
  if (Field == nullptr) {
    // The whole current record changed.
    const int row = CurrentRow();
    if (row >= 0) ReadCurrentValues(row);
    Scrolled();
  }
}

void TDataSetModel::EditingChanged(bool Editing) {
  TDataSet* ds = DataSet();
  if (Editing) {
    FEditState = ds->State();
    FLeftState = dsBrowse;
    if (FEditState == dsInsert) {
      // The new record shows at the place the dataset gives it: before the
      // current row, or after the last one for an append.
      int at = FLastRow >= 0 ? FLastRow : 0;
      if (ds->Eof() || FBookmarks.empty()) {
        at = rowCount();
      }
      at = std::clamp(at, 0, rowCount());
      beginInsertRows(QModelIndex(), at, at);
      FBookmarks.insert(FBookmarks.begin() + at, QByteArray());
      FValues.insert(FValues.begin() + qsizetype(at) * FColumns, size_t(FColumns), Variant::Null());
      endInsertRows();
      RebuildHash();
      FEditRow = at;
      ReadCurrentValues(at);
      FLastRow = at;
    } else {
      FEditRow = CurrentRow();
    }
  } else {
    FLeftState = FEditState;
    FEditState = dsBrowse;
  }
}

void TDataSetModel::DataSetChanged() {
  // Our own move to a bookmark resynchronises the dataset's buffers: the
  // rows stay as they are.
  if (FMoving) return;
  TDataSet* ds = DataSet();
  if (FDeleteRow >= 0 && ds != nullptr && ds->State() == dsBrowse) {
    const int row = FDeleteRow;
    FDeleteRow = -1;
    beginRemoveRows(QModelIndex(), row, row);
    FBookmarks.erase(FBookmarks.begin() + row);
    FValues.erase(FValues.begin() + qsizetype(row) * FColumns,
                  FValues.begin() + qsizetype(row + 1) * FColumns);
    endRemoveRows();
    RebuildHash();
    FLastRow = -1;
    Scrolled();
    return;
  }
  const TDataSetState left = FLeftState;
  FLeftState = dsBrowse;
  if (ds == nullptr || ds->State() != dsBrowse || FEditRow < 0 ||
      (left != dsEdit && left != dsInsert)) {
    if (ds != nullptr && (ds->State() == dsEdit || ds->State() == dsInsert)) return;
    if (ds != nullptr && StillValid()) {
      // A move that refilled the dataset's buffers.
      Scrolled();
      return;
    }
    Reset();
    return;
  }
  // An edit or insert ended (Post or Cancel).
  const int row = FEditRow;
  FEditRow = -1;
  const QByteArray key = KeyOf(ds->GetBookmark());
  if (left == dsInsert) {
    if (key.isEmpty() || FRowOf.contains(key)) {
      // Cancelled: the new row goes.
      beginRemoveRows(QModelIndex(), row, row);
      FBookmarks.erase(FBookmarks.begin() + row);
      FValues.erase(FValues.begin() + qsizetype(row) * FColumns,
                    FValues.begin() + qsizetype(row + 1) * FColumns);
      endRemoveRows();
      RebuildHash();
    } else {
      FBookmarks[size_t(row)] = key;
      FRowOf.insert(key, row);
      ReadCurrentValues(row);
    }
  } else if (row < rowCount() && FBookmarks[size_t(row)] == key) {
    ReadCurrentValues(row);
  } else {
    Reset();
    return;
  }
  FLastRow = -1;
  Scrolled();
}

bool TDataSetModel::StillValid() {
  TDataSet* ds = DataSet();
  if (ds->ContentGeneration() != FGeneration || !ds->Active() || ds->State() != dsBrowse)
    return false;
  const int32_t count = ds->RecordCount();
  if (count >= 0 && (FAllFetched ? count != rowCount() : count < rowCount())) return false;
  if (ds->IsEmpty()) return rowCount() == 0;
  const int row = CurrentRow();
  if (row < 0) return false;
  for (int c = 0; c < FColumns; ++c)
    if (!(FFields[size_t(c)]->GetAsVariant() == Value(row, c))) return false;
  return true;
}

void TDataSetModel::MoveToRow(int Row) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !ds->Active() || Row < 0 || Row >= rowCount()) return;
  if (ds->State() == dsEdit || ds->State() == dsInsert) {
    if (Row == FEditRow) return;
    ds->Post();
    if (Row >= rowCount()) return;
  }
  const QByteArray key = RowBookmark(Row);
  if (key.isEmpty() || Row == FLastRow) return;
  FMoving = true;
  try {
    ds->GotoBookmark(BookmarkOf(key));
  } catch (...) {
    FMoving = false;
    throw;
  }
  FMoving = false;
  FLastRow = Row;
  if (OnCurrentRowChanged) OnCurrentRowChanged(Row);
}

void TDataSetModel::DeleteRow(int Row) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || Row < 0 || Row >= rowCount()) return;
  if (Row == FEditRow && ds->State() == dsInsert) {
    ds->Cancel();
    return;
  }
  MoveToRow(Row);
  if (Row >= rowCount() || RowBookmark(Row).isEmpty()) return;
  // The dataset's change after the delete takes this row out and keeps the
  // rest of the cache.
  FDeleteRow = Row;
  try {
    ds->Delete();
  } catch (...) {
    FDeleteRow = -1;
    throw;
  }
  FDeleteRow = -1;
}

void TDataSetModel::Follow(QItemSelectionModel* Selection) {
  if (FSelectionConnection) QObject::disconnect(FSelectionConnection);
  FSelection = Selection;
  if (Selection == nullptr) return;
  FSelectionConnection = QObject::connect(
      Selection, &QItemSelectionModel::currentRowChanged, this,
      [this](const QModelIndex& Current, const QModelIndex&) {
        if (FMoving || !Current.isValid()) return;
        DispatchEvent(nullptr, [&] { MoveToRow(Current.row()); });
      });
  Scrolled();
}
