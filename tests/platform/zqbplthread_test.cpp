// Native threads: start gate, exit code, ids, priorities, fault hooks.
#include "platform/zqbplthread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Shared by the tests and written from the new threads, hence atomic. A test that checks the count
// sets it to 0 first.
std::atomic<int> GRuns{0};
std::atomic<uint32_t> GSeenTid{0};

uint32_t CountingEntry(void* Arg) {
  GRuns.fetch_add(1);
  GSeenTid.store(zqbpl::CurrentThreadId());
  // The argument is a number carried in the pointer, so 42 passed at creation comes back as exit
  // code 42, and nullptr as 0.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Arg));
}

}  // namespace

TEST(PlatformThread, HeldAtGateUntilResumedThenGivesExitCode) {
  GRuns = 0;
  int32_t error = -1;
  zqbpl::TPlatformThread* thread =
      zqbpl::CreateSuspendedThread(&CountingEntry, reinterpret_cast<void*>(uintptr_t{42}), error);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(error, 0);
  // The id is known before the thread runs, and it is not ours.
  const uint32_t tid = zqbpl::ThreadId(thread);
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, zqbpl::CurrentThreadId());
  // The native thread already has its id, but its entry must not start before ResumeThread.
  EXPECT_EQ(GRuns.load(), 0);
  zqbpl::ResumeThread(thread);
  uint32_t exitCode = 0;
  ASSERT_TRUE(zqbpl::WaitForThread(thread, exitCode, error));
  EXPECT_EQ(exitCode, 42u);
  // A second wait gives the same code.
  ASSERT_TRUE(zqbpl::WaitForThread(thread, exitCode, error));
  EXPECT_EQ(exitCode, 42u);
  EXPECT_EQ(GRuns.load(), 1);
  EXPECT_EQ(GSeenTid.load(), tid);
  // Waiting does not use up the handle, which is why the second wait works; it is released here,
  // after the last use.
  zqbpl::CloseThread(thread);
}

TEST(PlatformThread, AbandonedThreadNeverRunsItsEntry) {
  GRuns = 0;
  int32_t error = 0;
  zqbpl::TPlatformThread* thread = zqbpl::CreateSuspendedThread(&CountingEntry, nullptr, error);
  ASSERT_NE(thread, nullptr);
  // Takes the place of resume, wait and close for a thread still held at its gate.
  zqbpl::AbandonThread(thread);
  EXPECT_EQ(GRuns.load(), 0);
}

TEST(PlatformThread, PriorityBecomesTheThreadsNiceValue) {
  struct TCase {
    int32_t Priority;
    int32_t Nice;
  };
  // A higher priority means a lower nice value, so the sign flips: -1 becomes 5 and 1 becomes -5.
  // The ends map to the limits 19 and -20.
  static const TCase KCases[] = {{-15, 19}, {-2, 10}, {-1, 5}, {0, 0},
                                 {1, -5},   {2, -10}, {15, -20}};
  for (const TCase& c : KCases) EXPECT_EQ(zqbpl::PriorityToNice(c.Priority), c.Nice) << c.Priority;

  int32_t error = 0;
  int32_t ownNice = 0;
  ASSERT_TRUE(zqbpl::GetThreadNice(zqbpl::CurrentThreadId(), ownNice, error));
  zqbpl::TPlatformThread* thread = zqbpl::CreateSuspendedThread(&CountingEntry, nullptr, error);
  ASSERT_NE(thread, nullptr);
  // Uses a lowered priority because Linux lets any process raise a nice value, while reducing it
  // can need a privilege. The thread is still held, so it cannot end before its value is read.
  ASSERT_TRUE(zqbpl::SetThreadPriority(thread, -1, error)) << error;
  int32_t nice = 0;
  ASSERT_TRUE(zqbpl::GetThreadNice(zqbpl::ThreadId(thread), nice, error));
  EXPECT_EQ(nice, 5);
  // Our own thread is untouched.
  ASSERT_TRUE(zqbpl::GetThreadNice(zqbpl::CurrentThreadId(), nice, error));
  EXPECT_EQ(nice, ownNice);
  zqbpl::ResumeThread(thread);
  uint32_t exitCode = 0;
  zqbpl::WaitForThread(thread, exitCode, error);
  zqbpl::CloseThread(thread);
}

TEST(PlatformThread, FaultHooksFailOnceWithTheGivenCode) {
  int32_t error = 0;
  // The fault is used up by the next creation, which returns no thread and the given code 11; the
  // same call then succeeds.
  zqbpl::SetThreadFaultForTest(zqbpl::TThreadFault::tfCreate, 11);
  EXPECT_EQ(zqbpl::CreateSuspendedThread(&CountingEntry, nullptr, error), nullptr);
  EXPECT_EQ(error, 11);
  zqbpl::TPlatformThread* thread = zqbpl::CreateSuspendedThread(&CountingEntry, nullptr, error);
  ASSERT_NE(thread, nullptr);
  zqbpl::SetThreadFaultForTest(zqbpl::TThreadFault::tfPriority, 13);
  EXPECT_FALSE(zqbpl::SetThreadPriority(thread, 0, error));
  EXPECT_EQ(error, 13);
  // The same call as before now passes, as the priority fault also counts for one call only.
  EXPECT_TRUE(zqbpl::SetThreadPriority(thread, 0, error));
  zqbpl::AbandonThread(thread);
}
