/*
 * Runs other programs for the tests and gathers their output. RunProgram forks and execs an
 * argument vector with pipes on the child's standard streams, serves them from one poll loop and
 * then reaps the child; Sha1sumHex builds on it. CommandOutput and HaveTool hand a command line to
 * the shell instead. A failure is reported in the returned value.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

extern char** environ;

namespace zep::test {

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                         const std::string& input) {
  ProgramResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC makes the child's copies of the pipe ends vanish at exec, while the dup2 copies on
  // 0, 1 and 2 stay. Otherwise the child would hold the write end of its own input and never see
  // its end.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    return result;

  // The child's environment: ours with the extra entries replacing same-named ones.
  std::vector<std::string> env_strings = extra_env;
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& extra : extra_env) replaced = replaced || name_of(extra) == name_of(*e);
    if (!replaced) env_strings.emplace_back(*e);
  }
  // These pointers refer into env_strings and args, so neither may change after this. They are
  // built before the fork, which leaves the child nothing to allocate.
  std::vector<char*> env_ptrs, arg_ptrs;
  for (auto& s : env_strings) env_ptrs.push_back(s.data());
  env_ptrs.push_back(nullptr);
  std::vector<std::string> args = argv;
  for (auto& s : args) arg_ptrs.push_back(s.data());
  arg_ptrs.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // execve does not search PATH, so argv[0] must be a path. It returns just on failure; 127 is
    // the shell's code for a command not found, and _exit skips the stdio buffers copied from the
    // parent.
    execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
  // If the parent kept these write ends open, the outputs would never reach end of file and the
  // loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  // Feed the input and drain both outputs together, so that no pipe fills up.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int open_outputs = 2;
  char buffer[4096];
  while (open_outputs > 0 || in_fd >= 0) {
    // poll skips entries with a negative descriptor, so -1 marks a finished pipe.
    struct pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        } else {
          close(fds[i].fd);
          (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
          --open_outputs;
        }
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A child that stops reading makes write fail with EPIPE, as SIGPIPE is ignored; the rest of
      // the input is then dropped.
      if (n <= 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

std::string CommandOutput(const std::string& command, int* status) {
  std::string out;
  if (status != nullptr) *status = -1;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int raw = ::pclose(pipe);
  if (status != nullptr && raw != -1 && WIFEXITED(raw)) *status = WEXITSTATUS(raw);
  return out;
}

std::string Sha1sumHex(const std::string& bytes) {
  const ProgramResult r = RunProgram({"/bin/sh", "-c", "exec sha1sum"}, {}, bytes);
  return r.exit_status == 0 && r.out.size() >= 40 ? r.out.substr(0, 40) : std::string();
}

bool HaveTool(const std::string& tool) {
  const std::string command = "command -v '" + tool + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string BinDir() {
  const char* value = std::getenv("ZEP_BIN_DIR");
  return value != nullptr ? value : ".";
}

std::vector<std::string> DisplayedLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // For an all-blank line find_last_not_of gives npos, and npos + 1 is 0, so the whole line
    // goes; "ab  " is cut from index 2.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace zep::test
