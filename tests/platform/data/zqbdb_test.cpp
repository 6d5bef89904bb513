// Parameters and the connection base of the data-access layer.
#include <gtest/gtest.h>

#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdb.h"

namespace {

// Checks the case-blind parameter lookup and its error text, then the order and timing of a
// connection's steps. A small subclass replaces the real open and close work with log entries, and
// the event handlers write to the same log, so one list shows how hooks and events interleave.
// Loading and client registration use the same subclass.
TEST(TParamsTest, FindsParametersByNameWithoutCase) {
  TParams params;
  TParam* p = params.AddParam();
  p->SetName(u"Amount");
  p->SetValue(Variant(int32_t(5)));
  EXPECT_TRUE(p->Bound());
  EXPECT_EQ(params.ParamByName(u"AMOUNT"), p);
  EXPECT_EQ(params.FindParam(u"none"), nullptr);
  try {
    params.ParamByName(u"none");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Parameter 'none' not found");
  }
  TParams copy;
  copy.Assign(&params);
  EXPECT_EQ(copy.Items(0)->Value().AsInteger(), 5);
}

class TConnection : public TCustomConnection {
 public:
  using TCustomConnection::TCustomConnection;
  std::vector<std::string> Log;
  bool IsOpen = false;

 protected:
  // This flag is the state the base consults, so DoConnect and DoDisconnect must update it or a
  // repeated Open would run the steps again.
  bool GetConnected() override { return IsOpen; }
  void DoConnect() override {
    Log.push_back("connect");
    IsOpen = true;
  }
  void DoDisconnect() override {
    Log.push_back("disconnect");
    IsOpen = false;
  }
};

TEST(TCustomConnectionTest, RunsItsStepsBetweenTheEventsOnlyOnAChange) {
  TConnection c(nullptr);
  c.BeforeConnect = [&](TObject*) { c.Log.push_back("before connect"); };
  c.AfterConnect = [&](TObject*) { c.Log.push_back("after connect"); };
  c.BeforeDisconnect = [&](TObject*) { c.Log.push_back("before disconnect"); };
  c.AfterDisconnect = [&](TObject*) { c.Log.push_back("after disconnect"); };
  c.Open();
  // Already open, so this call must add nothing: six log entries are expected, not nine.
  c.Open();
  c.Close();
  EXPECT_EQ(c.Log, (std::vector<std::string>{"before connect", "connect", "after connect",
                                             "before disconnect", "disconnect",
                                             "after disconnect"}));
}

TEST(TCustomConnectionTest, AppliesTheStreamedValueAfterLoading) {
  TConnection c(nullptr);
  {
    // While the scope lives, SetConnected(true) is only remembered; leaving the block ends loading
    // and connects.
    TLoadingScope scope(c);
    c.SetConnected(true);
    EXPECT_FALSE(c.Connected());
  }
  EXPECT_TRUE(c.Connected());
  TObject client;
  c.RegisterClient(&client);
  // A repeated registration counts once, so a single UnRegisterClient brings the count back to 0.
  c.RegisterClient(&client);
  EXPECT_EQ(c.DataSetCount(), 1);
  c.UnRegisterClient(&client);
  EXPECT_EQ(c.DataSetCount(), 0);
}

}  // namespace
