#pragma once
// The windowing runtime on a GUI thread of its own in the test's process, with the engine's
// call-back table: calls posted as the bridge posts them, COBOL items as the engine describes
// them, and the message boxes recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/host/embedding.h"
#include "platform/thread.h"
#include "platform/window/message_box.h"
#include "platform/window/window.h"
#include "tests/web/scratch_directory.h"
#include "windowing/frame.h"
#include "windowing/kazmfcrt.h"
#include "windowing/runtime_app.h"

namespace zep::kaz::testing {

// Records every message box the runtime shows and answers it.
struct BoxRecorder {
  BoxRecorder() {
    window::SetMessageBoxResponder([this](const window::MessageBoxCall& c) {
      std::lock_guard lock(mutex);
      boxes.push_back(c.caption + ": " + c.text);
      return 1;
    });
  }
  ~BoxRecorder() { window::SetMessageBoxResponder({}); }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    out.swap(boxes);
    return out;
  }
  std::mutex mutex;
  std::vector<std::string> boxes;
};

inline const RtCallBackTable* EngineTable() {
  RtCallBackTable* table = nullptr;
  _rtcom_GetRtCallBackTable(&table);
  return table;
}

// A COBOL item as the engine describes it.
struct Item {
  explicit Item(uint32_t length, uint16_t type, uint8_t digits = 0) : bytes(length, ' ') {
    d.length = length;
    d.type = type;
    d.digits = digits;
  }
  std::string bytes;
  Descriptor d{};
  Descriptor& Bind() {
    d.address = bytes.data();
    return d;
  }
};

// The runtime on a GUI thread of its own, served as the bridge serves it: calls posted as
// call messages, waited for on their events.
class GuiThread {
 public:
  explicit GuiThread(const std::string& settings) {
    // The settings file lies beside the "library": the folder the runtime is started from.
    ini_.Write("kazrt.ini", settings);
    platform::Event ready(true, false);
    thread_ = platform::Thread::Create(
        [this, &ready] {
          bool ok = LoadRuntime(ini_.path());
          initResult_ = ok ? AddOnInit(0, 1, EngineTable(), 0) : 1;
          ready.Set();
          int r = initResult_ == 0 ? RunGuiLoop(nullptr) : 1;
          UnloadRuntime();
          return r;
        },
        false);
    platform::WaitForSingleObject(ready, platform::kInfinite);
  }
  ~GuiThread() {
    window::PostThreadMessage(thread_->Id(), window::WM_QUIT, 0, 0);
    thread_->Join();
  }
  int initResult() const { return initResult_; }

  // Runs fn on the GUI thread and waits for it.
  void OnGui(const std::function<void()>& fn) { platform::SendToThread(thread_->Id(), fn); }

  // Posts a call as the bridge does; Wait() finishes it.
  struct Call {
    CallBlock block{};
    std::unique_ptr<platform::Event> done = std::make_unique<platform::Event>(true, false);
  };
  std::unique_ptr<Call> Post(const char* entry, std::vector<Descriptor>& arguments) {
    auto call = std::make_unique<Call>();
    const EntryName* n = FindEntryName(entry);
    size_t row = static_cast<size_t>(n - EntryNames());
    // arguments[0] is the giving slot (entry -1); the USING arguments follow it.
    call->block = CallBlock{EntryPoints[row].function, entry, static_cast<int32_t>(arguments.size() - 1),
                            arguments.data() + 1, 0, 0, EngineTable(), 0, 1};
    window::PostThreadMessage(thread_->Id(), WM_APP_KAZ_FUNCTION_CALL, reinterpret_cast<window::WPARAM>(call->done.get()),
                              reinterpret_cast<window::LPARAM>(&call->block));
    return call;
  }
  static bool Finished(Call& call) { return platform::WaitForSingleObject(*call.done, 0) == platform::kWaitObject0; }
  static void Wait(Call& call) { platform::WaitForSingleObject(*call.done, platform::kInfinite); }

  // Waits until the GUI thread has parked a call: each look is a round trip to the thread.
  bool WaitParked() {
    for (int i = 0; i < 10000; ++i) {
      size_t parked = 0;
      OnGui([&] { parked = App().parkedCalls.size(); });
      if (parked != 0) return true;
    }
    return false;
  }

 private:
  zep::web::testing::ScratchDirectory ini_;
  std::unique_ptr<platform::Thread> thread_;
  int initResult_ = 1;
};

inline uint64_t Big64(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// The arguments of GetMessage: result, 32- or 40-byte WIN-MSG-WS, 309-byte payload area.
struct GetMessageArgs {
  explicit GetMessageArgs(uint32_t recordLength) : rc(10, 1, 10), record(recordLength, 16), payload(309, 16) {
    rc.bytes = "0000000007";
    list = {Descriptor{}, rc.Bind(), record.Bind(), payload.Bind()};
  }
  Item rc, record, payload;
  std::vector<Descriptor> list;
};

// The USING items of one call as the bridge passes them; argument 1 is items[0].
struct Args {
  std::deque<Item> items;
  // An unsigned number of `digits` digits (NSU).
  Args& Num(uint32_t v, uint8_t digits = 10) {
    Item& i = items.emplace_back(digits, 1, digits);
    char text[24];
    std::snprintf(text, sizeof text, "%0*u", static_cast<int>(digits), v);
    i.bytes.assign(text, digits);
    return *this;
  }
  // A signed number, its sign leading and separate.
  Args& Signed(int32_t v) {
    Item& i = items.emplace_back(11, 4, 10);
    char text[16];
    std::snprintf(text, sizeof text, "%c%010u", v < 0 ? '-' : '+', static_cast<uint32_t>(v < 0 ? -int64_t{v} : v));
    i.bytes.assign(text, 11);
    return *this;
  }
  Args& Text(const std::string& s, uint32_t length) {
    Item& i = items.emplace_back(length, 16);
    i.bytes = s.substr(0, length) + std::string(length - std::min<size_t>(s.size(), length), ' ');
    return *this;
  }
  std::string Str(size_t i) const {
    std::string s = items[i].bytes;
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  uint32_t Number(size_t i) const { return static_cast<uint32_t>(std::stoul(items[i].bytes)); }
};

// Calls an entry and waits for it: the entry's own answer (0, or 1 when the call ends early).
inline int32_t Call(GuiThread& gui, const char* entry, Args& a) {
  std::vector<Descriptor> list{Descriptor{}};
  for (Item& i : a.items) list.push_back(i.Bind());
  auto call = gui.Post(entry, list);
  GuiThread::Wait(*call);
  return call->block.result;
}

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

// Runs CreateWindow and gives the form's window (0 when none).
inline HWND Create(GuiThread& gui, CreateWindowArgs& args, int32_t* result = nullptr) {
  auto call = gui.Post("KF090", args.list);
  GuiThread::Wait(*call);
  if (result != nullptr) *result = call->block.result;
  return call->block.result == 0 ? static_cast<HWND>(std::stoul(args.handle.bytes)) : 0;
}

}  // namespace zep::kaz::testing
