// The grid's model stack over a TDataSetModel: TGridFilterModel (the quick
// filter and the sort) and TGridGroupModel (group rows, data rows and group
// footers, each group expanded or collapsed). Without group columns the
// group model passes the rows through one to one, fetching lazily; with
// them, and for a filter or a sort, every row is read first.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <functional>
#include <vector>

#include "platform/grid/zqbgridlogic.h"
#include "platform/gui/zqbdatasetmodel.h"

class TGridFilterModel : public QSortFilterProxyModel {
 public:
  explicit TGridFilterModel(TDataSetModel* Source, QObject* Parent = nullptr);
  TDataSetModel* DataModel() const { return FSource; }
  // Rows whose text in any column holds Text (ignoring case); empty shows
  // every row.
  const QString& QuickFilter() const { return FQuickFilter; }
  void SetQuickFilter(const QString& Text);
  void sort(int Column, Qt::SortOrder Order = Qt::AscendingOrder) override;

 protected:
  bool filterAcceptsRow(int SourceRow, const QModelIndex& SourceParent) const override;
  bool lessThan(const QModelIndex& Left, const QModelIndex& Right) const override;

 private:
  TDataSetModel* FSource;
  QString FQuickFilter;
};

struct TGridSummary {
  TGridSummaryKind Kind = gskNone;
  QString Format;  // FormatFloat's pattern for sums
};

class TGridGroupModel : public QAbstractTableModel {
 public:
  enum TRowKind { rkData, rkGroup, rkGroupFooter };
  // Our roles: the row kind, the group level, the source (filter model) row.
  enum TRole { RowKindRole = Qt::UserRole + 20, LevelRole, SourceRowRole };

  explicit TGridGroupModel(TGridFilterModel* Source, QObject* Parent = nullptr);
  TGridFilterModel* Source() const { return FSource; }

  // Source columns, outermost first; empty ends grouping.
  const std::vector<int>& GroupColumns() const { return FGroupColumns; }
  void SetGroupColumns(const std::vector<int>& Columns);
  bool Grouped() const { return !FGroupColumns.empty(); }
  void SetSummary(int Column, const TGridSummary& Summary);
  TGridSummary Summary(int Column) const;
  bool GroupFooters() const { return FGroupFooters; }
  void SetGroupFooters(bool Value);
  // Captions that replace the fields' labels (empty keeps the label).
  void SetCaption(int Column, const QString& Caption);
  QString Caption(int Column) const;

  void ExpandAll();
  void CollapseAll();
  // The group of a group row opened or closed.
  void SetExpanded(int Row, bool Expanded);
  bool IsExpanded(int Row) const;
  // Which groups are open, to put back after a pass over every row.
  std::vector<bool> ExpansionState() const;
  void SetExpansionState(const std::vector<bool>& State);

  TRowKind RowKind(int Row) const;
  int Level(int Row) const;
  // The filter model's row of a data row, -1 for group rows.
  int SourceRow(int Row) const;
  // The row showing a filter-model row (its groups opened when needed), -1.
  int RowOfSource(int SourceRow);
  // The summary text of Column over the rows of the group of Row (a group
  // or group footer row), or over every filtered row for Row -1.
  QString SummaryText(int Row, int Column) const;
  // Called after every rebuild of the group rows (the view sets its spans).
  std::function<void()> OnRebuilt;

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;
  bool canFetchMore(const QModelIndex& Parent = QModelIndex()) const override;
  void fetchMore(const QModelIndex& Parent = QModelIndex()) override;

 private:
  struct TNode {
    int Level = 0;
    QString Key;      // the group value's text
    int First = 0;    // range in FOrder
    int Last = 0;     // exclusive
    bool Expanded = false;
    std::vector<int> Children;
  };
  struct TEntry {
    TRowKind Kind;
    int Node;       // group and footer rows
    int SourceRow;  // data rows
  };

  void Rebuild();
  void Flatten();
  void FlattenNode(int Node);
  int Build(int Level, int First, int Last);
  QString RangeSummary(int First, int Last, int Column) const;
  // The filter-model row of the new row not posted yet (-1: none).
  int PendingSourceRow() const;

  TGridFilterModel* FSource;
  std::vector<int> FGroupColumns;
  std::vector<TGridSummary> FSummaries;
  std::vector<QString> FCaptions;
  bool FGroupFooters = true;
  bool FRebuilding = false;
  std::vector<int> FOrder;  // filter-model rows sorted by their group keys
  std::vector<TNode> FNodes;
  std::vector<int> FRoots;
  std::vector<TEntry> FEntries;
  int FPendingRow = -1;  // PendingSourceRow() at the last rebuild
};
