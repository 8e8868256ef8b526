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
#include "platform/window/message_box.h"
#include "platform/window/snapshot.h"
#include "tests/web/scratch_directory.h"
#include "windowing/frame.h"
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
  for (int n = 0; n <= 0xED; ++n) {
    bool gap = n == 0x46 || (n >= 0x85 && n <= 0x8F) || (n >= 0x9E && n <= 0xA3) || n == 0xA8 || n == 0xA9 ||
               n == 0xB0 || n == 0xB1;
    if (gap) continue;
    char name[8];
    std::snprintf(name, sizeof name, "KF%03X", n);
    names.emplace_back(name);
  }
  names.emplace_back("KFTC0");
  return names;
}

TEST(EntryPointTable, HoldsEveryNameInOrderEndedByAZeroRow) {
  std::vector<std::string> expected = ExpectedNames();
  ASSERT_EQ(expected.size(), 218u);
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_NE(EntryPoints[i].name, nullptr) << i;
    EXPECT_EQ(EntryPoints[i].name, expected[i]) << i;
    EXPECT_NE(EntryPoints[i].function, nullptr) << expected[i];
    EXPECT_EQ(EntryPoints[i].exportName, nullptr) << expected[i];  // the reserved word is 0
  }
  EXPECT_EQ(EntryPoints[218].name, nullptr);
  EXPECT_EQ(EntryPoints[218].function, nullptr);
  EXPECT_EQ(FindEntryName("kf000"), nullptr);
  int counts[3] = {};
  for (size_t i = 0; i < 218; ++i) ++counts[static_cast<int>(EntryNames()[i].kind)];
  EXPECT_EQ(counts[static_cast<int>(EntryKind::kWindowsApi)], 160);
  EXPECT_EQ(counts[static_cast<int>(EntryKind::kKaz)], 49);
  EXPECT_EQ(counts[static_cast<int>(EntryKind::kActiveX)], 9);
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
    for (size_t i = 0; i < 218; ++i) {
      if (std::strcmp(EntryPoints[i].name, entry) == 0) return EntryPoints[i].function;
    }
    return KV_EntryFunction{};
  };
  EXPECT_EQ(functionOf("KF0B8"), functionOf("KFTC0"));
}

TEST(Exports, DllVersionCheckTakesOnlyTheExactText) {
  const char* texts[] = {"12.08 ", "12.8", "12.0", "", "v12.08", "12.080"};
  EXPECT_EQ(DllVersionCheck("12.08"), 1);
  for (const char* t : texts) EXPECT_EQ(DllVersionCheck(t), 0) << "[" << t << "]";
  EXPECT_EQ(DllVersionCheck(nullptr), 0);
}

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
  EXPECT_EQ(s.toolTipTimeOutSeconds, 5);
  EXPECT_EQ(s.logFile, "logs\\run.log");
  EXPECT_EQ(s.logLevel, 2);
  EXPECT_EQ(s.validNumericChars, "0123456789+-.,$");  // at most 15 characters
  EXPECT_FALSE(s.enableDoubleClickOnNonStandardListBox);
  EXPECT_FALSE(s.enableButtonEventsWhenInvisible);  // 'Y' is not 'T'
  EXPECT_TRUE(s.enableControlEventsOnAccel);
  EXPECT_FALSE(s.euroSupport);
  EXPECT_EQ(s.euroCodePointAnsi, 128);
  EXPECT_EQ(s.euroCodePointOem, -1);
  EXPECT_EQ(s.localeNumeric, "de_DE");
}

// --- the GUI thread in process -------------------------------------------------------------

using testing::BoxRecorder;
using testing::EngineTable;
using testing::GuiThread;
using testing::Item;
using testing::Big64;

// The arguments of GetMessage: result, 32- or 40-byte WIN-MSG-WS, 309-byte payload area.
struct GetMessageArgs {
  explicit GetMessageArgs(uint32_t recordLength) : rc(10, 1, 10), record(recordLength, 16), payload(309, 16) {
    rc.bytes = "0000000007";
    list = {Descriptor{}, rc.Bind(), record.Bind(), payload.Bind()};
  }
  Item rc, record, payload;
  std::vector<Descriptor> list;
};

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
    f->eventTable = {EventTableEntry{WM_APP_KAZ_MOUSE_EVENT, 0, 0, 0, 0}};
    auto shape = std::make_unique<CKazRawObjData>();
    shape->fillColour = window::RGB(200, 0, 0);
    shape->lineColour = window::RGB(0, 0, 0);
    raw = CreateObjectWindow(form, "KazRaw", 11, 150, 20, 60, 40, std::move(shape));
    window::PaintPendingWindows();
    if (const char* dir = std::getenv("ZEP_KAZ_PICTURES")) window::SaveWindowPng(form, std::string(dir) + "/orders.png");
    window::HDC dc = window::GetDC(raw);
    inside = window::GetPixel(dc, 30, 20);
    edge = window::GetPixel(dc, 0, 20);
    window::ReleaseDC(raw, dc);
    App().queue.DiscardAll();
  });
  ASSERT_NE(form, 0u);
  ASSERT_NE(raw, 0u);
  EXPECT_EQ(inside, window::RGB(200, 0, 0));  // the raw object's shape, framed
  EXPECT_EQ(edge, window::RGB(0, 0, 0));
  GetMessageArgs args(32);
  auto call = gui.Post("KF093", args.list);
  ASSERT_TRUE(gui.WaitParked());
  EXPECT_FALSE(GuiThread::Finished(*call));
  EXPECT_EQ(args.rc.bytes, "0000000007");  // nothing written while it waits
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
  EXPECT_EQ(p.substr(24, 8), std::string("\0YNNNNNN", 8));
  EXPECT_EQ(Big64(p, 32), 40u);
  EXPECT_EQ(Big64(p, 40), 30u);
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
    f->eventTable = {EventTableEntry{WM_APP_KAZ_MOUSE_EVENT, 0, 0, 0, 0},
                     EventTableEntry{WM_APP_KAZ_CONTROL_EVENT, 0, 0, 0, 0}};
    App().queue.DiscardAll();
    window::POINT p{7, 9};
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
  auto kindOf = [](const KazStdMsg& m) { return m.payload.size() >= 24 ? Big64(std::string(m.payload.begin(), m.payload.end()), 16) : 0; };
  EXPECT_EQ(events.front().message, WM_APP_KAZ_MOUSE_EVENT);
  EXPECT_EQ(kindOf(events.front()), 3u);  // moved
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
  EXPECT_EQ(click.wParam >> 16, 0x201u);
  EXPECT_EQ(click.lParam, bitmap);
  EXPECT_FALSE(click.hasPayload);
}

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
      f->eventTable = {EventTableEntry{window::WM_TIMER, 6, 13, 0, 0}};  // kind 6: wParam = 13
      App().queue.DiscardAll();
    });
    ASSERT_NE(timer, 0u);
    GetMessageArgs args(40);
    auto call = gui.Post("KF093", args.list);
    ASSERT_TRUE(gui.WaitParked());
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
      window::SendMessage(blocked, window::WM_COMMAND, 5, 0);
      queued = App().queue.Count();
    });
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
  SetModalAlert({});
}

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
  EXPECT_EQ(args.rc.bytes, "0000000000");
  gui.OnGui([&] {
    App().FormObject(form)->keyPreview = 1;
    window::InputDriver().Press('Q');
  });
  auto call = gui.Post("KF093", args.list);
  GuiThread::Wait(*call);
  EXPECT_EQ(Big64(args.record.bytes, 0), form);
  EXPECT_EQ(Big64(args.record.bytes, 8), static_cast<uint64_t>('Q'));
  EXPECT_EQ(Big64(args.record.bytes, 24), window::WM_KEYDOWN);
}

TEST(GuiLoop, QuitReleasesAParkedCallWithoutRunningIt) {
  auto gui = std::make_unique<GuiThread>("");
  GetMessageArgs args(32);
  auto call = gui->Post("KF093", args.list);
  ASSERT_TRUE(gui->WaitParked());
  gui.reset();  // WM_QUIT
  EXPECT_TRUE(GuiThread::Finished(*call));
  EXPECT_EQ(call->block.result, -1);
  EXPECT_EQ(args.rc.bytes, "0000000007");
}

TEST(GuiLoop, AddOnInitRefusesOldTablesAndReconcilesTheCharacterSet) {
  BoxRecorder boxes;
  GuiThread gui("[KAZRT]\nDevelopmentMode=TRUE\nUseOemConversion=TRUE\n");
  const std::string detected = ".\n\nDetected in \nLast known Form/Control name - /<Unknown>.";
  struct Case {
    uint16_t version;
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
  boxes.Take();
  for (const Case& c : cases) {
    RtCallBackTable table = *EngineTable();
    table.Version = c.version;
    uint16_t code = static_cast<uint16_t>(c.code);
    table.NativeCharacterSet = c.code < 0 ? nullptr : &code;
    int32_t result = 1;
    bool oem = false;
    gui.OnGui([&] {
      App().oemConversion = false;
      App().entryDescription.clear();
      result = AddOnInit(0, 1, &table, 0);
      oem = App().oemConversion;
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
    HWND plain = window::CreateWindowEx(0, "KazRaw", "", window::WS_CHILD, 0, 0, 5, 5, form, 0);
    Item arg(10, 1, 10);
    std::vector<Descriptor> list{Descriptor{}, arg.Bind()};
    auto put = [&](uint32_t v) {
      char text[16];
      std::snprintf(text, sizeof text, "%010u", v);
      arg.bytes.assign(text, 10);
    };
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
    look(&GetFormHandleArg, raw, true);
    look(&GetWindowHandleArg, 0x00070009, true);
    put(raw);
    BeginFunctionCall("Probe", 1);
    seen.push_back(Seen{GetControlHandleArg(list.data() + 1, 0), App().lastFormName, App().lastControlName});
    EndFunctionCall();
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
  EXPECT_EQ(valid, ",.,0123456789+-");
}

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
    for (int i = 3; i <= 101; ++i) {
      std::string name;
      bool ok = App().RegisterFormClass(name, "icon" + std::to_string(i) + ".ico");
      if (i >= 99) got.emplace_back(ok, name);
    }
    HWND w = window::CreateWindowEx(0, "KazForm1", "Stock", 0, 0, 0, 50, 50, 0, 0);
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
  CKazFormWnd form;
  form.hwnd = 0x1111;
  form.hasChildTable = true;
  form.children = {0x2222, 0x3333, 0x0005};  // control 2 compares with 16-bit words
  NotificationHeader header;
  header.hwndFrom = 0x3333;
  header.idFrom = 17;
  header.code = -2;
  const auto notify = reinterpret_cast<LPARAM>(&header);
  int32_t record[2] = {0, -600};  // an ActiveX event record: its second word is the DISPID
  const auto axRecord = reinterpret_cast<WPARAM>(record);
  struct Case {
    int32_t kind;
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
  form.eventTable = {EventTableEntry{0x111, 10, 0, 6, 99}};
  EXPECT_TRUE(AcceptEvent(form, form.hwnd, 0x111, 0x2222, 0, false));
  // Close-only lets WM_CLOSE through and nothing else.
  EXPECT_TRUE(AcceptEvent(form, form.hwnd, window::WM_CLOSE, 0, 0, true));
  EXPECT_FALSE(AcceptEvent(form, form.hwnd, 0x111, 0x2222, 0, true));
  // Panel mode: menu commands and the panel's own messages; other messages only by class.
  CKazFormWnd panel;
  panel.panelMode = 1;
  const UINT accepted[] = {window::WM_SETFOCUS, window::WM_HSCROLL, window::WM_VSCROLL, WM_APP_KAZ_CONTROL_EVENT,
                           WM_APP_KAZ_CONTROL_EVENT_OLD, WM_APP_KAZ_PANEL_KEY};
  for (UINT m : accepted) EXPECT_TRUE(AcceptEvent(panel, 0, m, 0, 0, false)) << m;
  EXPECT_TRUE(AcceptEvent(panel, 0, window::WM_COMMAND, 0x10005, 0, false));  // menu or accelerator
  EXPECT_FALSE(AcceptEvent(panel, 0, window::WM_KEYDOWN, 0, 0, false));
  EXPECT_FALSE(AcceptEvent(panel, 0, window::WM_CLOSE, 0, 0, false));
}

}  // namespace
}  // namespace zep::kaz
