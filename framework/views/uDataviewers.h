// The framework's HTML panels. TkvBaseHtPanel is an HTML panel that keeps
// its zoom ("PanelScale") and style sheet ("StyleSheet") per user in the
// settings rows of section IniName, saves what it shows to a file and takes
// the pictures its HTML names ("ID=n") from the database's Images table or
// from the framework's icons. TkvDataviewer runs an SQL text, shows the
// rows as a page with links (TkvHTMLConverter) and acts on a click on a
// link: it opens a record of a business object, inserts a new record or
// opens a file; a web address is only named.
//
// Links: the record ID is the number item of the target ("Orders,42",
// "42, Orders": 42; a digit inside a table name never counts), the table
// the other items. A file link ("FileName=" or "File=") has its blanks as
// character 20 or "%20", decoded on the click; only an existing regular
// file that cannot run is opened, after the user agrees, through the
// shell opener (platform/core/zqbshell.h), never through a command line.
//
// InstallDataviewers installs the panel maker the controls reach through
// IkvHtmlPanel (uContentViews.h) and the message log's link handling.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "platform/core/zqbvariant.h"
#include "platform/html/zqbhtmlpanel.h"

class TkvIniFile;
class TkvPopupMenu;

enum TDataviewerImageType : int32_t { ditImagesDB, ditIcon };
enum TDataviewerContentType : int32_t { dctMultiLine, dctSingleLine };

class TkvBaseHtPanel : public THtmlPanel {
  ZQB_CLASS(TkvBaseHtPanel, THtmlPanel)
 public:
  TkvBaseHtPanel(TComponent* aOwner, const std::u16string& aIniName, TAlign aAlign,
                 TDataviewerImageType aImageManagementType);
  ~TkvBaseHtPanel() override;

  // The style sheet, CR CR, then the HTML; writing replaces the HTML only.
  std::u16string Content() const;
  void SetContent(const std::u16string& Value);
  TDataviewerImageType ImageManagementType() const { return FImageManagementType; }
  void SetImageManagementType(TDataviewerImageType Value);
  // The per-user settings store, made on first use.
  TkvIniFile* Ini();

  // The scale from "PanelScale" (default: the current one); the style
  // sheet from "StyleSheet" when the panel has none and the database is
  // connected, else the system settings' data-viewer style sheet.
  virtual void LoadSettings();
  // The style sheet as "StyleSheet" (connected, sheet not empty).
  virtual void SaveSettings();
  // The menu's commands.
  void SaveContentsClick(TObject* Sender);
  void ZoomClick(TObject* Sender);

  std::u16string IniName;
  TDataviewerContentType ContentType = dctSingleLine;
  std::u16string Title;
  TkvPopupMenu* PopupMenu = nullptr;

 protected:
  void contextMenuEvent(QContextMenuEvent* E) override;

 private:
  TDataviewerImageType FImageManagementType = ditImagesDB;
  TkvIniFile* FIni = nullptr;
};

class TkvDataviewer : public TkvBaseHtPanel {
  ZQB_CLASS(TkvDataviewer, TkvBaseHtPanel)
 public:
  TkvDataviewer(TComponent* aOwner, const std::u16string& aIniName, TAlign aAlign,
                TDataviewerImageType aImageManagementType);

  int32_t ID() const { return FID; }
  // Value > 0 only: kept, and SQLStr run formatted with it.
  void SetID(int32_t Value);
  const std::u16string& TableName() const { return FTableName; }
  virtual void SetTableName(const std::u16string& Value);

  // Runs aSQLStr (it must hold "SELECT") and shows its rows as the page;
  // the first run loads the settings.
  virtual void Execute(const std::u16string& aSQLStr);
  // aSQLStr formatted with Args first (a format the arguments do not fit
  // gives the "incorrectly formatted" message, nothing raises).
  virtual void Execute(const std::u16string& aSQLStr, std::initializer_list<Variant> Args);
  // Runs aSQLStr, already filled for record aID (> 0), which becomes the
  // viewer's ID: the record its links act on.
  void ExecuteForRecord(const std::u16string& aSQLStr, int32_t aID);
  virtual void Refresh(TObject* Sender);
  // What a click on a link does.
  virtual void URLClick(const std::u16string& aTarget);
  void LoadSettings() override;
  // A data viewer never stores its style sheet.
  void SaveSettings() override {}

  bool SettingsLoaded = false;
  std::u16string CurrentlyOpenTableName;
  int32_t LinkID = 0;
  std::u16string LinkTableName;
  int32_t SaveID = 0;
  std::u16string SQLStr;

 private:
  int32_t FID = 0;
  std::u16string FTableName;
};

// What a click on a link of any framework page does, for a viewer of
// aTableName (empty: none) with record aID; the message log's links too.
void OpenViewerLink(const std::u16string& aTarget, const std::u16string& aTableName, int32_t aID);
// Runs the stored resource of that ID for the record aVariableID of
// aLinkTable; a "ResourcesID=" link calls it with the viewer's table and
// record. The resources layer installs it; without one the link says so.
using TkvResourceRunner =
    std::function<void(int32_t aResourceID, const std::u16string& aLinkTable, int32_t aVariableID)>;
void SetResourceRunner(TkvResourceRunner Runner);
// A file link's file opened (the name as the link holds it).
void OpenLinkedFile(const std::u16string& aFileName);

// The data viewer window of Caption showing the rows of SQL.
void ShowDataViewer(const std::u16string& Caption, const std::u16string& SQL);

// Installs the HTML panel and data viewer makers of the controls and the
// forms' windows, and the message log's link handling.
void InstallDataviewers();
