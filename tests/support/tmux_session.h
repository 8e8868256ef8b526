#pragma once
// A terminal as a user has it: a detached tmux session of 80 x 25 running one command, typed
// into with send-keys and read back with capture-pane. Waits poll the screen until it shows
// what is awaited (at most ten seconds), so no test depends on how fast the program is.
#include <functional>
#include <string>
#include <vector>

namespace zep::test {

class TmuxSession {
 public:
  // `tag` tells sessions of one test process apart.
  explicit TmuxSession(const std::string& tag);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool Available();
  // Runs the shell command; the session stays open for a while after it ends, so that its
  // last screen can be read.
  bool Start(const std::string& command);
  // Keys by tmux's names ("F1", "Enter", "BTab"), separated by blanks.
  void Keys(const std::string& keys);
  // The text as typed, then Enter when `enter` is set.
  void Type(const std::string& text, bool enter = true);
  // The screen's text (with its attributes as escape sequences when asked for).
  std::string Screen(bool attributes = false);
  // The screen's lines without their trailing blanks.
  std::vector<std::string> Lines();
  // Waits until the screen holds the text, or until line `row` (from 0) is exactly `line`.
  bool WaitFor(const std::string& text);
  bool WaitForLine(size_t row, const std::string& line);
  bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& shown);

 private:
  std::string name_;
};

}  // namespace zep::test
