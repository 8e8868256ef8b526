// The window, message, event-table, focus and message-box functions called as the bridge
// calls them, on the runtime's GUI thread in process, with the window layer headless.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/menu.h"
#include "platform/window/menu_flags.h"
#include "platform/window/metrics.h"
#include "platform/window/window.h"
#include "tests/web/scratch_directory.h"
#include "tests/windowing/gui_thread.h"
#include "windowing/runtime_app.h"
#include "windowing/system_functions.h"

namespace zep::kaz {
namespace {

using testing::Args;
using testing::BoxRecorder;
using testing::Call;
using testing::GuiThread;
using testing::Item;

constexpr const char* kDevelopment = "[KAZRT]\nDevelopmentMode=TRUE\nUseOemConversion=TRUE\n";  // the engine is OEM

// A style record with 'Y' at the given offsets.
std::string Flags(size_t length, std::initializer_list<size_t> set) {
  std::string r(length, 'N');
  for (size_t at : set) r[at] = 'Y';
  return r;
}

TEST(WindowFunctions, GetWindowTypeByClassStyleAndShape) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  struct Case {
    const char* cls;
    uint32_t style;
    int shape;  // KazRaw only
    int32_t code;
    const char* text;
  } cases[] = {
      {"Button", window::BS_PUSHBUTTON, 0, 4, "Command Button"},
      {"Button", window::BS_DEFPUSHBUTTON, 0, 4, "Command Button"},
      {"Button", window::BS_CHECKBOX, 0, 5, "Check Box"},
      {"Button", window::BS_AUTOCHECKBOX, 0, 5, "Check Box"},
      {"Button", window::BS_3STATE, 0, 5, "Check Box"},
      {"Button", window::BS_AUTO3STATE, 0, 5, "Check Box"},
      {"Button", window::BS_RADIOBUTTON, 0, 6, "Option Button"},
      {"Button", window::BS_AUTORADIOBUTTON, 0, 6, "Option Button"},
      {"Button", window::BS_GROUPBOX, 0, 7, "Group Box"},
      {"ScrollBar", window::SBS_VERT, 0, 10, "Vertical Scroll"},
      {"ScrollBar", 0, 0, 11, "Horizontal Scroll"},
      {"Edit", 0, 0, 3, "Edit Box"},
      {"Static", 0, 0, 2, "Static Text"},
      {"ListBox", 0, 0, 8, "List Box"},
      {"ComboBox", 0, 0, 9, "Combo Box"},
      {"msctls_progress32", 0, 0, 14, "Progress Bar"},
      {"SysTabControl32", 0, 0, 12, "Tab Control"},
      {"KazRaw", 0, 0, 23, "Rectangle"},
      {"KazRaw", 0, 1, 24, "Rounded Rectangle"},
      {"KazRaw", 0, 2, 25, "Ellipse"},
      {"KazRaw", 0, 3, 26, "Line"},
      {"KazRaw", 0, 7, 0, "UnknownType"},  // another shape leaves the class name, which has no row
      {"KazTmr", 0, -1, 22, "Timer"},
      {"KazForm", 0, -1, 1, "Form"},
  };
  HWND form = 0;
  std::vector<HWND> windows;
  gui.OnGui([&] {
    form = CreateFormWindow("Types", 10, 10, 400, 300, 870);
    for (const Case& c : cases) {
      if (std::string(c.cls) == "KazForm") {
        windows.push_back(form);
      } else if (std::string(c.cls) == "KazRaw" || std::string(c.cls) == "KazTmr") {
        std::unique_ptr<CKazStdCtlData> record;
        if (c.shape >= 0) {
          auto raw = std::make_unique<CKazRawObjData>();
          raw->shape = static_cast<uint16_t>(c.shape);
          record = std::move(raw);
        } else {
          record = std::make_unique<CKazTimerData>();
        }
        windows.push_back(CreateObjectWindow(form, c.cls, 20 + static_cast<int32_t>(windows.size()), 0, 0, 10, 10,
                                             std::move(record)));
      } else {
        windows.push_back(window::CreateWindowEx(0, c.cls, "", window::WS_CHILD | c.style, 0, 0, 50, 20, form, 0));
      }
    }
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_NE(windows[i], 0u) << c.cls;
    Args a;
    a.Num(99).Num(windows[i]).Text("", 30).Num(0).Num(99);
    EXPECT_EQ(Call(gui, "KF0E8", a), 0);
    EXPECT_EQ(a.Str(2), c.text) << c.cls << " " << c.style;
    EXPECT_EQ(a.Number(4), static_cast<uint32_t>(c.code)) << c.cls << " " << c.style;
    EXPECT_EQ(a.Number(0), std::string(c.text).size()) << c.cls;
  }
  // A buffer size that cuts the class name: "Ed" has no row.
  Args cut;
  cut.Num(0).Num(windows[11]).Text("", 30).Num(3).Num(99);
  Call(gui, "KF0E8", cut);
  EXPECT_EQ(cut.Str(2), "UnknownType");
  EXPECT_EQ(cut.Number(4), 0u);
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
  // A handle that names no window: reported by the handle check and by the window check.
  Args bad;
  bad.Num(0).Num(0x00070009).Text("", 30).Num(0).Num(99);
  Call(gui, "KF0E8", bad);
  EXPECT_EQ(bad.Str(2), "UnknownType");
  EXPECT_EQ(bad.Number(4), 0u);
  EXPECT_EQ(bad.Number(0), 11u);
  std::vector<std::string> seen = boxes.Take();
  ASSERT_EQ(seen.size(), 2u);
  for (const std::string& b : seen) EXPECT_NE(b.find("Invalid window handle"), std::string::npos) << b;
  // A numeric item of fewer than ten digits is refused with the kind error for kind 1; an
  // alphanumeric item of another length than 8 with kind 7.
  Args shortNumber;
  shortNumber.Num(0).Text("", 30).Text("", 30).Num(0).Num(0);
  shortNumber.items[1] = Item(9, 1, 9);
  shortNumber.items[1].bytes = "000000001";
  Call(gui, "KF0E8", shortNumber);
  Args wrongLength;
  wrongLength.Num(5).Text("", 6).Text("", 30).Num(0).Num(0);
  Call(gui, "KF0E8", wrongLength);
  EXPECT_EQ(wrongLength.Number(0), 0u);
  seen = boxes.Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("Argument number 2 is improperly declared.\n  It should be numeric with at least 10"),
            std::string::npos)
      << seen[0];
  EXPECT_NE(seen[1].find("Argument number 2 is improperly declared.\n  It should be 8 character"), std::string::npos)
      << seen[1];
}

TEST(WindowFunctions, CreateAndDestroyWindowsAndForms) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  HWND form = 0;
  gui.OnGui([&] { form = CreateFormWindow("Owner", 10, 10, 300, 200, 870); });
  // WS_BORDER, WS_CHILD, WS_TABSTOP, WS_VISIBLE.
  Args a;
  a.Num(0).Text("Edit", 10).Text("Hello", 10).Text(Flags(47, {4, 6, 24, 26}), 47);
  a.Num(5).Num(6).Num(120).Num(24).Num(form).Num(0);
  ASSERT_EQ(Call(gui, "KF009", a), 0);
  HWND edit = a.Number(0);
  ASSERT_NE(edit, 0u);
  uint32_t style = 0;
  std::string text;
  HWND parent = 0;
  bool listed = false;
  window::RECT rect{};
  gui.OnGui([&] {
    style = static_cast<uint32_t>(window::GetWindowLong(edit, window::GWL_STYLE));
    text = window::GetWindowText(edit);
    parent = window::GetParent(edit);
    listed = std::find(App().createdWindows.begin(), App().createdWindows.end(), edit) != App().createdWindows.end();
    window::GetClientRect(edit, rect);
  });
  EXPECT_EQ(style & 0x50810000u, 0x50810000u);
  EXPECT_EQ(text, "Hello");
  EXPECT_EQ(parent, form);
  EXPECT_TRUE(listed);

  // CreateWindowEx: WS_EX_TOPMOST from its own record, a pop-up window.
  Args ex;
  ex.Num(0).Text(Flags(5, {2}), 5).Text("Static", 10).Text("Top", 10).Text(Flags(47, {21}), 47);
  ex.Num(0).Num(0).Num(50).Num(20).Num(0).Num(0);
  ASSERT_EQ(Call(gui, "KF00A", ex), 0);
  HWND top = ex.Number(0);
  ASSERT_NE(top, 0u);
  int64_t exStyle = 0;
  gui.OnGui([&] { exStyle = window::GetWindowLong(top, window::GWL_EXSTYLE); });
  EXPECT_EQ(exStyle & 0x08, 0x08);
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});

  // A parent that names no window, a menu that names no menu: nothing is made.
  Args orphan = a;
  orphan.items[0].bytes = "0000000077";
  orphan.items[8].bytes = "0000458761";
  EXPECT_EQ(Call(gui, "KF009", orphan), 0);
  EXPECT_EQ(orphan.Number(0), 0u);
  Args noMenu = a;
  noMenu.items[9].bytes = "0000458761";
  Call(gui, "KF009", noMenu);
  EXPECT_EQ(noMenu.Number(0), 0u);
  std::vector<std::string> seen = boxes.Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("Invalid window handle"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("Invalid menu handle"), std::string::npos) << seen[1];
  // A style record one byte short ends the call with 1.
  Args shortStyle;
  shortStyle.Num(0).Text("Edit", 10).Text("", 10).Text(Flags(46, {}), 46);
  shortStyle.Num(0).Num(0).Num(1).Num(1).Num(0).Num(0);
  EXPECT_EQ(Call(gui, "KF009", shortStyle), 1);
  seen = boxes.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("Argument number 4 is improperly declared.\n  It should be 47 bytes long"),
            std::string::npos);

  // DestroyWindow: a plain window (1, off the list); a form with its controls and an owned
  // pop-up (1, all gone); a handle that names nothing (0, no box).
  Args d1;
  d1.Num(9).Num(top);
  Call(gui, "KF00E", d1);
  EXPECT_EQ(d1.Number(0), 1u);
  HWND owned = 0;
  HWND shape = 0;
  gui.OnGui([&] {
    owned = window::CreateWindowEx(0, "Static", "", window::WS_POPUP, 0, 0, 5, 5, form, 0);
    shape = CreateObjectWindow(form, "KazRaw", 3, 0, 0, 5, 5, std::make_unique<CKazRawObjData>());
  });
  Args d2;
  d2.Num(9).Num(form);
  Call(gui, "KF0B4", d2);
  EXPECT_EQ(d2.Number(0), 1u);
  bool anyLeft = true;
  size_t created = 99;
  gui.OnGui([&] {
    anyLeft = window::IsWindow(form) || window::IsWindow(edit) || window::IsWindow(owned) || window::IsWindow(shape) ||
              window::IsWindow(top);
    created = App().createdWindows.size();
  });
  EXPECT_FALSE(anyLeft);
  EXPECT_EQ(created, 0u);
  Args d3;
  d3.Num(9).Num(form);
  Call(gui, "KF00E", d3);
  EXPECT_EQ(d3.Number(0), 0u);
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

TEST(WindowFunctions, EventTableEntriesKeepTheirIdentities) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  HWND off = 0;
  HWND on = 0;
  gui.OnGui([&] {
    off = CreateFormWindow("Off", 0, 0, 100, 100, 870);
    on = CreateFormWindow("On", 0, 0, 100, 100, 870);
    App().FormObject(on)->eventFiltering = 1;
  });
  auto add = [&](HWND form, uint32_t message, uint32_t kind1, uint32_t value1) {
    Args a;
    a.Num(77).Num(form).Num(message).Num(kind1).Num(value1).Num(0).Num(0);
    EXPECT_EQ(Call(gui, "KF0DA", a), 0);
    return a.Number(0);
  };
  auto modify = [&](HWND form, uint32_t id, uint32_t message) {
    Args a;
    a.Num(77).Num(form).Num(id).Num(message).Num(6).Num(13).Num(0).Num(0);
    Call(gui, "KF0DB", a);
    return a.Number(0);
  };
  auto remove = [&](HWND form, uint32_t id) {
    Args a;
    a.Num(77).Num(form).Num(id);
    Call(gui, "KF0DC", a);
    return a.Number(0);
  };
  // A form whose table is off: nothing is added, and 2 for the others.
  EXPECT_EQ(add(off, 0x111, 0, 0), 0u);
  EXPECT_EQ(modify(off, 1, 0x111), 2u);
  EXPECT_EQ(remove(off, 1), 2u);
  uint32_t first = add(on, 0x111, 10, 5);
  uint32_t second = add(on, 0x200, 0, 0);
  EXPECT_GT(first, 0u);
  EXPECT_GT(second, first);
  EXPECT_EQ(modify(on, second, 0x113), 0u);
  EXPECT_EQ(modify(on, second + 100, 0x113), 3u);
  std::vector<EventTableEntry> table;
  gui.OnGui([&] { table = App().FormObject(on)->eventTable; });
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].message, 0x111u);
  EXPECT_EQ(table[0].kind1, 10);
  EXPECT_EQ(table[0].value1, 5);
  EXPECT_EQ(table[1].message, 0x113u);
  EXPECT_EQ(table[1].kind1, 6);
  EXPECT_EQ(table[1].value1, 13);
  EXPECT_EQ(table[1].id, second);
  EXPECT_EQ(remove(on, first), 0u);
  EXPECT_EQ(remove(on, first), 3u);
  EXPECT_EQ(remove(on, second), 0u);
  gui.OnGui([&] { table = App().FormObject(on)->eventTable; });
  EXPECT_TRUE(table.empty());
  // A fresh entry gets an identity higher than every one given before.
  EXPECT_GT(add(on, 0x111, 0, 0), second);
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
  // A handle that is no form: 0 for Add, 1 for Modify and Delete, with the box.
  EXPECT_EQ(add(0x00070009, 0x111, 0, 0), 0u);
  EXPECT_EQ(modify(0x00070009, 1, 0x111), 1u);
  EXPECT_EQ(remove(0x00070009, 1), 1u);
  std::vector<std::string> seen = boxes.Take();
  ASSERT_EQ(seen.size(), 3u);
  for (const std::string& b : seen) EXPECT_NE(b.find("Invalid form handle"), std::string::npos) << b;
}

// A window that answers what it was sent: lParam for WM_USER + 2, wParam for the other
// messages from WM_USER on and for LB_SETTABSTOPS.
window::LRESULT EchoProc(HWND hwnd, window::UINT message, window::WPARAM wParam, window::LPARAM lParam) {
  if (message == window::WM_USER + 2) return lParam;
  if ((message >= window::WM_USER && message < window::WM_USER + 0x100) || message == window::LB_SETTABSTOPS) {
    return static_cast<window::LRESULT>(wParam);
  }
  return window::DefWindowProc(hwnd, message, wParam, lParam);
}

TEST(MessageFunctions, SendMessageMapsItsParameters) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  HWND form = 0, list = 0, multi = 0, edit = 0, echo = 0;
  gui.OnGui([&] {
    form = CreateFormWindow("Messages", 0, 0, 300, 300, 870);
    list = window::CreateWindowEx(0, "ListBox", "", window::WS_CHILD | window::LBS_SORT, 0, 0, 100, 100, form, 0);
    multi = window::CreateWindowEx(0, "ListBox", "", window::WS_CHILD | window::LBS_MULTIPLESEL, 0, 0, 100, 100,
                                   form, 0);
    edit = window::CreateWindowEx(0, "Edit", "hello", window::WS_CHILD, 0, 0, 100, 20, form, 0);
    window::WNDCLASS wc;
    wc.lpfnWndProc = &EchoProc;
    wc.lpszClassName = "KazEcho";
    window::RegisterClass(wc);
    echo = window::CreateWindowEx(0, "KazEcho", "", window::WS_CHILD, 0, 0, 10, 10, form, 0);
  });
  auto send = [&](Args& a) {
    EXPECT_EQ(Call(gui, "KF06D", a), 0);
    return static_cast<int32_t>(a.Number(0));
  };
  // Texts into a sorted list box, and out of it.
  for (const char* t : {"Beta", "Alpha"}) {
    Args a;
    a.Num(9).Num(list).Num(window::LB_ADDSTRING).Num(0).Text(t, 12);
    send(a);
  }
  Args count;
  count.Num(9).Num(list).Num(window::LB_GETCOUNT);  // three arguments: (message, 0, 0)
  EXPECT_EQ(send(count), 2);
  Args get;
  get.Num(9).Num(list).Num(window::LB_GETTEXT).Num(0).Text("", 12);
  EXPECT_EQ(send(get), 5);
  EXPECT_EQ(get.Str(4), "Alpha");
  // A text longer than the item comes back cut to the item.
  Args longText;
  longText.Num(9).Num(list).Num(window::LB_ADDSTRING).Num(0).Text("Gamma-Delta-Epsilon", 19);
  send(longText);
  Args cut;
  cut.Num(9).Num(list).Num(window::LB_GETTEXT).Num(2).Text("", 4);
  EXPECT_EQ(send(cut), 19);
  EXPECT_EQ(cut.items[4].bytes, "Gamm");
  // A line of an edit box; the window text by the general rule.
  Args line;
  line.Num(9).Num(edit).Num(window::EM_GETLINE).Num(0).Text("", 10);
  EXPECT_EQ(send(line), 5);
  EXPECT_EQ(line.Str(4), "hello");
  Args title;
  title.Num(9).Num(edit).Num(window::WM_GETTEXT).Num(20).Text("", 20);
  EXPECT_EQ(send(title), 5);
  EXPECT_EQ(title.Str(4), "hello");
  // Selected items: as many 16-bit numbers as wParam asks, no more than the item holds.
  gui.OnGui([&] {
    for (const char* t : {"a", "b", "c"}) window::SendMessage(multi, window::LB_ADDSTRING, 0, reinterpret_cast<window::LPARAM>(t));
    window::SendMessage(multi, window::LB_SETSEL, 1, 0);
    window::SendMessage(multi, window::LB_SETSEL, 1, 2);
  });
  Args sel;
  sel.Num(9).Num(multi).Num(window::LB_GETSELITEMS).Num(1000).Text("", 4);
  EXPECT_EQ(send(sel), 2);
  EXPECT_EQ(sel.items[4].bytes, std::string("\0\0\0\2", 4));
  // Numbers: argument 5 alone, or arguments 5 and 6 as the high and low words.
  Args five;
  five.Num(9).Num(echo).Num(window::WM_USER + 2).Num(7).Num(12345);
  EXPECT_EQ(send(five), 12345);
  Args six;
  six.Num(9).Num(echo).Num(window::WM_USER + 2).Num(7).Num(3).Num(0x10004);
  EXPECT_EQ(send(six), 3 * 65536 + 4);  // the low 16 bits of each
  Args wParamOnly;
  wParamOnly.Num(9).Num(echo).Num(window::WM_USER + 1).Num(7);
  EXPECT_EQ(send(wParamOnly), 7);
  // Tab stops: the count held to the item's two numbers (seen as wParam by the echo window).
  Args stops;
  stops.Num(9).Num(echo).Num(window::LB_SETTABSTOPS).Num(50).Text(std::string("\0\x10\0\x20", 4), 4);
  EXPECT_EQ(send(stops), 2);
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});

  // Refused: a string message to a window that is no list box; a number where a pointer goes.
  Args notList;
  notList.Num(9).Num(edit).Num(window::LB_ADDSTRING).Num(0).Text("x", 4);
  EXPECT_EQ(send(notList), 1);
  Args numberText;
  numberText.Num(9).Num(edit).Num(window::WM_SETTEXT).Num(0).Num(4660);
  EXPECT_EQ(send(numberText), 0);
  Args numberOut;
  numberOut.Num(9).Num(list).Num(window::LB_GETTEXT).Num(0).Num(4660);
  EXPECT_EQ(send(numberOut), 0);
  std::string kept;
  gui.OnGui([&] { kept = window::GetWindowText(edit); });
  EXPECT_EQ(kept, "hello");
  std::vector<std::string> seen = boxes.Take();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].find("Argument 1 must a handle of a Combo box or a List box"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("takes a data item, not a number"), std::string::npos) << seen[1];
  EXPECT_NE(seen[2].find("takes a data item, not a number"), std::string::npos) << seen[2];
  // A rectangle record one byte short ends the call with 1; a window that is none answers 0.
  Args rect;
  rect.Num(9).Num(edit).Num(window::EM_GETRECT).Text("", 15);
  EXPECT_EQ(Call(gui, "KF06D", rect), 1);
  Args none;
  none.Num(9).Num(0x00070009).Num(window::WM_USER);
  EXPECT_EQ(send(none), 0);
  seen = boxes.Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("It should be 16 bytes long"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("Invalid window handle"), std::string::npos) << seen[1];
}

TEST(MessageFunctions, PostMessageCarriesItsOwnCopyOfTheText) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  HWND form = 0;
  gui.OnGui([&] { form = CreateFormWindow("Before", 0, 0, 100, 100, 870); });
  std::string text;
  {
    Args a;
    a.Num(9).Num(form).Num(window::WM_SETTEXT).Num(0).Text("After", 8);
    EXPECT_EQ(Call(gui, "KF0B3", a), 0);
    EXPECT_EQ(a.Number(0), 1u);
    a.items[4].bytes = "Changed!";  // the program's item changes; the post keeps its copy
  }
  for (int i = 0; i < 100 && text != "After"; ++i) gui.OnGui([&] { text = window::GetWindowText(form); });
  EXPECT_EQ(text, "After");
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

TEST(FocusFunctions, FocusAndTheMessageBox) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  HWND form = 0, first = 0, second = 0;
  gui.OnGui([&] {
    form = CreateFormWindow("Focus", 0, 0, 200, 200, 870);
    first = window::CreateWindowEx(0, "Edit", "", window::WS_CHILD | window::WS_VISIBLE, 0, 0, 50, 20, form, 0);
    second = window::CreateWindowEx(0, "Edit", "", window::WS_CHILD | window::WS_VISIBLE, 0, 30, 50, 20, form, 0);
    window::SetFocus(first);
  });
  Args set;
  set.Num(0).Num(second);
  Call(gui, "KF074", set);
  EXPECT_EQ(set.Number(0), first);  // the window that had the focus
  Args get;
  get.Num(0);
  Call(gui, "KF02B", get);
  EXPECT_EQ(get.Number(0), second);
  // The KAZ form with three arguments: no ActiveX control has the focus.
  Args three;
  three.Num(0).Num(55).Text("xxxxxxxx", 8);
  Call(gui, "KF0B7", three);
  EXPECT_EQ(three.Number(0), second);
  EXPECT_EQ(three.Number(1), 0u);
  EXPECT_EQ(three.items[2].bytes, std::string(8, '\0'));
  Args kazSet;
  kazSet.Num(0).Num(first);
  Call(gui, "KF0B6", kazSet);
  EXPECT_EQ(kazSet.Number(0), second);
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
  // Two arguments to the KAZ GetFocus; a nine-digit handle and an ActiveX handle to SetFocus.
  Args two;
  two.Num(5).Num(0);
  Call(gui, "KF0B7", two);
  EXPECT_EQ(two.Number(0), 0u);
  Args nine;
  nine.Num(5).Num(0);
  nine.items[1] = Item(9, 1, 9);
  nine.items[1].bytes = "000000001";
  Call(gui, "KF0B6", nine);
  EXPECT_EQ(nine.Number(0), 0u);
  Args activeX;
  activeX.Num(5).Text(std::string(8, '\0'), 8);
  Call(gui, "KF0B6", activeX);
  EXPECT_EQ(activeX.Number(0), 0u);
  std::vector<std::string> seen = boxes.Take();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].find("1 arguments needed, only 2 supplied"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("It should be numeric with at least 10"), std::string::npos) << seen[1];
  EXPECT_NE(seen[2].find("Invalid ActiveX handle"), std::string::npos) << seen[2];

  // The message box: its text, caption and the answer of the button (the recorder says 1).
  Args box;
  box.Num(0).Num(form).Text("Save the order?", 20).Text("Orders", 10).Text(Flags(18, {12, 9}), 18);
  EXPECT_EQ(Call(gui, "KF063", box), 0);
  EXPECT_EQ(box.Number(0), 1u);
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{"Orders: Save the order?"});
  Args shortFlags;
  shortFlags.Num(0).Num(0).Text("x", 4).Text("y", 4).Text("", 17);
  EXPECT_EQ(Call(gui, "KF0B5", shortFlags), 1);
  Args badOwner;
  badOwner.Num(7).Num(0x00070009).Text("x", 4).Text("y", 4).Text("", 18);
  Call(gui, "KF063", badOwner);
  EXPECT_EQ(badOwner.Number(0), 0u);
  seen = boxes.Take();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].find("It should be 18 bytes long"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("Invalid window handle"), std::string::npos) << seen[1];
  EXPECT_NE(seen[2].find("Invalid form handle"), std::string::npos) << seen[2];
}

TEST(ApiWrappers, MembersReadTheirArgumentsByClassAndStoreByResultClass) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  HWND form = 0, edit = 0, gone = 0;
  window::HMENU bar = 0;
  gui.OnGui([&] {
    form = CreateFormWindow("Wrappers", 0, 0, 300, 200, 870);
    edit = window::CreateWindowEx(0, "Edit", "-5", window::WS_CHILD | window::WS_VISIBLE, 10, 20, 100, 24, form,
                                  static_cast<window::HMENU>(41));
    gone = window::CreateWindowEx(0, "Static", "", window::WS_CHILD, 0, 0, 5, 5, form, 0);
    window::DestroyWindow(gone);
    bar = window::CreateMenu();
    window::HMENU popup = window::CreatePopupMenu();
    window::AppendMenu(popup, window::MF_STRING, 7, "Open");
    window::AppendMenu(bar, window::MF_POPUP, popup, "File");
    window::AppendMenu(bar, window::MF_STRING, 9, "Help");
  });
  struct Case {
    const char* entry;
    std::vector<uint32_t> numbers;  // the arguments after the result argument
    uint32_t expected;
    const char* box;  // the Developer box's text, or none
  } cases[] = {
      {"KF032", {bar}, 2, nullptr},                              // GetMenuItemCount
      {"KF033", {bar, 0}, 65535, nullptr},                       // an item that opens a submenu
      {"KF033", {bar, 1}, 9, nullptr},                           // GetMenuItemID
      {"KF032", {form}, 0, "Invalid menu handle"},               // no menu: the call is not made
      {"KF05C", {edit}, 1, nullptr},                             // IsWindow
      {"KF05C", {gone}, 0, "Invalid window handle"},             // a destroyed window
      {"KF025", {edit}, 41, nullptr},                            // GetDlgCtrlID
      {"KF025", {gone}, 0, "Invalid control handle"},            // control class
      {"KF039", {edit}, form, nullptr},                          // GetParent, result-u
      {"KF050", {edit}, 2, nullptr},                             // GetWindowTextLength
      {"KF058", {form, edit}, 1, nullptr},                       // IsChild
      {"KF026", {form, 41}, edit, nullptr},                      // GetDlgItem
      {"KF05A", {gone}, 0, "Invalid window handle"},             // form class: CheckWindow
      {"KF051", {edit, static_cast<uint32_t>(-12)}, 41, nullptr},  // GetWindowWord(GWL_ID), result-16
      {"KF07C", {edit, static_cast<uint32_t>(-4), 1234}, 0, "SetWindowLong cannot set the window procedure"},
      {"KF070", {edit, static_cast<uint32_t>(-24), 1234}, 0, "SetClassLong cannot set the class procedure"},
  };
  for (const Case& c : cases) {
    Args a;
    a.Num(77);
    for (uint32_t n : c.numbers) {
      if (n > 0x7FFFFFFF) {
        a.Signed(static_cast<int32_t>(n));  // a negative index
      } else {
        a.Num(n);
      }
    }
    EXPECT_EQ(Call(gui, c.entry, a), 0) << c.entry;
    EXPECT_EQ(a.Number(0), c.expected) << c.entry;
    std::vector<std::string> seen = boxes.Take();
    if (c.box == nullptr) {
      EXPECT_EQ(seen, std::vector<std::string>{}) << c.entry;
    } else {
      ASSERT_EQ(seen.size(), 1u) << c.entry;
      EXPECT_NE(seen[0].find(c.box), std::string::npos) << c.entry << ": " << seen[0];
    }
  }
  // SetTimer and KillTimer with a window that no longer exists work on a thread timer, whose
  // identity the layer chooses.
  Args timer;
  timer.Num(0).Num(gone).Num(5).Num(1000);
  Call(gui, "KF07B", timer);
  EXPECT_NE(timer.Number(0), 0u);
  Args kill;
  kill.Num(0).Num(gone).Num(timer.Number(0));
  Call(gui, "KF060", kill);
  EXPECT_EQ(kill.Number(0), 1u);
  EXPECT_EQ(boxes.Take().size(), 2u);  // "Invalid window handle" for each
  // GetWindowLong of the window procedure: a small identity, the same each time.
  Args proc1, proc2;
  proc1.Num(0).Num(edit).Signed(window::GWL_WNDPROC);
  proc2 = proc1;
  Call(gui, "KF04C", proc1);
  Call(gui, "KF04C", proc2);
  EXPECT_EQ(proc1.Number(0), proc2.Number(0));
  EXPECT_GE(proc1.Number(0), 1u);
  EXPECT_LT(proc1.Number(0), 100u);
  // GetDlgItemInt on "-5", signed: 65,531 and the translated flag.
  Args number;
  number.Num(0).Num(form).Num(41).Num(9).Num(1);
  Call(gui, "KF027", number);
  EXPECT_EQ(number.Number(0), 65531u);
  EXPECT_EQ(number.Number(3), 1u);
  // GetWindowText without its count: the length of argument 3.
  Args text;
  text.Num(0).Num(form).Text("", 4);
  Call(gui, "KF04F", text);
  EXPECT_EQ(text.Str(2), "Wra");  // three characters and the terminator
  EXPECT_EQ(text.Number(0), 3u);
  Args cls;
  cls.Num(0).Num(edit).Text("", 10).Num(0);
  Call(gui, "KF01E", cls);
  EXPECT_EQ(cls.Str(2), "Edit");
  EXPECT_EQ(cls.Number(0), 4u);
  // Rectangles and points, big-endian; an invalid window or a short record ends the call with 1.
  Args rect;
  rect.Num(edit).Text("", 16);
  EXPECT_EQ(Call(gui, "KF020", rect), 0);
  EXPECT_EQ(rect.items[1].bytes, std::string("\0\0\0\0\0\0\0\0\0\0\0\x64\0\0\0\x18", 16));
  Args point;
  point.Num(edit).Text(std::string("\0\0\0\x0f\0\0\0\x1e", 8), 8);
  EXPECT_EQ(Call(gui, "KF0C0", point), 0);
  window::POINT expected{15, 30};
  gui.OnGui([&] { window::ClientToScreen(edit, expected); });
  EXPECT_EQ(testing::Big64(std::string(4, '\0') + point.items[1].bytes.substr(0, 4), 0), static_cast<uint64_t>(expected.x));
  EXPECT_EQ(testing::Big64(std::string(4, '\0') + point.items[1].bytes.substr(4, 4), 0), static_cast<uint64_t>(expected.y));
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
  Args badRect;
  badRect.Num(gone).Text("", 16);
  EXPECT_EQ(Call(gui, "KF04D", badRect), 1);
  Args shortRect;
  shortRect.Num(edit).Text("", 12);
  EXPECT_EQ(Call(gui, "KF020", shortRect), 1);
  std::vector<std::string> seen = boxes.Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("Invalid window handle"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("It should be 16 bytes long"), std::string::npos) << seen[1];
  // ReleaseCapture ignores its arguments.
  Args any;
  any.Text("whatever", 8).Num(3);
  EXPECT_EQ(Call(gui, "KF06A", any), 0);
  EXPECT_EQ(any.Str(0), "whatever");
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

TEST(ApiWrappers, MenusByTheirFlagRecords) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  HWND form = 0;
  gui.OnGui([&] { form = CreateFormWindow("Menus", 0, 0, 300, 200, 870); });
  Args created;
  created.Num(0);
  Call(gui, "KF007", created);
  uint32_t bar = created.Number(0);
  ASSERT_NE(bar, 0u);
  // AppendMenu: two strings, the second checked (MF_CHECKED at offset 12); InsertMenu by
  // position (offset 6) before them.
  auto append = [&](uint32_t id, const char* text, std::initializer_list<size_t> flags) {
    Args a;
    a.Num(0).Num(bar).Text(Flags(30, flags), 30).Num(id).Text(text, 10);
    EXPECT_EQ(Call(gui, "KF000", a), 0);
    return a.Number(0);
  };
  EXPECT_EQ(append(11, "Open", {14}), 1u);
  EXPECT_EQ(append(12, "Save", {12}), 1u);
  Args insert;
  insert.Num(0).Num(bar).Num(0).Text(Flags(30, {6}), 30).Num(10).Text("New", 10);
  Call(gui, "KF053", insert);
  EXPECT_EQ(insert.Number(0), 1u);
  Args count;
  count.Num(0).Num(bar);
  Call(gui, "KF032", count);
  EXPECT_EQ(count.Number(0), 3u);
  // GetMenuState: every byte 'N' (MF_BYCOMMAND's too), then the state's bits marked.
  Args state;
  state.Num(0).Num(bar).Num(12).Text(Flags(30, {5, 8, 11}), 30);
  Call(gui, "KF034", state);
  EXPECT_EQ(state.Number(0), 0x0008u);
  EXPECT_EQ(state.items[3].bytes, Flags(30, {12}));
  Args text;
  text.Num(0).Num(bar).Num(0).Text("", 10).Num(0).Text(Flags(30, {6}), 30);
  Call(gui, "KF035", text);
  EXPECT_EQ(text.Str(3), "New");
  EXPECT_EQ(text.Number(0), 3u);
  // Lower-case 'y' counts as 'N': CheckMenuItem with "y" at MF_CHECKED unchecks.
  Args uncheck;
  uncheck.Num(0).Num(bar).Num(12).Text(std::string(12, 'N') + "y" + std::string(17, 'N'), 30);
  Call(gui, "KF002", uncheck);
  EXPECT_EQ(uncheck.Number(0), 0x0008u);  // the previous state: checked
  Args remove;
  remove.Num(0).Num(bar).Num(11).Text(Flags(30, {}), 30);
  Call(gui, "KF00B", remove);
  EXPECT_EQ(remove.Number(0), 1u);
  // SetMenu puts the bar on the form; menu 0 takes it away without a menu check.
  Args set;
  set.Num(0).Num(form).Num(bar);
  Call(gui, "KF076", set);
  EXPECT_EQ(set.Number(0), 1u);
  Args get;
  get.Num(0).Num(form);
  Call(gui, "KF031", get);
  EXPECT_EQ(get.Number(0), bar);
  Args clear;
  clear.Num(0).Num(form).Num(0);
  Call(gui, "KF076", clear);
  Call(gui, "KF031", get);
  EXPECT_EQ(get.Number(0), 0u);
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
  // A handle that is no menu, a flag record one byte short.
  Args notMenu;
  notMenu.Num(5).Num(form).Text(Flags(30, {}), 30).Num(1).Text("x", 4);
  Call(gui, "KF000", notMenu);
  EXPECT_EQ(notMenu.Number(0), 0u);
  Args shortFlags;
  shortFlags.Num(5).Num(bar).Num(1).Text(Flags(29, {}), 29);
  EXPECT_EQ(Call(gui, "KF016", shortFlags), 1);
  std::vector<std::string> seen = boxes.Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("Invalid menu handle"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("It should be 30 bytes long"), std::string::npos) << seen[1];
}

TEST(ApiWrappers, KeyboardCharactersAndFinding) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  // The character classes of the Windows-1252 code page: alpha, alphanumeric, lower, upper.
  struct Char {
    char c;
    uint32_t alpha, alnum, lower, upper;
  } chars[] = {{'a', 1, 1, 1, 0},           {'Z', 1, 1, 0, 1},           {'5', 0, 1, 0, 0},
               {'!', 0, 0, 0, 0},           {' ', 0, 0, 0, 0},           {'\xC9', 1, 1, 0, 1},  // E acute
               {'\xE9', 1, 1, 1, 0},        {'\xD7', 0, 0, 0, 0},        {'\xDF', 1, 1, 1, 0},  // times, sharp s
               {'\x8A', 1, 1, 0, 1},        {'\x9A', 1, 1, 1, 0},        {'\xF7', 0, 0, 0, 0}};  // S caron, divide
  for (const Char& c : chars) {
    const char* entries[] = {"KF054", "KF055", "KF056", "KF057"};
    const uint32_t expected[] = {c.alpha, c.alnum, c.lower, c.upper};
    for (int i = 0; i < 4; ++i) {
      Args a;
      a.Num(9).Text(std::string(1, c.c) + "x", 2);
      Call(gui, entries[i], a);
      EXPECT_EQ(a.Number(0), expected[i]) << entries[i] << " " << static_cast<int>(static_cast<uint8_t>(c.c));
    }
  }
  // The key states set by the program come back, and GetKeyState of "A" (one byte) is down.
  Args set;
  set.Text(std::string(256, '\0'), 256);
  set.items[0].bytes['A'] = '\x80';
  EXPECT_EQ(Call(gui, "KF075", set), 0);
  Args get;
  get.Text("", 300);
  Call(gui, "KF02D", get);
  EXPECT_EQ(static_cast<uint8_t>(get.items[0].bytes['A']), 0x80);
  EXPECT_EQ(get.items[0].bytes.substr(256), std::string(44, ' '));  // only 256 bytes are written
  Args key;
  key.Signed(0).Text("A", 1);
  Call(gui, "KF030", key);
  EXPECT_EQ(key.items[0].bytes[0], '-') << key.items[0].bytes;  // bit 15 set, sign-extended
  Args shortState;
  shortState.Text("", 255);
  EXPECT_EQ(Call(gui, "KF075", shortState), 1);
  std::vector<std::string> seen = boxes.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("It should be 256 bytes long"), std::string::npos) << seen[0];
  Args type;
  type.Num(0).Num(0);
  Call(gui, "KF02E", type);
  EXPECT_EQ(type.Number(0), 4u);
  // FindWindow: a numeric class passes none; the title names the form.
  HWND form = 0;
  gui.OnGui([&] { form = CreateFormWindow("Finder", 0, 0, 100, 100, 870); });
  Args find;
  find.Num(0).Num(0).Text("Finder", 10);
  Call(gui, "KF0B2", find);
  EXPECT_EQ(find.Number(0), form);
  Args byClass;
  byClass.Num(0).Text("KazForm", 10).Text("Nobody", 10);
  Call(gui, "KF0B2", byClass);
  EXPECT_EQ(byClass.Number(0), 0u);
  // MessageBeep: a number, or a record of at least 18 bytes.
  Args beep;
  beep.Num(0);
  EXPECT_EQ(Call(gui, "KF062", beep), 0);
  Args shortBeep;
  shortBeep.Text(Flags(17, {7}), 17);
  EXPECT_EQ(Call(gui, "KF062", shortBeep), 1);
  seen = boxes.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("It should be 18 bytes long"), std::string::npos) << seen[0];
}

TEST(SystemFunctions, PrivateProfileFiles) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  zep::web::testing::ScratchDirectory dir;
  std::string file = dir.Write("app.ini",
                               "[Colours]\r\nback=blue\r\nfore = \"red\"\r\n[Numbers]\r\nminus=-1\r\nten=10\r\n"
                               "[Pairs]\r\na=1\r\nb=2\r\n");
  auto getString = [&](const std::string& section, const std::string& key, const std::string& fallback,
                       uint32_t length) {
    Args a;
    a.Num(0).Text(section, 12).Text(key, 12).Text(fallback, 12).Text("", length).Num(0).Text(file, 200);
    Call(gui, "KF03B", a);
    return std::make_pair(a.Str(4), a.Number(0));
  };
  EXPECT_EQ(getString("Colours", "back", "none", 20), std::make_pair(std::string("blue"), 4u));
  EXPECT_EQ(getString("colours", "FORE", "none", 20), std::make_pair(std::string("red"), 3u));  // quotes removed
  EXPECT_EQ(getString("Colours", "edge", "none", 20), std::make_pair(std::string("none"), 4u));
  // An empty key lists the section's keys, an empty section the sections, joined by ';'.
  EXPECT_EQ(getString("Colours", "", "", 30).first, "back;fore");
  EXPECT_EQ(getString("", "", "", 30).first, "Colours;Numbers;Pairs");
  // Integers: the private one keeps the low 16 bits.
  Args minus;
  minus.Num(0).Text("Numbers", 10).Text("minus", 10).Num(7).Text(file, 200);
  Call(gui, "KF03A", minus);
  EXPECT_EQ(minus.Number(0), 65535u);
  Args missing;
  missing.Num(0).Text("Numbers", 10).Text("none", 10).Num(7).Text(file, 200);
  Call(gui, "KF03A", missing);
  EXPECT_EQ(missing.Number(0), 7u);
  // A section in one text, with a comma as separator.
  Args section;
  section.Num(0).Text("Pairs", 10).Text("", 20).Num(0).Text(file, 200).Text(",", 1);
  Call(gui, "KF0E0", section);
  EXPECT_EQ(section.Str(2), "a=1,b=2");
  // Writing: a section from its text (a separator at its end changes nothing), a key deleted by
  // an empty value, a section by an empty key.
  for (const char* entries : {"x=1;y=2", "x=1;y=2;"}) {
    Args write;
    write.Num(0).Text("New", 10).Text(entries, 20).Text(file, 200);
    Call(gui, "KF0E2", write);
    EXPECT_EQ(write.Number(0), 1u);
    EXPECT_EQ(getString("New", "", "", 30).first, "x;y") << entries;
  }
  auto writeString = [&](const std::string& section, const std::string& key, const std::string& value) {
    Args a;
    a.Num(0).Text(section, 10).Text(key, 10).Text(value, 10).Text(file, 200);
    Call(gui, "KF098", a);
    return a.Number(0);
  };
  EXPECT_EQ(writeString("Colours", "back", "green"), 1u);
  EXPECT_EQ(getString("Colours", "back", "none", 20).first, "green");
  EXPECT_EQ(writeString("Colours", "back", ""), 1u);
  EXPECT_EQ(getString("Colours", "back", "none", 20).first, "none");
  EXPECT_EQ(writeString("Numbers", "", ""), 1u);
  EXPECT_EQ(getString("", "", "", 30).first, "Colours;Pairs;New");
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});

  // The profile is win.ini in the configuration directory, beside the settings file.
  Args write;
  write.Num(0).Text("Desktop", 10).Text("Wallpaper", 10).Text("none", 10);
  Call(gui, "KF099", write);
  EXPECT_EQ(write.Number(0), 1u);
  std::string configuration;
  gui.OnGui([&] { configuration = ConfigurationDirectory(); });
  EXPECT_NE(zep::web::testing::ReadFile(configuration + "/win.ini").find("Wallpaper=none"), std::string::npos);
  Args read;
  read.Num(0).Text("Desktop", 10).Text("Wallpaper", 10).Text("", 4).Text("", 10).Num(0);
  Call(gui, "KF03D", read);
  EXPECT_EQ(read.Str(4), "none");
  Args windows;
  windows.Num(0).Text("", 200);
  Call(gui, "KF04E", windows);
  EXPECT_EQ(windows.Str(1), configuration);
}

TEST(SystemFunctions, EnvironmentTemporaryFilesAndPrograms) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  Args set;
  set.Num(0).Text("ZEP_KAZ_PROBE", 20).Text("orange", 10);
  Call(gui, "KF0E4", set);
  EXPECT_EQ(set.Number(0), 1u);
  Args get;
  get.Num(0).Text("ZEP_KAZ_PROBE", 20).Text("unchanged", 10);
  Call(gui, "KF0E3", get);
  EXPECT_EQ(get.Number(0), 6u);
  EXPECT_EQ(get.Str(2), "orange");
  // A value longer than the item: the size it needs, the item unchanged; a missing variable: 0.
  Args small;
  small.Num(0).Text("ZEP_KAZ_PROBE", 20).Text("keep", 4);
  Call(gui, "KF0E3", small);
  EXPECT_EQ(small.Number(0), 7u);
  EXPECT_EQ(small.Str(2), "keep");
  Args none;
  none.Num(0).Text("ZEP_KAZ_NO_SUCH", 20).Text("keep", 4);
  Call(gui, "KF0E3", none);
  EXPECT_EQ(none.Number(0), 0u);
  EXPECT_EQ(none.Str(2), "keep");
  // The environment block into a short item: filled with its start.
  Args block;
  block.Text("", 8);
  Call(gui, "KF02A", block);
  EXPECT_EQ(block.items[0].bytes.find(' '), std::string::npos);
  // A temporary file of a new name is made; a given number only names one.
  zep::web::testing::ScratchDirectory dir;
  Args temp;
  temp.Num(0).Text(dir.path(), 200).Text("KAZ", 3).Num(0).Text("", 261);
  Call(gui, "KF047", temp);
  EXPECT_NE(temp.Number(0), 0u);
  std::string made = temp.Str(4);
  EXPECT_EQ(made.substr(0, dir.path().size() + 4), dir.path() + "/KAZ");
  EXPECT_EQ(made.substr(made.size() - 4), ".TMP");
  EXPECT_EQ(access(made.c_str(), F_OK), 0);
  Args named;
  named.Num(0).Text(dir.path(), 200).Text("KAZ", 3).Num(0x1F).Text("", 261);
  Call(gui, "KF047", named);
  EXPECT_EQ(named.Number(0), 0x1Fu);
  EXPECT_EQ(named.Str(4), dir.path() + "/KAZ1F.TMP");
  EXPECT_NE(access(named.Str(4).c_str(), F_OK), 0);
  // WinExec: a program that does not exist answers 2 (file not found); one that does, its id.
  Args missing;
  missing.Num(0).Text("zep-no-such-program --help", 40).Num(1);
  Call(gui, "KF096", missing);
  EXPECT_EQ(missing.Number(0), 2u);
  Args started;
  started.Num(0).Text("true \"an argument\"", 40).Num(1);
  Call(gui, "KF096", started);
  EXPECT_GT(started.Number(0), 2u);
  // GlobalMemoryStatus: eight 64-bit fields, the length 32 first, the total memory non-zero.
  Args memory;
  memory.Num(0).Text("", 64);
  Call(gui, "KF0B9", memory);
  EXPECT_EQ(memory.Number(0), 1u);
  EXPECT_EQ(testing::Big64(memory.items[1].bytes, 0), 32u);
  EXPECT_GT(testing::Big64(memory.items[1].bytes, 16), 0u);
  EXPECT_LE(testing::Big64(memory.items[1].bytes, 16), 0xFFFFFFFFu);
  Args version;
  version.Text("", 143);
  Call(gui, "KF0D9", version);
  EXPECT_EQ(version.items[0].bytes.substr(0, 16),
            std::string("\0\0\0\x06\0\0\0\x02\0\0\x23\xF0\0\0\0\x02", 16));
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

TEST(SystemFunctions, CommandLinesSplitByThePlatformsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog   \t a  ", {"prog", "a"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},        // a\\\"b: one backslash and a quote
      {"\"a\\\\\\\\\" b", {"a\\\\", "b"}},  // "a\\\\" b: two backslashes, the quote closes
      {"a\\\\\\b", {"a\\\\\\b"}},        // backslashes not before a quote are themselves
      {"\"ab\\\"c\" d", {"ab\"c", "d"}},
      {"\"\" x", {"", "x"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

TEST(WindowFunctions, GetCobolhWndWithoutTheTerminalFrontEndAnswersZero) {
  GuiThread gui(kDevelopment);
  Args a;
  a.Num(42);
  EXPECT_EQ(Call(gui, "KF0BB", a), 0);
  EXPECT_EQ(a.Number(0), 0u);
}

}  // namespace
}  // namespace zep::kaz

namespace zep::kaz {
namespace {

TEST(ItemFunctions, RemovingATabPageMovesThePlacementsAndTheCurrentPage) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  HWND form = 0, tab = 0;
  HWND onPage[3] = {};
  // Three pages, page 2 current (page 1 disabled), one label on each page.
  auto makeTab = [&] {
    tab = window::CreateWindowEx(0, "SysTabControl32", "", window::WS_CHILD | window::WS_VISIBLE, 0, 0, 200, 100,
                                 form, 0);
    auto record = std::make_unique<CKazTabData>();
    record->tabCount = 3;
    record->currentTab = 2;
    record->pageEnabled = {1, 0, 1};
    for (int i = 0; i < 3; ++i) {
      std::string text = "Page " + std::to_string(i);
      window::TCITEM item;
      item.mask = window::TCIF_TEXT;
      item.pszText = text.data();
      window::SendMessage(tab, window::TCM_INSERTITEM, i, reinterpret_cast<window::LPARAM>(&item));
      onPage[i] = window::CreateWindowEx(0, "Static", text, window::WS_CHILD, 10, 30, 80, 20, tab, 0);
      record->placements.emplace_back(onPage[i], i);
    }
    App().AttachRecord(tab, kTabControlData, std::move(record));
  };
  gui.OnGui([&] {
    form = CreateFormWindow("Pages", 0, 0, 300, 200, 870);
    makeTab();
  });
  // Refused: the current page, a page not below the count; nothing changes.
  for (uint32_t page : {2u, 3u, 40u}) {
    Args a;
    a.Num(7).Num(tab).Num(page);
    EXPECT_EQ(Call(gui, "KF0AC", a), 0);
    EXPECT_EQ(a.Number(0), 1u) << page;
  }
  // Page 0 goes: page 2 (current) becomes page 1, and the controls of pages 1 and 2 move one
  // page down; page 0's label stays, on no page.
  Args remove;
  remove.Num(7).Num(tab).Num(0);
  Call(gui, "KF0AC", remove);
  EXPECT_EQ(remove.Number(0), 0u);
  int32_t tabCount = 0, currentTab = 0;
  std::vector<int32_t> pageEnabled;
  std::vector<std::pair<HWND, int32_t>> placements;
  int64_t pages = 0;
  gui.OnGui([&] {
    const auto* record = App().Find<CKazTabData>(tab, kTabControlData);
    tabCount = record->tabCount;
    currentTab = record->currentTab;
    pageEnabled = record->pageEnabled;
    placements = record->placements;
    pages = window::SendMessage(tab, window::TCM_GETITEMCOUNT, 0, 0);
  });
  EXPECT_EQ(tabCount, 2);
  EXPECT_EQ(currentTab, 1);
  EXPECT_EQ(pageEnabled, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(placements, (std::vector<std::pair<HWND, int32_t>>{{onPage[1], 0}, {onPage[2], 1}}));
  EXPECT_EQ(pages, 2);
  // Down to one page: the last page cannot go.
  Args second;
  second.Num(7).Num(tab).Num(0);
  Call(gui, "KF0AC", second);
  EXPECT_EQ(second.Number(0), 0u);
  Args last;
  last.Num(7).Num(tab).Num(0);
  Call(gui, "KF0AC", last);
  EXPECT_EQ(last.Number(0), 1u);
  // Another class than list box, combo box and tab control.
  HWND edit = 0;
  gui.OnGui([&] { edit = window::CreateWindowEx(0, "Edit", "", window::WS_CHILD, 0, 0, 50, 20, form, 0); });
  Args wrong;
  wrong.Num(7).Num(edit).Num(0);
  Call(gui, "KF0AC", wrong);
  EXPECT_EQ(wrong.Number(0), 1u);
  std::vector<std::string> seen = boxes.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("Argument 1 must a handle of a Combo box, List box, or a Tab Control"), std::string::npos)
      << seen[0];
}

TEST(ItemFunctions, MoveAndRefreshChooseByTheHandlesType) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  HWND form = 0;
  gui.OnGui([&] { form = CreateFormWindow("Layout", 0, 0, 300, 200, 870); });
  struct Case {
    const char* entry;
    std::string handle;  // empty: the form's number
    uint32_t handleLength;
    int32_t result;  // the entry's answer
    uint32_t status;
    const char* box;  // null: none
  } cases[] = {
      {"KF0AA", "", 10, 0, 0, nullptr},
      {"KF0AA", "xxxxxxx", 7, 1, 7, "It should be 8 character alphanumeric"},
      {"KF0AA", std::string(8, '\0'), 8, 0, 1, "Invalid ActiveX handle"},
      {"KF0AF", "", 10, 0, 0, nullptr},
      {"KF0AF", std::string(8, '\0'), 8, 0, 1, "Invalid ActiveX handle"},
  };
  for (const Case& c : cases) {
    Args a;
    a.Num(7);
    if (c.handle.empty()) a.Num(form); else a.Text(c.handle, c.handleLength);
    if (std::string(c.entry) == "KF0AF") a.Num(5).Num(6).Num(150).Num(100);
    EXPECT_EQ(Call(gui, c.entry, a), c.result) << c.entry << " " << c.handleLength;
    EXPECT_EQ(a.Number(0), c.status) << c.entry << " " << c.handleLength;
    std::vector<std::string> seen = boxes.Take();
    if (c.box == nullptr) {
      EXPECT_EQ(seen, std::vector<std::string>{});
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_NE(seen[0].find(c.box), std::string::npos) << seen[0];
    }
  }
  window::RECT r{};
  gui.OnGui([&] { window::GetWindowRect(form, r); });
  EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right - r.left, r.bottom - r.top}),
            (std::vector<int32_t>{5, 6, 150, 100}));
}

}  // namespace
}  // namespace zep::kaz

namespace zep::kaz {
namespace {

TEST(WindowFunctions, SetNextAndPrevCtrlWalkTheTabOrderRoundTheForm) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  HWND form = 0;
  HWND edits[3] = {};
  HWND hidden = 0;
  gui.OnGui([&] {
    form = CreateFormWindow("Order", 0, 0, 300, 200, 870);
    for (int i = 0; i < 3; ++i) {
      edits[i] = window::CreateWindowEx(0, "Edit", "", window::WS_CHILD | window::WS_VISIBLE | window::WS_TABSTOP, 10,
                                        10 + 30 * i, 100, 24, form, 0);
    }
    hidden = window::CreateWindowEx(0, "Edit", "", window::WS_CHILD | window::WS_TABSTOP, 10, 100, 100, 24, form, 0);
    // The hidden box lies between the second and the third: it is passed over.
    App().FormObject(form)->tabOrder = {edits[0], edits[1], hidden, edits[2]};
    window::SetFocus(edits[0]);
  });
  struct Step {
    const char* entry;
    int focusAfter;  // index into edits
  } steps[] = {{"KF0BC", 1}, {"KF0BC", 2}, {"KF0BC", 0}, {"KF0BD", 2}, {"KF0BD", 1}};
  for (const Step& s : steps) {
    Args a;
    a.Num(7);
    EXPECT_EQ(Call(gui, s.entry, a), 0);
    EXPECT_EQ(a.Number(0), 0u);
    HWND focus = 0;
    gui.OnGui([&] { focus = window::GetFocus(); });
    EXPECT_EQ(focus, edits[s.focusAfter]) << s.entry << " " << s.focusAfter;
  }
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

TEST(SystemFunctions, LocaleNamesOfProgramsMapToTheSystemsLocales) {
  struct Case {
    const char* given;
    bool known;
    const char* canonical;
    const char* glibc;
  } cases[] = {
      {"English_United States.1252", true, "English_United States.1252", "en_US.UTF-8"},
      {"enu", true, "English_United States.1252", "en_US.UTF-8"},
      {"deu", true, "German_Germany.1252", "de_DE.UTF-8"},
      {"GERMAN", true, "German_Germany.1252", "de_DE.UTF-8"},
      {"fr-FR", true, "French_France.1252", "fr_FR.UTF-8"},
      {"French_France.850", true, "French_France.1252", "fr_FR.UTF-8"},
      {"C", true, "C", "C"},
      {"Klingon", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string canonical, glibc;
    EXPECT_EQ(MapLocaleName(c.given, canonical, glibc), c.known) << c.given;
    if (!c.known) continue;
    EXPECT_EQ(canonical, c.canonical) << c.given;
    EXPECT_EQ(glibc, c.glibc) << c.given;
  }
}

// The locales of the GUI thread and the numeric characters they give (de_DE: decimal comma,
// thousands point; the values of the system's locale data).
TEST(SystemFunctions, SetLocaleNumericChangesTheRuntimesNumericCharacters) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  struct Case {
    const char* entry;
    const char* name;
    const char* answer;  // in the giving item; "" when refused
    char decimalPoint, thousands;
  } cases[] = {
      {"KF0EC", "deu", "German_Germany.1252", ',', '.'},
      {"KF0EC", "Klingon", "", ',', '.'},  // refused: nothing changes
      {"KF0EC", "English_United States.1252", "English_United States.1252", '.', ','},
      {"KF0ED", "fr-FR", "French_France.1252", '.', ','},  // monetary: the numeric characters stay
  };
  for (const Case& c : cases) {
    Item giving(30, 16);
    giving.bytes = std::string(30, '*');
    Args a;
    a.Text(c.name, 30);
    std::vector<Descriptor> list{giving.Bind()};
    for (Item& i : a.items) list.push_back(i.Bind());
    auto call = gui.Post(c.entry, list);
    GuiThread::Wait(*call);
    EXPECT_EQ(call->block.result, 0) << c.name;
    std::string answer = giving.bytes.substr(0, giving.bytes.find_last_not_of(' ') + 1);
    EXPECT_EQ(answer, c.answer) << c.name;
    char point = 0, thousands = 0;
    std::string valid;
    gui.OnGui([&] {
      point = App().decimalPoint;
      thousands = App().thousandsSeparator;
      valid = App().settings.validNumericChars;
    });
    EXPECT_EQ(point, c.decimalPoint) << c.name;
    EXPECT_EQ(thousands, c.thousands) << c.name;
    EXPECT_NE(valid.find(c.decimalPoint), std::string::npos) << c.name;
  }
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zep::kaz

namespace zep::kaz {
namespace {

using testing::Args;
using testing::BoxRecorder;
using testing::Call;
using testing::GuiThread;

int32_t SignedValue(const Args& a, size_t i) { return static_cast<int32_t>(std::stol(a.items[i].bytes)); }

TEST(ApiWrappers, VkKeyScanGivesTheKeyAndShiftOfAUsKeyboard) {
  GuiThread gui(kDevelopment);
  struct Case {
    std::string key;  // one byte: the character; longer: its code as a number
    int32_t expected;
  } cases[] = {
      {"a", 0x41},  {"A", 0x141}, {"7", 0x37},   {"!", 0x131},  {"?", 0x1BF}, {"/", 0xBF},
      {" ", 0x20},  {"_", 0x1BD}, {"\"", 0x1DE}, {"\x01", 0x241}, {"\xE9", -1},
  };
  for (const Case& c : cases) {
    Args a;
    a.Signed(0).Text(c.key, static_cast<uint32_t>(c.key.size()));
    EXPECT_EQ(Call(gui, "KF095", a), 0) << c.key;
    EXPECT_EQ(SignedValue(a, 0), c.expected) << c.key;
  }
  Args code;  // a number is the character's code
  code.Signed(0).Num(97, 3);
  Call(gui, "KF095", code);
  EXPECT_EQ(SignedValue(code, 0), 0x41);
}

TEST(ApiWrappers, CaptionsLocksPopupsScrollBarsAndTheCursor) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  HWND form = 0, other = 0, popup = 0;
  gui.OnGui([&] {
    form = CreateFormWindow("Owner", 0, 0, 300, 200, 870);
    other = CreateFormWindow("Other", 320, 0, 200, 100, 870);
    popup = window::CreateWindowEx(0, "Static", "tip", window::WS_POPUP | window::WS_VISIBLE, 10, 10, 50, 20, form, 0);
    window::SetActiveWindow(form);
  });
  auto number = [&](const char* entry, std::vector<uint32_t> numbers) {
    Args a;
    a.Num(77);
    for (uint32_t n : numbers) a.Num(n);
    EXPECT_EQ(Call(gui, entry, a), 0) << entry;
    return a.Number(0);
  };
  auto noResult = [&](const char* entry, std::vector<uint32_t> numbers) {
    Args a;
    for (uint32_t n : numbers) a.Num(n);
    EXPECT_EQ(Call(gui, entry, a), 0) << entry;
  };
  auto onGui = [&](auto f) {
    decltype(f()) r{};
    gui.OnGui([&] { r = f(); });
    return r;
  };
  // FlashWindow answers the caption's look before the call: active, then the inverted look,
  // then back to the look of the window's real state.
  EXPECT_EQ(number("KF018", {form, 1}), 1u);
  EXPECT_EQ(number("KF018", {form, 1}), 0u);
  EXPECT_EQ(number("KF018", {form, 0}), 1u);
  EXPECT_EQ(number("KF018", {form, 0}), 1u);
  // One window at a time holds the update lock; no window releases it.
  EXPECT_EQ(number("KF061", {form}), 1u);
  EXPECT_EQ(number("KF061", {other}), 0u);
  EXPECT_EQ(onGui([] { return window::GetLockedWindow(); }), form);
  EXPECT_EQ(number("KF061", {0}), 1u);
  EXPECT_EQ(boxes.Take().size(), 1u);  // "Invalid window handle" for the 0, passed as null
  EXPECT_EQ(onGui([] { return window::GetLockedWindow(); }), 0u);
  EXPECT_EQ(number("KF061", {other}), 1u);
  EXPECT_EQ(number("KF061", {0}), 1u);
  boxes.Take();
  // ShowOwnedPopups hides the owned pop-up and shows again only what it hid.
  noResult("KF07F", {form, 0});
  EXPECT_FALSE(onGui([&] { return window::IsWindowVisible(popup); }));
  noResult("KF07F", {other, 1});
  EXPECT_FALSE(onGui([&] { return window::IsWindowVisible(popup); }));
  noResult("KF07F", {form, 1});
  EXPECT_TRUE(onGui([&] { return window::IsWindowVisible(popup); }));
  // ShowScrollBar sets and clears the window's scroll-bar styles.
  auto style = [&] { return onGui([&] { return static_cast<uint32_t>(window::GetWindowLong(form, window::GWL_STYLE)); }); };
  const uint32_t both = window::WS_HSCROLL | window::WS_VSCROLL;
  noResult("KF080", {form, static_cast<uint32_t>(window::SB_BOTH), 1});
  EXPECT_EQ(style() & both, both);
  noResult("KF080", {form, static_cast<uint32_t>(window::SB_HORZ), 0});
  EXPECT_EQ(style() & both, static_cast<uint32_t>(window::WS_VSCROLL));
  // SetCursorPos moves the cursor GetCursorPos reads, kept on the screen.
  EXPECT_EQ(number("KF0D3", {123, 45}), 1u);
  Args where;
  where.Num(0).Num(0).Num(0);
  Call(gui, "KF0D2", where);
  EXPECT_EQ(where.Number(1), 123u);
  EXPECT_EQ(where.Number(2), 45u);
  EXPECT_EQ(number("KF0D3", {99999, 5}), 1u);
  Call(gui, "KF0D2", where);
  EXPECT_EQ(where.Number(1), static_cast<uint32_t>(onGui([] { return window::GetSystemMetrics(window::SM_CXSCREEN); }) - 1));
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

TEST(ApiWrappers, DrawingContextsFontsAndWindowClasses) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  // An information context: metrics of the font selected in it, the nearest colour of any
  // colour is itself, and the dialog base units are the system font's width and height.
  Args ic;
  ic.Num(0).Text("DISPLAY", 10).Text("", 10).Text("", 10);
  Call(gui, "KF006", ic);
  const uint32_t dc = ic.Number(0);
  ASSERT_NE(dc, 0u);
  Args metrics;
  metrics.Num(0).Num(dc).Text("", 60);
  EXPECT_EQ(Call(gui, "KF048", metrics), 0);
  EXPECT_EQ(metrics.Number(0), 1u);
  const std::string& tm = metrics.items[2].bytes;
  const uint64_t height = testing::Big64(std::string(4, '\0') + tm.substr(0, 4), 0);
  const uint64_t ascent = testing::Big64(std::string(4, '\0') + tm.substr(4, 4), 0);
  const uint64_t descent = testing::Big64(std::string(4, '\0') + tm.substr(8, 4), 0);
  const uint64_t average = testing::Big64(std::string(4, '\0') + tm.substr(20, 4), 0);
  EXPECT_EQ(height, ascent + descent);
  EXPECT_GT(average, 0u);
  EXPECT_EQ(tm.substr(32, 8), "NNNYYYYY");  // not italic, underlined, struck out; the characters; variable pitch
  EXPECT_EQ(tm.substr(40), std::string(20, ' '));  // the rest is not written
  Args base;
  base.Num(0);
  Call(gui, "KF024", base);
  EXPECT_EQ(base.Number(0), (height << 16) | average);
  Args nearest;
  nearest.Num(0).Num(dc).Num(0x00336699);
  Call(gui, "KF036", nearest);
  EXPECT_EQ(nearest.Number(0), 0x00336699u);
  Args shortMetrics;
  shortMetrics.Num(0).Num(dc).Text("", 52);
  EXPECT_EQ(Call(gui, "KF048", shortMetrics), 1);
  std::vector<std::string> seen = boxes.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("It should be 53 bytes long"), std::string::npos) << seen[0];
  Args del;
  del.Num(0).Num(dc);
  Call(gui, "KF0A6", del);
  EXPECT_EQ(del.Number(0), 1u);
  // A font from its record: a handle the layer can select.
  std::string logFont(25, '\0');
  logFont[1] = '\x14';  // height 20
  Args font;
  font.Num(0).Text(logFont + "Arial", 56);
  Call(gui, "KF005", font);
  EXPECT_NE(font.Number(0), 0u);
  // A class registered from its record is found again by GetClassInfo, with its numbers and
  // texts, and is gone once unregistered.
  std::string record(188, ' ');
  const char numbers[] = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6};
  record.replace(0, 28, numbers, 28);
  record.replace(28, 6, "MENU01");
  record.replace(108, 10, "ProgClass1");
  Args reg;
  reg.Num(0).Text(record, 188);
  Call(gui, "KF069", reg);
  EXPECT_GE(reg.Number(0), 0xC000u);
  Args info;
  info.Num(0).Num(5).Text("ProgClass1", 20).Text("", 188);
  Call(gui, "KF01C", info);
  EXPECT_EQ(info.Number(0), 1u);
  std::string expected = record;
  expected[15] = 5;  // the instance given to GetClassInfo
  EXPECT_EQ(info.items[3].bytes, expected);
  Args unreg;
  unreg.Num(0).Text("ProgClass1", 20).Num(0);
  Call(gui, "KF083", unreg);
  EXPECT_EQ(unreg.Number(0), 1u);
  Args again;
  again.Num(0).Num(0).Text("ProgClass1", 20).Text("untouched", 188);
  Call(gui, "KF01C", again);
  EXPECT_EQ(again.Number(0), 0u);
  EXPECT_EQ(again.Str(3), "untouched");
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zep::kaz
