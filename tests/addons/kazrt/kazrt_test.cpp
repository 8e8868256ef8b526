// The windowing bridge add-on as the engine drives it: its version checks and texts, the start
// of the GUI thread, the entry-name table it publishes, calls carried to the GUI thread
// (nested ones included) and the end.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "addons/kazrt/kaz_bridge.h"
#include "engine/host/embedding.h"
#include "platform/window/message_box.h"
#include "platform/window/window.h"

namespace {

namespace pw = zep::window;

struct Exports {
  void* library = nullptr;
  template <class T>
  T Get(const char* name) {
    return reinterpret_cast<T>(dlsym(library, name));
  }
};

Exports& Kazrt() {
  static Exports e = [] {
    Exports x;
    const char* bin = std::getenv("ZEP_BIN_DIR");
    std::string path = std::string(bin != nullptr ? bin : ".") + "/KAZ/libkazrt.so";
    x.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return x;
  }();
  return e;
}

std::vector<std::string>& Boxes() {
  static std::vector<std::string> boxes;
  return boxes;
}
std::mutex boxMutex;

void RecordBoxes() {
  pw::SetMessageBoxResponder([](const pw::MessageBoxCall& c) {
    std::lock_guard lock(boxMutex);
    Boxes().push_back(c.caption + ": " + c.text);
    return 1;
  });
}

std::vector<std::string> TakeBoxes() {
  std::lock_guard lock(boxMutex);
  std::vector<std::string> out;
  out.swap(Boxes());
  return out;
}

const RtCallBackTable* EngineTable() {
  RtCallBackTable* table = nullptr;
  _rtcom_GetRtCallBackTable(&table);
  return table;
}

using QueueFn = int32_t (*)(const char*, uint16_t, KV_CobolDescriptor*, int32_t, uint32_t, const RtCallBackTable*);

TEST(Kazrt, VersionChecksAndTexts) {
  ASSERT_NE(Kazrt().library, nullptr) << dlerror();
  RecordBoxes();
  auto check = Kazrt().Get<KV_AddOnVersionCheckFn>("KV_AddOnVersionCheck");
  struct Case {
    const char* version;
    int32_t lowest, highest;
    int32_t result;
    int32_t out;
    const char* box;
  } cases[] = {
      {"12.08", 1, 2, 1, 2, nullptr},
      {"8.0", 2, 2, 1, 2, nullptr},
      {"7.99", 1, 2, 0, -1, "KAZ Runtime Fatal Error: This KAZ Runtime requires KV/COBOL version 8 or later."},
      {"12.08", 3, 4, 1, 2,
       "KAZ Runtime Fatal Error: This KAZ Runtime requires KV/COBOL support module interface version 2."},
  };
  for (const Case& c : cases) {
    int32_t out = -1;
    EXPECT_EQ(check(c.version, c.lowest, c.highest, &out), c.result) << c.version;
    EXPECT_EQ(out, c.out) << c.version;
    std::vector<std::string> boxes = TakeBoxes();
    if (c.box == nullptr) {
      EXPECT_TRUE(boxes.empty()) << boxes.front();
    } else {
      EXPECT_EQ(boxes, std::vector<std::string>{c.box});
    }
  }
  EXPECT_STREQ(Kazrt().Get<KV_AddOnRuntimeVersionCheckFn>("KV_AddOnRuntimeVersionCheck")(), "12");
  EXPECT_STREQ(Kazrt().Get<KV_AddOnLoadMessageFn>("KV_AddOnLoadMessage")(), "Kaz Runtime (v12.08/r13791)");
  EXPECT_STREQ(Kazrt().Get<const char* (*)()>("KAZRuntimeVersion")(), "12.08");
}

// A window of the calling thread whose procedure makes a call of its own while the bridge
// pumps the thread's messages during a wait: how a nested call reaches the second call block.
std::vector<int32_t> nestedResults;
pw::LRESULT NestingProc(pw::HWND hwnd, pw::UINT message, pw::WPARAM wParam, pw::LPARAM lParam) {
  if (message != pw::WM_USER) return pw::DefWindowProc(hwnd, message, wParam, lParam);
  auto* args = reinterpret_cast<KV_CobolDescriptor*>(lParam);
  nestedResults.push_back(Kazrt().Get<QueueFn>("QueueCallOnKazThread")("KF093", 3, args, 0, 0, EngineTable()));
  return 0;
}

TEST(Kazrt, StartCallsNestingAndTheEnd) {
  ASSERT_NE(Kazrt().library, nullptr) << dlerror();
  RecordBoxes();
  auto init = Kazrt().Get<int32_t (*)(int32_t, char**, const RtCallBackTable*)>("KV_AddOnInit");
  auto enumerate = Kazrt().Get<KV_EnumEntryPointsFn>("KV_EnumEntryPoints");
  auto queue = Kazrt().Get<QueueFn>("QueueCallOnKazThread");
  auto terminate = Kazrt().Get<KV_AddOnTerminateFn>("KV_AddOnTerminate");

  RtCallBackTable old = *EngineTable();
  old.Version = 0x10FF;
  char* argv[] = {nullptr};
  EXPECT_EQ(init(0, argv, &old), 1);
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"KAZ Runtime Fatal Error: Runtime Call Back Table Version is less than 11."});

  ASSERT_EQ(init(0, argv, EngineTable()), 0) << (TakeBoxes().empty() ? "" : TakeBoxes().front());
  const KV_EntryPointRow* first = enumerate(0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "KAZTAVCOM");
  EXPECT_STREQ(first->exportName, "QueueCallOnKazThread");
  ASSERT_NE(enumerate(217), nullptr);
  EXPECT_STREQ(enumerate(217)->name, "KFTC0");
  EXPECT_EQ(enumerate(218), nullptr);

  // Version through the GUI thread.
  std::string rc = "0000000007";
  std::string version = "xxxxxxxx";
  KV_CobolDescriptor args[3] = {};
  args[1] = KV_CobolDescriptor{rc.data(), 10, 1, 10, 0, nullptr};
  args[2] = KV_CobolDescriptor{version.data(), 8, 16, 0, 0, nullptr};
  EXPECT_EQ(queue("KF0A7", 2, args + 1, 0, 0, EngineTable()), 0);
  EXPECT_EQ(version, "12.08   ");
  EXPECT_EQ(rc, "0000000000");
  EXPECT_EQ(queue("kf0a7", 2, args + 1, 0, 0, EngineTable()), 1);  // names are compared exactly

  // Three GetMessage calls, each made while the one before waits: the third finds no free
  // call block. The quit message that then reaches the caller ends the GUI thread, and the
  // waiting calls return -1.
  pw::WNDCLASS wc;
  wc.lpfnWndProc = &NestingProc;
  wc.lpszClassName = "KazrtNesting";
  pw::RegisterClass(wc);
  pw::HWND nester = pw::CreateWindowEx(0, "KazrtNesting", "", 0, 0, 0, 10, 10, 0, 0);
  std::string record(32, ' ');
  std::string payload(309, ' ');
  std::string rc2 = "0000000007";
  KV_CobolDescriptor get[4] = {};
  get[1] = KV_CobolDescriptor{rc2.data(), 10, 1, 10, 0, nullptr};
  get[2] = KV_CobolDescriptor{record.data(), 32, 16, 0, 0, nullptr};
  get[3] = KV_CobolDescriptor{payload.data(), 309, 16, 0, 0, nullptr};
  nestedResults.clear();
  pw::PostMessage(nester, pw::WM_USER, 0, reinterpret_cast<pw::LPARAM>(get + 1));
  pw::PostMessage(nester, pw::WM_USER, 0, reinterpret_cast<pw::LPARAM>(get + 1));
  pw::PostQuitMessage(0);
  int32_t outer = queue("KF093", 3, get + 1, 0, 0, EngineTable());
  EXPECT_EQ(outer, -1);
  EXPECT_EQ(nestedResults, (std::vector<int32_t>{1, -1}));  // the third call returns first
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"KAZ Runtime Fatal Error: No more CallBlocks."});
  EXPECT_EQ(rc2, "0000000007");
  // After the GUI thread has ended a call returns -1 at once.
  EXPECT_EQ(queue("KF0A7", 2, args + 1, 0, 0, EngineTable()), -1);
  terminate();
  pw::DestroyWindow(nester);
}

}  // namespace
