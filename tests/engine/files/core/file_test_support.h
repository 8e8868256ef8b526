#pragma once
// Helpers of the file layer tests: a scratch directory per test and child processes that hold
// files and locks while the test process contends with them.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/os/os_file.h"

namespace zep::engine::testing {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    char pattern[] = "/tmp/zep-files-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made ? made : "/tmp";
  }
  ~ScratchDirectory() {
    std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the directory's file system keeps a mapping of a file coherent, so that reads of
// files there that ask for it are served from a mapping.
inline bool MappableDirectory(const std::string& path) {
  struct statfs fs;
  return ::statfs(path.c_str(), &fs) == 0 && OsMappingCoherent(static_cast<unsigned long>(fs.f_type));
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
