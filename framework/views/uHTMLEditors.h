// The framework's HTML editors, on the platform's HTML editor:
// - TkvHtmlEditor: a light and a dark style sheet of the system settings
//   (the dark one chosen per user: Globals / "HTMLEditorDarkStyleSheetLoaded"),
//   the document menu (scale, style switch, save to a file; for writable
//   editors pictures, links, import, markup and style-sheet editing in a
//   syntax window, tables and their rows and columns, space at the bottom),
//   the picture menu (float right or left, resize, delete), the block keys
//   Ctrl+Shift+0..8, search (F2 asks, F3 finds next), pictures of the
//   Images table ("ID=n" sources) and links opening help items;
// - TkvHtmlEdToolbar: the table-of-contents box, the search box and the
//   zoom track bar, and for writable documents Actions (the document
//   menu), the list and link buttons and the styles box;
// - TkvDataHtmlEditor: one text column of one row (table, column, ID) with
//   its own query, written back by "Post data to database";
// - TkvHTMLEditorForm: the pop-out window of an editor: a second editor of
//   the same kind with its own toolbar.
// Names spliced into SQL are double-quoted, inner quotes doubled.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/controls/uToolbars.h"
#include "framework/forms/uForms.h"
#include "framework/views/uHTMLEditorsLogic.h"
#include "platform/data/zqbdataset.h"
#include "platform/html/zqbhtmleditor.h"
#include "platform/html/zqbhtmlpanel.h"

class QMenu;
class QSlider;
class QToolButton;
class QLineEdit;
class TkvDataHtmlEditor;
class TkvHtmlEditor;
class TkvHTMLEditorForm;
class TkvQuery;
class TkvSyntaxMemoForm;

using TkvHtmlEditorMaker = std::function<TkvHtmlEditor*(TComponent* aOwner)>;

struct TkvHtmlEditorFormProperties {
  // Makes the pop-out window's editor (a TkvHtmlEditor by default).
  TkvHtmlEditorMaker EditorClass;
  std::u16string DataField;
  std::u16string TableName;
  TDataSource* Datasource = nullptr;
  bool PostDirectToDatabase = false;
  bool ReadOnly = false;
};

class TkvHtmlEditor : public THtmlEditor {
  ZQB_CLASS(TkvHtmlEditor, THtmlEditor)
 public:
  // Read-only, client-aligned on aOwner (when it is a control).
  explicit TkvHtmlEditor(TComponent* aOwner);
  ~TkvHtmlEditor() override;

  const std::u16string& FileName() const { return FFileName; }
  // Loads the file; one that cannot be read gives a message naming it and
  // keeps the document.
  void SetFileName(const std::u16string& Value);
  bool ShowDarkStyle() const { return FShowDarkStyle; }
  void SetShowDarkStyle(bool Value);
  bool UseDBImages() const { return FUseDBImages; }
  void SetUseDBImages(bool Value);
  bool UseHelpItemsLinks() const { return FUseHelpItemsLinks; }
  void SetUseHelpItemsLinks(bool Value);
  void RemoveEditorFormAccess();
  // Also builds the menus' document commands (once).
  void SetReadOnly(bool Value) override;

  void AddStyleAtCursor(const std::u16string& aOpeningStyleString, const std::u16string& aClosingStyleString);
  void FindClick(TObject* Sender);
  // The commands of the menus.
  void SetScaleClick(TObject* Sender);
  void SwitchStyleClick(TObject* Sender);
  void SaveDocumentClick(TObject* Sender);
  // Saves to HtmlSaveFileName(aChosen); False with a message when the file
  // cannot be written.
  bool SaveDocumentAs(const std::u16string& aChosen);
  void AddImageFromDiskClick(TObject* Sender);
  void AddImageFromFile(const std::u16string& aFileName);
  void AddImageFromImagesClick(TObject* Sender);
  void AddLinkClick(TObject* Sender);
  void ImportDocumentClick(TObject* Sender);
  void InsertTableClick(TObject* Sender);
  void AddSpaceClick(TObject* Sender);
  void ImageFloatClick(THtmlImageFloat aFloat);
  void ImageResizeClick(TObject* Sender);
  void ImageDeleteClick(TObject* Sender);
  // The changed block (Ctrl+Shift+0..4); the editor is refreshed.
  void SetCurrentBlock(const std::u16string& aTag);
  // A help item's link: its content shown, its order and title recent.
  void HelpItemLinkClick(TObject* Sender, const std::u16string& aHref);
  bool ReturnImagesImage(const std::u16string& aSource, std::string& aBytes);

  virtual void EditorFormCloseQuery(TObject* Sender, bool& CanClose);
  virtual void SyntaxMemoFormCloseQuery(TObject* Sender, bool& CanClose);
  virtual void EditorKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift);
  virtual void OpenEditorWindowClick(TObject* Sender);
  virtual void EditMarkupClick(TObject* Sender);
  virtual void EditStyleSheetClick(TObject* Sender);

  // The questions the commands ask (the table size; a link's address and
  // text); replaceable.
  std::function<bool(int32_t& aColumns, int32_t& aRows, int32_t& aHeaderRows)> AskTable;
  std::function<bool(const std::u16string& aCaption, std::u16string& aFirst, std::u16string& aSecond)> AskLink;
  // Where opened help items go (name, ID).
  std::function<void(const std::u16string& aName, int32_t aID)> RecentList;

  std::u16string StyleSheetDark;
  std::u16string StyleSheetStandard;
  int32_t ImageElement = -1;
  TkvPopupMenu* HTMLMenu;
  TkvPopupMenu* ImageMenu = nullptr;
  TkvSyntaxMemoForm* SyntaxMemoForm = nullptr;
  TkvHTMLEditorForm* EditorForm = nullptr;
  TkvHtmlEditorFormProperties EditorFormProperties;
  bool MarkupEdited = false;
  bool StyleSheetEdited = false;
  bool NewSearch = true;
  std::u16string SearchEditText;

 protected:
  void mouseReleaseEvent(QMouseEvent* E) override;
  void contextMenuEvent(QContextMenuEvent* E) override;

 private:
  void MakeSyntaxMemoForm();
  int32_t FLastMatch = -1;
  std::u16string FFileName;
  bool FShowDarkStyle = false;
  bool FUseDBImages = false;
  bool FUseHelpItemsLinks = false;
};

class TkvHtmlEdToolbar : public TkvToolbar {
  ZQB_CLASS(TkvHtmlEdToolbar, TkvToolbar)
 public:
  explicit TkvHtmlEdToolbar(TComponent* aOwner);
  void CreateReadOnlyUI();
  void CreateReadWriteUI();
  // The table of contents' link; the styles box's link.
  void TocLinkClick(const std::u16string& aHref);
  void StylesLinkClick(const std::u16string& aHref);
  void SearchChanged(const std::u16string& aText);

  TControl* peTOC = nullptr;
  TControl* peStyles = nullptr;
  TControl* SearchEdit = nullptr;
  TControl* ViewerTrackBar = nullptr;
  THtmlPanel* TableOfContents = nullptr;
  THtmlPanel* StylesPanel = nullptr;
  TkvHtmlEditor* HtmlEditor = nullptr;

 private:
  QToolButton* FTocButton = nullptr;
  QToolButton* FStylesButton = nullptr;
  QLineEdit* FSearchLine = nullptr;
  QSlider* FSlider = nullptr;
};

class TkvDataHtmlEditor : public TkvHtmlEditor {
  ZQB_CLASS(TkvDataHtmlEditor, TkvHtmlEditor)
 public:
  TkvDataHtmlEditor(TComponent* aOwner, const std::u16string& aDataField, const std::u16string& aTableName);
  ~TkvDataHtmlEditor() override;
  int32_t ID() const { return FID; }
  void SetID(int32_t Value);
  bool PostDirectToDatabase() const { return FPostDirectToDatabase; }
  void SetPostDirectToDatabase(bool Value);
  void PostToDatabase(TObject* Sender);
  void EditorFormCloseQuery(TObject* Sender, bool& CanClose) override;
  void SyntaxMemoFormCloseQuery(TObject* Sender, bool& CanClose) override;
  void EditorKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift) override;
  void OpenEditorWindowClick(TObject* Sender) override;

  std::u16string Datafield;
  std::u16string TableName;
  bool DataModified = false;
  TkvQuery* LocalQ;

 private:
  bool FPostDirectToDatabase = false;
  int32_t FID = 0;
};

// The editor bound to a text field of a dataset: the field's text shown as
// the record moves, the dataset put into edit mode by the user's first
// change, the document written into the field when the record is written.
class TkvDBHtmlEditor : public TkvHtmlEditor {
  ZQB_CLASS(TkvDBHtmlEditor, TkvHtmlEditor)
 public:
  TkvDBHtmlEditor(TComponent* aOwner, bool aReadOnly);
  ~TkvDBHtmlEditor() override;
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  bool AutoDisplay() const { return FAutoDisplay; }
  void SetAutoDisplay(bool Value);
  bool PostDirectToDatabase() const { return FPostDirectToDatabase; }
  void SetPostDirectToDatabase(bool Value);
  void PostToDatabase(TObject* Sender);
  virtual void LoadMemo();
  TField* Field() const;
  void EditorFormCloseQuery(TObject* Sender, bool& CanClose) override;

  std::u16string NewDocumentTemplate = kHtmlNewDocument;

 private:
  void DataChange();
  void UpdateData();
  bool BeginEditing();
  void SetTextInternal(const std::u16string& aText);
  std::unique_ptr<TFieldDataLink> FDataLink;
  bool FAutoDisplay = true;
  bool FMemoLoaded = false;
  bool FStartEditing = false;
  bool FInternalSet = false;
  bool FPostDirectToDatabase = false;
};

class TkvHTMLEditorForm : public TkvForm {
  ZQB_CLASS(TkvHTMLEditorForm, TkvForm)
 public:
  TkvHTMLEditorForm(TkvHtmlEditor* aOwner, const std::u16string& aName, const TkvHtmlEditorFormProperties& aProperties);
  void CreateGUI() override;
  TkvHtmlEditor* HtmlEditor;
  TkvHtmlEdToolbar* HtmlToolbar;
};
