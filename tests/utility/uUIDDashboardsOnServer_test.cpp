// The UID management dashboard's server sessions through a real server with
// two more client sessions: an administrator above level 100 removes one
// (it ends on the server, "Done. Serever Session %d removed."), and a
// removal the engine refuses (the session gone meanwhile) shows the
// engine's text, not the done message.
#include "framework/views/uUIDDashboards.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/zqbcompsession.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/layouts/uGridForms.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "framework/views/uImageResources.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/support/ukvframeworkfixture.h"
#include "tests/utility/ukvutilitysessions.h"
#include "utility/uDBManagementUtility.h"

namespace uUIDDashboardsOnServer_test {

namespace {

using namespace kvtest;

// Runs the dashboard against a separate server process instead of the fixture's own connection.
// Window holds the signed-in utility, Server the process, and Others the extra client sessions
// that the test removes. SessionCount and WaitForSessions read the server's own session list,
// while SelectSession looks only at the rows the dashboard's grid holds.
class UIDDashboardOnServer : public TFrameworkFixture {
 protected:
  // Ada Smith is the user who logs on in the test, and level 101 puts her just above the 100 that
  // removing sessions needs. The two procedures have empty bodies: they only have to exist, as the
  // test requires MissingProcedures to be empty.
  std::vector<std::u16string> MoreTables() override {
    return {u"UPDATE People SET SecurityLevelID = 101 WHERE FullName = 'Ada Smith'",
            u"CREATE PROCEDURE Updates_LatestTiming () BEGIN END",
            u"CREATE PROCEDURE Updates_LogUpdatesWaiting () BEGIN END"};
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    InstallImageResources();
    InstallDockedDataGrid();
  }
  void TearDown() override {
    // Client sessions go first, while the server still runs. The main form is unset before its
    // window is destroyed, and the server stops only after the window and the DB object are gone.
    Others.clear();
    SetMainForm(nullptr);
    Window.reset();
    FreeGlobalDialogs();
    ReleaseDBObject();
    Server.reset();
    TFrameworkFixture::TearDown();
  }
  // Signs in as Administrator, apart from the window's user. The returned pointer is owned by
  // Others: it survives further calls, since growing the vector moves only the unique_ptrs, but
  // not Others.clear().
  TZQBSession* OpenOther(const std::u16string& aName, int aPort) {
    auto s = std::make_unique<TZQBSession>(nullptr);
    s->SetSessionName(aName);
    s->SetSessionType(stRemote);
    s->SetRemoteAddress(u"127.0.0.1");
    s->SetRemotePort(aPort);
    s->SetRemotePing(false);
    s->SetLoginUser(u"Administrator");
    s->SetLoginPassword(kAdmin);
    s->Open();
    Others.push_back(std::move(s));
    return Others.back().get();
  }
  size_t SessionCount() { return Rows(u"SELECT ID FROM Configuration.ServerSessions").size(); }
  // Waits (bounded) until the server lists aCount sessions.
  size_t WaitForSessions(size_t aCount) {
    // On a timeout the last count is returned rather than a failure, so the caller's assertion
    // shows how many sessions were really there.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t n = SessionCount();
    while (n != aCount && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      n = SessionCount();
    }
    return n;
  }
  // The sessions window's row of that session name made current.
  static bool SelectSession(TkvCDSGridForm* aForm, const std::u16string& aName) {
    TDataSet* d = aForm->Grid->DataSet();
    if (d == nullptr || !d->Active()) return false;
    // Starts from the first row, so the earlier position doesn't matter. A match leaves the cursor
    // on its row, which GetID and the removal click then use.
    for (d->First(); !d->Eof(); d->Next())
      if (d->FieldByName(u"Name")->AsString() == aName) return true;
    return false;
  }

  std::unique_ptr<TfrmDBManagementUtility> Window;
  std::unique_ptr<zqbremotetest::TServerProcess> Server;
  std::vector<std::unique_ptr<TZQBSession>> Others;
};

TEST_F(UIDDashboardOnServer, AnAdministratorRemovesASessionAndARefusalShowsTheEnginesText) {
  // The server is started on the fixture's own config folder, so the fixture's connection is let
  // go first.
  DBObject()->Disconnect();
  const int port = zqbremotetest::FreePort();
  Server = std::make_unique<zqbremotetest::TServerProcess>();
  ASSERT_TRUE(Server->Start(ZQB_SERVER_PROGRAM, {"--config", Path("config"), "--port", std::to_string(port)}))
      << Server->Lines();
  WriteRegistrySession(u"Remote", U16(Path("client")), u"app", u"127.0.0.1", port, kAdmin);
  std::filesystem::create_directories(Path("client"));
  Window = std::make_unique<TfrmDBManagementUtility>(nullptr);
  SetMainForm(Window.get());
  Window->Show();
  Window->cmbSessionsList->SetText(u"Remote");
  Window->cmbSessionsListChange();
  Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
  Window->btnConnectClick();
  ASSERT_TRUE(DBConnected) << (Dialogs.Messages.empty() ? std::string() : U8(Dialogs.Messages.back()));
  ASSERT_TRUE(OpenOther(u"FirstOther", port)->Connected());
  ASSERT_TRUE(OpenOther(u"SecondOther", port)->Connected());
  // Three is the window's own session plus the two others; the later counts of 2 and 1 include it
  // too.
  ASSERT_EQ(WaitForSessions(3), 3u);

  TForm holder(nullptr);
  auto* d = new TkvUIDDashboard(&holder);
  ASSERT_TRUE(d->MissingProcedures.empty());
  EXPECT_TRUE(TkvUIDDashboard::MayRemoveSessions());
  d->ShowServerSessionsClick(nullptr);
  ASSERT_NE(d->ServerSessionGrid, nullptr);
  auto* remove = dynamic_cast<TToolButton*>(
      d->ServerSessionGrid->MainToolbar->ControlByCaption(u"Stop/Remove Selected Server-Session"));
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->Enabled());

  // Removed through the dashboard: the server ends it.
  ASSERT_TRUE(SelectSession(d->ServerSessionGrid, u"FirstOther"));
  // Read before the removal, because the done message is checked against this ID once the row is
  // gone.
  const int32_t first = d->ServerSessionGrid->Grid->GetID();
  Dialogs.Messages.clear();
  Dialogs.Questions.push_back({u"REMOVE SERVER SESSION ", true});
  d->RemoveServerSessionClick(nullptr);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0], U16("Done. Serever Session " + std::to_string(first) + " removed."));
  EXPECT_EQ(WaitForSessions(2), 2u);
  EXPECT_FALSE(SelectSession(d->ServerSessionGrid, u"FirstOther"));

  // Gone meanwhile: the engine's refusal is what the user reads.
  ASSERT_TRUE(SelectSession(d->ServerSessionGrid, u"SecondOther"));
  const int32_t second = d->ServerSessionGrid->Grid->GetID();
  // Ends the session behind the dashboard's back while its row stays current in the grid, so the
  // next click sends an ID the server no longer has.
  RunSQLFmt(u"REMOVE SERVER SESSION %d ", {second});
  // Without this wait the click could still find the session alive and succeed.
  ASSERT_EQ(WaitForSessions(1), 1u);
  Dialogs.Messages.clear();
  Dialogs.Questions.push_back({u"REMOVE SERVER SESSION ", true});
  d->RemoveServerSessionClick(nullptr);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].find(u"Done."), std::u16string::npos) << U8(Dialogs.Messages[0]);
  EXPECT_NE(Dialogs.Messages[0].find(u"error"), std::u16string::npos) << U8(Dialogs.Messages[0]);
  d->ServerSessionGrid->Close();
  Others.clear();
  Window->DisconnectAllClick();
}

}  // namespace

}  // namespace uUIDDashboardsOnServer_test
