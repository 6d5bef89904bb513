/*
 * Filters and sorts the rows of a data set model, then lays them out as group rows, data rows and
 * group footers. Rebuild sorts the filtered row numbers into FOrder by their group keys, Build
 * cuts that order into a tree of nodes, and Flatten writes the visible part of the tree into
 * FEntries, which is what a view sees as rows. Opening or closing a group needs just a new
 * Flatten, while a change of rows or group columns needs a Rebuild. Both happen inside a model
 * reset, followed by OnRebuilt.
 */
#include "platform/grid/zqbgridmodels.h"

#include <algorithm>

#include "platform/gui/zqbqtconvert.h"

namespace {

// Integer and floating types count alike, so an Int 2 and a Double 2.5 are compared by value and
// not as text.
bool IsNumber(const QVariant& V) {
  switch (V.typeId()) {
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float:
    case QMetaType::Short: case QMetaType::UShort:
      return true;
    default: return false;
  }
}

// Nulls first, numbers by value, dates by time, the rest by text.
int Compare(const QVariant& A, const QVariant& B) {
  const bool nullA = A.isNull() || !A.isValid(), nullB = B.isNull() || !B.isValid();
  if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
  if (IsNumber(A) && IsNumber(B)) {
    const double a = A.toDouble(), b = B.toDouble();
    return a < b ? -1 : (b < a ? 1 : 0);
  }
  if (A.typeId() == QMetaType::QDateTime && B.typeId() == QMetaType::QDateTime) {
    const QDateTime a = A.toDateTime(), b = B.toDateTime();
    return a < b ? -1 : (b < a ? 1 : 0);
  }
  // Mixed types also end here, such as a number against a string, and are compared by their text.
  return QString::compare(A.toString(), B.toString(), Qt::CaseInsensitive);
}

}  // namespace

// ---- TGridFilterModel

TGridFilterModel::TGridFilterModel(TDataSetModel* Source, QObject* Parent)
    : QSortFilterProxyModel(Parent), FSource(Source) {
  setSourceModel(Source);
  setSortRole(TDataSetModel::RawValueRole);
}

void TGridFilterModel::SetQuickFilter(const QString& Text) {
  if (Text == FQuickFilter) return;
  // The rows are loaded while the old filter still stands, and invalidateFilter then applies the
  // new text to the complete set. Clearing the filter needs no load.
  if (!Text.isEmpty()) FSource->FetchAll();
  FQuickFilter = Text;
  invalidateFilter();
}

// Rows read after a sort would not be part of its order, so the whole set is loaded first. Column
// -1 returns to the source order and can stay lazy.
void TGridFilterModel::sort(int Column, Qt::SortOrder Order) {
  if (Column >= 0) FSource->FetchAll();
  QSortFilterProxyModel::sort(Column, Order);
}

bool TGridFilterModel::filterAcceptsRow(int SourceRow, const QModelIndex&) const {
  // A new row being typed stays in sight whatever the filter says.
  if (FQuickFilter.isEmpty() || FSource->RowPending(SourceRow)) return true;
  // The match is made on the shown text of the source columns, including those a view has hidden.
  for (int c = 0; c < FSource->columnCount(); ++c)
    if (FSource->DisplayText(SourceRow, c).contains(FQuickFilter, Qt::CaseInsensitive)) return true;
  return false;
}

// Raw values are compared rather than shown texts, so 9 sorts before 10 and a display format has
// no say in the order.
bool TGridFilterModel::lessThan(const QModelIndex& Left, const QModelIndex& Right) const {
  return Compare(Left.data(TDataSetModel::RawValueRole), Right.data(TDataSetModel::RawValueRole)) < 0;
}

// ---- TGridGroupModel

TGridGroupModel::TGridGroupModel(TGridFilterModel* Source, QObject* Parent)
    : QAbstractTableModel(Parent), FSource(Source) {
  // Ungrouped, the rows pass through one to one; grouped, any change of the
  // rows builds the groups again.
  connect(Source, &QAbstractItemModel::rowsAboutToBeInserted, this,
          [this](const QModelIndex&, int First, int Last) {
            // Begin and end calls must come in pairs, so both handlers of a change ask Grouped().
            // When grouped, nothing is announced here and the reset takes place in Rebuild once
            // the source has finished.
            if (!Grouped()) beginInsertRows(QModelIndex(), First, Last);
          });
  connect(Source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int, int) {
    if (Grouped()) Rebuild();
    else endInsertRows();
  });
  connect(Source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int First, int Last) {
            if (!Grouped()) beginRemoveRows(QModelIndex(), First, Last);
          });
  connect(Source, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int, int) {
    if (Grouped()) Rebuild();
    else endRemoveRows();
  });
  // A layout change, such as a new sort, is passed on as a full reset, so a view's current index
  // does not survive it.
  auto aboutToReset = [this] {
    if (!Grouped()) beginResetModel();
  };
  auto reset = [this] {
    if (Grouped()) {
      Rebuild();
    } else {
      endResetModel();
      if (OnRebuilt) OnRebuilt();
    }
  };
  connect(Source, &QAbstractItemModel::modelAboutToBeReset, this, aboutToReset);
  connect(Source, &QAbstractItemModel::modelReset, this, reset);
  connect(Source, &QAbstractItemModel::layoutAboutToBeChanged, this, aboutToReset);
  connect(Source, &QAbstractItemModel::layoutChanged, this, reset);
  // Group columns are held as numbers, so a change of the columns goes through Rebuild even when
  // ungrouped; it drops the numbers that are now out of range.
  connect(Source, &QAbstractItemModel::columnsInserted, this, [this] { Rebuild(); });
  connect(Source, &QAbstractItemModel::columnsRemoved, this, [this] { Rebuild(); });
  connect(Source, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& From, const QModelIndex& To) {
            // Ungrouped, the cells map one to one. Grouped, source rows and shown rows differ and
            // footers may change too, so the whole table is announced. An edited group value
            // leaves its row where it is until the next rebuild.
            if (!Grouped()) emit dataChanged(index(From.row(), From.column()), index(To.row(), To.column()));
            else if (PendingSourceRow() != FPendingRow) Rebuild();  // a new row posted: it joins its group
            else if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
          });
  connect(Source, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
}

void TGridGroupModel::SetGroupColumns(const std::vector<int>& Columns) {
  if (Columns == FGroupColumns) return;
  FGroupColumns = Columns;
  Rebuild();
}

void TGridGroupModel::SetSummary(int Column, const TGridSummary& Summary) {
  if (Column < 0) return;
  // The list grows as far as the highest column set; the entries between hold the default, which
  // is no summary.
  if (size_t(Column) >= FSummaries.size()) FSummaries.resize(size_t(Column) + 1);
  FSummaries[size_t(Column)] = Summary;
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

TGridSummary TGridGroupModel::Summary(int Column) const {
  return Column >= 0 && size_t(Column) < FSummaries.size() ? FSummaries[size_t(Column)] : TGridSummary();
}

void TGridGroupModel::SetGroupFooters(bool Value) {
  if (Value == FGroupFooters) return;
  FGroupFooters = Value;
  // Footers are entries of the flat list and not nodes, so the tree and its open groups stay and a
  // new Flatten is enough.
  if (Grouped()) {
    beginResetModel();
    Flatten();
    endResetModel();
    if (OnRebuilt) OnRebuilt();
  }
}

void TGridGroupModel::SetCaption(int Column, const QString& Caption) {
  if (Column < 0) return;
  if (size_t(Column) >= FCaptions.size()) FCaptions.resize(size_t(Column) + 1);
  FCaptions[size_t(Column)] = Caption;
  emit headerDataChanged(Qt::Horizontal, Column, Column);
}

QString TGridGroupModel::Caption(int Column) const {
  if (Column >= 0 && size_t(Column) < FCaptions.size() && !FCaptions[size_t(Column)].isEmpty())
    return FCaptions[size_t(Column)];
  return FSource->headerData(Column, Qt::Horizontal).toString();
}

void TGridGroupModel::Rebuild() {
  if (FRebuilding) return;
  // Every row is needed to know the groups; the load's own insertions come
  // back here and are ignored.
  FRebuilding = true;
  try {
    if (Grouped()) FSource->DataModel()->FetchAll();
  } catch (...) {
    // Left set, the flag would make every later Rebuild return at once.
    FRebuilding = false;
    throw;
  }
  FRebuilding = false;
  beginResetModel();
  FOrder.clear();
  FNodes.clear();
  FRoots.clear();
  FEntries.clear();
  const int columns = FSource->columnCount();
  // This can empty the list; no nodes are then built and the rows pass through ungrouped.
  std::erase_if(FGroupColumns, [&](int c) { return c < 0 || c >= columns; });
  FPendingRow = PendingSourceRow();
  if (Grouped()) {
    const int rows = FSource->rowCount();
    const size_t levels = FGroupColumns.size();
    // The keys are read once up front, as the sort compares rows many times. They lie row by row:
    // with 2 levels, row 3 has its keys at 6 and 7.
    std::vector<QVariant> keys(size_t(rows) * levels);
    for (int r = 0; r < rows; ++r)
      for (size_t l = 0; l < levels; ++l)
        keys[size_t(r) * levels + l] = FSource->index(r, FGroupColumns[l]).data(TDataSetModel::RawValueRole);
    // A new row not posted yet belongs to no group: it shows after them.
    FOrder.reserve(size_t(rows));
    for (int r = 0; r < rows; ++r)
      if (r != FPendingRow) FOrder.push_back(r);
    // The stable sort keeps rows with equal keys in the filter model's order, which is how the
    // user's sort holds inside a group.
    std::stable_sort(FOrder.begin(), FOrder.end(), [&](int A, int B) {
      for (size_t l = 0; l < levels; ++l) {
        const int c = Compare(keys[size_t(A) * levels + l], keys[size_t(B) * levels + l]);
        if (c != 0) return c < 0;
      }
      return false;
    });
    int first = 0;
    const int grouped = int(FOrder.size());
    // Each root covers a range of FOrder and the next one starts where it ends. A range holds at
    // least one row, so the loop moves on.
    while (first < grouped) {
      const int node = Build(0, first, grouped);
      FRoots.push_back(node);
      first = FNodes[size_t(node)].Last;
    }
    Flatten();
  }
  endResetModel();
  if (OnRebuilt) OnRebuilt();
}

// The node of the group at Level that starts at First (within [First,
// Limit)), with its children.
int TGridGroupModel::Build(int Level, int First, int Limit) {
  const int column = FGroupColumns[size_t(Level)];
  const QString key = FSource->index(FOrder[size_t(First)], column).data(Qt::DisplayRole).toString();
  // The group runs on while the neighbours show the same text as the first row. For shown values A
  // A B B B, the call from 0 gives the range 0 to 2 and the next one 2 to 5, the end excluded.
  int last = First + 1;
  while (last < Limit &&
         FSource->index(FOrder[size_t(last)], column).data(Qt::DisplayRole).toString() == key)
    ++last;
  const int node = int(FNodes.size());
  FNodes.push_back(TNode{Level, key, First, last, false, {}});
  if (size_t(Level) + 1 < FGroupColumns.size()) {
    int at = First;
    while (at < last) {
      const int child = Build(Level + 1, at, last);
      // The node is looked up by index again after the nested Build, because its push_back may
      // move the storage of FNodes and leave a reference dangling.
      FNodes[size_t(node)].Children.push_back(child);
      at = FNodes[size_t(child)].Last;
    }
  }
  return node;
}

// Callers wrap this in a model reset, as the row count changes with it. The pending row goes last
// with node -1, outside the tree.
void TGridGroupModel::Flatten() {
  FEntries.clear();
  for (int node : FRoots) FlattenNode(node);
  if (FPendingRow >= 0) FEntries.push_back({rkData, -1, FPendingRow});
}

int TGridGroupModel::PendingSourceRow() const {
  const int row = FSource->DataModel()->PendingRow();
  if (row < 0) return -1;
  // A pending row that the filter model does not map gives an invalid index, whose row is -1.
  return FSource->mapFromSource(FSource->DataModel()->index(row, 0)).row();
}

// A closed group yields its own row alone. An open innermost group of 3 rows yields 5 entries with
// footers on: the group row, the data rows and the footer. Outer groups list their children in
// place of data rows.
void TGridGroupModel::FlattenNode(int Node) {
  const TNode& n = FNodes[size_t(Node)];
  FEntries.push_back({rkGroup, Node, -1});
  if (!n.Expanded) return;
  if (!n.Children.empty()) {
    for (int child : n.Children) FlattenNode(child);
  } else {
    for (int i = n.First; i < n.Last; ++i) FEntries.push_back({rkData, Node, FOrder[size_t(i)]});
  }
  if (FGroupFooters) FEntries.push_back({rkGroupFooter, Node, -1});
}

void TGridGroupModel::ExpandAll() {
  if (!Grouped()) return;
  beginResetModel();
  for (TNode& n : FNodes) n.Expanded = true;
  Flatten();
  endResetModel();
  if (OnRebuilt) OnRebuilt();
}

void TGridGroupModel::CollapseAll() {
  if (!Grouped()) return;
  beginResetModel();
  for (TNode& n : FNodes) n.Expanded = false;
  Flatten();
  endResetModel();
  if (OnRebuilt) OnRebuilt();
}

void TGridGroupModel::SetExpanded(int Row, bool Expanded) {
  // A footer row is accepted as well and acts on its group; data rows are refused.
  if (!Grouped() || Row < 0 || Row >= rowCount() || FEntries[size_t(Row)].Kind == rkData) return;
  TNode& n = FNodes[size_t(FEntries[size_t(Row)].Node)];
  if (n.Expanded == Expanded) return;
  beginResetModel();
  n.Expanded = Expanded;
  Flatten();
  endResetModel();
  if (OnRebuilt) OnRebuilt();
}

// The flags follow the order of FNodes, in which Build puts a parent before its children.
std::vector<bool> TGridGroupModel::ExpansionState() const {
  std::vector<bool> state;
  for (const TNode& n : FNodes) state.push_back(n.Expanded);
  return state;
}

void TGridGroupModel::SetExpansionState(const std::vector<bool>& State) {
  // States are matched by position, and a different node count shows that the groups were rebuilt
  // differently, so nothing is changed then.
  if (!Grouped() || State.size() != FNodes.size()) return;
  beginResetModel();
  for (size_t i = 0; i < FNodes.size(); ++i) FNodes[i].Expanded = State[i];
  Flatten();
  endResetModel();
  if (OnRebuilt) OnRebuilt();
}

bool TGridGroupModel::IsExpanded(int Row) const {
  // A data row answers for its innermost group. The pending row has no node and counts as not
  // expanded.
  if (!Grouped() || Row < 0 || Row >= rowCount() || FEntries[size_t(Row)].Node < 0) return false;
  return FNodes[size_t(FEntries[size_t(Row)].Node)].Expanded;
}

TGridGroupModel::TRowKind TGridGroupModel::RowKind(int Row) const {
  return Grouped() && Row >= 0 && Row < rowCount() ? FEntries[size_t(Row)].Kind : rkData;
}

int TGridGroupModel::Level(int Row) const {
  if (!Grouped() || Row < 0 || Row >= rowCount()) return 0;
  const TEntry& e = FEntries[size_t(Row)];
  // Data rows lie one step below the innermost group: with two group columns the groups have
  // levels 0 and 1 and the data rows 2.
  return e.Kind == rkData ? int(FGroupColumns.size()) : FNodes[size_t(e.Node)].Level;
}

int TGridGroupModel::SourceRow(int Row) const {
  if (Row < 0 || Row >= rowCount()) return -1;
  if (!Grouped()) return Row;
  const TEntry& e = FEntries[size_t(Row)];
  return e.Kind == rkData ? e.SourceRow : -1;
}

// This lookup can reset the model when the row sits in a closed group, so row numbers and indexes
// taken before the call may no longer fit.
int TGridGroupModel::RowOfSource(int Source) {
  if (!Grouped()) return Source >= 0 && Source < rowCount() ? Source : -1;
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].Kind == rkData && FEntries[i].SourceRow == Source) return int(i);
  // In a closed group: open the groups that hold it.
  const auto at = std::find(FOrder.begin(), FOrder.end(), Source);
  if (at == FOrder.end()) return -1;
  const int position = int(at - FOrder.begin());
  beginResetModel();
  // The ranges of nested groups contain each other, so the nodes holding the position are the
  // innermost group and its ancestors.
  for (TNode& n : FNodes)
    if (n.First <= position && position < n.Last) n.Expanded = true;
  Flatten();
  endResetModel();
  if (OnRebuilt) OnRebuilt();
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].Kind == rkData && FEntries[i].SourceRow == Source) return int(i);
  return -1;
}

// First and Last are positions in FOrder when grouped and filter model rows otherwise. Nulls are
// passed over, so the count is of values: 10 rows with 3 nulls give 7.
QString TGridGroupModel::RangeSummary(int First, int Last, int Column) const {
  const TGridSummary s = Summary(Column);
  if (s.Kind == gskNone) return {};
  int64_t count = 0;
  double sum = 0;
  for (int i = First; i < Last; ++i) {
    const int row = Grouped() ? FOrder[size_t(i)] : i;
    // A new row counts once it is posted.
    if (!Grouped() && FSource->index(row, Column).data(TDataSetModel::PendingRole).toBool()) continue;
    const QVariant v = FSource->index(row, Column).data(TDataSetModel::RawValueRole);
    if (v.isNull() || !v.isValid()) continue;
    ++count;
    sum += v.toDouble();
  }
  return ToQString(GridSummaryText(s.Kind, count, sum, FromQString(s.Format)));
}

QString TGridGroupModel::SummaryText(int Row, int Column) const {
  // FOrder also holds the rows of closed groups, so the grand total does not depend on what is
  // open.
  if (Row < 0) return RangeSummary(0, Grouped() ? int(FOrder.size()) : FSource->rowCount(), Column);
  if (!Grouped() || Row >= rowCount() || FEntries[size_t(Row)].Kind == rkData) return {};
  const TNode& n = FNodes[size_t(FEntries[size_t(Row)].Node)];
  return RangeSummary(n.First, n.Last, Column);
}

int TGridGroupModel::rowCount(const QModelIndex& Parent) const {
  if (Parent.isValid()) return 0;
  return Grouped() ? int(FEntries.size()) : FSource->rowCount();
}

int TGridGroupModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : FSource->columnCount();
}

QVariant TGridGroupModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= rowCount()) return {};
  const TRowKind kind = RowKind(Index.row());
  if (Role == RowKindRole) return int(kind);
  if (Role == LevelRole) return Level(Index.row());
  if (Role == SourceRowRole) return SourceRow(Index.row());
  if (kind == rkData)
    return FSource->index(SourceRow(Index.row()), Index.column()).data(Role);
  if (Role != Qt::DisplayRole) return {};
  const TNode& n = FNodes[size_t(FEntries[size_t(Index.row())].Node)];
  if (kind == rkGroup) {
    if (Index.column() != 0) return {};
    // An open group reads like "- City: Rome (3)", the number being its data rows over all nested
    // groups. The text stands in column 0 alone.
    return QString(n.Expanded ? "- " : "+ ") + Caption(FGroupColumns[size_t(n.Level)]) + ": " +
           n.Key + " (" + QString::number(n.Last - n.First) + ")";
  }
  return RangeSummary(n.First, n.Last, Index.column());
}

QVariant TGridGroupModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole) return Caption(Section);
  return FSource->headerData(Section, Orientation, Role);
}

Qt::ItemFlags TGridGroupModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  if (RowKind(Index.row()) != rkData) return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return FSource->index(SourceRow(Index.row()), Index.column()).flags();
}

bool TGridGroupModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (!Index.isValid() || RowKind(Index.row()) != rkData) return false;
  return FSource->setData(FSource->index(SourceRow(Index.row()), Index.column()), Value, Role);
}

bool TGridGroupModel::canFetchMore(const QModelIndex& Parent) const {
  // Grouping has loaded the whole set already, so there is nothing to fetch lazily then.
  return !Parent.isValid() && !Grouped() && FSource->canFetchMore(QModelIndex());
}

void TGridGroupModel::fetchMore(const QModelIndex& Parent) {
  if (canFetchMore(Parent)) FSource->fetchMore(QModelIndex());
}
