// The windowing runtime in process: its exports, entry-point table, frame and settings; and
// the GUI loop on a thread of its own with the engine's call-back table, serving calls as the
// bridge posts them, with form windows built through the runtime's own builders and input
// injected through the window layer's driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/host/embedding.h"
#include "platform/thread.h"
#include "platform/window/clock.h"
#include "platform/window/input.h"
#include "platform/window/gdi.h"
#include "platform/window/menu.h"
#include "platform/window/metrics.h"
#include "platform/window/message_box.h"
#include "platform/window/snapshot.h"
#include "platform/window/spy.h"
#include "tests/web/scratch_directory.h"
#include "windowing/frame.h"
#include "windowing/image_files.h"
#include "windowing/input_box.h"
#include "windowing/kazmfcrt.h"
#include "windowing/modal_alert.h"
#include "windowing/notification.h"
#include "windowing/runtime_app.h"
#include "tests/windowing/gui_thread.h"

namespace zep::kaz {
namespace {

// The entry names in the order the bridge walks them: the KF numbers run in hexadecimal with
// the gaps the table leaves (no KF046, KF085-KF08F, KF09E-KF0A3, KF0A8, KF0A9, KF0B0, KF0B1).
std::vector<std::string> ExpectedNames() {
  std::vector<std::string> names{"KAZTAVCOM"};
  // Numbers 0 to 0xED are 238 values. The gaps take out 1 + 11 + 6 + 4 = 22, which leaves 216 KF
  // names; KAZTAVCOM in front and KFTC0 behind make the 218 that the table test counts on.
  for (int n = 0; n <= 0xED; ++n) {
    bool gap = n == 0x46 || (n >= 0x85 && n <= 0x8F) || (n >= 0x9E && n <= 0xA3) || n == 0xA8 || n == 0xA9 ||
               n == 0xB0 || n == 0xB1;
    if (gap) continue;
    // Two letters and three upper-case hexadecimal digits need six bytes with the terminator, so
    // eight are enough for every number of the loop. For example, 10 becomes KF00A and 0xED
    // becomes KF0ED.
    char name[8];
    std::snprintf(name, sizeof name, "KF%03X", n);
    names.emplace_back(name);
  }
  names.emplace_back("KFTC0");
  return names;
}

// Compares the exported table row by row with the generated names, so both a missing entry and a
// swapped pair fail here. Row 218 has a null name and a null function, which lets a reader of the
// table stop without knowing the count. The kinds are then counted and a few rows looked up by
// name.
TEST(EntryPointTable, HoldsEveryNameInOrderEndedByAZeroRow) {
  std::vector<std::string> expected = ExpectedNames();
  // This stops the test when the count is off, because the code below uses 218 as a fixed bound
  // and as the index of the closing row.
  ASSERT_EQ(expected.size(), 218u);
  for (size_t i = 0; i < expected.size(); ++i) {
    // The null check has to stop the test: the next line compares the name with a std::string,
    // which must not be given a null pointer.
    ASSERT_NE(EntryPoints[i].name, nullptr) << i;
    EXPECT_EQ(EntryPoints[i].name, expected[i]) << i;
    EXPECT_NE(EntryPoints[i].function, nullptr) << expected[i];
    EXPECT_EQ(EntryPoints[i].exportName, nullptr) << expected[i];  // the reserved word is 0
  }
  EXPECT_EQ(EntryPoints[218].name, nullptr);
  EXPECT_EQ(EntryPoints[218].function, nullptr);
  // The lookup is case-sensitive: KF000 exists, while its lower-case spelling finds nothing.
  EXPECT_EQ(FindEntryName("kf000"), nullptr);
  // The kind is used as an index, so the enumeration's values must stay 0, 1 and 2 in some order.
  // The three expected counts, 160 + 49 + 9, add up to the 218 rows, so a row that changes its
  // kind breaks two of them.
  int counts[3] = {};
  for (size_t i = 0; i < 218; ++i) ++counts[static_cast<int>(EntryNames()[i].kind)];
  EXPECT_EQ(counts[static_cast<int>(EntryKind::kWindowsApi)], 160);
  EXPECT_EQ(counts[static_cast<int>(EntryKind::kKaz)], 49);
  EXPECT_EQ(counts[static_cast<int>(EntryKind::kActiveX)], 9);
  // A function name alone does not identify an entry: CreateWindow is both KF009 of the Windows
  // kind and KF090 of the KAZ kind, and DestroyWindow has two entries of the same kind. These rows
  // therefore look up by entry name and check function and kind together.
  struct Row {
    const char* entry;
    const char* function;
    EntryKind kind;
  } rows[] = {{"KAZTAVCOM", "TavCom", EntryKind::kKaz},          {"KF000", "AppendMenu", EntryKind::kWindowsApi},
              {"KF009", "CreateWindow", EntryKind::kWindowsApi}, {"KF090", "CreateWindow", EntryKind::kKaz},
              {"KF0B4", "DestroyWindow", EntryKind::kWindowsApi}, {"KF00E", "DestroyWindow", EntryKind::kWindowsApi},
              {"KF0BA", "DoMethod", EntryKind::kActiveX},       {"KF0B9", "GlobalMemoryStatus", EntryKind::kKaz},
              {"KF0E6", "GetIndexProp", EntryKind::kKaz},       {"KF0BE", "GetIndexProp", EntryKind::kActiveX},
              {"KFTC0", "NoOp", EntryKind::kKaz}};
  for (const Row& r : rows) {
    const EntryName* n = FindEntryName(r.entry);
    ASSERT_NE(n, nullptr) << r.entry;
    EXPECT_STREQ(n->function, r.function) << r.entry;
    EXPECT_EQ(n->kind, r.kind) << r.entry;
  }
  // Rows that share a function reach the same one.
  auto functionOf = [](const char* entry) {
    // The linear search can call strcmp on each row because the loop at the top of the test has
    // already stopped at a null name. A name that is not found gives an empty function value.
    for (size_t i = 0; i < 218; ++i) {
      if (std::strcmp(EntryPoints[i].name, entry) == 0) return EntryPoints[i].function;
    }
    return KV_EntryFunction{};
  };
  EXPECT_EQ(functionOf("KF0B8"), functionOf("KFTC0"));
}

// The check is an exact text comparison: a trailing blank, a leading letter, a shortened number or
// an extra digit is refused. A null pointer answers 0 like a wrong text, so the function has to
// test for it before it compares.
TEST(Exports, DllVersionCheckTakesOnlyTheExactText) {
  const char* texts[] = {"12.08 ", "12.8", "12.0", "", "v12.08", "12.080"};
  EXPECT_EQ(DllVersionCheck("12.08"), 1);
  for (const char* t : texts) EXPECT_EQ(DllVersionCheck(t), 0) << "[" << t << "]";
  EXPECT_EQ(DllVersionCheck(nullptr), 0);
}

// The rows give the edges of each version band, so a limit that shifts by one fails. For example,
// 866 to 869 are 11.0, 863 to 865 are 10.01 and 870 is 12.0. Everything from 1 to 550 is 3.00.00,
// and 0 and negative numbers fall to the last name.
TEST(Frame, FormVersionNames) {
  struct Case {
    int32_t version;
    const char* name;
  } cases[] = {{870, "12.0"}, {869, "11.0"}, {866, "11.0"}, {865, "10.01"}, {863, "10.01"}, {862, "10.0"},
               {861, "10.0"}, {860, "9.01 SP1"}, {821, "9.01 SP1"}, {820, "9.01"}, {781, "9.01"}, {780, "9.0"},
               {631, "9.0"},  {630, "4.0"},   {611, "4.0"},      {610, "3.10.00"}, {551, "3.10.00"},
               {550, "3.00.00"}, {1, "3.00.00"}, {0, "Pre-3.0"}, {-5, "Pre-3.0"}};
  for (const Case& c : cases) EXPECT_STREQ(FormVersionName(c.version), c.name) << c.version;
}

// --- settings ---------------------------------------------------------------------------

TEST(Settings, DefaultsAndAFixtureFile) {
  // Reads first a file that does not exist, which must give the full set of defaults and no error,
  // and then a file written to exercise the parser. Code that adds a setting should give it a
  // default that holds when there is no file at all.
  zep::web::testing::ScratchDirectory dir;
  KazSettings d = ReadSettings(dir.File("absent.ini"));
  EXPECT_TRUE(d.useCtl3d);
  EXPECT_FALSE(d.developmentMode);
  EXPECT_TRUE(d.filterEvents);
  EXPECT_FALSE(d.enableMouseMoveEvents);
  EXPECT_FALSE(d.useOemConversion);
  EXPECT_EQ(d.toolTipTimeOutSeconds, 5);
  EXPECT_EQ(d.logFile, ".\\kazrt.log");
  EXPECT_EQ(d.logLevel, 0);
  EXPECT_TRUE(d.enableDoubleClickOnNonStandardListBox);
  EXPECT_TRUE(d.enableOldStyleDoMethodArgumentPassing);
  EXPECT_FALSE(d.enableButtonEventsWhenInvisible);
  EXPECT_TRUE(d.euroSupport);
  EXPECT_EQ(d.euroCodePointAnsi, -1);
  EXPECT_EQ(d.euroCodePointOem, -1);

  // The fixture mixes the forms a settings file may take: section and key names in another case,
  // blanks around the equals sign, a quoted value and carriage returns at the line ends. Its keys
  // are spread over three sections, and each is expected to be found in its own.
  std::string path = dir.Write("kazrt.ini",
                               "[kazrt]\r\n"
                               "developmentmode=true\r\n"
                               "FilterEvents=FALSE\r\n"
                               "EnableMouseMoveEvents = t\r\n"
                               "UseCtl3d=1\r\n"  // '1' is on only for EnableOldOptions
                               "EnableOldOptions=1\r\n"
                               "ToolTipTimeOutSeconds=0\r\n"
                               "LogFile=\"logs\\run.log\"\r\n"
                               "LogLevel=2\r\n"
                               "ValidNumericChars=0123456789+-.,$XYZ\r\n"
                               "[VERSION COMPATIBILITY]\r\n"
                               "EnableDoubleClickOnNonStandardListBox=F\r\n"
                               "EnableButtonEventsWhenInvisible=Yes\r\n"
                               "EnableControlEventsOnAccel=True\r\n"
                               "[Internationalization]\r\n"
                               "EuroSupport=FALSE\r\n"
                               "EuroCodePointAnsi=128\r\n"
                               "LocaleNumeric=de_DE\r\n");
  KazSettings s = ReadSettings(path);
  EXPECT_TRUE(s.developmentMode);
  EXPECT_FALSE(s.filterEvents);
  EXPECT_TRUE(s.enableMouseMoveEvents);
  EXPECT_FALSE(s.useCtl3d);
  EXPECT_TRUE(s.enableOldOptions);
  // The file asks for 0 seconds, and 5 comes back: a zero time-out is not taken and the default
  // stands.
  EXPECT_EQ(s.toolTipTimeOutSeconds, 5);
  EXPECT_EQ(s.logFile, "logs\\run.log");
  EXPECT_EQ(s.logLevel, 2);
  // The file lists 18 characters. The ten digits and the next five signs fill the 15 places, and
  // the closing XYZ is cut off.
  EXPECT_EQ(s.validNumericChars, "0123456789+-.,$");  // at most 15 characters
  EXPECT_FALSE(s.enableDoubleClickOnNonStandardListBox);
  EXPECT_FALSE(s.enableButtonEventsWhenInvisible);  // 'Y' is not 'T'
  EXPECT_TRUE(s.enableControlEventsOnAccel);
  EXPECT_FALSE(s.euroSupport);
  EXPECT_EQ(s.euroCodePointAnsi, 128);
  // The file sets only the ANSI code point, so the OEM one keeps its default of -1. The two are
  // read independently of each other.
  EXPECT_EQ(s.euroCodePointOem, -1);
  EXPECT_EQ(s.localeNumeric, "de_DE");
}

// --- the GUI thread in process -------------------------------------------------------------

using testing::BoxRecorder;
using testing::EngineTable;
using testing::GuiThread;
using testing::Item;
using testing::Big64;
using testing::GetMessageArgs;

// Follows one blocking call from start to end. GetMessage is posted as KF093 with an empty queue
// and parks, a click injected on the GUI thread queues an event, and the loop then completes the
// call and fills the caller's record and payload. A second call finds the release already waiting
// and returns without parking.
TEST(GuiLoop, GetMessageParksUntilAClickQueuesAMouseEvent) {
  BoxRecorder boxes;
  GuiThread gui("[KAZRT]\nDevelopmentMode=TRUE\nUseOemConversion=TRUE\n");  // the engine is OEM
  ASSERT_EQ(gui.initResult(), 0);
  HWND form = 0;
  HWND raw = 0;
  window::COLORREF inside = 0;
  window::COLORREF edge = 0;
  gui.OnGui([&] {
    form = CreateFormWindow("Orders", 100, 100, 300, 200, 870);
    CKazFormWnd* f = App().FormObject(form);
    f->eventFiltering = 1;  // only what the event table names reaches the program
    // The first field is the message and the second the kind of condition. Kind 0 sets no
    // condition, so mouse events pass on their message number alone and other messages are
    // filtered out.
    f->eventTable = {EventTableEntry{WM_APP_KAZ_MOUSE_EVENT, 0, 0, 0, 0}};
    auto shape = std::make_unique<CKazRawObjData>();
    shape->width = 60;
    shape->height = 40;
    shape->brushSet = 1;
    shape->brushColour = window::RGB(200, 0, 0);
    shape->penSet = 1;
    shape->penColour = window::RGB(0, 0, 0);
    raw = CreateObjectWindow(form, "KazRaw", 11, 150, 20, 60, 40, std::move(shape));
    // Painting is forced here so that the pixels read below show the finished shape and do not
    // depend on when the loop would get round to painting it.
    window::PaintPendingWindows();
    if (const char* dir = std::getenv("ZEP_KAZ_PICTURES")) window::SaveWindowPng(form, std::string(dir) + "/orders.png");
    window::HDC dc = window::GetDC(raw);
    // The object is 60 x 40, so (30, 20) is its middle and shows the brush, while (0, 20) lies on
    // its left edge and shows the pen.
    inside = window::GetPixel(dc, 30, 20);
    edge = window::GetPixel(dc, 0, 20);
    window::ReleaseDC(raw, dc);
    // Creating and painting the windows may leave events behind. They are dropped so that the call
    // posted below finds an empty queue and really has to wait.
    App().queue.DiscardAll();
  });
  ASSERT_NE(form, 0u);
  ASSERT_NE(raw, 0u);
  EXPECT_EQ(inside, window::RGB(200, 0, 0));  // the raw object's shape, framed
  EXPECT_EQ(edge, window::RGB(0, 0, 0));
  // The record's size decides its layout. With 32 bytes wParam is one 8-byte value at offset 8 and
  // the message is at 24; with 40 bytes wParam is split into its high word at 8 and low word at
  // 16, and the message moves to 32.
  GetMessageArgs args(32);
  auto call = gui.Post("KF093", args.list);
  // The test must see the call parked before it injects the click. Otherwise the event might be
  // queued first, and the call would return without ever having waited.
  ASSERT_TRUE(gui.WaitParked());
  EXPECT_FALSE(GuiThread::Finished(*call));
  EXPECT_EQ(args.rc.bytes, "0000000007");  // nothing written while it waits
  // The raw object begins at x 150, so a click at (40, 30) hits the form's own client area. That
  // is why the event names the form as the control window and carries the identifier 0.
  gui.OnGui([&] { window::InputDriver().Click(form, window::POINT{40, 30}); });
  GuiThread::Wait(*call);
  EXPECT_EQ(call->block.result, 0);
  EXPECT_EQ(args.rc.bytes, "0000000001");
  const std::string& r = args.record.bytes;
  EXPECT_EQ(Big64(r, 0), form);                 // the form's window
  EXPECT_EQ(Big64(r, 8), form);                 // wParam: the control window (the form itself)
  EXPECT_EQ(Big64(r, 24), WM_APP_KAZ_MOUSE_EVENT);
  // The mouse payload: window, identifier, kind 1 (pressed), 0, flags, x, y.
  const std::string& p = args.payload.bytes;
  EXPECT_EQ(Big64(p, 0), form);
  EXPECT_EQ(Big64(p, 8), 0u);
  EXPECT_EQ(Big64(p, 16), 1u);
  // The length is given explicitly because the expected text begins with a zero byte, which would
  // otherwise end it at once. The first letter after that byte is Y for the press and N for the
  // release checked below.
  EXPECT_EQ(p.substr(24, 8), std::string("\0YNNNNNN", 8));
  EXPECT_EQ(Big64(p, 32), 40u);
  EXPECT_EQ(Big64(p, 40), 30u);
  // The payload consists of six 8-byte fields, 48 bytes in all. The remaining 309 - 48 = 261 bytes
  // must still hold the blanks the caller put there.
  EXPECT_EQ(p.substr(48), std::string(309 - 48, ' '));  // the rest of the area keeps its bytes

  // The release is queued too and is taken at once, in a 40-byte record.
  GetMessageArgs second(40);
  auto next = gui.Post("KF093", second.list);
  GuiThread::Wait(*next);
  EXPECT_EQ(Big64(second.record.bytes, 32), WM_APP_KAZ_MOUSE_EVENT);
  EXPECT_EQ(Big64(second.payload.bytes, 16), 2u);
  EXPECT_EQ(second.payload.bytes.substr(24, 8), std::string("\0NNNNNNN", 8));
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

// Moves the pointer over a bitmap object and clicks it, then reads the whole queue back. The order
// matters: moves first, then the press, the release and last the control event, which is created
// only when the button comes up.
TEST(GuiLoop, BitmapObjectsReportMovesPressesAndTheClickAtTheRelease) {
  GuiThread gui("[KAZRT]\nEnableMouseMoveEvents=TRUE\n");
  GetMessageArgs args(32);
  HWND form = 0;
  HWND bitmap = 0;
  gui.OnGui([&] {
    form = CreateFormWindow("Pictures", 10, 10, 200, 100, 870);
    bitmap = CreateObjectWindow(form, "KazBmp", 12, 20, 20, 40, 30, std::make_unique<CKazBitmapData>());
    CKazFormWnd* f = App().FormObject(form);
    f->eventFiltering = 1;
    // With filtering on, both messages need their own entry. Without the second one the click's
    // control event would never be queued and the last check would find the release instead.
    f->eventTable = {EventTableEntry{WM_APP_KAZ_MOUSE_EVENT, 0, 0, 0, 0},
                     EventTableEntry{WM_APP_KAZ_CONTROL_EVENT, 0, 0, 0, 0}};
    App().queue.DiscardAll();
    window::POINT p{7, 9};
    // The driver's MoveTo takes screen coordinates, while Click takes a point in the window's
    // client area. The same point (7, 9) is therefore converted for the move and passed as it is
    // for the click.
    window::ClientToScreen(bitmap, p);
    window::InputDriver driver;
    driver.MoveTo(p);
    driver.Click(bitmap, window::POINT{7, 9});
  });
  auto peek = gui.Post("KF0AD", args.list);  // runs once the input has been handled
  GuiThread::Wait(*peek);
  std::vector<KazStdMsg> events;
  gui.OnGui([&] {
    KazStdMsg m;
    while (App().queue.GetEvent(m)) events.push_back(m);
  });
  ASSERT_GE(events.size(), 4u);
  // The kind is the third 8-byte field, at bytes 16 to 23. An event with a shorter payload or
  // none, such as the control event, yields 0, which is none of the three mouse kinds.
  auto kindOf = [](const KazStdMsg& m) { return m.payload.size() >= 24 ? Big64(std::string(m.payload.begin(), m.payload.end()), 16) : 0; };
  EXPECT_EQ(events.front().message, WM_APP_KAZ_MOUSE_EVENT);
  EXPECT_EQ(kindOf(events.front()), 3u);  // moved
  // The number of moves is left open; only the last three events have fixed places. The bound is
  // written as i + 3 < size because the size is unsigned and a subtraction could wrap round.
  for (size_t i = 0; i + 3 < events.size(); ++i) EXPECT_EQ(kindOf(events[i]), 3u) << i;
  const KazStdMsg& down = events[events.size() - 3];
  const KazStdMsg& up = events[events.size() - 2];
  const KazStdMsg& click = events.back();
  EXPECT_EQ(kindOf(down), 1u);
  EXPECT_EQ(kindOf(up), 2u);
  std::string payload(down.payload.begin(), down.payload.end());
  EXPECT_EQ(Big64(payload, 0), bitmap);
  EXPECT_EQ(Big64(payload, 8), 12u);  // the object's identifier
  EXPECT_EQ(Big64(payload, 32), 7u);
  EXPECT_EQ(Big64(payload, 40), 9u);
  EXPECT_EQ(down.window, form);
  EXPECT_EQ(down.wParam, bitmap);
  // The click's control event names WM_LBUTTONDOWN in its high word, at the release.
  EXPECT_EQ(click.message, WM_APP_KAZ_CONTROL_EVENT);
  EXPECT_EQ(click.window, form);
  // The control event's wParam carries the causing message in its high word, so the shift leaves
  // 0x201, the value of WM_LBUTTONDOWN, although the event was queued at the release.
  EXPECT_EQ(click.wParam >> 16, 0x201u);
  EXPECT_EQ(click.lParam, bitmap);
  EXPECT_FALSE(click.hasPayload);
}

// Timers run on a clock the test moves by hand, so nothing here waits for real time. The clock is
// installed before the GUI thread starts and removed after the inner block has ended that thread,
// so the thread never runs with a clock that is already gone.
TEST(GuiLoop, TimerObjectsQueueTimerEventsForTheirForm) {
  window::ManualClock clock;
  window::SetClock(&clock);
  {
    GuiThread gui("");
    ASSERT_EQ(gui.initResult(), 0);
    HWND form = 0;
    HWND timer = 0;
    gui.OnGui([&] {
      form = CreateFormWindow("Clock", 10, 10, 200, 100, 870);
      auto t = std::make_unique<CKazTimerData>();
      t->interval = 250;
      timer = CreateObjectWindow(form, "KazTmr", 13, 0, 0, 1, 1, std::move(t));
      CKazFormWnd* f = App().FormObject(form);
      f->eventFiltering = 1;
      // Kind 6 compares the whole wParam with the entry's value. For a timer event wParam is the
      // object's identifier, here 13, so a timer with another identifier would be filtered out.
      f->eventTable = {EventTableEntry{window::WM_TIMER, 6, 13, 0, 0}};  // kind 6: wParam = 13
      App().queue.DiscardAll();
    });
    ASSERT_NE(timer, 0u);
    GetMessageArgs args(40);
    auto call = gui.Post("KF093", args.list);
    // The call has to be parked before the clock moves, so that the tick is what wakes it.
    ASSERT_TRUE(gui.WaitParked());
    // The clock moves by exactly the timer's interval, which makes the first tick due and no
    // second one.
    clock.Advance(250);
    GuiThread::Wait(*call);
    EXPECT_EQ(Big64(args.record.bytes, 0), form);
    EXPECT_EQ(Big64(args.record.bytes, 8), 0u);   // high word of wParam
    EXPECT_EQ(Big64(args.record.bytes, 16), 13u); // low word: the timer identifier
    EXPECT_EQ(Big64(args.record.bytes, 24), timer);
    EXPECT_EQ(Big64(args.record.bytes, 32), window::WM_TIMER);
    EXPECT_EQ(args.payload.bytes, std::string(309, ' '));  // a timer event carries no payload
  }
  window::SetClock(nullptr);
}

// Puts a form on the modal stack and then acts on another form. A mouse click there must raise one
// alert that names the modal form, and a command sent there must not reach the program's queue. At
// the end the modal form must be the active window.
TEST(GuiLoop, TheModalGateBeepsFlashesAndDropsCommands) {
  std::vector<HWND> alerts;
  SetModalAlert([&](HWND modal) { alerts.push_back(modal); });
  {
    GuiThread gui("");
    HWND blocked = 0;
    HWND modal = 0;
    size_t queued = 0;
    gui.OnGui([&] {
      blocked = CreateFormWindow("Blocked", 10, 10, 200, 100, 870);
      modal = CreateFormWindow("Modal", 400, 10, 200, 100, 870);
      App().modalStack.push_back(modal);
      App().queue.DiscardAll();
      window::InputDriver().Click(blocked, window::POINT{20, 20});
      // SendMessage runs the form's window procedure before it returns, so the command meets the
      // gate while the modal form is on the stack.
      window::SendMessage(blocked, window::WM_COMMAND, 5, 0);
      queued = App().queue.Count();
    });
    // This empty visit gives the GUI thread a turn between the injected click and the reading of
    // the recorded alerts.
    gui.OnGui([] {});
    EXPECT_EQ(alerts, std::vector<HWND>{modal});
    KazStdMsg m;
    gui.OnGui([&] {
      bool sawCommand = false;
      while (App().queue.GetEvent(m)) sawCommand = sawCommand || m.message == window::WM_COMMAND;
      EXPECT_FALSE(sawCommand);
      EXPECT_EQ(window::GetActiveWindow(), modal);
    });
    (void)queued;
  }
  // The recorder captures a vector of this test by reference, so it must be removed before the
  // test returns.
  SetModalAlert({});
}

// Sends the same key twice to a focused object, first with the form's key preview off and then on.
// The form's event table names the key messages in both rounds, so only the preview flag can
// explain why the first key is missing and the second arrives.
TEST(GuiLoop, KeysOfAFormsWindowsReachTheFormWhenItPreviewsKeys) {
  GuiThread gui("");
  GetMessageArgs args(32);
  HWND form = 0;
  HWND raw = 0;
  gui.OnGui([&] {
    form = CreateFormWindow("Keys", 10, 10, 200, 100, 870);
    raw = CreateObjectWindow(form, "KazRaw", 11, 5, 5, 20, 20, std::make_unique<CKazRawObjData>());
    CKazFormWnd* f = App().FormObject(form);
    f->eventFiltering = 1;
    f->eventTable = {EventTableEntry{window::WM_KEYDOWN, 0, 0, 0, 0}, EventTableEntry{window::WM_CHAR, 0, 0, 0, 0}};
    window::SetFocus(raw);
    App().queue.DiscardAll();
    window::InputDriver().Press('Q');  // without preview the raw object keeps it
  });
  // PeekMessage runs once the key's messages have been handled: nothing was queued.
  auto none = gui.Post("KF0AD", args.list);
  GuiThread::Wait(*none);
  // PeekMessage answers 0 for an empty queue. Because the form would have accepted the key, this
  // shows that it never got to see it.
  EXPECT_EQ(args.rc.bytes, "0000000000");
  gui.OnGui([&] {
    App().FormObject(form)->keyPreview = 1;
    window::InputDriver().Press('Q');
  });
  auto call = gui.Post("KF093", args.list);
  GuiThread::Wait(*call);
  // With preview on, the event's window is the form, although the raw object still has the focus.
  EXPECT_EQ(Big64(args.record.bytes, 0), form);
  EXPECT_EQ(Big64(args.record.bytes, 8), static_cast<uint64_t>('Q'));
  EXPECT_EQ(Big64(args.record.bytes, 24), window::WM_KEYDOWN);
}

// Ends the GUI thread while a program call is still waiting in it. The call must be finished, or
// its caller would wait for ever, and it must be marked with -1 instead of 0. The return code
// keeps its starting value, so nothing was run on the caller's data.
TEST(GuiLoop, QuitReleasesAParkedCallWithoutRunningIt) {
  auto gui = std::make_unique<GuiThread>("");
  GetMessageArgs args(32);
  auto call = gui->Post("KF093", args.list);
  ASSERT_TRUE(gui->WaitParked());
  // The thread object is held by pointer so that it can be ended here, in mid-test. The arguments
  // and the call's own state must outlive it, since both are examined afterwards.
  gui.reset();  // WM_QUIT
  EXPECT_TRUE(GuiThread::Finished(*call));
  EXPECT_EQ(call->block.result, -1);
  EXPECT_EQ(args.rc.bytes, "0000000007");
}

// Calls the add-on's start-up function again and again with a changed copy of the engine's table.
// Version 0x1100 is the lowest accepted one. The character set is then compared with the
// UseOemConversion setting: a mismatch or an unknown answer gives a developer box and goes on,
// while an unsupported set gives a Fatal box and result 1.
TEST(GuiLoop, AddOnInitRefusesOldTablesAndReconcilesTheCharacterSet) {
  BoxRecorder boxes;
  GuiThread gui("[KAZRT]\nDevelopmentMode=TRUE\nUseOemConversion=TRUE\n");
  // The entry description is emptied before each call and no form has been named yet, so the tail
  // of the box has nothing after its first label and an empty form name.
  const std::string detected = ".\n\nDetected in \nLast known Form/Control name - /<Unknown>.";
  struct Case {
    uint16_t version;
    // A missing slot differs from a code that says the set is undetermined. For -1 the table gets
    // a null pointer, for 8 a pointer to that value, and the two cases show different texts,
    // though both continue as OEM.
    int code;  // -1: no slot
    int32_t result;
    bool oem;
    const char* box;  // null: none
  } cases[] = {
      {0x10FF, 6, 1, false, "KAZ Runtime Fatal Error: Runtime Call Back Table Version is less than 0x1100"},
      {0x1100, 6, 0, true,
       "KAZ Runtime Developer Error: UseOemConversion setting does not match the Cobol runtime's native character "
       "set!\nContinuing execution assuming the Cobol runtime is ANSI"},
      {0x1200, 2, 0, true, nullptr},
      {0x1200, 8, 0, true,
       "KAZ Runtime Developer Error: The Cobol runtime's native character set is undetermined (NONE)!\nContinuing "
       "execution assuming the Cobol runtime is OEM"},
      {0x1200, 4, 1, false,
       "KAZ Runtime Fatal Error: The Cobol runtime's native character set (EBCDIC) is not supported by this KAZ "
       "runtime"},
      {0x1200, 5, 1, false, "KAZ Runtime Fatal Error: Cobol runtime's native character set has an unknown value"},
      {0x1200, -1, 0, true,
       "KAZ Runtime Developer Error: The Cobol runtime's native character set cannot be determined!\nContinuing "
       "execution assuming the Cobol runtime is OEM"},
  };
  // Starting the GUI thread may already have shown boxes. They are taken out here so that each
  // case sees only its own.
  boxes.Take();
  for (const Case& c : cases) {
    // Each case changes its own copy, because the engine's table is shared by the other tests.
    RtCallBackTable table = *EngineTable();
    table.Version = c.version;
    uint16_t code = static_cast<uint16_t>(c.code);
    table.NativeCharacterSet = c.code < 0 ? nullptr : &code;
    int32_t result = 1;
    bool oem = false;
    gui.OnGui([&] {
      // The flag starts as false in every case, so a true value afterwards can only come from the
      // call under test.
      App().oemConversion = false;
      App().entryDescription.clear();
      result = AddOnInit(0, 1, &table, 0);
      oem = App().oemConversion;
      // The changed table is a local variable of this loop, so the application is pointed back at
      // the engine's table before the copy goes out of scope.
      App().table = EngineTable();
    });
    EXPECT_EQ(result, c.result) << c.version << "/" << c.code;
    if (c.result == 0) {
      EXPECT_EQ(oem, c.oem) << c.code;
    }
    std::vector<std::string> shown = boxes.Take();
    if (c.box == nullptr) {
      EXPECT_TRUE(shown.empty()) << c.code;
    } else {
      EXPECT_EQ(shown, std::vector<std::string>{c.box + detected}) << c.code;
    }
  }
}

// Passes window handles as ten-digit arguments and records what each getter returns, together with
// the form and control names kept for later message boxes. A handle of the wrong sort must give 0,
// set the name to <Unknown> and show a developer box.
TEST(GuiLoop, HandleArgumentsNameTheFormAndControlForTheBoxes) {
  BoxRecorder boxes;
  GuiThread gui("[KAZRT]\nDevelopmentMode=TRUE\nUseOemConversion=TRUE\n");
  struct Seen {
    uint32_t handle;
    std::string form, control;
  };
  std::vector<Seen> seen;
  gui.OnGui([&] {
    HWND form = CreateFormWindow("Orders", 10, 10, 200, 100, 870);
    auto shape = std::make_unique<CKazRawObjData>();
    shape->name = "Shape1";
    HWND raw = CreateObjectWindow(form, "KazRaw", 11, 5, 5, 20, 20, std::move(shape));
    // This window has the class of a raw object but is made directly in the window layer, so the
    // runtime holds no record for it. Its handle is still accepted; only its name is unknown.
    HWND plain = window::CreateWindowEx(0, "KazRaw", "", window::WS_CHILD, 0, 0, 5, 5, form, 0);
    Item arg(10, 1, 10);
    // Element 0 is an empty descriptor and the arguments begin at element 1, which is why the
    // getters receive list.data() + 1 with the argument index 0.
    std::vector<Descriptor> list{Descriptor{}, arg.Bind()};
    auto put = [&](uint32_t v) {
      char text[16];
      // The largest 32-bit value, 4294967295, has ten digits, so the padded text is exactly as
      // long as the item and no digit is lost.
      std::snprintf(text, sizeof text, "%010u", v);
      arg.bytes.assign(text, 10);
    };
    // Each probe runs between BeginFunctionCall and EndFunctionCall, as a real entry does. The
    // names are read after the end of the call, which shows that they outlast it.
    auto look = [&](uint32_t (*get)(Descriptor*, int, bool), uint32_t v, bool report) {
      put(v);
      BeginFunctionCall("Probe", 1);
      uint32_t h = get(list.data() + 1, 0, report);
      EndFunctionCall();
      seen.push_back(Seen{h, App().lastFormName, App().lastControlName});
    };
    look(&GetFormHandleArg, form, true);
    look(&GetWindowHandleArg, raw, true);
    look(&GetWindowHandleArg, plain, true);
    // The raw object exists but is not a form, so the form getter refuses it. This is the first of
    // the two expected boxes; the unknown handle below gives the second.
    look(&GetFormHandleArg, raw, true);
    look(&GetWindowHandleArg, 0x00070009, true);
    put(raw);
    BeginFunctionCall("Probe", 1);
    seen.push_back(Seen{GetControlHandleArg(list.data() + 1, 0), App().lastFormName, App().lastControlName});
    EndFunctionCall();
    // The handles are known only inside this lambda. They are appended to the results so that the
    // checks after it can compare with them at the indexes 6, 7 and 8.
    seen.push_back(Seen{raw, "", ""});
    seen.push_back(Seen{plain, "", ""});
    seen.push_back(Seen{form, "", ""});
  });
  ASSERT_EQ(seen.size(), 9u);
  HWND raw = seen[6].handle, plain = seen[7].handle, form = seen[8].handle;
  EXPECT_EQ(seen[0].handle, form);
  EXPECT_EQ(seen[0].form, "Orders");
  EXPECT_EQ(seen[1].handle, raw);
  EXPECT_EQ(seen[1].control, "Shape1");
  EXPECT_EQ(seen[2].handle, plain);
  EXPECT_EQ(seen[2].control, "<Unknown>");  // a window without a record
  EXPECT_EQ(seen[3].handle, 0u);            // a control is no form
  EXPECT_EQ(seen[3].form, "<Unknown>");
  EXPECT_EQ(seen[4].handle, 0u);
  EXPECT_EQ(seen[5].handle, raw);
  EXPECT_EQ(seen[5].form, "Orders");
  EXPECT_EQ(seen[5].control, "Shape1");
  std::vector<std::string> shown = boxes.Take();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].rfind("KAZ Runtime Developer Error: Invalid form handle.\n\nDetected in ", 0), 0u) << shown[0];
  EXPECT_NE(shown[0].find("Last known Form/Control name - <Unknown>/"), std::string::npos) << shown[0];
  EXPECT_EQ(shown[1].rfind("KAZ Runtime Developer Error: Invalid window handle.", 0), 0u) << shown[1];
}

// The three character keys are no longer obeyed, and only one that contradicts the locale is
// reported. DecChar and CurrencyChar name what the locale already has and stay silent; EditChar
// asks for a semicolon where the locale has a comma, so there is exactly one box.
TEST(GuiLoop, RefusedKeysThatDifferFromTheLocaleAreReported) {
  BoxRecorder boxes;
  // The C locale: decimal point '.', thousands separator and currency character ','.
  GuiThread gui("[KAZRT]\nDevelopmentMode=TRUE\nUseOemConversion=TRUE\nDecChar=.\nEditChar=;\nCurrencyChar=,\n");
  std::vector<std::string> shown = boxes.Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("KAZ Runtime Developer Error: EditChar option is no longer allowed.\nSet your locale to "
                           "change the Thousands Seperator character.",
                           0),
            0u)
      << shown[0];
  std::string valid;
  gui.OnGui([&] { valid = App().settings.validNumericChars; });
  // The valid characters come from the locale: the currency character, the point and the
  // separator, then ten digits and two signs, 15 in all. The comma appears twice because two of
  // its roles share it, and the refused semicolon is absent.
  EXPECT_EQ(valid, ",.,0123456789+-");
}

// A window class carries its icon, so each icon file gets a numbered form class of its own. The
// same path in another case must find the class already made, which is why the first two files
// both give KazForm0.
TEST(GuiLoop, FormClassesPerIconFile) {
  GuiThread gui("");
  std::vector<std::pair<bool, std::string>> got;
  bool formTest = false;
  gui.OnGui([&] {
    const char* files[] = {"c:\\icons\\Orders.ico", "C:\\ICONS\\ORDERS.ICO", "stock.ico"};
    for (const char* f : files) {
      std::string name;
      bool ok = App().RegisterFormClass(name, f);
      got.emplace_back(ok, name);
    }
    // The two files above used the numbers 0 and 1, so icon i gets class i - 1: 99 gives KazForm98
    // and 100 gives KazForm99. With 100 classes in use, 101 is refused and the plain class name
    // comes back.
    for (int i = 3; i <= 101; ++i) {
      std::string name;
      bool ok = App().RegisterFormClass(name, "icon" + std::to_string(i) + ".ico");
      if (i >= 99) got.emplace_back(ok, name);
    }
    HWND w = window::CreateWindowEx(0, "KazForm1", "Stock", 0, 0, 0, 50, 50, 0, 0);
    // The class test takes the plain name as covering the numbered classes but keeps the numbers
    // apart: a KazForm1 window counts as KazForm and not as KazForm2.
    formTest = CKazRuntimeApp::IsFormWindow(w) && ClassIs(w, "KazForm") && !ClassIs(w, "KazForm2");
    window::DestroyWindow(w);
  });
  EXPECT_EQ(got, (std::vector<std::pair<bool, std::string>>{{true, "KazForm0"},
                                                            {true, "KazForm0"},
                                                            {true, "KazForm1"},
                                                            {true, "KazForm98"},
                                                            {true, "KazForm99"},
                                                            {false, "KazForm"}}));  // a 101st icon
  EXPECT_TRUE(formTest);
}

// --- the acceptance test -------------------------------------------------------------------

TEST(EventQueue, TheAcceptanceTestByEventTableKind) {
  // Runs the event filter on a form object that has no real window, only the fields the filter
  // reads. Each case puts a single entry in the event table and offers one message, so the answer
  // depends on that entry's kind and value alone.
  CKazFormWnd form;
  form.hwnd = 0x1111;
  form.hasChildTable = true;
  // The third handle is small enough to fit in 16 bits. Kinds 7, 8 and 11 compare one word of a
  // parameter with a control's handle, which only such a value can match in full.
  form.children = {0x2222, 0x3333, 0x0005};  // control 2 compares with 16-bit words
  NotificationHeader header;
  header.hwndFrom = 0x3333;
  header.idFrom = 17;
  // Notification codes are negative but stored unsigned. Kind 14 must compare them as signed
  // numbers to find the -2 of its table entry.
  header.code = static_cast<UINT>(-2);
  const auto notify = reinterpret_cast<LPARAM>(&header);
  int32_t record[2] = {0, -600};  // an ActiveX event record: its second word is the DISPID
  const auto axRecord = reinterpret_cast<WPARAM>(record);
  struct Case {
    // Kinds 1 to 3 test the low word, high word and whole of lParam, and 4 to 6 the same parts of
    // wParam. Kinds 7 to 12 compare such a part with a control's handle, where the value is an
    // index into the form's controls and -1 stands for the form. Kinds 13, 14 and 17 read a
    // notification's sender, code and identifier, and 16 an ActiveX event number. Zero and
    // negative kinds set no condition.
    int32_t kind;
    // For kinds that name a control this is an index, not a handle. For example, value 2 means the
    // handle 5, so kind 7 accepts lParam 0x00050000, whose high word is 5, and refuses 0x00060005,
    // whose high word is 6.
    int32_t value;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool accepted;
  } cases[] = {
      {1, 0x22, 0x111, 0, 0x00110022, true},   {1, 0x11, 0x111, 0, 0x00110022, false},
      {2, 0x11, 0x111, 0, 0x00110022, true},   {3, 0x00110022, 0x111, 0, 0x00110022, true},
      {4, 0x5, 0x111, 0xFFFF0005, 0, true},    {5, 0xFFFF, 0x111, 0xFFFF0005, 0, true},
      {6, 7, 0x111, 7, 0, true},               {6, 8, 0x111, 7, 0, false},
      {7, 2, 0x111, 0, 0x00060000 | 0x0005, false}, {7, 2, 0x111, 0, 0x00050000, true},
      {8, 2, 0x111, 0, 0x0005, true},          {8, 2, 0x111, 0, 0x0006, false},          {9, 1, 0x111, 0, 0x3333, true},
      {10, 0, 0x111, 0x2222, 0, true},         {11, 2, 0x111, 0x00050000, 0, true},
      {12, -1, 0x111, 0x1111, 0, true},        {12, -1, 0x111, 0x2222, 0, false},
      {12, 0, 0x111, 0x2222, 0, true},         {13, 1, 78, 0, notify, true},
      {13, 0, 78, 0, notify, false},           {14, -2, 78, 0, notify, true},
      {17, 17, 78, 0, notify, true},           {15, -1, 0x111, 0xFFFF, 0, true},
      {16, -600, WM_APP_KAZ_ACTIVEX_EVENT, axRecord, 0, true},
      // Kinds that read through a parameter hold only for messages that carry what they read.
      {13, 1, 0x111, 0, 0x3333, false},        {14, -2, 0x111, 0, notify, false},
      {17, 17, 0x202, 0, notify, false},       {16, -600, 0x111, axRecord, 0, false},
      {16, -600, WM_APP_KAZ_ACTIVEX_EVENT, 0x1234, 0, false},  // a program's wParam is no record
      {0, 99, 0x111, 0, 0, true},              {-3, 99, 0x111, 0, 0, true},
  };
  for (const Case& c : cases) {
    form.eventTable = {EventTableEntry{c.message, c.kind, c.value, 0, 0}};
    // The record is passed along only when the runtime itself made the event. For a program's own
    // message with an arbitrary wParam the pointer is null, so the filter has nothing to read
    // through and rejects the event.
    const int32_t* own = c.wParam == axRecord && c.message == WM_APP_KAZ_ACTIVEX_EVENT ? record : nullptr;
    EXPECT_EQ(AcceptEvent(form, form.hwnd, c.message, c.wParam, c.lParam, false, own), c.accepted)
        << "kind " << c.kind << " value " << c.value << " message " << c.message;
  }
  // The message must match; the first matching entry decides; no entry rejects.
  form.eventTable = {EventTableEntry{0x200, 0, 0, 0, 0}};
  EXPECT_FALSE(AcceptEvent(form, form.hwnd, 0x201, 0, 0, false));
  form.eventTable = {};
  EXPECT_FALSE(AcceptEvent(form, form.hwnd, 0x201, 0, 0, false));
  // A condition on the control table of a form without one accepts.
  form.hasChildTable = false;
  // Kind 10 would compare wParam with a control's handle, but this form keeps no control table.
  // The condition cannot be judged, and the event is let through instead of being lost.
  form.eventTable = {EventTableEntry{0x111, 10, 0, 6, 99}};
  EXPECT_TRUE(AcceptEvent(form, form.hwnd, 0x111, 0x2222, 0, false));
  // Close-only lets WM_CLOSE through and nothing else.
  EXPECT_TRUE(AcceptEvent(form, form.hwnd, window::WM_CLOSE, 0, 0, true));
  // The event table would accept this message, as the check before the close-only pair shows.
  // Close-only mode overrules the table.
  EXPECT_FALSE(AcceptEvent(form, form.hwnd, 0x111, 0x2222, 0, true));
  // Panel mode: menu commands and the panel's own messages; other messages only by class.
  CKazFormWnd panel;
  panel.panelMode = 1;
  const UINT accepted[] = {window::WM_SETFOCUS, window::WM_HSCROLL, window::WM_VSCROLL, WM_APP_KAZ_CONTROL_EVENT,
                           WM_APP_KAZ_CONTROL_EVENT_OLD, WM_APP_KAZ_PANEL_KEY};
  for (UINT m : accepted) EXPECT_TRUE(AcceptEvent(panel, 0, m, 0, 0, false)) << m;
  // The high word 1 marks an accelerator and the low word 5 is the command. With lParam 0 no
  // control sent it, which is what lets it through in panel mode.
  EXPECT_TRUE(AcceptEvent(panel, 0, window::WM_COMMAND, 0x10005, 0, false));  // menu or accelerator
  EXPECT_FALSE(AcceptEvent(panel, 0, window::WM_KEYDOWN, 0, 0, false));
  EXPECT_FALSE(AcceptEvent(panel, 0, window::WM_CLOSE, 0, 0, false));
}


// --- controls, keyboard, focus, modal forms and colours on forms built in process ----------

namespace input {

// Waits until the GUI thread has handled every message waiting for it: a call starts only
// when none is left.
void Settle(GuiThread& gui) {
  // KFTC0 does nothing and takes no arguments, so the list holds only the empty leading
  // descriptor. Waiting for the call to finish is the whole purpose.
  std::vector<Descriptor> none{Descriptor{}};
  auto call = gui.Post("KFTC0", none);
  GuiThread::Wait(*call);
}

// Empties the program's event queue on the GUI thread and returns the events in the order they
// were queued. A second call right after it finds nothing, so a test that needs the events for two
// checks must keep the result.
std::vector<KazStdMsg> TakeEvents(GuiThread& gui) {
  std::vector<KazStdMsg> out;
  gui.OnGui([&] {
    KazStdMsg m;
    while (App().queue.GetEvent(m)) out.push_back(m);
  });
  return out;
}

// Builds the record that turns an edit box into a numeric one, with limits for the digits before
// and after the point. The record belongs to the control once it has been passed to
// CreateControlWindow.
std::unique_ptr<CKazEditBoxData> NumericRecord(uint16_t integers, uint16_t decimals, bool sign) {
  auto e = std::make_unique<CKazEditBoxData>();
  e->numeric = 1;
  e->integerDigits = integers;
  e->decimalDigits = decimals;
  e->signAllowed = sign ? 1 : 0;
  return e;
}

// Packs a message and a key the way a control event's wParam does, with the message in the high
// word. For example, WM_KEYDOWN (0x100) and 'A' (0x41) give 0x01000041.
uint32_t Key(UINT message, uint32_t key) { return (message << 16) | key; }

}  // namespace input

// Types real keystrokes into numeric edit boxes and compares the text that remains. A refused
// character changes nothing and beeps once, so the number of beeps equals the number of characters
// dropped. Characters typed after a refused one are still judged on their own.
TEST(ControlProcedures, TheNumericEditCheckByKeystroke) {
  std::vector<uint32_t> beeps;
  SetBeepRecorder([&](uint32_t type) { beeps.push_back(type); });
  {
    GuiThread gui("");
    struct Case {
      uint16_t integers, decimals;
      bool sign;
      std::string typed, text;
      size_t beeps;
    } cases[] = {
        {3, 2, true, "-123.45", "-123.45", 0},
        {3, 2, true, "1234", "123", 1},      // a fourth integer digit
        {3, 2, true, "1.234", "1.23", 1},    // a third decimal digit
        {3, 2, true, "-1-", "-1", 1},        // a second sign
        {3, 2, true, "1.2.", "1.2", 1},      // a second decimal point
        {3, 2, true, "12-", "12-", 0},       // a trailing sign
        {3, 2, true, "1-2", "1-", 1},        // a sign inside the number
        {3, 0, true, "1.", "1", 1},          // no decimals: no point
        {3, 2, false, "-1", "1", 1},         // no sign allowed
        {3, 2, true, "1a,", "1,", 1},        // letters never; the separator always
        {5, 0, false, " 12 ", " 12 ", 0},
    };
    for (const Case& c : cases) {
      beeps.clear();
      HWND edit = 0;
      std::string text;
      gui.OnGui([&] {
        HWND form = CreateFormWindow("Numbers", 10, 10, 300, 100, 870);
        edit = CreateControlWindow(form, "Edit", 5, window::WS_TABSTOP, 10, 10, 200, 24, "",
                                   input::NumericRecord(c.integers, c.decimals, c.sign));
        // The driver types into whatever window has the focus, so the edit box must have it before
        // the first key.
        window::SetFocus(edit);
        window::InputDriver().Type(c.typed);
      });
      // Typing only places the keys in the input queue. They are handled after the lambda has
      // returned, so the text is not complete until the thread has settled.
      input::Settle(gui);
      gui.OnGui([&] {
        text = window::GetWindowText(edit);
        DestroyForm(CKazRuntimeApp::GetFormWindow(edit));
      });
      EXPECT_EQ(text, c.text) << c.typed;
      EXPECT_EQ(beeps.size(), c.beeps) << c.typed;
      for (uint32_t b : beeps) EXPECT_EQ(b, 0x30u);  // MB_ICONEXCLAMATION
    }

    // The whole text takes part in the check, however long: with 135 integer digits, the
    // 136th digit is refused.
    beeps.clear();
    std::string text;
    gui.OnGui([&] {
      HWND form = CreateFormWindow("Long", 10, 10, 300, 100, 870);
      // Without ES_AUTOHSCROLL a single-line edit box stops accepting text at its visible width,
      // and the 200-pixel box would refuse digits long before the numeric check does.
      HWND edit = CreateControlWindow(form, "Edit", 5, window::ES_AUTOHSCROLL, 10, 10, 200, 24, "",
                                      input::NumericRecord(135, 0, false));
      window::SetFocus(edit);
      window::InputDriver().Type(std::string(140, '7'));
    });
    input::Settle(gui);
    gui.OnGui([&] { text = window::GetWindowText(window::GetFocus()); });
    EXPECT_EQ(text, std::string(135, '7'));
    // 140 digits are typed and 135 allowed, so the last five are refused one by one with a beep
    // each.
    EXPECT_EQ(beeps.size(), 5u);
  }
  // The recorder refers to a vector of this test, so it is taken out before the vector ends.
  SetBeepRecorder({});
}

// With EnableEditBoxInsertKey on, the toggle state of the Insert key chooses the mode: not toggled
// means overwrite. Typing X before "abc" then gives "Xbc", and with Insert toggled it gives
// "Xabc". If text is selected, X replaces just the selection.
TEST(ControlProcedures, OverwriteModeReplacesTheCharacterAfterTheCaret) {
  GuiThread gui("[KAZRT]\nEnableEditBoxInsertKey=TRUE\n");
  struct Case {
    bool insertToggled;
    uint32_t selStart, selEnd;
    std::string text;
  } cases[] = {{false, 0, 0, "Xbc"}, {true, 0, 0, "Xabc"}, {false, 1, 3, "aX"}};
  for (const Case& c : cases) {
    std::string text;
    gui.OnGui([&] {
      HWND form = CreateFormWindow("Overwrite", 10, 10, 300, 100, 870);
      HWND edit = CreateControlWindow(form, "Edit", 5, 0, 10, 10, 200, 24, "abc", std::make_unique<CKazEditBoxData>());
      window::SetFocus(edit);
      window::SendMessage(edit, window::EM_SETSEL, c.selStart, c.selEnd);
      uint8_t keys[256];
      window::GetKeyboardState(keys);
      // The lowest bit of a key's state is its toggle, so 1 means switched on without being held
      // down. The whole state is read first and written back, which leaves the other keys as they
      // were.
      keys[window::VK_INSERT] = c.insertToggled ? 1 : 0;
      window::SetKeyboardState(keys);
      window::InputDriver().Type("X");
    });
    input::Settle(gui);
    gui.OnGui([&] {
      text = window::GetWindowText(window::GetFocus());
      uint8_t keys[256];
      window::GetKeyboardState(keys);
      // The toggle belongs to the thread's keyboard state and not to the form, so it is switched
      // off again before the next case.
      keys[window::VK_INSERT] = 0;
      window::SetKeyboardState(keys);
    });
    EXPECT_EQ(text, c.text) << c.insertToggled << c.selStart;
  }
}

// Presses one key in different controls and compares the control events queued for it. In Alt mode
// 0 the system key messages are reported as they are; in modes 1 and 2 each is followed by its
// plain counterpart. A letter in a drop-down list gives two character events, one in each case of
// the letter.
TEST(ControlProcedures, KeyEventsByControlAndAltKeyMode) {
  GuiThread gui("");
  using input::Key;
  const UINT kd = window::WM_KEYDOWN, ku = window::WM_KEYUP, ch = window::WM_CHAR;
  const UINT sd = window::WM_SYSKEYDOWN, su = window::WM_SYSKEYUP;
  struct Case {
    const char* what;
    const char* className;
    uint32_t style;
    int32_t altMode;
    bool alt;
    int vk;
    std::vector<uint32_t> events;  // the control events of the key
    std::string text;              // the edit box's text afterwards ("-": not an edit)
  } cases[] = {
      {"a letter in an edit box", "Edit", 0, 0, false, 'A', {Key(kd, 'A'), Key(ch, 'a'), Key(ku, 'A')}, "a"},
      {"Enter in a single-line edit", "Edit", 0, 0, false, window::VK_RETURN,
       {Key(kd, 13), Key(ch, 13), Key(ku, 13)}, ""},
      {"a letter in a drop-down list", "ComboBox", window::CBS_DROPDOWNLIST, 0, false, 'B',
       {Key(kd, 'B'), Key(ch, 'b'), Key(ch, 'B'), Key(ku, 'B')}, "-"},
      {"Alt mode 0 on an edit", "Edit", 0, 0, true, 'X', {Key(sd, 'X'), Key(su, 'X')}, ""},
      {"Alt mode 1 on an edit", "Edit", 0, 1, true, 'X', {Key(sd, 'X'), Key(kd, 'X'), Key(su, 'X'), Key(ku, 'X')}, ""},
      {"Alt mode 2 on a list box", "ListBox", 0, 2, true, 'X',
       {Key(sd, 'X'), Key(kd, 'X'), Key(su, 'X'), Key(ku, 'X')}, "-"},
  };
  for (const Case& c : cases) {
    HWND control = 0;
    gui.OnGui([&] {
      HWND form = CreateFormWindow("Keys", 10, 10, 300, 200, 870);
      // The Alt mode is a field of the form, not of the control, and so applies to the controls on
      // it.
      App().FormObject(form)->altKeyMode = c.altMode;
      std::unique_ptr<CKazStdCtlData> record;
      if (std::string(c.className) == "Edit") record = std::make_unique<CKazEditBoxData>();
      if (std::string(c.className) == "ComboBox") record = std::make_unique<CKazComboBoxData>();
      if (std::string(c.className) == "ListBox") record = std::make_unique<CKazListBoxData>();
      // The record's type has to match the window class. Ownership moves into the call, so the
      // record must not be used through this pointer afterwards.
      control = CreateControlWindow(form, c.className, 5, c.style, 10, 10, 200, 100, "", std::move(record));
      window::SetFocus(control);
      // Setting the focus can itself queue events. They are discarded so that only the key's own
      // remain.
      App().queue.DiscardAll();
      window::InputDriver d;
      if (c.alt) d.KeyDown(window::VK_MENU);
      d.Press(c.vk);
      if (c.alt) d.KeyUp(window::VK_MENU);
    });
    input::Settle(gui);
    std::vector<KazStdMsg> events = input::TakeEvents(gui);
    std::vector<uint32_t> got;
    for (const KazStdMsg& m : events) {
      uint32_t low = m.wParam & 0xFFFF;
      // Only events whose low word is the tested key are kept, as a virtual key or as its
      // lower-case character. This leaves out the events of the Alt key, which is held around the
      // press.
      if (m.message == WM_APP_KAZ_CONTROL_EVENT && (low == static_cast<uint32_t>(c.vk) ||
                                                    low == static_cast<uint32_t>(std::tolower(c.vk)))) {
        got.push_back(m.wParam);
        EXPECT_EQ(m.lParam, control) << c.what;
      }
    }
    EXPECT_EQ(got, c.events) << c.what;
    if (std::string(c.text) != "-") {
      std::string text;
      gui.OnGui([&] { text = window::GetWindowText(control); });
      EXPECT_EQ(text, c.text) << c.what;
    }
    gui.OnGui([&] { DestroyForm(CKazRuntimeApp::GetFormWindow(control)); });
  }
}

// The runtime keeps a copy of a bar's settings in its own record by watching the messages sent to
// the control. The test sends only messages and reads only the record, so a message that is no
// longer watched shows up as a value left behind.
TEST(ControlProcedures, MirrorsOfProgressAndTrackBars) {
  GuiThread gui("");
  int32_t minimum = -1, maximum = -1, position = -1, step = -1;
  int32_t ticks = 0;
  gui.OnGui([&] {
    HWND form = CreateFormWindow("Bars", 10, 10, 300, 200, 870);
    HWND bar = CreateControlWindow(form, "msctls_progress32", 5, 0, 10, 10, 200, 20, "",
                                   std::make_unique<CKazProgressBarData>());
    HWND track = CreateControlWindow(form, "msctls_trackbar32", 6, 0, 10, 40, 200, 30, "",
                                     std::make_unique<CKazTrackBarData>());
    // The range travels in one parameter, the minimum in the low word and the maximum in the high
    // word.
    window::SendMessage(bar, window::PBM_SETRANGE, 0, (100 << 16) | 0);
    window::SendMessage(bar, window::PBM_SETPOS, 10, 0);
    window::SendMessage(bar, window::PBM_SETSTEP, 5, 0);
    window::SendMessage(bar, window::PBM_STEPIT, 0, 0);
    // Two steps of 5 from position 10 end at 20. This checks that the record follows a relative
    // move too, where the new position is not in the message.
    window::SendMessage(bar, window::PBM_STEPIT, 0, 0);
    window::SendMessage(track, window::TBM_SETTICFREQ, 7, 0);
    const auto* progress = App().Find<CKazProgressBarData>(bar, kProgressBarData);
    minimum = progress->minimum;
    maximum = progress->maximum;
    position = progress->position;
    step = progress->step;
    ticks = App().Find<CKazTrackBarData>(track, kTrackBarData)->tickFrequency;
    // Destroying the form also destroys the records of its controls, so the values are copied out
    // first.
    DestroyForm(form);
  });
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, 100);
  EXPECT_EQ(position, 20);
  EXPECT_EQ(step, 5);
  EXPECT_EQ(ticks, 7);
}

// Sends the standard status bar messages and checks the record after each one. Part widths, the
// border style of each part and the simple text are stored separately, and changing the number of
// parts must keep the selected part within range.
TEST(ControlProcedures, TheStatusBarKeepsItsPartsAndTextsInItsRecord) {
  GuiThread gui("");
  gui.OnGui([&] {
    HWND form = CreateFormWindow("Status", 10, 10, 400, 200, 870);
    HWND bar = CreateControlWindow(form, "msctls_statusbar32", 9, 0, 0, 170, 400, 24, "",
                                   std::make_unique<CKazStatusbarData>());
    auto* r = App().Find<CKazStatusbarData>(bar, kStatusbarData);
    ASSERT_NE(r, nullptr);
    r->currentSection = 2;
    // The message gives the right edge of each part, while the record stores widths. So 100, 250,
    // -1 becomes 100, 250 - 100 = 150, and -1, which stays as it is because it means up to the end
    // of the bar.
    const int32_t three[] = {100, 250, -1};
    window::SendMessage(bar, window::SB_SETPARTS, 3, reinterpret_cast<LPARAM>(three));
    EXPECT_EQ(r->sectionCount, 3);
    EXPECT_EQ(r->sectionWidths, (std::vector<int32_t>{100, 150, -1}));
    EXPECT_EQ(r->currentSection, 2);
    // The low byte of wParam is the part, here 1, and the bits above it give the drawing style.
    // 0x200 is the raised style, so only the second element of the pop-out list changes.
    window::SendMessage(bar, window::SB_SETTEXTA, 1 | 0x200, reinterpret_cast<LPARAM>("Two"));
    EXPECT_EQ(r->sectionPopout, (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(r->sectionNoBorders, (std::vector<int32_t>{0, 0, 0}));
    // Part 255 is the bar's simple mode. Its text and style go to fields of their own, and the
    // numbered parts are not touched.
    window::SendMessage(bar, window::SB_SETTEXTA, 0xFF | 0x100, reinterpret_cast<LPARAM>("Ready"));
    EXPECT_EQ(r->simpleNoBorders, 1);
    EXPECT_EQ(r->simplePopout, 0);
    EXPECT_EQ(r->simpleText, "Ready");
    const int32_t two[] = {120, -1};
    window::SendMessage(bar, window::SB_SETPARTS, 2, reinterpret_cast<LPARAM>(two));
    EXPECT_EQ(r->sectionCount, 2);
    // Part 2 was selected and only parts 0 and 1 remain, so the selection moves down to the last
    // one.
    EXPECT_EQ(r->currentSection, 1);  // the selected part lies within the parts
    EXPECT_EQ(r->sectionWidths[0], 120);
    EXPECT_EQ(r->sectionWidths[1], -1);
    EXPECT_EQ(r->sectionPopout[1], 1);  // kept
    DestroyForm(form);
  });
}

// Presses one key combination per case on a form with a default button, a cancel button, a menu
// and a toolbar, and collects the commands the program would see. Whether a button was really
// pressed or the form just received the command is told apart by the mouse events that a simulated
// press leaves.
TEST(Keyboard, DefaultCancelButtonsAndAcceleratorsOfEveryKind) {
  struct Case {
    const char* what;
    const char* settings;
    std::vector<int> modifiers;  // keys held
    int vk;
    int focus;                   // typed into 0 the edit box, 1 the push button 3, 2 a multi-line edit
    std::vector<uint32_t> commands;  // the WM_COMMAND wParams queued
    bool buttonClickedItself;    // mouse events of the pressed button
  } cases[] = {
      {"Enter presses the default button", "", {}, window::VK_RETURN, 0, {1}, true},
      {"old style: the form gets the command", "[Version Compatibility]\nEnableOldStyleAccelMode=TRUE\n", {},
       window::VK_RETURN, 0, {1}, false},
      {"Shift+Enter does not", "", {window::VK_SHIFT}, window::VK_RETURN, 0, {}, false},
      {"Escape presses the cancel button", "", {}, window::VK_ESCAPE, 0, {2}, true},
      {"Enter on a push button clicks it", "", {}, window::VK_RETURN, 1, {3}, false},
      {"Ctrl+M chooses a menu item", "", {window::VK_CONTROL}, 'M', 0, {100}, false},
      {"Ctrl+D: a disabled item lets the next entry fire", "", {window::VK_CONTROL}, 'D', 0, {3}, true},
      {"Alt+S fires on the character", "", {window::VK_MENU}, 'S', 0, {3}, true},
      {"Alt+Shift+S fires the same entry", "", {window::VK_MENU, window::VK_SHIFT}, 'S', 0, {3}, true},
      {"Ctrl+T a toolbar button", "", {window::VK_CONTROL}, 'T', 0, {5}, false},
      {"Enter in a multi-line edit that wants it", "", {}, window::VK_RETURN, 2, {}, false},
  };
  for (const Case& c : cases) {
    // The settings are read when the runtime starts, so each case needs a GUI thread of its own.
    GuiThread gui(c.settings);
    HWND toolbar = 0, button = 0;
    std::string multiText;
    gui.OnGui([&] {
      HWND form = CreateFormWindow("Accelerators", 10, 10, 400, 300, 870);
      CKazFormWnd* f = App().FormObject(form);
      HWND edit = CreateControlWindow(form, "Edit", 10, window::WS_TABSTOP, 10, 10, 100, 24, "",
                                      std::make_unique<CKazEditBoxData>());
      f->defaultButton = CreateControlWindow(form, "Button", 1, window::BS_DEFPUSHBUTTON, 10, 50, 60, 24, "OK",
                                             std::make_unique<CKazButtonData>());
      f->cancelButton = CreateControlWindow(form, "Button", 2, window::BS_PUSHBUTTON, 80, 50, 60, 24, "Cancel",
                                            std::make_unique<CKazButtonData>());
      button = CreateControlWindow(form, "Button", 3, window::BS_PUSHBUTTON, 150, 50, 60, 24, "Do",
                                   std::make_unique<CKazButtonData>());
      toolbar = CreateControlWindow(form, "ToolbarWindow32", 4, 0, 0, 100, 400, 30, "",
                                    std::make_unique<CKazToolbarData>());
      window::HMENU menu = window::CreateMenu();
      window::AppendMenu(menu, window::MF_STRING, 100, "Open");
      window::AppendMenu(menu, window::MF_STRING | window::MF_GRAYED | window::MF_DISABLED, 101, "Closed");
      window::SetMenu(form, menu);
      // The first field holds the modifiers, 1 for Ctrl and 4 for Alt here; the second is the key
      // and the third the kind of target: 0 a menu item, 1 a button, 3 a toolbar. Entries are
      // tried in order: for Ctrl+D the first match is the greyed item 101, so the search goes on
      // to the button below it.
      f->accelerators = {
          AcceleratorEntry{1, 'M', 0, 100, menu, -1},
          AcceleratorEntry{1, 'D', 0, 101, menu, -1},
          AcceleratorEntry{1, 'D', 1, button, 0, -1},
          AcceleratorEntry{4, 's', 1, button, 0, -1},
          AcceleratorEntry{1, 'T', 3, toolbar, 0, 4},
      };
      HWND multi = CreateControlWindow(form, "Edit", 11, window::ES_MULTILINE | window::ES_WANTRETURN, 10, 150, 200,
                                       60, "", std::make_unique<CKazEditBoxData>());
      // The focus decides how Enter is treated: an edit box passes it to the default button, a
      // push button is clicked itself, and a multi-line edit with ES_WANTRETURN keeps it as text.
      window::SetFocus(c.focus == 1 ? button : c.focus == 2 ? multi : edit);
      App().queue.DiscardAll();
      window::InputDriver d;
      for (int m : c.modifiers) d.KeyDown(m);
      d.Press(c.vk);
      // Modifiers are released in the reverse order of pressing, so the combination holds until
      // the key itself is up.
      for (auto it = c.modifiers.rbegin(); it != c.modifiers.rend(); ++it) d.KeyUp(*it);
    });
    input::Settle(gui);
    gui.OnGui([&] { multiText = window::GetWindowText(window::GetDlgItem(window::GetParent(button), 11)); });
    EXPECT_EQ(multiText, c.focus == 2 ? "\r\n" : "") << c.what;  // a new line instead
    std::vector<KazStdMsg> events = input::TakeEvents(gui);
    std::vector<uint32_t> commands;
    bool mouse = false;
    for (const KazStdMsg& m : events) {
      // Edit boxes also report through WM_COMMAND, with a notification code in the high word. Only
      // the value 0, which menu choices and button clicks have, counts as a command here.
      if (m.message == window::WM_COMMAND && (m.wParam >> 16) == 0) {
        commands.push_back(m.wParam);
        if (m.wParam == 5) {
          EXPECT_EQ(m.lParam, toolbar);
        }
      }
      mouse = mouse || m.message == WM_APP_KAZ_MOUSE_EVENT;
    }
    EXPECT_EQ(commands, c.commands) << c.what;
    EXPECT_EQ(mouse, c.buttonClickedItself) << c.what;
  }
}

// An accelerator can select a page of a tab control. The cases share one form and build on each
// other: the first Ctrl+P moves to page 2, the second finds that page selected already and reports
// nothing, and Ctrl+Q aims at a disabled page and leaves the selection at 2.
TEST(Keyboard, TabPageAcceleratorsSelectThePageAndADisabledPageStopsTheSearch) {
  GuiThread gui("");
  HWND tab = 0, button = 0;
  gui.OnGui([&] {
    HWND form = CreateFormWindow("Pages", 10, 10, 400, 300, 870);
    CKazFormWnd* f = App().FormObject(form);
    HWND edit = CreateControlWindow(form, "Edit", 10, window::WS_TABSTOP, 10, 10, 100, 24, "",
                                    std::make_unique<CKazEditBoxData>());
    tab = CreateControlWindow(form, "SysTabControl32", 7, 0, 10, 100, 300, 100, "", std::make_unique<CKazTabData>());
    for (const char* page : {"One", "Two", "Three"}) {
      window::TCITEM item;
      item.mask = window::TCIF_TEXT;
      item.pszText = const_cast<char*>(page);
      // Index 9 is past the end each time, so the pages are appended and keep the order of the
      // list.
      window::SendMessage(tab, window::TCM_INSERTITEM, 9, reinterpret_cast<LPARAM>(&item));
    }
    auto* t = App().Find<CKazTabData>(tab, kTabControlData);
    // The pages were added straight to the control, so the count and the enabled flags that the
    // accelerator code reads are filled in by hand. Page 1 is the disabled one.
    t->tabCount = 3;
    t->pageEnabled = {1, 0, 1};
    button = CreateControlWindow(form, "Button", 3, window::BS_PUSHBUTTON, 150, 50, 60, 24, "Do",
                                 std::make_unique<CKazButtonData>());
    f->accelerators = {AcceleratorEntry{1, 'P', 2, tab, 0, 2}, AcceleratorEntry{1, 'Q', 2, tab, 0, 1},
                       AcceleratorEntry{1, 'Q', 1, button, 0, -1}};
    window::SetFocus(edit);
  });
  struct Case {
    int vk;
    int32_t page;  // the selection afterwards
    // These are the codes of TCN_SELCHANGE (-551) and TCN_SELCHANGING (-552). The program gets
    // them in this order, and the checks depend on it.
    std::vector<int32_t> notifications;
    bool buttonPressed;
  } cases[] = {{'P', 2, {-551, -552}, false},
               {'P', 2, {}, false},     // already selected: consumed, nothing reported
               {'Q', 2, {}, false}};    // page 1 is disabled: the later button entry is not tried
  for (const Case& c : cases) {
    gui.OnGui([&] {
      App().queue.DiscardAll();
      window::InputDriver in;
      in.KeyDown(window::VK_CONTROL);
      in.Press(c.vk);
      in.KeyUp(window::VK_CONTROL);
    });
    input::Settle(gui);
    int32_t selection = -1;
    gui.OnGui([&] { selection = static_cast<int32_t>(window::SendMessage(tab, window::TCM_GETCURSEL, 0, 0)); });
    std::vector<int32_t> codes;
    bool pressed = false;
    for (const KazStdMsg& m : input::TakeEvents(gui)) {
      if (m.message == window::WM_NOTIFY && m.payload.size() >= 24) {
        std::string payload(m.payload.begin(), m.payload.end());
        // A notification's payload has the control's window in its first field and the code in its
        // third. The code is read as 64 bits and cast to 32 so that the negative number comes
        // back.
        if (Big64(payload, 0) == tab) codes.push_back(static_cast<int32_t>(Big64(payload, 16)));
      }
      pressed = pressed || (m.message == window::WM_COMMAND && m.lParam == button);
    }
    EXPECT_EQ(selection, c.page) << static_cast<char>(c.vk);
    EXPECT_EQ(codes, c.notifications) << static_cast<char>(c.vk);
    EXPECT_EQ(pressed, c.buttonPressed) << static_cast<char>(c.vk);
  }
}

// Tab moves the focus only to controls that are visible, enabled, marked as tab stops and willing
// to take it. Of the seven controls, the first and fifth edit boxes and the last tab control
// qualify, and the walk wraps round at both ends. Ctrl+Tab stays on the control and turns its
// pages instead.
TEST(Keyboard, TabWalksTheTabOrderAndCtrlTabTurnsPages) {
  GuiThread gui("[Version Compatibility]\nEnableControlEventsOnTabKey=TRUE\n");
  HWND form = 0, a = 0, hidden = 0, disabled = 0, noStop = 0, d = 0, never = 0, tab = 0;
  gui.OnGui([&] {
    form = CreateFormWindow("Tabs", 10, 10, 400, 300, 870);
    CKazFormWnd* f = App().FormObject(form);
    f->formFlags = 1;  // DialogMotion
    auto edit = [&](int id, uint32_t style, int y) {
      return CreateControlWindow(form, "Edit", id, style, 10, y, 100, 20, "", std::make_unique<CKazEditBoxData>());
    };
    a = edit(1, window::WS_TABSTOP, 10);
    hidden = edit(2, window::WS_TABSTOP, 40);
    window::ShowWindow(hidden, window::SW_HIDE);
    disabled = edit(3, window::WS_TABSTOP, 70);
    window::EnableWindow(disabled, false);
    noStop = edit(4, 0, 100);
    d = edit(5, window::WS_TABSTOP, 130);
    // This tab control is a tab stop, but TCS_FOCUSNEVER means it never takes the focus. The walk
    // from the fifth control must therefore pass over it to the next one.
    never = CreateControlWindow(form, "SysTabControl32", 6, window::WS_TABSTOP | window::TCS_FOCUSNEVER, 200, 10, 150,
                                60, "", std::make_unique<CKazTabData>());
    tab = CreateControlWindow(form, "SysTabControl32", 7, window::WS_TABSTOP, 200, 100, 150, 60, "",
                              std::make_unique<CKazTabData>());
    for (const char* page : {"One", "Two", "Three"}) {
      window::TCITEM item;
      item.mask = window::TCIF_TEXT;
      item.pszText = const_cast<char*>(page);
      window::SendMessage(tab, window::TCM_INSERTITEM, 9, reinterpret_cast<LPARAM>(&item));
    }
    App().Find<CKazTabData>(tab, kTabControlData)->tabCount = 3;
  });
  // Puts the focus on a control, presses Tab with the given modifiers and returns the window that
  // has the focus afterwards. The events of the press stay in the queue, so a caller can examine
  // them with TakeEvents.
  auto focusAfter = [&](HWND start, std::vector<int> modifiers) {
    HWND focus = 0;
    gui.OnGui([&] {
      window::SetFocus(start);
      // The discard comes after SetFocus and before the key, so the queue then holds only what the
      // Tab press caused.
      App().queue.DiscardAll();
      window::InputDriver in;
      for (int m : modifiers) in.KeyDown(m);
      in.KeyDown(window::VK_TAB);
    });
    // The key is released once the focus has moved, as a person's is.
    input::Settle(gui);
    gui.OnGui([&] {
      window::InputDriver in;
      in.KeyUp(window::VK_TAB);
      for (int m : modifiers) in.KeyUp(m);
    });
    input::Settle(gui);
    gui.OnGui([&] { focus = window::GetFocus(); });
    return focus;
  };
  struct Walk {
    HWND start;
    bool shift;
    HWND focus;
  } walks[] = {{a, false, d}, {d, false, tab}, {tab, false, a}, {a, true, tab}, {d, true, a}};
  for (const Walk& w : walks) {
    EXPECT_EQ(focusAfter(w.start, w.shift ? std::vector<int>{window::VK_SHIFT} : std::vector<int>{}), w.focus)
        << w.start << (w.shift ? " back" : "");
  }
  // The Tab that moved the focus is reported for the control that had it.
  focusAfter(a, {});
  std::vector<KazStdMsg> events = input::TakeEvents(gui);
  std::vector<uint32_t> tabs;
  for (const KazStdMsg& m : events) {
    if (m.message == WM_APP_KAZ_CONTROL_EVENT && (m.wParam & 0xFFFF) == 9 && m.lParam == a) tabs.push_back(m.wParam);
  }
  // There is no key-up event in the list: the key is released after the focus has moved, so the
  // release belongs to the next control.
  EXPECT_EQ(tabs, (std::vector<uint32_t>{input::Key(window::WM_KEYDOWN, 9), input::Key(window::WM_CHAR, 9)}));

  // Ctrl+Tab on the focused tab control: from the last page to the first, Ctrl+Shift+Tab back.
  struct Page {
    // The turning wraps at both ends of the three pages: from 2 forward to 0, and from 0 back to
    // 2.
    int32_t from;
    bool shift;
    int32_t to;
  } pages[] = {{2, false, 0}, {0, true, 2}, {0, false, 1}};
  for (const Page& p : pages) {
    // Setting the page by message is the starting position only. focusAfter empties the queue
    // after it, so the two codes expected below come from the key.
    gui.OnGui([&] { window::SendMessage(tab, window::TCM_SETCURSEL, static_cast<WPARAM>(p.from), 0); });
    HWND focus = focusAfter(tab, p.shift ? std::vector<int>{window::VK_CONTROL, window::VK_SHIFT}
                                         : std::vector<int>{window::VK_CONTROL});
    EXPECT_EQ(focus, tab);
    int32_t selection = -1;
    gui.OnGui([&] { selection = static_cast<int32_t>(window::SendMessage(tab, window::TCM_GETCURSEL, 0, 0)); });
    EXPECT_EQ(selection, p.to) << p.from;
    std::vector<int32_t> codes;
    for (const KazStdMsg& m : input::TakeEvents(gui)) {
      if (m.message == window::WM_NOTIFY && m.payload.size() >= 24) {
        std::string payload(m.payload.begin(), m.payload.end());
        auto code = static_cast<int32_t>(Big64(payload, 16));
        if (Big64(payload, 0) == tab && code != -550) codes.push_back(code);  // not the keys' TCN_KEYDOWN
      }
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{-551, -552})) << p.from;
  }
}

namespace input {

// What the program learns of focus changes: edit boxes by their EN_ notifications (WM_COMMAND
// high words 0x100 and 0x200), buttons by control events 7 and 8.
std::vector<std::string> FocusReports(const std::vector<KazStdMsg>& events, HWND edit, HWND button) {
  std::vector<std::string> out;
  for (const KazStdMsg& m : events) {
    // The edit box is recognised by its handle and the code in the high word, because the low word
    // holds its identifier. The button's events are compared as whole values, with a low word of
    // 0.
    if (m.message == window::WM_COMMAND && m.lParam == edit) {
      if ((m.wParam >> 16) == 0x100) out.push_back("A got");
      if ((m.wParam >> 16) == 0x200) out.push_back("A lost");
    }
    if (m.message == WM_APP_KAZ_CONTROL_EVENT && m.lParam == button) {
      if (m.wParam == 7u << 16) out.push_back("C got");
      if (m.wParam == 8u << 16) out.push_back("C lost");
    }
  }
  return out;
}

}  // namespace input

// A lost focus is not always reported at once. When the focus leaves for a window outside the
// form, the report is held back; if it returns to the same control, the program hears of neither
// change. If it returns to a different control, the held report comes first, as in "C lost", "A
// got". Two settings turn the holding off, one for other windows and one for other applications.
TEST(Focus, HeldBackLostFocusByScenarioAndSetting) {
  enum Scenario { kWithinForm, kOtherWindow, kAppSwitch, kButtonToOtherWindowAndBack, kNestedForm };
  struct Case {
    const char* what;
    Scenario scenario;
    const char* settings;
    std::vector<std::string> reports;
  } cases[] = {
      {"Tab from A to C", kWithinForm, "", {"A lost", "C got"}},
      {"a window outside the form and back", kOtherWindow, "", {}},
      {"a window outside the form and back, non-child events", kOtherWindow,
       "[Version Compatibility]\nEnableNonChildLostFocusEvents=TRUE\n", {"A lost", "A got"}},
      {"another application and back", kAppSwitch, "", {}},
      {"another application and back, app-switch events", kAppSwitch,
       "[Version Compatibility]\nEnableAppSwitchLostFocusEvents=TRUE\n", {"A lost", "A got"}},
      {"a button: a window outside, then the edit box", kButtonToOtherWindowAndBack, "", {"C lost", "A got"}},
      {"an edit box of a form nested in the form", kNestedForm, "", {"A lost"}},
  };
  for (const Case& c : cases) {
    GuiThread gui(c.settings);
    HWND form = 0, a = 0, button = 0, outside = 0, nested = 0;
    gui.OnGui([&] {
      form = CreateFormWindow("Focus", 10, 10, 400, 300, 870);
      App().FormObject(form)->formFlags = 1;
      a = CreateControlWindow(form, "Edit", 1, window::WS_TABSTOP, 10, 10, 100, 20, "",
                              std::make_unique<CKazEditBoxData>());
      button = CreateControlWindow(form, "Button", 2, window::WS_TABSTOP | window::BS_PUSHBUTTON, 10, 40, 60, 24, "C",
                                   std::make_unique<CKazButtonData>());
      // The last argument makes this a form inside the first one. Its edit box has the same
      // identifier as A, so the reports must be told apart by window handle.
      HWND nestedForm = CreateFormWindow("Inner", 150, 10, 200, 100, 870, form);
      nested = CreateControlWindow(nestedForm, "Edit", 1, window::WS_TABSTOP, 10, 10, 100, 20, "",
                                   std::make_unique<CKazEditBoxData>());
      // This window has no parent and was not made by the runtime's builders, so it stands for
      // something outside the form.
      outside = window::CreateWindowEx(0, "Edit", "", window::WS_OVERLAPPEDWINDOW | window::WS_VISIBLE, 500, 10, 100,
                                       50, 0, 0);
      window::SetActiveWindow(form);
      window::SetFocus(c.scenario == kButtonToOtherWindowAndBack ? button : a);
    });
    input::Settle(gui);
    // The events of giving the first focus are taken and thrown away, since the expected reports
    // begin with the scenario.
    input::TakeEvents(gui);
    gui.OnGui([&] {
      window::InputDriver in;
      switch (c.scenario) {
        case kWithinForm: in.Press(window::VK_TAB); break;
        case kOtherWindow:
          window::SetActiveWindow(outside);
          window::SetFocus(outside);
          window::SetActiveWindow(form);
          window::SetFocus(a);
          break;
        case kAppSwitch:
          in.SwitchAway();
          in.SwitchBack(form);
          break;
        case kButtonToOtherWindowAndBack:
          window::SetActiveWindow(outside);
          window::SetFocus(outside);
          window::SetActiveWindow(form);
          window::SetFocus(a);
          break;
        case kNestedForm: window::SetFocus(nested); break;
      }
    });
    input::Settle(gui);
    HWND focus = 0;
    gui.OnGui([&] { focus = window::GetFocus(); });
    if (c.scenario == kAppSwitch) {
      EXPECT_EQ(focus, a) << c.what;  // the focus is restored on activation
    }
    EXPECT_EQ(input::FocusReports(input::TakeEvents(gui), a, button), c.reports) << c.what;
    // The outside window belongs to no form, so nothing else would destroy it.
    gui.OnGui([&] { window::DestroyWindow(outside); });
  }
}

// Giving the focus to an automatic radio button by program also clicks it if it is not yet
// checked, so it becomes checked and the program gets the command. A button already checked and a
// check box only receive the focus.
TEST(Focus, SetControlFocusClicksAnUncheckedRadioButtonOnly) {
  GuiThread gui("");
  struct Case {
    uint32_t style;
    bool checked;
    bool click;
  } cases[] = {{window::BS_AUTORADIOBUTTON, false, true},
               {window::BS_AUTORADIOBUTTON, true, false},
               {window::BS_AUTOCHECKBOX, false, false}};
  for (const Case& c : cases) {
    HWND button = 0;
    gui.OnGui([&] {
      HWND form = CreateFormWindow("Radio", 10, 10, 300, 100, 870);
      button = CreateControlWindow(form, "Button", 4, c.style | window::WS_TABSTOP, 10, 10, 100, 20, "R",
                                   std::make_unique<CKazButtonData>());
      window::SendMessage(button, window::BM_SETCHECK, c.checked ? 1 : 0, 0);
      App().queue.DiscardAll();
      App().SetControlFocus(button);
    });
    input::Settle(gui);
    bool clicked = false;
    int64_t check = 0;
    for (const KazStdMsg& m : input::TakeEvents(gui)) {
      // A click arrives as WM_COMMAND with the identifier 4 and a high word of 0, so comparing the
      // whole wParam leaves out other notifications of the button.
      clicked = clicked || (m.message == window::WM_COMMAND && m.wParam == 4 && m.lParam == button);
    }
    gui.OnGui([&] {
      check = window::SendMessage(button, window::BM_GETCHECK, 0, 0);
      EXPECT_EQ(window::GetFocus(), button);
      DestroyForm(CKazRuntimeApp::GetFormWindow(button));
    });
    EXPECT_EQ(clicked, c.click) << c.style << c.checked;
    EXPECT_EQ(check != 0, c.checked || c.click) << c.style << c.checked;
  }
}

// Each step works on the state the previous one left, so the order of the table is part of the
// test. After every step the stack, its top form, the active window and the modal flag of both
// forms must agree. A refused push or pop returns 0 and changes nothing.
TEST(ModalStack, PushPopAndClearInTheirOrders) {
  GuiThread gui("");
  gui.OnGui([&] {
    CKazRuntimeApp& app = App();
    HWND before = CreateFormWindow("Before", 10, 10, 100, 100, 870);
    HWND a = CreateFormWindow("A", 120, 10, 100, 100, 870);
    HWND b = CreateFormWindow("B", 230, 10, 100, 100, 870);
    HWND plain = window::CreateWindowEx(0, "Static", "", window::WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, 0, 0);
    auto modal = [&](HWND f) { return app.FormObject(f)->modal; };
    struct Step {
      const char* what;
      std::function<int()> op;
      int result;
      std::vector<HWND> stack;
      HWND active;  // 0: not checked
    };
    // The window that is active before the first push is the one to return to when the stack
    // becomes empty, so it has to be set before the steps run.
    window::SetActiveWindow(before);
    // Taking A out from below B leaves B on top and active. When B goes too, the active window is
    // the one from before the first push and not A. Clearing empties the stack at once and leaves
    // B active.
    std::vector<Step> steps = {
        {"push A", [&] { return app.PushModalWindow(a); }, 1, {a}, a},
        {"push B", [&] { return app.PushModalWindow(b); }, 1, {a, b}, b},
        {"pop B", [&] { return app.PopModalWindow(b); }, 1, {a}, a},
        {"pop A", [&] { return app.PopModalWindow(a); }, 1, {}, before},
        {"push A again", [&] { return app.PushModalWindow(a); }, 1, {a}, a},
        {"push B", [&] { return app.PushModalWindow(b); }, 1, {a, b}, b},
        {"pop A below B", [&] { return app.PopModalWindow(a); }, 1, {b}, b},
        {"pop B", [&] { return app.PopModalWindow(b); }, 1, {}, before},
        {"push A", [&] { return app.PushModalWindow(a); }, 1, {a}, a},
        {"push A twice", [&] { return app.PushModalWindow(a); }, 0, {a}, a},
        {"pop A", [&] { return app.PopModalWindow(a); }, 1, {}, before},
        {"pop A, not stacked", [&] { return app.PopModalWindow(a); }, 0, {}, 0},
        {"push a window without form", [&] { return app.PushModalWindow(plain); }, 0, {}, 0},
        {"push A", [&] { return app.PushModalWindow(a); }, 1, {a}, a},
        {"push B", [&] { return app.PushModalWindow(b); }, 1, {a, b}, b},
        {"clear", [&] { return app.ClearModalStack(); }, 1, {}, b},  // activates nothing
    };
    for (const Step& s : steps) {
      EXPECT_EQ(s.op(), s.result) << s.what;
      EXPECT_EQ(app.modalStack, s.stack) << s.what;
      // The modal form is the one on top of the stack, and 0 when there is none.
      EXPECT_EQ(app.ModalForm(), s.stack.empty() ? 0 : s.stack.back()) << s.what;
      if (s.active != 0) {
        EXPECT_EQ(window::GetActiveWindow(), s.active) << s.what;
      }
      for (HWND f : {a, b}) {
        bool stacked = std::find(s.stack.begin(), s.stack.end(), f) != s.stack.end();
        EXPECT_EQ(modal(f), stacked ? 1 : 0) << s.what;
      }
    }
    window::DestroyWindow(plain);
  });
}

// Clicks a button on the modal form, one on an unrelated form and one on a form nested in the
// modal form. Only the first click gets through. The nested form is blocked as well, but a click
// there raises no alert, so exactly one alert is expected.
TEST(ModalStack, AModalFormBlocksTheMouseOfOtherFormsAndOfFormsNestedInIt) {
  std::vector<HWND> alerts;
  SetModalAlert([&](HWND m) { alerts.push_back(m); });
  GuiThread gui("");
  std::vector<std::string> clicked;
  HWND modal = 0, other = 0, nested = 0, own = 0, otherButton = 0, nestedButton = 0;
  gui.OnGui([&] {
    modal = CreateFormWindow("Modal", 10, 10, 300, 200, 870);
    other = CreateFormWindow("Other", 350, 10, 200, 200, 870);
    nested = CreateFormWindow("Nested", 100, 10, 150, 100, 870, modal);
    auto button = [&](HWND f, int id) {
      return CreateControlWindow(f, "Button", id, window::BS_PUSHBUTTON, 10, 10, 60, 24, "B",
                                 std::make_unique<CKazButtonData>());
    };
    own = button(modal, 1);
    otherButton = button(other, 2);
    nestedButton = button(nested, 3);
    App().PushModalWindow(modal);
    App().queue.DiscardAll();
    for (HWND b : {own, otherButton, nestedButton}) window::InputDriver().Click(b, window::POINT{5, 5});
  });
  input::Settle(gui);
  std::vector<uint32_t> commands;
  for (const KazStdMsg& m : input::TakeEvents(gui)) {
    if (m.message == window::WM_COMMAND) commands.push_back(m.wParam);
  }
  EXPECT_EQ(commands, std::vector<uint32_t>{1});  // only the modal form's own button clicked
  gui.OnGui([&] {
    EXPECT_TRUE(App().IsBlockedByModal(nestedButton, window::WM_LBUTTONDOWN));
    EXPECT_TRUE(App().IsBlockedByModal(otherButton, window::WM_MOUSEMOVE));
    // The block covers mouse messages only; a key message for the same button is not stopped here.
    EXPECT_FALSE(App().IsBlockedByModal(otherButton, window::WM_KEYDOWN));
    EXPECT_FALSE(App().IsBlockedByModal(own, window::WM_LBUTTONDOWN));
    App().ClearModalStack();
  });
  EXPECT_EQ(alerts, std::vector<HWND>{modal});  // the click on the other form
  SetModalAlert({});
}

// Input that arrives at a bad moment can be put aside and sent again later. While held, the
// messages do not show in the program's queue; posting them again must empty the holding list and
// keep the order in which the keys were typed.
TEST(ModalStack, HeldInputIsPostedAgainInTheOrderHeld) {
  GuiThread gui("");
  HWND form = 0;
  gui.OnGui([&] {
    form = CreateFormWindow("Held", 10, 10, 100, 100, 870);
    App().queue.DiscardAll();
    for (uint32_t key : {'A', 'B', 'C'}) {
      window::MSG m;
      m.hwnd = form;
      m.message = window::WM_KEYDOWN;
      m.wParam = key;
      App().HoldInputMessage(m);
    }
    EXPECT_EQ(App().queue.Count(), 0u);
    App().RepostHeldInput();
    EXPECT_TRUE(App().heldMessages.empty());
  });
  // The messages are posted and not handled on the spot, so they reach the event queue only after
  // the loop has run.
  input::Settle(gui);
  std::vector<uint32_t> keys;
  for (const KazStdMsg& m : input::TakeEvents(gui)) {
    if (m.message == window::WM_KEYDOWN && m.window == form) keys.push_back(m.wParam);
  }
  EXPECT_EQ(keys, (std::vector<uint32_t>{'A', 'B', 'C'}));
}

TEST(Colours, ColourValuesAndSettingTexts) {
  struct Case {
    const char* text;
    // The value is 64 bits wide so that the -1 of an empty text differs from every 32-bit colour.
    // In a decimal list the first number goes to the lowest byte: "10,20,30" is 10 + 20 * 256 + 30
    // * 65536, and numbers left out count as 0. "0x0000FF" gives 0, unlike the two system colour
    // texts, which begin with 0x8.
    int64_t value;
  } cases[] = {{"0x80000005", 0x80000005},     {"0X80000005", 0x80000005}, {"255,0,0", 255},
               {"255", 255},                   {"0x0000FF", 0},            {"", -1},
               {"10,20,30", 10 | 20 << 8 | 30 << 16}, {"1,2", 1 | 2 << 8}};
  for (const Case& c : cases) EXPECT_EQ(ParseColorSetting(c.text), c.value) << c.text;
  // A value with the top bit set is a system colour, and the rest of it is the number for
  // GetSysColor, here 5 for the window background. A value without that bit is already a colour
  // and comes back unchanged.
  EXPECT_EQ(ResolveColor(0x80000005), window::GetSysColor(window::COLOR_WINDOW));
  EXPECT_EQ(ResolveColor(0x80000000 | window::COLOR_BTNFACE), window::GetSysColor(window::COLOR_BTNFACE));
  EXPECT_EQ(ResolveColor(0x00FF00), 0x00FF00u);

  zep::web::testing::ScratchDirectory dir;
  dir.Write("on.ini", "[KAZRT]\nEnableOldOptions=1\nEditFocusForeground=255,255,0\nEditFocusBackground=0x80000005\n");
  dir.Write("off.ini", "[KAZRT]\nEditFocusForeground=255,255,0\n");
  KazSettings on = ReadSettings(dir.File("on.ini"));
  EXPECT_TRUE(on.editFocus.foregroundSet);
  // 255,255,0 puts red and green in the two low bytes, hence 0x00FFFF. The background keeps its
  // system colour form and is not resolved while reading, so a later lookup still can be.
  EXPECT_EQ(on.editFocus.foreground, 0x00FFFFu);
  EXPECT_TRUE(on.editFocus.backgroundSet);
  EXPECT_EQ(on.editFocus.background, 0x80000005u);
  EXPECT_FALSE(on.buttonFocus.foregroundSet);
  // The same key without EnableOldOptions is ignored, so the focus colours count only when that
  // option is on.
  EXPECT_FALSE(ReadSettings(dir.File("off.ini")).editFocus.foregroundSet);
}

// Asks a form for the brush of a control, as the control does before it paints, and compares
// handles. The order of precedence shows in the cases: the focus colour beats an edit box's own
// background, transparency gives the empty brush even without colours, and a push button gets the
// system's answer whatever its record says.
TEST(Colours, CtlColorAnswersOfThePlainMode) {
  GuiThread gui("[KAZRT]\nEnableOldOptions=TRUE\nEditFocusForeground=255,0,0\nEditFocusBackground=0,0,255\n");
  enum Answer { kDefault, kNull, kTable, kFocus };
  struct Case {
    const char* what;
    const char* className;
    uint32_t style;
    UINT message;
    bool focused, transparent, background;
    Answer answer;
  } cases[] = {
      {"edit with a background", "Edit", 0, window::WM_CTLCOLOREDIT, false, false, true, kTable},
      {"focused edit", "Edit", 0, window::WM_CTLCOLOREDIT, true, false, true, kFocus},
      {"focused edit without colours of its own", "Edit", 0, window::WM_CTLCOLOREDIT, true, false, false, kFocus},
      {"focused read-only edit", "Edit", window::ES_READONLY, window::WM_CTLCOLORSTATIC, true, false, true, kFocus},
      // The edit focus colours have a brush: an edit box without colours of its own takes the
      // form's brush at its number too.
      {"unfocused edit without colours", "Edit", 0, window::WM_CTLCOLOREDIT, false, false, false, kTable},
      {"static without colours", "Static", 0, window::WM_CTLCOLORSTATIC, false, false, false, kDefault},
      {"transparent static", "Static", 0, window::WM_CTLCOLORSTATIC, false, true, true, kNull},
      {"transparent static without colours", "Static", 0, window::WM_CTLCOLORSTATIC, false, true, false, kNull},
      {"static with a background", "Static", 0, window::WM_CTLCOLORSTATIC, false, false, true, kTable},
      {"push button: no background allowed", "Button", 0, window::WM_CTLCOLORBTN, false, false, true, kDefault},
      {"list box, no list focus colours", "ListBox", 0, window::WM_CTLCOLORLISTBOX, true, false, true, kTable},
  };
  for (const Case& c : cases) {
    window::HBRUSH got = 0, expected = 0;
    gui.OnGui([&] {
      HWND form = CreateFormWindow("Colours", 10, 10, 300, 200, 870);
      CKazFormWnd* f = App().FormObject(form);
      window::HBRUSH green = window::CreateSolidBrush(window::RGB(0, 160, 0));
      // The record names its brush by position in the form's list. The first brush is a different
      // colour that no case expects, so an answer that ignores the position is noticed.
      f->brushes = {FormBrush{window::CreateSolidBrush(window::RGB(9, 9, 9)), 0}, FormBrush{green, 0}};
      std::unique_ptr<CKazFontColorData> record;
      std::string cls = c.className;
      if (cls == "Edit") record = std::make_unique<CKazEditBoxData>();
      if (cls == "Static") record = std::make_unique<CKazStaticData>();
      if (cls == "Button") record = std::make_unique<CKazButtonData>();
      if (cls == "ListBox") record = std::make_unique<CKazListBoxData>();
      // The colour and brush are filled in for every case, and only these flags say whether they
      // count. With 0 the control has no colours of its own.
      record->colourFlags = c.background ? 3 : 0;
      record->backColour = window::RGB(0, 160, 0);
      record->backBrush = 1;
      record->transparent = c.transparent ? 1 : 0;
      HWND control = CreateControlWindow(form, c.className, 5, c.style, 10, 10, 100, 40, "x", std::move(record));
      window::SetFocus(c.focused ? control : form);
      window::HDC dc = window::GetDC(control);
      got = static_cast<window::HBRUSH>(window::SendMessage(form, c.message, dc, control));
      switch (c.answer) {
        case kDefault: expected = static_cast<window::HBRUSH>(window::DefWindowProc(form, c.message, dc, control)); break;
        case kNull: expected = window::GetStockObject(window::NULL_BRUSH); break;
        case kTable: expected = green; break;
        case kFocus: expected = App().editFocusBrush; break;
      }
      window::ReleaseDC(control, dc);
      DestroyForm(form);
    });
    // A zero expectation would let a missing answer pass as equal, so it is ruled out before the
    // two handles are compared.
    EXPECT_NE(expected, 0u) << c.what;
    EXPECT_EQ(got, expected) << c.what;
  }
}

namespace input {

// A bitmap of width x height in one colour.
window::HBITMAP SolidBitmap(int width, int height, window::COLORREF colour) {
  // Draws into a bitmap through a memory device context and returns the bitmap, which then belongs
  // to the caller.
  window::HDC screen = window::GetDC(0);
  window::HBITMAP bitmap = window::CreateCompatibleBitmap(screen, width, height);
  window::HDC dc = window::CreateCompatibleDC(screen);
  window::HGDIOBJ old = window::SelectObject(dc, bitmap);
  window::HBRUSH brush = window::CreateSolidBrush(colour);
  window::FillRect(dc, window::RECT{0, 0, width, height}, brush);
  // A dark corner pixel marks where each copy begins.
  window::SetPixel(dc, 0, 0, window::RGB(1, 2, 3));
  // The bitmap must be taken out of the device context before that is deleted, and it has to be
  // free before another context can select it for painting.
  window::SelectObject(dc, old);
  window::DeleteObject(brush);
  window::DeleteDC(dc);
  window::ReleaseDC(0, screen);
  return bitmap;
}

// Reads one pixel of a window at a client position. It has to run on the GUI thread after
// painting, since it shows only what has been drawn so far.
window::COLORREF PixelOf(HWND hwnd, int x, int y) {
  window::HDC dc = window::GetDC(hwnd);
  window::COLORREF c = window::GetPixel(dc, x, y);
  window::ReleaseDC(hwnd, dc);
  return c;
}

}  // namespace input

// Paints three forms and checks single pixels of each: a tiled background, a stretched one with a
// line over it, and a form with bitmap objects and a drawn line. The dark corner pixel that
// SolidBitmap sets shows where every copy of a picture starts.
TEST(Colours, BackgroundsBitmapObjectsAndRawShapes) {
  GuiThread gui("");
  gui.OnGui([&] {
    const window::COLORREF mark = window::RGB(1, 2, 3);
    // A tiled 100 x 100 bitmap on a client area of 250 x 120: copies at x 0, 100, 200 and y 0, 100.
    HWND tiled = CreateFormWindow("Tiled", 10, 10, 250, 120, 870);
    window::RECT c;
    window::GetClientRect(tiled, c);
    // The size given to a form includes its frame and caption. The difference between that and the
    // client area is measured here and added, so that the client area is exactly 250 x 120.
    int extraX = 250 - c.right, extraY = 120 - c.bottom;
    window::MoveWindow(tiled, 10, 10, 250 + extraX, 120 + extraY, true);
    CKazFormWnd* t = App().FormObject(tiled);
    t->backBitmap = input::SolidBitmap(100, 100, window::RGB(200, 200, 0));
    t->formFlags = 4;
    window::InvalidateRect(tiled, nullptr, true);
    window::PaintPendingWindows();
    for (int x : {0, 100, 200}) {
      // In a client area of 250 x 120 the 100 x 100 picture starts at three places across and two
      // down, so the mark must show at six points, including the copies cut off at the right and
      // bottom edges.
      for (int y : {0, 100}) EXPECT_EQ(input::PixelOf(tiled, x, y), mark) << x << "," << y;
    }
    EXPECT_EQ(input::PixelOf(tiled, 50, 50), window::RGB(200, 200, 0));

    // Stretched: one copy over the whole client area, the mark at the origin only.
    HWND stretched = CreateFormWindow("Stretched", 10, 200, 250 + extraX, 120 + extraY, 870);
    CKazFormWnd* s = App().FormObject(stretched);
    s->backBitmap = input::SolidBitmap(10, 10, window::RGB(0, 200, 200));
    s->formFlags = 2;
    s->lines = {FormLine{0, 60, 250, 60, window::CreatePen(window::PS_SOLID, 1, window::RGB(255, 0, 0))}};
    window::InvalidateRect(stretched, nullptr, true);
    window::PaintPendingWindows();
    // This point is near the far corner, well outside the original 10 x 10 picture, so it has the
    // colour only if the picture was stretched.
    EXPECT_EQ(input::PixelOf(stretched, 240, 110), window::RGB(0, 200, 200));
    EXPECT_EQ(input::PixelOf(stretched, 100, 60), window::RGB(255, 0, 0));  // the form's line over it

    // A bitmap object of mode 5 shows its background only; mode 0 its picture.
    HWND form = CreateFormWindow("Objects", 300, 10, 300, 200, 870);
    CKazFormWnd* f = App().FormObject(form);
    // The objects leave their brush number at its default, and the checks below find this first
    // brush behind them.
    f->brushes = {FormBrush{window::CreateSolidBrush(window::RGB(0, 0, 160)), 0}};
    auto object = [&](uint16_t mode, int x) {
      auto b = std::make_unique<CKazBitmapData>();
      b->image = input::SolidBitmap(20, 20, window::RGB(250, 100, 0));
      b->bitmapMode = mode;
      return CreateObjectWindow(form, "KazBmp", 20 + mode, x, 10, 40, 40, std::move(b));
    };
    HWND mode5 = object(5, 10);
    HWND mode0 = object(0, 60);
    // A raw line with pen width 4, left 10, top 20, width 50, height 30, direction 1: from
    // (12, 52) to (62, 22).
    auto line = std::make_unique<CKazRawObjData>();
    line->shape = 3;
    line->left = 10;
    // The line is moved in by half the pen width so that it stays inside: 10 + 2 = 12 and 20 + 2 =
    // 22 are its low corner values, and adding 50 and 30 gives 62 and 52. Direction 1 joins the
    // lower left to the upper right.
    line->top = 20;
    line->width = 50;
    line->height = 30;
    line->lineDirection = 1;
    line->penSet = 1;
    line->penWidth = 4;
    line->penColour = 0x80000000 | window::COLOR_WINDOWTEXT;
    HWND raw = CreateObjectWindow(form, "KazRaw", 30, 100, 60, 100, 100, std::move(line));
    window::PaintPendingWindows();
    EXPECT_EQ(input::PixelOf(mode5, 5, 5), window::RGB(0, 0, 160));
    EXPECT_EQ(input::PixelOf(mode0, 5, 5), window::RGB(250, 100, 0));
    EXPECT_EQ(input::PixelOf(mode0, 30, 30), window::RGB(0, 0, 160));  // outside the 20 x 20 picture
    window::COLORREF ink = window::GetSysColor(window::COLOR_WINDOWTEXT);
    // The middle of (12, 52) and (62, 22) is (37, 37). The other diagonal crosses the same point,
    // so the two checks after this one are needed to tell the direction.
    EXPECT_EQ(input::PixelOf(raw, 37, 37), ink);  // the middle of the line
    EXPECT_EQ(input::PixelOf(raw, 14, 50), ink);  // near its start (12, 52)
    EXPECT_NE(input::PixelOf(raw, 14, 24), ink);  // not the other diagonal
    if (const char* dir = std::getenv("ZEP_KAZ_PICTURES")) {
      window::SaveWindowPng(tiled, std::string(dir) + "/tiled.png");
      window::SaveWindowPng(stretched, std::string(dir) + "/stretched.png");
      window::SaveWindowPng(form, std::string(dir) + "/objects.png");
    }
  });
}

TEST(ImageFiles, FindFileOnRunPathAsGivenThenAlongRunPath) {
  zep::web::testing::ScratchDirectory dir;
  dir.Write("one/a.txt", "a");
  dir.Write("two/b.txt", "b");
  const std::string one = dir.File("one"), two = dir.File("two");
  // The RUNPATH value is copied because the pointer from getenv may no longer be valid once the
  // variable is changed. Later the pointer itself is only tested for null, to decide between
  // restoring the value and removing the variable.
  const char* saved = std::getenv("RUNPATH");
  std::string keep = saved != nullptr ? saved : "";
  struct Case {
    const char* runPath;  // null: not set
    std::string name, found;
  } cases[] = {
      {nullptr, one + "/a.txt", one + "/a.txt"},          // found as given, RUNPATH not consulted
      {"", "a.txt", ""},
      {nullptr, "a.txt", ""},
      {"/nowhere;@TWO@", "b.txt", two + "/b.txt"},        // the second directory
      {"@ONE@/;@TWO@", "a.txt", one + "/a.txt"},          // no second separator
      {"@ONE@\\", "a.txt", one + "\\a.txt"},              // the platform's separator
      {"@ONE@;@TWO@", "c.txt", ""},
  };
  for (const Case& c : cases) {
    if (c.runPath == nullptr) {
      ::unsetenv("RUNPATH");
    } else {
      // The scratch directories are known only at run time, so the table uses two marks for them.
      // The loop replaces a mark until it is found no more.
      std::string value = c.runPath;
      for (auto [mark, path] : {std::pair<std::string, std::string>{"@ONE@", one}, {"@TWO@", two}}) {
        for (size_t at; (at = value.find(mark)) != std::string::npos;) value.replace(at, mark.size(), path);
      }
      ::setenv("RUNPATH", value.c_str(), 1);
    }
    // The name is tried as given first, then joined to each directory of RUNPATH in turn. A
    // separator is added only if the directory does not end in one, and the result is empty when
    // nothing is found.
    EXPECT_EQ(FindFileOnRunPath(c.name), c.found) << (c.runPath ? c.runPath : "(unset)") << " " << c.name;
  }
  // A file that is no picture loads as nothing.
  ::setenv("RUNPATH", one.c_str(), 1);
  EXPECT_EQ(LoadIconFile("a.txt"), 0u);
  EXPECT_EQ(LoadBitmapFile("a.txt"), 0u);
  EXPECT_EQ(LoadBitmapFile("missing.bmp"), 0u);
  if (saved != nullptr) {
    ::setenv("RUNPATH", keep.c_str(), 1);
  } else {
    ::unsetenv("RUNPATH");
  }
}

// Checks the size and position computed for the input box without showing it. A size of -1 is
// worked out from the prompt and a position of -1 centres the box on the desktop. Given positions
// are halved, so x 100 becomes 50 and y 40 becomes 20.
TEST(InputBox, SizeAndPlace) {
  window::RECT desktop;
  window::GetWindowRect(window::GetDesktopWindow(), desktop);
  struct Case {
    std::string prompt;
    int32_t x, y, width, height;
    // A given size is used unless it is below the minimum: 200 x 300 stays, while 100 x 100
    // becomes 150 x 125. A long prompt widens the box to at most 500 when no width is given, and a
    // given width of 300 wins over the prompt.
    int32_t left, top, outWidth, outHeight;
  } cases[] = {
      {"", -1, -1, -1, -1, (desktop.right - 150) / 2, (desktop.bottom - 125) / 2, 150, 125},
      {"", 100, -1, 200, 300, 50, (desktop.bottom - 300) / 2, 200, 300},
      {"", -1, 40, 100, 100, (desktop.right - 150) / 2, 20, 150, 125},
      {std::string(100, 'W'), -1, -1, -1, -1, (desktop.right - 500) / 2, (desktop.bottom - 125) / 2, 500, 125},
      {std::string(100, 'W'), -1, -1, 300, -1, (desktop.right - 300) / 2, (desktop.bottom - 125) / 2, 300, 125},
  };
  for (const Case& c : cases) {
    CKazInputBox::Placement p = CKazInputBox::Place(c.prompt, c.x, c.y, c.width, c.height);
    EXPECT_EQ(p.left, c.left) << c.x << "," << c.width;
    EXPECT_EQ(p.top, c.top) << c.y << "," << c.height;
    EXPECT_EQ(p.width, c.outWidth) << c.prompt.size();
    EXPECT_EQ(p.height, c.outHeight);
  }
  // A short prompt: its width in the box's font and 110 more.
  CKazInputBox::Placement shortPrompt = CKazInputBox::Place("Name:", -1, -1, -1, -1);
  // Written as more than 149, this allows the minimum width of 150 itself. The exact value depends
  // on the font, so only the limits are checked.
  EXPECT_GT(shortPrompt.width, 150 - 1);
  EXPECT_LT(shortPrompt.width, 500);
}

// Shows the input box for each of its four ways out. Enter and OK return 1 and the edited text,
// Escape and Cancel return 0 and an empty text. The owner is disabled while the box is open and
// enabled again afterwards.
TEST(InputBox, ConfirmedOrCancelledByKeysAndButtons) {
  GuiThread gui("");
  enum Action { kEnter, kClickOk, kEscape, kClickCancel };
  struct Case {
    Action action;
    const char* typed;
    int result;
    std::string text;
  } cases[] = {{kEnter, "Hi there", 1, "abcHi there"},
               {kClickOk, "x", 1, "abcx"},
               {kEscape, "x", 0, ""},
               {kClickCancel, "x", 0, ""}};
  for (const Case& c : cases) {
    int result = -1;
    std::string text;
    bool ownerDisabledMeanwhile = false, ownerEnabledAfter = false;
    gui.OnGui([&] {
      HWND owner = CreateFormWindow("Owner", 10, 10, 200, 100, 870);
      CKazInputBox box(owner);
      bool driven = false;
      // DoModal does not return until the box is answered, so the answer has to come from inside
      // its own message loop. The spy sees the messages there and acts once, at the first painting
      // of the pop-up.
      window::SetMessageSpy([&](const window::SpyRecord& r) {
        // Once the pop-up is shown and painted, a person types and answers.
        if (driven || r.message != window::WM_PAINT || r.hwnd != box.popup) return;
        // The flag is set before any input is injected, because that input leads to further
        // messages and painting, which would start the answer again.
        driven = true;
        ownerDisabledMeanwhile = !window::IsWindowEnabled(owner);
        window::InputDriver in;
        // The caret goes behind the three characters of the initial text, so what is typed is
        // added to "abc" and does not replace it.
        window::SendMessage(box.edit, window::EM_SETSEL, 3, 3);
        in.Type(c.typed);
        switch (c.action) {
          case kEnter: in.Press(window::VK_RETURN); break;
          case kEscape: in.Press(window::VK_ESCAPE); break;
          case kClickOk: in.Click(box.ok, window::POINT{5, 5}); break;
          case kClickCancel: in.Click(box.cancel, window::POINT{5, 5}); break;
        }
      });
      std::string ok = "OK";
      result = box.DoModal("Question", "Your name:", "abc", &ok, nullptr, -1, -1, -1, -1);
      // The spy refers to variables of this lambda and is removed before the box and the owner are
      // gone.
      window::SetMessageSpy({});
      text = box.result();
      ownerEnabledAfter = window::IsWindowEnabled(owner);
      EXPECT_EQ(App().inputBox, 0u);
      DestroyForm(owner);
    });
    EXPECT_EQ(result, c.result) << c.action;
    EXPECT_EQ(text, c.text) << c.action;
    EXPECT_TRUE(ownerDisabledMeanwhile) << c.action;
    EXPECT_TRUE(ownerEnabledAfter) << c.action;
  }
}

// Follows a tip through its life on a hand-moved clock: it appears after half a second over a
// button, disappears after the configured two seconds or at a press, and its window exists only
// while some enabled handler needs it.
TEST(ToolTips, ShownAfterAPauseOverTheControlAndHiddenAfterTheTimeOut) {
  window::ManualClock clock;
  window::SetClock(&clock);
  {
    GuiThread gui("[KAZRT]\nToolTipTimeOutSeconds=2\n");
    HWND form = 0, first = 0, second = 0;
    // A point of a window's client area on the screen (called on the GUI thread).
    auto onScreen = [](HWND w, int x, int y) {
      window::POINT p{x, y};
      window::ClientToScreen(w, p);
      return p;
    };
    gui.OnGui([&] {
      form = CreateFormWindow("Tips", 100, 100, 300, 200, 870);
      window::SetActiveWindow(form);
      auto button = [&](int id, int x) {
        HWND b = CreateControlWindow(form, "Button", id, window::BS_PUSHBUTTON, x, 20, 80, 30, "B",
                                     std::make_unique<CKazButtonData>());
        App().Find<CKazStdCtlData>(b, kStandardControlData)->toolTipHandler.InitToolTip(b, "Tip " + std::to_string(id), true);
        return b;
      };
      first = button(1, 20);
      second = button(2, 150);
      // The button is 80 x 30, so (40, 15) is its middle and the pointer is well inside it.
      window::InputDriver().MoveTo(onScreen(first, 40, 15));
    });
    input::Settle(gui);
    // Reads the state of the tip on the GUI thread and hands it back by value. A missing tip
    // window counts as invisible with an empty text, so the checks need no test of their own for
    // it.
    auto tip = [&] {
      struct {
        bool visible;
        std::string text;
      } t{};
      gui.OnGui([&] {
        HWND w = ToolTipWindow();
        t.visible = w != 0 && window::IsWindowVisible(w);
        t.text = w != 0 ? window::GetWindowText(w) : "";
      });
      return t;
    };
    EXPECT_FALSE(tip().visible);  // not before the pause
    // The text is already in place while the tip still waits to be shown; only the pause keeps it
    // hidden.
    EXPECT_EQ(tip().text, "Tip 1");
    clock.Advance(500);
    input::Settle(gui);
    EXPECT_TRUE(tip().visible);
    window::RECT r;
    window::POINT cursor;
    gui.OnGui([&] {
      window::GetWindowRect(ToolTipWindow(), r);
      window::GetCursorPos(cursor);
      EXPECT_EQ(App().Find<CKazStdCtlData>(first, kStandardControlData)->toolTipHandler.shown, 1);
    });
    // The tip's corner is compared with the pointer's actual position, so the check does not
    // depend on the size of the text.
    EXPECT_EQ(r.right, cursor.x);  // its bottom-right corner at the pointer
    EXPECT_EQ(r.bottom, cursor.y);
    clock.Advance(2000);  // ToolTipTimeOutSeconds
    input::Settle(gui);
    EXPECT_FALSE(tip().visible);

    // A press hides it; moving off the control lets the capture go.
    gui.OnGui([&] {
      // The pointer moves on by one pixel: a new movement over the button has to start the pause
      // again after the tip has timed out.
      window::InputDriver().MoveTo(onScreen(first, 41, 15));
    });
    input::Settle(gui);
    clock.Advance(500);
    input::Settle(gui);
    EXPECT_TRUE(tip().visible);
    gui.OnGui([&] {
      window::InputDriver().ButtonDown(onScreen(first, 42, 15));
    });
    input::Settle(gui);
    EXPECT_FALSE(tip().visible);
    gui.OnGui([&] {
      window::InputDriver().ButtonUp(onScreen(first, 42, 15));
      // The point (5, 150) lies on the form below both buttons, so the pointer leaves the control
      // and the button must no longer hold the mouse capture.
      window::InputDriver().MoveTo(onScreen(form, 5, 150));
    });
    input::Settle(gui);
    gui.OnGui([&] { EXPECT_NE(window::GetCapture(), first); });

    // The tip window lives while an enabled handler holds it.
    gui.OnGui([&] {
      // Both handlers share one tip window. Switching off the first keeps it because the second is
      // still on; switching off the second destroys it, and switching the second on again makes a
      // new one.
      App().Find<CKazStdCtlData>(first, kStandardControlData)->toolTipHandler.SetToolTip(first, "Tip 1", false);
      EXPECT_NE(ToolTipWindow(), 0u);
      App().Find<CKazStdCtlData>(second, kStandardControlData)->toolTipHandler.SetToolTip(second, "Tip 2", false);
      EXPECT_EQ(ToolTipWindow(), 0u);
      App().Find<CKazStdCtlData>(second, kStandardControlData)->toolTipHandler.SetToolTip(second, "Tip 2", true);
      EXPECT_NE(ToolTipWindow(), 0u);
      DestroyForm(form);  // the handlers go with their records
      EXPECT_EQ(ToolTipWindow(), 0u);
    });
  }
  // The real clock comes back only after the GUI thread has ended, since its timers were set on
  // the hand-moved one.
  window::SetClock(nullptr);
}

}  // namespace
}  // namespace zep::kaz
