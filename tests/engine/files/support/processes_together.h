#pragma once
// Runs a body in several forked processes released at the same moment, so that their file
// requests contend with each other, and gives each process's exit status.
//
//   std::vector<int> statuses = RunTogether(3, [&](int child) { ...; return 0; });
//   // statuses[n] is child n's exit status (-1 when it did not exit normally)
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

}  // namespace zep::engine::testing
