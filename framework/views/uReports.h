// Stored reports: a Resources row's SQL text and template (our report XML,
// platform/report/README.md) run to the shared preview, the printer, a PDF
// or an XLSX file under generated names (TkvReport); the one list of loaded
// reports with the preview page, the print selector, the designer and the
// table print of any dataset (TkvReportsList, reached through ReportsList);
// the preview page with its toolbar (TkvReportPreview) and the print
// selector (TkvPrintSelector). The generated names are uReportsLogic's.
//
// Main thread only, except the PDF worker's renderer (InstallReports),
// which uses the report engine alone on the worker's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/forms/uForms.h"
#include "platform/core/zqbclasses.h"
#include "platform/core/zqbvariant.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/report/ui/zqbreportpreview.h"
#include "platform/report/zqbreport.h"

class TDataSet;
class TkvPageControl;
class TkvPopupMenu;
class TkvQuery;
class TkvReportsList;
class TkvToolbar;
class TLabel;
class TRadioGroup;
class TButton;

enum TkvReportType { rtUnknown, rtReport, rtPDF, rtXL };
enum TReportOutputType { rotPreview, rotPrint, rotPDF };
enum TkvPrintChoice { pcDesign, pcPreview, pcPrint, pcTablePrint, pcExportPDF, pcExport, pcNoAction };

class TkvReport;

// The preview page: a holder panel with the framework toolbar above the
// report preview.
class TkvReportPreview : public TWidgetControl<TReportPreview> {
  ZQB_CLASS(TkvReportPreview, TControl)
 public:
  explicit TkvReportPreview(TControl* aOwner);
  ~TkvReportPreview() override;

  std::u16string ReportTitle() const;
  // The toolbar's title: "Previewing Report: "%s"  ".
  void SetReportTitle(const std::u16string& Value);
  void SetInParent(TControl* aParent);
  void CheckPageDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  // A user above level 19 designs the previewed report.
  void DesignClick(TObject* Sender);
  // The previewed report shown (prepared again by its Refresh).
  void ShowReport(TkvReport* aReport, TPreparedReport aPrepared);
  TkvReport* PreviewedReport() const { return FReport; }
  void Forget(TkvReport* aReport);
  void RefreshClick(TObject* Sender);
  void FindClick(TObject* Sender);
  void PageSetupClick(TObject* Sender);
  void PrintClick(TObject* Sender);
  // The export of the previewed report through the writer of Kind ("RTF",
  // "HTML", "PDF", "XLSX", "JPEG"), to a file the user names.
  void ExportClick(const std::u16string& aKind);

  bool AtTop = true;
  TkvPopupMenu* pmExport = nullptr;
  TkvPopupMenu* pmEdit = nullptr;
  TPanel* HolderPanel = nullptr;
  TkvToolbar* ToolBar = nullptr;

 private:
  TkvReport* FReport = nullptr;
};

class TkvPrintSelector : public TkvDialogForm {
  ZQB_CLASS(TkvPrintSelector, TkvDialogForm)
 public:
  explicit TkvPrintSelector(TComponent* AOwner);
  ~TkvPrintSelector() override;
  // Raises "Print choice is outside the normal range. uReports 1447" for
  // an index outside the items.
  TkvPrintChoice PrintChoice() const;
  void SetPrintChoice(TkvPrintChoice Value);

  TRadioGroup* RadioGroup = nullptr;
  TButton* btnClose = nullptr;
  TLabel* lbTitle = nullptr;
};

class TkvReport : public TComponent {
  ZQB_CLASS(TkvReport, TComponent)
 public:
  explicit TkvReport(TComponent* aOwner);
  ~TkvReport() override;

  int32_t ReportID() const { return FReportID; }
  void SetReportID(int32_t Value);
  const std::u16string& ReportName() const { return FReportName; }
  void SetReportName(const std::u16string& Value);
  std::u16string GetObjectProperties();
  void SetObjectProperties(const std::u16string& Value);
  const std::u16string& FR3FileName() const { return FFR3FileName; }
  void SetFR3FileName(const std::u16string& Value);

  void RefreshData();
  // The data query, made on first use (raises while not connected).
  TkvQuery* Q();
  // The dataset the template reads as "frDB" (nullptr: none).
  TDataSet* frDB() const { return FData; }
  void BindData(TDataSet* aDataset);

  bool Execute(TReportOutputType aReportOutputType);
  bool Execute(TDataSet* aDataset, TReportOutputType aReportOutputType);
  bool Execute(std::initializer_list<Variant> Args, TReportOutputType aReportOutputType);
  void Execute(const std::u16string& aSQLStr, std::initializer_list<Variant> Args,
               const std::u16string& aXMLDefinition, TReportOutputType aReportOutputType);
  void ExecuteFile(const std::u16string& aSQLStr, const std::u16string& aFR3FileName,
                   std::initializer_list<Variant> Args, TReportOutputType aReportOutputType);
  std::u16string ExecutePDF(const std::u16string& aPDFFileName, bool aShowAfterCreation);
  std::u16string ExecuteExcel(const std::u16string& aXLFileName);
  bool GeneratePDF(const std::u16string& aFileName);
  bool GenerateXLFile(const std::u16string& aFileName);
  bool Save(bool aSaveAs);
  // The common last step of every run.
  bool RunReport(TReportOutputType aReportOutputType);
  // The template in the designer (the syntax editor with the fields).
  void Design();
  // The pages of the template over the bound data (raises EReportError).
  TPreparedReport Prepare();
  // The generated names ("" when the folder cannot be made).
  std::u16string GeneratedFileName(bool aExcel);

  TkvReportPreview* Preview = nullptr;  // not owned
  TReportTemplate Template;
  int32_t ImageIndex = -1;
  std::u16string LinkTable;
  TkvReportType ReportType = rtReport;
  int32_t SecurityLevel = 0;
  std::u16string SQLStr;
  int32_t VariableID = -1;
  std::u16string SaveFileName;
  // Prints a prepared report (tests record it; by default our own PDF of
  // it goes to the printer through the shell).
  static std::function<bool(const TPreparedReport&)>& Printer();
  // Prints the pages: to aOutputFile as a PDF when one is named (the print
  // dialog's print to a file), else through Printer. False when they were
  // not printed (a file not written shows its error).
  static bool PrintTo(const TPreparedReport& aReport, const std::u16string& aOutputFile);

 private:
  void LoadRow(class TkvResource* aRes);
  void LoadTemplate(const std::u16string& aText);
  TkvReportPreview* NeedPreview(const std::u16string& aMessage);

  TkvQuery* FQ = nullptr;
  int32_t FReportID = 0;
  std::u16string FReportName;
  std::u16string FFR3FileName;
  std::u16string FObjectProperties;
  TDataSet* FData = nullptr;
};

class TkvReportsList : public TComponent {
  ZQB_CLASS(TkvReportsList, TComponent)
 public:
  explicit TkvReportsList(TComponent* aOwner);
  ~TkvReportsList() override;

  TkvReport* AddReport(const std::u16string& aReportName);
  TkvReport* AddReport(int32_t aReportID);
  TkvReport* ReportByName(const std::u16string& aReportName);
  TkvReport* ReportByID(int32_t aReportID);
  bool IsReportPresent(const std::u16string& aReportName) const;
  bool IsReportPresent(int32_t aReportID) const;
  std::u16string GetReportPath() const;
  void SetReportPath(const std::u16string& Value) { FReportPath = Value; }
  std::u16string PDFPath(const std::u16string& aLinkTable, bool aWithYearMonth) const;
  TkvPageControl* PageControl() const { return FPageControl; }
  void SetPageControl(TkvPageControl* Value);
  TkvReportPreview* AddReportPreview(const std::u16string& aTitle);
  TkvPrintChoice PrintChoice();
  void PrintFile(const std::u16string& aFileName);
  void SelectPrinter(TObject* Sender);
  void TablePrintDataset(TDataSet* aDataset);
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // Name → report, in the order loaded (the reports are owned by the list).
  std::vector<std::pair<std::u16string, TkvReport*>> List;
  TkvPrintSelector* PrintSelector = nullptr;
  TkvReport* TablePrinter = nullptr;
  bool PreviewInPage = false;
  TkvReportPreview* ReportPreview = nullptr;

 private:
  void Bind(TkvReport* aReport);
  TkvPageControl* FPageControl = nullptr;
  std::u16string FReportPath;
};

// The list, made on first use (owned by the database object when there is
// one).
TkvReportsList* ReportsList();
// Frees the list (the database object's end, and the tests).
void FreeReportsList();

// Puts the reports behind the framework: the resources' "Report", "Save
// PDF" and "Save Excel" runs, the grid windows' reports, the business
// objects' print of a record, the PDF worker's renderer. Called from
// InstallBusinessObjectViews.
void InstallReports();
// The resource views' report hunks (TGuiResourceViews calls them).
void ShowResourceReport(class TkvResource& aRes, const std::u16string& aSQL);
std::u16string ResourceReportToFile(class TkvResource& aRes, const std::u16string& aFileName, bool aExcel);
void PreviewReportForRecord(const std::u16string& aReportName, const std::u16string& aLinkTable,
                            int32_t aVariableID);
