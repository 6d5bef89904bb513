// Stored reports, their preview page and the print selector (see uReports.h).
#include "framework/views/uReports.h"

#include <QDir>
#include <QPrinter>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>

#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uResources.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uThreads.h"
#include "framework/forms/uTreeForms.h"
#include "framework/layouts/uGridForms.h"
#include "framework/views/uReportsLogic.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbshell.h"
#include "platform/core/zqbsysutils.h"
#include "platform/editor/zqbsyntaxeditor.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbstdctrls.h"

namespace {

// Some callers append their own error number to these texts, so one wording serves several places
// that raise.
constexpr char16_t kNoPreview[] =
    u"No \"Preview window\" to show the report has been assigned, cannot display report.";
constexpr char16_t kNoSQL[] = u"No \"SQL Code\" to fetch data from the database, cannot display report.";

QString QS(const std::u16string& Text) { return QString::fromStdU16String(Text); }

}  // namespace

// ---- The preview page -----------------------------------------------------------------------------------

TkvReportPreview::TkvReportPreview(TControl* aOwner) : TWidgetControl<TReportPreview>(aOwner) {
  // The toolbar and the preview both sit inside HolderPanel, so a tab or window places the panel
  // and never the preview alone. Without an owner the panel has no parent until AddTab or
  // SetInParent gives it one.
  HolderPanel = new TPanel(this);
  HolderPanel->SetBevelOuter(TPanel::bvNone);
  HolderPanel->SetCaption(u"");
  if (aOwner != nullptr) HolderPanel->SetParent(aOwner);
  HolderPanel->SetAlign(alClient);
  ToolBar = new TkvToolbar(HolderPanel);
  SetParent(HolderPanel);
  SetAlign(alClient);
  AtTop = true;
  pmEdit = new TkvPopupMenu(this);
  pmEdit->AddItem(u"Edit data in this Report", [](TObject*) {
    ShowTimedMessage(u"The prepared pages cannot be edited here: design the report's template instead");
  }, u"", -1, true);
  pmEdit->AddItem(u"Design Report", [this](TObject* s) { DesignClick(s); }, u"", -1, true);
  pmEdit->AddSpacer();
  pmExport = new TkvPopupMenu(this);
  // The kind passed to ExportClick must match an entry of its kinds table exactly; a kind that is
  // not in the table is ignored without a message.
  pmExport->AddItem(u"Export Report as &Word RTF File", [this](TObject*) { ExportClick(u"RTF"); }, u"Export as RTF", -1, true);
  pmExport->AddItem(u"Export Report as &Web Page / HTML File", [this](TObject*) { ExportClick(u"HTML"); },
                    u"Export as HTML", -1, true);
  pmExport->AddItem(u"Export Report as Acrobat &PDF File", [this](TObject*) { ExportClick(u"PDF"); }, u"", -1, true);
  pmExport->AddItem(u"Export Report as &Excel Spreadsheet File", [this](TObject*) { ExportClick(u"XLSX"); }, u"", -1,
                    true);
  pmExport->AddItem(u"Export Report as &Jpg graphic File", [this](TObject*) { ExportClick(u"JPEG"); }, u"", -1, true);

  ToolBar->AddButton(u"Refres&h", 48, [this](TObject* s) { RefreshClick(s); },
                     u"Refresh data in the report with the most up-to-date information from the database");
  ToolBar->AddButton(u"&First", 113, [this](TObject*) { First(); }, u"Go to the first page of the report");
  ToolBar->AddButton(u"&Prior", 117, [this](TObject*) { Prior(); }, u"Go to the previous page of the report");
  ToolBar->AddButton(u"&Next", 119, [this](TObject*) { Next(); }, u"Go to the next page of the report");
  ToolBar->AddButton(u"&Last", 115, [this](TObject*) { Last(); }, u"Go to the last page of the report");
  ToolBar->AddButton(u"&+", 80, [this](TObject*) { ZoomIn(); }, u"Zoom in on the report");
  ToolBar->AddButton(u"&-", 80, [this](TObject*) { ZoomOut(); }, u"Zoom out on the report");
  ToolBar->AddButtonWithWideCaption(u"Show &Thumbnails", 107,
                                    [this](TObject*) { SetThumbnailsVisible(!ThumbnailsVisible()); },
                                    u"Show/Hide band on left showing report pages as \"thumbnails\"");
  ToolBar->AddButton(u"F&ind", 28, [this](TObject* s) { FindClick(s); }, u"Search for any text in the report");
  ToolBar->AddDropButton(u"&Edit", 16, pmEdit, u"Edit or design the report, move and change elements on the page");
  ToolBar->AddDropButton(u"E&xport", 12, pmExport, u"Choices to export output to PDF, XLS etc ...");
  ToolBar->AddButtonWithWideCaption(u"Page &Setup", 70, [this](TObject* s) { PageSetupClick(s); },
                                    u"Change the print margins for the report");
  ToolBar->AddButton(u"&Print", 26, [this](TObject* s) { PrintClick(s); }, u"Print the report");
  OnKeyUp = [this](TObject* s, uint16_t& Key, TShiftState Shift) { CheckPageDown(s, Key, Shift); };
  // Key events reach a Qt widget only while it has the focus, so the arrow keys of CheckPageDown
  // depend on this policy, which accepts focus by click and by Tab.
  setFocusPolicy(Qt::StrongFocus);
}

// The link between preview and report runs both ways, and each side clears the other's pointer
// when it goes. The comparison matters because the report may have been given another preview
// since it was shown here.
TkvReportPreview::~TkvReportPreview() {
  if (FReport != nullptr && FReport->Preview == this) FReport->Preview = nullptr;
}

// Gives back the whole toolbar title, not the bare name: after SetReportTitle with "Sales" the
// text also holds the "Previewing Report:" wording around it.
std::u16string TkvReportPreview::ReportTitle() const { return ToolBar->Title(); }

void TkvReportPreview::SetReportTitle(const std::u16string& Value) {
  ToolBar->SetTitle(Format(u"Previewing Report: \"%s\"  ", {Value}));
}

// Moves the whole page, toolbar included, by giving the holder panel a new parent.
void TkvReportPreview::SetInParent(TControl* aParent) { HolderPanel->SetParent(aParent); }

// The arrow keys turn whole pages here; Key is left as it is, so later handling of the key still
// sees it.
void TkvReportPreview::CheckPageDown(TObject*, uint16_t& Key, TShiftState) {
  if (Key == VK_DOWN) Next();
  if (Key == VK_UP) Prior();
}

// The right to design is asked at each click from the current security level. Without a database
// object there is no level to ask for, so the answer is the refusal message.
void TkvReportPreview::DesignClick(TObject*) {
  if (DBObject() != nullptr && kvreports::MayDesignReports(DBObject()->GetSecurityLevel())) {
    if (FReport != nullptr) FReport->Design();
  } else {
    ShowMessage(u"Sorry you do not have security clearance to design reports");
  }
}

// The report is remembered beside its pages because refreshing, page setup, designing and the
// export file name all go back to it. The pointer is borrowed; Forget drops it when the report is
// destroyed.
void TkvReportPreview::ShowReport(TkvReport* aReport, TPreparedReport aPrepared) {
  FReport = aReport;
  SetReport(std::move(aPrepared));
}

// Called from the report's destructor. Only the report on show is cleared away; a report that was
// shown earlier and has since been replaced leaves the present pages alone.
void TkvReportPreview::Forget(TkvReport* aReport) {
  if (FReport == aReport) {
    FReport = nullptr;
    Clear();
  }
}

void TkvReportPreview::RefreshClick(TObject*) {
  if (FReport == nullptr) return;
  FReport->RefreshData();
  // The page number is read before ShowReport replaces the pages, so that the user can be put back
  // where they were reading.
  const int page = PageIndex();
  ShowReport(FReport, FReport->Prepare());
  SetPageIndex(page);
}

void TkvReportPreview::FindClick(TObject*) {
  std::u16string what;
  // Cancelling the prompt and confirming an empty text both end the search quietly.
  if (!InputQuery(u"Find", u"Search the report for:", what) || what.empty()) return;
  if (!Find(QS(what))) ShowTimedMessage(Format(u"\"%s\" not found in the report", {what}));
}

void TkvReportPreview::PageSetupClick(TObject*) {
  if (FReport == nullptr) return;
  TReportTemplate& t = FReport->Template;
  // One number stands for all four margins, and the left one is offered as the starting value, cut
  // to whole millimetres: 12.7 is shown as 12.
  std::u16string value = Format(u"%d", {int32_t(t.MarginLeft)});
  if (!InputQuery(u"Page Setup", u"Print margins (mm):", value)) return;
  bool ok = false;
  const double m = QString::fromStdU16String(value).toDouble(&ok);
  // Both sides together must leave some paper. On a page 210 wide and 297 high, 104 passes because
  // 208 is below 210, while 105 is refused because 210 is not.
  if (!ok || m < 0 || 2 * m >= std::min(t.PageWidth, t.PageHeight)) {
    ShowMessage(u"The margins must be a number of millimetres that leaves room on the page");
    return;
  }
  // This changes the report's Template in memory only. FObjectProperties keeps the old text, so
  // Save would not store these margins, and loading the template again brings back its own.
  t.MarginLeft = t.MarginTop = t.MarginRight = t.MarginBottom = m;
  ShowReport(FReport, FReport->Prepare());
}

void TkvReportPreview::PrintClick(TObject*) {
  std::u16string file;
  // With no pages the dialog is never opened. After the dialog, file is empty for a real printer
  // and holds a path when the user chose to print to a file; PrintTo tells the two apart.
  if (PageCount() == 0 || !PrintDialog(u"Print Report", file)) return;
  if (!TkvReport::PrintTo(TReportPreview::Report(), file))
    ShowMessage(u"Sorry, the report could not be sent to the printer");
}

// Writes the pages already prepared, without running the query again, so the file shows what the
// preview shows. The table gives each kind its extension and dialog filter, and the chain of tests
// below picks the writer; a new kind needs an entry in both.
void TkvReportPreview::ExportClick(const std::u16string& aKind) {
  struct TKind {
    const char16_t* Kind;
    const char16_t* Ext;
    const char16_t* Filter;
  };
  static const TKind kinds[] = {{u"RTF", u"rtf", u"Word RTF File|*.rtf"},
                                {u"HTML", u"html", u"Web Page / HTML File|*.html"},
                                {u"PDF", u"pdf", u"Acrobat PDF File|*.pdf"},
                                {u"XLSX", u"xlsx", u"Excel Spreadsheet File|*.xlsx"},
                                {u"JPEG", u"jpg", u"Jpg graphic File|*.jpg"}};
  const auto k = std::find_if(std::begin(kinds), std::end(kinds), [&](const TKind& x) { return aKind == x.Kind; });
  if (k == std::end(kinds)) return;
  // The proposed name comes from the report, or is "Report" when the pages no longer have one. The
  // dialog then replaces name with the user's choice.
  std::u16string name = kvreports::TitleOfName(FReport != nullptr ? FReport->ReportName() : u"Report");
  name += u"." + std::u16string(k->Ext);
  if (!SaveFileDialog(u"Export Report", k->Filter, k->Ext, name) || name.empty()) return;
  try {
    // The base class is named in full because this is the prepared report it holds, not the
    // TkvReport in FReport.
    const TPreparedReport& r = TReportPreview::Report();
    if (aKind == u"RTF") WriteReportRtf(r, name);
    if (aKind == u"HTML") WriteReportHtml(r, name);
    if (aKind == u"PDF") WriteReportPdf(r, name, {QS(DBObject() != nullptr ? DBObject()->AuthorName() : u""), r.Title});
    if (aKind == u"XLSX") WriteReportXlsx(r, name);
    if (aKind == u"JPEG") WriteReportJpeg(r, name);
    ShowTimedMessage(Format(u"Report exported to: \"%s\"", {name}));
  } catch (const Exception& e) {
    ShowMessage(e.Message());
  }
}

// ---- The print selector ---------------------------------------------------------------------------------

TkvPrintSelector::TkvPrintSelector(TComponent* AOwner) : TkvDialogForm(AOwner, u"TkvPrintSelector") {
  SetCaption(u"Print Selector");
  SetBorderStyle(bsToolWindow);
  SetClientWidth(320);
  SetClientHeight(190);
  RadioGroup = new TRadioGroup(this);
  RadioGroup->SetParent(this);
  RadioGroup->SetHeight(160);
  RadioGroup->SetAlign(alBottom);
  RadioGroup->SetCaption(u"Select Required Printing Option");
  TFont font = RadioGroup->Font();
  font.Size = 10;
  font.Style = 0;
  RadioGroup->SetFont(font);
  // PrintChoice casts the selected index straight to TkvPrintChoice, so the order of these
  // captions must follow the order of that enumeration. A caption inserted or moved here without
  // the same change there would run a different action.
  for (const char16_t* item :
       {u"&Design, enables user to change the report", u"P&review, view the report before printing",
        u"&Print, call print dialog box directly", u"Print &simple data-table listing grid", u"&Export to PDF",
        u"Export to &CSV", u"E&xit, without any action."})
    RadioGroup->Items().Add(item);
  RadioGroup->SetItemIndex(pcPreview);
  btnClose = new TkvButton(this);
  btnClose->SetParent(this);
  btnClose->SetCaption(u"&OK");
  btnClose->SetBounds(208, 4, 75, btnClose->Height());
  btnClose->ModalResult = mrOk;
  btnClose->SetDefault(true);
  lbTitle = new TLabel(this);
  lbTitle->SetParent(this);
  lbTitle->SetCaption(u"Select Print Option");
  lbTitle->SetBounds(8, 4, 180, 20);
  SetKeyPreview(true);
  // Key preview lets the form see a key before the focused control does, so Enter (13) accepts the
  // dialog even while the radio group has the focus.
  OnKeyPress = [this](TObject*, char16_t& Key) {
    if (Key == 13) SetModalResult(mrOk);
  };
}

TkvPrintSelector::~TkvPrintSelector() { TraceMessage(std::u16string(ClassName()) + u" Destroy"); }

// An index of -1, meaning nothing selected, raises as well as one beyond pcNoAction, so a caller
// never receives a value outside the enumeration.
TkvPrintChoice TkvPrintSelector::PrintChoice() const {
  const int32_t i = RadioGroup->ItemIndex();
  if (i < 0 || i > pcNoAction) throw Exception(u"Print choice is outside the normal range. uReports 1447");
  return TkvPrintChoice(i);
}

void TkvPrintSelector::SetPrintChoice(TkvPrintChoice Value) { RadioGroup->SetItemIndex(Value); }

// ---- The report -----------------------------------------------------------------------------------------

TkvReport::TkvReport(TComponent* aOwner) : TComponent(aOwner) { ReportType = rtReport; }

// The preview still on show must let go of this report first, or its buttons would work on a
// destroyed object. FData is only dropped, not deleted, as it may belong to the caller.
TkvReport::~TkvReport() {
  if (Preview != nullptr) Preview->Forget(this);
  FData = nullptr;
}

// Hands out a reference to one shared function object, so assigning to Printer() replaces how
// pages are sent to the printer for the whole program. The function returns false when the pages
// could not be sent.
std::function<bool(const TPreparedReport&)>& TkvReport::Printer() {
  static std::function<bool(const TPreparedReport&)> printer = [](const TPreparedReport& R) {
    // Our own PDF of the pages, printed by the shell (lp with the file as
    // its argument).
    QTemporaryDir dir;
    // The temporary directory removes itself and the PDF when the function returns, so the file
    // exists only around the ShellPrint call.
    if (!dir.isValid()) return false;
    const std::u16string file = dir.filePath("report.pdf").toStdU16String();
    try {
      WriteReportPdf(R, file, {QString(), R.Title});
    } catch (const Exception&) {
      return false;
    }
    std::u16string error;
    return ShellPrint(file, error);
  };
  return printer;
}

// An empty file name means the printer; otherwise the pages are written as a PDF to that path,
// whatever extension it carries. A failed write is shown to the user and reported as false, not
// raised.
bool TkvReport::PrintTo(const TPreparedReport& aReport, const std::u16string& aOutputFile) {
  if (aOutputFile.empty()) return Printer()(aReport);
  // Printing to a file: the pages as a PDF in the file the user chose.
  try {
    WriteReportPdf(aReport, aOutputFile, {QString(), aReport.Title});
  } catch (const Exception& e) {
    ShowMessage(e.Message());
    return false;
  }
  return true;
}

// Copies a resource row into the report. The name is put into Template first, because LoadTemplate
// keeps it when the template text carries none. A template that does not parse raises out of
// SetObjectProperties, and then the SQL, security level and ID below are not taken over.
void TkvReport::LoadRow(TkvResource* aRes) {
  FReportName = aRes->ResName;
  Template.Name = QS(aRes->ResName);
  SetObjectProperties(aRes->ObjectProperties);
  SQLStr = aRes->SQLStr;
  SecurityLevel = aRes->SecurityLevel;
  FReportID = aRes->ID;
  // A link table set beforehand by the caller wins over the row's own.
  if (!aRes->LinkTable.empty() && LinkTable.empty()) LinkTable = aRes->LinkTable;
  // Data fetched for an earlier row must not be printed through the new template.
  BindData(nullptr);
}

// Raises both for an unknown ID and for a resource that is found but not populated, so LoadRow
// only ever sees a filled row.
void TkvReport::SetReportID(int32_t Value) {
  TkvResource* res = ResourceByID(Value);
  if (res == nullptr || !res->Populated) throw Exception(Format(u"Resources ID \"%d\" not found", {Value}));
  LoadRow(res);
  FReportID = Value;
}

void TkvReport::SetReportName(const std::u16string& Value) {
  if (Value.empty())
    throw Exception(u"Call made to Resources system table without passing a \"ReportName\" ERR: uReports 806. Please "
                    u"inform your administrator");
  TkvResource* res = ResourceByName(Value);
  if (res == nullptr || !res->Populated)
    throw Exception(Format(u"Resources with the name: \"%s\" not found please add it to the \"Resources\" table", {Value}));
  LoadRow(res);
}

// Loading may overwrite the template's name, so the earlier one is kept aside and put back when
// the text has none.
void TkvReport::LoadTemplate(const std::u16string& aText) {
  const QString name = Template.Name;
  Template.LoadFromText(aText);
  if (Template.Name.isEmpty()) Template.Name = name;
}

// Only the report and PDF types treat the text as a template and parse it; for another type, such
// as rtXL, it is stored unread. An empty text for a templated type shows the message and leaves
// the previous template in force.
void TkvReport::SetObjectProperties(const std::u16string& Value) {
  const bool templated = ReportType == rtReport || ReportType == rtPDF;
  if (templated && Value.empty()) {
    ShowMessage(u"No \"ObjectProperties\" report template has yet been assigned to this report, it will not display "
                u"correctly.");
    return;
  }
  if (templated) LoadTemplate(Value);  // a template that does not parse raises before anything changes
  FObjectProperties = Value;
}

std::u16string TkvReport::GetObjectProperties() { return FObjectProperties; }

void TkvReport::SetFR3FileName(const std::u16string& Value) {
  FFR3FileName = Value;
  // The file is read into a local template, so one that fails to load leaves Template and
  // FObjectProperties untouched. The text is then taken from the parsed template, which keeps the
  // two in step.
  TReportTemplate t;
  t.LoadFromFile(Value);
  FObjectProperties = t.SaveToText();
  Template = std::move(t);
}

// The query is made on first use and then reused, with the report as its owner. The connection is
// checked on every call, so a query left from an earlier connection is not handed out while there
// is none.
TkvQuery* TkvReport::Q() {
  if (DBObject() == nullptr || !DBObject()->Connected())
    throw Exception(u"Database is not connected, cannot create Report Dataset object. (ERR: uReports 702)");
  if (FQ == nullptr) FQ = new TkvQuery(this);
  return FQ;
}

// The dataset is borrowed: it has to stay alive until another is bound or the report is done with
// it.
void TkvReport::BindData(TDataSet* aDataset) { FData = aDataset; }

void TkvReport::RefreshData() {
  TkvQuery* q = Q();
  // Three ways to run SQLStr. Without a record (VariableID below 1) it runs as it stands. With a
  // link table, the query gets table and ID and works out the statement itself. Otherwise the ID
  // fills the placeholder: with VariableID 42, "WHERE ID = %d" runs as "WHERE ID = 42".
  if (VariableID < 1)
    q->RefreshData(SQLStr);
  else if (!LinkTable.empty())
    q->RefreshDataRemovingBO(SQLStr, LinkTable, VariableID);
  else
    q->RefreshData(Format(SQLStr, {VariableID}));
  BindData(nullptr);
  // Bound only after the query has succeeded; if it raises, FData still holds what it held before.
  BindData(q);
}

// Builds the pages from the data bound at this moment; it runs no query, so RefreshData or
// BindData has to come first. Templates reach the data under the name "frDB", which the designer's
// field list also uses.
TPreparedReport TkvReport::Prepare() {
  TReportEngine engine;
  engine.RegisterDataSet(u"frDB", FData);
  if (FData == nullptr) {
    // A template over no data shows its title and footer.
    TReportTemplate t = Template;
    // The master band is switched off on a copy, so the report's own Template still prints its
    // rows once data is bound again.
    t.MasterData.Present = false;
    return engine.Prepare(t, QS(FReportName));
  }
  return engine.Prepare(Template, QS(FReportName));
}

// A report without a preview adopts the one the list holds, and keeps it for later runs. Only when
// neither exists does it raise, with the caller's message.
TkvReportPreview* TkvReport::NeedPreview(const std::u16string& aMessage) {
  if (Preview == nullptr && ReportsList()->ReportPreview != nullptr) {
    Preview = ReportsList()->ReportPreview;
  }
  if (Preview == nullptr) throw Exception(aMessage);
  return Preview;
}

// The common end of the Execute overloads, which bind the data beforehand. It asks about missing
// data, then about a missing template, and only then sends the pages to the preview, printer or
// file. False means that the user declined or the output failed.
bool TkvReport::RunReport(TReportOutputType aReportOutputType) {
  DBObject()->LogEditHistory(u"Resources", u"RunReport " + FReportName, VariableID, FReportID);
  // Having no dataset, a closed one and an empty one are treated alike: the user may still go on
  // and gets a report without rows. Declining ends the run before the activity is logged.
  if (FData == nullptr || !FData->Active() || FData->IsEmpty()) {
    if (!SimpleCheck(u"Report does not seem to contain any database data, continue?")) return false;
  }
  DBObject()->LogActivity(aatReports, FReportName, LinkTable, VariableID, 1);
  // The stored text and the parsed template are both tested, since a text can be present and still
  // describe an empty template.
  if (GetObjectProperties().empty() || Template.IsEmpty()) {
    if (SimpleCheck(u"Report does not have a template, it may be a new report. Do you want to continue to the report "
                    u"designer?"))
      Design();
    return true;
  }
  switch (aReportOutputType) {
    case rotPreview: {
      TkvReportPreview* preview = NeedPreview(std::u16string(kNoPreview) + u" (ERR: uReports 228)");
      preview->SetReportTitle(FReportName);
      Application()->SetHint(u"Previewing report: " + FReportName);
      // ShowReport comes before the tab and panel are made visible, so the user never sees the
      // previous report's pages under the new title.
      preview->ShowReport(this, Prepare());
      if (TkvPageControl* pc = ReportsList()->PageControl()) pc->ShowPage(u"Report Preview", true);
      preview->HolderPanel->SetVisible(true);
      // The file types show their pages first and then write the file; GeneratePDF and
      // GenerateXLFile prepare the pages again themselves.
      if (ReportType == rtPDF) return GeneratePDF(SaveFileName);
      if (ReportType == rtXL) return GenerateXLFile(SaveFileName);
      return true;
    }
    case rotPrint:
      if (!FReportName.empty()) DBObject()->LogEditHistory(u"Resources", FReportName, -1, FReportID);
      if (ReportType == rtReport) {
        // The pages are prepared before the dialog opens, so a fault in the template or data shows
        // up before the user has chosen a printer.
        const TPreparedReport r = Prepare();
        std::u16string file;
        if (!PrintDialog(u"Print Report", file)) return false;
        return PrintTo(r, file);
      }
      if (ReportType == rtPDF) return GeneratePDF(SaveFileName);
      if (ReportType == rtXL) return GenerateXLFile(SaveFileName);
      return true;
    case rotPDF:
      return true;
  }
  return true;
}

// Runs the report on its own SQL, which must be there. A database error passes on to the caller.
bool TkvReport::Execute(TReportOutputType aReportOutputType) {
  if (SQLStr.empty()) throw Exception(std::u16string(kNoSQL) + u" (ERR: uReports 230)");
  RefreshData();
  return RunReport(aReportOutputType);
}

// Runs over rows the caller already has. SQLStr is neither needed nor executed, and the dataset
// must outlive the run.
bool TkvReport::Execute(TDataSet* aDataset, TReportOutputType aReportOutputType) {
  BindData(nullptr);
  BindData(aDataset);
  return RunReport(aReportOutputType);
}

bool TkvReport::Execute(std::initializer_list<Variant> Args, TReportOutputType aReportOutputType) {
  if (SQLStr.empty()) throw Exception(std::u16string(kNoSQL) + u" (ERR: uReports 230)");
  // The arguments fill a temporary copy of the statement. SQLStr keeps its placeholders, so the
  // same report can be run again with other arguments.
  Q()->RefreshData(Format(SQLStr, Args));
  BindData(nullptr);
  BindData(FQ);
  return RunReport(aReportOutputType);
}

// Unlike the overload above, this one stores the filled statement in SQLStr, so a later refresh
// repeats the same query. A preview is required whatever the output type. With no report name or
// no definition there is nothing to lay out, and the designer opens on the fetched data instead.
void TkvReport::Execute(const std::u16string& aSQLStr, std::initializer_list<Variant> Args,
                        const std::u16string& aXMLDefinition, TReportOutputType aReportOutputType) {
  NeedPreview(kNoPreview);
  SQLStr = Format(aSQLStr, Args);
  // Outside the try block, so a failing query is raised to the caller, while faults in the
  // template or the run are shown as a message.
  RefreshData();
  if (aReportOutputType == rotPreview) Preview->SetReportTitle(kvreports::TitleOfName(FReportName));
  Application()->SetHint(u"Previewing record: " + FReportName);
  if (!FReportName.empty() && !aXMLDefinition.empty()) {
    try {
      LoadTemplate(aXMLDefinition);
      FObjectProperties = aXMLDefinition;
      RunReport(aReportOutputType);
    } catch (const Exception& e) {
      // The real cause goes with the message (a data or template fault is
      // no missing report).
      TraceMessage(Format(u"Failed to find report %s, report-name may be incorrect. (ERR: uReports 488)", {FReportName}) +
                   u" " + e.Message());
      ShowTimedMessage(Format(u"Failed to find report %s, report-name may be incorrect. (ERR: uReports 490)",
                              {FReportName}) +
                       u"\r" + e.Message());
    }
    return;
  }
  Design();
}

void TkvReport::ExecuteFile(const std::u16string& aSQLStr, const std::u16string& aFR3FileName,
                            std::initializer_list<Variant> Args, TReportOutputType aReportOutputType) {
  SQLStr = Format(aSQLStr, Args);
  if (Preview != nullptr) Preview->SetReportTitle(kvreports::TitleOfName(FReportName));
  Application()->SetHint(u"Previewing report: " + FReportName);
  if (aFR3FileName.empty()) {
    Design();
    return;
  }
  // Template, query and run share one handler, so whichever of them fails, the user gets the
  // message with the real cause on its second line. Nothing is raised from here on.
  try {
    SetFR3FileName(aFR3FileName);
    RefreshData();
    RunReport(aReportOutputType);
  } catch (const Exception& e) {
    const std::u16string text = Format(u"Failed to find report-file \"%s\", name may be incorrect", {aFR3FileName});
    TraceMessage(text + u" " + e.Message());
    ShowTimedMessage(text + u"\r" + e.Message());
  }
}

// Makes the name for an output file that the caller left open. Without a link table it is a bare
// name with no folder. With one, the file goes under the report path into a folder by kind, table
// and year-month, made unique there. An empty result means the folder could not be made.
std::u16string TkvReport::GeneratedFileName(bool aExcel) {
  const std::u16string ext = aExcel ? u".xlsx" : u".pdf";
  const std::u16string base = kvreports::OutputBaseName(LinkTable, FReportName, VariableID);
  if (LinkTable.empty()) return base + ext;
  const std::u16string folder = kvreports::OutputFolder(ReportsList()->GetReportPath(), aExcel ? u"XLs" : u"PDFs",
                                                        LinkTable, FrameworkFunctions()->YearMonth());
  std::error_code ec;
  const std::filesystem::path p(ZQBToUtf8(folder));
  // The error_code forms do not throw, so success is judged by testing for the directory again.
  // That also accepts a folder another program created in the meantime.
  if (!std::filesystem::is_directory(p, ec)) {
    // Every missing level is made: the output folders start out absent.
    std::filesystem::create_directories(p, ec);
    if (!std::filesystem::is_directory(p, ec)) {
      Beep();
      ShowMessage(Format(u"Unable to create folder / directory \"%s\", please create this folder manually and try again.",
                         {folder}));
      return u"";
    }
  }
  // The folder and the base name are joined directly, so OutputFolder has to end its result with a
  // separator.
  return FrameworkFunctions()->EnsureFileNameUnique(folder + base, ext);
}

// Returns the file's path, or a fixed failure text when no file name could be made or the run
// returned false; a caller has to compare, as the text is not empty. Missing SQL, a missing
// preview and database errors raise instead.
std::u16string TkvReport::ExecutePDF(const std::u16string& aPDFFileName, bool aShowAfterCreation) {
  if (aShowAfterCreation) NeedPreview(std::u16string(kNoPreview) + u" (ERR: uReports 532)");
  if (SQLStr.empty()) throw Exception(std::u16string(kNoSQL) + u" (ERR: uReports 534)");
  const TkvReportType kept = ReportType;
  // RunReport chooses the writer by ReportType, so the type is switched for this one run and put
  // back on both ways out. Without that, the next ordinary print would write a PDF.
  ReportType = rtPDF;
  std::u16string result;
  try {
    SaveFileName = aPDFFileName.empty() ? GeneratedFileName(false) : aPDFFileName;
    RefreshData();
    // An empty name is caught before RunReport, because GeneratePDF would otherwise try to make
    // one a second time.
    if (!SaveFileName.empty() && RunReport(aShowAfterCreation ? rotPreview : rotPrint)) {
      result = SaveFileName;
      ShowMessage(Format(u"PDF Created and saved: \"%s\"", {SaveFileName}));
    } else {
      result = u"-some failure in PDF generation-";
    }
  } catch (...) {
    ReportType = kept;
    throw;
  }
  ReportType = kept;
  return result;
}

// The Excel counterpart of ExecutePDF, with the same switch and restoring of ReportType. It always
// runs as rotPrint, so it needs no preview.
std::u16string TkvReport::ExecuteExcel(const std::u16string& aXLFileName) {
  if (SQLStr.empty()) throw Exception(std::u16string(kNoSQL) + u" (ERR: uReports 534)");
  const TkvReportType kept = ReportType;
  ReportType = rtXL;
  std::u16string result;
  try {
    SaveFileName = aXLFileName.empty() ? GeneratedFileName(true) : aXLFileName;
    RefreshData();
    if (!SaveFileName.empty() && RunReport(rotPrint)) {
      result = SaveFileName;
      ShowMessage(Format(u"Excel File Created and saved: \"%s\"", {SaveFileName}));
    } else {
      result = u"-some failure in Excel File generation-";
    }
  } catch (...) {
    ReportType = kept;
    throw;
  }
  ReportType = kept;
  return result;
}

// Writes the bound data and never raises a framework Exception: the cause goes to the trace, the
// user gets a message, and the caller gets false. The name used stays in SaveFileName.
bool TkvReport::GeneratePDF(const std::u16string& aFileName) {
  SaveFileName = aFileName.empty() ? GeneratedFileName(false) : aFileName;
  try {
    if (SaveFileName.empty()) throw EReportError(u"no file name");
    const TPreparedReport r = Prepare();
    WriteReportPdf(r, SaveFileName, {QS(DBObject()->AuthorName()), r.Title});
    return true;
  } catch (const Exception& e) {
    TraceMessage(e.Message());
    ShowMessage(u"Sorry, PDF Generation seems to have failed.\rPlease check whether the file-path the system has "
                u"created exists: \r" +
                SaveFileName);
    return false;
  }
}

// Works as GeneratePDF does, but writes a spreadsheet and passes no author or title.
bool TkvReport::GenerateXLFile(const std::u16string& aFileName) {
  SaveFileName = aFileName.empty() ? GeneratedFileName(true) : aFileName;
  try {
    if (SaveFileName.empty()) throw EReportError(u"no file name");
    WriteReportXlsx(Prepare(), SaveFileName);
    return true;
  } catch (const Exception& e) {
    TraceMessage(e.Message());
    ShowMessage(u"Sorry, XLS Generation seems to have failed.\rPlease check whether the file-path the system has "
                u"created exists: \r" +
                SaveFileName);
    return false;
  }
}

// Stores FObjectProperties, not Template, so changes made only to the parsed template are not
// saved. A report that did not come from a resource row has an ID below 1 and nowhere to be saved.
bool TkvReport::Save(bool aSaveAs) {
  const std::u16string text = GetObjectProperties();
  if (text.empty()) {
    ShowMessage(u"There is no \"Report Template\" XML data to save, exiting");
    return false;
  }
  if (FReportID >= 1) {
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(Format(u" UPDATE Resources SET ObjectProperties = :ObjectProperties  WHERE ID = %d ", {FReportID}));
    // The template text travels as a parameter: it contains quotes and may contain percent signs,
    // which would break the statement if it were formatted into it.
    q->ParamByName(u"ObjectProperties")->SetValue(Variant(text));
    q->ExecSQL();
    q->CloseUnprepare();
    DBObject()->LogEditHistory(u"Resources", u"Resource Template Changed", -1, FReportID);
    // The row has just changed behind the loaded resources, so they are filled again; otherwise
    // the next LoadRow could take the old template.
    if (TkvBusinessObjectList* bos = BusinessObjects()) bos->PopulateResources();
    if (aSaveAs) DBObject()->SavePriorVersionToChangeLog(kvreports::ChangeLogText(text, SQLStr), u"Resources", FReportID);
    return true;
  }
  ShowMessage(u"The Report template is saved within the database, \"Save As\" functionality is not allowed. If you "
              u"wish to Save the Report Template to a file outside the database, open the Resourcesdata-record for "
              u"this Report, view its \"ObjectProperties\" and save them.");
  return false;
}

// The designer: the template's text in the syntax editor beside the
// fields of "frDB"; "&Save" loads the text (a fault shows its line and
// keeps the window) and saves it into the report's row.
void TkvReport::Design() {
  // The window is shown without blocking, so Design returns while the user is still editing. The
  // save handler uses the report through this, and the form has the report as its owner.
  auto* form = new TkvForm(this, u"ReportDesigner");
  form->SetCaption(u"Report Designer: " + FReportName);
  form->SetBounds(100, 100, 900, 600);
  auto* fields = new TListBox(form);
  fields->SetParent(form);
  fields->SetAlign(alLeft);
  fields->SetWidth(180);
  // Fields can be offered only when data is bound. Each entry is written the way a template refers
  // to it, so a field named Total appears as [frDB."Total"] and a double click inserts exactly
  // that at the cursor.
  if (FData != nullptr)
    for (int32_t i = 0; i < FData->FieldCount(); ++i)
      fields->Add(u"[frDB.\"" + FData->Fields(i)->FieldName() + u"\"]");
  auto* bar = new TPanel(form);
  bar->SetParent(form);
  bar->SetAlign(alTop);
  bar->SetHeight(34);
  bar->SetCaption(u"");
  auto* editor = new TSyntaxEditor(form);
  editor->SetParent(form);
  editor->SetAlign(alClient);
  auto* xml = new TSyntaxHighlighter(hkXML);
  xml->setParent(editor);
  editor->SetHighlighter(xml);
  // A report without a template starts from the built-in table layout, not from an empty page.
  editor->SetText(FObjectProperties.empty() ? TablePrintTemplateText() : FObjectProperties);
  fields->OnDblClick = [fields, editor](TObject*) {
    const int32_t i = fields->ItemIndex();
    if (i >= 0) editor->insertPlainText(QS(fields->Strings(i)));
  };
  auto* save = new TkvButton(form);
  save->SetParent(bar);
  save->SetCaption(u"&Save");
  save->SetBounds(4, 4, 80, 26);
  save->OnClick = [this, editor](TObject*) {
    const std::u16string text = editor->Text();
    try {
      // The text is tried on a scratch template first. If it fails to parse, neither
      // FObjectProperties nor Template has changed, and the user can correct the text in the open
      // window.
      TReportTemplate t;
      t.LoadFromText(text);
    } catch (const Exception& e) {
      ShowMessage(e.Message());
      return;
    }
    // This has to be set before Save, which reads the text from here and not from the editor.
    FObjectProperties = text;
    LoadTemplate(text);
    Save(false);
  };
  form->OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
  form->Show();
}

// ---- The list -------------------------------------------------------------------------------------------

namespace {
// Returns a reference to the pointer, so that ReportsList can fill it and FreeReportsList can
// clear it.
TkvReportsList*& TheList() {
  static TkvReportsList* list = nullptr;
  return list;
}
}  // namespace

// Creates the list on first use. After FreeReportsList the next call starts a new, empty one, so
// callers should not hold on to the pointer across a disconnect.
TkvReportsList* ReportsList() {
  if (TheList() == nullptr) TheList() = new TkvReportsList(nullptr);
  return TheList();
}

void FreeReportsList() {
  // The pointer is cleared only after the delete, so code that calls ReportsList() during the
  // destruction gets the list being destroyed and does not create a second one.
  delete TheList();
  TheList() = nullptr;
}

TkvReportsList::TkvReportsList(TComponent* aOwner) : TComponent(aOwner) {}

TkvReportsList::~TkvReportsList() {
  FPageControl = nullptr;
  // The preview is deleted below, before the reports the list owns. With their pointers cleared,
  // the destructors of these reports do not call Forget on a preview that is gone.
  for (auto& [name, report] : List) report->Preview = nullptr;
  List.clear();
  if (ReportPreview != nullptr) {
    // Deleting the panel takes the preview with it, so the panel's address is saved first and the
    // preview must not be deleted a second time.
    TPanel* holder = ReportPreview->HolderPanel;
    ReportPreview->HolderPanel = nullptr;
    delete holder;  // the preview with it
    ReportPreview = nullptr;
  }
  // The selector was made without an owner, so nothing else would delete it.
  delete PrintSelector;
  PrintSelector = nullptr;
}

// Keeps the list free of pointers to destroyed components. The preview and TablePrinter are
// registered through FreeNotification; when the preview goes, the reports in List that point to it
// lose it too.
void TkvReportsList::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == ReportPreview) {
    ReportPreview = nullptr;
    for (auto& [name, report] : List)
      if (report->Preview == AComponent) report->Preview = nullptr;
  }
  if (AComponent == TablePrinter) TablePrinter = nullptr;
  // A report destroyed elsewhere disappears from List here, so a later lookup loads it afresh.
  List.erase(std::remove_if(List.begin(), List.end(), [&](const auto& e) { return e.second == AComponent; }), List.end());
}

void TkvReportsList::Bind(TkvReport* aReport) {
  if (ReportPreview != nullptr) aReport->Preview = ReportPreview;
}

TkvReport* TkvReportsList::AddReport(const std::u16string& aReportName) {
  ShowTimedMessage(u"Fetching system-report data, please wait");
  TraceMessageFmt(u"Adding report: %s to the ReportsList", {aReportName});
  // The unique_ptr holds the report while its row is loaded. If the name is unknown, SetReportName
  // raises, the half-made report is deleted, and List never sees it.
  auto report = std::make_unique<TkvReport>(this);
  report->SetReportName(aReportName);
  TkvReport* r = report.release();
  List.emplace_back(aReportName, r);
  Bind(r);
  return r;
}

TkvReport* TkvReportsList::AddReport(int32_t aReportID) {
  Application()->SetHint(u"Fetching system-report data, please wait");
  TraceMessageFmt(u"Adding report with ID: %d to the ReportsList", {aReportID});
  auto report = std::make_unique<TkvReport>(this);
  report->SetReportID(aReportID);
  TkvReport* r = report.release();
  // The entry gets the name read from the row, so a later ReportByName finds this same report.
  List.emplace_back(r->ReportName(), r);
  Bind(r);
  return r;
}

// Returns the loaded report, ignoring upper and lower case, or loads it. An unknown name therefore
// raises from AddReport; the result is never null. The report is shared, so settings such as
// VariableID stay from one use to the next.
TkvReport* TkvReportsList::ReportByName(const std::u16string& aReportName) {
  for (auto& [name, report] : List)
    if (SameText(name, aReportName)) return report;
  return AddReport(aReportName);
}

TkvReport* TkvReportsList::ReportByID(int32_t aReportID) {
  // Searched from the end, so if two entries carry the same ID, the one added last is returned.
  for (auto it = List.rbegin(); it != List.rend(); ++it)
    if (it->second->ReportID() == aReportID) return it->second;
  return AddReport(aReportID);
}

// Looks only at reports already loaded. False does not mean that the database has no such report.
bool TkvReportsList::IsReportPresent(const std::u16string& aReportName) const {
  return std::any_of(List.begin(), List.end(), [&](const auto& e) { return SameText(e.first, aReportName); });
}

bool TkvReportsList::IsReportPresent(int32_t aReportID) const {
  return std::any_of(List.begin(), List.end(), [&](const auto& e) { return e.second->ReportID() == aReportID; });
}

// A path set explicitly wins. Otherwise it is the "Reports" folder below the configuration folder,
// which needs a live connection; without one the path stays empty.
std::u16string TkvReportsList::GetReportPath() const {
  std::u16string path = FReportPath;
  if (path.empty() && DBObject() != nullptr && DBConnected) {
    const std::u16string config = DBObject()->ConfigFolder();
    if (!config.empty()) path = kvreports::WithTrailingSeparator(config) + u"Reports/";
  }
  return kvreports::WithTrailingSeparator(path);
}

std::u16string TkvReportsList::PDFPath(const std::u16string& aLinkTable, bool aWithYearMonth) const {
  std::u16string p = GetReportPath() + u"PDFs/" + kvreports::PlainNameComponent(aLinkTable) + u"/";
  if (aWithYearMonth) p += FrameworkFunctions()->YearMonth() + u"/";
  return p;
}

// Needs the main form to exist already. The first page control given also gets the preview tab,
// hidden until a run shows it; a later call changes the control but makes no second preview.
void TkvReportsList::SetPageControl(TkvPageControl* Value) {
  if (MainForm() == nullptr)
    throw Exception(u"Attempt to assign ReportsList PageControl before \"MainForm\" created. ERR uReports 1141");
  FPageControl = Value;
  if (ReportPreview == nullptr && Value != nullptr) {
    // RunReport and TablePrintDataset open the tab by this same title, so it has to match the text
    // they use.
    AddReportPreview(u"Report Preview");
    Value->HidePage(u"Report Preview");
  }
}

TkvReportPreview* TkvReportsList::AddReportPreview(const std::u16string& aTitle) {
  auto* preview = new TkvReportPreview(nullptr);
  ReportPreview = preview;
  // The preview is created without an owner, so the list must ask to be told when it is destroyed;
  // Notification relies on this.
  preview->FreeNotification(this);
  if (FPageControl != nullptr) {
    FPageControl->AddTab(aTitle, preview->HolderPanel, 29, clNone, false);
    // The control is tested again at the click, since FPageControl may have been cleared by then.
    preview->ToolBar->AddButton(u"&Close", -1, [this](TObject* s) {
      if (FPageControl != nullptr) FPageControl->ReturnToViewEntities(s);
    }, u"");
  }
  // Reports loaded before the preview existed get it now; those added later get it through Bind.
  for (auto& [name, report] : List) report->Preview = preview;
  return preview;
}

// The dialog is built once and reused, so it opens with the choice made last time.
TkvPrintChoice TkvReportsList::PrintChoice() {
  if (PrintSelector == nullptr) {
    PrintSelector = new TkvPrintSelector(nullptr);
    PrintSelector->SetFormStyle(fsStayOnTop);
  }
  PrintSelector->ShowModal();
  return PrintSelector->PrintChoice();
}

void TkvReportsList::PrintFile(const std::u16string& aFileName) {
  std::u16string error;
  if (!ShellPrint(aFileName, error))
    ShowMessage(u"Sorry, failed to Open: " + aFileName + u"\n\r" + u"SYSTEM MESSAGE: " + u"\n\r" + error);
}

void TkvReportsList::SelectPrinter(TObject*) { PrintDialog(u"Printer Setting"); }

void TkvReportsList::TablePrintDataset(TDataSet* aDataset) {
  if (ReportPreview == nullptr)
    throw Exception(u"No preview window has been provided to display the data-table, exiting. (ERR: ureports 547)");
  // One report serves every table print and is kept outside List, so name and ID lookups do not
  // find it. Its template is the built-in one.
  if (TablePrinter == nullptr) {
    TablePrinter = new TkvReport(this);
    TablePrinter->FreeNotification(this);
    TablePrinter->ReportType = rtReport;
    TablePrinter->Preview = ReportPreview;
    TablePrinter->SetObjectProperties(TablePrintTemplateText());
  }
  if (aDataset != nullptr && aDataset->Active()) aDataset->First();
  TablePrinter->BindData(aDataset);
  TablePrinter->Preview->SetReportTitle(u"Automated Table Print");
  TablePrinter->Preview->ShowReport(TablePrinter, TablePrinter->Prepare());
  if (FPageControl != nullptr) FPageControl->ShowPage(u"Report Preview", true);
  // The dataset is put on its first row before the pages are built, and again afterwards because
  // printing walks through the rows.
  if (aDataset != nullptr && aDataset->Active()) aDataset->First();
}

// ---- Installing -----------------------------------------------------------------------------------------

namespace {

// The preview the runs need: the list's page, else a window of its own
// (a program without a page for it).
TkvReportPreview* EnsurePreview() {
  TkvReportsList* list = ReportsList();
  if (list->ReportPreview == nullptr) {
    auto* window = new TkvForm(list, u"ReportPreviewForm");
    window->SetCaption(u"Report Preview");
    // The window takes two thirds of the screen, centred: on 1920 by 1080 it starts at 320, 180
    // and measures 1280 by 720.
    window->SetBounds(Screen()->Width() / 6, Screen()->Height() / 6, Screen()->Width() * 2 / 3,
                      Screen()->Height() * 2 / 3);
    TkvReportPreview* preview = list->AddReportPreview(u"Report Preview");
    // AddReportPreview leaves the panel without a parent when there is no page control, so it is
    // placed in the window here.
    preview->SetInParent(window);
  }
  return list->ReportPreview;
}

void ShowPreviewWindow(TkvReportPreview* aPreview) {
  // Climbs from the panel to the nearest form. That form is raised only when there is no page
  // control; otherwise RunReport has already brought up the tab.
  for (TControl* c = aPreview->HolderPanel; c != nullptr; c = c->Parent())
    if (auto* form = dynamic_cast<TForm*>(c)) {
      if (ReportsList()->PageControl() == nullptr) {
        form->Show();
        form->raise();
      }
      return;
    }
}

// The report is shared between calls, so table and record are set anew from the resource each
// time. Otherwise it would keep those of its last use.
TkvReport* ReportOfResource(TkvResource& aRes) {
  TkvReport* report = ReportsList()->ReportByID(aRes.ID);
  report->LinkTable = aRes.LinkTable;
  report->VariableID = aRes.VariableID();
  return report;
}

class TListGridReports : public TkvGridReports {
 public:
  // Asks whether the report can be used, not merely whether it is loaded: one that is missing from
  // the list is loaded as a trial, and a failure counts as absent.
  bool IsReportPresent(int32_t aID) override {
    if (ReportsList()->IsReportPresent(aID)) return true;
    try {
      ReportsList()->ReportByID(aID);
      return true;
    } catch (const Exception&) {
      return false;
    }
  }
  std::u16string ReportName(int32_t aID) override { return ReportsList()->ReportByID(aID)->ReportName(); }
  void ExecuteForTable(int32_t aID, TDataSet* aData, const std::u16string& aLinkTable,
                       int32_t aVariableID) override {
    // An empty table name leaves the report's present link table as it is.
    if (!aLinkTable.empty()) ReportsList()->ReportByID(aID)->LinkTable = aLinkTable;
    Execute(aID, aData, aVariableID);
  }
  void Execute(int32_t aID, TDataSet* aData, int32_t aVariableID) override {
    TkvReport* report = ReportsList()->ReportByID(aID);
    report->VariableID = aVariableID;
    TkvReportPreview* preview = EnsurePreview();
    report->Preview = preview;
    if (report->Execute(aData, rotPreview)) ShowPreviewWindow(preview);
  }
};

}  // namespace

// Uses the SQL and the template given by the resource, not those of its stored report. A failing
// query raises to the caller.
void ShowResourceReport(TkvResource& aRes, const std::u16string& aSQL) {
  TkvReport* report = ReportOfResource(aRes);
  TkvReportPreview* preview = EnsurePreview();
  report->Preview = preview;
  report->Execute(aSQL, {}, aRes.ObjectProperties, rotPreview);
  ShowPreviewWindow(preview);
}

std::u16string ResourceReportToFile(TkvResource& aRes, const std::u16string& aFileName, bool aExcel) {
  try {
    TkvReport* report = ReportOfResource(aRes);
    // The statement is filled with the resource's IDs or dates beforehand and replaces the one
    // loaded with the report.
    report->SQLStr = aRes.SQLStrWithIDOrDates();
    return aExcel ? report->ExecuteExcel(aFileName) : report->ExecutePDF(aFileName, false);
  } catch (const Exception& e) {
    ShowMessage(e.Message());
    // The same texts that ExecutePDF and ExecuteExcel return on failure, so a caller needs only
    // one comparison.
    return aExcel ? u"-some failure in Excel File generation-" : u"-some failure in PDF generation-";
  }
}

void PreviewReportForRecord(const std::u16string& aReportName, const std::u16string& aLinkTable,
                            int32_t aVariableID) {
  try {
    TkvReport* report = ReportsList()->ReportByName(aReportName);
    // Both must be set before Execute, since RefreshData uses them to narrow the query to this
    // record.
    report->LinkTable = aLinkTable;
    report->VariableID = aVariableID;
    TkvReportPreview* preview = EnsurePreview();
    report->Preview = preview;
    if (report->Execute(rotPreview)) ShowPreviewWindow(preview);
  } catch (const Exception& e) {
    ShowMessage(e.Message());
  }
}

void InstallReports() {
  // Static because SetGridReports receives its address, which must stay valid after this function
  // returns.
  static TListGridReports gridReports;
  SetGridReports(&gridReports);
  // The PDF worker's report: the engine alone, on the worker's thread.
  SetPDFReportRenderer([](const std::u16string& aFR3FileName, TDataSet* aData, const std::u16string& aPDFFileName) {
    TReportTemplate t;
    t.LoadFromFile(aFR3FileName);
    if (t.IsEmpty()) throw EReportError(u"The report template \"" + aFR3FileName + u"\" is empty");
    TReportEngine engine;
    engine.RegisterDataSet(u"frDB", aData);
    const TPreparedReport r = engine.Prepare(t);
    WriteReportPdf(r, aPDFFileName, {QString(), r.Title});
  });
  PrinterSettingRunner() = [] { ReportsList()->SelectPrinter(nullptr); };
  // The handler is added once however often this function runs. On disconnect it frees the list,
  // and with it the reports and their queries on that connection.
  static bool releaseAdded = false;
  if (!releaseAdded) {
    releaseAdded = true;
    AddDisconnectRelease([] { FreeReportsList(); });
  }
}
