// The folder tree (see zqbshelltree.h).
#include "platform/gui/zqbshelltree.h"

#include <QDir>

// Shows the folders of the file system as a tree with only the name column, and translates between
// the current node and its path; a move of the current node, from either side, raises OnChange.
TShellFolderTree::TShellFolderTree(TComponent* AOwner) : TWidgetControl<QTreeView>(AOwner) {
  FModel = new QFileSystemModel(this);
  FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  FModel->setRootPath(QDir::rootPath());
  setModel(FModel);
  for (int c = 1; c < FModel->columnCount(); ++c) hideColumn(c);
  setHeaderHidden(true);
  QObject::connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
                   [this](const QModelIndex&, const QModelIndex&) {
                     if (OnChange) DispatchEvent(this, [&] { OnChange(this); });
                   });
}

std::u16string TShellFolderTree::SelectedPath() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? FModel->filePath(current).toStdU16String() : std::u16string();
}

void TShellFolderTree::SetSelectedPath(const std::u16string& Value) {
  // A path the model cannot find gives an invalid index, and the current folder then stays as it
  // was.
  const QModelIndex index = FModel->index(QString::fromStdU16String(Value));
  if (!index.isValid()) return;
  for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) expand(p);
  setCurrentIndex(index);
  scrollTo(index);
}
