#include "hosting/zeprun/screen_terminal.h"

#include <ncursesw/curses.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "include/zep/lvio.h"
#include "platform/code_pages.h"

namespace zep::zeprun {

namespace {

constexpr uint16_t kBreak = 65534;
constexpr uint16_t kGone = 65535;
constexpr uint16_t kMessageLine = 0xFFFF;

// Flags bits the screen reads.
constexpr uint32_t kPrompt = 0x4;
constexpr uint32_t kBlink = 0x20;
constexpr uint32_t kReverse = 0x40;
constexpr uint32_t kEraseMask = 0x180;
constexpr uint32_t kEraseScreen = 0x80;
constexpr uint32_t kEraseLine = 0x100;
constexpr uint32_t kTab = 0x400;
constexpr uint32_t kIntensityMask = 0x3000;
constexpr uint32_t kHigh = 0x1000;
constexpr uint32_t kLow = 0x2000;
constexpr uint32_t kOff = 0x3000;
constexpr uint32_t kBeep = 0x4000;
constexpr uint32_t kUpdate = 0x8000;
constexpr uint32_t kLineMode = 0x40000;
constexpr uint32_t kAcceptField = 0x200000;
constexpr uint32_t kExtEnterDebugger = 0x40;
constexpr uint32_t kException = 0x1000000;
constexpr uint32_t kUpper = 0x4000000;
constexpr uint32_t kUnderline = 0x8000000;
constexpr uint32_t kTimeOut = 0x40000000;      // Value32 holds the time-out, in hundredths of a second
constexpr uint32_t kScreenField = 0x80000000;  // a screen-section field: its text is the initial value

// The exception code of an input that its time-out ended.
constexpr uint8_t kTimedOut = 99;
// The converted key table names a key that types a character by this modifier and the
// character; virtual keys (function keys, arrows) have their own modifiers and codes.
constexpr uint8_t kCharacterKey = 0xFF;

// Key-table code word flags and actions.
constexpr uint32_t kKeyData = 0x1;
constexpr uint32_t kKeyAction = 0x2;
constexpr uint32_t kKeyException = 0x8;
enum Action : uint8_t {
  kBackspace = 0,
  kBreakAction = 1,
  kDeleteChar = 2,
  kEraseEntire = 3,
  kEraseRemainder = 4,
  kFieldHome = 5,
  kLeft = 7,
  kRight = 9,
  kScreenEscape = 10,
  kScreenPrevious = 12,
  kScreenTerminate = 13,
  kRepaint = 20,
  kFieldEnd = 24,
  kEnterDebugger = 25,
};

wchar_t ToWide(uint8_t b) {
  if (b < 0x20) return L' ';
  return static_cast<wchar_t>(platform::code_pages::AnsiToUnicode(b));
}

int FromWide(wint_t w) { return platform::code_pages::UnicodeToAnsi(static_cast<uint32_t>(w)); }

// Curses colour numbers of the colour codes 1-8.
constexpr short kColours[9] = {-1,         COLOR_BLACK,   COLOR_RED,  COLOR_GREEN, COLOR_YELLOW,
                               COLOR_BLUE, COLOR_MAGENTA, COLOR_CYAN, COLOR_WHITE};

struct Popup {
  WINDOW* saved = nullptr;  // the underlay
  int line = 0;
  int column = 0;
};

struct Screen {
  bool started = false;
  uint16_t rows = 25;
  uint16_t columns = 80;
  int cursorLine = 0;
  int cursorColumn = 0;
  std::vector<uint8_t> keys;
  std::vector<Popup> popups;
  // Message lines shown since the last input: written when the screen is left, so that the
  // run's last words stay readable, to standard error or, as the configuration says, to
  // standard output (true: standard error).
  std::vector<std::pair<std::string, bool>> lastMessages;
  // The curses thread and its one job at a time.
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  std::function<void()> job;
  bool jobDone = false;
  bool stop = false;
};

Screen& S() {
  static Screen s;
  return s;
}

void RunOnCursesThread(const std::function<void()>& work) {
  Screen& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.job = work;
  s.jobDone = false;
  s.cv.notify_all();
  s.cv.wait(lock, [&] { return s.jobDone; });
}

void CursesThread() {
  Screen& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.cv.wait(lock, [&] { return s.job != nullptr || s.stop; });
    if (s.job) {
      std::function<void()> work = std::move(s.job);
      s.job = nullptr;
      lock.unlock();
      work();
      lock.lock();
      s.jobDone = true;
      s.cv.notify_all();
    }
    if (s.stop) return;
  }
}

short PairFor(uint32_t colorFlags) {
  const unsigned fg = colorFlags & 0xFF;
  const unsigned bg = (colorFlags >> 24) & 0xFF;
  if ((fg == 0 || fg > 8) && (bg == 0 || bg > 8)) return 0;
  if (!has_colors()) return 0;
  const short f = fg >= 1 && fg <= 8 ? kColours[fg] : -1;
  const short b = bg >= 1 && bg <= 8 ? kColours[bg] : -1;
  const short pair = static_cast<short>(1 + (fg % 9) * 9 + (bg % 9));
  init_pair(pair, f, b);
  return pair;
}

attr_t AttributesFor(const engine::LvioReg& reg) {
  attr_t a = A_NORMAL;
  switch (reg.Flags & kIntensityMask) {
    case kHigh:
      a |= A_BOLD;
      break;
    case kLow:
      a |= A_DIM;
      break;
    case kOff:
      a |= A_INVIS;
      break;
    default:
      break;
  }
  if (reg.Flags & kBlink) a |= A_BLINK;
  if (reg.Flags & kReverse) a |= A_REVERSE;
  if (reg.Flags & kUnderline) a |= A_UNDERLINE;
  return a;
}

// The field's screen position (0-based) from Line and Column.
void Position(const engine::LvioReg& reg, int& line, int& column) {
  Screen& s = S();
  line = reg.Line == kMessageLine ? s.rows - 1 : (reg.Line == 0 ? s.cursorLine : reg.Line - 1);
  column = reg.Column == 0 ? s.cursorColumn : reg.Column - 1;
  line = std::clamp(line, 0, s.rows - 1);
  column = std::clamp(column, 0, s.columns - 1);
}

void PutText(int line, int column, const std::string& text, attr_t attributes, short pair) {
  Screen& s = S();
  attr_set(attributes, pair, nullptr);
  int x = column;
  for (char c : text) {
    if (x >= s.columns) break;
    const wchar_t w[2] = {ToWide(static_cast<uint8_t>(c)), 0};
    mvaddnwstr(line, x, w, 1);
    ++x;
  }
  attr_set(A_NORMAL, 0, nullptr);
}

void EraseAfter(uint32_t flags, int line, int column) {
  Screen& s = S();
  const uint32_t erase = flags & kEraseMask;
  if (erase == kEraseLine) {
    for (int x = column; x < s.columns; ++x) mvaddch(line, x, ' ');
  } else if (erase == kEraseMask) {
    for (int x = column; x < s.columns; ++x) mvaddch(line, x, ' ');
    for (int y = line + 1; y < s.rows; ++y) {
      for (int x = 0; x < s.columns; ++x) mvaddch(y, x, ' ');
    }
  }
}

void Output(engine::LvioReg& reg, const std::string& data) {
  Screen& s = S();
  const std::string text = data.substr(0, std::min<size_t>(reg.Length, data.size()));
  if (reg.Line == kMessageLine) s.lastMessages.emplace_back(text, GoesToStandardError(reg));
  if ((reg.Flags & kEraseMask) == kEraseScreen) erase();
  int line = 0;
  int column = 0;
  if (reg.Flags & kLineMode) {
    // A line of line-mode output: at the current line, then on to the next, scrolling at the
    // bottom.
    line = s.cursorLine;
    column = 0;
    PutText(line, column, text, AttributesFor(reg), PairFor(reg.ColorFlags));
    for (int x = static_cast<int>(text.size()); x < s.columns; ++x) mvaddch(line, x, ' ');
    if (line + 1 >= s.rows - 1) {
      scrollok(stdscr, TRUE);
      setscrreg(0, s.rows - 2);
      move(s.rows - 2, 0);
      scroll(stdscr);
      scrollok(stdscr, FALSE);
      s.cursorLine = s.rows - 2;
    } else {
      s.cursorLine = line + 1;
    }
    s.cursorColumn = 0;
  } else {
    Position(reg, line, column);
    PutText(line, column, text, AttributesFor(reg), PairFor(reg.ColorFlags));
    EraseAfter(reg.Flags, line, column + static_cast<int>(text.size()));
    if (reg.Line != kMessageLine) {
      s.cursorLine = line;
      s.cursorColumn = std::min<int>(column + static_cast<int>(text.size()), s.columns - 1);
    }
  }
  if (reg.Flags & kBeep) beep();
  refresh();
}

KeyName NameOf(int key, bool isKeyCode) {
  KeyName n;
  if (isKeyCode) {
    if (key >= KEY_F(1) && key <= KEY_F(24)) {
      const int f = key - KEY_F(0);
      n.key = static_cast<uint8_t>(0x6F + (f > 12 ? f - 12 : f));
      if (f > 12) n.modifier = 0x40;
      return n;
    }
    switch (key) {
      case KEY_UP:
        n.key = 0x26;
        break;
      case KEY_DOWN:
        n.key = 0x28;
        break;
      case KEY_LEFT:
        n.key = 0x25;
        break;
      case KEY_RIGHT:
        n.key = 0x27;
        break;
      case KEY_HOME:
        n.key = 0x24;
        break;
      case KEY_END:
        n.key = 0x23;
        break;
      case KEY_PPAGE:
        n.key = 0x21;
        break;
      case KEY_NPAGE:
        n.key = 0x22;
        break;
      case KEY_IC:
        n.key = 0x2D;
        break;
      case KEY_DC:
        n.key = 0x2E;
        break;
      case KEY_BACKSPACE:
        n.key = 8;
        break;
      case KEY_ENTER:
        n.key = 13;
        break;
      case KEY_BTAB:
        n.modifier = 0x40;
        n.key = 9;
        break;
      default:
        break;
    }
    return n;
  }
  if (key == 9 || key == 13 || key == 27 || key == 8) {
    n.key = static_cast<uint8_t>(key);
  } else if (key == 10) {
    n.key = 13;
  } else if (key >= 1 && key <= 26) {
    n.modifier = 0x20;
    n.key = static_cast<uint8_t>(64 + key);
  } else if (key == 127) {
    n.key = 8;
  } else {
    // A character key (key is its byte): never the virtual key of the same number, so that
    // "p" is not F1.
    n.modifier = kCharacterKey;
    n.key = static_cast<uint8_t>(key);
  }
  return n;
}

// A terminal that has gone (a hang-up) answers every read with an error at once.
bool TerminalGone() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// The end of a debugger line on a line of its own (display line n): the line stays until a
// key is pressed. Enter only acknowledges it; any other key is kept for the next command, so
// that typing on loses no key.
uint16_t DebuggerLineEnd() {
  refresh();
  for (;;) {
    wint_t w = 0;
    const int kind = get_wch(&w);
    if (kind == ERR) {
      if (TerminalGone()) return kGone;
      continue;
    }
    if (kind == KEY_CODE_YES) {
      if (w == KEY_RESIZE) continue;
      if (w != KEY_ENTER) ungetch(static_cast<int>(w));
    } else if (w == 3) {
      return kBreak;
    } else if (w != 10 && w != 13) {
      unget_wch(static_cast<wchar_t>(w));
    }
    return 0;
  }
}

// A debugger line for a line beyond the screen (the bottom line, display line 0): the screen
// moves up one line, as a console does, so that the debugger's lines before stay readable.
void ScrollUp() {
  Screen& s = S();
  scrollok(stdscr, TRUE);
  setscrreg(0, std::min<int>(s.rows, LINES) - 1);
  scroll(stdscr);
  scrollok(stdscr, FALSE);
  if (s.cursorLine > 0) --s.cursorLine;
}

struct Field {
  std::string text;  // the field's characters, prompt characters where nothing was typed
  size_t at = 0;     // cursor inside the field
};

// Reads one field; answers the result word.
uint16_t Input(engine::LvioReg& reg, const std::string& data, FrontEndReply& reply) {
  Screen& s = S();
  s.lastMessages.clear();
  int line = 0;
  int column = 0;
  Position(reg, line, column);
  const size_t width = std::max<size_t>(1, std::min<size_t>(reg.Length, s.columns - column));
  const char prompt = reg.PromptChar != 0 && (reg.Flags & kPrompt) ? static_cast<char>(reg.PromptChar) : ' ';
  Field f;
  f.text.assign(width, prompt);
  size_t typed = 0;
  if (reg.Flags & (kUpdate | kScreenField)) {
    // UPDATE shows the item's value; a screen field shows what was entered into it before a
    // validation message sent it back, its prompt characters after that.
    const std::string initial = data.substr(0, std::min(width, data.size()));
    std::copy(initial.begin(), initial.end(), f.text.begin());
    typed = initial.size();
    while (typed > 0 && (f.text[typed - 1] == ' ' || ((reg.Flags & kScreenField) && f.text[typed - 1] == prompt))) {
      --typed;
    }
  }
  const attr_t attributes = AttributesFor(reg);
  const short pair = PairFor(reg.ColorFlags);
  auto draw = [&] {
    std::string shown = f.text;
    if (reg.SecureChar != 0) {
      for (size_t i = 0; i < typed && i < shown.size(); ++i) shown[i] = static_cast<char>(reg.SecureChar);
    }
    PutText(line, column, shown, attributes, pair);
    move(line, column + static_cast<int>(std::min(f.at, width - 1)));
    refresh();
  };
  if (reg.Flags & kBeep) beep();
  curs_set(1);
  draw();
  uint16_t result = 0;
  reg.ScreenAction = 0;
  reg.ExceptionCode = 0;
  reg.Flags &= ~kException;
  bool done = false;
  auto endWith = [&](uint8_t action, int exception) {
    reg.ScreenAction = action;
    if (exception >= 0) {
      reg.ExceptionCode = static_cast<uint8_t>(exception);
      reg.Flags |= kException;
    }
    done = true;
  };
  // A time-out runs until the first key; a time-out of 0 ends the input at once unless keys
  // are waiting.
  using Clock = std::chrono::steady_clock;
  bool timing = (reg.Flags & kTimeOut) != 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(uint64_t{reg.Value32} * 10);
  while (!done) {
    if (timing) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout(static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    }
    wint_t w = 0;
    const int kind = get_wch(&w);
    if (kind == ERR) {
      if (timing && Clock::now() >= deadline) {
        endWith(1, kTimedOut);
        break;
      }
      if (!TerminalGone()) continue;
      result = kGone;
      break;
    }
    if (timing) {
      timing = false;
      timeout(-1);
    }
    const bool isKeyCode = kind == KEY_CODE_YES;
    const int key = static_cast<int>(w);
    if (isKeyCode && key == KEY_RESIZE) {
      clearok(curscr, TRUE);
      draw();
      continue;
    }
    if (!isKeyCode && key == 3) {
      result = kBreak;
      break;
    }
    // A character key is looked up by its byte.
    int typedByte = -1;
    if (!isKeyCode && key >= 32 && key != 127) {
      typedByte = FromWide(w);
      if (typedByte < 0) {
        beep();
        continue;
      }
    }
    const uint32_t code = LookUpKey(s.keys, NameOf(typedByte >= 0 ? typedByte : key, isKeyCode));
    if (code != 0) {
      const uint8_t flags = static_cast<uint8_t>(code);
      if (flags & kKeyException) {
        endWith(1, static_cast<uint8_t>(code >> 24));
        continue;
      }
      if (flags & kKeyAction) {
        switch (static_cast<uint8_t>(code >> 16)) {
          case kBackspace:
            if (f.at > 0) {
              --f.at;
              f.text.erase(f.at, 1);
              f.text.push_back(prompt);
              typed = typed > 0 ? typed - 1 : 0;
            }
            break;
          case kBreakAction:
            result = kBreak;
            done = true;
            break;
          case kDeleteChar:
            if (f.at < width) {
              f.text.erase(f.at, 1);
              f.text.push_back(prompt);
              if (typed > f.at) --typed;
            }
            break;
          case kEraseEntire:
            f.text.assign(width, prompt);
            f.at = 0;
            typed = 0;
            break;
          case kEraseRemainder:
            for (size_t i = f.at; i < width; ++i) f.text[i] = prompt;
            typed = std::min(typed, f.at);
            break;
          case kFieldHome:
            f.at = 0;
            break;
          case kFieldEnd:
            f.at = std::min(typed, width - 1);
            break;
          case kLeft:
            if (f.at > 0) --f.at;
            break;
          case kRight:
            if (f.at + 1 < width) ++f.at;
            break;
          case kScreenPrevious:
            endWith(3, -1);
            break;
          case kScreenTerminate:
            endWith(1, -1);
            break;
          case kScreenEscape:
            endWith(1, 27);
            break;
          case kRepaint:
            clearok(curscr, TRUE);
            break;
          case kEnterDebugger:
            // The engine enters its debugger once this input is done.
            reg.ExtFlags |= kExtEnterDebugger;
            break;
          default:
            break;
        }
        if (!done) draw();
        continue;
      }
      if (flags & kKeyData) {
        w = static_cast<uint8_t>(code >> 8);
      } else {
        endWith(1, static_cast<uint8_t>(code >> 24));
        continue;
      }
    } else if (isKeyCode || key < 32 || key == 127) {
      // The keys a table does not name: Enter ends the field, Tab and the arrows move between
      // fields, function keys and Escape end the input with their exception codes.
      if (isKeyCode && key >= KEY_F(1) && key <= KEY_F(24)) {
        endWith(1, key - KEY_F(0));
      } else if (!isKeyCode && (key == 10 || key == 13)) {
        endWith(0, -1);
      } else if (isKeyCode && key == KEY_ENTER) {
        endWith(0, -1);
      } else if (!isKeyCode && key == 9) {
        endWith(0, -1);
      } else if (isKeyCode && (key == KEY_BTAB || key == KEY_UP)) {
        endWith(3, -1);
      } else if (isKeyCode && key == KEY_DOWN) {
        endWith(0, -1);
      } else if (!isKeyCode && key == 27) {
        endWith(1, 27);
      } else if ((isKeyCode && key == KEY_BACKSPACE) || (!isKeyCode && (key == 8 || key == 127))) {
        if (f.at > 0) {
          --f.at;
          f.text.erase(f.at, 1);
          f.text.push_back(prompt);
          typed = typed > 0 ? typed - 1 : 0;
        }
      } else if (isKeyCode && key == KEY_LEFT) {
        if (f.at > 0) --f.at;
      } else if (isKeyCode && key == KEY_RIGHT) {
        if (f.at + 1 < width) ++f.at;
      } else if (isKeyCode && key == KEY_HOME) {
        f.at = 0;
      } else if (isKeyCode && key == KEY_END) {
        f.at = std::min(typed, width - 1);
      } else if (isKeyCode && key == KEY_DC) {
        f.text.erase(f.at, 1);
        f.text.push_back(prompt);
        if (typed > f.at) --typed;
      }
      if (!done) draw();
      continue;
    }
    int byte = FromWide(w);
    if (byte < 0) {
      beep();
      continue;
    }
    if ((reg.Flags & kUpper) && byte >= 'a' && byte <= 'z') byte = byte - 'a' + 'A';
    if (f.at < width) {
      f.text[f.at] = static_cast<char>(byte);
      typed = std::max(typed, f.at + 1);
      ++f.at;
    }
    if (f.at >= width) {
      f.at = width - 1;
      // Without TAB a full field ends the input.
      if (!(reg.Flags & kTab)) endWith(0, -1);
    }
    draw();
  }
  timeout(-1);
  curs_set(0);
  std::string text = f.text.substr(0, typed);
  for (char& c : text) {
    if (c == prompt && prompt != ' ') c = ' ';
  }
  // What was typed stays on the screen, without prompt characters.
  std::string shown = f.text;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i >= typed)
      shown[i] = ' ';
    else if (reg.SecureChar != 0)
      shown[i] = static_cast<char>(reg.SecureChar);
  }
  PutText(line, column, shown, attributes, pair);
  refresh();
  reply.text = text;
  reg.InputLength = static_cast<uint16_t>(text.size());
  reg.CursorOffset = static_cast<uint16_t>(f.at + 1);
  reg.ReturnColumn = static_cast<uint16_t>(column + 1 + f.at);
  s.cursorLine = line;
  s.cursorColumn = column;
  return result;
}

// Pop-up windows: the header gives the top line and column (bytes 0-1 and 2-3, big-endian,
// from 1) and the number of lines and columns (4-5, 6-7) of the window with its border; the
// title follows the header.
uint16_t Window(uint32_t code, engine::LvioReg& reg, const uint8_t* header, const std::string& title) {
  Screen& s = S();
  auto word = [&](int at) { return (header[at] << 8) | header[at + 1]; };
  if (code == engine::kLvioWindowRemove) {
    if (s.popups.empty()) return 0;
    Popup p = s.popups.back();
    s.popups.pop_back();
    overwrite(p.saved, stdscr);
    delwin(p.saved);
    touchwin(stdscr);
    refresh();
    return 0;
  }
  const int top = std::clamp(word(0) - 1, 0, s.rows - 1);
  const int left = std::clamp(word(2) - 1, 0, s.columns - 1);
  const int lines = std::clamp(word(4), 2, s.rows - top);
  const int cols = std::clamp(word(6), 2, s.columns - left);
  Popup p;
  p.saved = dupwin(stdscr);
  p.line = top;
  p.column = left;
  s.popups.push_back(p);
  attr_set(AttributesFor(reg), PairFor(reg.ColorFlags), nullptr);
  for (int y = top; y < top + lines; ++y) {
    for (int x = left; x < left + cols; ++x) mvaddch(y, x, ' ');
  }
  mvaddch(top, left, ACS_ULCORNER);
  mvaddch(top, left + cols - 1, ACS_URCORNER);
  mvaddch(top + lines - 1, left, ACS_LLCORNER);
  mvaddch(top + lines - 1, left + cols - 1, ACS_LRCORNER);
  for (int x = left + 1; x < left + cols - 1; ++x) {
    mvaddch(top, x, ACS_HLINE);
    mvaddch(top + lines - 1, x, ACS_HLINE);
  }
  for (int y = top + 1; y < top + lines - 1; ++y) {
    mvaddch(y, left, ACS_VLINE);
    mvaddch(y, left + cols - 1, ACS_VLINE);
  }
  attr_set(A_NORMAL, 0, nullptr);
  if (!title.empty()) PutText(top, left + 2, title.substr(0, std::max(0, cols - 4)), AttributesFor(reg), 0);
  refresh();
  return 0;
}

// A screen read (C$SCRD): the characters shown from the line and column on, continuing on the
// next lines; a character the byte set cannot hold reads as a space.
void ReadScreen(engine::LvioReg& reg, FrontEndReply& reply) {
  Screen& s = S();
  int line = 0;
  int column = 0;
  Position(reg, line, column);
  std::string text;
  for (uint16_t n = 0; n < reg.Length && line < s.rows; ++n) {
    cchar_t shown;
    wchar_t w[CCHARW_MAX + 1] = {};
    attr_t attributes = 0;
    short pair = 0;
    int byte = ' ';
    if (mvin_wch(line, column, &shown) != ERR && getcchar(&shown, w, &attributes, &pair, nullptr) != ERR)
      byte = FromWide(static_cast<wint_t>(w[0]));
    text.push_back(static_cast<char>(byte > 0 ? byte : ' '));
    if (++column >= s.columns) {
      column = 0;
      ++line;
    }
  }
  reply.text = text;
  reg.InputLength = static_cast<uint16_t>(text.size());
  reg.ReturnColumn = static_cast<uint16_t>(column + 1);
}

uint16_t Perform(const FrontEndRequest& request, FrontEndReply& reply) {
  engine::LvioReg reg;
  std::memcpy(&reg, request.block, sizeof reg);
  std::memcpy(reply.image, request.block, request.blockSize);
  uint16_t result = 0;
  switch (request.code) {
    case engine::kLvioField:
    case engine::kLvioReserved:
    case engine::kLvioDebuggerLine:
    case engine::kLvioMessageLine:
      if (reg.ExtFlags & engine::kLvioExtScreenRead) {
        ReadScreen(reg, reply);
      } else if (request.code == engine::kLvioDebuggerLine && IsInputRequest(request.code, reg) && reg.Length == 0) {
        // The end of a debugger line: no field to read.
        result = DebuggerLineEnd();
      } else if (IsInputRequest(request.code, reg)) {
        result = Input(reg, request.data, reply);
      } else if (request.code == engine::kLvioDebuggerLine && !(reg.Flags & kAcceptField)) {
        // A line of the debugger starts at the beginning of its line; only its command field
        // (an ACCEPT's field written again) follows the prompt where the cursor is.
        if (reg.Column == 0) reg.Column = 1;
        engine::LvioReg shown = reg;
        if (reg.Line != kMessageLine && reg.Line > S().rows) {
          ScrollUp();
          shown.Line = S().rows;
        }
        Output(shown, request.data);
      } else {
        Output(reg, request.data);
      }
      break;
    case engine::kLvioWindowCreate:
    case engine::kLvioWindowRemove:
      result = Window(request.code, reg, request.block + sizeof reg, request.data);
      break;
    case engine::kLvioScreenSize:
      reg.Line = S().rows;
      reg.Column = S().columns;
      break;
    default:
      break;
  }
  std::memcpy(reply.image, &reg, sizeof reg);
  std::memcpy(reply.image + 148, &result, 2);
  return result;
}

}  // namespace

uint32_t LookUpKey(const std::vector<uint8_t>& table, KeyName name) {
  for (size_t at = 0; at + 18 <= table.size(); at += 18) {
    const uint8_t* r = table.data() + at;
    if (r[10] == 0) break;
    if (r[0] == name.modifier && r[1] == name.key) {
      uint32_t code = 0;
      std::memcpy(&code, r + 10, 4);
      return code;
    }
  }
  return 0;
}

bool ScreenStart() {
  Screen& s = S();
  if (s.started) return true;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  s.thread = std::thread(CursesThread);
  bool ok = false;
  RunOnCursesThread([&] {
    std::setlocale(LC_ALL, "");
    if (initscr() == nullptr) return;
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    if (has_colors()) {
      start_color();
      use_default_colors();
    }
    curs_set(0);
    erase();
    refresh();
    ok = true;
  });
  s.started = ok;
  if (!ok) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.stop = true;
    }
    s.cv.notify_all();
    s.thread.join();
  }
  return ok;
}

void ScreenEnd() {
  Screen& s = S();
  if (!s.started) return;
  RunOnCursesThread([&] {
    for (Popup& p : s.popups) delwin(p.saved);
    s.popups.clear();
    endwin();
  });
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
  }
  s.cv.notify_all();
  s.thread.join();
  s.started = false;
  for (const auto& [line, toError] : s.lastMessages) std::fprintf(toError ? stderr : stdout, "%s\n", line.c_str());
  s.lastMessages.clear();
}

void ScreenSetGeometry(uint16_t rows, uint16_t columns) {
  S().rows = rows;
  S().columns = columns;
}

void ScreenSetKeyTable(const std::vector<uint8_t>& table) { S().keys = table; }

uint16_t ScreenPerform(const FrontEndRequest& request, FrontEndReply& reply) {
  uint16_t result = 0;
  RunOnCursesThread([&] { result = Perform(request, reply); });
  return result;
}

}  // namespace zep::zeprun
