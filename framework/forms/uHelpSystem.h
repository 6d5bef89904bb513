// The help window: the help topics of the HelpItems table (field Content)
// as a tree (TkvHelpTree, keys "x" + ID) at the left and a read-only HTML
// view of the chosen topic at the right. When a help server is set it
// reads them over a remote session of its own ("HelpSession"), else, or
// when that server cannot be reached, from the application's database.
//
// The help server is a set of settings (section "HelpSystem" of the shared
// configuration settings), none of them built in: RemoteAddress (none: no
// help server), RemotePort (12011), Signature (the engine's default),
// EncryptionPassword (the engine's default), LoginUser ("Administrator"),
// LoginPassword, ConfigFolder, DatabaseName ("Data") and HelpIndexAddress
// (named when the help cannot be reached). The two passwords are stored in
// the protected form of platform/core/zqbprotect.h and never shown.
//
// The topic's HTML is shown without its scripts (script blocks and "on..."
// handlers removed; the view runs none anyway). A link to another topic
// ("x" + ID) selects it; any other link opens, through the shell opener
// (http and https only), after the user said yes to "Open the link ...?".
//
// HelpSystem() makes the one window on first use; the data layer's
// Disconnect frees it (InstallHelpSystem adds that release and makes the
// window what the help items of the popup menus open).
//
// Threading: main thread only; the remote session connects synchronously
// while the window is being made, under a notice.
#pragma once

#include <cstdint>
#include <string>

#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uTrees.h"
#include "framework/forms/uForms.h"

class THtmlPanel;
class TZQBSession;

// The help server's settings as stored (passwords in clear once read).
struct TkvHelpServerSettings {
  std::u16string RemoteAddress;
  int32_t RemotePort = 12011;
  std::u16string Signature;
  std::u16string EncryptionPassword;
  std::u16string LoginUser = u"Administrator";
  std::u16string LoginPassword;
  std::u16string ConfigFolder;
  std::u16string DatabaseName = u"Data";
  std::u16string HelpIndexAddress;
};
TkvHelpServerSettings ReadHelpServerSettings();
// Stores them (the passwords protected).
void WriteHelpServerSettings(const TkvHelpServerSettings& aSettings);

// A topic's HTML without scripts: <script> blocks dropped, "on..." event
// attributes and "javascript:" addresses removed.
std::u16string HelpHTMLWithoutScripts(const std::u16string& aHTML);

class TkvHelpSystemForm : public TkvForm {
  ZQB_CLASS(TkvHelpSystemForm, TkvForm)
 public:
  TkvHelpSystemForm(TComponent* aOwner, const std::u16string& aInputString);
  ~TkvHelpSystemForm() override;

  // Selects the topic "x" + aNodeID and shows the window when hidden.
  void FindNodeID(int32_t aNodeID);
  void HelpTreeChange(TObject* Sender);
  void tbCloseClick(TObject* Sender) override;
  // A click on a link of the view.
  void LinkClick(const std::u16string& aHref);
  // The HTML the view shows.
  std::u16string ShownHTML() const;

  bool AWSConnected = false;
  TkvSplitter* Splitter = nullptr;
  THtmlPanel* HtmlEditor = nullptr;
  TkvHelpTree* HelpTree = nullptr;
  int32_t CurrentID = 0;
  TPanel* TreePanel = nullptr;
  TPanel* ViewPanel = nullptr;
  TZQBSession* HelpSession = nullptr;
  // The query of the view (on the help session when connected).
  TkvQuery* ContentQ = nullptr;

 private:
  void OpenHelpSession(const TkvHelpServerSettings& aSettings);
};

// The one help window (made on first use with the main window as owner).
TkvHelpSystemForm* HelpSystem();
// Whether it exists now.
TkvHelpSystemForm* ExistingHelpSystem();
void ReleaseHelpSystem();
// The help items' hook and the disconnect release; idempotent.
void InstallHelpSystem();
