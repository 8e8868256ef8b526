// The standard properties read and set by name through GetProp, SetProp, MultiControlGetProp
// and the index properties, as the bridge calls them, on the runtime's GUI thread in process
// with the window layer headless.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/window.h"
#include "tests/windowing/gui_thread.h"
#include "windowing/properties.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {
namespace {

using testing::Args;
using testing::BoxRecorder;
using testing::Call;
using testing::GuiThread;
using testing::Item;

// GuiThread writes this text to the kazrt.ini its runtime loads. Under DevelopmentMode an unknown
// property name brings up a message box; without it the same name only gives status 1, as the end
// of RefusedPropertiesAnswerStatusOne checks.
constexpr const char* kDevelopment = "[KAZRT]\nDevelopmentMode=TRUE\nUseOemConversion=TRUE\n";

// One property of one window: the status and the value item after the call.
struct Prop {
  // The entry's own answer from Call: 0, or 1 when the call ends early. A refused property still
  // gives 0 here and shows only in status.
  int32_t result = 0;
  // Read from item 0, which goes in as 7, so a 7 here means the entry never wrote a status.
  uint32_t status = 0;
  // Item 0 is the status, 1 the window handle, 2 the property name and 3 the value, which is why
  // the tests read results with Number(3) or Str(3).
  Args args;
};
// Posts KF09B with the value as a ten-digit unsigned item and waits for it, so the property has
// been handled by the time this returns.
Prop SetNumber(GuiThread& gui, HWND w, const std::string& name, uint32_t value) {
  Prop p;
  p.args.Num(7).Num(w).Text(name, 20).Num(value);
  p.result = Call(gui, "KF09B", p.args);
  p.status = p.args.Number(0);
  return p;
}
// The value travels as a fixed field of length bytes, padded with blanks or cut to fit. A value
// longer than 20 characters needs a larger length, or the test shortens it before the runtime sees
// it.
Prop SetText(GuiThread& gui, HWND w, const std::string& name, const std::string& value, uint32_t length = 20) {
  Prop p;
  p.args.Num(7).Num(w).Text(name, 20).Text(value, length);
  p.result = Call(gui, "KF09B", p.args);
  p.status = p.args.Number(0);
  return p;
}
Prop GetNumber(GuiThread& gui, HWND w, const std::string& name) {
  Prop p;
  // The value item starts as 99, so a read that leaves it alone shows up as 99 and not as a
  // plausible 0 or 1.
  p.args.Num(7).Num(w).Text(name, 20).Num(99);
  p.result = Call(gui, "KF09A", p.args);
  p.status = p.args.Number(0);
  return p;
}
Prop GetText(GuiThread& gui, HWND w, const std::string& name, uint32_t length = 20) {
  Prop p;
  // The seed text marks a read that wrote nothing. Str(3) later drops the trailing blanks, so
  // callers compare with the bare text.
  p.args.Num(7).Num(w).Text(name, 20).Text("unchanged", length);
  p.result = Call(gui, "KF09A", p.args);
  p.status = p.args.Number(0);
  return p;
}

// A form with one control of each kind the tests use, each with the record of its kind.
struct Form {
  // Every handle is 0 until MakeForm fills it. onPage1 is a child of the tab control, the others
  // are children of the form.
  HWND form = 0, edit = 0, list = 0, combo = 0, push = 0, check = 0, label = 0, status = 0, toolbar = 0, calendar = 0,
       tab = 0, onPage1 = 0;
};

// Creates a visible child and hands its record to the runtime. It must run on the GUI thread, as
// MakeForm does through OnGui, and kind has to name the record type R, because records are later
// looked up by window, kind and type together.
template <class R>
HWND Control(HWND form, const char* cls, uint32_t style, const char* text, Property kind, std::unique_ptr<R> record) {
  HWND w =
      window::CreateWindowEx(0, cls, text, window::WS_CHILD | window::WS_VISIBLE | style, 10, 10, 100, 24, form, 0);
  // Set before the move below, which leaves record null. The value agrees with the WS_VISIBLE
  // style the window was just created with.
  record->visibleState = 1;
  App().AttachRecord(w, kind, std::move(record));
  return w;
}

Form MakeForm(GuiThread& gui) {
  Form f;
  // OnGui returns only after the lambda has run, so capturing f by reference is sound and every
  // handle is filled in before the return.
  gui.OnGui([&] {
    f.form = CreateFormWindow("Properties", 10, 10, 400, 300, 870);
    f.edit = Control(f.form, "Edit", 0, "abc", kEditBoxData, std::make_unique<CKazEditBoxData>());
    f.list = Control(f.form, "ListBox", 0, "", kListBoxData, std::make_unique<CKazListBoxData>());
    f.combo =
        Control(f.form, "ComboBox", window::CBS_DROPDOWN, "", kComboBoxData, std::make_unique<CKazComboBoxData>());
    f.push = Control(f.form, "Button", window::BS_PUSHBUTTON, "OK", kButtonData, std::make_unique<CKazButtonData>());
    f.check =
        Control(f.form, "Button", window::BS_AUTOCHECKBOX, "Gift", kButtonData, std::make_unique<CKazButtonData>());
    f.label = Control(f.form, "Static", 0, "Name", kStaticTextData, std::make_unique<CKazStaticData>());
    f.status = Control(f.form, "msctls_statusbar32", 0, "", kStatusbarData, std::make_unique<CKazStatusbarData>());
    auto toolbar = std::make_unique<CKazToolbarData>();
    // No buttons are sent to the toolbar window; the record's count alone says there are two.
    // IndexPropertiesOfToolbarButtons relies on it: index 1 is the last one accepted.
    toolbar->buttonCount = 2;
    f.toolbar = Control(f.form, "ToolbarWindow32", 0, "", kToolbarData, std::move(toolbar));
    f.calendar = Control(f.form, "SysMonthCal32", 0, "", kMonthCalData, std::make_unique<CKazMonthCalData>());
    auto tab = std::make_unique<CKazTabData>();
    tab->tabCount = 2;
    // One entry per page, in step with tabCount and with the two items inserted below.
    tab->pageEnabled = {1, 1};
    f.tab = Control(f.form, "SysTabControl32", 0, "", kTabControlData, std::move(tab));
    for (const char* page : {"Notes", "Terms"}) {
      // pszText takes a writable pointer, so the literal is copied first. The copy lives until
      // SendMessage has returned.
      std::string text = page;
      window::TCITEM item;
      item.mask = window::TCIF_TEXT;
      item.pszText = text.data();
      window::SendMessage(f.tab, window::TCM_INSERTITEM, text == "Notes" ? 0 : 1,
                          reinterpret_cast<window::LPARAM>(&item));
    }
    // Created without WS_VISIBLE, unlike the controls above, so it starts hidden.
    f.onPage1 = window::CreateWindowEx(0, "Static", "Later", window::WS_CHILD, 5, 30, 80, 20, f.tab, 0);
    App().AttachRecord(f.onPage1, kStaticTextData, std::make_unique<CKazStaticData>());
    // Places the label on page 1, counted from 0, which is "Terms". The tab's record must already
    // be attached, since the result of Find is used without a check.
    App().Find<CKazTabData>(f.tab, kTabControlData)->placements = {{f.onPage1, 1}};
  });
  return f;
}

TEST(StandardProperties, NamesMatchWithoutCaseAndSecondNamesShareTheirCode) {
  // Declared before the GUI thread so that it is destroyed after it: ~GuiThread joins the thread
  // first, and a box shown while the runtime shuts down still finds the recorder.
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  Form f = MakeForm(gui);
  for (const char* name : {"caption", "CAPTION", "Caption"}) {
    // Each spelling writes a different text, so the read through "Caption" shows that this very
    // write arrived and not one from an earlier round.
    EXPECT_EQ(SetText(gui, f.label, name, std::string("Set by ") + name).status, 0u) << name;
    EXPECT_EQ(GetText(gui, f.label, "Caption").args.Str(3), std::string("Set by ") + name);
  }
  // Written under one name and read under the other; the pair below goes the opposite way round,
  // so both directions are covered.
  EXPECT_EQ(SetNumber(gui, f.edit, "NumericIntDigits", 5).status, 0u);
  EXPECT_EQ(GetNumber(gui, f.edit, "IntDigits").args.Number(3), 5u);
  EXPECT_EQ(SetNumber(gui, f.edit, "decdigits", 2).status, 0u);
  EXPECT_EQ(GetNumber(gui, f.edit, "NumericDecDigits").args.Number(3), 2u);
  // The table: 105 rows, the second names last among equal codes.
  EXPECT_EQ(StdPropertyCount(), 105u);
  int32_t code = 0;
  EXPECT_EQ(LookupProperty("numericintdigits", code, false), 3);
  EXPECT_EQ(code, kPropIntDigits);
  EXPECT_EQ(LookupProperty("Format", code, false), 5);
  EXPECT_EQ(code, kPropFormat);
  // An unknown name is told by the pair of answer 4 and kPropUnknown.
  EXPECT_EQ(LookupProperty("Colour", code, false), 4);
  EXPECT_EQ(code, kPropUnknown);
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

TEST(StandardProperties, RefusedPropertiesAnswerStatusOne) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  Form f = MakeForm(gui);
  struct Case {
    const char* name;
    HWND window;
    bool set;
    const char* box;
  } cases[] = {
      {"Today", f.calendar, false, "The property \"Today\" is invalid or cannot be read at runtime"},
      {"Today", f.calendar, true, "The property \"Today\" is invalid or cannot be set at runtime"},
      {"PropertyBag", f.edit, false, "The property \"PropertyBag\" is invalid or cannot be read at runtime"},
      {"AxDefault", f.push, true, "The property \"AxDefault\" is invalid or cannot be set at runtime"},
      {"Version", f.form, true, "The property \"Version\" is invalid or cannot be set at runtime"},
      {"NoRedraw", f.edit, false, "The property \"NoRedraw\" is invalid or cannot be read at runtime"},
      {"Title", f.edit, false, "The property \"Title\" is invalid or cannot be read at runtime"},
      {"Default", f.check, true, "The property \"Default\" is invalid or cannot be set at runtime"},
      {"MonthRangeVisible", f.calendar, true, "The property \"MonthRangeVisible\" cannot be set at runtime"},
      {"Count", f.list, true, "The property \"Count\" cannot be set at runtime"},
      {"Count", f.combo, true, "The property \"Count\" cannot be set at runtime"},
      {"Colour", f.edit, false, "The property [Colour] is not a known property"},
  };
  for (const Case& c : cases) {
    // The two date properties get an 18-byte text item as their value, the others a ten-digit
    // number.
    const bool dated = std::string(c.name) == "Today" || std::string(c.name) == "MonthRangeVisible";
    Prop p;
    p.args.Num(7).Num(c.window).Text(c.name, 20);
    if (dated)
      p.args.Text("", 18);
    else
      p.args.Num(1);
    // A refusal does not end the call early: the entry answers 0 and reports the refusal through
    // the status item.
    EXPECT_EQ(Call(gui, c.set ? "KF09B" : "KF09A", p.args), 0) << c.name;
    EXPECT_EQ(p.args.Number(0), 1u) << c.name;
    // Take also empties the recorder, so each case sees only its own box. The ASSERT guards
    // seen[0] below.
    std::vector<std::string> seen = boxes.Take();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    // A substring search, because the recorder puts the box's caption and a colon before the text.
    EXPECT_NE(seen[0].find(c.box), std::string::npos) << seen[0];
  }
  // Without development mode the unknown name is refused silently.
  BoxRecorder quiet;
  GuiThread plain("[KAZRT]\nUseOemConversion=TRUE\n");
  HWND form = 0;
  plain.OnGui([&] { form = CreateFormWindow("Plain", 0, 0, 100, 100, 870); });
  EXPECT_EQ(GetNumber(plain, form, "Colour").status, 1u);
  EXPECT_EQ(quiet.Take(), std::vector<std::string>{});
}

TEST(StandardProperties, ArgumentsThatDoNotFitEndTheCall) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  Form f = MakeForm(gui);
  // GetProp with 5 arguments; MultiControlGetProp with 5; handles of 9 digits and of 7 bytes.
  Args five;
  // Status and handle are followed by pairs of name and value, so a second pair needs 6 items;
  // here "Visible" has no value.
  five.Num(7).Num(f.edit).Text("Caption", 20).Text("", 10).Text("Visible", 20);
  EXPECT_EQ(Call(gui, "KF09A", five), 1);
  // The items are copied with their text, and Call binds the descriptors anew, so they point into
  // this copy. KF0CF takes the status and then triples of handle, name and value: 4 items, then 7.
  Args multi = five;
  EXPECT_EQ(Call(gui, "KF0CF", multi), 1);
  Args nine;
  nine.Num(7).Num(f.edit, 9).Text("Caption", 20).Text("", 10);
  EXPECT_EQ(Call(gui, "KF09A", nine), 1);
  Args seven;
  // A handle may also come as 8 alphanumeric characters; 7 are refused with a box that says so.
  seven.Num(7).Text("1234567", 7).Text("Caption", 20).Text("", 10);
  EXPECT_EQ(Call(gui, "KF09B", seven), 1);
  std::vector<std::string> seen = boxes.Take();
  // One box per refused call, in the order of the calls, since each Call waits for its entry to
  // finish.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[0].find("6 arguments needed, only 5 supplied"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("7 arguments needed, only 5 supplied"), std::string::npos) << seen[1];
  EXPECT_NE(seen[2].find("Argument number 2 is improperly declared.\n  It should be numeric with at least 10"),
            std::string::npos)
      << seen[2];
  EXPECT_NE(seen[3].find("It should be 8 character alphanumeric"), std::string::npos) << seen[3];
  // Two pairs, the first unknown: the last pair's status stands.
  Args pairs;
  // "Colour" is refused and sets the status to 1, then "Caption" succeeds and overwrites it with
  // 0, so a caller cannot see the first failure in the status.
  pairs.Num(7).Num(f.label).Text("Colour", 20).Num(1).Text("Caption", 20).Text("Two", 10);
  EXPECT_EQ(Call(gui, "KF09B", pairs), 0);
  EXPECT_EQ(pairs.Number(0), 0u);
  EXPECT_EQ(GetText(gui, f.label, "Caption").args.Str(3), "Two");
  // MultiControlGetProp: two triples read from two controls.
  Args triples;
  // The values are items 3 and 6. "Two" is the caption the pairs above have just set, and "abc"
  // the edit's text from MakeForm.
  triples.Num(7).Num(f.label).Text("Caption", 20).Text("", 10).Num(f.edit).Text("Text", 20).Text("", 10);
  EXPECT_EQ(Call(gui, "KF0CF", triples), 0);
  EXPECT_EQ(triples.Str(3), "Two");
  EXPECT_EQ(triples.Str(6), "abc");
  // Drops the box that the unknown "Colour" raised.
  boxes.Take();
}

TEST(StandardProperties, BehaviourByControlKind) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  Form f = MakeForm(gui);
  size_t fontsBefore = 0, fontsAfter = 0;
  // The form's object belongs to the runtime, so it is looked at on the GUI thread, not from the
  // test's thread.
  gui.OnGui([&] { fontsBefore = App().FormObject(f.form)->fonts.size(); });
  // FontBold on two controls of one form makes one font; FontSize at the size it has makes none.
  EXPECT_EQ(SetNumber(gui, f.edit, "FontBold", 1).status, 0u);
  EXPECT_EQ(SetNumber(gui, f.label, "FontBold", 1).status, 0u);
  gui.OnGui([&] { fontsAfter = App().FormObject(f.form)->fonts.size(); });
  // The first FontBold makes the font and the second control shares it, hence one more and not
  // two.
  EXPECT_EQ(fontsAfter, fontsBefore + 1);
  EXPECT_EQ(GetNumber(gui, f.edit, "FontBold").args.Number(3), 1u);
  EXPECT_EQ(SetNumber(gui, f.edit, "FontSize", 10).status, 0u);
  const uint32_t size = GetNumber(gui, f.edit, "FontSize").args.Number(3);
  EXPECT_EQ(size, 10u);
  // Counted afresh, because setting size 10 above may itself have made a font. Only the repeated
  // set must add nothing.
  gui.OnGui([&] { fontsBefore = App().FormObject(f.form)->fonts.size(); });
  SetNumber(gui, f.edit, "FontSize", size);
  gui.OnGui([&] { fontsAfter = App().FormObject(f.form)->fonts.size(); });
  EXPECT_EQ(fontsAfter, fontsBefore);

  // BackColor: one brush for one colour, however often it is set.
  size_t brushes = 0;
  SetNumber(gui, f.edit, "BackColor", 0x00FF00);
  SetNumber(gui, f.label, "BackColor", 0x00FF00);
  gui.OnGui([&] { brushes = App().FormObject(f.form)->brushes.size(); });
  EXPECT_EQ(brushes, 1u);
  EXPECT_EQ(GetNumber(gui, f.label, "BackColor").args.Number(3), 0x00FF00u);
  EXPECT_EQ(GetNumber(gui, f.label, "ForeColor").args.Number(3), 0u);

  // Case 2 upper-cases the text; MaxChars into the record.
  EXPECT_EQ(SetNumber(gui, f.edit, "Case", 2).status, 0u);
  // The text already in the control is converted too, not only what is typed later.
  EXPECT_EQ(GetText(gui, f.edit, "Text").args.Str(3), "ABC");
  EXPECT_EQ(GetNumber(gui, f.edit, "Case").args.Number(3), 2u);
  // Set as a text through one property and read back as the number 1 through another.
  EXPECT_EQ(SetText(gui, f.edit, "DataType", "numeric").status, 0u);
  EXPECT_EQ(GetNumber(gui, f.edit, "Numeric").args.Number(3), 1u);

  // Visible 1 on a control of a page that is not current: wished, not shown.
  EXPECT_EQ(SetNumber(gui, f.onPage1, "Visible", 1).status, 0u);
  bool shown = true;
  gui.OnGui([&] { shown = window::IsWindowVisible(f.onPage1); });
  EXPECT_FALSE(shown);
  // The read gives the wish, not the state on screen: 1, although the window is still hidden.
  EXPECT_EQ(GetNumber(gui, f.onPage1, "Visible").args.Number(3), 1u);

  // A hidden form with ShowState 3 is maximized when it is next shown.
  SetNumber(gui, f.form, "Visible", 0);
  // Accepted while the form is hidden, but only remembered: IsZoomed stays false until Visible is
  // set to 1 again.
  EXPECT_EQ(SetNumber(gui, f.form, "ShowState", 3).status, 0u);
  bool zoomed = false;
  gui.OnGui([&] { zoomed = window::IsZoomed(f.form); });
  EXPECT_FALSE(zoomed);
  SetNumber(gui, f.form, "Visible", 1);
  gui.OnGui([&] { zoomed = window::IsZoomed(f.form); });
  EXPECT_TRUE(zoomed);
  EXPECT_EQ(GetNumber(gui, f.form, "ShowState").args.Number(3), 1u);

  // Cursor by name from the table.
  EXPECT_EQ(SetText(gui, f.form, "Cursor", "hand").status, 0u);
  // The answer is the table's spelling, not the one that was given.
  EXPECT_EQ(GetText(gui, f.form, "Cursor").args.Str(3), "HAND");
  // An unknown cursor name gives status 1 without a box, even in development mode; the last check
  // of this test depends on that.
  EXPECT_EQ(SetText(gui, f.form, "Cursor", "pointer").status, 1u);

  // Status bar sections: 1 is simple mode, 0 and 256 change nothing, CurSection = count is ignored.
  struct Section {
    const char* name;
    uint32_t value;
    // The rows run in order and each starts from the state the one before left. With 3 sections
    // the current one runs from 0 to 2, so CurSection 3 leaves it at 2, and going to one section
    // puts it back to 0.
    uint32_t sections, current;
  } sections[] = {{"Sections", 3, 3, 0}, {"CurSection", 2, 3, 2}, {"CurSection", 3, 3, 2},
                  {"Sections", 0, 3, 2}, {"Sections", 256, 3, 2}, {"Sections", 1, 1, 0}};
  for (const Section& s : sections) {
    // Values that are ignored still answer status 0; only the two reads below show that nothing
    // changed.
    EXPECT_EQ(SetNumber(gui, f.status, s.name, s.value).status, 0u) << s.name << " " << s.value;
    EXPECT_EQ(GetNumber(gui, f.status, "Sections").args.Number(3), s.sections) << s.name << " " << s.value;
    EXPECT_EQ(GetNumber(gui, f.status, "CurSection").args.Number(3), s.current) << s.name << " " << s.value;
  }
  int64_t simple = 0;
  // Holds because the last row set Sections to 1.
  gui.OnGui([&] { simple = window::SendMessage(f.status, window::SB_ISSIMPLE, 0, 0); });
  EXPECT_EQ(simple, 1);

  // TabText: 300 characters set only the first 240.
  EXPECT_EQ(SetText(gui, f.tab, "TabText", std::string(300, 'x'), 300).status, 0u);
  EXPECT_EQ(GetText(gui, f.tab, "TabText", 300).args.Str(3), std::string(240, 'x'));

  // The check box's Value; AutoCheck of an automatic box.
  EXPECT_EQ(GetNumber(gui, f.check, "AutoCheck").args.Number(3), 1u);
  EXPECT_EQ(SetNumber(gui, f.check, "AutoCheck", 0).status, 0u);
  EXPECT_EQ(GetNumber(gui, f.check, "AutoCheck").args.Number(3), 0u);
  EXPECT_EQ(SetNumber(gui, f.push, "Default", 1).status, 0u);
  EXPECT_EQ(GetNumber(gui, f.push, "Default").args.Number(3), 1u);
  EXPECT_EQ(SetNumber(gui, f.push, "Cancel", 1).status, 0u);
  EXPECT_EQ(GetNumber(gui, f.push, "Cancel").args.Number(3), 1u);
  // Covers the whole test: none of the calls above, ignored or refused, may have shown a box.
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

TEST(StandardProperties, IndexPropertiesOfToolbarButtons) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  Form f = MakeForm(gui);
  // Index 1 of two buttons is set; index 2 (the count) is not, and reading it leaves the value.
  struct Case {
    const char* entry;
    uint32_t index;
    // Writing past the end gives status 1, while reading past the end gives 0 and leaves the value
    // item as it was.
    uint32_t status;
    const char* value;  // after the call
  } cases[] = {
      {"KF0E7", 1, 0, "Second"}, {"KF0E7", 2, 1, "Third"}, {"KF0E6", 2, 0, "as it was"}, {"KF0E6", 1, 0, "Second"}};
  // The value item before each call, in step with cases. The last is blank, so "Second" can only
  // come from the toolbar, stored there by the first case; the order of the rows matters.
  const char* given[] = {"Second", "Third", "as it was", ""};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Args a;
    // The index comes last, as item 4, after the value.
    a.Num(7).Num(f.toolbar).Text("ToolTipText", 20).Text(given[i], 20).Num(c.index);
    EXPECT_EQ(Call(gui, c.entry, a), 0);
    EXPECT_EQ(a.Number(0), c.status) << c.entry << " " << c.index;
    EXPECT_EQ(a.Str(3), c.value) << c.entry << " " << c.index;
  }
  // A property without items.
  Args caption;
  // Index 0 is within the two buttons, so the refusal is due to the property and not to the index.
  caption.Num(7).Num(f.toolbar).Text("Caption", 20).Text("", 20).Num(0);
  Call(gui, "KF0E6", caption);
  EXPECT_EQ(caption.Number(0), 1u);
  std::vector<std::string> seen = boxes.Take();
  // Exactly one box, from "Caption": the index past the end in the cases above is refused without
  // one.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("The property \"Caption\" is invalid or cannot be read at runtime"), std::string::npos)
      << seen[0];
}

}  // namespace
}  // namespace zep::kaz
