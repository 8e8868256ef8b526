// Forms built by CreateWindow (KF090) on the runtime's GUI thread: the same form from a .kfd file
// and from program data of every layout builds the same window tree; the ControlHandleTable
// the program receives; the refusals and their texts; the file cache.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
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
using testing::FormSource;
using testing::GuiThread;
using testing::Item;
using testing::OrderEntryForm;
using testing::WriteForm;

// The arguments of CreateWindow: the form handle, the definition (bytes, or a file name), the
// style flag record, the parent, the handle table area and the three optional flags.
struct CreateWindowArgs {
  CreateWindowArgs(const std::string& definition, bool fromFile, uint32_t tableLength = 400)
      : handle(10, 1, 10),
        definition(static_cast<uint32_t>(definition.size()), 16),
        style(47, 16),
        parent(10, 1, 10),
        table(tableLength, 16),
        panel(1, 1, 1),
        closeOnly(1, 1, 1),
        file(1, 1, 1) {
    handle.bytes = "0000000007";
    this->definition.bytes = definition;
    style.bytes = std::string(47, 'N');  // no flag: the header's style
    parent.bytes = "0000000000";
    panel.bytes = "0";
    closeOnly.bytes = "0";
    file.bytes = fromFile ? "1" : "0";
    list = {Descriptor{}, handle.Bind(), this->definition.Bind(), style.Bind(), parent.Bind(),
            table.Bind(), panel.Bind(),  closeOnly.Bind(),        file.Bind()};
  }
  Item handle, definition, style, parent, table, panel, closeOnly, file;
  std::vector<Descriptor> list;
};

std::string Bytes(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Runs CreateWindow and gives the form's window (0 when none).
HWND Create(GuiThread& gui, CreateWindowArgs& args, int32_t* result = nullptr) {
  auto call = gui.Post("KF090", args.list);
  GuiThread::Wait(*call);
  if (result != nullptr) *result = call->block.result;
  return call->block.result == 0 ? static_cast<HWND>(std::stoul(args.handle.bytes)) : 0;
}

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
