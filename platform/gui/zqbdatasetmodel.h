// The item model of a dataset shown in a view: one column per field, one
// row per record, read lazily in chunks through TDataSet::ReadRecords (no
// scroll event while rows load). Each cached row keeps its bookmark and its
// field values; a bookmark-to-row hash, filled at the first look-up after a
// load, finds the row of a record.
//
// The model follows the dataset: a scroll or record change reports the
// current record's row (OnCurrentRowChanged, fetching up to it when needed);
// MoveToRow, the user's move, posts a pending edit and goes to the row's
// bookmark, so Before/AfterScroll fire once per move. setData edits the
// current record (dsEdit) and assigns the field; an insert shows its new
// row until Post gives it its bookmark or Cancel takes it away. A layout
// change, an open or close and a data-set change reset the model, except a
// data-set change that only moved (the rows as cached, see StillValid);
// while the dataset's controls are disabled the model hears nothing, and
// EnableControls resets it.
//
// Threading: the main thread, with the dataset's owner thread.
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QItemSelectionModel>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/data/zqbdataset.h"

class TDataSetModel : public QAbstractTableModel {
 public:
  // Our roles beside Display (the field's display text) and Edit (the value).
  // PendingRole: whether the row is an insert not posted yet.
  enum TRole { BookmarkRole = Qt::UserRole + 1, RawValueRole, NullRole, PendingRole };
  static constexpr int kChunkSize = 256;

  explicit TDataSetModel(QObject* Parent = nullptr);
  ~TDataSetModel() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const;
  // Editing through the view (off by default); a cell is editable only when
  // the dataset can be modified and its field is not read-only as well.
  bool EditingEnabled() const { return FEditingEnabled; }
  void SetEditingEnabled(bool Value) { FEditingEnabled = Value; }

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;
  bool canFetchMore(const QModelIndex& Parent = QModelIndex()) const override;
  void fetchMore(const QModelIndex& Parent = QModelIndex()) override;

  // Every remaining row read (grouping, sorting, summaries, exports).
  void FetchAll();
  bool AllFetched() const { return FAllFetched; }
  // The cached values and texts, by row and column.
  TField* Field(int Column) const;
  Variant Value(int Row, int Column) const;
  QString DisplayText(int Row, int Column) const;
  QByteArray RowBookmark(int Row) const;
  // The row of a bookmark among the cached rows, or -1.
  int RowOfBookmark(const QByteArray& Bookmark) const;
  // The row of the dataset's current record (fetching up to it), or -1.
  int CurrentRow();
  // The user's move to Row: a pending edit is posted, then the dataset goes
  // to the row's bookmark. Nothing when Row is already current.
  void MoveToRow(int Row);
  // Deletes the record of Row from the dataset and the row from the model.
  void DeleteRow(int Row);
  // The dataset's Append, its new row shown after every row read (the
  // dataset does not say whether an insert appends).
  void Append();
  // The row of the record being edited or inserted (-1: none).
  int EditRow() const;
  // Whether Row is an inserted record that is not posted yet (it has no
  // bookmark; summaries and groups leave it out, a filter keeps it).
  bool RowPending(int Row) const;
  // The row of the insert not posted yet (-1: none).
  int PendingRow() const;
  // A view's selection model (over this model, no proxy between) whose
  // current row follows the dataset and moves it; nullptr unbinds.
  void Follow(QItemSelectionModel* Selection);

  // The dataset's current record is now at Row (-1: none).
  std::function<void(int Row)> OnCurrentRowChanged;

 private:
  class TLink;
  friend class TLink;

  void Reset();
  int ReadChunk(int Count);
  void ReadCurrentValues(int Row);
  void RebuildHash();
  void HashRows() const;
  // Whether a data-set change left the cached rows as they are (no
  // content generation passed, the same count, the current record cached
  // with the same values).
  bool StillValid();
  void Scrolled();
  void RecordChanged(TField* Field);
  void DataSetChanged();
  void EditingChanged(bool Editing);

  std::unique_ptr<TLink> FLink;
  std::vector<TField*> FFields;
  int FColumns = 0;
  // One cached value: a number in place, a text in the text blocks.
  struct TCell {
    uint64_t Bits = 0;    // the number's bits, or the text's block << 32 | offset
    uint32_t Length = 0;  // the text's units
    uint8_t Type = varNull;
  };
  TCell Store(const Variant& Value);
  TCell StoreText(const char16_t* Text, size_t Length);
  // A text field's value read straight from its data (null: TCell()).
  TCell ReadText(TField* Field, bool Wide, std::vector<uint8_t>& Buffer);
  Variant Load(const TCell& Cell) const;
  const char16_t* TextOf(const TCell& Cell) const;
  const TCell* CellAt(int Row, int Column) const;

  std::vector<TCell> FValues;          // FColumns per row
  std::vector<std::unique_ptr<char16_t[]>> FTextBlocks;
  size_t FTextUsed = 0;                // units used in the last block
  std::vector<Variant> FArrays;        // the rare array values
  // The bookmark bytes of the rows read, in blocks that never move; the
  // rows' bookmarks point into them (declared first: freed last).
  std::vector<std::unique_ptr<char[]>> FKeyBlocks;
  size_t FKeyUsed = 0;
  // A bookmark kept in the key blocks.
  QByteArray KeepKey(const TBookmark& Bookmark);
  std::vector<QByteArray> FBookmarks;  // per row; empty while inserting
  // The rows of the bookmarks, filled up to FHashed at a look-up (a load
  // puts nothing in it).
  mutable QHash<QByteArray, int> FRowOf;
  mutable int FHashed = 0;
  // A posted insert gave a row its bookmark: a later read can meet it.
  bool FPlaced = false;
  bool FAllFetched = true;
  bool FEditingEnabled = false;
  TDataSetState FEditState = dsBrowse;  // the editing state entered
  TDataSetState FLeftState = dsBrowse;  // the editing state just left
  int FEditRow = -1;
  int FDeleteRow = -1;  // the row a delete of ours takes out
  int FLastRow = -1;  // the last row reported current
  bool FMoving = false;
  bool FAppending = false;
  uint32_t FGeneration = 0;
  QPointer<QItemSelectionModel> FSelection;
  QMetaObject::Connection FSelectionConnection;
};
