/*
 * Carries a caught signal out of the handler to an ordinary thread. The handler sets an atomic
 * flag and writes the signal number as one byte into a pipe; a watcher thread polls the other end
 * and posts WM_QUIT with that number as wParam. The flag and the handler's pipe descriptor are
 * process-wide, while the pipe, the earlier handlers and the thread belong to the watcher object.
 */
#include "platform/user_break.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace zep::platform {

namespace {

std::atomic<bool> gBreakRequested{false};
std::atomic<int> gSignalPipe{-1};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int signo) {
  // The write may change errno, which the interrupted code could be about to read, so it is put
  // back at the end.
  int saved = errno;
  gBreakRequested.store(true);
  int fd = gSignalPipe.load();
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct UserBreakWatcher::State {
  int pipe[2] = {-1, -1};
  struct sigaction previous[3] = {};
  std::thread watcher;
};

UserBreakWatcher::UserBreakWatcher(ThreadId target) : state_(std::make_unique<State>()) {
  // The non-blocking mode keeps the handler from hanging on a full pipe. On failure both
  // descriptors stay -1, which tells the destructor that nothing was set up.
  if (pipe2(state_->pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Published before the handlers are installed, so the first signal already finds the pipe.
  gSignalPipe.store(state_->pipe[1]);
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &state_->previous[i]);

  int readEnd = state_->pipe[0];
  state_->watcher = std::thread([readEnd, target] {
    SetCurrentThreadName("KV_Break_Watch");
    for (;;) {
      pollfd p = {readEnd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      unsigned char byte = 0;
      ssize_t n = read(readEnd, &byte, 1);
      if (n == 0) return;  // write end closed: the watcher is being destroyed
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return;
      }
      if (byte == 0) return;
      PostThreadMessage(target, WM_QUIT, byte, 0);
    }
  });
}

UserBreakWatcher::~UserBreakWatcher() {
  if (state_->pipe[1] < 0) return;
  // The order matters: the handlers go first, then the descriptor is withdrawn, then a zero byte,
  // which is no signal number, ends the thread. The pipe is closed only after the join, while
  // nobody polls it any more.
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &state_->previous[i], nullptr);
  gSignalPipe.store(-1);
  unsigned char stop = 0;
  [[maybe_unused]] ssize_t n = write(state_->pipe[1], &stop, 1);
  if (state_->watcher.joinable()) state_->watcher.join();
  close(state_->pipe[0]);
  close(state_->pipe[1]);
}

bool UserBreakRequested() { return gBreakRequested.load(); }
void ClearUserBreak() { gBreakRequested.store(false); }

}  // namespace zep::platform
