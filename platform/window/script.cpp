/*
 * Plays a text file of input steps into the windows, for runs without a person at the keyboard.
 * StartInputScript parses the whole file into a list of steps and ties it to the calling thread.
 * From then on each call of PlayInputScript on that thread tries the step at the head: if Play
 * succeeds the position moves on, otherwise the same step is tried again at a later call. The
 * script and its position are shared under scriptMutex, which is not held while a step runs.
 */
#include "platform/window/script.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/thread.h"
#include "platform/window/clock.h"
#include "platform/window/input.h"
#include "platform/window/snapshot.h"
#include "platform/window/window.h"

namespace zep::window {

namespace {

constexpr size_t kMaxScriptBytes = 1 << 20;

struct NamedKey {
  const char* name;
  int vk;
};
#define ZEP_NAMED_KEY(name, value) {#name, value},
constexpr NamedKey kKeys[] = {ZEP_VIRTUAL_KEYS(ZEP_NAMED_KEY)};
#undef ZEP_NAMED_KEY

enum class Op { kKey, kKeyDown, kKeyUp, kType, kMove, kClick, kRightClick, kDoubleClick, kClickWindow, kWaitWindow, kWait, kSnapshot, kScreenshot, kClose, kSize };

// One parsed line; which fields count depends on op. For kSize, x and y are the new width and
// height and ms carries the sizing edge, not a time.
struct Step {
  Op op;
  int vk = 0;
  std::string text;  // typed text, title or file
  std::string file;
  int x = 0, y = 0;
  uint64_t ms = 0;
};

struct Script {
  platform::ThreadId thread = 0;
  std::vector<Step> steps;
  size_t next = 0;
  // Set only while a kWait step is under way on a running clock; it keeps the deadline between
  // tries.
  std::optional<uint64_t> waitUntil;
};

std::mutex scriptMutex;
std::unique_ptr<Script> theScript;

// Splits a line into words; a quoted word may hold spaces.
bool Words(const std::string& line, std::vector<std::string>& out, std::string& error) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    // A comment starts only where a word could: in "a#b" the sign belongs to the word.
    if (line[i] == '#') break;
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return error = "a quoted text has no closing quote", false;
      // The quotes are dropped and there is no escape for one inside. Two quotes in a row give an
      // empty word.
      out.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    size_t end = line.find_first_of(" \t", i);
    if (end == std::string::npos) end = line.size();
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return true;
}

bool Number(const std::string& word, int& out) {
  // Nine characters at most keep the value within an int: 999999999 fits, while ten digits might
  // not. Trailing letters or a lone minus sign leave end short of the NUL and are refused below.
  if (word.empty() || word.size() > 9) return false;
  char* end = nullptr;
  long v = std::strtol(word.c_str(), &end, 10);
  if (*end) return false;
  out = static_cast<int>(v);
  return true;
}

// Listed names are tried first, with case mattering, then a single character through
// KeyForCharacter. Its shift answer is dropped, so a script that needs Shift has to press it with
// a step of its own.
bool KeyNamed(const std::string& word, int& vk) {
  for (const NamedKey& k : kKeys) {
    if (word == k.name) return vk = k.vk, true;
  }
  bool shift;
  return word.size() == 1 && KeyForCharacter(word[0], vk, shift);
}

// A blank line or a bare comment succeeds with out left empty, so the caller must check out as
// well as the result. On failure error holds the reason, without file or line number.
bool Parse(const std::string& line, const std::string& folder, std::optional<Step>& out, std::string& error) {
  std::vector<std::string> w;
  if (!Words(line, w, error)) return false;
  if (w.empty()) return true;
  const std::string& c = w[0];
  Step s{};
  // The number expected includes the command word itself, hence the n - 1 in the message.
  auto count = [&](size_t n) {
    if (w.size() == n) return true;
    error = c + " takes " + std::to_string(n - 1) + " argument(s)";
    return false;
  };
  // Reads two words without checking that they exist, so it has to come after count in each
  // condition.
  auto point = [&](size_t at) {
    if (Number(w[at], s.x) && Number(w[at + 1], s.y)) return true;
    error = "not a point: " + w[at] + " " + w[at + 1];
    return false;
  };
  // Relative picture files land beside the script: for "tests/a.txt" the name "x.png" becomes
  // "tests/x.png".
  auto path = [&](const std::string& f) { return f.empty() || f[0] == '/' ? f : folder + "/" + f; };
  if (c == "key" || c == "keydown" || c == "keyup") {
    if (!count(2)) return false;
    s.op = c == "key" ? Op::kKey : c == "keydown" ? Op::kKeyDown : Op::kKeyUp;
    if (!KeyNamed(w[1], s.vk)) return error = "no such key: " + w[1], false;
  } else if (c == "type") {
    s.op = Op::kType;
    size_t at = line.find("type") + 4;
    // Taken from the raw line, not from the words, so spaces, quotes and a number sign are typed
    // as written. Only the one separator after the command is skipped: two spaces before "a" type
    // a space and then "a".
    s.text = at < line.size() ? line.substr(at + 1) : "";
  } else if (c == "move" || c == "dblclick") {
    if (!count(3) || !point(1)) return false;
    s.op = c == "move" ? Op::kMove : Op::kDoubleClick;
  } else if (c == "click") {
    // The optional last word is removed first, so both forms pass through the same check for three
    // words.
    if (w.size() == 4 && w[3] == "right") w.pop_back(), s.op = Op::kRightClick;
    else s.op = Op::kClick;
    if (!count(3) || !point(1)) return false;
  } else if (c == "clickwin") {
    if (!count(4) || !point(2)) return false;
    s.op = Op::kClickWindow, s.text = w[1];
  } else if (c == "size") {
    // size "TITLE" EDGE WIDTH HEIGHT: a drag of that sizing edge (1 left .. 8 bottom-right).
    int edge = 0;
    if (!count(5) || !point(3)) return false;
    if (!Number(w[2], edge) || edge < 1 || edge > 8) return error = "not a sizing edge: " + w[2], false;
    s.op = Op::kSize, s.text = w[1], s.ms = static_cast<uint64_t>(edge);
  } else if (c == "waitwindow" || c == "close") {
    if (!count(2)) return false;
    s.op = c == "close" ? Op::kClose : Op::kWaitWindow, s.text = w[1];
  } else if (c == "wait") {
    int ms;
    if (!count(2)) return false;
    if (!Number(w[1], ms) || ms < 0) return error = "not a time: " + w[1], false;
    s.op = Op::kWait, s.ms = static_cast<uint64_t>(ms);
  } else if (c == "snapshot") {
    if (!count(3)) return false;
    s.op = Op::kSnapshot, s.text = w[1], s.file = path(w[2]);
  } else if (c == "screenshot") {
    if (!count(2)) return false;
    s.op = Op::kScreenshot, s.file = path(w[1]);
  } else {
    return error = "no such command: " + c, false;
  }
  out = s;
  return true;
}

// A visible top-level window of that title, else a visible child window of one (a pop-up
// inside a frame).
HWND Titled(const std::string& title) {
  // Titles must match exactly. Returning false from a callback ends the enumeration, so the first
  // match wins, and children are searched only if no top-level window matched.
  HWND found = 0;
  EnumWindows([&](HWND h) {
    if (IsWindowVisible(h) && GetWindowText(h) == title) {
      found = h;
      return false;
    }
    return true;
  });
  if (found != 0) return found;
  EnumWindows([&](HWND top) {
    if (!IsWindowVisible(top)) return true;
    EnumChildWindows(top, [&](HWND h) {
      if (IsWindowVisible(h) && GetWindowText(h) == title) found = h;
      return found == 0;
    });
    return found == 0;
  });
  return found;
}

// Plays one step; false when the step must wait (it is played again later).
bool Play(Script& s, const Step& step, uint64_t& waitMs) {
  InputDriver input;
  switch (step.op) {
    case Op::kKey: input.Press(step.vk); return true;
    case Op::kKeyDown: input.KeyDown(step.vk); return true;
    case Op::kKeyUp: input.KeyUp(step.vk); return true;
    case Op::kType: input.Type(step.text); return true;
    case Op::kMove: input.MoveTo(POINT{step.x, step.y}); return true;
    case Op::kClick: input.Click(POINT{step.x, step.y}); return true;
    case Op::kRightClick: input.Click(POINT{step.x, step.y}, 1); return true;
    case Op::kDoubleClick: input.DoubleClick(POINT{step.x, step.y}); return true;
    case Op::kClickWindow: {
      HWND h = Titled(step.text);
      if (!h) return false;
      input.Click(h, POINT{step.x, step.y});
      return true;
    }
    case Op::kWaitWindow: return Titled(step.text) != 0;
    case Op::kSize: {
      HWND h = Titled(step.text);
      if (!h) return false;
      RECT r;
      GetWindowRect(h, r);
      // The top-left corner stays and the far edges are computed: width 300 at left 40 puts right
      // at 340.
      r.right = r.left + step.x;
      r.bottom = r.top + step.y;
      SendMessage(h, WM_ENTERSIZEMOVE, 0, 0);
      // The window procedure may change r through the pointer, and the size set below is the one
      // it leaves there. SendMessage returns only after that, so a local record will do.
      SendMessage(h, WM_SIZING, step.ms, reinterpret_cast<LPARAM>(&r));
      SetWindowPos(h, 0, 0, 0, r.Width(), r.Height(), SWP_NOMOVE | SWP_NOZORDER);
      SendMessage(h, WM_EXITSIZEMOVE, 0, 0);
      return true;
    }
    case Op::kClose: {
      HWND h = Titled(step.text);
      if (!h) return false;
      // Posted, not sent, so the window closes from the message loop and not in the middle of this
      // step.
      PostMessage(h, WM_CLOSE, 0, 0);
      return true;
    }
    case Op::kWait: {
      Clock& clock = CurrentClock();
      if (auto* manual = dynamic_cast<ManualClock*>(&clock)) {
        // A manual clock does not run by itself, so the wait moves it forward and is over at once.
        manual->Advance(step.ms);
        return true;
      }
      uint64_t now = clock.NowMs();
      // Only the first try fixes the deadline. With 250 ms started at 1000 it is 1250; a try at
      // 1100 caps waitMs at 150 and returns false.
      if (!s.waitUntil) s.waitUntil = now + step.ms;
      if (now >= *s.waitUntil) {
        s.waitUntil.reset();
        return true;
      }
      waitMs = std::min(waitMs, *s.waitUntil - now);
      return false;
    }
    case Op::kSnapshot: {
      HWND h = Titled(step.text);
      if (!h) return false;
      PaintPendingWindows();
      // A picture that cannot be written is reported, but the step counts as played and the script
      // goes on.
      if (!SaveWindowPng(h, step.file)) std::fprintf(stderr, "input script: cannot write %s\n", step.file.c_str());
      return true;
    }
    case Op::kScreenshot:
      PaintPendingWindows();
      if (!SaveScreenPng(step.file)) std::fprintf(stderr, "input script: cannot write %s\n", step.file.c_str());
      return true;
  }
  return true;
}

}  // namespace

bool StartInputScript(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return error = path + ": cannot be read", false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > kMaxScriptBytes) return error = path + ": longer than " + std::to_string(kMaxScriptBytes) + " bytes", false;
  auto script = std::make_unique<Script>();
  // For a script directly under the root the folder is empty, and joining it with "/" still gives
  // a path from the root.
  std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // The file is read in binary, so lines ending in CR LF still carry the CR here; left in, it
    // would become part of the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::optional<Step> step;
    std::string fault;
    if (!Parse(line, folder, step, fault)) return error = path + ":" + std::to_string(number) + ": " + fault, false;
    if (step) script->steps.push_back(*step);
  }
  script->thread = platform::CurrentThreadId();
  std::lock_guard lock(scriptMutex);
  // Reached only when every line has parsed, so a faulty file leaves an earlier script in place. A
  // good one replaces it and starts from its first step.
  theScript = std::move(script);
  return true;
}

bool StartInputScriptFromEnvironment(std::string& error) {
  const char* path = std::getenv("ZEP_WINDOW_SCRIPT");
  // An unset or empty variable is a success with no script started.
  return !path || !*path || StartInputScript(path, error);
}

// Stays true until the last step has been played, including while a step is waiting.
bool InputScriptRunning() {
  std::lock_guard lock(scriptMutex);
  return theScript && theScript->next < theScript->steps.size();
}

namespace detail {

// Plays at most one step per call. False covers no script, another thread's script, a finished one
// and a step that must wait; in the last case waitMs may have been lowered to tell how long.
bool PlayInputScript(uint64_t& waitMs) {
  // A step that pumps messages itself (a picture paints first) plays no step inside.
  thread_local bool playing = false;
  if (playing) return false;
  Script* s;
  Step step;
  {
    std::lock_guard lock(scriptMutex);
    s = theScript.get();
    if (!s || s->thread != platform::CurrentThreadId() || s->next >= s->steps.size()) return false;
    // Copied so that Play can run without the mutex: a step may run window procedures, and one
    // that asked InputScriptRunning would otherwise lock it twice.
    step = s->steps[s->next];
  }
  playing = true;
  bool played = Play(*s, step, waitMs);
  playing = false;
  if (!played) return false;
  std::lock_guard lock(scriptMutex);
  // The position moves only after success, which is what makes a waiting step come round again.
  ++s->next;
  return true;
}

}  // namespace detail

}  // namespace zep::window
