#pragma once
// Processes together: a body run in several forked processes released at the same moment, so
// that their file requests contend with each other; and a child that holds what it set up.
//
//   std::vector<int> statuses = RunTogether(3, [&](int child) { ...; return 0; });
//   // statuses[n] is child n's exit status (-1 when it did not exit normally)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace zep::engine::testing {

inline std::vector<int> RunTogether(int children, const std::function<int(int child)>& body) {
  int start[2];
  if (::pipe(start) != 0) return std::vector<int>(children, -1);
  std::vector<pid_t> pids;
  for (int child = 0; child < children; ++child) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      char ignored;
      if (::read(start[0], &ignored, 1) < 0) ::_exit(125);  // end of file: all are released
      ::_exit(body(child));
    }
    pids.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  std::vector<int> statuses;
  for (pid_t pid : pids) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
      statuses.push_back(-1);
    else
      statuses.push_back(WEXITSTATUS(status));
  }
  return statuses;
}

// A forked process that runs `setup`, reports it back (the byte it returns), then holds what
// it set up until released or killed.
class HoldingChild {
 public:
  // With `holdMs` above 0 the child lets go on its own after that time instead of waiting.
  explicit HoldingChild(const std::function<char()>& setup, unsigned holdMs = 0) : holdMs_(holdMs) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char result = setup();
      if (::write(ready[1], &result, 1) != 1) ::_exit(3);
      if (holdMs > 0) {
        ::usleep(holdMs * 1000);
        ::_exit(0);
      }
      char ignored;
      if (::read(release[0], &ignored, 1) < 0) ::_exit(4);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    readyFd_ = ready[0];
    releaseFd_ = release[1];
    if (::read(readyFd_, &result_, 1) != 1) result_ = '?';
  }
  ~HoldingChild() { Release(); }

  // What setup returned ('?' when the child failed before reporting).
  char result() const { return result_; }

  void Release() {
    if (pid_ <= 0) return;
    char go = 'x';
    if (holdMs_ == 0 && ::write(releaseFd_, &go, 1) != 1) ::kill(pid_, SIGKILL);
    Reap();
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Reap();
  }

 private:
  void Reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(readyFd_);
    ::close(releaseFd_);
    pid_ = -1;
  }
  unsigned holdMs_ = 0;
  pid_t pid_ = -1;
  int readyFd_ = -1;
  int releaseFd_ = -1;
  char result_ = '?';
};

}  // namespace zep::engine::testing
