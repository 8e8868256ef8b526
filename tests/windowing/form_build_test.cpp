// Forms built by CreateWindow (KF090) on the runtime's GUI thread: the same form from a .kfd file
// and from program data of every layout builds the same window tree; the ControlHandleTable
// the program receives; the refusals and their texts; the file cache.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/caret.h"
#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/gdi.h"
#include "platform/window/gdi_constants.h"
#include "platform/window/input.h"
#include "platform/window/menu.h"
#include "platform/window/messages.h"
#include "platform/window/metrics.h"
#include "platform/window/snapshot.h"
#include "platform/window/styles.h"
#include "platform/window/window_codes.h"
#include "tests/web/scratch_directory.h"
#include "tests/windowing/form_writer.h"
#include "tests/windowing/gui_thread.h"
#include "windowing/form_builder.h"

namespace zep::kaz {
namespace {

using testing::Big64;
using testing::BoxRecorder;
using testing::Create;
using testing::CreateWindowArgs;
using testing::FormSource;
using testing::GuiThread;
using testing::Item;
using testing::OrderEntryForm;
using testing::WriteForm;

std::string Bytes(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// The window tree below a form: class, identifier, text, place in the form's client area,
// size, style and visibility, one line per window in creation order, children indented.
std::string Tree(HWND form) {
  std::string out;
  std::function<void(HWND, int)> walk = [&](HWND parent, int depth) {
    for (HWND w = window::GetWindow(parent, window::GW_CHILD); w != 0; w = window::GetWindow(w, window::GW_HWNDNEXT)) {
      std::string cls;
      window::GetClassName(w, cls);
      window::RECT r;
      window::GetWindowRect(w, r);
      window::POINT p{r.left, r.top};
      window::ScreenToClient(form, p);
      char line[512];
      std::snprintf(line, sizeof line, "%*s%s #%d \"%s\" %d,%d %dx%d style %08x %s\n", depth * 2, "", cls.c_str(),
                    window::GetDlgCtrlID(w), window::GetWindowText(w).c_str(), p.x, p.y, r.Width(), r.Height(),
                    static_cast<uint32_t>(window::GetWindowLong(w, window::GWL_STYLE)),
                    window::IsWindowVisible(w) ? "shown" : "hidden");
      out += line;
      walk(w, depth + 1);
    }
  };
  walk(form, 0);
  return out;
}

std::string ClientSize(HWND form) {
  window::RECT r;
  window::GetClientRect(form, r);
  return std::to_string(r.Width()) + "x" + std::to_string(r.Height());
}

// The order-entry form with only what a version holds: element arrays from 460, combo and list
// box items from 670.
FormDefinition OrderEntryHolding(uint16_t version, uint16_t asVersion) {
  FormDefinition f = OrderEntryForm(asVersion);
  if (version < 460) f.objects[2].control.count = 1;
  if (version < 670) {
    f.objects[3].control.data.items = ItemBlock{};
    f.objects[4].control.data.items = ItemBlock{};
  }
  return f;
}

TEST(FormBuild, TheSameFormFromEveryLayoutBuildsTheSameWindowTree) {
  BoxRecorder boxes;
  zep::web::testing::ScratchDirectory dir;
  GuiThread gui("");
  ASSERT_EQ(gui.initResult(), 0);
  auto build = [&](const std::string& definition, bool fromFile, std::string& tree, std::string& client,
                   const char* picture) {
    CreateWindowArgs args(definition, fromFile);
    HWND form = Create(gui, args);
    ASSERT_NE(form, 0u) << ::testing::PrintToString(boxes.Take());
    gui.OnGui([&] {
      tree = Tree(form);
      client = ClientSize(form);
      window::PaintPendingWindows();
      const char* pictures = std::getenv("ZEP_KAZ_PICTURES");
      if (pictures != nullptr && picture != nullptr) window::SaveWindowPng(form, std::string(pictures) + "/" + picture);
      DestroyForm(form);
    });
  };
  // A file of version 865 as the program data of each layout: their features, their sizes.
  std::string file = dir.Write("orders.kfd", Bytes(WriteForm(OrderEntryForm(865), FormSource::kFile)));
  std::string full, fullClient;
  build(file.substr(0, file.size() - 4), true, full, fullClient, "order-entry.png");
  // Every object is there, the array's second box under the first, the tab control's second
  // page hidden.
  EXPECT_NE(full.find("Edit #102 \"\" 100,40 60x22"), std::string::npos) << full;
  EXPECT_NE(full.find("Edit #102 \"\" 100,68 60x22"), std::string::npos) << full;
  EXPECT_NE(full.find("ComboBox #103 \"Courier\""), std::string::npos) << full;  // the selected item
  EXPECT_NE(full.find("  Static #112 \"Deliver by noon\" 20,216 180x20 style 50000000 shown"), std::string::npos)
      << full;
  EXPECT_NE(full.find("  Static #113 \"Payment in 30 days\" 20,216 180x20 style 40000000 hidden"), std::string::npos)
      << full;
  EXPECT_NE(full.find("KazRaw #114 \"Kaz Raw Object\" 0,0 420x300"), std::string::npos) << full;  // the client area
  EXPECT_EQ(fullClient, "420x300");

  struct Case {
    uint16_t version;
    FormSource source;
  } cases[] = {{400, FormSource::kProgramData}, {500, FormSource::kProgramData}, {579, FormSource::kProgramData},
               {580, FormSource::kProgramData}, {630, FormSource::kProgramData}, {631, FormSource::kProgramData},
               {669, FormSource::kProgramData}, {670, FormSource::kProgramData}, {700, FormSource::kProgramData},
               {864, FormSource::kProgramData}, {866, FormSource::kFile},        {870, FormSource::kFile}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::string expected, expectedClient;
    std::string reference = dir.Write("ref" + std::to_string(c.version) + ".kfd",
                                      Bytes(WriteForm(OrderEntryHolding(c.version, 865), FormSource::kFile)));
    build(reference.substr(0, reference.size() - 4), true, expected, expectedClient, nullptr);
    FormDefinition f = OrderEntryHolding(c.version, c.version);
    if (c.version < 670) {
      // Up to 669 the header gives the window's size: the same form has the outer size.
      f.header.width = static_cast<uint16_t>(f.header.width + 2 * window::GetSystemMetrics(window::SM_CXFRAME));
      f.header.height = static_cast<uint16_t>(f.header.height + window::GetSystemMetrics(window::SM_CYCAPTION) +
                                              2 * window::GetSystemMetrics(window::SM_CYFRAME) +
                                              window::GetSystemMetrics(window::SM_CYMENU));
    }
    std::vector<uint8_t> bytes = WriteForm(f, c.source);
    std::string definition = c.source == FormSource::kFile
                                 ? dir.Write("v" + std::to_string(c.version) + ".kfd", Bytes(bytes))
                                 : Bytes(bytes);
    if (c.source == FormSource::kFile) definition.resize(definition.size() - 4);
    std::string tree, client;
    build(definition, c.source == FormSource::kFile, tree, client, nullptr);
    EXPECT_EQ(tree, expected);
    EXPECT_EQ(client, expectedClient);
  }
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

TEST(FormBuild, TheControlHandleTableNamesTheMenusThenTheObjects) {
  BoxRecorder boxes;
  GuiThread gui("");
  ASSERT_EQ(gui.initResult(), 0);
  struct Case {
    uint16_t version;
    uint32_t entrySize;
  } cases[] = {{630, 8}, {631, 10}, {870, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    CreateWindowArgs args(Bytes(WriteForm(OrderEntryForm(c.version), FormSource::kProgramData)), false);
    HWND form = Create(gui, args);
    ASSERT_NE(form, 0u) << ::testing::PrintToString(boxes.Take());
    const std::string& t = args.table.bytes;
    auto entry = [&](size_t i) { return Big64(t, i * c.entrySize); };  // 4 zero bytes, the handle
    gui.OnGui([&] {
      window::HMENU bar = window::GetMenu(form);
      EXPECT_EQ(entry(0), bar);
      EXPECT_EQ(entry(1), window::GetSubMenu(bar, 0));  // the "File" pop-up
      // Then the 15 objects in record order; an array gives its first window.
      const int ids[] = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114};
      for (size_t b = 0; b < std::size(ids); ++b) {
        HWND w = static_cast<HWND>(entry(2 + b));
        EXPECT_EQ(window::GetDlgCtrlID(w), ids[b]) << b;
      }
      HWND firstQty = static_cast<HWND>(entry(4));
      window::RECT r;
      window::GetWindowRect(firstQty, r);
      window::POINT p{r.left, r.top};
      window::ScreenToClient(form, p);
      EXPECT_EQ(p.y, 40);
      DestroyForm(form);
    });
    if (c.entrySize == 10) {
      // The last two bytes of each entry are not written.
      for (size_t i = 0; i < 17; ++i) EXPECT_EQ(t.substr(i * 10 + 8, 2), "  ") << i;
    }
    EXPECT_EQ(t.substr(17 * c.entrySize), std::string(400 - 17 * c.entrySize, ' '));  // nothing past the table
  }
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

TEST(FormBuild, RefusalsShowTheirFatalBoxes) {
  BoxRecorder boxes;
  zep::web::testing::ScratchDirectory dir;
  GuiThread gui("");
  ASSERT_EQ(gui.initResult(), 0);
  auto program = [](uint16_t version) { return Bytes(WriteForm(OrderEntryForm(version), FormSource::kProgramData)); };
  std::string v864 = dir.Write("old.kfd", Bytes(WriteForm(OrderEntryForm(864), FormSource::kFile)));
  std::string truncated = program(870).substr(0, 120);
  FormDefinition withVbx = OrderEntryForm(870);
  withVbx.objects[0].type = 1;
  std::vector<uint8_t> cyclic;
  {
    FormDefinition f = OrderEntryForm(870);
    f.objects[12].parent = 13;  // 12 and 13 each wait for the other
    f.objects[13].parent = 12;
    cyclic = WriteForm(f, FormSource::kProgramData);
  }
  FormDefinition withActiveX = OrderEntryForm(870);
  {
    FormObject calendar;
    calendar.type = 2;
    calendar.left = 300;
    calendar.top = 10;
    calendar.width = 100;
    calendar.height = 20;
    calendar.id = 120;
    calendar.tabIndex = 15;
    calendar.activeX.name = "AX-CAL";
    calendar.activeX.classId = "{8E27C92B-1264-101C-8A2F-040224009C02}";
    calendar.activeX.style = window::WS_VISIBLE | window::WS_TABSTOP;
    calendar.activeX.events = {{1, 0}, {2, 1}};
    calendar.activeX.persisted = {1, 2, 3, 4};
    withActiveX.objects.push_back(calendar);
    withActiveX.header.objectCount = 16;
  }
  std::string missing = dir.path() + "/nothere";
  struct Case {
    const char* what;
    std::string definition;
    bool fromFile;
    uint32_t tableLength;
    std::string text;
  } cases[] = {
      {"399", program(399), false, 400,
       "The form version (399/3.00.00) is too low for this KAZ Runtime, please use the KAZ designer to re-build"},
      {"file 864", v864.substr(0, v864.size() - 4), true, 400,
       "Binary Form version (864/10.01) not supported by this runtime (too small)"},
      {"871", program(871), false, 400, "Form version (871/12.0) not supported by this runtime (too large)"},
      {"missing file", missing, true, 400, "Cannot open form definition file \"" + missing + ".kfd"},
      {"truncated", truncated, false, 400, "Form definition is truncated or corrupt"},
      {"VBX", Bytes(WriteForm(withVbx, FormSource::kProgramData)), false, 400,
       "Cannot use VBX controls with this KAZ Runtime runtime"},
      {"cycle", Bytes(cyclic), false, 400, "Invalid Parent Table"},
      {"ActiveX", Bytes(WriteForm(withActiveX, FormSource::kProgramData)), false, 400,
       "The KAZ Runtime could not create one of the\nActiveX controls ({8E27C92B-1264-101C-8A2F-040224009C02}) "
       "required by this form."},
      {"short handle table", program(870), false, 169, "The control handle table holds 169 bytes; this form needs 170"},
  };
  for (const Case& c : cases) {
    CreateWindowArgs args(c.definition, c.fromFile, c.tableLength);
    int32_t result = 0;
    Create(gui, args, &result);
    EXPECT_EQ(result, 1) << c.what;
    std::vector<std::string> shown = boxes.Take();
    ASSERT_EQ(shown.size(), 1u) << c.what << ::testing::PrintToString(shown);
    EXPECT_EQ(shown[0].rfind("KAZ Runtime Fatal Error: " + c.text + ".\n\nDetected in KAZ function CreateWindow", 0),
              0u)
        << c.what << "\n"
        << shown[0];
    if (c.tableLength == 169) {
      EXPECT_EQ(args.table.bytes, std::string(169, ' ')) << "nothing written";
    }
    size_t open = 0;
    gui.OnGui([&] { open = App().openForms.size(); });
    EXPECT_EQ(open, 0u) << c.what << ": the form object is deleted";
  }
}

TEST(FormBuild, TheCacheReadsAFileAgainWhenItsTimeOrSizeChanges) {
  BoxRecorder boxes;
  zep::web::testing::ScratchDirectory dir;
  GuiThread gui("");
  ASSERT_EQ(gui.initResult(), 0);
  FormDefinition f = OrderEntryForm(870);
  std::string path = dir.Write("cached.kfd", Bytes(WriteForm(f, FormSource::kFile)));
  auto setTime = [&](time_t t) {
    struct utimbuf times {
      t, t
    };
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  };
  setTime(1000000);
  auto captionOf = [&](const std::string& name) {
    CreateWindowArgs args(name, true);
    HWND form = Create(gui, args);
    std::string caption;
    gui.OnGui([&] {
      caption = window::GetWindowText(form);
      DestroyForm(form);
    });
    return caption;
  };
  std::string name = path.substr(0, path.size() - 4);
  EXPECT_EQ(captionOf(name), "Order entry");
  // Same size and time, other bytes: the cached form.
  f.caption = "Order ENTRY";
  dir.Write("cached.kfd", Bytes(WriteForm(f, FormSource::kFile)));
  setTime(1000000);
  EXPECT_EQ(captionOf(name), "Order entry");
  // An older time: read again (not only a newer one).
  setTime(999000);
  EXPECT_EQ(captionOf(name), "Order ENTRY");
  // Another size at the same time: read again.
  f.caption = "Orders";
  dir.Write("cached.kfd", Bytes(WriteForm(f, FormSource::kFile)));
  setTime(999000);
  EXPECT_EQ(captionOf(name), "Orders");
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zep::kaz

namespace zep::kaz {
namespace {

// GetMessage's record and payload area for the events a person makes on a built form.
TEST(FormBuild, GetMessageWritesEachEventKind) {
  BoxRecorder boxes;
  GuiThread gui("");
  ASSERT_EQ(gui.initResult(), 0);
  CreateWindowArgs args(Bytes(WriteForm(OrderEntryForm(870), FormSource::kProgramData)), false);
  HWND form = Create(gui, args);
  ASSERT_NE(form, 0u) << ::testing::PrintToString(boxes.Take());
  HWND ok = 0, tab = 0;
  gui.OnGui([&] {
    ok = window::GetDlgItem(form, 108);
    tab = window::GetDlgItem(form, 110);
    window::PaintPendingWindows();
    App().queue.DiscardAll();
  });
  struct Taken {
    std::string record, payload;
  };
  auto take = [&](uint32_t recordLength) {
    Item rc(10, 1, 10), record(recordLength, 16), payload(309, 16);
    std::vector<Descriptor> list{Descriptor{}, rc.Bind(), record.Bind(), payload.Bind()};
    auto call = gui.Post("KF093", list);
    GuiThread::Wait(*call);
    EXPECT_EQ(call->block.result, 0);
    EXPECT_EQ(rc.bytes, "0000000001");
    return Taken{record.bytes, payload.bytes};
  };
  auto count = [&] {
    size_t n = 0;
    gui.OnGui([&] { n = App().queue.Count(); });
    return n;
  };

  // A click on OK: WM_COMMAND from the button (BN_CLICKED, its identifier), no payload.
  gui.OnGui([&] { window::InputDriver().Click(ok, window::POINT{10, 10}); });
  Taken command = take(32);  // parked until the click is dispatched
  EXPECT_EQ(Big64(command.record, 0), form);
  EXPECT_EQ(Big64(command.record, 8), 108u);  // BN_CLICKED << 16 | 108
  EXPECT_EQ(Big64(command.record, 16), ok);
  EXPECT_EQ(Big64(command.record, 24), 0x111u);
  EXPECT_EQ(command.payload, std::string(309, ' '));  // left as it was

  // A click on the second tab: NM_CLICK, TCN_SELCHANGING and TCN_SELCHANGE, in the order the
  // tab control sends them. The payload holds the notification's header (window, identifier,
  // code), and for the tab's selection notifications its key fields (0): the rest of the area
  // keeps its bytes.
  gui.OnGui([&] {
    window::RECT item;
    window::SendMessage(tab, window::TCM_GETITEMRECT, 1, reinterpret_cast<window::LPARAM>(&item));
    window::InputDriver().Click(tab, window::POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2});
  });
  std::vector<int64_t> codes;
  for (int i = 0; i < 3; ++i) {
    Taken notify = take(40);
    EXPECT_EQ(Big64(notify.record, 0), form);
    EXPECT_EQ(Big64(notify.record, 16), 110u);  // the low half of wParam: the identifier
    EXPECT_EQ(Big64(notify.record, 32), 78u);   // WM_NOTIFY
    EXPECT_EQ(Big64(notify.payload, 0), tab);
    EXPECT_EQ(Big64(notify.payload, 8), 110u);
    int64_t code = static_cast<int64_t>(Big64(notify.payload, 16));
    codes.push_back(code);
    size_t written = code == -2 ? 24 : 40;
    if (written == 40) {
      EXPECT_EQ(Big64(notify.payload, 24), 0u);
      EXPECT_EQ(Big64(notify.payload, 32), 0u);
    }
    EXPECT_EQ(notify.payload.substr(written), std::string(309 - written, ' ')) << code;
  }
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int64_t>{-552, -551, -2}));

  // The close box: WM_CLOSE, in a 40-byte record with wParam's two halves.
  gui.OnGui([&] { window::PostMessage(form, window::WM_CLOSE, 0, 0); });
  Taken close = take(40);
  EXPECT_EQ(Big64(close.record, 0), form);
  EXPECT_EQ(Big64(close.record, 8), 0u);
  EXPECT_EQ(Big64(close.record, 16), 0u);
  EXPECT_EQ(Big64(close.record, 24), 0u);
  EXPECT_EQ(Big64(close.record, 32), 16u);
  EXPECT_EQ(count(), 0u);  // nothing else was queued
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zep::kaz

namespace zep::kaz {
namespace {

// A numeric argument of 10 digits holding a value.
struct Number : Item {
  explicit Number(uint64_t value) : Item(10, 1, 10) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010llu", static_cast<unsigned long long>(value));
    bytes = digits;
  }
  uint64_t Value() const { return std::stoull(bytes); }
};

// Calls an entry with its result item first; the entry's own result.
int32_t Call(GuiThread& gui, const char* entry, std::vector<Item*> items) {
  std::vector<Descriptor> list{Descriptor{}};
  for (Item* item : items) list.push_back(item->Bind());
  auto call = gui.Post(entry, list);
  GuiThread::Wait(*call);
  return call->block.result;
}

TEST(FormFunctions, LinesVersionsWaitCursorFontsAndRunTimeControls) {
  BoxRecorder boxes;
  GuiThread gui("");
  ASSERT_EQ(gui.initResult(), 0);
  CreateWindowArgs args(Bytes(WriteForm(OrderEntryForm(870), FormSource::kProgramData)), false);
  HWND form = Create(gui, args);
  ASSERT_NE(form, 0u) << ::testing::PrintToString(boxes.Take());

  // DrawLine and DeleteLines: 0 done; FormToKazVersion names the designer version's release.
  Number rc(7), formArg(form), pen(12345), x1(1), y1(2), x2(300), y2(4);
  EXPECT_EQ(Call(gui, "KF0C3", {&rc, &formArg, &pen, &x1, &y1, &x2, &y2}), 0);
  EXPECT_EQ(rc.Value(), 0u);
  size_t lines = 0;
  gui.OnGui([&] { lines = App().FormObject(form)->lines.size(); });
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(Call(gui, "KF0C4", {&rc, &formArg}), 0);
  EXPECT_EQ(rc.Value(), 0u);
  gui.OnGui([&] { lines = App().FormObject(form)->lines.size(); });
  EXPECT_EQ(lines, 0u);
  Item release(8, 16);
  EXPECT_EQ(Call(gui, "KF0E5", {&rc, &formArg, &release}), 0);
  EXPECT_EQ(rc.Value(), 1u);
  EXPECT_EQ(release.bytes, "12.0    ");

  // StartModal and EndModal: a form goes on the modal stack once; EndModal of a form that is
  // not modal answers 0; EndModal without a form clears the stack.
  struct ModalStep {
    const char* entry;
    bool withForm;
    uint64_t answer;
    size_t stacked;
  } modalSteps[] = {{"KF0A4", true, 1, 1}, {"KF0A4", true, 0, 1}, {"KF0A5", true, 1, 0},
                    {"KF0A5", true, 0, 0}, {"KF0A4", true, 1, 1}, {"KF0A5", false, 1, 0}};
  for (const ModalStep& m : modalSteps) {
    std::vector<Item*> items{&rc};
    if (m.withForm) items.push_back(&formArg);
    EXPECT_EQ(Call(gui, m.entry, items), 0) << m.entry;
    EXPECT_EQ(rc.Value(), m.answer) << m.entry;
    size_t stacked = 99;
    int32_t modal = -1;
    gui.OnGui([&] {
      stacked = App().modalStack.size();
      modal = App().FormObject(form)->modal;
    });
    EXPECT_EQ(stacked, m.stacked) << m.entry;
    EXPECT_EQ(modal, m.stacked != 0 ? 1 : 0) << m.entry;
  }

  // The wait cursor: set twice, cleared once it stays; cleared again the saved cursor returns;
  // a further clear leaves the count at 0.
  window::HCURSOR arrow = 0, wait = 0;
  gui.OnGui([&] {
    arrow = window::LoadCursor(0, window::IDC_ARROW);
    wait = window::LoadCursor(0, window::IDC_WAIT);
    window::SetCursor(arrow);
  });
  struct Step {
    const char* entry;
    int32_t count;
    bool waiting;
  } steps[] = {{"KF0C8", 0, false}, {"KF0C6", 1, true},  {"KF0C6", 2, true}, {"KF0C7", 1, true},
               {"KF0C7", 0, false}, {"KF0C7", 0, false}, {"KF0C6", 1, true}, {"KF0C8", 0, false}};
  for (const Step& s : steps) {
    EXPECT_EQ(Call(gui, s.entry, {&rc}), 0) << s.entry;
    int32_t count = -1;
    window::HCURSOR now = 0;
    gui.OnGui([&] {
      count = App().waitCursorCount;
      now = window::GetCursor();
    });
    EXPECT_EQ(count, s.count) << s.entry;
    EXPECT_EQ(now, s.waiting ? wait : arrow) << s.entry;
  }

  // GetFonts with a table of 100 bytes stores at most 3 names of 32 characters.
  Number dc(0);
  Item face(10, 16), table(100, 16);
  EXPECT_EQ(Call(gui, "KF092", {&rc, &dc, &face, &table}), 0);
  EXPECT_EQ(rc.Value(), 3u);
  EXPECT_NE(table.bytes.substr(64, 32), std::string(32, ' '));
  EXPECT_EQ(table.bytes.substr(96), std::string(4, ' '));

  // AddControl: a list box at top 10, left 20 joins the end of the tab order.
  Item cls(16, 16);
  cls.bytes = "ListBox         ";
  Number style(window::WS_CHILD | window::WS_VISIBLE), top(10), left(20), width(90), height(60);
  size_t before = 0;
  gui.OnGui([&] { before = App().FormObject(form)->tabOrder.size(); });
  EXPECT_EQ(Call(gui, "KF0C1", {&rc, &formArg, &cls, &style, &top, &left, &width, &height}), 0);
  HWND added = static_cast<HWND>(rc.Value());
  ASSERT_NE(added, 0u);
  gui.OnGui([&] {
    window::RECT r;
    window::GetWindowRect(added, r);
    window::POINT p{r.left, r.top};
    window::ScreenToClient(form, p);
    EXPECT_EQ(p.x, 20);
    EXPECT_EQ(p.y, 10);
    EXPECT_EQ(App().FormObject(form)->tabOrder.size(), before + 1);
    EXPECT_EQ(App().FormObject(form)->tabOrder.back(), added);
  });
  // DeleteControl of the array's second quantity box (not in the tab order) changes no slot;
  // of the added list box takes its slot away.
  HWND second = 0;
  gui.OnGui([&] { second = App().FormObject(form)->children[3]; });
  Number secondArg(second), addedArg(added);
  EXPECT_EQ(Call(gui, "KF0C2", {&secondArg}), 0);
  gui.OnGui([&] {
    EXPECT_FALSE(window::IsWindow(second));
    EXPECT_EQ(App().FormObject(form)->tabOrder.size(), before + 1);
  });
  EXPECT_EQ(Call(gui, "KF0C2", {&addedArg}), 0);
  gui.OnGui([&] {
    EXPECT_FALSE(window::IsWindow(added));
    EXPECT_EQ(App().FormObject(form)->tabOrder.size(), before);
    DestroyForm(form);
  });
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}


TEST(FormFunctions, AModalFormOfADefinitionGivesTheActivationBackWhenItEnds) {
  BoxRecorder boxes;
  GuiThread gui("");
  auto build = [&](bool modal) {
    FormDefinition f = OrderEntryForm(870);
    f.modal = modal ? 1 : 0;
    const std::vector<uint8_t> bytes = WriteForm(f, FormSource::kProgramData);
    CreateWindowArgs args(Bytes(bytes), false);
    return Create(gui, args);
  };
  HWND main = build(false);
  ASSERT_NE(main, 0u) << ::testing::PrintToString(boxes.Take());
  gui.OnGui([&] { window::SetActiveWindow(main); });
  HWND dialog = build(true);
  ASSERT_NE(dialog, 0u) << ::testing::PrintToString(boxes.Take());
  HWND active = 0;
  std::vector<HWND> stack;
  gui.OnGui([&] {
    active = window::GetActiveWindow();
    stack = App().modalStack;
  });
  EXPECT_EQ(stack, std::vector<HWND>{dialog});
  EXPECT_EQ(active, dialog);  // the modal form is made active as it goes on the stack
  // EndModal: the form active before the first modal one is active again.
  Number rc(7), dialogArg(dialog);
  EXPECT_EQ(Call(gui, "KF0A5", {&rc, &dialogArg}), 0);
  EXPECT_EQ(rc.Value(), 1u);
  gui.OnGui([&] { active = window::GetActiveWindow(); });
  EXPECT_EQ(active, main);
  gui.OnGui([&] {
    DestroyForm(dialog);
    DestroyForm(main);
  });
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}


TEST(FormFunctions, TheEventTableEntriesOfADefinitionHaveIdentitiesTheProgramCanName) {
  BoxRecorder boxes;
  GuiThread gui("");
  const std::vector<uint8_t> bytes = WriteForm(OrderEntryForm(870), FormSource::kProgramData);
  CreateWindowArgs args(Bytes(bytes), false);
  HWND form = Create(gui, args);
  ASSERT_NE(form, 0u) << ::testing::PrintToString(boxes.Take());
  std::vector<uint32_t> ids;
  gui.OnGui([&] {
    for (const EventTableEntry& e : App().FormObject(form)->eventTable) ids.push_back(e.id);
  });
  ASSERT_EQ(ids.size(), 3u);  // WM_COMMAND, WM_NOTIFY, WM_CLOSE
  EXPECT_NE(ids[0], 0u);
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[0] + 2);
  // An added entry takes the next identity; an entry of the definition is deleted by its own.
  Number rc(7), formArg(form), message(0x200), kind(0), value(0), kind2(0), value2(0);
  EXPECT_EQ(Call(gui, "KF0DA", {&rc, &formArg, &message, &kind, &value, &kind2, &value2}), 0);
  EXPECT_EQ(rc.Value(), ids[2] + 1);
  struct Step {
    uint32_t id;
    uint64_t answer;  // 0 deleted, 3 no entry of the identity
  } steps[] = {{ids[1], 0}, {ids[1], 3}, {ids[0], 0}, {0, 3}};
  for (const Step& step : steps) {
    Number id(step.id);
    EXPECT_EQ(Call(gui, "KF0DC", {&rc, &formArg, &id}), 0);
    EXPECT_EQ(rc.Value(), step.answer) << step.id;
  }
  size_t left = 0;
  gui.OnGui([&] {
    left = App().FormObject(form)->eventTable.size();
    DestroyForm(form);
  });
  EXPECT_EQ(left, 2u);
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

// The background and the colour list of a form definition: a value with the high bit set is a
// system colour whose index is the low 31 bits (an index the system lacks is no system colour
// at all, not the one its low byte names); any other value is the RGB value itself.
TEST(FormBuild, TheFormsColoursResolveSystemColoursByTheirWholeIndex) {
  struct Case {
    const char* what;
    uint32_t value;
    window::COLORREF rgb;
  } cases[] = {
      {"button face", 0x80000000u | window::COLOR_BTNFACE, window::GetSysColor(window::COLOR_BTNFACE)},
      {"window", 0x80000005u, window::GetSysColor(window::COLOR_WINDOW)},
      {"index beyond the low byte", 0x80000105u, window::GetSysColor(0x105)},
      {"RGB", 0x004080FFu, 0x004080FFu},
      {"black", 0u, 0u},
  };
  BoxRecorder boxes;
  GuiThread gui("");
  ASSERT_EQ(gui.initResult(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormDefinition f = OrderEntryForm(870);
    f.header.background = c.value;
    f.colours = {c.value};
    CreateWindowArgs args(Bytes(WriteForm(f, FormSource::kProgramData)), false);
    HWND form = Create(gui, args);
    ASSERT_NE(form, 0u) << ::testing::PrintToString(boxes.Take());
    window::COLORREF back = 1, listed = 1;
    gui.OnGui([&] {
      const CKazFormWnd* w = App().FormObject(form);
      window::GetObjectBrushColour(w->backBrush, back);
      ASSERT_EQ(w->brushes.size(), 1u);
      window::GetObjectBrushColour(w->brushes[0].brush, listed);
      EXPECT_EQ(w->brushes[0].colour, c.value);
    });
    EXPECT_EQ(back, c.rgb);
    EXPECT_EQ(listed, c.rgb);
  }
}

}  // namespace
}  // namespace zep::kaz
