/*
 * Drives a terminal program by running tmux commands through the shell. A test calls Start, sends
 * input with Keys or Type and reads the pane back with Screen or Lines; the Wait methods repeat
 * that capture until a condition holds. The session name ties the calls together, and the
 * destructor kills the session of that name.
 */
#include "tests/support/tmux_session.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/run_program.h"

namespace zep::test {

namespace {

int Run(const std::string& command) { return std::system(command.c_str()); }

// A text as one single-quoted shell word.
std::string Quoted(const std::string& text) {
  // A quote inside the text closes the word, adds an escaped quote and opens the word again: it's
  // becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

TmuxSession::TmuxSession(const std::string& tag) : name_("zep" + tag + std::to_string(getpid())) {}

TmuxSession::~TmuxSession() { Run("tmux kill-session -t " + name_ + " 2>/dev/null"); }

bool TmuxSession::Available() { return Run("tmux -V >/dev/null 2>&1") == 0; }

bool TmuxSession::Start(const std::string& command) {
  return Run("tmux new-session -d -s " + name_ + " -x 80 -y 25 " + Quoted(command + "; sleep 30")) == 0;
}

void TmuxSession::Keys(const std::string& keys) { Run("tmux send-keys -t " + name_ + " " + keys); }

void TmuxSession::Type(const std::string& text, bool enter) {
  // -l sends the text literally, so the word Enter is typed as five letters and not taken as a key
  // name.
  if (!text.empty()) Run("tmux send-keys -t " + name_ + " -l " + Quoted(text));
  if (enter) Keys("Enter");
}

std::string TmuxSession::Screen(bool attributes) {
  std::string text;
  FILE* p = popen(("tmux capture-pane -p " + std::string(attributes ? "-e " : "") + "-t " + name_).c_str(), "r");
  if (p == nullptr) return text;
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), p)) text.append(buffer.data(), n);
  pclose(p);
  return text;
}

std::vector<std::string> TmuxSession::Lines() { return DisplayedLines(Screen()); }

bool TmuxSession::WaitUntil(const std::function<bool(const std::vector<std::string>&)>& shown) {
  // 200 rounds with a 50 ms pause make the ten seconds; the time the captures take comes on top.
  for (int i = 0; i < 200; ++i) {
    if (shown(Lines())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool TmuxSession::WaitFor(const std::string& text) {
  return WaitUntil([&](const std::vector<std::string>&) { return Screen().find(text) != std::string::npos; });
}

bool TmuxSession::WaitForLine(size_t row, const std::string& line) {
  return WaitUntil([&](const std::vector<std::string>& lines) { return row < lines.size() && lines[row] == line; });
}

}  // namespace zep::test
