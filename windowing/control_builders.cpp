// The builders of a form's objects (standard controls, raw drawing objects, ActiveX controls)
// and the class parameter setters that apply a standard control's class data.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "platform/window/menu_flags.h"
#include "platform/window/messages.h"
#include "platform/window/styles.h"
#include "platform/window/window_codes.h"
#include "windowing/form_builder.h"
#include "windowing/frame.h"

namespace zep::kaz {

namespace {

using window::LPARAM;
using window::SendMessage;

// The pointer goes straight into the string's own buffer, so the string must outlive the message
// that carries it. Callers pass a named local or a stored field for that reason.
LPARAM Text(const std::string& s) { return reinterpret_cast<LPARAM>(s.c_str()); }

// Asks the control for its dialog code instead of testing style bits. Either flag will do: one
// marks the current default button, the other an ordinary push button, while check boxes, radio
// buttons and group boxes report neither.
bool IsPushButton(HWND hwnd) {
  return (SendMessage(hwnd, window::WM_GETDLGCODE, 0, 0) &
          (window::DLGC_DEFPUSHBUTTON | window::DLGC_UNDEFPUSHBUTTON)) != 0;
}

// Gives the record classes one common signature, returning the base pointer, so that the table in
// RecordFor can hold plain function pointers. The caller owns the new record.
template <class T>
std::unique_ptr<CKazStdCtlData> Make() {
  return std::make_unique<T>();
}

// The record class and property of a window class; false for a class without a record.
bool RecordFor(const std::string& cls, Property& kind, std::unique_ptr<CKazStdCtlData>& record) {
  struct Row {
    const char* cls;
    Property kind;
    std::unique_ptr<CKazStdCtlData> (*make)();
  };
  // One row per class name, holding the property the record is attached under and the function
  // that makes it. A control class missing here still gets its window, but no record, runtime
  // procedure or class data from CreateStdControl.
  static constexpr Row kRows[] = {
      {"Edit", kEditBoxData, &Make<CKazEditBoxData>},
      {"Button", kButtonData, &Make<CKazButtonData>},
      {"ComboBox", kComboBoxData, &Make<CKazComboBoxData>},
      {"ListBox", kListBoxData, &Make<CKazListBoxData>},
      {"ScrollBar", kScrollBarData, &Make<CKazScrollBarData>},
      {"Static", kStaticTextData, &Make<CKazStaticData>},
      {"KazBmp", kBitMapData, &Make<CKazBitmapData>},
      {"KazTmr", kTimerData, &Make<CKazTimerData>},
      {"SysAnimate32", kAnimateData, &Make<CKazAnimateData>},
      {"SysDateTimePick32", kDateTimeData, &Make<CKazDateTimeData>},
      {"SysMonthCal32", kMonthCalData, &Make<CKazMonthCalData>},
      {"msctls_progress32", kProgressBarData, &Make<CKazProgressBarData>},
      {"msctls_trackbar32", kTrackBarData, &Make<CKazTrackBarData>},
      {"SysTabControl32", kTabControlData, &Make<CKazTabData>},
      {"msctls_updown32", kUpDownData, &Make<CKazUpDownData>},
      {"msctls_statusbar32", kStatusbarData, &Make<CKazStatusbarData>},
      {"ToolbarWindow32", kToolbarData, &Make<CKazToolbarData>},
  };
  // The outputs are written on a match alone; after false, kind and record are as the caller left
  // them and kind must not be read.
  for (const Row& r : kRows) {
    if (!SameClass(cls, r.cls)) continue;
    kind = r.kind;
    record = r.make();
    return true;
  }
  return false;
}

// The calendar colours into the record; each one set is sent with the class's colour message.
void SetCalendarColours(HWND hwnd, CalendarColours& record, const CalendarColour (&colours)[6], UINT message,
                        bool resolve) {
  // The loop index doubles as the colour number in wParam. With just colours[2] set, one message
  // goes out with wParam 2 and the control keeps its own defaults for the other five, though the
  // record notes all six.
  for (int i = 0; i < 6; ++i) {
    record.set[i] = colours[i].set != 0 ? 1 : 0;
    record.colour[i] = colours[i].colour;
    if (colours[i].set != 0) {
      SendMessage(hwnd, message, static_cast<window::WPARAM>(i), resolve ? ResolveColor(colours[i].colour) : colours[i].colour);
    }
  }
}

// A toolbar's buttons: labels, tooltips, pictures, accelerators and the button size.
void SetToolbarParams(HWND hwnd, const ClassData& d, CKazFormWnd& form, int32_t version) {
  // Without the record there is nowhere to keep picture handles and tooltips, so the toolbar is
  // then left without buttons.
  auto* record = App().Find<CKazToolbarData>(hwnd, kToolbarData);
  if (record == nullptr) return;
  record->currentButton = 0;
  // The structure size tells the control which TBBUTTON layout the caller uses, so it has to
  // arrive before the first button is inserted.
  SendMessage(hwnd, window::TB_BUTTONSTRUCTSIZE, sizeof(window::TBBUTTON), 0);
  window::RECT bounds;
  SendMessage(hwnd, window::TB_SETROWS, static_cast<window::WPARAM>(window::MAKELPARAM(d.rows, d.larger)), reinterpret_cast<LPARAM>(&bounds));
  // The picture size must be known before TB_ADDBITMAP, because the control cuts its images to
  // that size as they are added.
  SendMessage(hwnd, window::TB_SETBITMAPSIZE, 0, window::MAKELPARAM(d.bitmapWidth, d.bitmapHeight));
  const size_t count = d.buttons.size();
  record->buttonCount = static_cast<int32_t>(count);
  // One slot per button, with 0 meaning no picture, so a slot's index matches its button even when
  // some pictures are absent.
  record->images.assign(count, 0);
  // Font numbers count from 1 and 0 means none: number 2 picks fonts[1]. A number beyond the
  // form's fonts is ignored and the control keeps its font.
  if (version >= 640 && d.toolbarFont != 0 && d.toolbarFont <= form.fonts.size()) {
    SendMessage(hwnd, window::WM_SETFONT, form.fonts[d.toolbarFont - 1].handle, 0);
  }
  // The labels as one list, each ended by a NUL (an empty one as a blank), the list by one more.
  std::string labels;
  bool anyLabel = false;
  for (const ClassData::ToolButton& b : d.buttons) {
    // The blank matters twice: an empty string would look like the end of the list, and dropping
    // the entry would shift later labels. "Open", "", "Save" gives three strings numbered 0, 1 and
    // 2, matching the button indexes used for iString below.
    labels += b.label.empty() ? std::string(" ") : b.label;
    labels.push_back('\0');
    anyLabel = anyLabel || !b.label.empty();
  }
  labels.push_back('\0');
  if (anyLabel) SendMessage(hwnd, window::TB_ADDSTRING, 0, reinterpret_cast<LPARAM>(labels.data()));
  record->toolTipFlags.assign(count, 0);
  record->toolTipTexts.clear();
  for (size_t i = 0; i < count; ++i) {
    record->toolTipFlags[i] = d.buttons[i].toolTipEnabled;
    record->toolTipTexts.push_back(d.buttons[i].toolTip);
  }
  for (size_t i = 0; i < count; ++i) {
    const ClassData::ToolButton& b = d.buttons[i];
    // An image of -1 stays when the button names no file or the file cannot be loaded; the button
    // is inserted all the same.
    int32_t image = -1;
    if (!b.bitmapFile.empty()) {
      window::HBITMAP bitmap = LoadBitmapFile(b.bitmapFile);
      if (bitmap != 0) {
        window::TBADDBITMAP add;
        add.nID = bitmap;
        // The reply is the index of the picture just added to the toolbar's list, and that index,
        // not the bitmap handle, is what iBitmap takes.
        image = static_cast<int32_t>(SendMessage(hwnd, window::TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&add)));
        // The handle is kept because the record owns it: the record's destructor deletes it with
        // the other pictures.
        record->images[i] = bitmap;
      }
    }
    window::TBBUTTON button;
    button.iBitmap = image;
    // Command ids start at 1, so button 0 has id 1. TB_SETBUTTONINFO below finds its button by
    // this id, so the two must change together.
    button.idCommand = static_cast<int32_t>(i + 1);
    button.fsState = b.state;
    button.fsStyle = b.style;
    button.iString = anyLabel ? static_cast<int32_t>(i) : 0;
    SendMessage(hwnd, window::TB_INSERTBUTTON, i + 1, reinterpret_cast<LPARAM>(&button));
  }
  // Sets each real label again by command id. Unlabelled buttons are skipped and keep what the
  // insertion gave them. The local copy provides the writable buffer that pszText asks for.
  for (size_t i = 0; i < count; ++i) {
    if (d.buttons[i].label.empty()) continue;
    std::string text = d.buttons[i].label;
    window::TBBUTTONINFO info;
    info.dwMask = window::TBIF_TEXT;
    info.pszText = text.data();
    SendMessage(hwnd, window::TB_SETBUTTONINFO, i + 1, reinterpret_cast<LPARAM>(&info));
  }
  if (version >= 830) {
    for (size_t i = 0; i < count; ++i) {
      const Accelerator& a = d.buttons[i].accelerator;
      // A key of 0 means the button has no accelerator. The last argument is the zero-based index,
      // not the command id, which is one higher.
      if (a.key != 0) AddAccelerator(form.hwnd, a.modifiers, a.key, 3, hwnd, 0, static_cast<int32_t>(i));
    }
  }
  // Measured only now, since the first button's natural size depends on the font, labels and
  // pictures set above.
  window::RECT first;
  SendMessage(hwnd, window::TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  // The minimum can enlarge the buttons but not shrink them. A first button of 23 by 22 with a
  // minimum of 40 by 20 gives 40 by 22.
  const int32_t width = std::max<int32_t>(first.Width(), d.minButtonWidth);
  const int32_t height = std::max<int32_t>(first.Height(), d.minButtonHeight);
  SendMessage(hwnd, window::TB_SETBUTTONSIZE, 0, window::MAKELPARAM(width, height));
  // Comes last so that the toolbar fits itself to the final button size.
  SendMessage(hwnd, window::TB_AUTOSIZE, 0, 0);
}

// Sends the font to the control but only stores the colours and transparency in the font and
// colour record. That record must already be attached, which is why CreateStdControl attaches it
// first; if it is missing, an error is reported and the font is not set either.
void SetFontandColor(HWND hwnd, const FontColourBlock& b, CKazFormWnd& form, bool transparent) {
  auto* record = App().Find<CKazFontColorData>(hwnd, kStandardControlData);
  if (record == nullptr) {
    App().ReportError("Cannot get access to font/color data in SetFontandColor");
    return;
  }
  if (b.fontIndex != 0 && b.fontIndex <= form.fonts.size()) {
    const CKazFormWnd::Font& font = form.fonts[b.fontIndex - 1];
    // The record keeps the number counted from 1, while the lookup above uses one less.
    record->fontNumber = b.fontIndex;
    record->oemFont = font.oem ? 1 : 0;
    SendMessage(hwnd, window::WM_SETFONT, font.handle, 0);
    if (ClassIs(hwnd, "Edit")) {
      // Both margins go to zero, and after the font, since a font change can make an edit control
      // work out its margins anew.
      SendMessage(hwnd, window::EM_SETMARGINS, window::EC_LEFTMARGIN | window::EC_RIGHTMARGIN, 0);
    }
  }
  if (b.coloursFlag != 0) {
    record->colourFlags = 3;
    record->foreColour = b.foreground;
    record->backColour = b.background;
    // Stored one lower than in the block: 1 becomes 0, and 0 wraps to 65535 in the 16-bit cast.
    record->backBrush = static_cast<uint16_t>(b.brush - 1);
  } else {
    record->colourFlags = 0;
  }
  record->transparent = transparent ? 1 : 0;
}

// Tells a missing list from an empty one. Missing sends nothing; present but without values sends
// a count of 0, which puts the control back on its default stops; otherwise the count and the
// array are sent.
void SetTabStops(HWND hwnd, const std::optional<std::string>& list, UINT message) {
  if (!list.has_value()) return;  // below 670
  std::vector<int32_t> stops = TabStopValues(*list);
  if (stops.empty()) {
    SendMessage(hwnd, message, 0, 0);
  } else {
    SendMessage(hwnd, message, stops.size(), reinterpret_cast<LPARAM>(stops.data()));
  }
}

// Adds the items of a combo or list box and selects the chosen one by its text.
void AddItems(HWND hwnd, const ItemBlock& b, UINT add, UINT select, bool expand) {
  // A zero flag skips the selection as well as the items.
  if (b.itemsFlag == 0) return;
  for (const std::string& item : b.items) {
    std::string text = expand ? ExpandTabEscapes(item) : item;
    SendMessage(hwnd, add, 0, Text(text));
  }
  // Selection goes by text because a sorting control may move items. With "Pear" and "Apple"
  // stored and 0 selected, a sorted box holds Pear at position 1, and selecting position 0 would
  // pick Apple.
  if (b.selectFlag != 0 && !b.items.empty()) {
    std::string text = b.selected < b.items.size() ? b.items[b.selected] : std::string();
    // The search text needs the same expansion as the added items, or an item with a tab escape
    // would not be found.
    if (expand) text = ExpandTabEscapes(text);
    // A start of -1 makes the search begin at the first item.
    SendMessage(hwnd, select, static_cast<window::WPARAM>(-1), Text(text));
  }
}

// The class's setter: applies the class data (read once, applied to each element).
void ApplyClassData(HWND hwnd, const StdControl& s, CKazFormWnd& form, int32_t version) {
  // The class name picks one branch of the chain below. CreateStdControl must have attached the
  // record by now, because the branches look it up by window and property.
  CKazRuntimeApp& app = App();
  const ClassData& d = s.data;
  const std::string& k = s.className;
  // The 3-D flag: kept for static texts, edit and list boxes (never when themed), cleared for
  // combo boxes and buttons.
  if (auto* c = app.Find<CKazFontColorData>(hwnd, kStandardControlData)) {
    const bool kept = SameClass(k, "Edit") || SameClass(k, "ListBox") || SameClass(k, "Static");
    // Every class outside the three named above ends with 0, not just combo boxes and buttons.
    c->threeD = kept && app.drawingMode != CKazRuntimeApp::DrawingMode::kThemed ? d.threeD : 0;
  }
  if (SameClass(k, "Edit")) {
    if (auto* r = app.Find<CKazEditBoxData>(hwnd, kEditBoxData)) {
      r->maximumChars = d.maxChars;
      // The numeric settings depend on one another: when numeric is 0, sign and digit counts are
      // cleared too. A version 660 definition with 5 integer digits therefore ends with numeric 0
      // and integerDigits 0.
      r->numeric = version >= 670 ? d.numeric : 0;
      r->signAllowed = r->numeric != 0 ? d.numericSign : 0;
      r->integerDigits = r->numeric != 0 ? d.numericIntDigits : 0;
      r->decimalDigits = r->numeric != 0 ? d.numericDecDigits : 0;
      r->maximumLines = 0;
      r->maximumLineChars = 0;
      // For older definitions the field is not touched, so the record's own initial value stands.
      if (version >= 820) r->selectOnFocus = d.selectAllOnFocus;
      if (version >= 863) r->rightButton = d.rightButton;
    }
    // A limit of 0 is not sent, and the control keeps its default limit.
    if (d.maxChars != 0) SendMessage(hwnd, window::EM_LIMITTEXT, d.maxChars, 0);
    // Only the low byte counts. An asterisk is not sent, so the control then stays with the
    // password character it already has.
    if (d.passwordChar.has_value() && (*d.passwordChar & 0xFF) != '*') {
      SendMessage(hwnd, window::EM_SETPASSWORDCHAR, *d.passwordChar & 0xFF, 0);
    }
    SetTabStops(hwnd, d.tabStops, window::EM_SETTABSTOPS);
    // A line count of -1 leaves the text given at creation. Otherwise the lines replace it, joined
    // by CR LF with none at the end: "a" and "b" become a, CR LF, b.
    if (version >= 862 && d.lineCount != -1) {
      std::string text;
      for (size_t i = 0; i < d.lines.size(); ++i) {
        if (i != 0) text += "\r\n";
        text += ExpandTabEscapes(d.lines[i]);
      }
      SendMessage(hwnd, window::WM_SETTEXT, 0, Text(text));
    }
  } else if (SameClass(k, "Button")) {
    FormLoadState& state = TheFormLoadState();
    bool usable = (s.style & window::WS_VISIBLE) && !(s.style & window::WS_DISABLED);
    // The first checked button that can be used is remembered for the whole load; later ones do
    // not replace it. Visibility and enabling are judged from the definition's style, not from the
    // window.
    if (d.checkState != 0 && usable && state.firstCheckedButton == 0) state.firstCheckedButton = hwnd;
    // The state is reduced to 0 or 1, so a stored 2 also arrives as checked.
    SendMessage(hwnd, window::BM_SETCHECK, d.checkState != 0 ? 1 : 0, 0);
    if (d.accelerator.key != 0) AddAccelerator(form.hwnd, d.accelerator.modifiers, d.accelerator.key, 1, hwnd, 0, -1);
    if (IsPushButton(hwnd)) {
      if (d.bitmapFile.has_value() && !d.bitmapFile->empty()) {
        window::HBITMAP image = LoadBitmapFile(*d.bitmapFile);
        int64_t style = window::GetWindowLong(hwnd, window::GWL_STYLE);
        if (image != 0) {
          // The style bit has to agree with the outcome of the load. It is set before the image is
          // handed over, and cleared when the load fails so that the button shows its text instead
          // of an empty face.
          window::SetWindowLong(hwnd, window::GWL_STYLE, style | window::BS_BITMAP);
          SendMessage(hwnd, window::BM_SETIMAGE, window::IMAGE_BITMAP, image);
        } else {
          // The mask is widened before it is inverted, so the clearing touches this one bit of the
          // 64-bit style value.
          window::SetWindowLong(hwnd, window::GWL_STYLE, style & ~int64_t{window::BS_BITMAP});
        }
      }
      // The low four bits hold the button's type as a number, so they are compared as a whole. In
      // a control array each element runs through here, and the last one ends up as the form's
      // default button; the same goes for cancel.
      if ((s.style & 0x0F) == window::BS_DEFPUSHBUTTON) form.defaultButton = hwnd;
      if (d.cancel != 0) form.cancelButton = hwnd;
    }
  } else if (SameClass(k, "ComboBox")) {
    AddItems(hwnd, d.items, window::CB_ADDSTRING, window::CB_SELECTSTRING, false);
  } else if (SameClass(k, "ListBox")) {
    // This tests the definition's style, not the window's. CreateStdControl may have added the
    // notify bit to the window, and noNotify records that the definition did not ask for it.
    if (!(s.style & window::LBS_NOTIFY)) {
      if (auto* r = app.Find<CKazListBoxData>(hwnd, kListBoxData)) {
        r->focusNotification = 0;
        r->noNotify = 1;
      }
    }
    if ((s.style & window::LBS_MULTICOLUMN) && d.columnWidth != 0) {
      SendMessage(hwnd, window::LB_SETCOLUMNWIDTH, d.columnWidth, 0);
    }
    // Drawing is off while the items go in, to avoid a repaint per item. It has to be turned on
    // again below, or the list would stay unpainted.
    SendMessage(hwnd, window::WM_SETREDRAW, 0, 0);
    AddItems(hwnd, d.items, window::LB_ADDSTRING, window::LB_SELECTSTRING, true);
    SendMessage(hwnd, window::WM_SETREDRAW, 1, 0);
    SetTabStops(hwnd, d.tabStops, window::LB_SETTABSTOPS);
  } else if (SameClass(k, "ScrollBar")) {
    // The range goes first because a position is limited to the range in force. Setting 500 before
    // a range of 1 to 1000 could cut it to the old maximum.
    window::SetScrollRange(hwnd, window::SB_CTL, d.minimum, d.maximum, false);
    window::SetScrollPos(hwnd, window::SB_CTL, d.position, false);
  } else if (SameClass(k, "KazBmp")) {
    if (auto* r = app.Find<CKazBitmapData>(hwnd, kBitMapData)) {
      r->imageFile = d.bitmapFile.value_or("");
      r->bitmapMode = d.bitmapMode;
      if (!r->imageFile.empty()) r->image = LoadBitmapFile(r->imageFile);
    }
  } else if (SameClass(k, "KazTmr")) {
    if (auto* t = app.Find<CKazTimerData>(hwnd, kTimerData)) {
      // One counter serves the whole process, so timers on different forms get different ids. It
      // starts at 1 and moves on even for a timer that is not started.
      static uint64_t timerCounter = 1;
      t->interval = static_cast<int32_t>(d.interval);
      t->timerId = timerCounter++;
      t->runningTimer = 0;
      // A disabled control or a zero interval leaves runningTimer at 0, while the id and interval
      // stay in the record. A failed start is reported, but the control is kept.
      if (window::IsWindowEnabled(hwnd) && d.interval != 0) {
        t->runningTimer = window::SetTimer(hwnd, t->timerId, d.interval, nullptr);
        if (t->runningTimer == 0) app.ReportError("Cannot start timer in SetTimerParams");
      }
    }
  } else if (SameClass(k, "SysAnimate32")) {
    if (auto* r = app.Find<CKazAnimateData>(hwnd, kAnimateData)) {
      std::string found = FindFileOnRunPath(d.animationFile);
      // When the search finds nothing the name is kept as stored, so the control still gets a name
      // to try.
      r->animationFile = found.empty() ? d.animationFile : found;
      SendMessage(hwnd, window::ACM_OPEN, 0, Text(r->animationFile));
    }
  } else if (SameClass(k, "SysDateTimePick32")) {
    if (!d.format.empty()) SendMessage(hwnd, window::DTM_SETFORMAT, 0, Text(d.format));
    auto* r = app.Find<CKazDateTimeData>(hwnd, kDateTimeData);
    if (r == nullptr) {
      app.ReportError("Cannot get access to date time data in SetDateTimeParams");
      return;
    }
    // A date-time picker's calendar colours go as stored (a system colour is not resolved).
    SetCalendarColours(hwnd, r->calendar, d.colours, window::DTM_SETMCCOLOR, false);
    if (d.calendarFont != 0 && d.calendarFont <= form.fonts.size()) {
      SendMessage(hwnd, window::DTM_SETMCFONT, form.fonts[d.calendarFont - 1].handle, 1);
    }
  } else if (SameClass(k, "SysMonthCal32")) {
    // These three settings need no record, so they are sent before the lookup and hold even when
    // it fails.
    SendMessage(hwnd, window::MCM_SETMAXSELCOUNT, d.maxSelection, 0);
    SendMessage(hwnd, window::MCM_SETMONTHDELTA, static_cast<window::WPARAM>(static_cast<int64_t>(d.monthDelta)), 0);
    SendMessage(hwnd, window::MCM_SETFIRSTDAYOFWEEK, 0, d.firstDayOfWeek);
    auto* r = app.Find<CKazMonthCalData>(hwnd, kMonthCalData);
    if (r == nullptr) {
      app.ReportError("Cannot get access to date time data in SetMonthCalParams");
      return;
    }
    SetCalendarColours(hwnd, r->calendar, d.colours, window::MCM_SETCOLOR, true);
  } else if (SameClass(k, "ToolbarWindow32")) {
    SetToolbarParams(hwnd, d, form, version);
  } else if (SameClass(k, "msctls_progress32")) {
    // Range before position, since the bar limits a position to its current range.
    SendMessage(hwnd, window::PBM_SETRANGE32, d.progressMin, d.progressMax);
    SendMessage(hwnd, window::PBM_SETSTEP, d.progressStep, 0);
    SendMessage(hwnd, window::PBM_SETPOS, d.progressPos, 0);
  } else if (SameClass(k, "msctls_trackbar32")) {
    SendMessage(hwnd, window::TBM_SETLINESIZE, 0, d.lineSize);
    SendMessage(hwnd, window::TBM_SETPAGESIZE, 0, d.pageSize);
    // Both range ends come before position and selection, which the control limits to the range.
    // The int32 casts keep the sign in the wider parameter: the pattern 0xFFFFFFFB arrives as -5.
    SendMessage(hwnd, window::TBM_SETRANGEMIN, 0, static_cast<int32_t>(d.rangeMin));
    SendMessage(hwnd, window::TBM_SETRANGEMAX, 0, static_cast<int32_t>(d.rangeMax));
    SendMessage(hwnd, window::TBM_SETPOS, 0, static_cast<int32_t>(d.trackPos));
    SendMessage(hwnd, window::TBM_SETSELSTART, 0, static_cast<int32_t>(d.selStart));
    SendMessage(hwnd, window::TBM_SETSELEND, 0, static_cast<int32_t>(d.selEnd));
    SendMessage(hwnd, window::TBM_SETTICFREQ, d.tickFrequency, 0);
  } else if (SameClass(k, "SysTabControl32")) {
    if (version >= 430 && d.tabFont != 0 && d.tabFont <= form.fonts.size()) {
      SendMessage(hwnd, window::WM_SETFONT, form.fonts[d.tabFont - 1].handle, 0);
    }
    for (size_t i = 0; i < d.tabTexts.size(); ++i) {
      std::string text = d.tabTexts[i];
      window::TCITEM item;
      item.mask = window::TCIF_TEXT;
      item.pszText = text.data();
      SendMessage(hwnd, window::TCM_INSERTITEM, i, reinterpret_cast<LPARAM>(&item));
    }
    for (size_t i = 0; i < d.tabAccelerators.size(); ++i) {
      const Accelerator& a = d.tabAccelerators[i];
      if (a.key != 0) AddAccelerator(form.hwnd, a.modifiers, a.key, 2, hwnd, 0, static_cast<int32_t>(i));
    }
    if (auto* r = app.Find<CKazTabData>(hwnd, kTabControlData)) {
      // The pages' enabled flags and the first enabled page (the loader places the pages'
      // windows once it has made them all).
      r->tabCount = static_cast<int32_t>(d.tabTexts.size());
      // Pages count as enabled unless the definition says otherwise. A shorter flag list leaves
      // the remaining pages enabled, and flags beyond the last tab are ignored.
      r->pageEnabled.assign(d.tabTexts.size(), 1);
      for (size_t i = 0; i < d.tabEnabled.size() && i < r->pageEnabled.size(); ++i) r->pageEnabled[i] = d.tabEnabled[i];
      // Stays 0 when no page is enabled, or when there are no tabs. Flags of 0, 0, 1 give a
      // current tab of 2.
      r->currentTab = 0;
      for (size_t i = 0; i < r->pageEnabled.size(); ++i) {
        if (r->pageEnabled[i] != 0) {
          r->currentTab = static_cast<int32_t>(i);
          break;
        }
      }
    }
  } else if (SameClass(k, "msctls_updown32")) {
    SendMessage(hwnd, window::UDM_SETRANGE32, d.rangeLow, static_cast<int32_t>(d.rangeHigh));
    SendMessage(hwnd, window::UDM_SETBASE, d.base, 0);
    SendMessage(hwnd, window::UDM_SETPOS32, 0, d.upDownPos);
    FormLoadState& state = TheFormLoadState();
    // The buddy number is only noted under this object's index; no window is linked here. The cast
    // turns a negative index into a huge one, so the bounds test rejects that too.
    if (static_cast<size_t>(state.currentObject) < state.buddyMap.size()) state.buddyMap[state.currentObject] = d.buddy;
    if (!d.accelerations.empty()) {
      std::vector<window::UDACCEL> accel;
      for (const auto& a : d.accelerations) accel.push_back(window::UDACCEL{a.seconds, a.increment});
      SendMessage(hwnd, window::UDM_SETACCEL, accel.size(), reinterpret_cast<LPARAM>(accel.data()));
    }
  } else if (SameClass(k, "msctls_statusbar32")) {
    form.statusBar = hwnd;
    // The drawing flags lie above the low byte, so they can be combined with a part number in one
    // wParam.
    auto flags = [](uint16_t popOut, uint16_t noBorders) {
      return (popOut ? window::SBT_POPOUT : 0u) | (noBorders ? window::SBT_NOBORDERS : 0u);
    };
    // A single section uses the bar's simple mode, where 255 is the part number for its one text.
    // That text comes from simpleText, not from the section list.
    if (d.sectionCount == 1) {
      SendMessage(hwnd, window::SB_SIMPLE, 1, 0);
      SendMessage(hwnd, window::SB_SETTEXT, 255 | flags(d.simplePopOut, d.simpleNoBorders), Text(d.simpleText));
    } else if (!d.sections.empty()) {
      SendMessage(hwnd, window::SB_SIMPLE, 0, 0);
      std::vector<int32_t> edges;
      int32_t edge = 0;
      for (size_t i = 0; i < d.sections.size(); ++i) {
        edge += d.sections[i].width;
        // The control wants right edges, not widths, so widths are summed. Widths of 100, 50 and
        // 80 give 100, 150 and -1, where -1 runs to the end of the bar and the last width has no
        // effect.
        edges.push_back(i + 1 < d.sections.size() ? edge : -1);
      }
      // The parts must exist before their texts are set.
      SendMessage(hwnd, window::SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
      for (size_t i = 0; i < d.sections.size(); ++i) {
        const auto& sec = d.sections[i];
        SendMessage(hwnd, window::SB_SETTEXT, i | flags(sec.popOut, sec.noBorders), Text(sec.text));
      }
    }
  }
}

}  // namespace

// Frees the button pictures loaded by SetToolbarParams. The list has a 0 for each button without
// one.
CKazToolbarData::~CKazToolbarData() {
  for (window::HBITMAP image : images) {
    if (image != 0) window::DeleteObject(image);
  }
}

// Detaches the control records of a window and its descendants. The window itself needs its own
// call, because the enumeration passes over children only.
void ReleaseControlRecords(HWND hwnd) {
  CKazRuntimeApp& app = App();
  auto release = [&app](HWND w) {
    // Walks the property numbers as a range, so the order of the enum matters: a new control
    // property is released here only if it lies between these two.
    for (int kind = kEditBoxData; kind <= kToolbarData; ++kind) {
      // The object windows of the runtime's own classes release theirs at WM_DESTROY.
      if (kind == kComboBoxEditBoxFlag || kind == kRawObjectData || kind == kBitMapData || kind == kTimerData) continue;
      // Kinds that are not attached are skipped, so a window without a record passes through
      // unchanged.
      if (window::GetProp(w, PropertyName(static_cast<Property>(kind))) != 0) {
        app.DetachControlData(w, static_cast<Property>(kind));
      }
    }
    // Returning true keeps the enumeration going.
    return true;
  };
  release(hwnd);
  window::EnumChildWindows(hwnd, release);
}

// Makes one window per array element and returns the first, or 0 on failure. Each window is
// created, entered in the form's tables, given its record, and only then given font and class
// data. After a failure the earlier elements still exist and stay listed in createdWindows.
HWND CreateStdControl(const FormDefinition& def, const FormObject& o, HWND parent, CKazFormWnd& form) {
  CKazRuntimeApp& app = App();
  FormLoadState& state = TheFormLoadState();
  const StdControl& s = o.control;
  const int32_t version = def.Version();
  if (version >= 710) app.lastControlName = s.name;
  uint32_t style = s.style;
  // In panel mode the sort bits are dropped, so items keep the order of the definition.
  if (form.panelMode) {
    if (SameClass(s.className, "ComboBox")) style &= ~window::CBS_SORT;
    if (SameClass(s.className, "ListBox")) style &= ~window::LBS_SORT;
  }
  const std::string text = ExpandTabEscapes(s.text);
  // Counts the windows beyond the first: an array of 4 adds 3, a plain control adds nothing.
  form.extraElementWindows += s.count - 1;
  int32_t x = o.left;
  int32_t y = o.top;
  HWND first = 0;
  for (int32_t e = 0; e < s.count; ++e) {
    if (SameClass(s.className, "ListBox")) {
      const uint32_t standard = window::WS_VSCROLL | window::WS_BORDER | window::LBS_SORT | window::LBS_NOTIFY;
      // Notification stays on only with all four standard bits, the setting, or panel mode. A list
      // with border and scroll bar but no sort bit otherwise loses it, even if the definition has
      // it; in panel mode a list without it gains it.
      if ((s.style & standard) == standard || app.settings.enableDoubleClickOnNonStandardListBox || form.panelMode) {
        style |= window::LBS_NOTIFY;
      } else {
        style &= ~window::LBS_NOTIFY;
      }
    }
    HWND hwnd = window::CreateWindowEx(s.exStyle, s.className, text, style, x, y, o.width, o.height, parent, o.id);
    if (hwnd == 0) {
      char box[2048];
      std::snprintf(box, sizeof box,
                    "Failed to create the following standard Windows control\n\nError:\t\nClass:\t%s\nText:\t%s\n"
                    "Style:\t0x%x\nX:\t%d\nY:\t%d\nWidth:\t%d\nHeight:\t%d\nParent:\t0x%x\nId:\t%d\nInstance:\t0x%x",
                    s.className.c_str(), text.c_str(), style, x, y, o.width, o.height, parent, o.id, 0u);
      app.DeveloperError(box);
      return 0;
    }
    app.createdWindows.push_back(hwnd);
    if (e == 0) {
      first = hwnd;
      // Only the first element stands in the tab order; the rest of an array has no entry of its
      // own.
      if (o.tabIndex < form.tabOrder.size()) form.tabOrder[o.tabIndex] = hwnd;
    }
    bool groupBox = SameClass(s.className, "Button") && (style & 0x7) == window::BS_GROUPBOX;
    // In panel mode static texts and group boxes take no place in the child table. They still get
    // their records below.
    if (!(form.panelMode && (SameClass(s.className, "Static") || groupBox))) {
      // Elements take consecutive entries from the object's own: offset 2, object 5 and element 1
      // give entry 8. The table must be grown before the write.
      int32_t entry = state.elementOffset + state.currentObject + e;
      if (!GrowChildWindowTable(form, entry)) return 0;
      form.children[static_cast<size_t>(entry)] = hwnd;
    }
    // The record of the class, its font and colours, its class data, its common fields.
    Property kind;
    std::unique_ptr<CKazStdCtlData> record;
    if (RecordFor(s.className, kind, record)) {
      record->visibleState = (s.style & window::WS_VISIBLE) ? 1 : 0;
      record->name = s.name;
      record->initialText = text;
      record->tag = s.tag;
      record->toolTipText = s.toolTipText;
      record->toolTipEnabled = s.toolTipEnabled;
      // On by default, and set before ApplyClassData, which turns it off for a list box without
      // notification.
      record->focusNotification = 1;
      // Ownership passes to the application here and the local pointer is spent. From now on the
      // record is reached through Find, as the font and class data steps do.
      app.AttachRecord(hwnd, kind, std::move(record));
      // The runtime's procedure of the class (the object classes keep their own).
      CKazRuntimeApp::InstallControlProcedure(hwnd);
      // A status bar takes its font and colours only from version 810 on.
      bool statusFont = !SameClass(s.className, "msctls_statusbar32") || version >= 810;
      if (s.data.fontColour.has_value() && statusFont) {
        SetFontandColor(hwnd, *s.data.fontColour, form, s.transparent != 0);
      }
      ApplyClassData(hwnd, s, form, version);
      if (SameClass(s.className, "ComboBox")) {
        // A drop-down list without an edit child shows no tooltip.
        auto* r = app.Find<CKazStdCtlData>(hwnd, kComboBoxData);
        // The style is read back from the window, and the low two bits are compared as a whole
        // because they hold the combo box's kind.
        int64_t now = window::GetWindowLong(hwnd, window::GWL_STYLE);
        if (r != nullptr && (now & 0x3) == window::CBS_DROPDOWNLIST) {
          r->toolTipText.clear();
          r->toolTipEnabled = 0;
        }
      }
    }
    // The first visible, enabled window wins, unless an ActiveX candidate was already noted. The
    // working style is tested here, with the changes made above.
    if (state.firstActiveXCandidate == 0 && state.firstFocusControl == 0 && (style & window::WS_VISIBLE) &&
        !(style & window::WS_DISABLED)) {
      state.firstFocusControl = hwnd;
    }
    // Each further element is shifted by the step: left 10 with a step of 60 gives 10, 70 and 130.
    x += s.stepX;
    y += s.stepY;
  }
  return first;
}

// Makes a drawing object as a window over the form's whole client area. The shape's own position
// and size go only into the record, so moving a shape is a matter of the record, not of the
// window.
HWND CreateRawObject(const FormDefinition& def, const FormObject& o, HWND parent, CKazFormWnd& form) {
  CKazRuntimeApp& app = App();
  FormLoadState& state = TheFormLoadState();
  const RawObject& r = o.raw;
  if (def.Version() >= 710) app.lastControlName = r.name;
  static const char* const kShapes[] = {"Rect", "RRect", "Ellip", "Line"};
  int shape = -1;
  for (int i = 0; i < 4; ++i) {
    // Case is ignored, and the index found becomes the shape number in the record: "line" gives 3.
    // The order of the names therefore has meaning.
    if (strcasecmp(r.shape.c_str(), kShapes[i]) == 0) shape = i;
  }
  if (shape < 0) {
    app.FatalError("The KAZ Runtime could not create unknown Raw Object class for this form");
    return 0;
  }
  window::RECT client;
  window::GetClientRect(form.hwnd, client);
  // Disabled, so the covering window takes no mouse or keyboard input of its own.
  const uint32_t style = window::WS_CHILD | window::WS_VISIBLE | window::WS_DISABLED;
  HWND hwnd = window::CreateWindowEx(window::WS_EX_TRANSPARENT, "KazRaw", "Kaz Raw Object", style, client.left,
                                     client.top, client.Width(), client.Height(), parent, o.id);
  if (hwnd == 0) {
    char box[1024];
    // The style shown is a fixed figure: the child, visible and disabled bits with the 0x20 of the
    // transparent extended style added.
    std::snprintf(
        box, sizeof box,
        "Failed to create the following standard Windows control\n\nError:\t\nClass:\tKazRaw\nText:\tKAZ Raw "
        "Object\nStyle:\t0x%x\nX:\t%d\nY:\t%d\nWidth:\t%d\nHeight:\t%d\nParent:\t0x%x\nId:\t%d\nInstance:\t0x%x",
        0x58000020u, client.left, client.top, client.Width(), client.Height(), parent, o.id, 0u);
    app.DeveloperError(box);
    return 0;
  }
  app.createdWindows.push_back(hwnd);
  auto record = std::make_unique<CKazRawObjData>();
  record->name = r.name;
  record->top = o.top;
  record->left = o.left;
  record->width = o.width;
  record->height = o.height;
  record->shape = shape;
  record->penSet = r.penFlag != 0;
  record->penColour = r.penColour;
  record->penStyle = r.penStyle;
  record->penWidth = r.penWidth;
  record->brushSet = r.brushFlag != 0;
  record->brushColour = r.brushColour;
  record->brushStyle = r.brushStyle;
  record->brushHatch = r.hatch;
  // One corner value serves both directions, so rounded corners are as wide as they are high.
  record->cornerWidth = r.corner;
  record->cornerHeight = r.corner;
  record->lineDirection = r.direction;
  record->visibleState = 1;
  if (o.tabIndex < form.tabOrder.size()) form.tabOrder[o.tabIndex] = hwnd;
  app.AttachRecord(hwnd, kRawObjectData, std::move(record));
  int32_t entry = state.elementOffset + state.currentObject;
  // Unlike in CreateStdControl, a table that cannot grow does not fail the call: the window is
  // returned without an entry.
  if (GrowChildWindowTable(form, entry)) form.children[static_cast<size_t>(entry)] = hwnd;
  return hwnd;
}

}  // namespace zep::kaz
