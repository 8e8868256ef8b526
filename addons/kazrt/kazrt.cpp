// The windowing bridge add-on: starts the windowing GUI thread, loads the windowing runtime on
// it, publishes the windowing entry names to the engine and carries every COBOL call of one of
// them to the GUI thread, waiting there until it has run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "addons/kazrt/kaz_bridge.h"
#include "platform/com.h"
#include "platform/dynlib.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/window/message_box.h"
#include "platform/window/window.h"

namespace {

namespace pw = zep::window;
using zep::platform::Event;
using zep::platform::Thread;
using zep::platform::Waitable;

constexpr char kCaption[] = "KAZ Runtime Fatal Error";
constexpr char kLoadFailureCaption[] = "KAZ MFC Runtime (kazmfcrt.dll) Load Failure";
constexpr char kRuntimeLibrary[] = "kazmfcrt.dll";
constexpr char kExportName[] = "QueueCallOnKazThread";
constexpr uint32_t kSliceMs = 5000;

struct Module {
  int32_t reserved = 0;
  intptr_t mode = 0;
  const RtCallBackTable* table = nullptr;
  bool thinClient = false;
  std::unique_ptr<Thread> gui;
  zep::platform::ThreadId guiId = 0;
  std::unique_ptr<Event> ready;
  int32_t initResult = 1;
  std::vector<KV_EntryPointRow> rows;  // the entry-name table, ended by a zero row
  CallBlock blocks[2] = {};
};

Module& TheModule() {
  static Module module;
  return module;
}

void Fatal(const std::string& text, const char* caption = kCaption) {
  pw::MessageBox(0, text, caption, zep::platform::MB_OK | zep::platform::MB_ICONERROR);
}

// The 218 windowing entry names in their order: the KF names run in hexadecimal with gaps.
std::vector<std::string> EntryNames() {
  std::vector<std::string> names{"KAZTAVCOM"};
  const std::pair<int, int> ranges[] = {{0x000, 0x045}, {0x047, 0x084}, {0x090, 0x09D},
                                        {0x0A4, 0x0A7}, {0x0AA, 0x0AF}, {0x0B2, 0x0ED}};
  for (auto [first, last] : ranges) {
    for (int n = first; n <= last; ++n) {
      char name[8];
      std::snprintf(name, sizeof name, "KF%03X", n);
      names.emplace_back(name);
    }
  }
  names.emplace_back("KFTC0");
  return names;
}

// The names live as long as the process: the engine keeps pointers into the rows.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = EntryNames();
  return names;
}

std::string OwnDirectory() {
  return zep::platform::DirectoryOf(zep::platform::ImagePathOf(reinterpret_cast<void*>(&TheModule)));
}

// Takes and dispatches every queued message of the calling thread; true when a WM_QUIT was
// among them.
bool PumpMessages() {
  bool quit = false;
  pw::MSG msg;
  while (pw::PeekMessage(msg, 0, 0, 0, pw::PM_REMOVE)) {
    if (msg.message == pw::WM_QUIT) {
      quit = true;
      continue;
    }
    pw::TranslateMessage(msg);
    pw::DispatchMessage(msg);
  }
  return quit;
}

// Waits up to one slice for the objects or any input of the calling thread.
void WaitSlice(std::initializer_list<Waitable*> objects) {
  std::vector<void*> handles;
  for (Waitable* w : objects) handles.push_back(static_cast<void*>(w));
  pw::MsgWaitForMultipleObjects(static_cast<uint32_t>(handles.size()), handles.data(), false, kSliceMs, pw::QS_ALLINPUT);
}

// A manual-reset event, looked at without waiting.
bool IsSet(Event& event) { return zep::platform::WaitForSingleObject(event, 0) == zep::platform::kWaitObject0; }

void ForgetGuiThread(Module& m) {
  if (m.gui) {
    Waitable* thread = m.gui.get();
    std::vector<Waitable*> one{thread};
    zep::platform::WaitForMultipleObjects(one, kSliceMs);
    if (m.gui->HasEnded()) {
      m.gui.reset();
    } else {
      m.gui.release();  // still running: leave it rather than block on its join
    }
  }
  m.guiId = 0;
}

// Binds the runtime on the GUI thread and calls its AddOnInit; the init result stays 1 on any
// failure, which has been shown.
void BindRuntime(Module& m, std::unique_ptr<zep::platform::DynamicLibrary>& library) {
  uint32_t error = 0;
  std::string errorText;
  library = zep::platform::DynamicLibrary::Open(OwnDirectory() + "/" + kRuntimeLibrary, {}, &error, &errorText);
  if (!library && !m.thinClient && m.table != nullptr && m.table->RuntimeDirectory != nullptr &&
      *m.table->RuntimeDirectory != nullptr) {
    library = zep::platform::DynamicLibrary::Open(std::string(*m.table->RuntimeDirectory) + "/" + kRuntimeLibrary, {},
                                                  &error, &errorText);
  }
  if (!library) {
    Fatal(errorText.empty() ? "Unable to load the KAZ MFC runtime dll." : errorText, kLoadFailureCaption);
    return;
  }
  auto check = reinterpret_cast<KazDllVersionCheckFn>(library->Symbol(KAZ_EXPORT_DLL_VERSION_CHECK));
  if (check == nullptr) {
    Fatal("Unable to locate the DllVersionCheck entry point in the KAZ MFC runtime dll.");
    return;
  }
  if (check(KAZ_RUNTIME_VERSION) == 0) {
    Fatal("DllVersionCheck failed (mismatched kazrt/kazmfcrt dlls).");
    return;
  }
  auto* table = static_cast<const KV_EntryPointRow*>(library->Symbol(KAZ_EXPORT_ENTRY_POINTS));
  if (table == nullptr) {
    Fatal("Unable to locate the entry points table in the KAZ MFC runtime dll.");
    return;
  }
  const KV_EntryPointRow* row = table;
  for (const std::string& name : Names()) {
    while (row->name != nullptr && std::strcmp(row->name, name.c_str()) != 0) ++row;
    if (row->name == nullptr) {
      m.rows.clear();
      Fatal("Unable to locate a required entry point in the KAZ MFC runtime dll.");
      return;
    }
    m.rows.push_back(KV_EntryPointRow{name.c_str(), row->function, kExportName});
  }
  m.rows.push_back(KV_EntryPointRow{nullptr, nullptr, nullptr});
  auto continuation = reinterpret_cast<KazThreadContinuationFn>(library->Symbol(KAZ_EXPORT_THREAD_CONTINUATION));
  if (continuation == nullptr) {
    Fatal("Unable to locate the main entry point in the KAZ MFC runtime dll.");
    return;
  }
  auto init = reinterpret_cast<KazAddOnInitFn>(library->Symbol(KAZ_EXPORT_ADDON_INIT));
  if (init == nullptr) {
    Fatal("Unable to locate the AddOnInit entry point in the KAZ MFC runtime dll.");
    return;
  }
  m.initResult = init(m.reserved, m.mode, m.table, m.thinClient ? 1 : 0);
}

int GuiThreadBody() {
  Module& m = TheModule();
  zep::platform::SetCurrentThreadName("KV_KAZMFCRT_Thread");
  m.rows.clear();
  m.rows.reserve(KAZ_ENTRY_COUNT + 1);
  std::unique_ptr<zep::platform::DynamicLibrary> library;
  bool ole = zep::platform::OleInitialize() >= 0;
  if (!ole) {
    Fatal("OLE Initialization Failed");
  } else {
    BindRuntime(m, library);
  }
  // Read before the ready event: once it is set the caller may go on and change the module.
  int32_t result = m.initResult;
  KazThreadContinuationFn continuation =
      result == 0 ? reinterpret_cast<KazThreadContinuationFn>(library->Symbol(KAZ_EXPORT_THREAD_CONTINUATION)) : nullptr;
  m.ready->Set();
  int exitCode = 0;
  if (continuation != nullptr) exitCode = continuation(nullptr);
  library.reset();
  if (ole) zep::platform::OleUninitialize();
  return exitCode;
}

}  // namespace

KV_ADDON_EXPORT int32_t KV_AddOnVersionCheck(const char* version, int32_t lowest, int32_t highest,
                                            int32_t* interfaceVersion) {
  if (version == nullptr || std::atoi(version) < 8) {
    Fatal("This KAZ Runtime requires KV/COBOL version 8 or later.");
    return 0;
  }
  if (interfaceVersion != nullptr) *interfaceVersion = 2;
  if (lowest > 2 || highest < 2) Fatal("This KAZ Runtime requires KV/COBOL support module interface version 2.");
  return 1;
}

KV_ADDON_EXPORT const char* KV_AddOnRuntimeVersionCheck() {
  // The runtime version cut before its first '.'. The engine reads the text and never frees
  // it, so it is kept here rather than allocated for each call.
  static const std::string major = std::string(KAZ_RUNTIME_VERSION).substr(0, std::string(KAZ_RUNTIME_VERSION).find('.'));
  return major.c_str();
}

KV_ADDON_EXPORT const char* KV_AddOnLoadMessage() { return KAZ_LOAD_MESSAGE; }

KV_ADDON_EXPORT const char* KAZRuntimeVersion() { return KAZ_RUNTIME_VERSION; }

KV_ADDON_EXPORT int32_t KV_AddOnInit(int32_t reserved, char** mode, const RtCallBackTable* table) {
  Module& m = TheModule();
  m.reserved = reserved;
  m.mode = reinterpret_cast<intptr_t>(mode);
  m.table = table;
  if (table == nullptr || table->Version <= 0x10FF) {
    Fatal("Runtime Call Back Table Version is less than 11.");
    return 1;
  }
  m.thinClient = mode == nullptr;
  m.initResult = 1;
  m.ready = std::make_unique<Event>(true, false);
  m.gui = Thread::Create(GuiThreadBody, true);
  if (!m.gui) {
    Fatal("Could not create a thread for the KAZ Extension MFC runtime dll.");
    m.ready.reset();
    return 1;
  }
  m.guiId = m.gui->Id();
  m.gui->Resume();
  bool quit = false;
  for (;;) {
    quit = PumpMessages() || quit;
    if (IsSet(*m.ready) || m.gui->HasEnded()) break;
    WaitSlice({m.ready.get(), m.gui.get()});
  }
  bool signalled = IsSet(*m.ready);
  m.ready.reset();
  if (signalled && !quit) return m.initResult;
  ForgetGuiThread(m);
  return 1;
}

KV_ADDON_EXPORT const KV_EntryPointRow* KV_EnumEntryPoints(int32_t index) {
  Module& m = TheModule();
  if (index < 0 || static_cast<size_t>(index) >= m.rows.size() || m.rows[static_cast<size_t>(index)].name == nullptr) {
    return nullptr;
  }
  return &m.rows[static_cast<size_t>(index)];
}

// The body of the export QueueCallOnKazThread (queue_call.c).
extern "C" int32_t KazrtQueueCall(const char* name, uint16_t argumentCount, KV_CobolDescriptor* arguments,
                                  int32_t initial, uint32_t reserved, const RtCallBackTable* table) {
  Module& m = TheModule();
  if (!m.gui || m.guiId == 0) return -1;
  const KV_EntryPointRow* row = nullptr;
  for (const KV_EntryPointRow& r : m.rows) {
    if (r.name != nullptr && name != nullptr && std::strcmp(r.name, name) == 0) {
      row = &r;
      break;
    }
  }
  if (row == nullptr) return 1;
  CallBlock* block = !m.blocks[0].busy ? &m.blocks[0] : !m.blocks[1].busy ? &m.blocks[1] : nullptr;
  if (block == nullptr) {
    Fatal("No more CallBlocks.");
    return 1;
  }
  auto event = std::make_unique<Event>(true, false);
  *block = CallBlock{row->function, name, argumentCount, arguments, initial, reserved, table, 0, 1};
  pw::PostThreadMessage(m.guiId, WM_APP_KAZ_FUNCTION_CALL, reinterpret_cast<pw::WPARAM>(event.get()),
                        reinterpret_cast<pw::LPARAM>(block));
  bool quit = false;
  for (;;) {
    if (PumpMessages() && !quit) {
      quit = true;
      if (m.guiId != 0) pw::PostThreadMessage(m.guiId, pw::WM_QUIT, 0, 0);
    }
    // A nested call made while the messages were pumped may have seen the thread end and
    // forgotten it.
    if (IsSet(*event) || !m.gui || m.gui->HasEnded()) break;
    WaitSlice({event.get(), m.gui.get()});
  }
  bool signalled = IsSet(*event);
  int32_t result = block->result;
  block->busy = 0;
  event.reset();
  if (signalled && !quit) return result;
  ForgetGuiThread(m);
  return -1;
}

KV_ADDON_EXPORT void KV_AddOnTerminate() {
  Module& m = TheModule();
  if (m.guiId != 0 && m.gui) {
    pw::PostThreadMessage(m.guiId, pw::WM_QUIT, 0, 0);
    while (!m.gui->HasEnded()) {
      PumpMessages();
      if (m.gui->HasEnded()) break;
      WaitSlice({m.gui.get()});
    }
    m.gui.reset();
  }
  m.guiId = 0;
}
