/*
 * Runs an SQL text, shows its rows as an HTML page and carries out what a click on that page asks
 * for. SetID, ExecuteForRecord and Refresh lead to Execute, which fills the SQL, has
 * TkvHTMLConverter build the page and loads the settings once the first page is set. Clicks travel
 * from OnLinkClick through URLClick to OpenViewerLink, which tries the link forms in a fixed order
 * and acts on the first that fits. Pictures take another path, through the OnImageRequest handler
 * chosen by the image type.
 */
#include "framework/views/uDataviewers.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QImage>

#include <memory>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uMessageLog.h"
#include "framework/views/uDashboards.h"
#include "framework/views/uHTMLConverter.h"
#include "framework/views/uImageResources.h"
#include "platform/core/zqbshell.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiapp.h"

namespace {

// Whether " " + aText holds aPart (letter case as written).
bool Holds(const std::u16string& aText, const std::u16string& aPart) {
  return (u" " + aText).find(aPart) != std::u16string::npos;
}

std::u16string ReplaceAll(std::u16string aText, const std::u16string& aFrom, const std::u16string& aTo) {
  // The search resumes behind the inserted text, so a replacement that contains aFrom is not
  // replaced again. aFrom must not be empty: it would match at every position and the loop would
  // not end.
  for (size_t at = aText.find(aFrom); at != std::u16string::npos; at = aText.find(aFrom, at + aTo.size()))
    aText.replace(at, aFrom.size(), aTo);
  return aText;
}

// The n of a picture source "ID=n" (first "ID=" removed, letter case
// ignored); 0 when it is no whole number above 0.
int32_t PictureID(const std::u16string& aSource) {
  std::u16string s = aSource;
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if ((s[i] == u'I' || s[i] == u'i') && (s[i + 1] == u'D' || s[i + 1] == u'd') && s[i + 2] == u'=') {
      // Only the marker goes, and what is left must be digits alone. "ID=12" leaves 12, a bare
      // "144" passes unchanged, and "Pic,ID=12" leaves "Pic,12", which gives 0.
      s.erase(i, 3);
      break;
    }
  // Nine digits are at most 999999999, so n cannot overflow an int32_t below.
  if (s.empty() || s.size() > 9) return 0;
  int32_t n = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + (c - u'0');
  }
  return n;
}

std::u16string Quoted(const std::u16string& aText) { return u"\"" + aText + u"\""; }

}  // namespace

// ---- TkvBaseHtPanel ----

TkvBaseHtPanel::TkvBaseHtPanel(TComponent* aOwner, const std::u16string& aIniName, TAlign aAlign,
                               TDataviewerImageType aImageManagementType)
    : THtmlPanel(aOwner), IniName(aIniName) {
  TraceMessageFmt(u"%s constructor IniName: %s", {std::u16string(ClassName()), aIniName});
  if (!IniName.empty())
    SetName(FrameworkFunctions()->RemoveSpacesCommasStops(IniName));
  else
    SetName(std::u16string(ClassName()) + FrameworkFunctions()->GetUniqueName());
  if (auto* parent = dynamic_cast<TControl*>(aOwner)) SetParent(parent);
  SetAlign(aAlign);
  PopupMenu = new TkvPopupMenu(this);
  PopupMenu->AddItem(u"Save contents to File", [this](TObject* Sender) { SaveContentsClick(Sender); }, u"", 168,
                     true);
  PopupMenu->AddItem(u"Zoom In or Out", [this](TObject* Sender) { ZoomClick(Sender); }, u"", 177, true);
  // Goes through the setter, because storing the field alone would leave OnImageRequest without
  // its handler.
  SetImageManagementType(aImageManagementType);
}

TkvBaseHtPanel::~TkvBaseHtPanel() {
  TraceMessageFmt(u"Into %s destroy IniName: %s", {std::u16string(ClassName()), Name()});
}

std::u16string TkvBaseHtPanel::Content() const { return StyleSheet() + u"\r\r" + HTML(); }

void TkvBaseHtPanel::SetContent(const std::u16string& Value) {
  TraceMessageFmt(u"Start of %s SetContent IniName: %s", {std::u16string(ClassName()), IniName});
  SetHTML(Value);
  TraceMessageFmt(u"End of %s SetContent IniName: %s", {std::u16string(ClassName()), IniName});
}

// Installs the handler for the panel's picture requests, replacing the one before. Both handlers
// answer false when the source holds no usable number or no picture is found for it.
void TkvBaseHtPanel::SetImageManagementType(TDataviewerImageType Value) {
  FImageManagementType = Value;
  if (Value == ditImagesDB)
    OnImageRequest = [](const std::u16string& Source, std::string& Bytes) {
      const int32_t n = PictureID(Source);
      if (n <= 0) return false;
      Bytes = TkvHTMLConverter::ReturnImageData(n, u"Image", u"Images");
      return !Bytes.empty();
    };
  else
    OnImageRequest = [](const std::u16string& Source, std::string& Bytes) {
      const int32_t n = PictureID(Source);
      // The pointer is borrowed from ImageResources and not freed here. The handler has to deliver
      // bytes, not a QImage, hence the PNG encoding into memory below.
      const QImage* image = n > 0 && ImageResources() != nullptr ? ImageResources()->FrameworkImageBMP(n) : nullptr;
      if (image == nullptr) return false;
      QByteArray data;
      QBuffer buffer(&data);
      buffer.open(QIODevice::WriteOnly);
      image->save(&buffer, "PNG");
      Bytes.assign(data.constData(), size_t(data.size()));
      return true;
    };
}

TkvIniFile* TkvBaseHtPanel::Ini() {
  if (FIni == nullptr) FIni = new TkvIniFile(this);
  return FIni;
}

void TkvBaseHtPanel::LoadSettings() {
  TraceMessageFmt(u"%s LoadSettings IniName: %s", {std::u16string(ClassName()), IniName});
  if (DBConnected) SetScale(Ini()->ReadInteger(IniName, u"PanelScale", Scale(), true));
  const std::u16string system = SystemSettings() != nullptr ? SystemSettings()->GetDataviewerStyleSheet() : u"";
  // The stored sheet is asked for only while the panel has none, with the system sheet as default.
  // In the other cases, a panel that already has a sheet included, the system sheet is set, and it
  // is empty when there are no system settings.
  if (StyleSheet().empty() && DBConnected)
    SetStyleSheet(Ini()->ReadString(IniName, u"StyleSheet", system, true));
  else
    SetStyleSheet(system);
}

void TkvBaseHtPanel::SaveSettings() {
  // An empty sheet is not written, so it cannot wipe one stored earlier. The scale is not handled
  // here because ZoomClick stores it at once.
  if (DBConnected && !StyleSheet().empty()) Ini()->WriteString(IniName, u"StyleSheet", StyleSheet(), true);
}

void TkvBaseHtPanel::SaveContentsClick(TObject* /*Sender*/) {
  if (SimpleCheck(u"Save contents of this window to a permanent file on disk?"))
    FrameworkFunctions()->SaveTextFile(Content(), u"htm", u"Viewer Content", false);
}

void TkvBaseHtPanel::ZoomClick(TObject* /*Sender*/) {
  SetScale(AskInteger(u"Enter \"Zoom\" level:", Scale(), 500, 20));
  if (DBConnected) Ini()->WriteInteger(IniName, u"PanelScale", Scale(), true);
}

void TkvBaseHtPanel::contextMenuEvent(QContextMenuEvent* E) {
  PopupMenu->Popup(E->globalPos().x(), E->globalPos().y());
}

// ---- TkvDataviewer ----

TkvDataviewer::TkvDataviewer(TComponent* aOwner, const std::u16string& aIniName, TAlign aAlign,
                             TDataviewerImageType aImageManagementType)
    : TkvBaseHtPanel(aOwner, aIniName, aAlign, aImageManagementType) {
  OnLinkClick = [this](TObject*, const std::u16string& Href) { URLClick(Href); };
}

void TkvDataviewer::SetID(int32_t Value) {
  if (Value <= 0) return;
  FID = Value;
  if (SQLStr.empty()) {
    ShowMessage(u"No SQL Str");
    return;
  }
  std::u16string sql;
  if (FormatSQLWithID(SQLStr, Value, sql)) Execute(sql);
}

void TkvDataviewer::SetTableName(const std::u16string& Value) {
  // An unknown or empty name leaves the earlier table in place. The hooks must be installed before
  // this is called, otherwise no name is accepted.
  if (Value.empty() || BusinessObjectHooks() == nullptr || !BusinessObjectHooks()->Exists(Value)) return;
  FTableName = Value;
}

void TkvDataviewer::Execute(const std::u16string& aSQLStr) {
  // The test is case-sensitive: "select" in small letters is refused. A refused text leaves SQLStr
  // and the shown page as they were.
  if (!Holds(aSQLStr, u"SELECT")) {
    ShowMessage(u"SQL Str incorrectly formatted:\r" + aSQLStr);
  } else {
    SQLStr = aSQLStr;
    TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
    // LinkTableName is the member here and hides the free function of that name. Each named table
    // goes through ReplaceBOText with one record: LinkID for both tables when it is above 0,
    // otherwise the table's own current record. SQLStr keeps the resulting text.
    for (const std::u16string& table : {LinkTableName, FTableName}) {
      if (table.empty()) continue;
      int32_t id = LinkID;
      if (id <= 0 && hooks != nullptr && hooks->Exists(table)) id = hooks->CurrentID(table);
      if (id > 0) SQLStr = DBExecQ()->ReplaceBOText(SQLStr, id, table);
    }
    TraceMessageFmt(u"In Execute of %s about to process content from data IniName: %s",
                    {std::u16string(ClassName()), IniName});
    SetContent(ContentType == dctMultiLine ? TkvHTMLConverter::DatasetToHTMLWithLinksLinePerField(SQLStr, Title)
                                           : TkvHTMLConverter::DatasetToHTMLWithLinks(SQLStr, Title));
    // Has to come after SQLStr is set, since LoadSettings offers "Refresh data" only for a text
    // with SELECT. The flag is raised first, so an Execute started from inside LoadSettings would
    // not load again.
    if (!SettingsLoaded) {
      SettingsLoaded = true;
      LoadSettings();
    }
  }
  TraceMessageFmt(u"End of Execute of %s IniName: %s", {std::u16string(ClassName()), IniName});
}

void TkvDataviewer::Execute(const std::u16string& aSQLStr, std::initializer_list<Variant> Args) {
  std::u16string sql;
  try {
    sql = Format(aSQLStr, Args);
  } catch (const std::exception&) {
    ShowMessage(u"SQL Str incorrectly formatted:\r" + aSQLStr);
    return;
  }
  Execute(sql);
}

void TkvDataviewer::ExecuteForRecord(const std::u16string& aSQLStr, int32_t aID) {
  // Written straight to the field, because SetID would format and run SQLStr instead of aSQLStr.
  // An aID of 0 or less keeps the previous record.
  if (aID > 0) FID = aID;
  Execute(aSQLStr);
}

void TkvDataviewer::Refresh(TObject* /*Sender*/) {
  if (SQLStr.empty())
    ShowTimedMessage(u"no SQL to use to refresh");
  else if (FID <= 1)
    Execute(SQLStr);
  else
    SetID(FID);
}

void TkvDataviewer::URLClick(const std::u16string& aTarget) {
  if (!aTarget.empty() && (aTarget == u"New Record" || aTarget == u"No Records") && !FTableName.empty())
    CurrentlyOpenTableName = FTableName;
  OpenViewerLink(aTarget, FTableName, FID);
}

void TkvDataviewer::LoadSettings() {
  TkvBaseHtPanel::LoadSettings();
  // Looks for the caption first, so loading the settings again does not add a second item.
  if (Holds(SQLStr, u"SELECT") && PopupMenu->ItemByCaption(u"Refresh data") == nullptr)
    PopupMenu->AddItem(u"Refresh data", [this](TObject* Sender) { Refresh(Sender); },
                       u"Fetch data from the database ... ", 164, true);
}

// ---- links ----

void OpenLinkedFile(const std::u16string& aFileName) {
  if (aFileName.empty()) {
    ShowMessage(u"No valid filename included in link:\r" + Quoted(aFileName));
    return;
  }
  std::u16string name = aFileName;
  // The name is tried as written first, so a file with real under-scores is found. Only a missing
  // one is tried with blanks: "Price_List.pdf" becomes "Price List.pdf".
  if (ClassifyShellTarget(name) == TShellTarget::Missing && name.find(u'_') != std::u16string::npos) {
    name = ReplaceAll(name, u"_", u" ");
    if (ClassifyShellTarget(name) == TShellTarget::Missing) {
      ShowMessage(u"Unable to find file: " + Quoted(name) +
                  u" inclusion of under-score characters in the file name may have confused the system.");
      return;
    }
  }
  switch (ClassifyShellTarget(name)) {
    case TShellTarget::File:
      break;
    case TShellTarget::Missing:
      ShowMessage(u"The specified file or link was not found: \r" + Quoted(name));
      return;
    default:
      // Folders, programs, scripts and anything else a link could name.
      ShowMessage(u"This link does not name a document that can be opened: \r" + Quoted(name));
      return;
  }
  if (!SimpleCheck(u"Open file " + Quoted(name) + u"?")) return;
  std::u16string error;
  if (!ShellOpen(name, error)) ShowMessage(error);
}

namespace {
// Empty until SetResourceRunner is called. An empty function tests false, and OpenViewerLink then
// shows a message instead of calling it.
TkvResourceRunner gResourceRunner;
}  // namespace

void SetResourceRunner(TkvResourceRunner Runner) { gResourceRunner = std::move(Runner); }

void OpenViewerLink(const std::u16string& aTarget, const std::u16string& aTableName, int32_t aID) {
  if (aTarget.empty()) return;
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  // A true answer also proves that hooks is not null, which is why the calls guarded by it use
  // hooks without a test of their own.
  const auto exists = [hooks](const std::u16string& t) { return hooks != nullptr && !t.empty() && hooks->Exists(t); };
  if ((aTarget == u"New Record" || aTarget == u"No Records") && !aTableName.empty()) {
    ShowMessage(u"Insert new record into: " + Quoted(aTableName));
    if (exists(aTableName)) hooks->InsertRecord(aTableName);
    return;
  }
  // Comes before the file markers, so a web address that contains "File=" is still treated as an
  // address.
  if (Holds(aTarget, u"http://") || Holds(aTarget, u"https://") || Holds(aTarget, u"www.")) {
    ShowMessage(u"Navigate to web-page: " + Quoted(aTarget));
    return;
  }
  for (const std::u16string& marker : {std::u16string(u"FileName="), std::u16string(u"File=")})
    if (Holds(aTarget, marker)) {
      std::u16string name = ReplaceAll(aTarget, marker, u"");
      // char16_t(20) is the character with decimal code 20, not the blank, which is 32.
      // "File=Price%20List.pdf" ends up as "Price List.pdf".
      name = ReplaceAll(ReplaceAll(name, std::u16string(1, char16_t(20)), u" "), u"%20", u" ");
      OpenLinkedFile(name);
      return;
    }
  // Gives -1 when the target has no number item, hence the id > 0 tests from here on.
  // "ResourcesID=7" is split at the equals sign and gives 7.
  const int32_t id = LinkRecordID(aTarget);
  if (Holds(aTarget, u"ResourcesID=") && id > 0) {
    if (gResourceRunner)
      gResourceRunner(id, aTableName, aID);
    else
      ShowMessage(Format(u"Request to run resource %d, but no resource runner is available", {id}));
    return;
  }
  // The position found in the upper-case copy is used on aTarget itself, so this relies on
  // UpperText keeping the length. The 9 below is the length of "RESOURCE=": "Resource=Sales" gives
  // "Sales".
  const size_t resourceAt = kvtext::UpperText(aTarget).find(u"RESOURCE=");
  if (resourceAt != std::u16string::npos) {
    const std::u16string name = aTarget.substr(0, resourceAt) + aTarget.substr(resourceAt + 9);
    if (DashboardExists(name)) {
      // The dashboard comes from the shared list, so a parent it already has is kept. Table and
      // record must be set before Execute for that run to see them.
      TkvDashboard* d = DashboardList()->DashboardByName(name);
      d->SetLinkTable(aTableName);
      if (d->CreationParent == nullptr) d->CreationParent = DashboardHost();
      d->VariableID = aID;
      d->Execute();
      return;
    }
    ShowMessage(u"Request to show dashboard / resource: " + Quoted(name) +
                u", but no resource of this name was found in the Resources data-table");
    return;
  }
  const std::u16string table = LinkTableName(aTarget);
  if (Holds(aTarget, u",") && id > 0 && exists(table)) {
    hooks->OpenRecord(table, id);
    return;
  }
  // A bare "42" means record 42 of the viewer's own table. A target whose named table is not known
  // ends here too.
  if (id > 0 && exists(aTableName)) hooks->OpenRecord(aTableName, id);
}

void ShowDataViewer(const std::u16string& Caption, const std::u16string& SQL) {
  auto* form = new TkvForm(MainForm(), u"Data Viewer");
  form->SetCaption(Caption);
  form->SetBounds(100, 100, 800, 600);
  form->Show();
  auto* viewer = new TkvDataviewer(form, u"DataViewer", alClient, ditImagesDB);
  viewer->Title = Caption;
  viewer->Execute(SQL);
  // No pointer to the window is kept here, so closing it has to free it, together with the viewer
  // it owns.
  form->OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
}

namespace {

// Forwards the interface of the controls layer to a panel. The pointer is not owned: destroying
// the adapter leaves the panel alone, and the panel has to outlive every call made through it.
class THtmlPanelAdapter : public IkvHtmlPanel {
 public:
  explicit THtmlPanelAdapter(TkvBaseHtPanel* aPanel) : FPanel(aPanel) {}
  TControl* Control() override { return FPanel; }
  void SetContent(const std::u16string& Html) override { FPanel->SetContent(Html); }
  std::u16string StyleSheet() override { return FPanel->StyleSheet(); }
  void SetStyleSheet(const std::u16string& Value) override { FPanel->SetStyleSheet(Value); }

 private:
  TkvBaseHtPanel* FPanel;
};

class TDataviewerAdapter : public IkvDataviewer {
 public:
  explicit TDataviewerAdapter(TkvDataviewer* aViewer) : FViewer(aViewer) {}
  TControl* Control() override { return FViewer; }
  void SetContent(const std::u16string& Html) override { FViewer->SetContent(Html); }
  std::u16string StyleSheet() override { return FViewer->StyleSheet(); }
  void SetStyleSheet(const std::u16string& Value) override { FViewer->SetStyleSheet(Value); }
  void Execute(const std::u16string& aSQLStr) override { FViewer->Execute(aSQLStr); }
  std::u16string TableName() override { return FViewer->TableName(); }
  void SetTableName(const std::u16string& Value) override { FViewer->SetTableName(Value); }

 private:
  TkvDataviewer* FViewer;
};

}  // namespace

void InstallDataviewers() {
  SetHtmlPanelMaker([](TComponent* aOwner, const std::u16string& aIniName) -> std::unique_ptr<IkvHtmlPanel> {
    // Even a plain HTML panel is made as a TkvDataviewer, so links on its page are acted on. The
    // unique_ptr owns just the adapter, while the viewer is created with aOwner as its owner.
    return std::make_unique<THtmlPanelAdapter>(new TkvDataviewer(aOwner, aIniName, alClient, ditImagesDB));
  });
  // The viewer window of the forms layer shows its rows in this viewer.
  SetDataviewerMaker([](TComponent* aOwner, const std::u16string& aIniName) -> std::unique_ptr<IkvDataviewer> {
    return std::make_unique<TDataviewerAdapter>(new TkvDataviewer(aOwner, aIniName, alClient, ditImagesDB));
  });
  SetDataviewerOpener([](const std::u16string& Caption, const std::u16string& SQL) { ShowDataViewer(Caption, SQL); });
  // A log link has no viewer behind it, so it must name its table: "Orders,42" can open a record,
  // a bare "42" does nothing.
  SetMessageLogLinkHandler([](const std::u16string& aTarget) { OpenViewerLink(aTarget, u"", 0); });
}
