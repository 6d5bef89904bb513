// The CSV import and export utility (see frmCSVImportUtility.h).
#include "utility/frmCSVImportUtility.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/layouts/uGridForms.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "platform/zqbpltext.h"

namespace {

// Lets the user choose a store, a CSV file, a table and its fields, then import or export them, or
// view and edit the file in a grid. Choosing a store makes it the session's files store and lists
// its CSV files; choosing a file fills the source edit. Opening a file fills FLoaded, FEncoding,
// LoadedFile and the grid, and saving needs these four to belong together. Import and export both
// go through CheckSections first and then leave the transfer to the data layer, which gets store
// and file names rather than the grid's content.
const char16_t* const kIncomplete =
    u"\"Source\", \"Target\" or \"Fields\" sections are incomplete, cannot continue.\n\rPlease ensure \"Source\" "
    u"contains a valid filename, \"Target\" a valid tablename and \"Fields\"\n\rcontains a list of the field-names to "
    u"import, with commas between the field-names";
const char16_t* const kNoTarget =
    u"\"Target\" table does not exist on the database, cannot continue.\n\rPlease ensure \"Source\" contains a valid "
    u"filename, \"Target\" a valid tablename and \"Fields\"\n\rcontains a list of the field-names to import, with "
    u"commas between the field-names";

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }
std::u16string U(const QString& s) { return s.toStdU16String(); }

// The first column of each row of a statement through the shared
// execution query.
std::vector<std::u16string> Column(const std::u16string& aSQL) {
  std::vector<std::u16string> out;
  // The query is shared, so a caller must not be in the middle of reading rows from it when it
  // calls Column. The rows are copied out, which lets callers run further statements while they
  // loop over the result.
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->RefreshData(aSQL);
  // A query that did not open gives an empty list, the same as a query without rows.
  if (q->Active())
    for (q->First(); !q->Eof(); q->Next()) out.push_back(q->Fields(0)->AsString());
  q->CloseUnprepare();
  return out;
}

// The table's columns as the data layer lists them ("A", "B"), read from
// the catalogue now, so that a table made since the connection is known.
std::u16string TableColumns(const std::u16string& aTable) {
  // Columns ID and Name come out as "ID", "Name", with the quotes included. The outer quotes are
  // added here, around what QuoteIdent returns.
  std::u16string out;
  for (const std::u16string& n : Column(u" SELECT Name FROM Information.TableColumns WHERE TableName = '" +
                                        QuoteLiteral(aTable) + u"' ORDER BY OrdinalPos ")) {
    if (!out.empty()) out += u", ";
    out += u'"';
    out += QuoteIdent(n);
    out += u'"';
  }
  // When the catalogue has no rows for the table, the data layer's own list is used instead.
  return out.empty() ? DBObject()->TableFieldNamesList(aTable) : out;
}

QPushButton* Button(QWidget* aParent, const char16_t* aCaption, const char16_t* aHint) {
  auto* b = new QPushButton(Q(aCaption), aParent);
  b->setToolTip(Q(aHint));
  return b;
}

}  // namespace

TfrmCSVImportUtility::TfrmCSVImportUtility(TComponent* aOwner) : TForm(aOwner) {
  SetName(u"frmCSVImportUtility");
  SetCaption(u"Import Files");
  SetClientWidth(1000);
  SetClientHeight(640);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  Pages = new QTabWidget(this);
  root->addWidget(Pages);

  // Made without a parent: addTab below hands the page to the tab widget, which then owns it with
  // its child widgets.
  tsImport = new QWidget();
  auto* grid = new QGridLayout(tsImport);
  StoreList = new QListWidget(tsImport);
  StoreList->setToolTip(Q(u"This list shows all the \"Stores\" in the database. These are just folders on the server "
                          u"which have been set to hold files used by the database"));
  FileList = new QListWidget(tsImport);
  FileList->setToolTip(
      Q(u"This list shows the files contained in each store, the list will fill when a store is selected."));
  auto* help = new QLabel(Q(u"Store and files Lists: Select a Store and any CSV Files in that store will be listed.\r"
                            u"Click on a CSV File to select it for importation"),
                          tsImport);
  help->setWordWrap(true);
  btnAddStore = Button(tsImport, u"Add Store", u"Pick a folder which contains CSV Files and add \rit to the list of "
                                               u"stores in the database");
  grid->addWidget(StoreList, 0, 0, 3, 1);
  grid->addWidget(FileList, 3, 0, 4, 1);
  grid->addWidget(help, 7, 0);
  grid->addWidget(btnAddStore, 8, 0);

  // Puts a caption into column 1 of the given row, beside the edit that stands in column 2.
  auto label = [&](const char16_t* aText, int aRow) { grid->addWidget(new QLabel(Q(aText), tsImport), aRow, 1); };
  label(u"Source File", 0);
  edtSource = new QLineEdit(tsImport);
  edtSource->setToolTip(Q(u"Type a name here, or select one from the previous \"Select Source File\" page"));
  grid->addWidget(edtSource, 0, 2, 1, 2);
  label(u"Target Table", 1);
  edtTarget = new QLineEdit(tsImport);
  grid->addWidget(edtTarget, 1, 2);
  btnPickTable = Button(tsImport, u"Pick Table", u"Pick a target table from the current database.");
  btnShowTable = Button(tsImport, u"Show Table", u"Click to show all the records in the target table in a grid");
  auto* tableButtons = new QHBoxLayout();
  tableButtons->addWidget(btnPickTable);
  tableButtons->addWidget(btnShowTable);
  grid->addLayout(tableButtons, 1, 3);
  label(u"Fields to use", 2);
  edtFields = new QPlainTextEdit(tsImport);
  edtFields->setToolTip(
      Q(u"List the names of the fields into which the CSV data will be imported here. Each \"column\" in the CSV file "
        u"must correspond to a field (in the correct order) and the field-names must be present in the target "
        u"data-table. Use the \"Add All\" button to add all fields in the target table to this field."));
  grid->addWidget(edtFields, 2, 2, 2, 1);
  btnAddAllFields = Button(tsImport, u"Add All Fields", u"Click to add all fields to the \"Fields to Import\" edit");
  grid->addWidget(btnAddAllFields, 2, 3);
  grid->addWidget(new QLabel(Q(u"Field-names should be delimited with double quotes."), tsImport), 4, 2);
  label(u"Date Format", 5);
  cbDateFormat = new QComboBox(tsImport);
  for (const std::u16string& f : CSVDateFormats()) cbDateFormat->addItem(Q(f));
  cbDateFormat->setToolTip(
      Q(u"Choose from this list to select how the importer will intepret date-columns in the importation process. All "
        u"dates in the CSV file must exactly match this format for the importation to proceed without errors."));
  grid->addWidget(cbDateFormat, 5, 2);
  btnOpenCSV = Button(tsImport, u"Open CSV File", u"Once a file has been selected, click here to open it in the "
                                                  u"\"CSV File\" page to look at its contents.");
  btnExport = Button(tsImport, u"Export Now", u"Export the selected data-table and fields to the \"Source File\", \rit "
                                              u"will be created in the data-store selected on the left");
  btnImport = Button(tsImport, u"Import Now",
                     u"Import data from the CSV file into the selected table. The \"Fields to Use\" will be selected. "
                     u"Note that if field-names do not match the names listed the process will fail, and the import "
                     u"process will fail if rows in the CSV file do not conform to requirements of the data-table.");
  auto* actions = new QHBoxLayout();
  actions->addWidget(btnOpenCSV);
  actions->addWidget(btnExport);
  actions->addWidget(btnImport);
  grid->addLayout(actions, 6, 2, 1, 2);
  memoActivityLog = new QPlainTextEdit(tsImport);
  memoActivityLog->setReadOnly(true);
  memoActivityLog->setToolTip(
      Q(u"As actions are taken to import data, this log will fill with messages showing the activity"));
  memoActivityLog->setPlainText(Q(u"Activity Log"));
  grid->addWidget(memoActivityLog, 7, 1, 2, 3);
  grid->setColumnStretch(0, 2);
  grid->setColumnStretch(2, 3);
  Pages->addTab(tsImport, Q(u"Import /Export CSV Data"));

  tsCSVFile = new QWidget();
  auto* csv = new QVBoxLayout(tsCSVFile);
  auto* bar = new QHBoxLayout();
  btnSaveCSV = Button(tsCSVFile, u"Save CSV File", u"");
  btnFindReplace = Button(tsCSVFile, u"Find / Replace In CSV", u"");
  bar->addWidget(btnSaveCSV);
  bar->addWidget(btnFindReplace);
  bar->addStretch();
  csv->addLayout(bar);
  sgCSVFile = new QTableWidget(tsCSVFile);
  sgCSVFile->setSelectionMode(QAbstractItemView::ContiguousSelection);
  sgCSVFile->setStyleSheet(QStringLiteral("QTableWidget { background: white; }"));
  csv->addWidget(sgCSVFile);
  Pages->addTab(tsCSVFile, Q(u"View and edit content of CSV File"));
  // The grid page stays closed until OpenCSVFileClick enables it.
  Pages->setTabEnabled(1, false);

  // A click on the row that is already current changes no row, so itemClicked is needed to list
  // that store's files anew. A click on another row raises both signals and fills the list twice,
  // with the same result.
  QObject::connect(StoreList, &QListWidget::itemClicked, [this] { FillFileList(); });
  QObject::connect(StoreList, &QListWidget::currentRowChanged, [this](int) { FillFileList(); });
  QObject::connect(FileList, &QListWidget::currentRowChanged, [this](int) { FileListClick(); });
  QObject::connect(btnAddStore, &QPushButton::clicked, [this] { AddStoreClick(); });
  QObject::connect(btnPickTable, &QPushButton::clicked, [this] { PickTableClick(); });
  QObject::connect(btnAddAllFields, &QPushButton::clicked, [this] { AddAllFieldsClick(); });
  QObject::connect(btnShowTable, &QPushButton::clicked, [this] { ShowTableClick(); });
  QObject::connect(btnOpenCSV, &QPushButton::clicked, [this] { OpenCSVFileClick(); });
  QObject::connect(btnExport, &QPushButton::clicked, [this] { ExportNowClick(); });
  QObject::connect(btnImport, &QPushButton::clicked, [this] { ImportNowClick(); });
  QObject::connect(btnSaveCSV, &QPushButton::clicked, [this] { SaveCSVFileClick(); });
  QObject::connect(btnFindReplace, &QPushButton::clicked, [this] { FindReplaceClick(); });
  // The target and the fields decide which buttons may be used, so typing in either edit runs the
  // test again, as does text set by code.
  QObject::connect(edtTarget, &QLineEdit::textChanged, [this] { UpdateButtons(); });
  QObject::connect(edtFields, &QPlainTextEdit::textChanged, [this] { UpdateButtons(); });
  // Any edit of a cell marks the file as changed. LoadCSVFileToStringGrid blocks the grid's
  // signals, so that filling the grid does not count as an edit.
  QObject::connect(sgCSVFile, &QTableWidget::itemChanged, [this] { SetCSVFileChanged(true); });

  SetCSVFileChanged(false);
  // Without a connection nothing connects by itself: the fallback needs a
  // password the user gives.
  TkvDBObject* db = DBObject();
  if (db == nullptr || !db->Connected()) {
    Log(u"Not connected to a database: connect first, then open this utility again");
  } else {
    Log(u"Import date: " + U(QDate::currentDate().toString(Qt::ISODate)));
    FillStoreList();
  }
  // Runs on both paths; with the target still empty it turns off the table, export and import
  // buttons.
  UpdateButtons();
}

TfrmCSVImportUtility::~TfrmCSVImportUtility() { TraceMessage(u"frmCSVImportUtility Finalization"); }

void TfrmCSVImportUtility::Log(const std::u16string& aLine) { memoActivityLog->appendPlainText(Q(aLine)); }

TStringList* TfrmCSVImportUtility::TablesList() {
  // Read on first use and kept as long as the form lives, so a table made later is not offered by
  // Pick Table in this form. Its name can still be typed, since TableColumns and CheckSections do
  // not use this list. The form keeps ownership of the list.
  if (FTablesList == nullptr) {
    FTablesList = std::make_unique<TStringList>();
    for (const std::u16string& n : Column(u" SELECT Name FROM Information.Tables ORDER BY Name ")) FTablesList->Add(n);
  }
  return FTablesList.get();
}

std::u16string TfrmCSVImportUtility::SelectedStore() const {
  // An empty name stands for no selection; FillFileList stops on it.
  return StoreList->currentItem() != nullptr ? U(StoreList->currentItem()->text()) : u"";
}

void TfrmCSVImportUtility::FillStoreList(const std::u16string& aSelect) {
  const auto stores = Column(u" SELECT Name FROM Configuration.Stores WHERE Type = 'Local' ORDER BY Name ");
  // Without a local store the list is left as it was.
  if (stores.empty()) return;
  // Clearing, adding and selecting would each be able to raise currentRowChanged and run
  // FillFileList. With the signals blocked it runs once, by the call at the end, when the
  // selection is final.
  const QSignalBlocker block(StoreList);
  StoreList->clear();
  // The first store is selected when aSelect is empty or not among the names. The comparison is
  // exact, upper and lower case included.
  int select = 0;
  for (size_t i = 0; i < stores.size(); ++i) {
    StoreList->addItem(Q(stores[i]));
    if (stores[i] == aSelect) select = int(i);
  }
  StoreList->setCurrentRow(select);
  FillFileList();
}

void TfrmCSVImportUtility::FillFileList() {
  // Keeps clear and setCurrentRow from running FileListClick; it is called once by hand below.
  const QSignalBlocker block(FileList);
  FileList->clear();
  const std::u16string store = SelectedStore();
  if (store.empty()) return;
  // Must come before the SELECT, which reads the files of the store set here. The setting belongs
  // to the session, so it stays in force after this method.
  RunSQL(u" SET Files Store To \"" + QuoteIdent(store) + u"\" ");
  for (const std::u16string& f :
       Column(u" SELECT Name FROM Configuration.files WHERE UPPER(Name) LIKE '%.CSV' ORDER BY Name "))
    FileList->addItem(Q(f));
  // The first file becomes the source at once and replaces a name typed there. A store without CSV
  // files leaves the source edit untouched, so callers that need the old name must keep it
  // themselves, as ExportNowClick does.
  if (FileList->count() > 0) {
    FileList->setCurrentRow(0);
    FileListClick();
  }
}

void TfrmCSVImportUtility::FileListClick() {
  // The row signal also comes when the list loses its current item, and then there is no text to
  // read.
  if (FileList->currentItem() == nullptr) return;
  edtSource->setText(FileList->currentItem()->text());
  Log(Format(u"Source File Selected: STORE \"%s\", FILE \"%s\" ", {SelectedStore(), U(FileList->currentItem()->text())}));
}

void TfrmCSVImportUtility::AddStoreClick() {
  ShowMessage(u"Please pick the Directory you wish to use for this store");
  const std::u16string folder = GetGlobalDialogs()->GetDirectory(u"Pick Store Directory", u"");
  if (folder.empty()) return;
  std::u16string name;
  // The dialog service may not be there, which ends the action like a cancelled dialog or an empty
  // name.
  if (!DialogService() || !DialogService()->InputQuery(u"Type the name of the store", u"Name: ", name) ||
      name.empty())
    return;
  try {
    // The name stands in the statement as an identifier and the folder as a string literal, so
    // each needs its own quoting function.
    DBObject()->ExecData(u"CREATE STORE \"" + QuoteIdent(name) + u"\" AS LOCAL PATH '" + QuoteLiteral(folder) + u"' ");
    ShowTimedMessage(u"Done, store created ...");
    // Rereads the stores with the new one selected, which also lists its files.
    FillStoreList(name);
  } catch (const Exception& e) {
    ShowMessage(u"UNABLE TO CREATE STORE: \r" + e.Message());
  }
}

void TfrmCSVImportUtility::PickTableClick() {
  std::vector<std::u16string> tables;
  for (int32_t i = 0; i < TablesList()->Count(); ++i) tables.push_back(TablesList()->Strings(i));
  int32_t index = -1;
  const std::u16string chosen = GetGlobalDialogs()->SelectStringFromList(tables, index, u"Pick Table");
  if (!chosen.empty()) edtTarget->setText(Q(chosen));
  // Also runs when no table was chosen: the fields of the target already in the edit are then
  // listed again.
  AddAllFieldsClick();
  // AddAllFieldsClick has just turned the button off; it is turned on again here so that the list
  // can be restored after it was edited.
  btnAddAllFields->setEnabled(!edtTarget->text().isEmpty());
}

void TfrmCSVImportUtility::AddAllFieldsClick() {
  const std::u16string target = U(edtTarget->text());
  if (target.empty()) return;
  // The ID column is left out because ImportNowClick refuses a list that contains it. For an
  // export it can be typed in.
  const std::u16string fields = CSVFieldsWithoutID(TableColumns(target));
  edtFields->setPlainText(Q(fields));
  Log(Format(u"%s FIELDS will be imported into \"%s\" TABLE", {fields, target}));
  // Has to follow setPlainText, whose textChanged signal runs UpdateButtons and turns the button
  // on again.
  btnAddAllFields->setEnabled(false);
}

void TfrmCSVImportUtility::UpdateButtons() {
  const bool target = !edtTarget->text().isEmpty();
  btnAddAllFields->setEnabled(target);
  btnShowTable->setEnabled(target);
  // Fields of blanks alone count as none. This tests for presence; whether the table and the
  // fields exist is checked by CheckSections on the click.
  const bool ready = target && !edtFields->toPlainText().trimmed().isEmpty();
  btnExport->setEnabled(ready);
  btnImport->setEnabled(ready);
}

void TfrmCSVImportUtility::ShowTableClick() {
  // The grid form is made on first use, owned by this form and used again for later tables.
  if (RawDataGrid == nullptr) {
    RawDataGrid = new TkvListGridForm(this, u"CSVRawDataGrid");
    // Centred with a sixth of the screen free on each side: a screen of 1920 by 1080 gives left
    // 320, top 180, width 1280 and height 720.
    RawDataGrid->SetBounds(Screen()->Width() / 6, Screen()->Height() / 6, Screen()->Width() * 2 / 3,
                           Screen()->Height() * 2 / 3);
  }
  // Set on every click, since the target may have changed since the form was last shown.
  RawDataGrid->SetSQLStr(u" SELECT * FROM \"" + QuoteIdent(U(edtTarget->text())) + u"\" ");
  RawDataGrid->Show();
}

void TfrmCSVImportUtility::SetCSVFileChanged(bool Value) {
  // The flag and the save button are set together, so changes should go through this method and
  // not to the field alone.
  FCSVFileChanged = Value;
  btnSaveCSV->setEnabled(Value);
}

bool TfrmCSVImportUtility::LoadCSVFileToStringGrid(const std::u16string& aFileName, QTableWidget* aStringGrid) {
  std::u16string name = aFileName;
  // An empty name means that the user picks the file; without a pick the grid is not touched.
  if (name.empty()) {
    name = GetGlobalDialogs()->GetFileName(u"csv");
    if (name.empty()) {
      ShowMessage(u"No file selected");
      return false;
    }
  }
  const QSignalBlocker block(aStringGrid);
  aStringGrid->clear();
  aStringGrid->setRowCount(1);
  aStringGrid->setColumnCount(1);
  // Opened as binary so that line ends reach the parser as they stand in the file; GridDocument
  // writes them back from FLoaded.Ends.
  std::ifstream in(std::filesystem::path(zqbpl::Utf16ToUtf8(name)), std::ios::binary);
  if (!in) {
    ShowMessage(Format(u"Unable to find file in store: \"%s\" ... exiting", {name}));
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // FEncoding is kept from here for SaveCSVFileClick, which encodes the edited text with it.
  FLoaded = ParseCSVText(DecodeCSVBytes(bytes, FEncoding));
  // Columns first: a column added to many rows moves every row's cells.
  aStringGrid->setColumnCount(std::max(1, FLoaded.ColumnCount()));
  aStringGrid->setRowCount(int(FLoaded.Rows.size()));
  {
    // The items go in without a signal each; the view hears of them once.
    QAbstractItemModel* model = aStringGrid->model();
    // Blocking the grid alone would not do: its model reports each new item to the view by itself.
    // Short rows get no items for their missing cells, so readers of the grid must expect null
    // items.
    const QSignalBlocker quiet(model);
    aStringGrid->setUpdatesEnabled(false);
    for (size_t r = 0; r < FLoaded.Rows.size(); ++r)
      for (size_t c = 0; c < FLoaded.Rows[r].size(); ++c)
        aStringGrid->setItem(int(r), int(c), new QTableWidgetItem(Q(FLoaded.Rows[r][c])));
  }
  aStringGrid->setUpdatesEnabled(true);
  // An empty file has no rows, and there would be no last cell to name as the end of the range.
  if (aStringGrid->rowCount() > 0)
    emit aStringGrid->model()->dataChanged(aStringGrid->model()->index(0, 0),
                                           aStringGrid->model()->index(aStringGrid->rowCount() - 1,
                                                                       aStringGrid->columnCount() - 1));
  // Answering no leaves the widths as they are; the load counts as done either way.
  if (SimpleCheck(u"Auto-size columns?\rTake care: May take time if there is a lot of data!")) {
    // Measured on the texts just put into the grid, never read back out
    // of its items.
    for (int c = 0; c < aStringGrid->columnCount(); ++c) {
      // Widths run from 6 to 50 characters at 8 pixels each, that is from 48 to 400 pixels. A
      // longest text of 12 characters gives 96.
      size_t longest = 6;
      for (const std::vector<std::u16string>& row : FLoaded.Rows) {
        if (size_t(c) >= row.size()) continue;
        longest = std::max(longest, row[size_t(c)].size());
        // No longer text can widen the column further, so the remaining rows need not be looked
        // at.
        if (longest > 50) {
          longest = 50;
          break;
        }
      }
      aStringGrid->setColumnWidth(c, 8 * int(longest));
    }
  }
  return true;
}

// Builds the document to save from the grid, with FLoaded giving the shape of each row. Rows are
// matched by index, so code that inserted, removed or sorted grid rows would have to change
// FLoaded as well, or widths and line ends would go to the wrong rows.
TkvCSVDocument TfrmCSVImportUtility::GridDocument() const {
  TkvCSVDocument doc;
  for (int r = 0; r < sgCSVFile->rowCount(); ++r) {
    // A row keeps the cells it was read with, or those up to its last text.
    size_t width = r < int(FLoaded.Rows.size()) ? FLoaded.Rows[size_t(r)].size() : 0;
    // Looks from the right for text beyond the cells read from the file. A row read with 3 cells
    // in a grid of 5 columns is saved with 3, even if some are empty; text typed into the fifth
    // column makes it 5, with the fourth written as empty.
    for (int c = sgCSVFile->columnCount() - 1; c >= int(width); --c) {
      const QTableWidgetItem* item = sgCSVFile->item(r, c);
      if (item != nullptr && !item->text().isEmpty()) {
        width = size_t(c) + 1;
        break;
      }
    }
    std::vector<std::u16string> row;
    // A row has at least one cell, so a blank line stays a row.
    for (size_t c = 0; c < std::max<size_t>(width, 1); ++c) {
      const QTableWidgetItem* item = sgCSVFile->item(r, int(c));
      row.push_back(item != nullptr ? U(item->text()) : u"");
    }
    doc.Rows.push_back(std::move(row));
    const bool last = r + 1 == sgCSVFile->rowCount();
    const bool loaded = r < int(FLoaded.Ends.size());
    // Each loaded row keeps its own line end, so a file with mixed line ends is not made uniform
    // by saving.
    std::u16string end = loaded ? FLoaded.Ends[size_t(r)] : u"";
    // A row that others follow needs an end, or it would run into the next one.
    if (!last && end.empty()) end = u"\r\n";
    if (last && !loaded) end.clear();
    doc.Ends.push_back(end);
  }
  return doc;
}

void TfrmCSVImportUtility::ReadStorePath() {
  // Read again before each use, because another store may have been selected since. The name is
  // compared without regard to case, and an unknown store gives an empty path.
  const auto paths = Column(u" SELECT Path FROM Configuration.Stores  WHERE UPPER(Name) = UPPER('" +
                            QuoteLiteral(SelectedStore()) + u"') ");
  StorePath = paths.empty() ? u"" : paths[0];
}

void TfrmCSVImportUtility::OpenCSVFileClick() {
  const std::u16string source = U(edtSource->text());
  if (source.empty()) {
    ShowMessage(u"Please ensure that a file has been selected in the \"Select Source File\" section, before continuing");
    return;
  }
  const std::u16string store = SelectedStore();
  ReadStorePath();
  Pages->setTabEnabled(1, true);
  Pages->setTabText(1, Q(Format(u"CSVFile: \"%s\"", {source})));
  btnFindReplace->setEnabled(true);
  std::u16string path, error;
  if (!CSVStoreFilePath(store, StorePath, DBObject()->ConfigFolder(), source, path, error)) {
    ShowMessage(error);
    return;
  }
  if (!LoadCSVFileToStringGrid(path, sgCSVFile)) return;
  // Set after the load has succeeded, as SaveCSVFileClick writes the grid to this path.
  LoadedFile = path;
  // Also clears a mark left by edits of the file shown before.
  SetCSVFileChanged(false);
  Pages->setCurrentWidget(tsCSVFile);
}

void TfrmCSVImportUtility::SaveCSVFileClick() {
  // Nothing has been opened yet, so there is no path to write to.
  if (LoadedFile.empty()) return;
  const std::string bytes = EncodeCSVText(CSVDocumentText(GridDocument()), FEncoding);
  // Written whole through a temporary name, so a failed save leaves the
  // file as it was.
  const std::filesystem::path target(zqbpl::Utf16ToUtf8(LoadedFile));
  std::filesystem::path temp = target;
  // The temporary file lies in the same folder as the target, so the rename does not have to cross
  // file systems.
  temp += ".saving";
  bool ok = false;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closed before the test: buffered bytes may fail to reach the disk as late as here, and the
    // stream shows it afterwards.
    out.close();
    ok = bool(out);
  }
  std::error_code ec;
  // The form with an error code reports a failure through ec instead of throwing.
  if (ok) std::filesystem::rename(temp, target, ec);
  if (!ok || ec) {
    // ec is used again just to keep remove from throwing; its new value is not read.
    std::filesystem::remove(temp, ec);
    ShowMessage(Format(u"Unable to save file \"%s\"", {LoadedFile}));
    // The edits are still unsaved, so the button stays on for another try.
    SetCSVFileChanged(true);
    return;
  }
  SetCSVFileChanged(false);
}

void TfrmCSVImportUtility::FindReplaceClick() {
  std::u16string find, with;
  // An empty search text ends the action, while an empty replacement below is allowed and deletes
  // the text found.
  if (!DialogService() || !DialogService()->InputQuery(u"Text to find", u"Enter text:", find) || find.empty()) return;
  if (!DialogService()->InputQuery(u"Text to Replace it with", u"Enter text:", with)) return;
  if (!SimpleCheck(Format(u"Swap all occurances of \"%s\" with \"%s\"?", {find, with}))) return;
  const QSignalBlocker block(sgCSVFile);
  for (int r = 0; r < sgCSVFile->rowCount(); ++r)
    for (int c = 0; c < sgCSVFile->columnCount(); ++c) {
      QTableWidgetItem* item = sgCSVFile->item(r, c);
      if (item == nullptr || std::u16string(u" ").append(U(item->text())).find(find) == std::u16string::npos) continue;
      item->setText(item->text().replace(Q(find), Q(with), Qt::CaseInsensitive));
    }
}

// Tests run from cheap to costly, and each failure shows its own message and gives false. On
// success aList holds the field list from CheckCSVFieldList, and export and import pass that on
// instead of the raw text of the edit.
bool TfrmCSVImportUtility::CheckSections(std::u16string& aList) {
  const std::u16string source = U(edtSource->text()), target = U(edtTarget->text()),
                       fields = U(edtFields->toPlainText());
  if (source.empty() || target.empty() || fields.empty()) {
    ShowMessage(kIncomplete);
    return false;
  }
  // Comes before the field check, which needs the columns of an existing table.
  if (!DBObject()->TableExists(target, true)) {
    ShowMessage(kNoTarget);
    return false;
  }
  std::u16string error;
  if (!CheckCSVFieldList(fields, TableColumns(target), aList, error)) {
    ShowMessage(error);
    return false;
  }
  if (!IsCSVDateFormat(U(cbDateFormat->currentText()))) {
    ShowMessage(u"The date format must be one of the listed formats");
    return false;
  }
  return true;
}

void TfrmCSVImportUtility::ExportNowClick() {
  std::u16string list;
  if (!CheckSections(list)) return;
  const std::u16string target = U(edtTarget->text()), source = U(edtSource->text());
  // The question names the selected store's folder, whether or not a file
  // of it was opened first.
  ReadStorePath();
  std::u16string path, error;
  // The call serves as a check of store and file name; path is not used afterwards. The
  // kCSVRemoteStore error is let through, because the data layer is given the store's name and
  // needs no local path from here.
  if (!CSVStoreFilePath(SelectedStore(), StorePath, u"/", source, path, error) && error != kCSVRemoteStore) {
    ShowMessage(error);
    return;
  }
  if (!SimpleCheck(Format(u"Export \"%s\" to \"%s\".\rAre you sure?", {target, StorePath + u"/" + source}))) {
    ShowTimedMessage(u"Cancelled");
    return;
  }
  Log(DBObject()->ExportToTableToCSV(target, source, SelectedStore(), list, U(cbDateFormat->currentText()), false));
  // The new file is listed, and stays the one selected.
  FillFileList();
  // FillFileList has selected the first file, so the exported one is looked up again.
  // MatchFixedString ignores case, which finds the file even if the store lists it in other
  // letters.
  const QList<QListWidgetItem*> found = FileList->findItems(Q(source), Qt::MatchFixedString);
  if (!found.isEmpty()) {
    FileList->setCurrentItem(found.front());
    FileListClick();
  }
  // Puts back the name as typed, since refilling the list has overwritten it, also when the file
  // was not found there.
  edtSource->setText(Q(source));
}

void TfrmCSVImportUtility::ImportNowClick() {
  std::u16string list;
  if (!CheckSections(list)) return;
  // Tested for the import alone; an export may contain the ID column.
  if (CSVFieldListHasID(U(edtFields->toPlainText()))) {
    ShowMessage(u"Field List must not include \"ID\" Field. Please remove this before you continue");
    return;
  }
  const std::u16string target = U(edtTarget->text()), source = U(edtSource->text());
  ReadStorePath();
  std::u16string path, error;
  // The same check as for an export: a remote store passes, other errors end the import before any
  // question is asked.
  if (!CSVStoreFilePath(SelectedStore(), StorePath, u"/", source, path, error) && error != kCSVRemoteStore) {
    ShowMessage(error);
    return;
  }
  // The question comes up when the grid has unsaved edits, and before the import, which reads the
  // file and not the grid.
  if (FCSVFileChanged &&
      SimpleCheck(u"CSV-File has been changed, save changes before continuing? \rThe Import process uses the "
                  u"disk-file, so unless you save, the changes you have made will NOT be included in the Import "
                  u"Process."))
    SaveCSVFileClick();
  if (!SimpleCheck(u"Start Data Import: ARE YOU SURE?\rIf you have not yet run a BACKUP of the database please exit "
                   u"and do this first!!")) {
    ShowTimedMessage(u"Cancelled");
    return;
  }
  // The text returned by the data layer goes to the activity log.
  Log(DBObject()->ImportToTableFromCSV(target, source, SelectedStore(), list, U(cbDateFormat->currentText()), false));
}
