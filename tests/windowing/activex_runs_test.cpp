// A form with the three test ActiveX controls, opened by an assembled COBOL program run by
// zeprun, which sets and reads their properties, calls their methods and handles their events
// as a person clicks and types into the form (the window layer's input script).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window/control_codes.h"
#include "platform/window/gdi_constants.h"
#include "platform/window/metrics.h"
#include "platform/window/styles.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tests/windowing/form_writer.h"
#include "windowing/form_definition.h"

namespace zep::kaz {
namespace {

using test::BinDir;
using test::DisplayedLines;
using test::ProgramResult;
using test::RunProgram;
using test::ScratchDirectory;

constexpr const char* kProps = "{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000001}";
constexpr const char* kFrame = "{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000002}";
constexpr const char* kInvisible = "{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000003}";

// The form: two properties controls (one passing method arguments the new way, one the old
// way), the frame control, the invisible control and an edit box to take the focus.
FormDefinition ActiveXForm() {
  using namespace window;
  FormDefinition f;
  f.header.version = 870;
  f.header.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  f.header.background = 0x80000000u | COLOR_BTNFACE;
  f.header.left = 40;
  f.header.top = 30;
  f.header.width = 420;
  f.header.height = 260;
  f.header.formFlags = 1;  // Tab and the arrow keys move the focus
  f.name = "AXFORM";
  f.caption = "ActiveX test";
  f.cursor = IDC_ARROW;
  f.fonts.push_back(FontRecord{"Arial", -12, 0, 0, 0, 400, 0, 0, 0, 0, 0});
  auto activeX = [&](int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t id, const char* clsid, const char* name,
                     uint16_t newStyle) {
    FormObject o;
    o.type = 2;
    o.left = x;
    o.top = y;
    o.width = w;
    o.height = h;
    o.id = id;
    o.tabIndex = static_cast<uint16_t>(f.objects.size());
    o.activeX.name = name;
    o.activeX.classId = clsid;
    o.activeX.style = WS_VISIBLE | WS_TABSTOP;
    o.activeX.methodArguments = newStyle;
    f.objects.push_back(o);
    return &f.objects.back();
  };
  FormObject* props = activeX(10, 10, 180, 30, 201, kProps, "AX-PROPS", 1);
  // The program binds Change (DISPID 1) and KeyPress; both hold the control.
  props->activeX.events = {{1, 1}, {static_cast<uint32_t>(-603), 1}};
  activeX(10, 50, 180, 30, 202, kProps, "AX-OLD", 0);
  activeX(10, 90, 180, 50, 203, kFrame, "AX-FRAME", 1);
  activeX(220, 10, 20, 20, 204, kInvisible, "AX-INVIS", 1);
  FormObject edit;
  edit.type = 0;
  edit.left = 220;
  edit.top = 60;
  edit.width = 150;
  edit.height = 22;
  edit.id = 205;
  edit.tabIndex = static_cast<uint16_t>(f.objects.size());
  edit.control.className = "Edit";
  edit.control.style = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP;
  edit.control.name = "ED";
  edit.control.data.fontColour = FontColourBlock{1, 0, 0, 0, 0};
  f.objects.push_back(edit);
  f.header.objectCount = static_cast<uint16_t>(f.objects.size());
  return f;
}

// Runs an assembled program in the directory with the form, the test controls and, when given,
// an input script.
ProgramResult RunWithForm(const ScratchDirectory& dir, const std::string& program, const std::string& script) {
  std::vector<uint8_t> form = testing::WriteForm(ActiveXForm(), testing::FormSource::kFile);
  dir.Write("axform.kfd", std::string(form.begin(), form.end()));
  std::string ini = dir.Write("kazrt.ini", "");
  std::vector<std::string> env{"KV_LIBRARY_SUBDIR=KAZ",
                               "RUNPATH=" + dir.path(),
                               "ZEP_CONTROLS_DIR=" + std::string(ZEP_TEST_CONTROLS_DIR),
                               "ZEP_WINDOW_PRESENTER=none",
                               "KAZ_RUNTIME_INI_PATH=" + ini,
                               std::string("LSAN_OPTIONS=suppressions=") + ZEP_LSAN_SUPPRESSIONS};
  if (!script.empty()) env.push_back("ZEP_WINDOW_SCRIPT=" + dir.Write("run.script", script));
  // The program's files (the PropertyBag file) lie in the scratch directory.
  return RunProgram({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", dir.path(), BinDir() + "/zeprun",
                     std::string(ZEP_KAZ_PROGRAMS) + "/" + program + ".cob"},
                    env);
}

TEST(ActiveXRuns, AProgramDrivesTheTestControlsOnItsForm) {
  ScratchDirectory dir;
  ProgramResult r = RunWithForm(dir, "AXFORM",
                                "waitwindow \"READY\"\n"
                                "clickwin \"ActiveX test\" 60 25\n"   // into the properties control
                                "type x\n"                            // its KeyPress, held until the program unbinds it
                                "clickwin \"ActiveX test\" 260 70\n"  // into the edit box: the control loses the focus
                                "snapshot \"ActiveX test\" activex.png\n"
                                "close \"ActiveX test\"\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // Each DISPLAY operand is a line of its own (" " gives an empty one); a negative DISPID is
  // shown with its sign over the last digit (-598 "059Q", -599 "059R", -600 "060}", -603 "060L").
  const std::vector<std::string> expected{
      "FORM OPEN",
      "CAPTION", "0000", "", "HELLO",  // a property of the control, put and got
      "NAME", "0000", "", "AX-PROPS",  // kept by the container: the name of the definition
      "LEFT", "0000", "", "00000010",
      "BACKCOLOR", "0000", "", "255",    // refused as text (type mismatch), put again as an integer
      "FORECOLOR", "0000", "", "65280",  // refused with an overflow: a colour, so put again
      "GUARDED", "0001",                 // the control raised an exception: status 1
      "ITEM", "0000", "", "THIRD",       // an indexed property
      "ADD1", "0000", "", "5",           // the optional second parameter left out
      "ADD2", "0000", "", "5",
      "DOUBLE NEW", "0000", "", "0042",  // a by-reference parameter copied back
      "DOUBLE OLD", "0000", "", "0042",
      "ADD OLD", "0000", "", "0007", "", "0008",  // the old way every argument is passed by reference
      "DESCRIBE NEW", "0000", "", "14:123.45",    // a number to a VARIANT parameter: VT_DECIMAL
      "DESCRIBE TEXT", "0000", "", "8:ABC",       // a text stays VT_BSTR
      "DESCRIBE OLD", "0000", "", "8:123.45",     // the old way a number goes as its text
      "STRETCH", "0000", "", "", "", "0",         // the omitted Times goes as VT_EMPTY (0 times)
      "STRETCH3", "0000", "", "ABABAB", "", "6",
      "SECRET", "0001",  // a hidden method is not found
      "FAIL", "0001",    // DISP_E_EXCEPTION: status 1, the call goes on
      "SAVE", "0000", "LOAD", "0000", "CAPTION", "SAVED",  // the PropertyBag round trip
      "LOAD FRAME", "0001",                                // not into a control of another class
      "NEW WINDOW",                                        // Style made the frame re-create its window
      // 1000 HIMETRIC at 96 dots an inch are 1000 * 96 / 2540 = 37.8 pixels: a size comes out
      // positive, a position keeps the sign of HIMETRIC's upward y; 38 pixels are 1005.4.
      "SIZE", "38,38", "POSITION", "38,-38", "HIMETRIC", "1005,1005",
      "RAISE", "0000", "", "changed:NEW",
      "READY",
      // Fired inside the program's own call: not held, a copy of the arguments, status 1.
      "EVENT", "000A", "CHANGE BOUND", "0001", "", "NEW",
      // The click into the control: its focus, its Click, then the key typed, held while the
      // program binds and unbinds it ("x" made "Y").
      "EVENT", "059Q", "EVENT", "060}", "EVENT", "060L", "KEY", "0000", "", "0120", "UNBOUND", "0000",
      "EVENT", "059R",  // the click into the edit box: the control lost the focus
      "CLOSED",
      "CAPTION", "READYY",  // the control appended the key the program wrote
  };
  std::vector<std::string> lines = DisplayedLines(r.out);
  EXPECT_EQ(lines, expected) << r.err;
  EXPECT_EQ(r.err.find("KAZ Runtime"), std::string::npos) << r.err;  // no box
  // The control's state as the properties file holds it: its class text after its length.
  std::string bag = test::ReadFile(dir.File("props.bag"));
  ASSERT_GE(bag.size(), 8u + 38u);
  EXPECT_EQ(bag.substr(0, 4), std::string("\x26\0\0\0", 4));
  EXPECT_EQ(bag.substr(4, 38), kProps);
  if (const char* keep = std::getenv("ZEP_KAZ_PICTURES")) {
    test::WriteFile(std::string(keep) + "/activex-form.png", test::ReadFile(dir.File("activex.png")));
  }
}

}  // namespace
}  // namespace zep::kaz

namespace zep::kaz {
namespace {

// Calls that fail with a fatal box end the program's run there.
TEST(ActiveXRuns, RefusedPutsAndTooManyArgumentsEndTheCallWithTheirBox) {
  struct Case {
    const char* program;
    const char* box;
    const char* entry;
  } cases[] = {
      // An overflow is retried as an integer only for a colour; "Span" is none.
      {"AXFAIL1", "The property \"Span\" is invalid or cannot be set at runtime", "Internal function AXSetProp"},
      {"AXFAIL2", "Too many arguments for this method have been supplied", "ActiveX function DoMethod"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    ProgramResult r = RunWithForm(dir, c.program, "");
    EXPECT_NE(r.exit_status, 0) << c.program;
    EXPECT_EQ(DisplayedLines(r.out), std::vector<std::string>{"FORM OPEN"}) << c.program;
    EXPECT_NE(r.err.find(std::string("KAZ Runtime Fatal Error: ") + c.box), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("Detected in ") + c.entry), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace zep::kaz
