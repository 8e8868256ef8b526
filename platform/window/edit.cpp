// "Edit", single-line and multi-line: the text, a selection with an anchor and a caret, undo
// of the last replacement, margins, tab stops, a password character, scrolling that keeps the
// caret in view, the keyboard and the mouse, a context menu; EN_ notifications through
// WM_COMMAND. Lines of a multi-line edit end at CR LF; positions count characters.
#include <algorithm>
#include <mutex>

#include "platform/utf8.h"
#include "platform/window/caret.h"
#include "platform/window/control_base.h"
#include "platform/window/list_box.h"
#include "platform/window/menu.h"
#include "platform/window/metrics.h"

namespace zep::window {

using namespace detail;

namespace {

// The limit in force when none is set, and also the ceiling EM_LIMITTEXT clamps to, so a limit
// still fits a signed 32-bit answer. Like the other positions and lengths in the record it counts
// characters, not bytes.
constexpr int64_t kNoLimit = 0x7FFFFFFE;

// Guards the one text that the edits of this process share for cut, copy and paste. Clipboard()
// hands out a bare reference, so the lock has to be held from before the call until the reference
// is no longer used.
std::mutex clipboardMutex;
std::u32string& Clipboard() {
  static std::u32string text;
  return text;
}

// Turns UTF-8 into one char32_t per character, so that a position is a plain index. The lead byte
// gives the count of following bytes and each adds six bits: C3 A9 starts with v = 3 and becomes 3
// << 6 | 0x29 = 0xE9.
std::u32string Decode(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    char32_t v = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    // The last byte of the sequence must lie inside the string before the loop reads it. A
    // sequence cut off by the end gives one mark per byte: E2 82 at the end becomes two marks,
    // because the scan restarts at the next byte.
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      auto d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      ok = (d & 0xC0) == 0x80;
      v = (v << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);  // a byte that starts no character stands for itself as a mark
      ++i;
      continue;
    }
    out.push_back(v);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string Encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) platform::AppendUtf8(out, c);
  return out;
}

// The state of one edit. The positions index text and run from 0 to its size. The anchor stays
// where a selection began while the caret moves, so either may be the larger; Start and End put
// them in order, and equal values mean no selection.
struct EditRecord : ControlRecord {
  std::u32string text;
  int64_t anchor = 0;
  int64_t caret = 0;
  int64_t limit = kNoLimit;
  // The whole text before the last undoable replacement, not a difference. Undo exchanges it with
  // text, together with the two saved positions.
  std::u32string undoText;
  int64_t undoAnchor = 0, undoCaret = 0;
  bool canUndo = false;
  bool modified = false;
  char32_t password = 0;
  int leftMargin = 1, rightMargin = 1;
  bool haveRect = false;
  RECT rect;  // the formatting rectangle, when set by EM_SETRECT
  std::vector<int> tabStops;  // dialog units; empty: every 32
  int scrollX = 0;             // pixels scrolled off at the left
  int64_t firstLine = 0;       // multi-line: the top line shown
  bool dragging = false;
  bool rightDown = false;
  int64_t Start() const { return std::min(anchor, caret); }
  int64_t End() const { return std::max(anchor, caret); }
};

bool Multi(HWND hwnd) { return (StyleOf(hwnd) & ES_MULTILINE) != 0; }

// The starts of the lines: 0 and every position after a CR LF.
std::vector<int64_t> LineStarts(const EditRecord& r, bool multi) {
  // The list has at least the 0, so callers may index the line LineOf finds without testing for
  // empty. A CR or LF alone starts no line, and a final CR LF gives an empty last line: "ab\r\n"
  // yields 0 and 4.
  std::vector<int64_t> starts{0};
  if (!multi) return starts;
  for (size_t i = 0; i + 1 < r.text.size(); ++i) {
    if (r.text[i] == U'\r' && r.text[i + 1] == U'\n') starts.push_back(static_cast<int64_t>(i) + 2);
  }
  return starts;
}

int64_t LineOf(const std::vector<int64_t>& starts, int64_t pos) {
  auto it = std::upper_bound(starts.begin(), starts.end(), pos);
  return static_cast<int64_t>(it - starts.begin()) - 1;
}

int64_t LineEnd(const EditRecord& r, const std::vector<int64_t>& starts, int64_t line) {
  if (line + 1 < static_cast<int64_t>(starts.size())) return starts[static_cast<size_t>(line) + 1] - 2;
  return static_cast<int64_t>(r.text.size());
}

// What is drawn for a stretch of text: the password character in its place.
std::string Shown(const EditRecord& r, int64_t from, int64_t to) {
  std::u32string_view part(r.text.data() + from, static_cast<size_t>(to - from));
  // One password character stands for each real one, so positions still match what is drawn, and
  // the widths measured are those of the mask rather than of the hidden text.
  if (r.password) return Encode(std::u32string(part.size(), r.password));
  return Encode(part);
}

struct Metrics {
  RECT format;
  int lineHeight = 13;
  int aveChar = 6;
};

// Measures with the font selected in dc, so the control's font must be selected first, as DcFor
// and Paint do. A rectangle from EM_SETRECT replaces the margins altogether; otherwise the area is
// the client rectangle less the margins and one pixel at the top.
Metrics MetricsOf(HWND hwnd, EditRecord& r, HDC dc) {
  Metrics m;
  TEXTMETRIC tm;
  GetTextMetrics(dc, tm);
  m.lineHeight = tm.tmHeight > 0 ? tm.tmHeight : 13;
  m.aveChar = tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 6;
  if (r.haveRect) {
    m.format = r.rect;
  } else {
    RECT c;
    GetClientRect(hwnd, c);
    m.format = RECT{c.left + r.leftMargin, c.top + 1, c.right - r.rightMargin, c.bottom};
  }
  return m;
}

// The width of a line's text from its start to pos, with tabs expanded in a multi-line edit.
int WidthTo(HDC dc, const EditRecord& r, int64_t lineStart, int64_t pos, bool multi, const Metrics& m) {
  if (!multi) return TextWidth(dc, Shown(r, lineStart, pos));
  int x = 0;
  int64_t run = lineStart;
  for (int64_t i = lineStart; i < pos; ++i) {
    if (r.text[static_cast<size_t>(i)] != U'\t') continue;
    // The text since the last tab is measured in one piece, then x jumps to the next stop. Stops
    // are reckoned from the start of the line, so the width of a tab depends on what stands before
    // it.
    x += TextWidth(dc, Shown(r, run, i));
    int next = NextTabStop(x, r.tabStops, m.aveChar);
    x = next;
    run = i + 1;
  }
  return x + TextWidth(dc, Shown(r, run, pos));
}

// A device context for measuring outside WM_PAINT, with the control's font selected for as long as
// the object lives. The members are initialised in the order declared and old needs dc, so dc must
// stay above it. The destructor puts the old font back before it deletes the context.
struct DcFor {
  HWND hwnd;
  HDC dc;
  HFONT old;
  explicit DcFor(HWND h) : hwnd(h), dc(CreateIC()), old(SelectControlFont(h, dc)) {}
  ~DcFor() {
    SelectObject(dc, old);
    DeleteDC(dc);
  }
};

// The top left corner of the character at pos in client coordinates, with scrolling taken off, so
// it may lie outside the client area. Caret placement, hit testing and painting all go through
// here, which keeps them in agreement.
POINT PosFromChar(HWND hwnd, EditRecord& r, HDC dc, int64_t pos) {
  bool multi = Multi(hwnd);
  Metrics m = MetricsOf(hwnd, r, dc);
  auto starts = LineStarts(r, multi);
  int64_t line = LineOf(starts, pos);
  int x = WidthTo(dc, r, starts[static_cast<size_t>(line)], pos, multi, m);
  uint32_t align = StyleOf(hwnd) & (ES_CENTER | ES_RIGHT);
  if (align && !multi) {
    int whole = WidthTo(dc, r, 0, static_cast<int64_t>(r.text.size()), false, m);
    int room = m.format.Width() - whole;
    // Alignment applies while the whole text fits: 40 pixels of text in 100 move right by 30 when
    // centred and by 60 when right-aligned. A text that is too wide starts at the left, so that
    // scrollX can work on it.
    if (room > 0) x += (align & ES_CENTER) ? room / 2 : room;
  }
  return POINT{m.format.left + x - r.scrollX, m.format.top + static_cast<int>(line - r.firstLine) * m.lineHeight};
}

// The position nearest to a point: first the line from y, then the position on that line whose x
// is closest. Each candidate is measured by PosFromChar, so tabs, alignment and scrolling are
// accounted for. On a tie the earlier position stays.
int64_t CharFromPos(HWND hwnd, EditRecord& r, HDC dc, POINT p) {
  bool multi = Multi(hwnd);
  Metrics m = MetricsOf(hwnd, r, dc);
  auto starts = LineStarts(r, multi);
  int64_t line = multi ? r.firstLine + (p.y - m.format.top) / std::max(1, m.lineHeight) : 0;
  // Integer division rounds towards zero, so a point 5 pixels above the text with lines of 13
  // would still count as the top line. Choosing the line before it lets a drag above the edge
  // scroll upwards.
  if (p.y < m.format.top && multi) line = r.firstLine - 1;
  line = std::clamp<int64_t>(line, 0, static_cast<int64_t>(starts.size()) - 1);
  int64_t from = starts[static_cast<size_t>(line)], to = LineEnd(r, starts, line);
  int64_t best = from;
  int bestDistance = 1 << 30;
  // The end of the line is a candidate too, so a click to the right of the text lands after its
  // last character.
  for (int64_t i = from; i <= to; ++i) {
    int x = PosFromChar(hwnd, r, dc, i).x;
    int d = std::abs(x - p.x);
    if (d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

void PlaceCaret(HWND hwnd, EditRecord& r) {
  // The caret is created on WM_SETFOCUS and destroyed on WM_KILLFOCUS; without the focus it may
  // belong to another window and must not be moved.
  if (!r.focused) return;
  DcFor d(hwnd);
  POINT p = PosFromChar(hwnd, r, d.dc, r.caret);
  SetCaretPos(p.x, p.y);
}

// Scrolls so that the caret is in view.
void ScrollToCaret(HWND hwnd, EditRecord& r) {
  DcFor d(hwnd);
  Metrics m = MetricsOf(hwnd, r, d.dc);
  bool multi = Multi(hwnd);
  auto starts = LineStarts(r, multi);
  if (multi) {
    int64_t line = LineOf(starts, r.caret);
    int64_t rows = std::max<int64_t>(1, m.format.Height() / std::max(1, m.lineHeight));
    if (line < r.firstLine) r.firstLine = line;
    if (line >= r.firstLine + rows) r.firstLine = line - rows + 1;
  }
  int64_t lineStart = starts[static_cast<size_t>(LineOf(starts, r.caret))];
  int x = WidthTo(d.dc, r, lineStart, r.caret, multi, m);
  // One pixel is kept free so that a caret after the last character that fits is still visible.
  int width = std::max(1, m.format.Width() - 1);
  // Scrolling goes a third of the width further than needed, so that typing does not scroll on
  // every key. With width 90 and x 120 scrollX becomes 60, and the caret stands at 60. To the
  // left, x 100 with scrollX 120 gives 70, and the caret stands at 30.
  if (x - r.scrollX > width) r.scrollX = x - width + width / 3;
  if (x < r.scrollX) r.scrollX = std::max(0, x - width / 3);
  // A caret that is visible without scrolling brings the text back to its left edge, even when
  // scrollX alone would have kept it in view.
  if (x <= width) r.scrollX = std::min(r.scrollX, 0);
}

// The scrolling comes first, because PlaceCaret works out the caret's point from scrollX and
// firstLine.
void Refresh(HWND hwnd, EditRecord& r) {
  ScrollToCaret(hwnd, r);
  InvalidateRect(hwnd, nullptr, true);
  PlaceCaret(hwnd, r);
}

// Gives the window its UTF-8 copy of the text. It calls DefWindowProc directly: sent as a message,
// WM_SETTEXT would reach EditProc, which resets the caret and undo and calls Changed, and that
// comes back here without end.
void SyncWindowText(HWND hwnd, EditRecord& r) {
  std::string utf8 = Encode(r.text);
  DefWindowProc(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(utf8.c_str()));
}

// The last step of every change to the text once the window exists. The record must hold the new
// text already, since the parent may ask for it in either notification: EN_UPDATE goes out before
// the redraw is requested, EN_CHANGE after it.
void Changed(HWND hwnd, EditRecord& r) {
  SyncWindowText(hwnd, r);
  NotifyCommand(hwnd, EN_UPDATE);
  Refresh(hwnd, r);
  NotifyCommand(hwnd, EN_CHANGE);
}

// Whether a text still fits where the style does not let the control scroll.
bool Fits(HWND hwnd, EditRecord& r, const std::u32string& text) {
  uint32_t style = StyleOf(hwnd);
  bool multi = (style & ES_MULTILINE) != 0;
  if (!multi && (style & ES_AUTOHSCROLL)) return true;
  if (multi && (style & ES_AUTOVSCROLL)) return true;
  DcFor d(hwnd);
  // A scratch record carries the candidate text, so it can be measured before the real one
  // changes. The formatting area still comes from r, whose margins and rectangle decide it.
  EditRecord probe;
  probe.text = text;
  probe.password = r.password;
  probe.tabStops = r.tabStops;
  Metrics m = MetricsOf(hwnd, r, d.dc);
  if (!multi) return WidthTo(d.dc, probe, 0, static_cast<int64_t>(text.size()), false, m) <= m.format.Width();
  auto starts = LineStarts(probe, true);
  // A multi-line edit is tested by its number of lines: a height of 40 takes three lines of 13 but
  // not four. An area lower than one line still takes one, or nothing could be typed.
  return static_cast<int64_t>(starts.size()) * m.lineHeight <= std::max(m.format.Height(), m.lineHeight);
}

std::u32string Cased(HWND hwnd, std::u32string s) {
  uint32_t style = StyleOf(hwnd);
  for (char32_t& c : s) {
    // Only ASCII letters change case, as the C functions take no values outside the range of a
    // byte. ES_UPPERCASE wins when both styles are set.
    if (c < 0x80) {
      if (style & ES_UPPERCASE) c = static_cast<char32_t>(std::toupper(static_cast<int>(c)));
      else if (style & ES_LOWERCASE) c = static_cast<char32_t>(std::tolower(static_cast<int>(c)));
    }
  }
  return s;
}

// Replaces the selection with text, keeping what it replaced for undo; cut to the limit and
// to what fits. False when nothing of it could go in.
bool Replace(HWND hwnd, EditRecord& r, std::u32string text, bool undoable, bool notify = true) {
  int64_t start = r.Start(), end = r.End();
  // What the selection holds is freed first: limit 10, text 8 and 3 selected leave room for 5. The
  // result is negative when the text is already over the limit, which a lowered limit or
  // WM_SETTEXT can cause; it then counts as 0 and the selection can still be removed.
  int64_t room = r.limit - (static_cast<int64_t>(r.text.size()) - (end - start));
  bool cut = false;
  if (static_cast<int64_t>(text.size()) > std::max<int64_t>(room, 0)) {
    text.resize(static_cast<size_t>(std::max<int64_t>(room, 0)));
    cut = true;
  }
  std::u32string next = r.text.substr(0, static_cast<size_t>(start)) + text + r.text.substr(static_cast<size_t>(end));
  // Characters are dropped from the end until the result fits. The loop stops once nothing is left
  // to insert, so a deletion goes through even when the remaining text does not fit.
  while (!text.empty() && !Fits(hwnd, r, next)) {
    text.pop_back();
    next = r.text.substr(0, static_cast<size_t>(start)) + text + r.text.substr(static_cast<size_t>(end));
    cut = true;
  }
  // Sent at most once per call, for the limit and the fit alike, and while the record still holds
  // the old text.
  if (cut) NotifyCommand(hwnd, EN_MAXTEXT);
  // An empty text with a selection is a deletion and goes on; that is how the cut, clear, Delete
  // and Backspace paths remove text. With no selection either there is nothing to do, and undo and
  // the modified flag stay as they were.
  if (text.empty() && start == end) return false;
  if (undoable) {
    r.undoText = r.text, r.undoAnchor = r.anchor, r.undoCaret = r.caret;
    r.canUndo = true;
  }
  r.text = std::move(next);
  r.anchor = r.caret = start + static_cast<int64_t>(text.size());
  r.modified = true;
  if (notify) Changed(hwnd, r);
  return true;
}

// Exchanges the present state with the saved one and leaves canUndo set, so a second call redoes.
// After typing c behind "ab" the first call gives "ab" with the caret at 2, the next "abc" with
// the caret at 3.
void Undo(HWND hwnd, EditRecord& r) {
  if (!r.canUndo) return;
  std::swap(r.text, r.undoText);
  int64_t a = r.anchor, c = r.caret;
  r.anchor = r.undoAnchor, r.caret = r.undoCaret;
  r.undoAnchor = a, r.undoCaret = c;
  r.anchor = std::min<int64_t>(r.anchor, static_cast<int64_t>(r.text.size()));
  r.caret = std::min<int64_t>(r.caret, static_cast<int64_t>(r.text.size()));
  r.modified = true;
  Changed(hwnd, r);
}

// A password edit gives nothing away, and an empty selection leaves the shared text as it was.
// Callers that cut must copy before they call Replace, which collapses the selection.
void Copy(const EditRecord& r) {
  if (r.password || r.Start() == r.End()) return;
  std::lock_guard lock(clipboardMutex);
  Clipboard() = r.text.substr(static_cast<size_t>(r.Start()), static_cast<size_t>(r.End() - r.Start()));
}

bool ReadOnly(HWND hwnd) { return (StyleOf(hwnd) & ES_READONLY) != 0; }

void Paste(HWND hwnd, EditRecord& r) {
  if (ReadOnly(hwnd)) return;
  std::u32string text;
  {
    // The text is copied out and the lock released before Replace runs. Replace notifies the
    // parent, whose handler could lead back to the clipboard on the same thread, and this mutex
    // cannot be locked twice.
    std::lock_guard lock(clipboardMutex);
    text = Clipboard();
  }
  if (!Multi(hwnd)) {
    // A single line takes the clipboard's first line.
    auto cr = text.find_first_of(U"\r\n");
    if (cr != std::u32string::npos) text.resize(cr);
  }
  Replace(hwnd, r, Cased(hwnd, text), true);
}

// With extend the anchor stays and the selection grows or shrinks; without it the anchor follows
// and the selection is gone. The target is clamped here, so callers may pass a position one step
// outside the text.
void MoveCaret(HWND hwnd, EditRecord& r, int64_t to, bool extend) {
  to = std::clamp<int64_t>(to, 0, static_cast<int64_t>(r.text.size()));
  r.caret = to;
  if (!extend) r.anchor = to;
  Refresh(hwnd, r);
}

// Words are parted by blanks, tabs and line ends alone, so punctuation belongs to the word: "a,b"
// is one.
bool IsWordChar(char32_t c) { return c != U' ' && c != U'\t' && c != U'\r' && c != U'\n'; }

// Skips the blanks before pos, then the word before them, and stops at its first character. In
// "one two" it goes from 7 to 4, and from 4 to 0.
int64_t WordLeft(const EditRecord& r, int64_t pos) {
  while (pos > 0 && !IsWordChar(r.text[static_cast<size_t>(pos) - 1])) --pos;
  while (pos > 0 && IsWordChar(r.text[static_cast<size_t>(pos) - 1])) --pos;
  return pos;
}

// Skips the rest of the word, then the blanks after it, so it stops where the next word starts: in
// "one two" from 0 to 4.
int64_t WordRight(const EditRecord& r, int64_t pos) {
  int64_t n = static_cast<int64_t>(r.text.size());
  while (pos < n && IsWordChar(r.text[static_cast<size_t>(pos)])) ++pos;
  while (pos < n && !IsWordChar(r.text[static_cast<size_t>(pos)])) ++pos;
  return pos;
}

// Handles a key and returns true, or returns false so that EditProc passes it to DefWindowProc.
// starts, line and n describe the text on entry and are not refreshed, so they must not be used
// after a Replace.
bool KeyDown(HWND hwnd, EditRecord& r, WPARAM key) {
  bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0, control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  bool multi = Multi(hwnd);
  auto starts = LineStarts(r, multi);
  int64_t line = LineOf(starts, r.caret);
  int64_t n = static_cast<int64_t>(r.text.size());
  auto step = [&](int64_t pos, int d) {
    // CR LF counts as one step.
    if (d < 0 && pos >= 2 && r.text[static_cast<size_t>(pos) - 1] == U'\n' && r.text[static_cast<size_t>(pos) - 2] == U'\r') return pos - 2;
    if (d > 0 && pos + 1 < n && r.text[static_cast<size_t>(pos)] == U'\r' && r.text[static_cast<size_t>(pos) + 1] == U'\n') return pos + 2;
    // This may give -1 or n + 1; MoveCaret clamps it, and the Delete key tests for the end before
    // it steps.
    return pos + d;
  };
  // Turns the target line into a point at the caret's present x and lets CharFromPos choose, so
  // the caret moves straight in pixels whatever the character widths. The x is not remembered
  // between keys: after a short line the caret goes on from that line's column.
  auto toLine = [&](int64_t target) {
    DcFor d(hwnd);
    POINT at = PosFromChar(hwnd, r, d.dc, r.caret);
    Metrics m = MetricsOf(hwnd, r, d.dc);
    target = std::clamp<int64_t>(target, 0, static_cast<int64_t>(starts.size()) - 1);
    at.y = m.format.top + static_cast<int>(target - r.firstLine) * m.lineHeight;
    return CharFromPos(hwnd, r, d.dc, at);
  };
  switch (key) {
    case VK_LEFT:
      // Without Shift a selection collapses to the side of the arrow and the caret goes no
      // further: with 2 to 5 selected, Left gives 2 and Right gives 5.
      if (!shift && r.anchor != r.caret) MoveCaret(hwnd, r, r.Start(), false);
      else MoveCaret(hwnd, r, control ? WordLeft(r, r.caret) : step(r.caret, -1), shift);
      return true;
    case VK_RIGHT:
      if (!shift && r.anchor != r.caret) MoveCaret(hwnd, r, r.End(), false);
      else MoveCaret(hwnd, r, control ? WordRight(r, r.caret) : step(r.caret, 1), shift);
      return true;
    case VK_HOME:
      MoveCaret(hwnd, r, control ? 0 : starts[static_cast<size_t>(line)], shift);
      return true;
    case VK_END:
      MoveCaret(hwnd, r, control ? n : LineEnd(r, starts, line), shift);
      return true;
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT: {
      if (!multi) {
        // A single line treats Up and Down as Left and Right.
        if (key == VK_UP) return KeyDown(hwnd, r, VK_LEFT);
        if (key == VK_DOWN) return KeyDown(hwnd, r, VK_RIGHT);
        // Page Up and Page Down do nothing in a single line but count as handled.
        return true;
      }
      DcFor d(hwnd);
      Metrics m = MetricsOf(hwnd, r, d.dc);
      int64_t rows = std::max<int64_t>(1, m.format.Height() / std::max(1, m.lineHeight));
      int64_t delta = key == VK_UP ? -1 : key == VK_DOWN ? 1 : key == VK_PRIOR ? -rows : rows;
      MoveCaret(hwnd, r, toLine(line + delta), shift);
      return true;
    }
    case VK_DELETE:
      if (ReadOnly(hwnd)) return true;
      if (shift) {
        Copy(r);
        Replace(hwnd, r, U"", true);
        return true;
      }
      if (r.anchor == r.caret) {
        if (r.caret >= n) return true;
        // With nothing selected the caret steps over the next character while the anchor stays,
        // which makes a selection for Replace to delete. A CR LF is taken whole, so no half of a
        // line end is left behind.
        r.caret = step(r.caret, 1);
      }
      Replace(hwnd, r, U"", true);
      return true;
    case VK_INSERT:
      if (control) Copy(r);
      else if (shift) Paste(hwnd, r);
      return true;
    default: return false;
  }
}

// Takes characters after keyboard translation, in which Ctrl+C, V, X and Z arrive as the control
// codes 3, 22, 24 and 26 and Backspace as 8. Copying works in a read-only edit; the branches that
// change the text check for that style or leave it to Paste.
void Char(HWND hwnd, EditRecord& r, char32_t c) {
  uint32_t style = StyleOf(hwnd);
  bool multi = (style & ES_MULTILINE) != 0;
  switch (c) {
    case 3: Copy(r); return;
    case 22: Paste(hwnd, r); return;
    case 24:
      // A password edit ignores the cut: Copy would refuse the text, and deleting it then would
      // lose it.
      if (!ReadOnly(hwnd) && !r.password) {
        Copy(r);
        Replace(hwnd, r, U"", true);
      }
      return;
    case 26: Undo(hwnd, r); return;
    case 8:
      if (ReadOnly(hwnd)) return;
      if (r.anchor == r.caret) {
        if (r.caret == 0) return;
        int64_t back = r.caret - 1;
        if (back >= 1 && r.text[static_cast<size_t>(back)] == U'\n' && r.text[static_cast<size_t>(back) - 1] == U'\r') --back;
        // Moving the anchor back selects the character before the caret, or both halves of a CR
        // LF, and Replace deletes it.
        r.anchor = back;
      }
      Replace(hwnd, r, U"", true);
      return;
    case U'\r':
    case U'\n':
      if (!multi || ReadOnly(hwnd)) return;
      if (!(style & ES_WANTRETURN) && !(GetKeyState(VK_CONTROL) & 0x8000) && c == U'\r') {
        // Without ES_WANTRETURN a dialog's Enter is its default button's; outside a dialog the
        // edit still takes it.
      }
      // CR and LF both enter the text as the pair, since LineStarts breaks lines at nothing else.
      Replace(hwnd, r, U"\r\n", true);
      return;
    case U'\t':
      if (multi && !ReadOnly(hwnd)) Replace(hwnd, r, U"\t", true);
      return;
    default: break;
  }
  if (c < 32 || ReadOnly(hwnd)) return;
  if ((style & ES_NUMBER) && (c < U'0' || c > U'9')) return;
  Replace(hwnd, r, Cased(hwnd, std::u32string(1, c)), true);
}

void Paint(HWND hwnd, EditRecord& r, HDC dc) {
  uint32_t style = StyleOf(hwnd);
  bool multi = (style & ES_MULTILINE) != 0;
  bool enabled = IsWindowEnabled(hwnd);
  UINT colourMessage = (style & ES_READONLY) || !enabled ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
  HBRUSH back = ControlColour(hwnd, dc, colourMessage);
  RECT client;
  GetClientRect(hwnd, client);
  FillRect(dc, client, back);
  HFONT old = SelectControlFont(hwnd, dc);
  Metrics m = MetricsOf(hwnd, r, dc);
  // SetTextColor returns the colour it replaces, so setting 0 and putting the answer back reads
  // the colour the context holds after ControlColour. A disabled edit uses the system grey
  // instead.
  COLORREF ink = enabled ? SetTextColor(dc, 0) : GetSysColor(COLOR_GRAYTEXT);
  if (enabled) SetTextColor(dc, ink);
  bool showSelection = r.focused || (style & ES_NOHIDESEL);
  auto starts = LineStarts(r, multi);
  // One row more than fits whole, so that a line cut off at the bottom is drawn too: a height of
  // 60 with lines of 13 gives 4 + 1.
  int64_t rows = multi ? std::max<int64_t>(1, m.format.Height() / std::max(1, m.lineHeight) + 1) : 1;
  for (int64_t line = r.firstLine; line < static_cast<int64_t>(starts.size()) && line < r.firstLine + rows; ++line) {
    int64_t from = starts[static_cast<size_t>(line)], to = LineEnd(r, starts, line);
    int y = m.format.top + static_cast<int>(line - r.firstLine) * m.lineHeight;
    // Runs without tabs, each drawn where WidthTo puts it; the selected part highlighted.
    int64_t run = from;
    // A run ends at a tab, at either end of a shown selection and at the end of the line; i goes
    // up to and including that end to draw the last one. With 2 to 4 of "abcdef" selected the runs
    // are "ab", "cd" and "ef".
    for (int64_t i = from; i <= to; ++i) {
      bool tab = i < to && r.text[static_cast<size_t>(i)] == U'\t';
      bool edge = i == r.Start() || i == r.End();
      if (i < to && !tab && !(edge && showSelection)) continue;
      if (i > run) {
        int x0 = PosFromChar(hwnd, r, dc, run).x, x1 = PosFromChar(hwnd, r, dc, i).x;
        // Runs are split at both ends of the selection, so each lies wholly inside or outside it
        // and these comparisons settle which.
        bool selected = showSelection && run >= r.Start() && i <= r.End() && r.Start() != r.End();
        RECT box{x0, y, x1, y + m.lineHeight};
        if (selected) FillRect(dc, box, GetSysColorBrush(COLOR_HIGHLIGHT));
        DrawLabel(dc, Shown(r, run, i), RECT{x0, y, x1 + 2, y + m.lineHeight}, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP,
                  selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ink);
      }
      // A tab draws no text, but a selected one still has its gap filled, or the highlight would
      // have a hole.
      if (tab && showSelection && i >= r.Start() && i < r.End()) {
        int x0 = PosFromChar(hwnd, r, dc, i).x, x1 = PosFromChar(hwnd, r, dc, i + 1).x;
        FillRect(dc, RECT{x0, y, x1, y + m.lineHeight}, GetSysColorBrush(COLOR_HIGHLIGHT));
      }
      run = tab ? i + 1 : i;
    }
  }
  SelectObject(dc, old);
}

void ContextMenu(HWND hwnd, EditRecord& r, POINT screen) {
  // The point -1, -1 means the menu was asked for from the keyboard; it then opens at the middle
  // of the window.
  if (screen.x == -1 && screen.y == -1) {
    RECT w;
    GetWindowRect(hwnd, w);
    screen = POINT{w.left + w.Width() / 2, w.top + w.Height() / 2};
  }
  bool readOnly = ReadOnly(hwnd), selected = r.Start() != r.End();
  bool havePaste;
  {
    std::lock_guard lock(clipboardMutex);
    havePaste = !Clipboard().empty();
  }
  HMENU menu = CreatePopupMenu();
  // Each item's id is the message that carries it out, so the choice can be sent straight back to
  // the edit. A new item needs a message of its own or a case after TrackPopupMenu.
  AppendMenu(menu, r.canUndo && !readOnly ? MF_STRING : MF_GRAYED, WM_UNDO, "&Undo");
  AppendMenu(menu, MF_SEPARATOR, 0, "");
  AppendMenu(menu, selected && !readOnly && !r.password ? MF_STRING : MF_GRAYED, WM_CUT, "Cu&t");
  AppendMenu(menu, selected && !r.password ? MF_STRING : MF_GRAYED, WM_COPY, "&Copy");
  AppendMenu(menu, havePaste && !readOnly ? MF_STRING : MF_GRAYED, WM_PASTE, "&Paste");
  AppendMenu(menu, selected && !readOnly ? MF_STRING : MF_GRAYED, WM_CLEAR, "&Delete");
  AppendMenu(menu, MF_SEPARATOR, 0, "");
  bool all = r.Start() == 0 && r.End() == static_cast<int64_t>(r.text.size());
  AppendMenu(menu, r.text.empty() || all ? MF_GRAYED : MF_STRING, EM_SETSEL, "Select &All");
  int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, hwnd);
  DestroyMenu(menu);
  // Select All needs its range in the parameters, so it is sent apart from the others. An answer
  // of 0 means that nothing was chosen.
  if (chosen == static_cast<int>(EM_SETSEL)) SendMessage(hwnd, EM_SETSEL, 0, -1);
  else if (chosen) SendMessage(hwnd, static_cast<UINT>(chosen), 0, 0);
}

// WM_SETTEXT is taken first, then CommonMessage may answer, and the switch handles the rest. A
// window without a record goes to DefWindowProc. Most cases change the record through Replace,
// MoveCaret or Refresh, which see to scrolling and redrawing.
LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETTEXT) {
    auto r = RecordOf<EditRecord>(hwnd);
    if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
    const char* text = reinterpret_cast<const char*>(lParam);
    r->text = Decode(text ? text : "");
    // A text set from outside starts afresh: caret at 0, no undo, not modified, scrolled to the
    // start. The parent is still notified through Changed.
    r->anchor = r->caret = 0;
    r->canUndo = false;
    r->modified = false;
    r->scrollX = 0;
    r->firstLine = 0;
    Changed(hwnd, *r);
    return 1;
  }
  LRESULT result = 0;
  if (CommonMessage<EditRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<EditRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  bool multi = Multi(hwnd);
  switch (message) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
      r->text = Decode(cs && cs->lpszName ? cs->lpszName : "");
      if (StyleOf(hwnd) & ES_PASSWORD) r->password = U'*';
      // The first text is stored without Changed, so creating an edit sends no EN_UPDATE or
      // EN_CHANGE.
      SyncWindowText(hwnd, *r);
      return 0;
    }
    case WM_GETTEXT: {
      std::string utf8 = Encode(r->text);
      return CopyOut(utf8, reinterpret_cast<char*>(lParam), static_cast<int64_t>(std::min<WPARAM>(wParam, 0x7FFFFFFF)));
    }
    // The length in UTF-8 bytes, as WM_GETTEXT delivers them, while selections and limits count
    // characters: "é" is 2 here and one position there.
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(Encode(r->text).size());
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, ps);
      // The caret is hidden while the text under it is redrawn and shown again afterwards. The two
      // calls add up, so each hide needs its show.
      if (r->focused) HideCaret(hwnd);
      Paint(hwnd, *r, dc);
      EndPaint(hwnd, ps);
      if (r->focused) ShowCaret(hwnd);
      return 0;
    }
    // Paint fills the whole client area itself; erasing it beforehand would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SIZE: Refresh(hwnd, *r); return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      if (multi) {
        bool tab = msg && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB;
        bool enter = msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN;
        bool escape = msg && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE;
        // A multi-line edit asks for every key except Tab, Escape and, without ES_WANTRETURN,
        // Enter. Those stay with the dialog, so the user can leave the edit or press the default
        // button.
        if (!tab && !escape && (!enter || (StyleOf(hwnd) & ES_WANTRETURN))) code |= DLGC_WANTALLKEYS;
      }
      return code;
    }
    case WM_SETFOCUS: {
      // This must be set before PlaceCaret, which does nothing for an edit without the focus. The
      // redraw below brings out a selection that was hidden until now.
      r->focused = true;
      DcFor d(hwnd);
      CreateCaret(hwnd, 0, 1, FontHeight(d.dc));
      PlaceCaret(hwnd, *r);
      ShowCaret(hwnd);
      InvalidateRect(hwnd, nullptr, true);
      NotifyCommand(hwnd, EN_SETFOCUS);
      return 0;
    }
    case WM_KILLFOCUS:
      r->focused = false;
      r->dragging = false;
      DestroyCaret();
      InvalidateRect(hwnd, nullptr, true);
      NotifyCommand(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // The key is offered to ForwardComboEditKey first, and one it takes does not move the caret
      // here. System keys never reach KeyDown.
      if (ForwardComboEditKey(hwnd, message, wParam)) return 0;
      if (message == WM_KEYDOWN && KeyDown(hwnd, *r, wParam)) return 0;
      return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_CHAR:
      if ((wParam == U'\r' || wParam == 27) && !multi && ForwardComboEditKey(hwnd, WM_KEYDOWN, wParam == U'\r' ? VK_RETURN : VK_ESCAPE)) return 0;
      Char(hwnd, *r, static_cast<char32_t>(wParam)); return 0;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      DcFor d(hwnd);
      int64_t at = CharFromPos(hwnd, *r, d.dc, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      MoveCaret(hwnd, *r, at, (wParam & MK_SHIFT) != 0);
      r->dragging = true;
      // The capture keeps mouse moves and the button's release coming when the pointer leaves the
      // window during a drag.
      SetCapture(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (r->dragging) {
        DcFor d(hwnd);
        int64_t at = CharFromPos(hwnd, *r, d.dc, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        if (at != r->caret) MoveCaret(hwnd, *r, at, true);
      }
      return 0;
    case WM_LBUTTONUP:
      if (r->dragging) {
        r->dragging = false;
        ReleaseCapture();
      }
      return 0;
    // When another window takes the capture no release will arrive here, so the drag ends now.
    case WM_CAPTURECHANGED: r->dragging = false; return 0;
    case WM_LBUTTONDBLCLK: {
      DcFor d(hwnd);
      int64_t at = CharFromPos(hwnd, *r, d.dc, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      // Both ends grow from the clicked position to the word's borders: in "one two" a double
      // click at 5 selects 4 to 7. Among several blanks neither end moves and the selection is
      // empty.
      int64_t from = at, to = at;
      while (from > 0 && IsWordChar(r->text[static_cast<size_t>(from) - 1])) --from;
      while (to < static_cast<int64_t>(r->text.size()) && IsWordChar(r->text[static_cast<size_t>(to)])) ++to;
      r->anchor = from;
      MoveCaret(hwnd, *r, to, true);
      return 0;
    }
    case WM_RBUTTONDOWN:
      r->rightDown = true;
      if (GetFocus() != hwnd) SetFocus(hwnd);
      return 0;
    case WM_RBUTTONUP:
      // The menu opens for a press that reached the edit.
      if (r->rightDown) {
        r->rightDown = false;
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(hwnd, p);
        SendMessage(hwnd, WM_CONTEXTMENU, hwnd, MAKELPARAM(p.x, p.y));
      }
      return 0;
    case WM_CONTEXTMENU: ContextMenu(hwnd, *r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}); return 0;
    case WM_CUT:
      if (!ReadOnly(hwnd) && !r->password) {
        Copy(*r);
        Replace(hwnd, *r, U"", true);
      }
      return 0;
    case WM_COPY: Copy(*r); return 0;
    case WM_PASTE: Paste(hwnd, *r); return 0;
    case WM_CLEAR:
      if (!ReadOnly(hwnd)) Replace(hwnd, *r, U"", true);
      return 0;
    case WM_UNDO:
    case EM_UNDO: {
      bool could = r->canUndo;
      Undo(hwnd, *r);
      return could;
    }
    case EM_CANUNDO: return r->canUndo;
    case EM_EMPTYUNDOBUFFER: r->canUndo = false; return 0;
    case EM_GETMODIFY: return r->modified;
    case EM_SETMODIFY: r->modified = wParam != 0; return 0;
    case EM_GETSEL: {
      auto start = static_cast<uint32_t>(r->Start()), end = static_cast<uint32_t>(r->End());
      if (auto* p = reinterpret_cast<uint32_t*>(wParam)) *p = start;
      if (auto* p = reinterpret_cast<uint32_t*>(lParam)) *p = end;
      // The packed answer has 16 bits for each end, so it is -1 when either is larger. The
      // pointers have received the full values by then.
      return start > 0xFFFF || end > 0xFFFF ? -1 : MAKELPARAM(static_cast<int32_t>(start), static_cast<int32_t>(end));
    }
    case EM_SETSEL: {
      int64_t n = static_cast<int64_t>(r->text.size());
      // Cutting to 32 bits makes a -1 negative whether or not the caller widened it with its sign.
      // 0 and -1 select everything, with the caret at the end; a start of -1 drops the selection
      // at the caret.
      auto start = static_cast<int64_t>(static_cast<int32_t>(wParam)), end = static_cast<int64_t>(static_cast<int32_t>(lParam));
      if (start == -1) {
        r->anchor = r->caret;  // no selection
      } else {
        if (end < 0) end = n;
        r->anchor = std::clamp<int64_t>(start, 0, n);
        r->caret = std::clamp<int64_t>(end, 0, n);
      }
      Refresh(hwnd, *r);
      return 0;
    }
    case EM_REPLACESEL: {
      const char* text = reinterpret_cast<const char*>(lParam);
      if (!text) return 0;
      std::u32string t = Decode(text);
      if (!multi) {
        auto cr = t.find_first_of(U"\r\n");
        if (cr != std::u32string::npos) t.resize(cr);
      }
      Replace(hwnd, *r, t, wParam != 0);
      return 0;
    }
    case EM_LIMITTEXT:
      // 0 removes the limit. A text already longer is not cut; the limit acts on the next Replace.
      r->limit = wParam == 0 ? kNoLimit : static_cast<int64_t>(std::min<WPARAM>(wParam, kNoLimit));
      return 0;
    case EM_GETLIMITTEXT: return r->limit;
    case EM_GETLINECOUNT: return static_cast<LRESULT>(LineStarts(*r, multi).size());
    case EM_LINEFROMCHAR: {
      auto starts = LineStarts(*r, multi);
      auto index = static_cast<int64_t>(static_cast<int32_t>(wParam));
      // A negative index asks for the line where the selection starts, and one beyond the end
      // gives the last line.
      int64_t pos = index < 0 ? r->Start() : std::min<int64_t>(index, static_cast<int64_t>(r->text.size()));
      return LineOf(starts, pos);
    }
    case EM_LINEINDEX: {
      auto starts = LineStarts(*r, multi);
      auto line = static_cast<int64_t>(static_cast<int32_t>(wParam));
      if (line < 0) line = LineOf(starts, r->caret);
      return line < static_cast<int64_t>(starts.size()) ? starts[static_cast<size_t>(line)] : -1;
    }
    case EM_LINELENGTH: {
      auto starts = LineStarts(*r, multi);
      auto index = static_cast<int64_t>(static_cast<int32_t>(wParam));
      if (index < 0) {
        // The characters of the selection's lines that are not selected.
        int64_t first = LineOf(starts, r->Start()), last = LineOf(starts, r->End());
        // With 2 to 4 of "abcdef" selected this is 2 before and 2 after, so 4. It is the length
        // that would remain if the selection were deleted.
        return (r->Start() - starts[static_cast<size_t>(first)]) + (LineEnd(*r, starts, last) - r->End());
      }
      int64_t line = LineOf(starts, std::min<int64_t>(index, static_cast<int64_t>(r->text.size())));
      return LineEnd(*r, starts, line) - starts[static_cast<size_t>(line)];
    }
    case EM_GETLINE: {
      // The buffer's first word holds its size; the line is copied without a NUL.
      auto* buffer = reinterpret_cast<char*>(lParam);
      if (!buffer) return 0;
      // The size is put together low byte first and must be read before the copy, which overwrites
      // it. Bytes 10 01 in hexadecimal mean 272.
      uint16_t size = static_cast<uint16_t>(static_cast<unsigned char>(buffer[0]) | (static_cast<unsigned char>(buffer[1]) << 8));
      auto starts = LineStarts(*r, multi);
      auto line = multi ? static_cast<int64_t>(static_cast<int32_t>(wParam)) : 0;
      if (line < 0 || line >= static_cast<int64_t>(starts.size())) return 0;
      int64_t from = starts[static_cast<size_t>(line)];
      std::string text = Encode(std::u32string_view(r->text).substr(static_cast<size_t>(from), static_cast<size_t>(LineEnd(*r, starts, line) - from)));
      size_t n = std::min<size_t>(text.size(), size);
      std::copy_n(text.data(), n, buffer);
      return static_cast<LRESULT>(n);
    }
    case EM_SETTABSTOPS: {
      if (!multi) return 0;
      const auto* stops = reinterpret_cast<const int32_t*>(lParam);
      r->tabStops.clear();
      // At most 256 stops are taken. A null pointer or a count of 0 leaves the list empty, which
      // brings back the default stops.
      if (stops) r->tabStops.assign(stops, stops + std::min<WPARAM>(wParam, 256));
      InvalidateRect(hwnd, nullptr, true);
      return 1;
    }
    case EM_SETPASSWORDCHAR: {
      if (multi) return 0;
      r->password = static_cast<char32_t>(wParam & 0xFF);
      uint32_t style = StyleOf(hwnd);
      // The style follows the character, so that code reading ES_PASSWORD agrees with what is
      // drawn. A character of 0 shows the text plainly.
      SetWindowLong(hwnd, GWL_STYLE, r->password ? (style | ES_PASSWORD) : (style & ~ES_PASSWORD));
      Refresh(hwnd, *r);
      return 0;
    }
    case EM_GETPASSWORDCHAR: return static_cast<LRESULT>(r->password);
    case EM_SETREADONLY: {
      uint32_t style = StyleOf(hwnd);
      SetWindowLong(hwnd, GWL_STYLE, wParam ? (style | ES_READONLY) : (style & ~ES_READONLY));
      InvalidateRect(hwnd, nullptr, true);
      return 1;
    }
    case EM_SETMARGINS: {
      DcFor d(hwnd);
      TEXTMETRIC tm;
      GetTextMetrics(d.dc, tm);
      // EC_USEFONTINFO asks for a margin taken from the font: half the average character width, at
      // least 1, so 3 for a width of 6.
      auto pick = [&](uint16_t v) { return v == EC_USEFONTINFO ? std::max(1, tm.tmAveCharWidth / 2) : static_cast<int>(v); };
      if (wParam & EC_LEFTMARGIN) r->leftMargin = pick(LOWORD(static_cast<uint64_t>(lParam)));
      if (wParam & EC_RIGHTMARGIN) r->rightMargin = pick(HIWORD(static_cast<uint64_t>(lParam)));
      // A rectangle set by EM_SETRECT would hide the new margins, because MetricsOf prefers it.
      r->haveRect = false;
      Refresh(hwnd, *r);
      return 0;
    }
    case EM_GETMARGINS: return MAKELPARAM(r->leftMargin, r->rightMargin);
    case EM_GETRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out) return 0;
      DcFor d(hwnd);
      *out = MetricsOf(hwnd, *r, d.dc).format;
      return 0;
    }
    case EM_SETRECT:
    case EM_SETRECTNP: {
      const auto* in = reinterpret_cast<const RECT*>(lParam);
      // A null pointer drops the rectangle and returns to the margins. EM_SETRECTNP stores the
      // same but leaves the redraw to the caller.
      r->haveRect = in != nullptr;
      if (in) r->rect = *in;
      if (message == EM_SETRECT) Refresh(hwnd, *r);
      return 0;
    }
    case EM_GETFIRSTVISIBLELINE: {
      if (multi) return r->firstLine;
      DcFor d(hwnd);
      // A single line has no lines to scroll, so the answer is the character nearest to the left
      // edge of the text area.
      return CharFromPos(hwnd, *r, d.dc, POINT{MetricsOf(hwnd, *r, d.dc).format.left, 1});
    }
    case EM_SCROLLCARET: Refresh(hwnd, *r); return 1;
    case EM_LINESCROLL: {
      if (!multi) return 0;
      auto lines = static_cast<int64_t>(static_cast<int32_t>(lParam));
      int64_t count = static_cast<int64_t>(LineStarts(*r, true).size());
      // The last line may go right to the top, so 10 lines allow 0 to 9. The caret stays where it
      // is and Refresh is avoided on purpose: ScrollToCaret would scroll straight back to it.
      r->firstLine = std::clamp<int64_t>(r->firstLine + lines, 0, std::max<int64_t>(0, count - 1));
      InvalidateRect(hwnd, nullptr, true);
      PlaceCaret(hwnd, *r);
      return 1;
    }
    case EM_SCROLL: {
      if (!multi) return 0;
      DcFor d(hwnd);
      Metrics m = MetricsOf(hwnd, *r, d.dc);
      int64_t rows = std::max<int64_t>(1, m.format.Height() / std::max(1, m.lineHeight));
      int64_t delta = wParam == SB_LINEUP ? -1 : wParam == SB_LINEDOWN ? 1 : wParam == SB_PAGEUP ? -rows : wParam == SB_PAGEDOWN ? rows : 0;
      int64_t before = r->firstLine;
      SendMessage(hwnd, EM_LINESCROLL, 0, static_cast<LPARAM>(delta));
      return (1LL << 16) | static_cast<uint16_t>(r->firstLine - before);
    }
    case EM_POSFROMCHAR: {
      auto index = static_cast<int64_t>(wParam);
      // The end of the text is a valid position, the place after the last character; beyond it the
      // answer is -1.
      if (index > static_cast<int64_t>(r->text.size())) return -1;
      DcFor d(hwnd);
      POINT p = PosFromChar(hwnd, *r, d.dc, index);
      return MAKELPARAM(p.x, p.y);
    }
    case EM_CHARFROMPOS: {
      DcFor d(hwnd);
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      int64_t at = CharFromPos(hwnd, *r, d.dc, p);
      auto starts = LineStarts(*r, multi);
      return MAKELPARAM(static_cast<int32_t>(at), static_cast<int32_t>(LineOf(starts, at)));
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace detail {
// Has to run before the first "Edit" window is created, since windows are created by class name.
void RegisterEditClass() { RegisterControlClass("Edit", EditProc, IDC_IBEAM); }
}  // namespace detail

}  // namespace zep::window
