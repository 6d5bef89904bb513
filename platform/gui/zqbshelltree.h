// TShellFolderTree: the folders of the file system as a tree
// (QFileSystemModel, folders only, under a QTreeView). SelectedPath is the
// folder of the current node ("" when none); writing it opens the tree down
// to that folder and makes it current. OnChange follows every change of
// the current folder, by the user or in code.
//
// Threading: main thread only (the model reads the folders on Qt's own
// worker thread and reports back on the main thread).
#pragma once

#include <QFileSystemModel>
#include <QTreeView>

#include <string>

#include "platform/gui/zqbcontrols.h"

class TShellFolderTree : public TWidgetControl<QTreeView> {
  ZQB_CLASS(TShellFolderTree, TControl)
 public:
  explicit TShellFolderTree(TComponent* AOwner);
  std::u16string SelectedPath() const;
  void SetSelectedPath(const std::u16string& Value);
  TNotifyEvent OnChange;

 private:
  QFileSystemModel* FModel;
};
