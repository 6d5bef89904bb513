/*
 * Caches the records of a dataset as rows of a Qt table model and keeps the two in step. Rows
 * arrive in chunks through ReadChunk: values go into one flat array of compact cells, texts and
 * bookmarks into shared blocks, and a lazily filled hash finds a row by its bookmark. A nested
 * link turns dataset events into calls on the model, while MoveToRow, setData, DeleteRow and
 * Append act on the dataset and leave cell and row updates to those events. FMoving silences the
 * echo between the two directions. FEditRow, FLeftState and FDeleteRow must be set before
 * DataSetChanged runs, which uses them to avoid a full reload.
 */
#include "platform/gui/zqbdatasetmodel.h"

#include <algorithm>
#include <cstring>

#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// Copies the bytes, so the key does not depend on the bookmark's lifetime. KeepKey is the variant
// that points into shared blocks instead.
QByteArray KeyOf(const TBookmark& Bookmark) {
  return QByteArray(reinterpret_cast<const char*>(Bookmark.data()), qsizetype(Bookmark.size()));
}

TBookmark BookmarkOf(const QByteArray& Key) {
  return TBookmark(reinterpret_cast<const uint8_t*>(Key.constData()),
                   reinterpret_cast<const uint8_t*>(Key.constData()) + Key.size());
}

// Counted in char16_t units, so a full block takes 64 KB; kKeyBlock below is counted in bytes.
constexpr size_t kTextBlock = 32768;
constexpr size_t kKeyBlock = 65536;

// Copies the bit pattern rather than converting the number, so DoubleOf gives back exactly the
// same double.
uint64_t BitsOf(double Value) {
  uint64_t bits;
  std::memcpy(&bits, &Value, 8);
  return bits;
}

double DoubleOf(uint64_t Bits) {
  double value;
  std::memcpy(&value, &Bits, 8);
  return value;
}

}  // namespace

// Forwards dataset events to the model. A change of layout or of the active state means the field
// list may differ, so both lead to a full Reset.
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
    // Both edit and insert count as editing; the model reads the dataset's state again to tell
    // them apart.
    FModel->EditingChanged(ds != nullptr && (ds->State() == dsEdit || ds->State() == dsInsert));
  }

 private:
  TDataSetModel* FModel;
};

TDataSetModel::TDataSetModel(QObject* Parent)
    : QAbstractTableModel(Parent), FLink(std::make_unique<TLink>(this)) {}

TDataSetModel::~TDataSetModel() {
  // Cuts the selection connection and the callback first, so nothing outside is called while the
  // link is taken down.
  Follow(nullptr);
  OnCurrentRowChanged = nullptr;
  // Leaving the source must not reset a model being destroyed.
  TLink* link = FLink.release();
  // FLink is already empty here, so a callback set off by this call finds no dataset through
  // DataSet() and loads nothing.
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

// Zero for a valid parent, as Qt expects of a flat table. The bookmarks define the row count, so
// values appended to FValues ahead of them stay invisible to views.
int TDataSetModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : int(FBookmarks.size());
}

int TDataSetModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : FColumns;
}

TField* TDataSetModel::Field(int Column) const {
  return Column >= 0 && Column < FColumns ? FFields[size_t(Column)] : nullptr;
}

// Packs a value into a type tag and 64 bits, which Load unpacks by the same tag. Numbers, dates
// and booleans fit in the bits, texts go to the text blocks, and other types are kept whole in
// FArrays with their index in the bits. A type added here needs its counterpart in Load.
TDataSetModel::TCell TDataSetModel::Store(const Variant& Value) {
  TCell cell;
  cell.Type = uint8_t(Value.VarType());
  switch (Value.VarType()) {
    case varEmpty: case varNull: break;
    case varShortInt: case varByte: case varSmallint: case varWord: case varInteger:
    case varLongWord: case varInt64: case varCurrency:
      cell.Bits = uint64_t(Value.VarType() == varCurrency ? Value.AsCurrency() : Value.AsInt64());
      break;
    case varUInt64: cell.Bits = Value.AsUInt64(); break;
    // A single is widened to double, which loses nothing; Load narrows it again.
    case varSingle: case varDouble: cell.Bits = BitsOf(Value.AsDouble()); break;
    case varDate: cell.Bits = BitsOf(Value.AsDateTime()); break;
    case varBoolean: cell.Bits = Value.AsBoolean() ? 1 : 0; break;
    case varUString: case varString: {
      std::u16string widened;
      // Each byte becomes one char16_t of the same value, without a code page, so Load can restore
      // the exact bytes by narrowing.
      if (Value.VarType() == varString)
        for (unsigned char c : Value.AsAnsiString()) widened.push_back(char16_t(c));
      // A Unicode text is copied straight from the value.
      const std::u16string& text = Value.VarType() == varString ? widened : Value.AsUStringRef();
      cell = StoreText(text.data(), text.size());
      // StoreText tags its cell as varUString; the original type goes back so that Load returns an
      // 8-bit string for varString.
      cell.Type = uint8_t(Value.VarType());
      break;
    }
    default:
      cell.Bits = FArrays.size();
      FArrays.push_back(Value);
  }
  return cell;
}

// Appends the text to the current block and records the block index in the high 32 bits and the
// offset in the low 32. Text at offset 100 of block 2 gets Bits 0x200000064. No terminator is
// stored, so the length in the cell is essential. Blocks are append-only until Reset, so replacing
// a cell leaves its old text in place.
TDataSetModel::TCell TDataSetModel::StoreText(const char16_t* Text, size_t Length) {
  TCell cell;
  cell.Type = varUString;
  cell.Length = uint32_t(Length);
  // The limit is 8192 units. Shorter texts share blocks, so at most that much is left unused at
  // the end of a block when the next text does not fit.
  if (Length > kTextBlock / 4) {
    // A long text has a block of its own; the next short one starts a new block.
    FTextBlocks.push_back(std::make_unique<char16_t[]>(Length));
    std::memcpy(FTextBlocks.back().get(), Text, Length * 2);
    cell.Bits = uint64_t(FTextBlocks.size() - 1) << 32;
    FTextUsed = kTextBlock;
    return cell;
  }
  if (FTextBlocks.empty() || FTextUsed + Length > kTextBlock) {
    FTextBlocks.push_back(std::make_unique<char16_t[]>(kTextBlock));
    FTextUsed = 0;
  }
  std::memcpy(FTextBlocks.back().get() + FTextUsed, Text, Length * 2);
  cell.Bits = uint64_t(FTextBlocks.size() - 1) << 32 | uint64_t(FTextUsed);
  FTextUsed += Length;
  return cell;
}

// Fills a cell from the field's raw data without building a Variant. The result is tagged
// varUString for 8-bit fields too, which lets DisplayText take it straight from the store. When
// GetData returns false the cell stays in its default state.
TDataSetModel::TCell TDataSetModel::ReadText(TField* Field, bool Wide, std::vector<uint8_t>& Buffer) {
  // The field's record-buffer form, as TField::GetAsVariant reads it.
  const size_t size = size_t(Field->DataSize());
  Buffer.assign(size + 2, 0);
  if (!Field->GetData(Buffer.data())) return TCell();
  const uint8_t* b = Buffer.data();
  if (Wide) {
    // Counts units up to a zero unit or the end of the data. With a size of 6 bytes and no zero, n
    // stops at 3, as 2 * 3 + 1 is no longer below 6.
    size_t n = 0;
    while (2 * n + 1 < size && (b[2 * n] != 0 || b[2 * n + 1] != 0)) ++n;
    if (reinterpret_cast<uintptr_t>(b) % alignof(char16_t) == 0)
      return StoreText(reinterpret_cast<const char16_t*>(b), n);
    // Reading char16_t through a misaligned pointer is undefined, so the bytes are first copied
    // into aligned storage.
    std::u16string text(n, u'\0');
    std::memcpy(text.data(), b, n * 2);
    return StoreText(text.data(), n);
  }
  const size_t n = strnlen(reinterpret_cast<const char*>(b), size);
  // Texts of up to 256 characters are widened on the stack, which spares an allocation per cell;
  // longer ones use the string.
  char16_t wide[256];
  std::u16string longer;
  char16_t* to = wide;
  if (n > 256) {
    longer.resize(n);
    to = longer.data();
  }
  for (size_t i = 0; i < n; ++i) to[i] = char16_t(b[i]);
  return StoreText(to, n);
}

// Valid just for cells made by StoreText. The pointer survives later additions, because growing
// FTextBlocks moves the owning pointers and not the blocks, but it ends with Reset.
const char16_t* TDataSetModel::TextOf(const TCell& Cell) const {
  return FTextBlocks[size_t(Cell.Bits >> 32)].get() + (Cell.Bits & 0xFFFFFFFFu);
}

// The inverse of Store: the type tag decides how the 64 bits are read.
Variant TDataSetModel::Load(const TCell& Cell) const {
  const TVarType type = TVarType(Cell.Type);
  switch (type) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    case varShortInt: case varByte: case varSmallint: case varWord: case varInteger:
    case varLongWord: case varInt64:
      return Variant::FromInt(type, int64_t(Cell.Bits));
    case varCurrency: return Variant::FromCurrency(int64_t(Cell.Bits));
    case varUInt64: return Variant::FromUInt64(Cell.Bits);
    case varSingle: return Variant::FromSingle(float(DoubleOf(Cell.Bits)));
    case varDouble: return Variant(DoubleOf(Cell.Bits));
    case varDate: return Variant::FromDateTime(DoubleOf(Cell.Bits));
    case varBoolean: return Variant(Cell.Bits != 0);
    case varUString: return Variant(std::u16string(TextOf(Cell), Cell.Length));
    case varString: {
      const char16_t* text = TextOf(Cell);
      std::string bytes(Cell.Length, '\0');
      for (uint32_t i = 0; i < Cell.Length; ++i) bytes[i] = char(text[i]);
      return Variant::FromAnsiString(std::move(bytes));
    }
    default: return FArrays[size_t(Cell.Bits)];
  }
}

// Cells lie row after row: with 5 columns, row 2 and column 3 give index 2 * 5 + 3 = 13. The
// pointer must not be kept across a call that may read more rows or insert one, since FValues can
// then reallocate.
const TDataSetModel::TCell* TDataSetModel::CellAt(int Row, int Column) const {
  if (Row < 0 || Row >= rowCount() || Column < 0 || Column >= FColumns) return nullptr;
  return &FValues[size_t(Row) * size_t(FColumns) + size_t(Column)];
}

Variant TDataSetModel::Value(int Row, int Column) const {
  const TCell* cell = CellAt(Row, Column);
  return cell == nullptr ? Variant::Null() : Load(*cell);
}

QString TDataSetModel::DisplayText(int Row, int Column) const {
  const TCell* cell = CellAt(Row, Column);
  if (cell == nullptr) return QString();
  // Texts straight from the store.
  if (cell->Type == varUString) return QString(reinterpret_cast<const QChar*>(TextOf(*cell)), qsizetype(cell->Length));
  return ToQString(FieldDisplayText(Field(Column), Load(*cell)));
}

QByteArray TDataSetModel::RowBookmark(int Row) const {
  if (Row < 0 || Row >= rowCount()) return QByteArray();
  // A copy of its own: a loaded row's bytes live in the key blocks.
  const QByteArray& key = FBookmarks[size_t(Row)];
  return QByteArray(key.constData(), key.size());
}

// Copies the bookmark into a shared key block and returns a QByteArray that merely points at it,
// saving an allocation per row. Such a key is valid until Reset frees the blocks, so keys handed
// outside go through RowBookmark. Bookmarks above 16384 bytes own their data, and an empty one
// gives an empty key.
QByteArray TDataSetModel::KeepKey(const TBookmark& Bookmark) {
  const size_t size = Bookmark.size();
  if (size == 0) return QByteArray();
  if (size > kKeyBlock / 4) return KeyOf(Bookmark);
  if (FKeyBlocks.empty() || FKeyUsed + size > kKeyBlock) {
    FKeyBlocks.push_back(std::make_unique<char[]>(kKeyBlock));
    FKeyUsed = 0;
  }
  char* at = FKeyBlocks.back().get() + FKeyUsed;
  std::memcpy(at, Bookmark.data(), size);
  FKeyUsed += size;
  return QByteArray::fromRawData(at, qsizetype(size));
}

// Adds just the rows from FHashed on, so loading another chunk does not rehash the earlier ones.
// Rows without a bookmark, such as a pending insert, are left out but still counted in FHashed.
void TDataSetModel::HashRows() const {
  const size_t rows = FBookmarks.size();
  if (size_t(FHashed) >= rows) return;
  FRowOf.reserve(qsizetype(rows));
  for (size_t i = size_t(FHashed); i < rows; ++i)
    if (!FBookmarks[i].isEmpty()) FRowOf.insert(FBookmarks[i], int(i));
  FHashed = int(rows);
}

// Looks among the cached rows alone; CurrentRow is the one that reads further until the key turns
// up.
int TDataSetModel::RowOfBookmark(const QByteArray& Bookmark) const {
  HashRows();
  auto it = FRowOf.constFind(Bookmark);
  return it == FRowOf.constEnd() ? -1 : it.value();
}

QVariant TDataSetModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= rowCount() || Index.column() >= FColumns) return {};
  const TCell& cell = *CellAt(Index.row(), Index.column());
  switch (Role) {
    case Qt::DisplayRole: return DisplayText(Index.row(), Index.column());
    case Qt::EditRole:
    case RawValueRole:
      if (cell.Type == varUString) return DisplayText(Index.row(), Index.column());
      return ToQVariant(Load(cell));
    case BookmarkRole: return RowBookmark(Index.row());
    case NullRole: return cell.Type == varNull || cell.Type == varEmpty;
    case PendingRole: return RowPending(Index.row());
    case Qt::TextAlignmentRole: {
      const TVarType t = TVarType(cell.Type);
      // Whatever is not text, boolean, date, array or null counts as a number and is
      // right-aligned; the rest keep the view's default alignment.
      const bool number = t != varUString && t != varString && t != varBoolean && t != varNull &&
                          t != varEmpty && t != varDate && t != varArray;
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
  // setData relies on this test for its own preconditions, including that the dataset and the
  // field exist.
  if (FEditingEnabled && ds != nullptr && ds->Active() && ds->CanModify() && f != nullptr &&
      !f->ReadOnly())
    result |= Qt::ItemIsEditable;
  return result;
}

bool TDataSetModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (Role != Qt::EditRole || !(flags(Index) & Qt::ItemIsEditable)) return false;
  bool done = false;
  // The flag is set last, so the result is true only if the move, the edit and the assignment all
  // went through.
  DispatchEvent(nullptr, [&] {
    TDataSet* ds = DataSet();
    // Moving to another row first posts an edit still open elsewhere, after which the dataset is
    // normally browsing and Edit opens the new row. A row already being edited or inserted skips
    // both steps.
    if (Index.row() != FEditRow) MoveToRow(Index.row());
    if (ds->State() == dsBrowse) ds->Edit();
    Field(Index.column())->SetAsVariant(FromQVariant(Value));
    done = true;
  });
  return done;
}

// Reading moves through the dataset, so it is refused during an edit or while its controls are
// disabled.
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
  // One below INT32_MAX, because ReadChunk may ask for one row more and Count + 1 must still fit.
  if (FAllFetched || ds == nullptr || ds->State() != dsBrowse) return;
  // One pass: the rows arrive as one insertion.
  ReadChunk(INT32_MAX - 1);
}

// Reads up to Count further rows and returns how many were added. Values are appended first and
// the bookmarks last, between beginInsertRows and endInsertRows, so views see complete rows.
// FAllFetched is set once the dataset delivers fewer rows than asked.
int TDataSetModel::ReadChunk(int Count) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || ds->State() != dsBrowse || FAllFetched) return 0;
  // Continue after the last row read (ReadRecords starts at its bookmark).
  QByteArray last;
  // Walks back over rows with no bookmark, from which reading could not be resumed.
  for (size_t i = FBookmarks.size(); i > 0 && last.isEmpty(); --i) last = FBookmarks[i - 1];
  const bool skipFirst = !last.isEmpty();
  // The first row delivered is the last cached one again, so one more is requested: for 200 new
  // rows, 201 are read.
  const int32_t want = skipFirst ? Count + 1 : Count;
  std::vector<QByteArray> keys;
  // The values go straight behind the cached ones (the rows count only
  // once their bookmarks are in); a full load first makes room for what
  // the dataset says it holds, a chunk lets the cache grow as it goes.
  const size_t valuesBefore = FValues.size();
  // A count this large comes from FetchAll. With 1000 records reported and 200 rows cached, room
  // for 800 is reserved; a total not above the cached count, or a negative one, reserves nothing
  // extra.
  if (Count >= 1 << 20) {
    const int32_t total = ds->RecordCount();
    const size_t expected = size_t(total > rowCount() ? total - rowCount() : 0);
    FValues.reserve(valuesBefore + expected * size_t(FColumns));
    keys.reserve(expected);
    FBookmarks.reserve(FBookmarks.size() + expected);
  }
  // Texts of a bounded size are read from the field's data without a value
  // in between (0: any other field, 1: 8-bit text, 2: wide text).
  std::vector<uint8_t> kinds(FFields.size(), 0);
  for (size_t c = 0; c < FFields.size(); ++c) {
    TField* f = FFields[c];
    // Blobs, fields of no or large size and fields that are not plain data keep kind 0 and go
    // through GetAsVariant.
    if (f->IsBlob() || f->DataSize() <= 0 || f->DataSize() > 4096 || f->FieldKind() != fkData) continue;
    const TFieldType t = f->DataType();
    if (t == ftString || t == ftFixedChar || t == ftGuid) kinds[c] = 1;
    else if (t == ftWideString || t == ftFixedWideChar) kinds[c] = 2;
  }
  std::vector<uint8_t> buffer;
  bool first = true;
  TBookmark bookmark;
  int32_t read = 0;
  try {
    read = ds->ReadRecords(skipFirst ? BookmarkOf(last) : TBookmark(), want, [&] {
      ds->ReadBookmark(bookmark);
      QByteArray key = KeepKey(bookmark);
      if (first) {
        first = false;
        // Compared by key and not skipped blindly, so a first row that differs from the last
        // cached one is kept.
        if (skipFirst && key == last) return true;
      }
      // Only a row placed by an insert can be met again.
      if (FPlaced && RowOfBookmark(key) >= 0) return true;
      for (size_t c = 0; c < FFields.size(); ++c)
        FValues.push_back(kinds[c] != 0 ? ReadText(FFields[c], kinds[c] == 2, buffer)
                                        : Store(FFields[c]->GetAsVariant()));
      keys.push_back(std::move(key));
      return true;
    });
  } catch (...) {
    // Drops the values of the unfinished chunk; otherwise cells and bookmarks would no longer line
    // up for the rows read later.
    FValues.resize(valuesBefore);
    throw;
  }
  if (read < want) FAllFetched = true;
  if (keys.empty()) return 0;
  const int from = rowCount();
  beginInsertRows(QModelIndex(), from, from + int(keys.size()) - 1);
  if (FBookmarks.empty())
    FBookmarks = std::move(keys);
  else
    FBookmarks.insert(FBookmarks.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
  endInsertRows();
  return int(FBookmarks.size()) - from;
}

// Empties the cache, takes the field list again and leaves the rows to be fetched later. The text,
// array and key stores are cleared together with the cells and bookmarks that refer to them.
void TDataSetModel::Reset() {
  beginResetModel();
  FValues.clear();
  FTextBlocks.clear();
  FTextUsed = 0;
  FArrays.clear();
  FBookmarks.clear();
  FRowOf.clear();
  FHashed = 0;
  FPlaced = false;
  FKeyBlocks.clear();
  FKeyUsed = 0;
  FFields.clear();
  TDataSet* ds = FLink ? FLink->DataSet() : nullptr;
  const bool active = FLink && FLink->Active() && ds != nullptr;
  if (active)
    for (int32_t i = 0; i < ds->FieldCount(); ++i) FFields.push_back(ds->Fields(i));
  FColumns = int(FFields.size());
  // Without an active dataset there is nothing to fetch, so canFetchMore answers false.
  FAllFetched = !active;
  // StillValid compares this with the dataset's later generation to tell whether the cached
  // content is still current.
  FGeneration = active ? ds->ContentGeneration() : 0;
  FEditRow = -1;
  FEditState = FLeftState = dsBrowse;
  FLastRow = -1;
  endResetModel();
  // Comes after endResetModel because finding the current row may read chunks, and their row
  // insertions must not nest inside a reset. It is skipped when nobody follows the current row,
  // which saves that reading.
  if (active && ds->State() == dsBrowse && (OnCurrentRowChanged || FSelection)) Scrolled();
}

// Needed whenever a row is inserted or removed in the middle, since the row numbers stored for
// those behind it are then off by one.
void TDataSetModel::RebuildHash() {
  // Filled again at the next look-up.
  FRowOf.clear();
  FHashed = 0;
}

// Finds the dataset's current record in the cache, reading chunk after chunk while browsing until
// its key appears. This can load many rows if the record lies far down. Returns -1 for an inactive
// or empty dataset or a key not found.
int TDataSetModel::CurrentRow() {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !ds->Active() || ds->IsEmpty()) return -1;
  // A record being inserted has no row under its bookmark yet, so its place is taken from
  // FEditRow.
  if (ds->State() == dsInsert) return FEditRow;
  const QByteArray key = KeyOf(ds->GetBookmark());
  if (key.isEmpty()) return -1;
  for (;;) {
    const int row = RowOfBookmark(key);
    if (row >= 0 || FAllFetched || ds->State() != dsBrowse) return row;
    if (ReadChunk(kChunkSize) == 0 && FAllFetched) return RowOfBookmark(key);
  }
}

// Reads the dataset's current record into the given row. The caller must make sure that Row is
// that record, as nothing here compares bookmarks.
void TDataSetModel::ReadCurrentValues(int Row) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || Row < 0 || Row >= rowCount()) return;
  for (int c = 0; c < FColumns; ++c)
    FValues[size_t(Row) * size_t(FColumns) + size_t(c)] = Store(FFields[size_t(c)]->GetAsVariant());
  emit dataChanged(index(Row, 0), index(Row, FColumns - 1));
}

// Brings FLastRow, the followed selection and the callback to the dataset's current row. The
// callback runs even if the row is unchanged, and with -1 if there is none.
void TDataSetModel::Scrolled() {
  if (FMoving) return;
  const int row = CurrentRow();
  FLastRow = row;
  if (FSelection && row >= 0 && FSelection->currentIndex().row() != row) {
    // Setting the index makes the selection report a row change, and the handler in Follow would
    // send it back to the dataset; the flag makes it return at once.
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
  // During an edit the whole row is refreshed, whichever field changed, so fields that depend on
  // it show their new values too.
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

// On entry it notes the edit row, and for an insert adds an empty row to the cache. On exit it
// just saves the state left in FLeftState, because the outcome is settled later in DataSetChanged.
void TDataSetModel::EditingChanged(bool Editing) {
  TDataSet* ds = DataSet();
  if (Editing) {
    FEditState = ds->State();
    FLeftState = dsBrowse;
    if (FEditState == dsInsert) {
      // The new record shows at the place the dataset gives it: before the
      // current row, or after the last one for an append.
      int at = FLastRow >= 0 ? FLastRow : 0;
      if (FAppending || ds->Eof() || FBookmarks.empty()) {
        at = rowCount();
      }
      at = std::clamp(at, 0, rowCount());
      beginInsertRows(QModelIndex(), at, at);
      // The empty bookmark marks the row as pending: PendingRow tests for it, and the hash leaves
      // it out.
      FBookmarks.insert(FBookmarks.begin() + at, QByteArray());
      FValues.insert(FValues.begin() + qsizetype(at) * FColumns, size_t(FColumns), TCell());
      // The models above look at the new row as it arrives: it is the
      // pending one already.
      RebuildHash();
      FEditRow = at;
      endInsertRows();
      ReadCurrentValues(at);
      FLastRow = at;
      // The view's current row goes to the new one.
      if (OnCurrentRowChanged) OnCurrentRowChanged(at);
    } else {
      FEditRow = CurrentRow();
    }
  } else {
    FLeftState = FEditState;
    FEditState = dsBrowse;
  }
}

// Sorts out what happened from the state noted beforehand: a delete by DeleteRow, the end of an
// edit or insert, or some other change. The first two touch a single row where they can; the last
// keeps the cache if StillValid agrees and reloads otherwise.
void TDataSetModel::DataSetChanged() {
  // Our own move to a bookmark resynchronises the dataset's buffers: the
  // rows stay as they are.
  if (FMoving) return;
  TDataSet* ds = DataSet();
  if (FDeleteRow >= 0 && ds != nullptr && ds->State() == dsBrowse) {
    const int row = FDeleteRow;
    // Cleared before the views are told, so a further change event is not taken for the same
    // delete.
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
  // The state left is used up here, so a later change without an edit is not treated as the end of
  // one.
  FLeftState = dsBrowse;
  if (ds == nullptr || ds->State() != dsBrowse || FEditRow < 0 ||
      (left != dsEdit && left != dsInsert)) {
    // The dataset is still editing, and a reset now would lose the pending row.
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
    // After a cancel the dataset stands on an old record, whose key is already cached, or on none.
    // A key not yet in the cache is taken as the posted record.
    if (key.isEmpty() || RowOfBookmark(key) >= 0) {
      // Cancelled: the new row goes.
      beginRemoveRows(QModelIndex(), row, row);
      FBookmarks.erase(FBookmarks.begin() + row);
      FValues.erase(FValues.begin() + qsizetype(row) * FColumns,
                    FValues.begin() + qsizetype(row + 1) * FColumns);
      endRemoveRows();
      RebuildHash();
    } else {
      FBookmarks[size_t(row)] = key;
      // If the hash already counted this row while its key was empty, HashRows will not come back
      // to it, so the key is added by hand. A row not yet counted is picked up later.
      if (row < FHashed) FRowOf.insert(key, row);
      FPlaced = true;
      ReadCurrentValues(row);
    }
  } else if (row < rowCount() && FBookmarks[size_t(row)] == key) {
    ReadCurrentValues(row);
  } else {
    Reset();
    return;
  }
  // Forgets the remembered row so that MoveToRow cannot skip a move on the strength of an outdated
  // number; Scrolled sets it anew.
  FLastRow = -1;
  Scrolled();
}

// Checks whether the cache can survive a change event: same generation, a plausible record count,
// and a current record whose values equal the cached ones. The caller makes sure that there is a
// dataset. Looking for the current row may itself read further chunks.
bool TDataSetModel::StillValid() {
  TDataSet* ds = DataSet();
  if (ds->ContentGeneration() != FGeneration || !ds->Active() || ds->State() != dsBrowse)
    return false;
  const int32_t count = ds->RecordCount();
  // A full cache must match the count exactly, a partial one must not exceed it: with 200 rows
  // cached so far, a count of 1000 passes and 150 fails. A negative count is not compared.
  if (count >= 0 && (FAllFetched ? count != rowCount() : count < rowCount())) return false;
  if (ds->IsEmpty()) return rowCount() == 0;
  const int row = CurrentRow();
  if (row < 0) return false;
  for (int c = 0; c < FColumns; ++c)
    if (!(FFields[size_t(c)]->GetAsVariant() == Value(row, c))) return false;
  return true;
}

// Moves the dataset to a cached row, first posting an edit open on another row. If Post or the
// move throws, the exception goes on to the caller.
void TDataSetModel::MoveToRow(int Row) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !ds->Active() || Row < 0 || Row >= rowCount()) return;
  if (ds->State() == dsEdit || ds->State() == dsInsert) {
    if (Row == FEditRow) return;
    ds->Post();
    // Post runs DataSetChanged, which may have shortened or reset the cache.
    if (Row >= rowCount()) return;
  }
  const QByteArray key = RowBookmark(Row);
  if (key.isEmpty() || Row == FLastRow) return;
  // Holds back Scrolled and DataSetChanged during the move, since the target row is already known.
  // FLastRow and the callback are therefore updated by hand below.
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
  // The pending row has no record to delete; cancelling the insert makes DataSetChanged take it
  // out.
  if (Row == FEditRow && ds->State() == dsInsert) {
    ds->Cancel();
    return;
  }
  MoveToRow(Row);
  // The move may have posted an edit and changed the rows, so the row is checked again before
  // anything is deleted.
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
  // Already -1 if DataSetChanged used it; otherwise cleared here, so that a later change does not
  // remove a row by mistake.
  FDeleteRow = -1;
}

void TDataSetModel::Append() {
  TDataSet* ds = DataSet();
  if (ds == nullptr) return;
  // Set just for the duration of the call, in which EditingChanged reads it to place the new row
  // last instead of before the current one.
  FAppending = true;
  try {
    ds->Append();
  } catch (...) {
    FAppending = false;
    throw;
  }
  FAppending = false;
}

int TDataSetModel::EditRow() const {
  TDataSet* ds = DataSet();
  // FEditRow keeps its number until DataSetChanged has dealt with the end of the edit, so the
  // dataset's state decides whether it still counts.
  if (ds == nullptr || (ds->State() != dsEdit && ds->State() != dsInsert)) return -1;
  return FEditRow;
}

bool TDataSetModel::RowPending(int Row) const {
  return Row >= 0 && Row == PendingRow();
}

int TDataSetModel::PendingRow() const {
  TDataSet* ds = DataSet();
  if (ds == nullptr || ds->State() != dsInsert || FEditRow < 0 || FEditRow >= rowCount()) return -1;
  return FBookmarks[size_t(FEditRow)].isEmpty() ? FEditRow : -1;
}

// Ties a selection to the dataset in both directions: a new current row in the view moves the
// dataset, and Scrolled moves the selection. Null ends the tie. Any earlier connection is cut
// first, so an old selection no longer moves the dataset.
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
  // Puts the new selection on the dataset's current row at once, without waiting for the next
  // move.
  Scrolled();
}
