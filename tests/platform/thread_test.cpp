/*
 * Exercises threads, events, waits, message queues and the user break watcher of the platform
 * layer. Threads start suspended or running and are observed through waits, exit codes and posted
 * messages. The message tests share the queue of the thread that runs them, so each one takes out
 * what was posted before it ends; a leftover message would be the first thing a later test
 * retrieves.
 */
#include "platform/thread.h"
#include "platform/user_break.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

namespace zep::platform {
namespace {

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResumeAndReportsItsCode) {
  std::atomic<bool> ran{false};
  auto thread = Thread::Create(
      [&] {
        ran = true;
        return 42;
      },
      true);
  // The thread was created suspended, so this wait has to run out; the exit code is likewise
  // refused until the thread has ended.
  EXPECT_EQ(WaitForSingleObject(*thread, 20), kWaitTimeout);
  EXPECT_FALSE(ran);
  int code = 0;
  EXPECT_FALSE(thread->GetExitCode(code));
  thread->Resume();
  EXPECT_EQ(WaitForSingleObject(*thread, kInfinite), kWaitObject0);
  ASSERT_TRUE(thread->GetExitCode(code));
  EXPECT_EQ(code, 42);
}

TEST(ThreadTest, NeverResumedThreadEndsWithoutRunning) {
  std::atomic<bool> ran{false};
  {
    // The inner scope drops the thread while it is still suspended; ran lives outside it, so the
    // captured reference stays valid and can be checked afterwards.
    auto thread = Thread::Create(
        [&] {
          ran = true;
          return 0;
        },
        true);
  }
  EXPECT_FALSE(ran);
}

TEST(ThreadTest, AutoResetEventIsTakenByOneWaitManualResetStays) {
  // The arguments are manual reset, then initial state: both events start signalled, but the first
  // wait on this one consumes the signal.
  Event autoReset(false, true);
  Event manual(true, true);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), kWaitTimeout);
  EXPECT_EQ(WaitForSingleObject(manual, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), kWaitObject0);
  manual.Reset();
  EXPECT_EQ(WaitForSingleObject(manual, 0), kWaitTimeout);
}

TEST(ThreadTest, WaitReportsTheFirstSignalledObject) {
  Event a(true, false), b(true, true);
  Waitable* objects[] = {&a, &b};
  EXPECT_EQ(WaitForMultipleObjects(objects, 0), kWaitObject0 + 1);
  a.Set();
  // Both events are now signalled, since a manual-reset b survived the first wait, and the lowest
  // index wins.
  EXPECT_EQ(WaitForMultipleObjects(objects, 0), kWaitObject0);
}

TEST(ThreadTest, MessagesReachTheTargetQueueInOrderAndWakeAMessageWait) {
  Event never(true, false);
  ThreadId mainId = CurrentThreadId();
  auto poster = Thread::Create(
      [&] {
        PostThreadMessage(mainId, WM_USER, 1, 10);
        PostThreadMessage(mainId, WM_USER + 1, 2, 20);
        return 0;
      },
      false);
  Waitable* objects[] = {&never};
  // With one object in the array, index 1 (the object count) means a message arrived. The wait may
  // wake after the first post, so Join comes next to ensure both are queued.
  EXPECT_EQ(MsgWaitForMultipleObjects(objects, kInfinite), kWaitObject0 + 1);
  poster->Join();
  Message m;
  // Peeking with false leaves the message queued, so GetMessage below returns the same one.
  ASSERT_TRUE(PeekMessage(m, false));
  EXPECT_EQ(m.message, WM_USER);
  ASSERT_TRUE(GetMessage(m));
  EXPECT_EQ(m.lParam, 10);
  ASSERT_TRUE(PeekMessage(m, true));
  EXPECT_EQ(m.message, WM_USER + 1u);
  EXPECT_FALSE(PeekMessage(m, true));
}

TEST(ThreadTest, PostToAnEndedThreadFails) {
  auto thread = Thread::Create([] { return 0; }, false);
  ThreadId id = thread->Id();
  thread->Join();
  EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
}

TEST(ThreadTest, GetMessageReturnsFalseForQuit) {
  PostQuitMessage(7);
  Message m;
  EXPECT_FALSE(GetMessage(m));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
}

TEST(UserBreakTest, SignalsBecomeAQuitMessageForTheTarget) {
  ClearUserBreak();
  ThreadId self = CurrentThreadId();
  {
    UserBreakWatcher watcher(self);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
      raise(signo);
      Message m;
      ASSERT_TRUE(!GetMessage(m));
      EXPECT_EQ(m.message, WM_QUIT);
      EXPECT_EQ(m.wParam, static_cast<uintptr_t>(signo));
    }
  }
  // The request outlives the watcher and the retrieved messages, hence the clearing here and at
  // the start.
  EXPECT_TRUE(UserBreakRequested());
  ClearUserBreak();
}

}  // namespace
}  // namespace zep::platform
