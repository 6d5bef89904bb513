// The help window (see uHelpSystem.h).
#include "framework/forms/uHelpSystem.h"

#include <QRegularExpression>
#include <QString>

#include "engine/components/zqbcompsession.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uRecentLists.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbprotect.h"
#include "platform/core/zqbshell.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "platform/html/zqbhtmlpanel.h"

namespace {

// Shows help topics in one window, with a topic tree on the left and the chosen topic's HTML on
// the right. The constructor reads the server settings, may move the tree's query and ContentQ to
// a remote session, and then fills the tree. A change of node loads that topic's content, strips
// script from it and displays it; a link to another topic goes back through the tree. gHelpSystem
// holds the current window, and the functions at the end create it on demand and free it when the
// database disconnects.
constexpr char16_t kHelpSection[] = u"HelpSystem";
// Set as the last step of the constructor and cleared by the destructor, so it stays right even
// when the owning main form frees the window.
TkvHelpSystemForm* gHelpSystem = nullptr;

std::u16string HelpNumber(int64_t aValue) { return FromQString(QString::number(aValue)); }

// A stored password: its protected form opened, a clear one as it is.
std::u16string StoredSecret(const std::u16string& aValue) {
  std::u16string clear;
  if (UnprotectText(aValue, clear)) return clear;
  // A protected value that cannot be opened yields an empty text, so its protected form is never
  // sent as the password.
  return IsProtectedText(aValue) ? std::u16string() : aValue;
}

// The topic number of an internal link ("x12"), -1 for any other.
int32_t TopicOfLink(const std::u16string& aHref) {
  // Needs the letter and at least one more character; a lone "x" is no topic.
  if (aHref.size() < 2 || (aHref[0] != u'x' && aHref[0] != u'X')) return -1;
  int64_t n = 0;
  for (size_t i = 1; i < aHref.size(); ++i) {
    // The limit is tested before the multiplication: n is at most 100000000 here, so the next
    // value is at most 1000000009 and fits the int32_t result.
    if (aHref[i] < u'0' || aHref[i] > u'9' || n > 100000000) return -1;
    n = n * 10 + (aHref[i] - u'0');
  }
  return int32_t(n);
}

}  // namespace

TkvHelpServerSettings ReadHelpServerSettings() {
  TkvHelpServerSettings s;
  // Without a connected database the settings keep their initial values, and the defaults named in
  // the reads below do not apply.
  TkvIniFile* ini = DBConnected ? SystemIniFile() : nullptr;
  if (ini == nullptr) return s;
  s.RemoteAddress = ini->ReadString(kHelpSection, u"RemoteAddress", u"", false);
  s.RemotePort = ini->ReadInteger(kHelpSection, u"RemotePort", 12011, false);
  s.Signature = ini->ReadString(kHelpSection, u"Signature", u"", false);
  s.EncryptionPassword = StoredSecret(ini->ReadString(kHelpSection, u"EncryptionPassword", u"", false));
  s.LoginUser = ini->ReadString(kHelpSection, u"LoginUser", u"Administrator", false);
  s.LoginPassword = StoredSecret(ini->ReadString(kHelpSection, u"LoginPassword", u"", false));
  s.ConfigFolder = ini->ReadString(kHelpSection, u"ConfigFolder", u"", false);
  s.DatabaseName = ini->ReadString(kHelpSection, u"DatabaseName", u"Data", false);
  s.HelpIndexAddress = ini->ReadString(kHelpSection, u"HelpIndexAddress", u"", false);
  return s;
}

void WriteHelpServerSettings(const TkvHelpServerSettings& aSettings) {
  TkvIniFile* ini = SystemIniFile();
  if (ini == nullptr) return;
  // An empty password is stored as an empty text rather than in protected form; other passwords
  // are protected, and StoredSecret opens them again on reading.
  auto secret = [](const std::u16string& aValue) { return aValue.empty() ? aValue : ProtectText(aValue); };
  ini->WriteString(kHelpSection, u"RemoteAddress", aSettings.RemoteAddress, false);
  ini->WriteInteger(kHelpSection, u"RemotePort", aSettings.RemotePort, false);
  ini->WriteString(kHelpSection, u"Signature", aSettings.Signature, false);
  ini->WriteString(kHelpSection, u"EncryptionPassword", secret(aSettings.EncryptionPassword), false);
  ini->WriteString(kHelpSection, u"LoginUser", aSettings.LoginUser, false);
  ini->WriteString(kHelpSection, u"LoginPassword", secret(aSettings.LoginPassword), false);
  ini->WriteString(kHelpSection, u"ConfigFolder", aSettings.ConfigFolder, false);
  ini->WriteString(kHelpSection, u"DatabaseName", aSettings.DatabaseName, false);
  ini->WriteString(kHelpSection, u"HelpIndexAddress", aSettings.HelpIndexAddress, false);
}

std::u16string HelpHTMLWithoutScripts(const std::u16string& aHTML) {
  QString html = ToQString(aHTML);
  // The lazy match ends at the nearest closing tag, so text between two script blocks stays. The
  // second alternative removes an opening tag that has no closing one.
  static const QRegularExpression scripts(QStringLiteral("<script\\b[^>]*>.*?</script\\s*>|<script\\b[^>]*/?>"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression handlers(
      QStringLiteral("\\s+on[a-z]+\\s*=\\s*(\"[^\"]*\"|'[^']*'|[^\\s>]+)"), QRegularExpression::CaseInsensitiveOption);
  // The \2 requires the same quote at the end as at the start, or none at both.
  // href='javascript:go()' becomes href="", so the attribute stays but leads nowhere.
  static const QRegularExpression jsLinks(QStringLiteral("(href|src)\\s*=\\s*([\"']?)\\s*javascript:[^\"'>\\s]*\\2"),
                                          QRegularExpression::CaseInsensitiveOption);
  html.remove(scripts);
  html.remove(handlers);
  html.replace(jsLinks, QStringLiteral("\\1=\"\""));
  return FromQString(html);
}

// ---- TkvHelpSystemForm ----

TkvHelpSystemForm::TkvHelpSystemForm(TComponent* aOwner, const std::u16string& aInputString)
    : TkvForm(aOwner, aInputString) {
  SetWidth(1070);
  SetHeight(700);
  if (MainToolbar != nullptr) MainToolbar->SetVisible(false);
  TreePanel = new TPanel(this);
  TreePanel->SetParent(this);
  TreePanel->SetAlign(alLeft);
  TreePanel->SetWidth(580);
  TreePanel->SetBevelOuter(TPanel::bvNone);
  HelpTree = new TkvHelpTree(TreePanel);
  HelpTree->OnNodeChange = [this](TObject* Sender) { HelpTreeChange(Sender); };
  HelpTree->ToolBar->AddClose([this](TObject* Sender) { tbCloseClick(Sender); }, 0, u"&Close");
  HelpTree->ToolBar->MoveToStart(u"&Close");
  Splitter = new TkvSplitter(this, alLeft);
  Splitter->SetParent(this);
  // Tree panel and splitter both align left; 585 lies beyond the panel's width of 580, which
  // places the splitter to the right of the tree.
  Splitter->SetLeft(585);
  ViewPanel = new TPanel(this);
  ViewPanel->SetParent(this);
  ViewPanel->SetAlign(alClient);
  ViewPanel->SetBevelOuter(TPanel::bvNone);
  HtmlEditor = new THtmlPanel(ViewPanel);
  HtmlEditor->SetParent(ViewPanel);
  HtmlEditor->SetAlign(alClient);
  HtmlEditor->SetWidth(ClientWidth() / 3 * 2);
  HtmlEditor->OnLinkClick = [this](TObject*, const std::u16string& aHref) { LinkClick(aHref); };
  ContentQ = new TkvQuery(this);

  // Upper-cased so that the title test below ignores case.
  const std::u16string title = FromQString(ToQString(u" " + Application()->Title()).toUpper());
  const TkvHelpServerSettings settings = ReadHelpServerSettings();
  // An exception from opening the session or filling the tree ends in a message, not in a failed
  // constructor, so the window still exists and gHelpSystem is still set. When no remote session
  // is opened, Refresh works on the session the tree's query already has.
  try {
    if (title.find(u"ULMEXBILLING") == std::u16string::npos && !settings.RemoteAddress.empty())
      OpenHelpSession(settings);
    HelpTree->Refresh();
  } catch (const Exception& e) {
    TraceMessage(u"Help system: " + e.Message());
    ShowMessage(u"Unable to connect to the internet to link to the help system. Sorry.\r"
                u"Please go to the on-line help index " +
                (settings.HelpIndexAddress.empty() ? std::u16string(u"of the maker's web site")
                                                   : u"at " + settings.HelpIndexAddress) +
                u"\rWhere a full list of help documentation is available");
  }
  gHelpSystem = this;
}

TkvHelpSystemForm::~TkvHelpSystemForm() {
  if (gHelpSystem == this) gHelpSystem = nullptr;
  // The queries go before the session they use.
  delete ContentQ;
  ContentQ = nullptr;
  // The tree's query is only closed here, not deleted, because it belongs to the tree; that is
  // enough to let go of the session before it disconnects.
  if (HelpTree != nullptr && HelpTree->LocalQ != nullptr) HelpTree->LocalQ->CloseUnprepare();
  if (HelpSession != nullptr) {
    // An exception leaving a destructor would end the program, so a failed disconnect is only
    // traced.
    try {
      HelpSession->SetConnected(false);
    } catch (const Exception& e) {
      TraceMessage(u"Help session: " + e.Message());
    }
  }
}

// Makes the remote session and points both queries at it. A failed connection is reported here and
// does not throw, so the constructor carries on with the queries unchanged.
void TkvHelpSystemForm::OpenHelpSession(const TkvHelpServerSettings& aSettings) {
  ShowTimedMessage(u"Connecting to the Web-database for Help, help data will be downloaded from the internet, may "
                   u"take some time.");
  HelpSession = new TkvSession(this);
  HelpSession->SetName(u"HelpSession");
  HelpSession->SetSessionName(u"HelpSession");
  HelpSession->SetSessionType(stRemote);
  if (!aSettings.ConfigFolder.empty()) HelpSession->SetLocalConfigPath(aSettings.ConfigFolder);
  HelpSession->SetLocalConfigName(u"ZQBConfig");
  HelpSession->SetRemoteSignature(aSettings.Signature.empty() ? TZQBEngine::DefaultSignature() : aSettings.Signature);
  if (!aSettings.EncryptionPassword.empty()) HelpSession->SetRemoteEncryptionPassword(aSettings.EncryptionPassword);
  HelpSession->SetRemoteAddress(aSettings.RemoteAddress);
  HelpSession->SetRemotePort(aSettings.RemotePort);
  HelpSession->SetLoginUser(aSettings.LoginUser);
  HelpSession->SetLoginPassword(aSettings.LoginPassword);
  // ANSI first, as the help server was made; a server in the other set is
  // tried once more in Unicode.
  bool connected = false;
  // An exception in the first attempt is traced and the loop goes on; the first character set that
  // connects ends it.
  for (TZQBCharacterSet set : {csAnsi, csUnicode}) {
    try {
      HelpSession->SetCharacterSet(set);
      HelpSession->SetConnected(true);
      connected = HelpSession->Connected();
    } catch (const Exception& e) {
      TraceMessage(u"Help session: " + e.Message());
    }
    if (connected) break;
  }
  if (!connected) {
    ShowMessage(u"Sorry, it has not been possible to connect to the On-line Help Database for Ulmex\r"
                u"Please try again when you have an internet connection");
    delete HelpSession;
    // Must be null again, as the destructor disconnects whatever session this points to.
    HelpSession = nullptr;
    return;
  }
  // Done only after a successful connection. Each query is closed first, since it is about to
  // change its session and database; the session name must equal the one set above.
  for (TkvQuery* q : {HelpTree->LocalQ, ContentQ}) {
    q->CloseUnprepare();
    q->SetSessionName(u"HelpSession");
    q->SetDatabaseName(aSettings.DatabaseName);
  }
  // From here on tbCloseClick leaves out the tree's own close handling.
  AWSConnected = true;
}

void TkvHelpSystemForm::FindNodeID(int32_t aNodeID) {
  // Builds the same key that TopicOfLink reads: topic 12 is looked up as "x12". An ID of 0 or less
  // selects nothing and only brings up the window.
  if (aNodeID > 0) HelpTree->FindAndSelectNode(u"x" + HelpNumber(aNodeID));
  if (!isVisible()) Show();
}

void TkvHelpSystemForm::HelpTreeChange(TObject*) {
  const int32_t id = HelpTree->NodeBOID();
  // A node without a positive ID leaves the shown page and CurrentID as they were.
  if (id <= 0) return;
  CurrentID = id;
  ContentQ->RefreshData(u" SELECT Content FROM HelpItems WHERE ID = %d ", {Variant(id)});
  // Stays empty when the topic has no row, so the panel is cleared and does not keep the previous
  // topic's page.
  std::u16string html;
  if (ContentQ->Active() && !ContentQ->Eof()) html = ContentQ->FieldByName(u"Content")->AsString();
  ContentQ->CloseUnprepare();
  HtmlEditor->SetHTML(HelpHTMLWithoutScripts(html));
}

std::u16string TkvHelpSystemForm::ShownHTML() const { return HtmlEditor->HTML(); }

void TkvHelpSystemForm::LinkClick(const std::u16string& aHref) {
  if (aHref.empty()) return;
  // "x0" gives 0 and any other link -1; both fall through to the question below.
  if (const int32_t topic = TopicOfLink(aHref); topic > 0) {
    FindNodeID(topic);
    return;
  }
  // No is the default button, so pressing Enter by habit does not open an outside link.
  if (!SimpleCheck(u"Open the link \"" + aHref + u"\"?", true)) return;
  std::u16string error;
  if (!ShellOpen(aHref, error)) ShowMessage(error);
}

void TkvHelpSystemForm::tbCloseClick(TObject* Sender) {
  if (!AWSConnected) HelpTree->CloseClick(Sender);
  TkvForm::tbCloseClick(Sender);
}

// ---- The one window ----

TkvHelpSystemForm* ExistingHelpSystem() { return gHelpSystem; }

TkvHelpSystemForm* HelpSystem() {
  if (gHelpSystem == nullptr) {
    ShowTimedMessage(u"Creating help system, please wait");
    // The result is not kept here: the main form owns the window, and the constructor stores it in
    // gHelpSystem, which is returned below.
    new TkvHelpSystemForm(MainForm(), u"HelpSystemForm");
  }
  return gHelpSystem;
}

// Does nothing when there is no window. The destructor clears gHelpSystem, so a second call is
// harmless and the next HelpSystem call builds a new window.
void ReleaseHelpSystem() { delete gHelpSystem; }

void InstallHelpSystem() {
  // Keeps a repeated call from registering the disconnect release twice.
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The window is made at the first help request, not at installation.
  SetShowHelpHook([](int32_t aTopicID) { HelpSystem()->FindNodeID(aTopicID); });
  AddDisconnectRelease([] { ReleaseHelpSystem(); });
}
