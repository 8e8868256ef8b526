// The common controls that show a value or a line of texts: the progress bar, the track bar,
// the up-down control with its buddy, the status bar, the animation control (its state: clips
// are not played) and tooltips.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/window/control_base.h"
#include "platform/window/metrics.h"

namespace zep::window {

using namespace detail;

namespace {

// --- the progress bar ---

struct ProgressRecord : ControlRecord {
  // pos stays inside minPos..maxPos because every path that writes it or moves the range clamps it
  // again; painting relies on this when it scales pos - minPos into pixels. step may be negative.
  int minPos = 0, maxPos = 100, pos = 0, step = 10;
  COLORREF bar = 0xFFFFFFFF;  // the highlight colour when not set
};

// Scales the position onto the trough's length and fills that much from the left, or from the
// bottom for a vertical bar. With an inner length of 200, a range of 0..100 and pos 25, filled is
// 50 pixels.
void PaintProgress(HWND hwnd, ProgressRecord& r, HDC dc) {
  RECT c;
  GetClientRect(hwnd, c);
  FillRect(dc, c, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, c, Edge::kThinSunken);
  RECT inner{c.left + 2, c.top + 2, c.right - 2, c.bottom - 2};
  int range = r.maxPos - r.minPos;
  // An empty or inverted range would make the division below fail or run backwards, so only the
  // empty trough is drawn.
  if (range <= 0 || inner.Empty()) return;
  bool vertical = (StyleOf(hwnd) & PBS_VERTICAL) != 0;
  int length = vertical ? inner.Height() : inner.Width();
  // The product is taken in 64 bits because a wide 32-bit range times the length can pass the
  // limit of int.
  int filled = static_cast<int>(static_cast<int64_t>(length) * (r.pos - r.minPos) / range);
  COLORREF colour = r.bar == 0xFFFFFFFF ? GetSysColor(COLOR_HIGHLIGHT) : r.bar;
  if (StyleOf(hwnd) & PBS_SMOOTH) {
    RECT f = vertical ? RECT{inner.left, inner.bottom - filled, inner.right, inner.bottom} : RECT{inner.left, inner.top, inner.left + filled, inner.bottom};
    FillSolid(dc, f, colour);
    return;
  }
  // Blocks two thirds of the bar's thickness wide, two pixels apart.
  int block = std::max(2, (vertical ? inner.Width() : inner.Height()) * 2 / 3);
  // A block is drawn whole once its start lies inside filled. With blocks of 10 and filled at 50,
  // they start at 0, 12, 24, 36 and 48, and the last one reaches 58; only the trough's own length
  // cuts a block short.
  for (int at = 0; at < filled; at += block + 2) {
    int end = std::min(at + block, length);
    RECT f = vertical ? RECT{inner.left, inner.bottom - end, inner.right, inner.bottom - at} : RECT{inner.left + at, inner.top, inner.left + end, inner.bottom};
    FillSolid(dc, f, colour);
  }
}

LRESULT ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // CommonMessage sees each message first; when it returns true the message is finished and result
  // holds the answer. The other window procedures here begin in the same way.
  if (CommonMessage<ProgressRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<ProgressRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  // Takes 64 bits so that a sum can be clamped before it is narrowed. std::clamp needs its bounds
  // in order, so an inverted range collapses to minPos alone instead of breaking that rule.
  auto clampPos = [&](int64_t p) { return static_cast<int>(std::clamp<int64_t>(p, r->minPos, std::max(r->minPos, r->maxPos))); };
  // Saved before the switch because the messages that move the bar answer with the position it had
  // before them.
  int old = r->pos;
  switch (message) {
    case WM_PAINT: return PaintWith(hwnd, [&](HDC dc) { PaintProgress(hwnd, *r, dc); });
    case WM_ERASEBKGND: return 1;
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      LRESULT previous = MAKELPARAM(r->minPos, r->maxPos);
      if (message == PBM_SETRANGE) {
        // The short form packs both limits into lParam as unsigned words, so it covers 0..65535;
        // negative or larger limits need the 32-bit form.
        r->minPos = LOWORD(static_cast<uint64_t>(lParam)), r->maxPos = HIWORD(static_cast<uint64_t>(lParam));
      } else {
        r->minPos = static_cast<int32_t>(wParam), r->maxPos = static_cast<int32_t>(lParam);
      }
      // The new range may leave the old position outside, so it is pulled to the nearer end before
      // the repaint.
      r->pos = clampPos(r->pos);
      Redraw(hwnd);
      return previous;
    }
    case PBM_GETRANGE: {
      if (auto* out = reinterpret_cast<int32_t*>(lParam)) out[0] = r->minPos, out[1] = r->maxPos;
      // The return value carries one limit, chosen by wParam; a caller who wants both passes a
      // buffer for two 32-bit integers, minimum first.
      return wParam ? r->minPos : r->maxPos;
    }
    case PBM_SETPOS: r->pos = clampPos(static_cast<int32_t>(wParam)); Redraw(hwnd); return old;
    // The sum is made in 64 bits and then clamped, so the bar stops at the ends here and does not
    // wrap: at 90 of 100, a delta of 20 gives 100 and returns 90.
    case PBM_DELTAPOS: r->pos = clampPos(static_cast<int64_t>(r->pos) + static_cast<int32_t>(wParam)); Redraw(hwnd); return old;
    case PBM_GETPOS: return r->pos;
    case PBM_SETSTEP: {
      int previous = r->step;
      r->step = static_cast<int32_t>(wParam);
      return previous;
    }
    case PBM_STEPIT: {
      // Past the maximum the bar starts again from the minimum.
      int64_t next = static_cast<int64_t>(r->pos) + r->step;
      int range = r->maxPos - r->minPos;
      // With a range of 0..100, pos 95 and step 10, next is 105 and becomes 0 + 105 % 100 = 5.
      // Landing exactly on the maximum is not past it, so a full bar shows before the next step
      // wraps.
      if (range > 0 && next > r->maxPos) next = r->minPos + (next - r->minPos) % range;
      // The mirror case for a negative step: from 5 with step -10, next is -5 and becomes 100 - 5
      // % 100 = 95. An empty range skips both lines, which would otherwise divide by zero, and
      // clampPos settles the result.
      if (range > 0 && next < r->minPos) next = r->maxPos - (r->minPos - next) % range;
      r->pos = clampPos(next);
      Redraw(hwnd);
      return old;
    }
    case PBM_SETBARCOLOR: {
      COLORREF previous = r->bar;
      r->bar = static_cast<COLORREF>(lParam);
      Redraw(hwnd);
      return previous == 0xFFFFFFFF ? 0xFF000000 : previous;
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// --- the track bar ---

struct TrackRecord : ControlRecord {
  // line is the distance for an arrow key, page the one for Page Up, Page Down and a press beside
  // the thumb, and frequency the gap between ticks, all in position units rather than pixels.
  int minPos = 0, maxPos = 100, pos = 0, line = 1, page = 20, frequency = 1;
  // These are kept as given and not clamped to the range; painting shows a selection only while
  // selEnd is above selStart.
  int selStart = 0, selEnd = 0;
  // True from a press on the thumb until the button is released; mouse moves change the position
  // only in that time.
  bool dragging = false;
  // Set by a key that moved the thumb, so the release sends one TB_ENDTRACK however often the key
  // repeated while held.
  bool keyScroll = false;
};

bool TrackVertical(HWND hwnd) { return (StyleOf(hwnd) & TBS_VERT) != 0; }

// The channel is the scale that painting, hit testing and dragging share. It leaves 8 pixels free
// at both ends so that the thumb fits at the limits: a client width of 216 gives a channel from 8
// to 208. The floor of 9 keeps its length at one pixel or more in a tiny window.
RECT Channel(HWND hwnd) {
  RECT c;
  GetClientRect(hwnd, c);
  if (TrackVertical(hwnd)) {
    int x = c.Width() / 2;
    return RECT{x - 2, 8, x + 2, std::max(9, c.bottom - 8)};
  }
  // In a tall control the channel stays near the top, which leaves the space beneath it for the
  // ticks.
  int y = std::min(c.Height() / 2, 12);
  return RECT{8, y - 2, std::max(9, c.right - 8), y + 2};
}

// Centres the thumb on the pixel that belongs to pos. With a channel from 8 to 208, a range of
// 0..100 and pos 50, x is 108 and the thumb spans 103 to 114. The range is raised to at least 1 so
// that equal limits do not divide by zero.
RECT Thumb(HWND hwnd, const TrackRecord& r) {
  RECT ch = Channel(hwnd);
  int range = std::max(1, r.maxPos - r.minPos);
  if (TrackVertical(hwnd)) {
    int y = ch.top + static_cast<int>(static_cast<int64_t>(ch.Height()) * (r.pos - r.minPos) / range);
    return RECT{ch.left - 8, y - 5, ch.right + 8, y + 6};
  }
  int x = ch.left + static_cast<int>(static_cast<int64_t>(ch.Width()) * (r.pos - r.minPos) / range);
  return RECT{x - 5, ch.top - 8, x + 6, ch.bottom + 8};
}

// The order of drawing matters: channel, selection and ticks go down first so that the thumb
// covers them, and the focus rectangle comes last.
void PaintTrack(HWND hwnd, TrackRecord& r, HDC dc) {
  RECT c;
  GetClientRect(hwnd, c);
  FillRect(dc, c, ControlColour(hwnd, dc, WM_CTLCOLORSTATIC));
  RECT ch = Channel(hwnd);
  FillSolid(dc, ch, GetSysColor(COLOR_WINDOW));
  DrawEdge(dc, ch, Edge::kThinSunken);
  int range = r.maxPos - r.minPos;
  if ((StyleOf(hwnd) & TBS_ENABLESELRANGE) && r.selEnd > r.selStart && range > 0) {
    // The selection's ends use the same scale as the thumb, so its edge meets the thumb's centre
    // when pos equals selStart or selEnd.
    int a = static_cast<int>(static_cast<int64_t>(ch.Width()) * (r.selStart - r.minPos) / range);
    int b = static_cast<int>(static_cast<int64_t>(ch.Width()) * (r.selEnd - r.minPos) / range);
    if (!TrackVertical(hwnd)) FillSolid(dc, RECT{ch.left + a, ch.top + 1, ch.left + b, ch.bottom - 1}, GetSysColor(COLOR_HIGHLIGHT));
  }
  if (!(StyleOf(hwnd) & TBS_NOTICKS) && range > 0) {
    // A frequency of zero or less would keep the loop from advancing, so it counts as 1.
    int every = std::max(1, r.frequency);
    for (int v = r.minPos; v <= r.maxPos; v += every) {
      // Without TBS_AUTOTICKS only ticks that fall on the two limits are drawn; the values between
      // them are stepped over.
      if (v != r.minPos && v != r.maxPos && !(StyleOf(hwnd) & TBS_AUTOTICKS)) continue;
      if (TrackVertical(hwnd)) {
        int y = ch.top + static_cast<int>(static_cast<int64_t>(ch.Height()) * (v - r.minPos) / range);
        DrawLine(dc, ch.right + 10, y, ch.right + 14, y, GetSysColor(COLOR_WINDOWTEXT));
      } else {
        int x = ch.left + static_cast<int>(static_cast<int64_t>(ch.Width()) * (v - r.minPos) / range);
        DrawLine(dc, x, ch.bottom + 10, x, ch.bottom + 14, GetSysColor(COLOR_WINDOWTEXT));
      }
    }
  }
  RECT t = Thumb(hwnd, r);
  FillRect(dc, t, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, t, Edge::kRaised);
  if (r.focused) DrawFocusRect(dc, c);
}

// Reports to the parent as a scroll message whose lParam is this control's handle, which tells it
// apart from the parent's own scroll bars. Only the two thumb codes carry the position, cut to 16
// bits; for the other codes, or for larger values, the parent asks with TBM_GETPOS.
void TrackTell(HWND hwnd, int code, int pos) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  bool withPos = code == TB_THUMBPOSITION || code == TB_THUMBTRACK;
  WPARAM w = (withPos ? static_cast<WPARAM>(static_cast<uint16_t>(pos)) << 16 : 0) | static_cast<uint16_t>(code);
  SendMessage(parent, TrackVertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, w, static_cast<LPARAM>(hwnd));
}

// Works like the progress bar's clamp: 64-bit input, and an inverted range leaves only minPos.
int TrackClamp(const TrackRecord& r, int64_t p) { return static_cast<int>(std::clamp<int64_t>(p, r.minPos, std::max(r.minPos, r.maxPos))); }

// The inverse of Thumb: turns a pixel into the nearest position by adding half the length before
// dividing. On a channel 200 long with a range of 0..10, 29 pixels in gives (290 + 100) / 200 = 1,
// and 30 pixels gives 400 / 200 = 2. Points beyond the channel clamp to its ends, which a drag
// outside the window needs.
int TrackPosAt(HWND hwnd, const TrackRecord& r, POINT p) {
  RECT ch = Channel(hwnd);
  int length = TrackVertical(hwnd) ? ch.Height() : ch.Width(), at = TrackVertical(hwnd) ? p.y - ch.top : p.x - ch.left;
  if (length <= 0) return r.minPos;
  return TrackClamp(r, r.minPos + (static_cast<int64_t>(at) * (r.maxPos - r.minPos) + length / 2) / length);
}

LRESULT TrackProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (CommonMessage<TrackRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<TrackRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  auto redrawIf = [&](WPARAM redraw) {
    if (redraw) Redraw(hwnd);
  };
  switch (message) {
    case WM_PAINT: return PaintWith(hwnd, [&](HDC dc) { PaintTrack(hwnd, *r, dc); });
    case WM_ERASEBKGND: return 1;
    // Tells the dialog keyboard handling to leave the arrow keys to this control instead of moving
    // the focus with them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: r->focused = message == WM_SETFOCUS; Redraw(hwnd); return 0;
    case WM_KEYDOWN: {
      int code = -1, to = r->pos;
      switch (wParam) {
        case VK_LEFT: case VK_UP: code = TB_LINEUP, to = r->pos - r->line; break;
        case VK_RIGHT: case VK_DOWN: code = TB_LINEDOWN, to = r->pos + r->line; break;
        case VK_PRIOR: code = TB_PAGEUP, to = r->pos - r->page; break;
        case VK_NEXT: code = TB_PAGEDOWN, to = r->pos + r->page; break;
        case VK_HOME: code = TB_TOP, to = r->minPos; break;
        case VK_END: code = TB_BOTTOM, to = r->maxPos; break;
        default: return DefWindowProc(hwnd, message, wParam, lParam);
      }
      // The position is stored before the parent is told, so a parent that answers by sending
      // TBM_GETPOS already reads the new value. A key pressed at the limit still sends its code,
      // with pos unchanged.
      r->pos = TrackClamp(*r, to);
      r->keyScroll = true;
      Redraw(hwnd);
      TrackTell(hwnd, code, r->pos);
      return 0;
    }
    case WM_KEYUP:
      if (r->keyScroll) {
        r->keyScroll = false;
        TrackTell(hwnd, TB_ENDTRACK, r->pos);
      }
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // Grabbing the thumb does not move it or notify the parent; that starts with the first mouse
      // move that changes the position.
      if (Thumb(hwnd, *r).Contains(p)) {
        r->dragging = true;
        // With the capture, the moves and the release arrive even when the pointer leaves the
        // control; without it a drag could miss its end.
        SetCapture(hwnd);
        return 0;
      }
      // A press beside the thumb moves it a page that way.
      int toward = TrackPosAt(hwnd, *r, p);
      bool down = toward > r->pos;
      r->pos = TrackClamp(*r, r->pos + (down ? r->page : -r->page));
      // The page step must not jump over the pointer. With pos 50, page 20 and a press at 60, the
      // step gives 70 and is cut back to 60. A press that maps to pos itself takes the upward
      // branch and is brought back to where it was.
      if (down ? r->pos > toward : r->pos < toward) r->pos = toward;
      Redraw(hwnd);
      TrackTell(hwnd, down ? TB_PAGEDOWN : TB_PAGEUP, r->pos);
      // A press beside the thumb is complete at once, with no drag and no capture, so its end is
      // reported here and not on the button's release.
      TrackTell(hwnd, TB_ENDTRACK, r->pos);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (r->dragging) {
        int to = TrackPosAt(hwnd, *r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        // Several pixels can map to one position; the parent hears only of real changes, not of
        // each mouse move.
        if (to != r->pos) {
          r->pos = to;
          Redraw(hwnd);
          TrackTell(hwnd, TB_THUMBTRACK, r->pos);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (r->dragging) {
        r->dragging = false;
        ReleaseCapture();
        // The final position goes out before TB_ENDTRACK, so the parent has the settled value when
        // it learns that the drag is over.
        TrackTell(hwnd, TB_THUMBPOSITION, r->pos);
        TrackTell(hwnd, TB_ENDTRACK, r->pos);
      }
      return 0;
    case TBM_GETPOS: return r->pos;
    case TBM_GETRANGEMIN: return r->minPos;
    case TBM_GETRANGEMAX: return r->maxPos;
    // In the setters that call redrawIf, wParam is the redraw flag and lParam the value. A caller
    // changing several settings passes zero until the last one to save repaints.
    case TBM_SETPOS: r->pos = TrackClamp(*r, static_cast<int32_t>(lParam)); redrawIf(wParam); return 0;
    case TBM_SETRANGE:
      // The words are sign-extended, so limits may be negative: a low word of 0xFFF6 becomes -10.
      r->minPos = static_cast<int16_t>(LOWORD(static_cast<uint64_t>(lParam))), r->maxPos = static_cast<int16_t>(HIWORD(static_cast<uint64_t>(lParam)));
      r->pos = TrackClamp(*r, r->pos);
      redrawIf(wParam);
      return 0;
    // Moving either limit can strand the position outside the range, so both setters clamp it
    // again.
    case TBM_SETRANGEMIN: r->minPos = static_cast<int32_t>(lParam); r->pos = TrackClamp(*r, r->pos); redrawIf(wParam); return 0;
    case TBM_SETRANGEMAX: r->maxPos = static_cast<int32_t>(lParam); r->pos = TrackClamp(*r, r->pos); redrawIf(wParam); return 0;
    case TBM_SETSEL:
      r->selStart = static_cast<int16_t>(LOWORD(static_cast<uint64_t>(lParam))), r->selEnd = static_cast<int16_t>(HIWORD(static_cast<uint64_t>(lParam)));
      redrawIf(wParam);
      return 0;
    case TBM_SETSELSTART: r->selStart = static_cast<int32_t>(lParam); redrawIf(wParam); return 0;
    case TBM_SETSELEND: r->selEnd = static_cast<int32_t>(lParam); redrawIf(wParam); return 0;
    case TBM_GETSELSTART: return r->selStart;
    case TBM_GETSELEND: return r->selEnd;
    case TBM_CLEARSEL: r->selStart = r->selEnd = 0; redrawIf(wParam); return 0;
    // Here wParam carries the value itself, so no redraw flag is left and the control repaints in
    // any case.
    case TBM_SETTICFREQ: r->frequency = static_cast<int32_t>(wParam); Redraw(hwnd); return 0;
    case TBM_SETPAGESIZE: {
      int old = r->page;
      r->page = static_cast<int32_t>(lParam);
      return old;
    }
    case TBM_GETPAGESIZE: return r->page;
    case TBM_SETLINESIZE: {
      int old = r->line;
      r->line = static_cast<int32_t>(lParam);
      return old;
    }
    case TBM_GETLINESIZE: return r->line;
    case TBM_GETTHUMBRECT:
      if (auto* out = reinterpret_cast<RECT*>(lParam)) *out = Thumb(hwnd, *r);
      return 0;
    case TBM_GETCHANNELRECT:
      if (auto* out = reinterpret_cast<RECT*>(lParam)) *out = Channel(hwnd);
      return 0;
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// --- the up-down control ---

struct UpDownRecord : ControlRecord {
  int minPos = 100, maxPos = 0;  // the platform's default range: the up arrow counts down
  int pos = 0;
  int base = 10;
  // buddy and buddyProc are set together and cleared together. buddyProc is the window procedure
  // the buddy had before it was hooked; it gets the messages that are not handled here, and it
  // must be put back when the pair separates.
  HWND buddy = 0;
  WNDPROC buddyProc = nullptr;
  // The increment of a step comes from the first entry, which is 1 by default; the full list is
  // kept for UDM_GETACCEL.
  std::vector<UDACCEL> accel{UDACCEL{0, 1}};
  int pressed = 0;  // 1 up (or right), -1 down (or left)
};

// The property sits on the buddy's window and holds the up-down control's handle, which is how
// BuddyProc finds its record.
constexpr const char* kBuddyProp = "ZepUpDownOfBuddy";

// Hexadecimal shows the low 16 bits as four digits, so 255 is 0x00FF and -1 is 0xFFFF. Decimal is
// grouped by thousands unless UDS_NOTHOUSANDS is set. ReadBuddy has to be able to read back what
// this writes.
std::string FormatPos(HWND hwnd, const UpDownRecord& r) {
  char buffer[32];
  if (r.base == 16) {
    std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(r.pos) & 0xFFFF);
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "%d", r.pos);
  std::string digits = buffer;
  if (StyleOf(hwnd) & UDS_NOTHOUSANDS) return digits;
  std::string out;
  // The sign is kept out of the grouping so that no comma can follow it: -123456 becomes -123,456.
  size_t sign = digits[0] == '-' ? 1 : 0;
  for (size_t i = sign; i < digits.size(); ++i) {
    // A comma goes in where the number of digits left is a multiple of three, but not before the
    // first digit: 1234567 gets one before the 2 and one before the 5.
    if (i > sign && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return digits.substr(0, sign) + out;
}

// The buddy's text as a number; false when it is none.
bool ReadBuddy(const UpDownRecord& r, int& out) {
  std::string text = GetWindowText(r.buddy);
  // Removes the separators that FormatPos adds, since strtol would stop at the first comma.
  text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, r.base == 16 ? 16 : 10);
  // The number must reach the end of the text: "12" is read, while "12a" in base 10 is refused. In
  // base 16 strtol accepts the 0x prefix by itself.
  if (!end || *end != '\0') return false;
  out = static_cast<int>(v);
  return true;
}

// Does nothing without a buddy or without UDS_SETBUDDYINT, so callers can use it after any change
// of position or base.
void ShowInBuddy(HWND hwnd, UpDownRecord& r) {
  if (r.buddy && (StyleOf(hwnd) & UDS_SETBUDDYINT)) SetWindowText(r.buddy, FormatPos(hwnd, r));
}

// minPos may be above maxPos, which reverses the arrows. Clamping and wrapping need ordered
// bounds, so they go through this pair instead of the raw fields.
int Lowest(const UpDownRecord& r) { return std::min(r.minPos, r.maxPos); }
int Highest(const UpDownRecord& r) { return std::max(r.minPos, r.maxPos); }

// One step of the arrows: toward the maximum for up (the maximum may be below the minimum).
void Step(HWND hwnd, UpDownRecord& r, int direction) {
  // The user may have typed in the buddy since the last step, so the count starts from its text.
  // Text that is no number leaves pos as it was, and a number outside the range is clamped first.
  if (r.buddy && (StyleOf(hwnd) & UDS_SETBUDDYINT)) {
    int v;
    if (ReadBuddy(r, v)) r.pos = std::clamp(v, Lowest(r), Highest(r));
  }
  // Up means toward maxPos. With the default of minPos 100 and maxPos 0, direction 1 gives a delta
  // of -1; with 0..10 it gives +1.
  int delta = direction * static_cast<int>(r.accel.empty() ? 1 : r.accel[0].nInc) * (r.maxPos >= r.minPos ? 1 : -1);
  NMUPDOWN nm;
  nm.iPos = r.pos;
  nm.iDelta = delta;
  if (NotifyParent(hwnd, UDN_DELTAPOS, nm.hdr)) return;  // the parent refused the change
  // Uses nm.iDelta and not delta because the parent may have changed the step while handling the
  // notification. The sum is 64 bits wide so that it can pass the range before being brought back.
  int64_t next = static_cast<int64_t>(r.pos) + nm.iDelta;
  // Wrapping goes to the opposite end and does not carry the overshoot: in 0..10 at 9 with a step
  // of 5, 14 becomes 0 with UDS_WRAP and 10 without it.
  if (next > Highest(r)) next = (StyleOf(hwnd) & UDS_WRAP) ? Lowest(r) : Highest(r);
  if (next < Lowest(r)) next = (StyleOf(hwnd) & UDS_WRAP) ? Highest(r) : Lowest(r);
  r.pos = static_cast<int>(next);
  ShowInBuddy(hwnd, r);
  HWND parent = GetParent(hwnd);
  if (parent) {
    // The message has room for 16 bits of position, so -1 travels as 0xFFFF; a parent that needs
    // the full value asks with UDM_GETPOS32.
    WPARAM w = (static_cast<WPARAM>(static_cast<uint16_t>(r.pos)) << 16) | SB_THUMBPOSITION;
    SendMessage(parent, (StyleOf(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL, w, static_cast<LPARAM>(hwnd));
  }
}

// Closes a run of steps after the mouse button or an arrow key is released, so the parent can tell
// single steps from the end of the action.
void EndScroll(HWND hwnd, UpDownRecord& r) {
  HWND parent = GetParent(hwnd);
  if (parent) {
    WPARAM w = (static_cast<WPARAM>(static_cast<uint16_t>(r.pos)) << 16) | SB_ENDSCROLL;
    SendMessage(parent, (StyleOf(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL, w, static_cast<LPARAM>(hwnd));
  }
}

// The buddy's arrow keys step the control (UDS_ARROWKEYS).
LRESULT BuddyProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND updown = GetProp(hwnd, kBuddyProp);
  auto r = RecordOf<UpDownRecord>(updown);
  if (!r || !r->buddyProc) return DefWindowProc(hwnd, message, wParam, lParam);
  // Both the press and the release of Up and Down are consumed here, so the buddy's own procedure
  // does not see them. Other keys and messages go through to it.
  if ((StyleOf(updown) & UDS_ARROWKEYS) && (message == WM_KEYDOWN || message == WM_KEYUP) && (wParam == VK_UP || wParam == VK_DOWN)) {
    if (message == WM_KEYDOWN) Step(updown, *r, wParam == VK_UP ? 1 : -1);
    else EndScroll(updown, *r);
    return 0;
  }
  // Copied first because the cleanup below clears the record's field, and the last message must
  // still reach the buddy's own procedure.
  WNDPROC proc = r->buddyProc;
  // The buddy can be destroyed before the up-down control. Unhooking at its last message leaves
  // the record with no handle to a dead window.
  if (message == WM_NCDESTROY) {
    SetWindowLong(hwnd, GWL_WNDPROC, reinterpret_cast<int64_t>(proc));
    RemoveProp(hwnd, kBuddyProp);
    r->buddy = 0, r->buddyProc = nullptr;
  }
  return CallWindowProc(proc, hwnd, message, wParam, lParam);
}

// Puts the buddy's own procedure back and removes the property. A buddy that no longer exists is
// left alone, but the fields are cleared in each case, so calling this twice does no harm.
void Unbuddy(UpDownRecord& r) {
  if (r.buddy && IsWindow(r.buddy) && r.buddyProc) {
    SetWindowLong(r.buddy, GWL_WNDPROC, reinterpret_cast<int64_t>(r.buddyProc));
    RemoveProp(r.buddy, kBuddyProp);
  }
  r.buddy = 0, r.buddyProc = nullptr;
}

// Lets go of the present buddy before taking the next, so one control hooks one window at a time.
// A zero or dead handle therefore just ends the pairing.
void Buddy(HWND hwnd, UpDownRecord& r, HWND buddy) {
  Unbuddy(r);
  if (!buddy || !IsWindow(buddy)) return;
  r.buddy = buddy;
  // The old procedure and the property must be in place before BuddyProc is installed, since
  // BuddyProc looks up both from the first message it receives.
  r.buddyProc = reinterpret_cast<WNDPROC>(GetWindowLong(buddy, GWL_WNDPROC));
  SetProp(buddy, kBuddyProp, hwnd);
  SetWindowLong(buddy, GWL_WNDPROC, reinterpret_cast<int64_t>(&BuddyProc));
  uint32_t style = StyleOf(hwnd);
  if (style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) {
    // The control sits at the buddy's edge, and the buddy gives up that room.
    RECT b, me;
    // GetWindowRect gives screen coordinates while MoveWindow wants those of the parent's client
    // area, so the corner is converted before the layout.
    GetWindowRect(buddy, b);
    GetWindowRect(hwnd, me);
    POINT origin{b.left, b.top};
    HWND parent = GetParent(buddy);
    if (parent) ScreenToClient(parent, origin);
    // A control created without a width takes that of a vertical scroll bar. For a buddy at x 10,
    // 100 wide, and a control 16 wide on the right, the buddy becomes 84 wide and the control
    // starts at 94, so together they cover the old area.
    int w = me.Width() > 0 ? me.Width() : GetSystemMetrics(SM_CXVSCROLL);
    if (style & UDS_ALIGNRIGHT) {
      MoveWindow(buddy, origin.x, origin.y, b.Width() - w, b.Height(), true);
      MoveWindow(hwnd, origin.x + b.Width() - w, origin.y, w, b.Height(), true);
    } else {
      MoveWindow(buddy, origin.x + w, origin.y, b.Width() - w, b.Height(), true);
      MoveWindow(hwnd, origin.x, origin.y, w, b.Height(), true);
    }
  }
  ShowInBuddy(hwnd, r);
}

void PaintUpDown(HWND hwnd, UpDownRecord& r, HDC dc) {
  RECT c;
  GetClientRect(hwnd, c);
  bool horizontal = (StyleOf(hwnd) & UDS_HORZ) != 0;
  RECT first = horizontal ? RECT{0, 0, c.right / 2, c.bottom} : RECT{0, 0, c.right, c.bottom / 2};
  RECT second = horizontal ? RECT{c.right / 2, 0, c.right, c.bottom} : RECT{0, c.bottom / 2, c.right, c.bottom};
  COLORREF ink = IsWindowEnabled(hwnd) ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
  for (int i = 0; i < 2; ++i) {
    const RECT& b = i == 0 ? first : second;
    FillRect(dc, b, GetSysColorBrush(COLOR_BTNFACE));
    // first is the left or upper half. Upper means +1 but left means -1, so the value that marks a
    // half as pressed flips with the orientation.
    bool down = (i == 0 && r.pressed == (horizontal ? -1 : 1)) || (i == 1 && r.pressed == (horizontal ? 1 : -1));
    if (down) FrameRect(dc, b, GetSysColorBrush(COLOR_BTNSHADOW));
    else DrawEdge(dc, b, Edge::kRaised);
    DrawArrow(dc, b, horizontal ? (i == 0 ? 2 : 3) : (i == 0 ? 1 : 0), ink);
  }
}

LRESULT UpDownProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (CommonMessage<UpDownRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<UpDownRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_CREATE:
      // The previous sibling in window order is usually the control created just before this one,
      // so the buddy should be created first.
      if (StyleOf(hwnd) & UDS_AUTOBUDDY) Buddy(hwnd, *r, GetWindow(hwnd, GW_HWNDPREV));
      return 0;
    // The hook must not outlive this control: once its record is gone, BuddyProc could no longer
    // find the buddy's own procedure.
    case WM_DESTROY: Unbuddy(*r); return 0;
    case WM_PAINT: return PaintWith(hwnd, [&](HDC dc) { PaintUpDown(hwnd, *r, dc); });
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
    // A second fast click arrives as a double click; handling it as another press keeps quick
    // clicking from losing steps.
    case WM_LBUTTONDBLCLK: {
      RECT c;
      GetClientRect(hwnd, c);
      bool horizontal = (StyleOf(hwnd) & UDS_HORZ) != 0;
      // Right and upper halves step toward maxPos, left and lower ones away from it, matching the
      // halves PaintUpDown draws.
      int direction = horizontal ? (GET_X_LPARAM(lParam) >= c.right / 2 ? 1 : -1) : (GET_Y_LPARAM(lParam) < c.bottom / 2 ? 1 : -1);
      r->pressed = direction;
      SetCapture(hwnd);
      Redraw(hwnd);
      Step(hwnd, *r, direction);
      return 0;
    }
    case WM_LBUTTONUP:
      // A release whose press began elsewhere must not send an end of scrolling for steps that did
      // not happen.
      if (!r->pressed) return 0;
      r->pressed = 0;
      ReleaseCapture();
      Redraw(hwnd);
      EndScroll(hwnd, *r);
      return 0;
    case UDM_SETRANGE: {
      // The maximum is in the low word and the minimum in the high word, the reverse of the track
      // bar's order. Both are signed, so a low word of 0xFFFF is -1.
      r->maxPos = static_cast<int16_t>(LOWORD(static_cast<uint64_t>(lParam)));
      r->minPos = static_cast<int16_t>(HIWORD(static_cast<uint64_t>(lParam)));
      r->pos = std::clamp(r->pos, Lowest(*r), Highest(*r));
      return 0;
    }
    case UDM_GETRANGE: return MAKELPARAM(r->maxPos, r->minPos);
    case UDM_SETRANGE32:
      r->minPos = static_cast<int32_t>(wParam), r->maxPos = static_cast<int32_t>(lParam);
      r->pos = std::clamp(r->pos, Lowest(*r), Highest(*r));
      return 0;
    case UDM_GETRANGE32:
      if (auto* lo = reinterpret_cast<int32_t*>(wParam)) *lo = r->minPos;
      if (auto* hi = reinterpret_cast<int32_t*>(lParam)) *hi = r->maxPos;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old = r->pos;
      // The short form takes a signed 16-bit word from lParam; the other takes the full 32 bits.
      // Both clamp and then answer with the old position.
      int want = message == UDM_SETPOS ? static_cast<int16_t>(LOWORD(static_cast<uint64_t>(lParam))) : static_cast<int32_t>(lParam);
      r->pos = std::clamp(want, Lowest(*r), Highest(*r));
      ShowInBuddy(hwnd, *r);
      return old;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
      // With a number buddy the position is what the buddy shows; a buddy showing no number
      // is an error (the high word, or the flag).
      bool error = false;
      if (r->buddy && (StyleOf(hwnd) & UDS_SETBUDDYINT)) {
        int v;
        // A reading is taken over only when it lies in the range; otherwise the last good position
        // stays and is returned together with the error mark.
        if (ReadBuddy(*r, v) && v >= Lowest(*r) && v <= Highest(*r)) r->pos = v;
        else error = true;
      }
      if (message == UDM_GETPOS32) {
        if (auto* flag = reinterpret_cast<int32_t*>(lParam)) *flag = error ? 1 : 0;
        return r->pos;
      }
      // The position fills the low word alone, so -1 comes back as 0xFFFF and the caller must
      // sign-extend it; the high word stays free for the error mark.
      return (error ? (1LL << 16) : 0) | static_cast<uint16_t>(r->pos);
    }
    case UDM_SETBUDDY: {
      HWND old = r->buddy;
      Buddy(hwnd, *r, static_cast<HWND>(wParam));
      return old;
    }
    case UDM_GETBUDDY: return r->buddy;
    case UDM_SETBASE: {
      // Other bases are refused with 0, which cannot be mistaken for an old base because that is
      // 10 or 16.
      if (wParam != 10 && wParam != 16) return 0;
      int old = r->base;
      r->base = static_cast<int>(wParam);
      ShowInBuddy(hwnd, *r);
      return old;
    }
    case UDM_GETBASE: return r->base;
    case UDM_SETACCEL: {
      const auto* in = reinterpret_cast<const UDACCEL*>(lParam);
      if (!in || wParam == 0) return 0;
      // The list is copied, so the caller's array need not outlive the message; at most 64 entries
      // are taken.
      r->accel.assign(in, in + std::min<WPARAM>(wParam, 64));
      return 1;
    }
    case UDM_GETACCEL: {
      auto* out = reinterpret_cast<UDACCEL*>(lParam);
      // Copies no more than the caller has room for, yet the answer is the full count, so a caller
      // can ask with no buffer first and then allocate.
      size_t n = std::min<size_t>(static_cast<size_t>(std::min<WPARAM>(wParam, 64)), r->accel.size());
      if (out) std::copy_n(r->accel.begin(), n, out);
      return static_cast<LRESULT>(r->accel.size());
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// --- the status bar ---

struct Part {
  // A part uses either text or data: with SBT_OWNERDRAW in type the text is empty and data is the
  // value passed to the parent for drawing.
  std::string text;
  UINT type = 0;  // SBT_ flags
  uint64_t data = 0;
};

struct StatusRecord : ControlRecord {
  // Each entry is the right edge of one part in client pixels, with a negative value meaning the
  // bar's right border. edges and parts have the same length and at least one entry, which the
  // unchecked uses of parts[0] depend on.
  std::vector<int> edges{-1};
  std::vector<Part> parts{Part{}};
  // In simple mode one text covers the whole bar; the normal parts are kept behind it and return
  // when the mode ends.
  bool simple = false;
  Part simplePart;
  int minHeight = 0;
};

// Measures on an information context because the height is needed outside painting. The larger of
// the font's height plus 9 and the requested minimum plus 4 wins. The old font is selected back
// before the context is deleted.
int StatusHeight(HWND hwnd, StatusRecord& r) {
  HDC ic = CreateIC();
  HGDIOBJ old = SelectControlFont(hwnd, ic);
  int h = FontHeight(ic) + 9;
  SelectObject(ic, old);
  DeleteDC(ic);
  return std::max(h, r.minHeight + 4);
}

// Keeps the bar at its parent's bottom (or top) edge, across the parent's width.
void Align(HWND hwnd, StatusRecord& r) {
  uint32_t style = StyleOf(hwnd);
  HWND parent = GetParent(hwnd);
  if (!parent || (style & CCS_NORESIZE)) return;
  RECT pc;
  GetClientRect(parent, pc);
  int h = StatusHeight(hwnd, r);
  // On the platform the CCS_TOP bit is also part of CCS_BOTTOM, so the two low bits are compared
  // as a whole; testing one bit would take a bottom bar for a top one.
  bool top = (style & 0x3) == CCS_TOP;
  RECT w;
  GetWindowRect(hwnd, w);
  POINT at{w.left, w.top};
  ScreenToClient(parent, at);
  // In a parent 300 pixels high, a bar of 22 goes to y 278. CCS_NOPARENTALIGN keeps the present
  // height in the parent, though the bar still spans the full width from x 0.
  int y = (style & CCS_NOPARENTALIGN) ? at.y : (top ? 0 : pc.bottom - h);
  MoveWindow(hwnd, 0, y, pc.right, h, true);
}

// part must be a valid index unless the bar is simple; callers check this. With edges 100, 200 and
// -1 in a client width of 300, part 1 spans 102 to 200 and part 2 spans 202 to 300. Edges given
// out of order yield a part of zero width, not a negative one.
RECT PartRect(HWND hwnd, StatusRecord& r, int part) {
  RECT c;
  GetClientRect(hwnd, c);
  if (r.simple) return RECT{2, 2, c.right - 2, c.bottom};
  int left = part == 0 ? 0 : r.edges[static_cast<size_t>(part) - 1] + 2;
  int right = r.edges[static_cast<size_t>(part)] < 0 ? c.right : r.edges[static_cast<size_t>(part)];
  return RECT{left, 2, std::max(left, right), c.bottom};
}

void PaintPart(HWND hwnd, HDC dc, const RECT& box, const Part& part) {
  if (part.type & SBT_OWNERDRAW) {
    DRAWITEMSTRUCT dis;
    dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    dis.hwndItem = hwnd;
    dis.hDC = dc;
    dis.rcItem = box;
    dis.itemData = part.data;
    // SendMessage returns only after the parent has drawn, so the structure may live on the stack,
    // and the parts are painted in order.
    SendMessage(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    return;
  }
  if (!(part.type & SBT_NOBORDERS)) DrawEdge(dc, box, (part.type & SBT_POPOUT) ? Edge::kThinRaised : Edge::kThinSunken);
  // A tab before a piece of text centres it; two tabs put it at the right.
  std::string_view text = part.text;
  std::string_view pieces[3];
  // Each tab moves on to the next alignment: "a\tb\tc" puts a left, b in the centre and c right,
  // while "\tReady" leaves the first piece empty and centres Ready. The third piece is not split
  // further.
  for (int i = 0; i < 3; ++i) {
    size_t tab = i < 2 ? text.find('\t') : std::string_view::npos;
    pieces[i] = text.substr(0, tab);
    if (tab == std::string_view::npos) break;
    text.remove_prefix(tab + 1);
  }
  RECT inside{box.left + 3, box.top + 1, box.right - 3, box.bottom - 1};
  const UINT formats[] = {DT_LEFT, DT_CENTER, DT_RIGHT};
  for (int i = 0; i < 3; ++i) {
    if (!pieces[i].empty()) DrawLabel(dc, pieces[i], inside, formats[i] | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, GetSysColor(COLOR_BTNTEXT));
  }
}

void PaintStatus(HWND hwnd, StatusRecord& r, HDC dc) {
  RECT c;
  GetClientRect(hwnd, c);
  FillRect(dc, c, GetSysColorBrush(COLOR_BTNFACE));
  HFONT old = SelectControlFont(hwnd, dc);
  if (r.simple) {
    PaintPart(hwnd, dc, PartRect(hwnd, r, 0), r.simplePart);
  } else {
    for (size_t i = 0; i < r.parts.size(); ++i) PaintPart(hwnd, dc, PartRect(hwnd, r, static_cast<int>(i)), r.parts[i]);
  }
  // The grip is drawn after the parts so that its diagonal lines lie over the last one, in pairs
  // of shadow and highlight 4 pixels apart.
  if (StyleOf(hwnd) & SBARS_SIZEGRIP) {
    for (int d = 3; d <= 11; d += 4) {
      DrawLine(dc, c.right - d, c.bottom - 1, c.right - 1, c.bottom - d, GetSysColor(COLOR_BTNSHADOW));
      DrawLine(dc, c.right - d + 1, c.bottom - 1, c.right - 1, c.bottom - d + 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    }
  }
  SelectObject(dc, old);
}

LRESULT StatusProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // WM_SETTEXT is kept from the common handling because here the window text is also the text of
  // part 0, and both must be updated.
  if (message != WM_SETTEXT && CommonMessage<StatusRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<StatusRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  // Only the low byte is the index, as the next byte carries the drawing flags. SB_SIMPLEID
  // reaches the simple text even while it is hidden, and in simple mode index 0 means that text
  // too. The result is null for a part that does not exist.
  auto partOf = [&](WPARAM w) -> Part* {
    int index = static_cast<int>(w & 0xFF);
    if (index == SB_SIMPLEID) return &r->simplePart;
    if (r->simple && index == 0) return &r->simplePart;
    return index < static_cast<int>(r->parts.size()) ? &r->parts[static_cast<size_t>(index)] : nullptr;
  };
  switch (message) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
      if (cs && cs->lpszName) r->parts[0].text = cs->lpszName;
      Align(hwnd, *r);
      return 0;
    }
    case WM_SIZE: {
      // The parent passes its WM_SIZE on; the bar places itself again (its own move sends
      // WM_SIZE once more, which it lets be).
      static thread_local bool aligning = false;
      if (!aligning) {
        aligning = true;
        Align(hwnd, *r);
        aligning = false;
      }
      return 0;
    }
    case WM_PAINT: return PaintWith(hwnd, [&](HDC dc) { PaintStatus(hwnd, *r, dc); });
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT:
      r->parts[0].text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      DefWindowProc(hwnd, message, wParam, lParam);
      Redraw(hwnd);
      return 1;
    case WM_SETFONT:
      // The bar's height follows its font, so it has to be placed again and not just repainted.
      r->font = static_cast<HFONT>(wParam);
      Align(hwnd, *r);
      Redraw(hwnd);
      return 0;
    case SB_SETTEXTA: {
      Part* p = partOf(wParam);
      if (!p) return 0;
      // The flags stay in bits 8 to 15, where the SBT_ constants have them, so they can be tested
      // without shifting.
      p->type = static_cast<UINT>(wParam & 0xFF00);
      if (p->type & SBT_OWNERDRAW) {
        // For an owner-drawn part lParam is an opaque value and must not be read as a string.
        p->data = static_cast<uint64_t>(lParam);
        p->text.clear();
      } else {
        p->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      }
      Redraw(hwnd);
      return 1;
    }
    case SB_GETTEXTA:
    case SB_GETTEXTLENGTHA: {
      Part* p = partOf(wParam);
      if (!p) return 0;
      if (p->type & SBT_OWNERDRAW) return static_cast<LRESULT>(p->data);
      if (message == SB_GETTEXTA && lParam) {
        // The message gives no buffer size, so the caller must provide the text's length plus one
        // for the closing zero; SB_GETTEXTLENGTHA tells the length beforehand.
        char* out = reinterpret_cast<char*>(lParam);
        std::copy(p->text.begin(), p->text.end(), out);
        out[p->text.size()] = '\0';
      }
      // The length is in the low word and the flags in the high word: five characters with type
      // 0x0100 give 0x01000005.
      return (static_cast<LRESULT>(p->type) << 16) | static_cast<uint16_t>(p->text.size());
    }
    case SB_SETPARTS: {
      const auto* edges = reinterpret_cast<const int32_t*>(lParam);
      if (!edges || wParam == 0 || wParam > 256) return 0;
      r->edges.assign(edges, edges + wParam);
      // Resized together with the edges to keep the two lists in step. Parts that remain keep
      // their text, new ones start blank and surplus ones are dropped.
      r->parts.resize(wParam);
      Redraw(hwnd);
      return 1;
    }
    case SB_GETPARTS: {
      auto* out = reinterpret_cast<int32_t*>(lParam);
      size_t n = std::min<size_t>(static_cast<size_t>(std::min<WPARAM>(wParam, 256)), r->edges.size());
      if (out) std::copy_n(r->edges.begin(), n, out);
      return static_cast<LRESULT>(r->edges.size());
    }
    case SB_GETBORDERS: {
      // These agree with PartRect: no border at the left, 2 pixels above the parts and 2 between
      // them.
      if (auto* out = reinterpret_cast<int32_t*>(lParam)) out[0] = 0, out[1] = 2, out[2] = 2;
      return 1;
    }
    // The cap keeps the value positive as an int and leaves room for the margin added in
    // StatusHeight.
    case SB_SETMINHEIGHT: r->minHeight = static_cast<int>(std::min<WPARAM>(wParam, 0x7FFF)); Align(hwnd, *r); return 0;
    case SB_SIMPLE:
      r->simple = wParam != 0;
      Redraw(hwnd);
      return 0;
    case SB_ISSIMPLE: return r->simple;
    case SB_GETRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      int index = static_cast<int>(wParam);
      // In simple mode the index is not looked at, since one rectangle covers the bar; otherwise
      // it must be checked here because PartRect does not.
      if (!out || (!r->simple && (index < 0 || index >= static_cast<int>(r->parts.size())))) return 0;
      *out = PartRect(hwnd, *r, r->simple ? 0 : index);
      return 1;
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// --- the animation control (its state only) ---

struct AnimateRecord : ControlRecord {
  std::string clip;
  bool open = false;
  // True only while a clip is open: opening clears both flags first, and ACM_PLAY refuses to start
  // without a clip.
  bool playing = false;
};

LRESULT AnimateProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (CommonMessage<AnimateRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<AnimateRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      return PaintWith(hwnd, [&](HDC dc) {
        RECT c;
        GetClientRect(hwnd, c);
        FillRect(dc, c, ControlColour(hwnd, dc, WM_CTLCOLORSTATIC));
      });
    case WM_ERASEBKGND: return 1;
    case ACM_OPENA: {
      const char* path = reinterpret_cast<const char*>(lParam);
      // A running clip is reported as stopped before it is replaced or closed, so each ACN_START
      // sent before has its ACN_STOP.
      if (r->playing) {
        r->playing = false;
        NotifyCommand(hwnd, ACN_STOP);
      }
      r->open = false;
      r->clip.clear();
      if (!path) return 1;  // closing
      // Opening the file serves only to learn whether it can be read; nothing is read from it, and
      // the stream closes on leaving the block.
      std::ifstream in(path, std::ios::binary);
      // The former clip is already gone by now, so a failed open leaves the control closed and not
      // on the earlier file.
      if (!in) return 0;
      r->clip = path;
      r->open = true;
      if (StyleOf(hwnd) & ACS_AUTOPLAY) {
        r->playing = true;
        NotifyCommand(hwnd, ACN_START);
      }
      return 1;
    }
    case ACM_PLAY:
      if (!r->open) return 0;
      r->playing = true;
      NotifyCommand(hwnd, ACN_START);
      return 1;
    case ACM_STOP:
      // Stopping an idle control succeeds too, but sends no notification.
      if (r->playing) {
        r->playing = false;
        NotifyCommand(hwnd, ACN_STOP);
      }
      return 1;
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// --- tooltips ---

struct Tool {
  UINT flags = 0;
  // hwnd and id together identify a tool. hwnd also receives the tip's notifications, and with
  // TTF_IDISHWND id is itself the handle of the window the tip belongs to.
  HWND hwnd = 0;
  uint64_t id = 0;
  // In client coordinates of hwnd; not used for hit testing when TTF_IDISHWND is set, as the whole
  // window counts then.
  RECT rect;
  std::string text;
  bool callback = false;
  LPARAM param = 0;
};

struct TipRecord : ControlRecord {
  std::vector<Tool> tools;
  bool active = true;
  // An index into tools, or -1 for none, so removing a tool from the list has to correct it.
  int shown = -1;    // the tool whose tip shows
  int pending = -1;  // the tool the mouse rests on, waiting for the initial delay
  // Indexed by the TTDT_ constants, so the order of the values is fixed.
  int delays[4] = {500, 100, 5000, 500};  // automatic, reshow, pop, initial
  bool tracking = false;
};

constexpr uint64_t kTipTimer = 0x7A;
// A marker that is only compared, never read through: a tool with this text pointer has its text
// supplied by its owner when needed.
char* const kTextCallback = reinterpret_cast<char*>(static_cast<intptr_t>(-1));

int FindTool(const TipRecord& r, HWND hwnd, uint64_t id) {
  for (size_t i = 0; i < r.tools.size(); ++i) {
    if (r.tools[i].hwnd == hwnd && r.tools[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

std::string TipText(HWND tip, TipRecord& r, Tool& t) {
  if (!t.callback) return t.text;
  // The tool's owner gives the text when asked.
  struct {
    NMHDR hdr;
    char* lpszText = nullptr;
    char szText[80] = {};
    uint32_t hinst = 0;
    UINT uFlags = 0;
    LPARAM lParam = 0;
  } info;
  // The owner may write into szText or point lpszText at its own string. Starting lpszText at
  // szText makes both ways end in the same read below. The fields' order is shared with the
  // receiving window and must not change.
  info.lpszText = info.szText;
  info.uFlags = t.flags;
  info.lParam = t.param;
  info.hdr.hwndFrom = tip;
  info.hdr.idFrom = t.id;
  info.hdr.code = static_cast<UINT>(TTN_GETDISPINFOA);
  SendMessage(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&info));
  // An owner that fills all 80 bytes may leave out the closing zero, so it is forced before the
  // text is read as a string.
  info.szText[sizeof info.szText - 1] = '\0';
  return info.lpszText ? std::string(info.lpszText) : std::string();
}

void ShowTip(HWND tip, TipRecord& r, int index, POINT at) {
  Tool& t = r.tools[static_cast<size_t>(index)];
  std::string text = TipText(tip, r, t);
  // An owner can suppress a tip by giving no text; shown is not set then, so no TTN_POP follows.
  if (text.empty()) return;
  SetWindowText(tip, text);
  HDC ic = CreateIC();
  HGDIOBJ old = SelectControlFont(tip, ic);
  // Text wraps at 300 pixels. DT_CALCRECT draws nothing and sets the rectangle to the size the
  // text needs.
  RECT size{0, 0, 300, 0};
  DrawText(ic, text, size, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(ic, old);
  DeleteDC(ic);
  r.shown = index;
  NMHDR hdr;
  hdr.hwndFrom = tip, hdr.idFrom = t.id, hdr.code = static_cast<UINT>(TTN_SHOW);
  SendMessage(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&hdr));
  // The extra 8 and 4 pixels are the margins of 4 at each side and 2 above and below that WM_PAINT
  // leaves. SWP_NOACTIVATE keeps the focus where the user is working.
  SetWindowPos(tip, HWND_TOPMOST, at.x, at.y, size.Width() + 8, size.Height() + 4, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void PopTip(HWND tip, TipRecord& r) {
  // The wait for the next tip is cancelled even when none is visible, so a click during the delay
  // also prevents the tip.
  KillTimer(tip, kTipTimer);
  r.pending = -1;
  if (r.shown < 0) return;
  Tool& t = r.tools[static_cast<size_t>(r.shown)];
  // Cleared before the messages go out, so a nested call while they are handled finds nothing to
  // close and TTN_POP is not sent twice.
  r.shown = -1;
  ShowWindow(tip, SW_HIDE);
  NMHDR hdr;
  hdr.hwndFrom = tip, hdr.idFrom = t.id, hdr.code = static_cast<UINT>(TTN_POP);
  // The tool's window may have been destroyed while its tip was showing.
  if (IsWindow(t.hwnd)) SendMessage(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&hdr));
}

// Returns the first match in the order the tools were added, so of two overlapping rectangles the
// earlier wins. The message's coordinates are relative to its own window, which is why a rectangle
// counts only when the windows are the same.
int ToolAt(const TipRecord& r, const MSG& msg) {
  for (size_t i = 0; i < r.tools.size(); ++i) {
    const Tool& t = r.tools[i];
    if (t.flags & TTF_IDISHWND) {
      if (static_cast<HWND>(t.id) == msg.hwnd) return static_cast<int>(i);
      continue;
    }
    if (t.hwnd != msg.hwnd) continue;
    if (t.rect.Contains(POINT{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)})) return static_cast<int>(i);
  }
  return -1;
}

LRESULT TipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (CommonMessage<TipRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<TipRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  // Holds for the tool messages only; for the others lParam means something else, and info must
  // not be used.
  auto* info = reinterpret_cast<TOOLINFO*>(lParam);
  switch (message) {
    case WM_PAINT:
      return PaintWith(hwnd, [&](HDC dc) {
        RECT c;
        GetClientRect(hwnd, c);
        FillSolid(dc, c, GetSysColor(COLOR_INFOBK));
        FrameRect(dc, c, GetSysColorBrush(COLOR_WINDOWFRAME));
        HFONT old = SelectControlFont(hwnd, dc);
        DrawLabel(dc, GetWindowText(hwnd), RECT{4, 2, c.right - 4, c.bottom - 2}, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX, GetSysColor(COLOR_INFOTEXT));
        SelectObject(dc, old);
      });
    case WM_ERASEBKGND: return 1;
    // Mouse input passes through to the window beneath, so a tip that appears under the pointer
    // does not take the mouse from its tool.
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_TIMER:
      if (wParam == kTipTimer) {
        // Window timers repeat until stopped; the delay should run out once.
        KillTimer(hwnd, kTipTimer);
        if (r->pending >= 0 && r->active) {
          POINT p;
          GetCursorPos(p);
          // Placed 20 pixels below the hot spot so that the pointer does not cover the text.
          ShowTip(hwnd, *r, r->pending, POINT{p.x, p.y + 20});
        }
        r->pending = -1;
      }
      return 0;
    case TTM_ACTIVATE:
      r->active = wParam != 0;
      if (!r->active) PopTip(hwnd, *r);
      return 0;
    case TTM_SETDELAYTIME: {
      int ms = static_cast<int16_t>(LOWORD(static_cast<uint64_t>(lParam)));
      // One value sets all four: 500 gives 500 for initial, 100 for reshow and 5000 for autopop,
      // which are also the defaults. A negative value brings those defaults back.
      if (wParam == TTDT_AUTOMATIC) {
        int base = ms < 0 ? 500 : ms;
        r->delays[TTDT_AUTOMATIC] = base, r->delays[TTDT_INITIAL] = base, r->delays[TTDT_RESHOW] = base / 5, r->delays[TTDT_AUTOPOP] = base * 10;
      } else if (wParam <= TTDT_INITIAL) {
        // The check on wParam keeps the index inside the four delays.
        r->delays[wParam] = ms < 0 ? 500 : ms;
      }
      return 0;
    }
    case TTM_GETDELAYTIME: return wParam <= TTDT_INITIAL ? r->delays[wParam] : 0;
    case TTM_ADDTOOLA: {
      if (!info) return 0;
      Tool t;
      t.flags = info->uFlags, t.hwnd = info->hwnd, t.id = info->uId, t.rect = info->rect, t.param = info->lParam;
      // The marker must be recognised before the text is copied, because reading from that address
      // would fail.
      t.callback = info->lpszText == kTextCallback;
      if (info->lpszText && !t.callback) t.text = info->lpszText;
      int at = FindTool(*r, t.hwnd, t.id);
      // Adding a known pair of window and id replaces the entry, which keeps pairs unique and
      // leaves the other tools' indexes as they are.
      if (at >= 0) r->tools[static_cast<size_t>(at)] = t;
      else r->tools.push_back(t);
      return 1;
    }
    case TTM_DELTOOLA: {
      if (!info) return 0;
      int at = FindTool(*r, info->hwnd, info->uId);
      if (at < 0) return 0;
      // The tip is closed before the entry is erased because PopTip still reads the tool for its
      // notification.
      if (r->shown == at) PopTip(hwnd, *r);
      r->tools.erase(r->tools.begin() + at);
      // The later tools move down by one: if tool 3 shows and tool 1 is removed, shown becomes 2.
      if (r->shown > at) --r->shown;
      return 0;
    }
    case TTM_NEWTOOLRECTA: {
      int at = info ? FindTool(*r, info->hwnd, info->uId) : -1;
      if (at >= 0) r->tools[static_cast<size_t>(at)].rect = info->rect;
      return 0;
    }
    case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(r->tools.size());
    case TTM_GETTOOLINFOA: {
      int at = info ? FindTool(*r, info->hwnd, info->uId) : -1;
      if (at < 0) return 0;
      const Tool& t = r->tools[static_cast<size_t>(at)];
      info->uFlags = t.flags, info->rect = t.rect, info->lParam = t.param;
      // No size comes with this message, so a caller that passes a buffer must have made it large
      // enough for the text and its closing zero.
      if (info->lpszText && info->lpszText != kTextCallback) {
        std::copy(t.text.begin(), t.text.end(), info->lpszText);
        info->lpszText[t.text.size()] = '\0';
      }
      return 1;
    }
    case TTM_UPDATETIPTEXTA: {
      int at = info ? FindTool(*r, info->hwnd, info->uId) : -1;
      if (at < 0) return 0;
      Tool& t = r->tools[static_cast<size_t>(at)];
      t.callback = info->lpszText == kTextCallback;
      t.text = info->lpszText && !t.callback ? info->lpszText : "";
      if (r->shown == at) {
        SetWindowText(hwnd, t.text);
        Redraw(hwnd);
      }
      return 0;
    }
    case TTM_GETTEXTA: {
      int at = info ? FindTool(*r, info->hwnd, info->uId) : -1;
      if (at < 0 || !info->lpszText) return 0;
      const std::string& text = r->tools[static_cast<size_t>(at)].text;
      // wParam, when given, is the buffer's size.
      int64_t room = wParam ? static_cast<int64_t>(std::min<WPARAM>(wParam, 0x7FFFFFFF)) : static_cast<int64_t>(text.size()) + 1;
      return CopyOut(text, info->lpszText, room);
    }
    // The tool's window passes its mouse messages here; this is how the control learns where the
    // pointer is, since the tip itself lets the mouse through.
    case TTM_RELAYEVENT: {
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      if (!msg || !r->active) return 0;
      if (msg->message == WM_MOUSEMOVE) {
        int at = ToolAt(*r, *msg);
        if (at == r->shown && at >= 0) return 0;
        // PopTip also resets pending, so the test below starts a fresh wait when the pointer has
        // moved from one tool straight to another.
        if (r->shown >= 0) PopTip(hwnd, *r);
        // Moves inside a tool that is already waiting do not restart the timer, so the delay
        // counts from entering the tool and not from the last movement.
        if (at >= 0 && at != r->pending) {
          r->pending = at;
          SetTimer(hwnd, kTipTimer, static_cast<UINT>(r->delays[TTDT_INITIAL]), nullptr);
        } else if (at < 0) {
          r->pending = -1;
          KillTimer(hwnd, kTipTimer);
        }
      } else if (msg->message >= WM_LBUTTONDOWN && msg->message <= WM_MBUTTONDBLCLK) {
        // A mouse button closes the tip and ends any wait; the next move over the tool begins a
        // new one.
        PopTip(hwnd, *r);
      }
      return 0;
    }
    case TTM_TRACKACTIVATE: {
      int at = info ? FindTool(*r, info->hwnd, info->uId) : -1;
      if (wParam && at >= 0) {
        r->tracking = true;
        RECT w;
        GetWindowRect(hwnd, w);
        // A tracked tip appears without delay at the window's present place, so the caller sends
        // TTM_TRACKPOSITION to put it where it is wanted.
        ShowTip(hwnd, *r, at, POINT{w.left, w.top});
      } else {
        r->tracking = false;
        PopTip(hwnd, *r);
      }
      return 0;
    }
    case TTM_TRACKPOSITION:
      SetWindowPos(hwnd, 0, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    case TTM_POP: PopTip(hwnd, *r); return 0;
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// Position and size are zero because the bar measures and places itself in WM_CREATE, unless
// CCS_NORESIZE leaves that to the caller. For a child window the menu argument carries the
// control's id.
HWND CreateStatusWindow(uint32_t style, const std::string& text, HWND parent, UINT id) {
  return CreateWindowEx(0, "msctls_statusbar32", text, style, 0, 0, 0, 0, parent, static_cast<HMENU>(id));
}

namespace detail {
void RegisterTabToolbarHeaderClasses();
void RegisterCalendarClasses();

// Must run before a window of one of these classes is created, CreateStatusWindow included, since
// they are found by name.
void RegisterCommonControlClasses() {
  RegisterControlClass("msctls_progress32", ProgressProc);
  RegisterControlClass("msctls_trackbar32", TrackProc);
  RegisterControlClass("msctls_updown32", UpDownProc);
  RegisterControlClass("msctls_statusbar32", StatusProc);
  RegisterControlClass("SysAnimate32", AnimateProc);
  // CS_SAVEBITS lets the system keep the pixels under a tip and restore them when it hides, which
  // suits a small window that shows briefly.
  RegisterControlClass("tooltips_class32", TipProc, IDC_ARROW, CS_GLOBALCLASS | CS_SAVEBITS);
  RegisterTabToolbarHeaderClasses();
  RegisterCalendarClasses();
}
}  // namespace detail

}  // namespace zep::window
