#pragma once
// The user break: SIGINT, SIGTERM and SIGHUP become a WM_QUIT message posted to one thread
// (the engine's GUI thread), and a flag that polling code can test.
#include "platform/thread.h"

namespace zep::platform {

// While an instance lives, the three signals are caught and delivered to the target thread.
// The previous handlers come back when it is destroyed; its watcher thread ends with it.
class UserBreakWatcher {
 public:
  explicit UserBreakWatcher(ThreadId target);
  ~UserBreakWatcher();
  UserBreakWatcher(const UserBreakWatcher&) = delete;
  UserBreakWatcher& operator=(const UserBreakWatcher&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True once a user break arrived (until cleared).
bool UserBreakRequested();
void ClearUserBreak();

}  // namespace zep::platform
