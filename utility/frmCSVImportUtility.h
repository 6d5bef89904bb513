// The CSV import and export utility ("Import Files"): rows move between a
// table of the connected database and a delimited file in one of its local
// stores through the engine's IMPORT and EXPORT statements; the file can be
// opened, edited and saved in a grid first. The tool host makes it once
// and shows it in its "CSV Import Utility" page. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/core/zqbstrings.h"
#include "platform/gui/zqbcontrols.h"
#include "utility/frmCSVImportUtilityLogic.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QWidget;
class TkvListGridForm;

class TfrmCSVImportUtility : public TForm {
  ZQB_CLASS(TfrmCSVImportUtility, TForm)
 public:
  explicit TfrmCSVImportUtility(TComponent* aOwner);
  ~TfrmCSVImportUtility() override;

  // The names of the database's tables, read once.
  TStringList* TablesList();

  // Reads the file into the grid (see frmCSVImportUtilityLogic.h); "" asks
  // for a file. False when nothing was loaded.
  bool LoadCSVFileToStringGrid(const std::u16string& aFileName, QTableWidget* aStringGrid);
  void FillStoreList(const std::u16string& aSelect = u"");
  void FillFileList();
  void FileListClick();
  void AddStoreClick();
  void PickTableClick();
  void AddAllFieldsClick();
  void ShowTableClick();
  void OpenCSVFileClick();
  void SaveCSVFileClick();
  void FindReplaceClick();
  void ExportNowClick();
  void ImportNowClick();
  void UpdateButtons();
  bool CSVFileChanged() const { return FCSVFileChanged; }
  void SetCSVFileChanged(bool Value);
  // The grid's cells as a document (the loaded rows' line ends kept).
  TkvCSVDocument GridDocument() const;
  void Log(const std::u16string& aLine);

  QTabWidget* Pages = nullptr;
  QWidget* tsImport = nullptr;
  QWidget* tsCSVFile = nullptr;
  QListWidget* StoreList = nullptr;
  QListWidget* FileList = nullptr;
  QPushButton* btnAddStore = nullptr;
  QLineEdit* edtSource = nullptr;
  QLineEdit* edtTarget = nullptr;
  QPushButton* btnPickTable = nullptr;
  QPushButton* btnShowTable = nullptr;
  QPlainTextEdit* edtFields = nullptr;
  QPushButton* btnAddAllFields = nullptr;
  QComboBox* cbDateFormat = nullptr;
  QPushButton* btnOpenCSV = nullptr;
  QPushButton* btnExport = nullptr;
  QPushButton* btnImport = nullptr;
  QPlainTextEdit* memoActivityLog = nullptr;
  QTableWidget* sgCSVFile = nullptr;
  QPushButton* btnSaveCSV = nullptr;
  QPushButton* btnFindReplace = nullptr;

  std::u16string StorePath;
  // The file Open CSV File loaded ("" none).
  std::u16string LoadedFile;
  TkvListGridForm* RawDataGrid = nullptr;

 private:
  // Source, target and fields given, the target a table, the field list
  // checked into aList; false after the refusal was shown.
  bool CheckSections(std::u16string& aList);
  std::u16string SelectedStore() const;
  // StorePath := the folder of the store selected now.
  void ReadStorePath();

  std::unique_ptr<TStringList> FTablesList;
  bool FCSVFileChanged = false;
  TkvCSVDocument FLoaded;
  TkvCSVEncoding FEncoding = ceUtf8;
};
