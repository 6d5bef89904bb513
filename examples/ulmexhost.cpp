// The example host: an application on the framework, as one starts. It
// installs the framework's windows (InstallFrameworkWindows), connects to
// the database "example" (or NAME) in FOLDER or on a server as the
// administrator, asks the person to log on (the People of the database),
// makes the business objects of its BusinessObjects rows with their
// record windows, and shows its main window: the framework's tools window
// (TkvMainAppToolsForm, the main application window of the framework's
// openers) with a toolbar of a command per tool and the page "System
// Entities" listing the business objects (Enter or a double click: the
// object's search form; "New Record") and the saved searches (their view
// grid). Closing the window (or "E&xit") ends the program.
//
//   ulmexhost [--database NAME] [--password-file FILE] FOLDER
//   ulmexhost --address ADDRESS [--port PORT] [--database NAME] [--password-file FILE]
//
// The administrator's password is found as examples/zqbrunsql finds it:
// FILE's first line, else $ZQB_ADMIN_PASSWORD, else FOLDER/admin.pw. The
// exit status: 0 after the window closed, 1 when the log-on was refused
// or the database holds no business objects, 2 for bad arguments or a
// database that could not be connected.
//
// Built for an application to copy: its own windows and commands go into
// THostWindow, its start-up steps into main.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "examples/zqbexampleoptions.h"
#include "framework/business/uEntities.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/forms/uTreeForms.h"
#include "framework/layouts/uBusObjForms.h"
#include "framework/modeller/uZQBModelling.h"
#include "framework/views/uFrameworkStartup.h"
#include "platform/core/zqbstrings.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/zqbpltext.h"
#include "utility/uDBManagementUtility.h"

namespace {

constexpr char kUsage[] =
    "usage: ulmexhost [--database NAME] [--password-file FILE] FOLDER\n"
    "       ulmexhost [--address ADDRESS] [--port PORT] [--database NAME] [--password-file FILE]\n"
    "Starts the example application on the database \"example\" (or NAME) in FOLDER\n"
    "or on the server at ADDRESS:PORT (port 12010 by default), made by\n"
    "examples/systemdb.sql and examples/application.sql. The administrator's\n"
    "password is FILE's first line, else $ZQB_ADMIN_PASSWORD, else FOLDER/admin.pw.\n";

std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }
std::u16string U16(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }

// Where the program connects.
struct TTarget {
  std::u16string Folder, Address, Database = u"example", Password;
  int32_t Port = 12010;
};

// The host's main window: the framework's tools window with the
// application's commands and its page of business objects.
class THostWindow : public TkvMainAppToolsForm {
 public:
  explicit THostWindow(TComponent* aOwner) : TkvMainAppToolsForm(aOwner) {
    SetCaption(u"Ulmex Example - " + DBObject()->DatabaseName());
    Toolbar = new TkvToolbar(this);
    Toolbar->SetTextOptions(ttoSelectiveTextOnRight);
    // (Each image is a picture of the toolbar list, none a plain square
    // or a disabled button's grey form.)
    struct TCommand {
      const char16_t* Caption;
      int32_t Image;
      void (TkvMainAppToolsForm::*Open)();
      const char16_t* Hint;
    };
    static const TCommand commands[] = {
        {u"&Resources", 42, &TkvMainAppToolsForm::ShowResourcesTree, u"The tree of the database's resources"},
        {u"&Images", 56, &TkvMainAppToolsForm::ShowImagesGrid, u"The grid of the stored images"},
        {u"&UIDs", 319, &TkvMainAppToolsForm::ShowUIDManagement, u"The management of the unique IDs"},
        {u"&Modeller", 90, &TkvMainAppToolsForm::ShowDBModeller, u"The model of the database"},
        {u"&CSV Import", 272, &TkvMainAppToolsForm::ShowCSVImportUtility, u"Import rows from CSV files"},
        {u"&Data Update", 48, &TkvMainAppToolsForm::ShowDataUpdateSystem, u"The updates of the database"},
    };
    for (const TCommand& c : commands)
      Toolbar->AddButton(c.Caption, c.Image, [this, open = c.Open](TObject*) { (this->*open)(); }, c.Hint);
    Toolbar->AddButton(u"D&B Utility", 36, [this](TObject*) { ShowDBUtility(true); }, u"The database utility");
    Toolbar->AddSpacer(8);
    Toolbar->AddButton(u"E&xit", 10, [this](TObject*) { ExitClick(); }, u"Close every window and end the program");
    MakeEntitiesPage();
  }

  TkvToolbar* Toolbar = nullptr;
  TListBox* Entities = nullptr;
  TListBox* Searches = nullptr;

 private:
  // "System Entities": the business objects one can open, and the saved
  // searches.
  void MakeEntitiesPage() {
    auto* page = new TForm(this);
    auto* bar = new TkvToolbar(page);
    bar->SetTextOptions(ttoSelectiveTextOnRight);
    bar->AddButton(u"&Open", 34, [this](TObject*) { OpenEntity(); }, u"Search the records of the business object");
    bar->AddButton(u"&New Record", 4, [this](TObject*) { NewRecord(); }, u"A new record of the business object");
    bar->AddButton(u"&Search", 28, [this](TObject*) { RunSearch(); }, u"The rows of the saved search in its grid");
    Searches = new TListBox(page);
    Searches->SetParent(page);
    Searches->SetAlign(alRight);
    Searches->SetWidth(320);
    Searches->OnDblClick = [this](TObject*) { RunSearch(); };
    Entities = new TListBox(page);
    Entities->SetParent(page);
    Entities->SetAlign(alClient);
    Entities->OnDblClick = [this](TObject*) { OpenEntity(); };
    for (int32_t i = 0; i < BusinessObjects()->Count(); ++i) {
      TkvBusinessObject* bo = BusinessObjects()->Objects(i);
      if (bo->BusinessObjectType == botHidden) continue;
      Entities->Add(bo->TableName);
    }
    for (const auto& [table, name] : SavedSearches()) Searches->Add(table + u": " + name);
    if (Entities->Count() > 0) Entities->SetItemIndex(0);
    if (Searches->Count() > 0) Searches->SetItemIndex(0);
    page->SetBorderStyle(bsNone);
    PageControl->AddTab(u"System Entities", page, 11, clWhite, false);
    page->SetAlign(alClient);
    page->Show();
  }

  // The saved searches as (table, name), in the order of the list.
  static std::vector<std::pair<std::u16string, std::u16string>> SavedSearches() {
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    TkvQuery q(nullptr);
    q.RefreshData(u" SELECT LinkTable, Name FROM Searches WHERE Current = true ORDER BY LinkTable, Name ");
    if (q.Active())
      for (q.First(); !q.Eof(); q.Next()) rows.emplace_back(q.Fields(0)->AsString(), q.Fields(1)->AsString());
    q.CloseUnprepare();
    return rows;
  }

  TkvBusinessObject* SelectedEntity() {
    const int32_t i = Entities->ItemIndex();
    return i < 0 ? nullptr : BusinessObjectByName(Entities->Strings(i), false);
  }
  void OpenEntity() {
    if (TkvBusinessObject* bo = SelectedEntity()) bo->ExecuteIntelligentSearch(u"");
  }
  void NewRecord() {
    if (TkvBusinessObject* bo = SelectedEntity()) bo->Insert();
  }
  void RunSearch() {
    const int32_t i = Searches->ItemIndex();
    if (i < 0) return;
    const std::vector<std::pair<std::u16string, std::u16string>> rows = SavedSearches();
    if (size_t(i) >= rows.size()) return;
    if (TkvBusinessObject* bo = BusinessObjectByName(rows[size_t(i)].first, false)) bo->ShowGrid(rows[size_t(i)].second);
  }
  void ExitClick() {
    if (SimpleCheck(u"Exit application? \rUnsaved work may be lost.")) Close();
  }
};

// The first line of File in Password; false when it cannot be read.
bool ReadPassword(const std::string& File, std::u16string& Password) {
  std::ifstream in(File, std::ios::binary);
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  Password = U16(line);
  return true;
}

int Usage(const std::string& Message) {
  std::fprintf(stderr, "ulmexhost: %s\n%s", Message.c_str(), kUsage);
  return 2;
}

// The arguments into Target; 0 when they can be used, else the exit status.
int ReadArguments(int argc, char** argv, TTarget& Target) {
  TExampleOptions options;
  if (const std::string wrong = ReadExampleOptions(argc, argv, options); !wrong.empty()) return Usage(wrong);
  if (options.Help) {
    std::fputs(kUsage, stdout);
    return -1;
  }
  Target.Address = U16(options.Address);
  Target.Port = options.Port;
  Target.Database = U16(options.Database);
  const std::string passwordFile = options.PasswordFile;
  const bool remote = options.Remote;
  const std::vector<std::string>& names = options.Names;
  if (names.size() != (remote ? 0u : 1u)) return Usage(remote ? "a server takes no FOLDER" : "FOLDER is needed");
  if (remote && Target.Address.empty()) Target.Address = u"127.0.0.1";
  if (!remote) Target.Folder = U16(names[0]);
  if (!passwordFile.empty()) {
    if (!ReadPassword(passwordFile, Target.Password)) {
      std::fprintf(stderr, "ulmexhost: cannot read the password file %s\n", passwordFile.c_str());
      return 2;
    }
  } else if (const char* env = std::getenv("ZQB_ADMIN_PASSWORD"); env != nullptr && *env != '\0') {
    Target.Password = U16(env);
  } else if (remote || !ReadPassword(names[0] + "/admin.pw", Target.Password)) {
    std::fprintf(stderr, "ulmexhost: the administrator's password is needed: --password-file FILE, "
                         "ZQB_ADMIN_PASSWORD or FOLDER/admin.pw\n");
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TTarget target;
  if (const int status = ReadArguments(argc, argv, target); status != 0) return status < 0 ? 0 : status;
  TGuiApplication app(argc, argv);
  Application()->SetTitle(u"Ulmex Example");
  InstallFrameworkWindows();
  // The tools window's "DB Utility" page.
  InstallUtilityWindows();
  // The modeller's windows: its "DB Modeller" page and the work surfaces the
  // resources open.
  InstallModeller();
  int status = 0;
  {
    DBObject()->Connect(target.Address, target.Database, target.Database, target.Password, target.Folder,
                        target.Port, u"Administrator", u"");
    target.Password.assign(target.Password.size(), u'\0');
    if (!DBObject()->Connected()) {
      std::fprintf(stderr, "ulmexhost: the database %s could not be connected\n", U8(target.Database).c_str());
      status = 2;
    } else if (!DBObject()->LogOn()) {
      status = 1;
    } else if (!BusinessObjectTablesPresent()) {
      ShowMessage(u"The database holds no business objects: run examples/application.sql on it first.");
      status = 1;
    }
    if (status == 0) {
      InstallBusinessObjects();
      InstallBusObjForms();
      BusinessObjects()->CreateBOsFromDB();
      auto window = std::make_unique<THostWindow>(nullptr);
      SetMainForm(window.get());
      SetMainApp(window.get());
      window->SetWindowState(wsMaximized);
      // The main window's close ends the loop.
      window->OnClose = [w = window.get()](TObject*, TCloseAction& Action) {
        if (Action != caNone && MainForm() == w) Application()->Terminate();
      };
      window->Show();
      Application()->Run();
      // The program ends: every record window goes, then the objects.
      ApplicationExiting = true;
      BusinessObjects()->CloseBusObjs();
      SetMainApp(nullptr);
      SetMainForm(nullptr);
      window.reset();
      ReleaseBusObjForms();
      ReleaseBusinessObjects();
    }
  }
  FreeGlobalDialogs();
  ReleaseDBObject();
  return status;
}
