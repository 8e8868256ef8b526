// The date controls: the date-time picker (a field of a date or time by a format, changed by
// the arrow keys) and the month calendar (a month of days, a selection, bold days asked of the
// parent through MCN_GETDAYSTATE).
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/window/control_base.h"
#include "platform/window/metrics.h"

namespace zep::window {

using namespace detail;

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // is the last day of its year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days, after which the calendar repeats. Subtracting 399 first
  // makes the division round down for negative years.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 gives the days before a month: 31 for April, 61
  // for May.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant 719468 is the number of days from March 1 of year 0 to 1970-01-01. That date has
  // era 4 and day 135080 within it, and 4 * 146097 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil for the date part. The hours, minutes and smaller fields are copied
// from timeOfDay, so a caller that wants midnight passes an empty SYSTEMTIME.
SYSTEMTIME CivilFromDays(int64_t z, const SYSTEMTIME& timeOfDay) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing by 365; without them the last day of a
  // leap year would be counted into the next year.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  SYSTEMTIME st = timeOfDay;
  // Months 10 and 11 of the March-based year are January and February, which belong to the next
  // calendar year.
  st.wYear = static_cast<uint16_t>(y + (m <= 2));
  st.wMonth = static_cast<uint16_t>(m);
  st.wDay = static_cast<uint16_t>(d);
  // Day 0 was a Thursday, which is 4. Dates before 1970 can give a negative remainder, so 7 is
  // added: day -5 gives -1 and then 6, a Saturday.
  st.wDayOfWeek = static_cast<uint16_t>((z - 719468 + 4) % 7 >= 0 ? (z - 719468 + 4) % 7 : (z - 719468 + 4) % 7 + 7);
  return st;
}

// The month indexes the table directly and has to be from 1 to 12.
int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

bool Valid(const SYSTEMTIME& st) {
  // The month is tested before DaysInMonth uses it as an index, so the order of these conditions
  // matters. Milliseconds and the day of the week are not examined.
  return st.wYear >= 1601 && st.wYear <= 9999 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60;
}

int64_t DayNumber(const SYSTEMTIME& st) { return DaysFromCivil(st.wYear, st.wMonth, st.wDay); }
// Whole seconds since 1970 in the time's own zone, used for comparing. Times that differ only in
// milliseconds count as equal.
int64_t Stamp(const SYSTEMTIME& st) { return DayNumber(st) * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond; }

// The same date with its day of the week filled in.
SYSTEMTIME Normal(const SYSTEMTIME& st) { return CivilFromDays(DayNumber(st), st); }

SYSTEMTIME AddMonths(const SYSTEMTIME& st, int months) {
  // Counts months from year 0, so that steps across a year end need no special case. One month
  // after 2023-01-31 is month 2023 * 12 + 1, February, and the day drops from 31 to 28.
  int total = st.wYear * 12 + (st.wMonth - 1) + months;
  SYSTEMTIME out = st;
  out.wYear = static_cast<uint16_t>(std::clamp(total / 12, 1601, 9999));
  out.wMonth = static_cast<uint16_t>(total % 12 + 1);
  out.wDay = static_cast<uint16_t>(std::min<int>(st.wDay, DaysInMonth(out.wYear, out.wMonth)));
  return Normal(out);
}

const char* const kMonths[] = {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// --- the date-time picker ---

struct Field {
  std::string text;
  char kind = 0;  // 'd' day, 'M' month, 'y' year, 'h' hour, 'm' minute, 's' second, 't' am/pm, 0 literal
};

// The picker keeps one full date and time, and its fields are built again from the format whenever
// they are needed. The field member is an index into that list, so it stays meaningful while the
// texts change but not when the format does.
struct PickerRecord : ControlRecord {
  SYSTEMTIME time;
  bool none = false;  // DTS_SHOWNONE and unchecked
  SYSTEMTIME range[2];
  uint32_t rangeFlags = 0;
  std::string format;
  COLORREF colours[6] = {};
  HFONT calendarFont = 0;
  int field = -1;  // the field the keys change
};

// A format's fields: d dd ddd dddd, M MM MMM MMMM, y yy yyyy, h hh H HH, m mm, s ss, t tt and
// 'quoted text'.
std::vector<Field> Fields(const std::string& format, const SYSTEMTIME& st) {
  // Each run of one letter becomes a field and everything else a literal. "M/d/yyyy" on 2024-03-05
  // gives "3", "/", "5", "/", "2024", with the kinds M, 0, d, 0, y.
  std::vector<Field> out;
  char buffer[16];
  for (size_t i = 0; i < format.size();) {
    char c = format[i];
    if (c == '\'') {
      // A quote that is not closed takes the rest of the format as literal text.
      size_t end = format.find('\'', i + 1);
      std::string lit = format.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      out.push_back(Field{lit, 0});
      i = end == std::string::npos ? format.size() : end + 1;
      continue;
    }
    size_t n = 1;
    while (i + n < format.size() && format[i + n] == c) ++n;
    // On the 12-hour clock both 0 and 12 show as 12, and 13 shows as 1.
    int hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    switch (c) {
      case 'd':
        if (n >= 4) out.push_back(Field{kDays[st.wDayOfWeek % 7], 'd'});
        else if (n == 3) out.push_back(Field{std::string(kDays[st.wDayOfWeek % 7]).substr(0, 3), 'd'});
        else std::snprintf(buffer, sizeof buffer, n == 2 ? "%02u" : "%u", st.wDay), out.push_back(Field{buffer, 'd'});
        break;
      case 'M':
        // Turns month 1 into index 0. The remainder also keeps the index inside the table for a
        // month of 0, which becomes 11.
        if (n >= 4) out.push_back(Field{kMonths[(st.wMonth + 11) % 12], 'M'});
        else if (n == 3) out.push_back(Field{std::string(kMonths[(st.wMonth + 11) % 12]).substr(0, 3), 'M'});
        else std::snprintf(buffer, sizeof buffer, n == 2 ? "%02u" : "%u", st.wMonth), out.push_back(Field{buffer, 'M'});
        break;
      case 'y':
        if (n <= 2) std::snprintf(buffer, sizeof buffer, n == 2 ? "%02u" : "%u", st.wYear % 100);
        else std::snprintf(buffer, sizeof buffer, "%u", st.wYear);
        out.push_back(Field{buffer, 'y'});
        break;
      case 'h': std::snprintf(buffer, sizeof buffer, n >= 2 ? "%02d" : "%d", hour12), out.push_back(Field{buffer, 'h'}); break;
      // The 24-hour form has the same kind as the 12-hour one because StepField changes the hour
      // alike for both.
      case 'H': std::snprintf(buffer, sizeof buffer, n >= 2 ? "%02u" : "%u", st.wHour), out.push_back(Field{buffer, 'h'}); break;
      case 'm': std::snprintf(buffer, sizeof buffer, n >= 2 ? "%02u" : "%u", st.wMinute), out.push_back(Field{buffer, 'm'}); break;
      case 's': std::snprintf(buffer, sizeof buffer, n >= 2 ? "%02u" : "%u", st.wSecond), out.push_back(Field{buffer, 's'}); break;
      case 't': out.push_back(Field{std::string(st.wHour < 12 ? "AM" : "PM").substr(0, n >= 2 ? 2 : 1), 't'}); break;
      default: out.push_back(Field{format.substr(i, n), 0}); break;
    }
    i += n;
  }
  return out;
}

// A format set by DTM_SETFORMATA goes before the style.
std::string FormatOf(HWND hwnd, const PickerRecord& r) {
  if (!r.format.empty()) return r.format;
  uint32_t style = StyleOf(hwnd);
  // All bits of DTS_TIMEFORMAT must be present; a match on only some of them is not the time
  // style.
  if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT) return "h:mm:ss tt";
  if (style & DTS_LONGDATEFORMAT) return "dddd, MMMM dd, yyyy";
  return "M/d/yyyy";
}

// A limit applies only while its flag is set. The comparison includes the time of day, and a date
// out of range is replaced by the limit itself, time included. Normal then fills in the weekday,
// since the picker stores its limits as they were given.
SYSTEMTIME Clamp(const PickerRecord& r, SYSTEMTIME st) {
  if ((r.rangeFlags & GDTR_MIN) && Stamp(st) < Stamp(r.range[0])) st = r.range[0];
  if ((r.rangeFlags & GDTR_MAX) && Stamp(st) > Stamp(r.range[1])) st = r.range[1];
  return Normal(st);
}

SYSTEMTIME Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  SYSTEMTIME st;
  // The C library counts years from 1900 and months from 0.
  st.wYear = static_cast<uint16_t>(local.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  st.wDay = static_cast<uint16_t>(local.tm_mday);
  st.wHour = static_cast<uint16_t>(local.tm_hour);
  st.wMinute = static_cast<uint16_t>(local.tm_min);
  st.wSecond = static_cast<uint16_t>(local.tm_sec);
  return Normal(st);
}

void TellChange(HWND hwnd, PickerRecord& r) {
  NMDATETIMECHANGE nm;
  // With no date chosen the flag says so; the time in the message is then just the last one held.
  nm.dwFlags = r.none ? GDT_NONE : GDT_VALID;
  nm.st = r.time;
  NotifyParent(hwnd, DTN_DATETIMECHANGE, nm.nmhdr);
}

// Changes one field by delta without carrying into its neighbours, brings the result into the
// range, and tells the parent only if the time really changed.
void StepField(HWND hwnd, PickerRecord& r, int delta) {
  auto fields = Fields(FormatOf(hwnd, r), r.time);
  // With no field chosen yet, or a literal one, the first field that can be changed is taken and
  // remembered.
  if (r.field < 0 || r.field >= static_cast<int>(fields.size()) || !fields[static_cast<size_t>(r.field)].kind) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].kind) {
        r.field = static_cast<int>(i);
        break;
      }
    }
  }
  // A format made of literals alone has nothing to step.
  if (r.field < 0) return;
  SYSTEMTIME st = r.time;
  switch (fields[static_cast<size_t>(r.field)].kind) {
    case 'd': {
      int days = DaysInMonth(st.wYear, st.wMonth);
      // Wraps inside the month: in a month of 31 days, 31 plus 1 gives 1 and 1 minus 1 gives 31.
      // Adding days first keeps the remainder from going negative.
      st.wDay = static_cast<uint16_t>((st.wDay - 1 + delta + days) % days + 1);
      break;
    }
    // The day is cut to the new month's length, so March 31 stepped down becomes February 28 or
    // 29.
    case 'M': st.wMonth = static_cast<uint16_t>((st.wMonth - 1 + delta + 12) % 12 + 1); st.wDay = static_cast<uint16_t>(std::min<int>(st.wDay, DaysInMonth(st.wYear, st.wMonth))); break;
    case 'y': st.wYear = static_cast<uint16_t>(std::clamp(st.wYear + delta, 1601, 9999)); st.wDay = static_cast<uint16_t>(std::min<int>(st.wDay, DaysInMonth(st.wYear, st.wMonth))); break;
    case 'h': st.wHour = static_cast<uint16_t>((st.wHour + delta + 24) % 24); break;
    case 'm': st.wMinute = static_cast<uint16_t>((st.wMinute + delta + 60) % 60); break;
    case 's': st.wSecond = static_cast<uint16_t>((st.wSecond + delta + 60) % 60); break;
    // Up and down do the same here: both switch between morning and afternoon.
    case 't': st.wHour = static_cast<uint16_t>((st.wHour + 12) % 24); break;
    default: return;
  }
  st = Clamp(r, st);
  // Reached, for example, when a limit pushes the value back to where it was; the parent then
  // hears nothing.
  if (Stamp(st) == Stamp(r.time)) return;
  r.time = st;
  Redraw(hwnd);
  TellChange(hwnd, r);
}

void PaintPicker(HWND hwnd, PickerRecord& r, HDC dc) {
  RECT c;
  GetClientRect(hwnd, c);
  bool enabled = IsWindowEnabled(hwnd);
  FillRect(dc, c, enabled ? ControlColour(hwnd, dc, WM_CTLCOLOREDIT) : GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, c, Edge::kSunken);
  HFONT old = SelectControlFont(hwnd, dc);
  int x = 4;
  if (StyleOf(hwnd) & DTS_SHOWNONE) {
    RECT box{x, (c.bottom - 13) / 2, x + 13, (c.bottom - 13) / 2 + 13};
    FillSolid(dc, box, GetSysColor(COLOR_WINDOW));
    DrawEdge(dc, box, Edge::kSunken);
    if (!r.none) {
      for (int d = 0; d < 3; ++d) {
        DrawLine(dc, box.left + 3, box.top + 5 + d, box.left + 5, box.top + 7 + d, GetSysColor(COLOR_WINDOWTEXT));
        DrawLine(dc, box.left + 5, box.top + 7 + d, box.left + 10, box.top + 2 + d, GetSysColor(COLOR_WINDOWTEXT));
      }
    }
    // The box covers x from 4 to 17, so the text starts at 21. The click test in PickerProc uses
    // the same 21 and has to change with this layout.
    x = box.right + 4;
  }
  auto fields = Fields(FormatOf(hwnd, r), r.time);
  COLORREF ink = enabled && !r.none ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT);
  int h = FontHeight(dc), y = (c.bottom - h) / 2;
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    int w = TextWidth(dc, fields[static_cast<size_t>(i)].text);
    // The current field is highlighted only while the control has the focus and holds a date.
    bool current = r.focused && i == r.field && !r.none;
    if (current) FillRect(dc, RECT{x, y, x + w, y + h}, GetSysColorBrush(COLOR_HIGHLIGHT));
    DrawLabel(dc, fields[static_cast<size_t>(i)].text, RECT{x, y, x + w + 2, y + h}, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX,
              current ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ink);
    x += w;
  }
  int bw = GetSystemMetrics(SM_CXVSCROLL);
  // Drawn after the fields, so text too long for the control is covered by the button.
  RECT button{c.right - 2 - bw, 2, c.right - 2, c.bottom - 2};
  FillRect(dc, button, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, button, Edge::kRaised);
  if (StyleOf(hwnd) & DTS_UPDOWN) {
    DrawArrow(dc, RECT{button.left, button.top, button.right, (button.top + button.bottom) / 2}, 1, GetSysColor(COLOR_BTNTEXT));
    DrawArrow(dc, RECT{button.left, (button.top + button.bottom) / 2, button.right, button.bottom}, 0, GetSysColor(COLOR_BTNTEXT));
  } else {
    DrawArrow(dc, button, 0, GetSysColor(COLOR_BTNTEXT));
  }
  SelectObject(dc, old);
}

LRESULT PickerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (CommonMessage<PickerRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<PickerRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  // This view of lParam holds only for messages that pass times; others carry coordinates or a
  // string there, so it must not be read before the message is known.
  auto* times = reinterpret_cast<SYSTEMTIME*>(lParam);
  switch (message) {
    case WM_CREATE: r->time = Today(); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, ps);
      PaintPicker(hwnd, *r, dc);
      EndPaint(hwnd, ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    // Asks the dialog code to leave the arrow keys to the picker, which needs them to choose and
    // change fields.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      r->focused = message == WM_SETFOCUS;
      NMHDR hdr;
      NotifyParent(hwnd, r->focused ? NM_SETFOCUS : NM_KILLFOCUS, hdr);
      Redraw(hwnd);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      if ((StyleOf(hwnd) & DTS_SHOWNONE) && GET_X_LPARAM(lParam) < 21) {
        r->none = !r->none;
        Redraw(hwnd);
        TellChange(hwnd, *r);
      }
      return 0;
    case WM_KEYDOWN: {
      if (r->none) return 0;
      auto fields = Fields(FormatOf(hwnd, *r), r->time);
      // Looks for the next field in direction d that is not literal and stays put if there is
      // none. In "M/d/yyyy", right from field 0 skips the slash and lands on 2. From the initial
      // -1, right finds the first field.
      auto move = [&](int d) {
        for (int i = r->field + d; i >= 0 && i < static_cast<int>(fields.size()); i += d) {
          if (fields[static_cast<size_t>(i)].kind) {
            r->field = i;
            break;
          }
        }
        Redraw(hwnd);
      };
      switch (wParam) {
        case VK_UP: StepField(hwnd, *r, 1); return 0;
        case VK_DOWN: StepField(hwnd, *r, -1); return 0;
        case VK_LEFT: move(-1); return 0;
        case VK_RIGHT: move(1); return 0;
        default: return DefWindowProc(hwnd, message, wParam, lParam);
      }
    }
    case WM_CHAR:
      if (wParam == ' ' && (StyleOf(hwnd) & DTS_SHOWNONE)) {
        r->none = !r->none;
        Redraw(hwnd);
        TellChange(hwnd, *r);
      }
      return 0;
    case DTM_GETSYSTEMTIME:
      if (!times) return GDT_ERROR;
      // The caller's structure is left untouched when there is no date.
      if (r->none) return GDT_NONE;
      *times = r->time;
      return GDT_VALID;
    case DTM_SETSYSTEMTIME:
      if (wParam == GDT_NONE) {
        // Having no date is possible only for a picker with the check box, since the user could
        // not otherwise see that state.
        if (!(StyleOf(hwnd) & DTS_SHOWNONE)) return 0;
        r->none = true;
        Redraw(hwnd);
        return 1;
      }
      if (wParam != GDT_VALID || !times || !Valid(*times)) return 0;
      // A time set by message is brought into the range and sends no DTN_DATETIMECHANGE; that is
      // kept for the user's own changes.
      r->time = Clamp(*r, *times);
      r->none = false;
      Redraw(hwnd);
      return 1;
    case DTM_GETRANGE:
      if (!times) return 0;
      // A limit that is not set is returned as an empty SYSTEMTIME, and the returned flags say
      // which entries count.
      if (r->rangeFlags & GDTR_MIN) times[0] = r->range[0];
      else times[0] = SYSTEMTIME{};
      if (r->rangeFlags & GDTR_MAX) times[1] = r->range[1];
      else times[1] = SYSTEMTIME{};
      return r->rangeFlags;
    case DTM_SETRANGE:
      if (!times) return 0;
      // Both limits are checked before either is stored, so a refused call changes nothing.
      if (((wParam & GDTR_MIN) && !Valid(times[0])) || ((wParam & GDTR_MAX) && !Valid(times[1]))) return 0;
      // A flag left out removes that limit; the old time stays in the record but is no longer
      // consulted.
      r->rangeFlags = static_cast<uint32_t>(wParam & (GDTR_MIN | GDTR_MAX));
      if (wParam & GDTR_MIN) r->range[0] = times[0];
      if (wParam & GDTR_MAX) r->range[1] = times[1];
      // The held time may lie outside the new range, so it is moved in at once.
      r->time = Clamp(*r, r->time);
      Redraw(hwnd);
      return 1;
    case DTM_SETFORMATA:
      // A null format returns to the one chosen by the style.
      r->format = lParam ? reinterpret_cast<const char*>(lParam) : "";
      // The index belonged to the old format's fields and could point to a literal or past the end
      // in the new list.
      r->field = -1;
      Redraw(hwnd);
      return 1;
    case DTM_SETMCCOLOR: {
      // The parameter becomes an array index, so it is bounded first.
      if (wParam > MCSC_TRAILINGTEXT) return -1;
      COLORREF old = r->colours[wParam];
      r->colours[wParam] = static_cast<COLORREF>(lParam);
      return old;
    }
    case DTM_GETMCCOLOR: return wParam > MCSC_TRAILINGTEXT ? -1 : static_cast<LRESULT>(r->colours[wParam]);
    case DTM_SETMCFONT: r->calendarFont = static_cast<HFONT>(wParam); return 0;
    case DTM_GETMCFONT: return r->calendarFont;
    case DTM_GETMONTHCAL: return 0;  // the drop-down calendar is not open
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// --- the month calendar ---

struct CalendarRecord : ControlRecord {
  SYSTEMTIME selStart, selEnd;  // the selection (one day unless MCS_MULTISELECT)
  SYSTEMTIME shown;             // the first day of the month shown
  SYSTEMTIME today;
  int maxSel = 7;
  int delta = 0;      // 0: the months shown (one)
  int firstDay = 6;   // 0 Monday .. 6 Sunday
  bool firstDaySet = false;
  COLORREF colours[6] = {RGB(255, 255, 255), RGB(0, 0, 0), RGB(10, 36, 106), RGB(255, 255, 255), RGB(255, 255, 255), RGB(128, 128, 128)};
  SYSTEMTIME range[2];
  uint32_t rangeFlags = 0;
  std::vector<MONTHDAYSTATE> dayStates;  // the months of GMR_DAYSTATE: before, shown, after
};

// Takes the time of day off as well, so the shown month is held as midnight of its first day.
SYSTEMTIME FirstOfMonth(SYSTEMTIME st) {
  st.wDay = 1;
  st.wHour = st.wMinute = st.wSecond = st.wMilliseconds = 0;
  return Normal(st);
}

// The first day in the grid: the first-day-of-week on or before the first of the month.
int64_t GridStart(const CalendarRecord& r) {
  int64_t first = DayNumber(r.shown);
  int weekday = Normal(r.shown).wDayOfWeek;  // 0 Sunday
  // The record counts weekdays from Monday and SYSTEMTIME from Sunday. The default 6 gives column
  // start 0, Sunday; 0 gives 1, Monday.
  int start = (r.firstDay + 1) % 7;          // the grid's first column as 0 Sunday
  // For a month beginning on Wednesday (3) the grid starts 3 days earlier with Sunday first and 2
  // days earlier with Monday first.
  int back = (weekday - start + 7) % 7;
  return first - back;
}

void AskDayState(HWND hwnd, CalendarRecord& r) {
  // There are three masks after this even if the parent is not asked or gives no answer, so
  // painting finds zeros and draws nothing bold.
  r.dayStates.assign(3, 0);
  if (!(StyleOf(hwnd) & MCS_DAYSTATE)) return;
  NMDAYSTATE nm;
  // The request starts one month before the one shown, so r.shown has to be up to date before this
  // call.
  nm.stStart = AddMonths(r.shown, -1);
  nm.cDayState = 3;
  NotifyParent(hwnd, MCN_GETDAYSTATE, nm.nmhdr);
  if (nm.prgDayState) {
    // The masks are copied right after the notification, so the parent's array is not needed
    // later. Three entries are read whatever the parent meant to supply.
    for (int i = 0; i < 3; ++i) r.dayStates[static_cast<size_t>(i)] = nm.prgDayState[i];
  }
}

// Asks for the bold days again only when the month really changes. It does not repaint; the
// callers do that.
void Show(HWND hwnd, CalendarRecord& r, const SYSTEMTIME& day) {
  SYSTEMTIME first = FirstOfMonth(day);
  if (DayNumber(first) == DayNumber(r.shown)) return;
  r.shown = first;
  AskDayState(hwnd, r);
}

// Compares whole days and ignores the time of day, unlike the picker's Clamp. A day outside is
// refused, not moved to the limit.
bool InRange(const CalendarRecord& r, const SYSTEMTIME& st) {
  if ((r.rangeFlags & GDTR_MIN) && DayNumber(st) < DayNumber(r.range[0])) return false;
  if ((r.rangeFlags & GDTR_MAX) && DayNumber(st) > DayNumber(r.range[1])) return false;
  return true;
}

void TellSelection(HWND hwnd, CalendarRecord& r, bool select) {
  NMSELCHANGE nm;
  nm.stSelStart = r.selStart;
  nm.stSelEnd = r.selEnd;
  NotifyParent(hwnd, MCN_SELCHANGE, nm.nmhdr);
  // MCN_SELECT follows the change message and marks a definite choice: a mouse click sends both,
  // an arrow key only the first.
  if (select) NotifyParent(hwnd, MCN_SELECT, nm.nmhdr);
}

void Choose(HWND hwnd, CalendarRecord& r, const SYSTEMTIME& day, bool select) {
  if (!InRange(r, day)) return;
  // A choice by mouse or keyboard selects one day, even with MCS_MULTISELECT. The record is
  // updated before the parent is told, so a handler that asks back gets the new selection.
  r.selStart = r.selEnd = Normal(day);
  Show(hwnd, r, day);
  Redraw(hwnd);
  TellSelection(hwnd, r, select);
}

// The layout of the calendar in client coordinates. Painting and mouse handling both take it from
// GridOf, so a click lands on the cell that was drawn there.
struct Grid {
  RECT title, prev, next, header;
  int cellW = 0, cellH = 0, top = 0;
};

Grid GridOf(HWND hwnd) {
  RECT c;
  GetClientRect(hwnd, c);
  // The font is measured on an information context, since this is also called when there is
  // nothing to paint.
  HDC ic = CreateIC();
  HGDIOBJ old = SelectControlFont(hwnd, ic);
  int h = FontHeight(ic);
  SelectObject(ic, old);
  DeleteDC(ic);
  Grid g;
  g.title = RECT{0, 0, c.right, h + 10};
  g.prev = RECT{4, 3, 4 + h + 4, h + 7};
  g.next = RECT{c.right - 8 - h, 3, c.right - 4, h + 7};
  // With a 16-pixel font the title ends at 26, the weekday row at 46, and the days start at 47.
  g.header = RECT{0, g.title.bottom, c.right, g.title.bottom + h + 4};
  g.top = g.header.bottom + 1;
  g.cellW = std::max(1, c.right / 7);
  // Leaves a strip of font height plus 6 at the bottom and divides the rest into six weeks: a
  // client height of 189 gives (189 - 47 - 22) / 6 = 20. The minimum of 1 matters because the
  // mouse code divides by both cell sizes.
  g.cellH = std::max(1, (c.bottom - g.top - h - 6) / 6);
  return g;
}

void PaintCalendar(HWND hwnd, CalendarRecord& r, HDC dc) {
  RECT c;
  GetClientRect(hwnd, c);
  Grid g = GridOf(hwnd);
  FillSolid(dc, c, r.colours[MCSC_BACKGROUND]);
  FillSolid(dc, g.title, r.colours[MCSC_TITLEBK]);
  HFONT old = SelectControlFont(hwnd, dc);
  char title[48];
  std::snprintf(title, sizeof title, "%s %u", kMonths[(r.shown.wMonth + 11) % 12], r.shown.wYear);
  DrawLabel(dc, title, g.title, DT_CENTER | DT_VCENTER | DT_SINGLELINE, r.colours[MCSC_TITLETEXT]);
  DrawArrow(dc, g.prev, 2, r.colours[MCSC_TITLETEXT]);
  DrawArrow(dc, g.next, 3, r.colours[MCSC_TITLETEXT]);
  int startColumn = (r.firstDay + 1) % 7;
  for (int i = 0; i < 7; ++i) {
    RECT cell{i * g.cellW, g.header.top, (i + 1) * g.cellW, g.header.bottom};
    DrawLabel(dc, std::string(kDays[(startColumn + i) % 7]).substr(0, 3), cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE, r.colours[MCSC_TITLEBK]);
  }
  DrawLine(dc, 4, g.header.bottom, c.right - 4, g.header.bottom, GetSysColor(COLOR_BTNSHADOW));
  int64_t start = GridStart(r), today = DayNumber(r.today);
  int64_t selA = DayNumber(r.selStart), selB = DayNumber(r.selEnd);
  // Six weeks of seven days are enough for a month of 31 days starting in any column.
  for (int i = 0; i < 42; ++i) {
    SYSTEMTIME day = CivilFromDays(start + i, SYSTEMTIME{});
    RECT cell{(i % 7) * g.cellW, g.top + (i / 7) * g.cellH, (i % 7 + 1) * g.cellW, g.top + (i / 7 + 1) * g.cellH};
    // Tells the month before (0), the shown one (1) and the one after (2) apart; the same number
    // picks the mask in dayStates.
    int month = day.wMonth == r.shown.wMonth ? 1 : (DayNumber(day) < DayNumber(r.shown) ? 0 : 2);
    bool selected = start + i >= selA && start + i <= selB;
    COLORREF ink = month == 1 ? r.colours[MCSC_TEXT] : r.colours[MCSC_TRAILINGTEXT];
    if (selected) {
      FillSolid(dc, cell, GetSysColor(COLOR_HIGHLIGHT));
      ink = GetSysColor(COLOR_HIGHLIGHTTEXT);
    }
    // Bit 0 of a mask stands for day 1, so day 5 is tested with bit 4.
    bool bold = month < static_cast<int>(r.dayStates.size()) && (r.dayStates[static_cast<size_t>(month)] >> (day.wDay - 1)) & 1;
    HFONT boldFont = 0;
    HGDIOBJ previous = 0;
    if (bold) {
      LOGFONT lf;
      GetObjectFont(ControlFont(hwnd), lf);
      lf.lfWeight = FW_BOLD;
      boldFont = CreateFontIndirect(lf);
      previous = SelectObject(dc, boldFont);
    }
    DrawLabel(dc, std::to_string(day.wDay), cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE, ink);
    if (boldFont) {
      // The bold font lives for one cell and has to be deselected before it is deleted.
      SelectObject(dc, previous);
      DeleteObject(boldFont);
    }
    // Drawn after the cell's fill and number, so the frame stays visible when today is also
    // selected.
    if (start + i == today && !(StyleOf(hwnd) & 0x0010)) FrameRect(dc, cell, GetSysColorBrush(COLOR_3DDKSHADOW));
  }
  if (r.focused) DrawFocusRect(dc, c);
  SelectObject(dc, old);
}

LRESULT CalendarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (CommonMessage<CalendarRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<CalendarRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  auto* times = reinterpret_cast<SYSTEMTIME*>(lParam);
  bool multi = (StyleOf(hwnd) & MCS_MULTISELECT) != 0;
  switch (message) {
    case WM_CREATE:
      r->today = Today();
      r->selStart = r->selEnd = r->today;
      // The shown month is set before AskDayState, which works out the months it asks for from it.
      r->shown = FirstOfMonth(r->today);
      AskDayState(hwnd, *r);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, ps);
      PaintCalendar(hwnd, *r, dc);
      EndPaint(hwnd, ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: r->focused = message == WM_SETFOCUS; Redraw(hwnd); return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      Grid g = GridOf(hwnd);
      // A delta of 0 means the default, one month for each click.
      int step = r->delta ? r->delta : 1;
      if (g.prev.Contains(p) || g.next.Contains(p)) {
        // The arrows in the title turn the page and leave the selection alone.
        Show(hwnd, *r, AddMonths(r->shown, g.prev.Contains(p) ? -step : step));
        Redraw(hwnd);
        return 0;
      }
      if (p.y < g.top) return 0;
      // Cell widths are rounded down, which can leave some pixels at the right. With a width of
      // 200 the cells are 28 wide, and x = 198 gives column 7, which counts as the last one, 6.
      int column = std::min(6, p.x / g.cellW), row = (p.y - g.top) / g.cellH;
      // Below the sixth week lies the strip that GridOf keeps free.
      if (row > 5) return 0;
      Choose(hwnd, *r, CivilFromDays(GridStart(*r) + row * 7 + column, SYSTEMTIME{}), true);
      return 0;
    }
    case WM_KEYDOWN: {
      int days = 0, months = 0;
      switch (wParam) {
        case VK_LEFT: days = -1; break;
        case VK_RIGHT: days = 1; break;
        case VK_UP: days = -7; break;
        case VK_DOWN: days = 7; break;
        case VK_PRIOR: months = -1; break;
        case VK_NEXT: months = 1; break;
        default: return DefWindowProc(hwnd, message, wParam, lParam);
      }
      // Keys move from the start of the selection. AddMonths shortens the day where needed, while
      // a step by days may run into the next month, which Choose then shows.
      SYSTEMTIME to = months ? AddMonths(r->selStart, months) : CivilFromDays(DayNumber(r->selStart) + days, SYSTEMTIME{});
      Choose(hwnd, *r, to, false);
      return 0;
    }
    case MCM_GETCURSEL:
      // The single-day messages are refused in a multiple-selection calendar, and the range
      // messages in a single-selection one.
      if (multi || !times) return 0;
      *times = r->selStart;
      return 1;
    case MCM_SETCURSEL:
      if (multi || !times || !Valid(*times) || !InRange(*r, *times)) return 0;
      // Set by message, the selection moves without notifying the parent.
      r->selStart = r->selEnd = Normal(*times);
      Show(hwnd, *r, *times);
      Redraw(hwnd);
      return 1;
    case MCM_GETMAXSELCOUNT: return r->maxSel;
    case MCM_SETMAXSELCOUNT:
      if (!multi || wParam == 0) return 0;
      // The count is kept as an int, so larger values are cut to the greatest one.
      r->maxSel = static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFF));
      return 1;
    case MCM_GETSELRANGE:
      if (!multi || !times) return 0;
      times[0] = r->selStart, times[1] = r->selEnd;
      return 1;
    case MCM_SETSELRANGE: {
      if (!multi || !times || !Valid(times[0]) || !Valid(times[1])) return 0;
      SYSTEMTIME a = Normal(times[0]), b = Normal(times[1]);
      // The ends may come in either order.
      if (DayNumber(b) < DayNumber(a)) std::swap(a, b);
      // Both ends count: with the default limit of 7, the 3rd to the 9th is accepted and the 3rd
      // to the 10th is refused.
      if (DayNumber(b) - DayNumber(a) + 1 > r->maxSel) return 0;
      r->selStart = a, r->selEnd = b;
      Show(hwnd, *r, a);
      Redraw(hwnd);
      return 1;
    }
    case MCM_GETMONTHRANGE: {
      // One month is shown; with GMR_DAYSTATE the partly shown months on either side count.
      if (times) {
        if (wParam == GMR_DAYSTATE) {
          times[0] = CivilFromDays(GridStart(*r), SYSTEMTIME{});
          // The grid has 42 cells, so its last day is 41 after its first.
          times[1] = CivilFromDays(GridStart(*r) + 41, SYSTEMTIME{});
        } else {
          times[0] = r->shown;
          SYSTEMTIME last = r->shown;
          last.wDay = static_cast<uint16_t>(DaysInMonth(last.wYear, last.wMonth));
          times[1] = Normal(last);
        }
      }
      return wParam == GMR_DAYSTATE ? 3 : 1;
    }
    case MCM_SETDAYSTATE: {
      const auto* states = reinterpret_cast<const MONTHDAYSTATE*>(lParam);
      // Exactly three masks are expected, the number MCM_GETMONTHRANGE reports for GMR_DAYSTATE.
      if (!states || wParam != 3) return 0;
      r->dayStates.assign(states, states + 3);
      Redraw(hwnd);
      return 1;
    }
    case MCM_GETMINREQRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out) return 0;
      // Only the title and header heights are used below, and these depend on the font and not on
      // the window size, so the answer holds before the window has its final size. With a 16-pixel
      // font the height is 47 + 6 * 22 + 20 + 6 = 205.
      Grid g = GridOf(hwnd);
      int w = 0;
      {
        HDC ic = CreateIC();
        HGDIOBJ old = SelectControlFont(hwnd, ic);
        w = TextWidth(ic, "Wed") + 8;
        SelectObject(ic, old);
        DeleteDC(ic);
      }
      *out = RECT{0, 0, 7 * w, g.top + 6 * (g.header.Height() + 2) + g.header.Height() + 6};
      return 1;
    }
    case MCM_SETCOLOR: {
      if (wParam > MCSC_TRAILINGTEXT) return -1;
      COLORREF old = r->colours[wParam];
      r->colours[wParam] = static_cast<COLORREF>(lParam);
      Redraw(hwnd);
      return old;
    }
    case MCM_GETCOLOR: return wParam > MCSC_TRAILINGTEXT ? -1 : static_cast<LRESULT>(r->colours[wParam]);
    case MCM_SETTODAY:
      // A null or invalid time goes back to the system clock's date.
      r->today = times && Valid(*times) ? Normal(*times) : Today();
      Redraw(hwnd);
      return 0;
    case MCM_GETTODAY:
      if (!times) return 0;
      *times = r->today;
      return 1;
    case MCM_SETFIRSTDAYOFWEEK: {
      // The high word tells whether the day was set by message and the low word holds the day, so
      // a Monday that was set reads 0x10000.
      LRESULT old = (static_cast<LRESULT>(r->firstDaySet) << 16) | r->firstDay;
      if (static_cast<int32_t>(lParam) < 0 || lParam > 6) {
        // A value outside 0 to 6 restores the default, Sunday, and clears the mark.
        r->firstDay = 6, r->firstDaySet = false;
      } else {
        r->firstDay = static_cast<int>(lParam), r->firstDaySet = true;
      }
      Redraw(hwnd);
      return old;
    }
    case MCM_GETFIRSTDAYOFWEEK: return (static_cast<LRESULT>(r->firstDaySet) << 16) | r->firstDay;
    case MCM_GETRANGE:
      if (!times) return 0;
      // Entries without a limit are left as the caller had them, so the returned flags have to be
      // checked first.
      if (r->rangeFlags & GDTR_MIN) times[0] = r->range[0];
      if (r->rangeFlags & GDTR_MAX) times[1] = r->range[1];
      return r->rangeFlags;
    case MCM_SETRANGE:
      if (!times) return 0;
      if (((wParam & GDTR_MIN) && !Valid(times[0])) || ((wParam & GDTR_MAX) && !Valid(times[1]))) return 0;
      r->rangeFlags = static_cast<uint32_t>(wParam & (GDTR_MIN | GDTR_MAX));
      if (wParam & GDTR_MIN) r->range[0] = Normal(times[0]);
      if (wParam & GDTR_MAX) r->range[1] = Normal(times[1]);
      return 1;
    case MCM_GETMONTHDELTA: return r->delta ? r->delta : 1;
    case MCM_SETMONTHDELTA: {
      int old = r->delta;
      r->delta = static_cast<int>(static_cast<int32_t>(wParam));
      return old;
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// Makes the local clock reading available outside this file's unnamed namespace.
SYSTEMTIME LocalToday() { return Today(); }

namespace detail {
void RegisterCalendarClasses() {
  RegisterControlClass("SysDateTimePick32", PickerProc);
  RegisterControlClass("SysMonthCal32", CalendarProc);
}
}  // namespace detail

}  // namespace zep::window
