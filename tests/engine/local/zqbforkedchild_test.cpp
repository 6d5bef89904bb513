// The kill harness's child process: what a child reported before it ended
// is read after it was reaped (or killed: both forget the process the same
// way), so that a kill round counts every acknowledgement the child made.
#include <gtest/gtest.h>

#include "tests/support/zqbforkedchild.h"

namespace {

TEST(ForkedChild, BytesReportedBeforeTheChildEndedAreReadAfterItIsReaped) {
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    for (int i = 0; i < 3; ++i) child.Report('A');
    return 0;
  }));
  ASSERT_EQ(child.Wait(), 0);
  int acknowledged = 0;
  for (char answer = child.Answer(0); answer == 'A'; answer = child.Answer(0)) ++acknowledged;
  EXPECT_EQ(acknowledged, 3);
}

}  // namespace
