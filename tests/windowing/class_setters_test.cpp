// The class data of toolbars, animations, date-time pickers and month calendars, as a form
// from a definition applies it: what the controls answer afterwards and what their records
// keep. With ZEP_KAZ_PICTURES set the form's snapshot is written there.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "platform/window/gdi_constants.h"
#include "platform/window/messages.h"
#include "platform/window/metrics.h"
#include "platform/window/snapshot.h"
#include "platform/window/spy.h"
#include "platform/window/styles.h"
#include "platform/window/window.h"
#include "tests/windowing/form_writer.h"
#include "tests/windowing/gui_thread.h"
#include "windowing/form_builder.h"

namespace zep::kaz {
namespace {

using testing::BoxRecorder;
using testing::Create;
using testing::CreateWindowArgs;
using testing::FormSource;
using testing::GuiThread;
using testing::WriteForm;

// Fills in what the window-class controls here have in common. WS_CHILD and WS_VISIBLE are added
// to the given style, so callers pass just the extra bits. The class data stays at its defaults
// and the tab index is left to the caller, which has to set it once the object's place in the form
// is known.
FormObject Control(int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t id, const char* cls, uint32_t style,
                   const char* name) {
  FormObject o;
  o.left = x;
  o.top = y;
  o.width = w;
  o.height = h;
  o.id = id;
  o.control.className = cls;
  o.control.style = window::WS_CHILD | window::WS_VISIBLE | style;
  o.control.name = name;
  return o;
}

// A form with two toolbars (one with labels, one without), an animation, a date-time picker
// and a month calendar.
FormDefinition CommonControlsForm() {
  // The form is a base for the other tests too: they take it and clear or replace its objects and
  // fonts, keeping the header, name and caption. A change to the header therefore reaches all
  // three tests.
  FormDefinition f;
  f.header.version = 870;
  f.header.style = window::WS_OVERLAPPEDWINDOW | window::WS_VISIBLE;
  f.header.background = 0x80000000u | window::COLOR_BTNFACE;
  f.header.left = 20;
  f.header.top = 20;
  f.header.width = 520;
  f.header.height = 330;
  f.name = "COMMON";
  f.caption = "Common controls";
  f.cursor = window::IDC_ARROW;
  // The one font of the form. Font references in class data count from 1, so toolbarFont = 1 and
  // calendarFont = 1 below both mean fonts[0], which the test checks through DTM_GETMCFONT.
  f.fonts.push_back(FontRecord{"Arial", -12, 0, 0, 0, 700, 0, 0, 0, 0, 0});

  FormObject bar = Control(0, 0, 520, 40, 200, "ToolbarWindow32", 0, "TB-MAIN");
  ClassData& t = bar.control.data;
  t.rows = 1;
  t.bitmapWidth = 16;
  t.bitmapHeight = 15;
  // Lower bounds and not exact sizes: the test accepts a larger button, since a label may need
  // more room than 70 by 28.
  t.minButtonWidth = 70;
  t.minButtonHeight = 28;
  t.toolbarFont = 1;
  t.buttons.resize(3);
  // The values are, in order, the label, the tool tip flag and text, the picture file, the state,
  // the style and the accelerator. {1, 'N'} is Ctrl+N, which the test looks up again as modifiers
  // 1 and key 'N'.
  t.buttons[0] = {"New", 1, "A new order", "", window::TBSTATE_ENABLED, window::TBSTYLE_BUTTON, {1, 'N'}};
  // The separator has no label, tip or key, yet it takes a place in the numbering: the test
  // expects command 2 and string 1 for it, which moves Print on to command 3 and string 2.
  t.buttons[1] = {"", 0, "", "", window::TBSTATE_ENABLED, window::TBSTYLE_SEP, {}};
  // The picture is meant not to be found. The button must still be made, with image -1 and a
  // bitmap handle of 0, and no box may appear.
  t.buttons[2] = {"Print", 1, "Print the order", "missing.bmp", window::TBSTATE_ENABLED, window::TBSTYLE_BUTTON, {}};
  f.objects.push_back(bar);

  FormObject plain = Control(0, 44, 200, 30, 201, "ToolbarWindow32", window::CCS_BOTTOM, "TB-PLAIN");
  plain.control.data.minButtonWidth = 24;
  plain.control.data.minButtonHeight = 22;
  plain.control.data.buttons.resize(2);
  // The buttons keep their empty labels, which makes this the toolbar without strings. The state
  // has to be set by hand because resize leaves it at its default.
  for (auto& b : plain.control.data.buttons) b.state = window::TBSTATE_ENABLED;
  f.objects.push_back(plain);

  FormObject clip = Control(220, 50, 60, 40, 202, "SysAnimate32", 0, "AN-BUSY");
  clip.control.data.animationFile = "busy.avi";
  f.objects.push_back(clip);

  FormObject picker = Control(10, 90, 180, 24, 203, "SysDateTimePick32", window::WS_TABSTOP, "DT-DUE");
  picker.control.data.fontColour = FontColourBlock{};
  // In a date-time picker format, text between single quotes is literal, so the dots are shown as
  // they are, as in 05.03.2024.
  picker.control.data.format = "dd'.'MM'.'yyyy";
  // The index is the colour number that DTM_GETMCCOLOR takes, and the first value marks the entry
  // as set. Entry 0 is left alone on purpose, so that the test can see an unset entry stay unset
  // in the record.
  picker.control.data.colours[1] = {1, 0x80000000u | window::COLOR_HIGHLIGHT};  // a system colour, as stored
  picker.control.data.colours[4] = {1, 0x00C0FFFF};
  picker.control.data.calendarFont = 1;
  f.objects.push_back(picker);

  FormObject calendar = Control(220, 100, 260, 180, 204, "SysMonthCal32", 0, "MC-DAYS");
  calendar.control.data.fontColour = FontColourBlock{};
  calendar.control.data.maxSelection = 7;
  calendar.control.data.monthDelta = 2;
  calendar.control.data.firstDayOfWeek = 0;  // Monday
  // The same stored value as the picker's entry 1, but the calendar is to be sent the real colour
  // behind it. Together the two controls pin down that difference.
  calendar.control.data.colours[2] = {1, 0x80000000u | window::COLOR_HIGHLIGHT};  // resolved
  calendar.control.data.colours[3] = {1, 0x00FFFFFF};
  f.objects.push_back(calendar);
  // Numbered after the last push_back, so that the tab order equals the order of the objects and
  // stays free of gaps when one is inserted above.
  for (size_t i = 0; i < f.objects.size(); ++i) f.objects[i].tabIndex = static_cast<uint16_t>(i);
  return f;
}

// The definition is written out as the bytes of a form file and opened from them, so reading the
// file is tested along with applying the class data. Each control is then checked from two sides:
// by the messages it answers and by the record the runtime keeps for its window.
TEST(ClassSetters, ToolbarsAnimationsDatePickersAndCalendarsTakeTheirClassData) {
  // Declared before the GUI thread and so destroyed after it: the recorder is still there for a
  // box shown while the thread ends.
  BoxRecorder boxes;
  GuiThread gui("");
  const std::vector<uint8_t> bytes = WriteForm(CommonControlsForm(), FormSource::kFile);
  // Made from an iterator pair, because the form's bytes contain zeros that would end a C string
  // early.
  CreateWindowArgs args(std::string(bytes.begin(), bytes.end()), false);
  HWND form = Create(gui, args);
  ASSERT_NE(form, 0u) << ::testing::PrintToString(boxes.Take());
  // A failing ASSERT in this lambda leaves the lambda and not the test: the remaining checks and
  // DestroyForm are skipped, while the check for boxes at the end still runs.
  gui.OnGui([&] {
    CKazRuntimeApp& app = App();
    HWND bar = window::GetDlgItem(form, 200);
    HWND plain = window::GetDlgItem(form, 201);

    // The toolbar: three buttons with commands 1 to 3, the labels as strings 0 to 2, no
    // picture (an empty or missing file gives image -1), and the size never below the minimum.
    ASSERT_EQ(window::SendMessage(bar, window::TB_BUTTONCOUNT, 0, 0), 3);
    struct Expected {
      int32_t command, string, image;
      uint8_t style;
    } expected[] = {{1, 0, -1, window::TBSTYLE_BUTTON}, {2, 1, -1, window::TBSTYLE_SEP}, {3, 2, -1, window::TBSTYLE_BUTTON}};
    // TB_GETBUTTON takes the position, not the command, and fills the structure behind the
    // pointer. Position i holds command i + 1 here.
    for (int i = 0; i < 3; ++i) {
      window::TBBUTTON b;
      window::SendMessage(bar, window::TB_GETBUTTON, static_cast<window::WPARAM>(i), reinterpret_cast<window::LPARAM>(&b));
      EXPECT_EQ(b.idCommand, expected[i].command) << i;
      EXPECT_EQ(b.iString, expected[i].string) << i;
      EXPECT_EQ(b.iBitmap, expected[i].image) << i;
      EXPECT_EQ(b.fsStyle, expected[i].style) << i;
    }
    // The size comes back packed into one value, the width in the low word and the height in the
    // high word.
    const window::LPARAM size = window::SendMessage(bar, window::TB_GETBUTTONSIZE, 0, 0);
    EXPECT_GE(window::LOWORD(static_cast<uint64_t>(size)), 70);
    EXPECT_GE(window::HIWORD(static_cast<uint64_t>(size)), 28);
    auto* record = app.Find<CKazToolbarData>(bar, kToolbarData);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->buttonCount, 3);
    // The tip lists run parallel to the buttons, with an entry for the separator as well (flag 0,
    // empty text). Without it the tip of Print would sit at index 1 and no longer match its
    // button.
    EXPECT_EQ(record->toolTipFlags, (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(record->toolTipTexts, (std::vector<std::string>{"A new order", "", "Print the order"}));
    EXPECT_EQ(record->images, (std::vector<window::HBITMAP>{0, 0, 0}));
    // Ctrl+N presses the first button: a toolbar accelerator of the form, index 0.
    CKazFormWnd* f = app.FormObject(form);
    // The list is searched as a whole, so the test does not depend on where the form puts this
    // accelerator among others. The index is the button's position from 0, unlike its command,
    // which is 1.
    bool accelerator = false;
    for (const auto& a : f->accelerators) {
      if (a.kind == 3 && a.target == bar && a.key == 'N' && a.modifiers == 1 && a.index == 0) accelerator = true;
    }
    EXPECT_TRUE(accelerator);

    // Without labels: no strings, every button's string index 0.
    ASSERT_EQ(window::SendMessage(plain, window::TB_BUTTONCOUNT, 0, 0), 2);
    for (int i = 0; i < 2; ++i) {
      window::TBBUTTON b;
      window::SendMessage(plain, window::TB_GETBUTTON, static_cast<window::WPARAM>(i), reinterpret_cast<window::LPARAM>(&b));
      EXPECT_EQ(b.iString, 0) << i;
    }

    // The animation: a file not found along RUNPATH is kept as named.
    auto* clip = app.Find<CKazAnimateData>(window::GetDlgItem(form, 202), kAnimateData);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->animationFile, "busy.avi");

    // The date-time picker: its calendar colours sent as stored, and the calendar's font.
    HWND picker = window::GetDlgItem(form, 203);
    EXPECT_EQ(window::SendMessage(picker, window::DTM_GETMCCOLOR, 1, 0), 0x80000000 | window::COLOR_HIGHLIGHT);
    EXPECT_EQ(window::SendMessage(picker, window::DTM_GETMCCOLOR, 4, 0), 0x00C0FFFF);
    EXPECT_EQ(window::SendMessage(picker, window::DTM_GETMCFONT, 0, 0), f->fonts[0].handle);
    auto* pickerRecord = app.Find<CKazDateTimeData>(picker, kDateTimeData);
    ASSERT_NE(pickerRecord, nullptr);
    EXPECT_EQ(pickerRecord->calendar.set[1], 1);
    EXPECT_EQ(pickerRecord->calendar.set[0], 0);
    EXPECT_EQ(pickerRecord->calendar.colour[4], 0x00C0FFFFu);

    // The month calendar: selection count, month step, first day, and resolved colours.
    HWND calendar = window::GetDlgItem(form, 204);
    EXPECT_EQ(window::SendMessage(calendar, window::MCM_GETMAXSELCOUNT, 0, 0), 7);
    EXPECT_EQ(window::SendMessage(calendar, window::MCM_GETMONTHDELTA, 0, 0), 2);
    // The low word is the day, with 0 for Monday. The high word tells whether the day differs from
    // the locale's own, so it is masked off to keep the test independent of the locale.
    EXPECT_EQ(window::SendMessage(calendar, window::MCM_GETFIRSTDAYOFWEEK, 0, 0) & 0xFFFF, 0);
    EXPECT_EQ(window::SendMessage(calendar, window::MCM_GETCOLOR, 2, 0),
              static_cast<window::LPARAM>(window::GetSysColor(window::COLOR_HIGHLIGHT)));
    EXPECT_EQ(window::SendMessage(calendar, window::MCM_GETCOLOR, 3, 0), 0x00FFFFFF);
    auto* calendarRecord = app.Find<CKazMonthCalData>(calendar, kMonthCalData);
    ASSERT_NE(calendarRecord, nullptr);
    EXPECT_EQ(calendarRecord->calendar.colour[2], 0x80000000u | window::COLOR_HIGHLIGHT);  // kept as stored

    // Painting is forced even when no picture is wanted, so the drawing of all five controls runs
    // in each test run, and a snapshot shows a finished form.
    window::PaintPendingWindows();
    if (const char* pictures = std::getenv("ZEP_KAZ_PICTURES")) {
      window::SaveWindowPng(form, std::string(pictures) + "/common-controls.png");
    }
    DestroyForm(form);
  });
  // Taken after the form is destroyed, so it covers creation, painting and teardown. The missing
  // bitmap and animation files must not have raised a box either.
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}


// A font of a definition named by half takes the rest from the default font: its face for a
// font without a face at no height or at its height, its height for its face at no height.
TEST(FormFonts, TheDefaultFontFillsInWhatADefinitionLeavesOut) {
  BoxRecorder boxes;
  GuiThread gui("");
  FormDefinition f = CommonControlsForm();
  // With the controls gone nothing refers to a font by number, so the font list can be replaced
  // freely below.
  f.objects.clear();
  window::LOGFONT standard;
  // The stock font is read at run time, because its face and height are not fixed by the test. The
  // ASSERT inside leaves just the lambda, and the check for an empty face after it stops the test
  // if the reading failed.
  gui.OnGui([&] {
    ASSERT_TRUE(window::GetObjectFont(static_cast<window::HFONT>(window::GetStockObject(window::DEFAULT_GUI_FONT)),
                                      standard));
  });
  ASSERT_FALSE(standard.lfFaceName.empty());
  std::string lower = standard.lfFaceName;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The rows count on a default font that is neither Arial nor of height -20. If it were Arial,
  // the last row would be filled in like the third and get the default height instead of keeping
  // 0.
  struct Case {
    std::string face;
    int16_t height;
    std::string expectedFace;
    int32_t expectedHeight;
  } cases[] = {
      {"", 0, standard.lfFaceName, standard.lfHeight},
      {"", static_cast<int16_t>(standard.lfHeight), standard.lfFaceName, standard.lfHeight},
      {lower, 0, lower, standard.lfHeight},  // the face compared without case
      {"", -20, "", -20},                     // another height keeps no face
      {"Arial", 0, "Arial", 0},
  };
  f.fonts.clear();
  // One font for each case in the same order, so fonts[i] of the opened form belongs to cases[i].
  // The size check below guards that pairing before anything is indexed.
  for (const Case& c : cases) f.fonts.push_back(FontRecord{c.face, c.height, 0, 0, 0, 400, 0, 0, 0, 0, 0});
  const std::vector<uint8_t> bytes = WriteForm(f, FormSource::kFile);
  CreateWindowArgs args(std::string(bytes.begin(), bytes.end()), false);
  HWND form = Create(gui, args);
  ASSERT_NE(form, 0u) << ::testing::PrintToString(boxes.Take());
  gui.OnGui([&] {
    const CKazFormWnd* object = App().FormObject(form);
    ASSERT_EQ(object->fonts.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      window::LOGFONT made;
      // Read back from the font handle itself, so the test sees the font that was made and not the
      // record it was made from.
      ASSERT_TRUE(window::GetObjectFont(object->fonts[i].handle, made));
      EXPECT_EQ(made.lfFaceName, cases[i].expectedFace) << i;
      EXPECT_EQ(made.lfHeight, cases[i].expectedHeight) << i;
    }
    DestroyForm(form);
  });
}


// A transparent list or combo box shows its form through: when the list scrolls or the
// selection or text changes, the form's area under it is painted again; an opaque one leaves
// the form alone.
TEST(TransparentControls, ScrollingOrChangingThemRepaintsTheFormBeneath) {
  BoxRecorder boxes;
  GuiThread gui("");
  FormDefinition f = CommonControlsForm();
  f.objects.clear();
  f.fonts.clear();
  auto box = [&](uint16_t id, const char* cls, uint32_t style, bool transparent) {
    // The last digit of the id sets the column: 300 lies at x = 10, 301 at 130 and 304 at 490. At
    // 110 wide the boxes stay 10 apart and do not overlap, so one box's repainting does not touch
    // another's area.
    FormObject o = Control(static_cast<int16_t>(10 + (id % 10) * 120), 10, 110, 80, id, cls, style, "BOX");
    o.control.transparent = transparent ? 1 : 0;
    o.control.data.fontColour = FontColourBlock{};
    // Twenty items are more than a box 80 high can show, so that a line down really scrolls the
    // list.
    for (int i = 0; i < 20; ++i) o.control.data.items.items.push_back("Item " + std::to_string(i));
    o.control.data.items.itemsFlag = 1;
    o.tabIndex = static_cast<uint16_t>(f.objects.size());
    f.objects.push_back(o);
  };
  box(300, "ListBox", window::WS_VSCROLL | window::LBS_NOTIFY, true);
  box(301, "ListBox", window::WS_VSCROLL | window::LBS_NOTIFY, false);
  box(302, "ComboBox", window::CBS_DROPDOWN | window::WS_VSCROLL, true);
  box(303, "ComboBox", window::CBS_DROPDOWN | window::WS_VSCROLL, false);
  box(304, "ComboBox", window::CBS_SIMPLE | window::WS_VSCROLL, true);  // its list is its child
  // The last box ends at 490 + 110 = 600, beyond the 520 of the shared form.
  f.header.width = 650;
  const std::vector<uint8_t> bytes = WriteForm(f, FormSource::kFile);
  CreateWindowArgs args(std::string(bytes.begin(), bytes.end()), false);
  HWND form = Create(gui, args);
  ASSERT_NE(form, 0u) << ::testing::PrintToString(boxes.Take());
  struct Case {
    const char* what;
    uint16_t id;
    std::function<void(HWND)> act;
    bool repainted;
  } cases[] = {
      {"transparent list scrolled", 300, [](HWND w) { window::SendMessage(w, window::WM_VSCROLL, window::SB_LINEDOWN, 0); }, true},
      {"opaque list scrolled", 301, [](HWND w) { window::SendMessage(w, window::WM_VSCROLL, window::SB_LINEDOWN, 0); }, false},
      {"transparent list selection", 300,
       [form](HWND w) {
         // The message a list box sends its parent: the notification code in the high word, the id
         // in the low word and the control's window as the last argument. The selection itself is
         // not changed, so a repaint can come just from the form's handling of the notification.
         window::SendMessage(form, window::WM_COMMAND, (uint32_t{window::LBN_SELCHANGE} << 16) | 300, w);
       },
       true},
      {"opaque list selection", 301,
       [form](HWND w) {
         window::SendMessage(form, window::WM_COMMAND, (uint32_t{window::LBN_SELCHANGE} << 16) | 301, w);
       },
       false},
      {"transparent combo text", 302,
       [](HWND w) { window::SendMessage(w, window::WM_SETTEXT, 0, reinterpret_cast<window::LPARAM>("Item 3")); }, true},
      {"opaque combo text", 303,
       [](HWND w) { window::SendMessage(w, window::WM_SETTEXT, 0, reinterpret_cast<window::LPARAM>("Item 3")); }, false},
      {"transparent combo's list scrolled", 304,
       [](HWND w) {
         auto* c = App().Find<CKazComboBoxData>(w, kComboBoxData);
         // Without a record or a list child nothing is sent, and the case then fails because it
         // expects a repaint.
         if (c != nullptr && c->listChild != 0) window::SendMessage(c->listChild, window::WM_VSCROLL, window::SB_LINEDOWN, 0);
       },
       true},
  };
  for (const Case& c : cases) {
    int paints = 0;
    gui.OnGui([&] {
      // All cases share one form, so painting left over from its creation or the case before is
      // finished first. The spy is set after that and counts what the action causes.
      window::PaintPendingWindows();
      window::SetMessageSpy([&](const window::SpyRecord& r) {
        // Messages to the controls are passed over: an opaque list repaints itself when it
        // scrolls, and that must not count as the form being painted.
        if (r.hwnd == form && (r.message == window::WM_PAINT || r.message == window::WM_ERASEBKGND)) ++paints;
      });
    });
    gui.OnGui([&] { c.act(window::GetDlgItem(form, c.id)); });  // a posted notification is handled first
    // The spy holds a reference to paints, which ends with this pass of the loop, so it has to be
    // removed here, before the count is read.
    gui.OnGui([&] { window::SetMessageSpy({}); });
    // Whether the form was painted is compared, not how often, as one change may bring both an
    // erase and a paint message.
    EXPECT_EQ(paints != 0, c.repainted) << c.what;
  }
  gui.OnGui([&] { DestroyForm(form); });
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zep::kaz
