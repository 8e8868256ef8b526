// The table of external access-method libraries (see access_methods.h).
#include "engine/files/session/access_methods.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/base/fault_guard.h"
#include "engine/base/os_services.h"
#include "engine/files/trace/io_trace.h"
#include "include/zep/access_method.h"
#include "platform/dynlib.h"
#include "platform/process.h"

namespace zep::engine {
namespace {

// Keeps a table of loaded access-method libraries and makes every call into them. A load opens a
// shared library, binds its three exports by ordinal, initialises it and hands back the entry's
// position from 1 as the adapter number, by which later calls and the unload find the entry. Calls
// into a library go through CallExport, which turns a fault inside it into the end of the run. The
// session layer reaches these functions through the hooks that InstallAccessMethodLibraries sets,
// so that must run before a session with libraries is established.
constexpr platform::OrdinalName kOrdinals[] = {
    {1, KV_AM_EXPORT_INITIALIZE},
    {2, KV_AM_EXPORT_METHOD},
    {3, KV_AM_EXPORT_TERMINATE},
};
// The export takes a 16-bit capacity, so larger buffers are announced as 65535. Without the clamp
// the cast would wrap, and 65536 bytes would be passed as 0.
constexpr uint32_t kMaxCapacity = 65535;

// An entry is in use while library is set. A set library with a null method marks one that
// faulted: it keeps its number but is not called again.
struct LibraryEntry {
  std::unique_ptr<platform::DynamicLibrary> library;
  KV_AmMethodFn method = nullptr;
  uint32_t handle = 0;
};

// The vector gets its full size at once and is not resized, so entry pointers stay valid. count is
// a high-water mark that an unload does not lower; remote is not reset either.
struct LibraryTable {
  std::vector<LibraryEntry> entries = std::vector<LibraryEntry>(kAccessMethodTableSize);
  uint32_t count = 0;
  bool remote = false;
};

LibraryTable& Table() {
  static LibraryTable table;
  return table;
}

// Turns an adapter number into its entry: adapter 3 is entries[2]. Zero, a number above count and
// an entry already unloaded all give null.
LibraryEntry* EntryOf(uint8_t adapter) {
  LibraryTable& t = Table();
  if (adapter == 0 || adapter > t.count) return nullptr;
  LibraryEntry& e = t.entries[adapter - 1];
  return e.library ? &e : nullptr;
}

// A call of one of a library's three exports, made under the fault guard unless protection is
// off. A library that faulted is left alone from then on (its later requests answer "bad
// session", so that the run's end does not call it again), and the run ends with the fatal
// exception.
struct ExportCall {
  // Selects which of the three wrappers below runs. The caller fills in the fields that wrapper
  // reads and leaves the others null or zero.
  FapStatus (*call)(ExportCall&);
  KV_AmInitializeFn initialize;
  KV_AmMethodFn method;
  KV_AmTerminateFn terminate;
  uint32_t* handlePointer;
  uint32_t handle;
  const char* options;
  uint8_t* buffer;
  uint16_t capacity;
  uint8_t* recordArea;
  FapStatus status;
};

// Fits the guard's void pointer callback. The export's result travels back in the structure,
// because the guard's own return value tells whether the call faulted.
void RunExport(void* context) {
  auto* c = static_cast<ExportCall*>(context);
  c->status = c->call(*c);
}

// An exception thrown out of the library counts as a fault, like a nonzero result of the guard.
// With protection off the export is called directly and either one reaches the caller.
FapStatus CallExport(ExportCall& call, LibraryEntry* entry) {
  if (!FaultProtectionOn()) return call.call(call);
  bool failed = false;
  try {
    failed = CallGuarded(RunExport, &call) != 0;
  } catch (...) {
    failed = true;
  }
  if (!failed) return call.status;
  // Cleared before the run ends, since OsCallAccessMethod and OsUnloadAccessMethod test method
  // before they call the library. An initialise call passes no entry, as its method is not stored
  // yet.
  if (entry != nullptr) entry->method = nullptr;
  EndWithFatalException();
}

FapStatus CallInitialize(ExportCall& c) { return c.initialize(c.handlePointer, c.options); }
FapStatus CallMethod(ExportCall& c) { return c.method(c.handle, c.buffer, c.capacity, c.recordArea); }
FapStatus CallTerminate(ExportCall& c) { return c.terminate(c.handle); }

// The directories searched for a bare library name, in order.
std::vector<std::string> SearchDirectories() {
  std::vector<std::string> directories;
  const std::string runtime = OsRuntimeDirectory();
  // The executable's directory is the substitute for an empty runtime directory, so the list has a
  // first element in either case.
  directories.push_back(!runtime.empty() ? runtime : platform::DirectoryOf(platform::ProcessImagePath()));
  if (const std::string host = OsHostModuleDirectory(); !host.empty()) directories.push_back(host);
  const char* runPath = nullptr;
  if (OsGetEnv("RUNPATH", &runPath) == 0) {
    for (std::string& d : platform::SplitSearchList(runPath)) directories.push_back(std::move(d));
  }
  return directories;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// The file part of a library name, after the last "\" or "/".
std::string FilePart(const std::string& name) {
  const size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Big-endian: the bytes 01 02 give 258.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void TraceNotLoaded(const std::string& name, uint32_t slotCapacity) {
  uint32_t mask = 0;
  if (IoTraceSet* trace = IoTraceOpen("FM", &mask)) {
    IoTraceText(trace, "OsLoadAccessMethods: %s not loaded, all %u access-method slots in use\n", name.c_str(),
                static_cast<unsigned>(slotCapacity));
    IoTraceClose(trace);
  }
}

}  // namespace

// The table entry takes over the library after initialisation has succeeded. Until then the local
// pointer owns it, so an early return frees the library and leaves the entry available.
FapStatus OsLoadAccessMethod(const std::string& name, const std::string& options, uint8_t* adapter, bool* notFound) {
  LibraryTable& t = Table();
  *notFound = false;
  *adapter = 0;
  // The first freed entry is reused before the table grows. With entries 1 and 3 in use and count
  // 3, the new library becomes adapter 2.
  uint32_t index = 0;
  while (index < t.count && t.entries[index].library) ++index;
  if (index >= kAccessMethodTableSize) return kFapStatusEstablishFailed;

  uint32_t error = 0;
  std::string text;
  std::unique_ptr<platform::DynamicLibrary> library =
      platform::DynamicLibrary::Open(name, SearchDirectories(), &error, &text);
  if (!library) {
    LogOsError("LoadLibrary", kErrorClassWindows, static_cast<int>(error), "osrmtacc", __LINE__, name.c_str());
    *notFound = true;
    // The system's error code goes into the upper 16 bits: error 126 gives 0x007E0C30.
    return (error << 16) | 0x0C30;
  }
  auto initialize = reinterpret_cast<KV_AmInitializeFn>(library->SymbolByOrdinal(1, kOrdinals));
  auto method = reinterpret_cast<KV_AmMethodFn>(library->SymbolByOrdinal(2, kOrdinals));
  auto terminate = reinterpret_cast<KV_AmTerminateFn>(library->SymbolByOrdinal(3, kOrdinals));
  // A library without all three exports is reported as not found, so the list loader treats it
  // like a missing file.
  if (initialize == nullptr || method == nullptr || terminate == nullptr) {
    *notFound = true;
    return kFapStatusEstablishFailed;
  }
  LibraryEntry& entry = t.entries[index];
  // An earlier initialise that failed may have written a handle here while the entry stayed free.
  entry.handle = 0;
  ExportCall call{CallInitialize, initialize, nullptr, nullptr, &entry.handle, 0, options.c_str(),
                  nullptr,        0,          nullptr, 0};
  const FapStatus status = CallExport(call, nullptr);
  if (FapStatusByte(status) != 0) return status;
  entry.library = std::move(library);
  entry.method = method;
  if (index == t.count) ++t.count;
  *adapter = static_cast<uint8_t>(index + 1 > 255 ? 0 : index + 1);
  if (*adapter == 0) {
    // Slots hold adapter numbers of 8 bits: entry 256 cannot be named by one.
    IgnoreStatus(OsUnloadAccessMethod(static_cast<uint8_t>(index + 1)));
    return kFapStatusEstablishFailed;
  }
  return 0;
}

// Fills slots without gaps and counts them in *loaded as it goes. A malformed entry ends the walk,
// but the slots filled before it stay counted, so the caller can still release those libraries.
FapStatus OsLoadAccessMethods(const uint8_t* amList, uint32_t length, FmMethodSlot* slots, uint32_t slotCapacity,
                              uint32_t* loaded) {
  *loaded = 0;
  FapStatus result = 0;
  uint32_t at = 0;
  uint32_t libraries = 0;
  while (at < length) {
    // Each entry: flags, name length, name, options length, options (16-bit big-endian).
    if (length - at < 4) return kFapStatusEstablishFailed;
    const uint16_t flags = Be16(amList + at);
    const uint16_t nameLength = Be16(amList + at + 2);
    // The name must leave room for the 2-byte options length. With 10 bytes left, a name of 4 just
    // fits (6 against 6) and a name of 5 is refused.
    if (length - at - 4 < nameLength + 2u) return kFapStatusEstablishFailed;
    std::string name(reinterpret_cast<const char*>(amList + at + 4), nameLength);
    // For an entry at 0 with a 5-byte name, the options length is at 9 and the options at 11; 3
    // bytes of options put the next entry at 14.
    const uint32_t optionsAt = at + 4 + nameLength;
    const uint16_t optionsLength = Be16(amList + optionsAt);
    if (length - optionsAt - 2 < optionsLength) return kFapStatusEstablishFailed;
    std::string options(reinterpret_cast<const char*>(amList + optionsAt + 2), optionsLength);
    at = optionsAt + 2 + optionsLength;
    name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
    options.erase(std::find(options.begin(), options.end(), '\0'), options.end());
    if (name.empty()) continue;
    // libraries counts the attempts made for this list, including those that failed.
    if (libraries >= kAccessMethodTableSize) break;
    // The walk goes on after the slots are full, so that each further named library gets its own
    // trace line.
    if (*loaded >= slotCapacity) {
      TraceNotLoaded(name, slotCapacity);
      continue;
    }
    ++libraries;
    // "/" becomes "\"; the file part is looked for in capitals (the directories keep their
    // case, which this system's file names have).
    std::replace(name.begin(), name.end(), '/', '\\');
    const size_t cut = name.find_last_of('\\');
    for (size_t i = cut == std::string::npos ? 0 : cut + 1; i < name.size(); ++i) {
      name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
    uint8_t adapter = 0;
    bool notFound = false;
    FapStatus status = OsLoadAccessMethod(name, options, &adapter, &notFound);
    // A name without an extension gets a second try: KVX, then KVX.DLL. Dots in the directory part
    // do not count. The second call sets notFound afresh, so its outcome replaces the first.
    if (notFound && FilePart(name).find('.') == std::string::npos) {
      status = OsLoadAccessMethod(name + ".DLL", options, &adapter, &notFound);
    }
    if (status == 0 && adapter != 0) {
      const std::string file = FilePart(name);
      if (StartsWithNoCase(file, "KVTCP") || StartsWithNoCase(file, "KVSPX")) Table().remote = true;
      FmMethodSlot& slot = slots[*loaded];
      slot = FmMethodSlot{};
      slot.adapter = adapter;
      // Any nonzero flags become bit 0, which lets the session layer offer this slot an OPEN that
      // does not require the file to exist.
      slot.flags = flags != 0 ? 1 : 0;
      ++*loaded;
    }
    result = notFound ? kFapSuccess : status;
  }
  return result;
}

FapStatus OsCallAccessMethod(uint8_t adapter, uint8_t* buffer, uint32_t capacity, uint8_t* recordArea) {
  LibraryEntry* e = EntryOf(adapter);
  if (e == nullptr || e->method == nullptr) return kFapStatusBadSession;
  ExportCall call{CallMethod, nullptr, e->method,
                  nullptr,    nullptr, e->handle,
                  nullptr,    buffer,  static_cast<uint16_t>(std::min(capacity, kMaxCapacity)),
                  recordArea, 0};
  return CallExport(call, e);
}

// Frees the entry whatever terminate answers. A faulted library skips terminate but is still
// released, and its number can then be given to another library.
FapStatus OsUnloadAccessMethod(uint8_t adapter) {
  LibraryEntry* e = EntryOf(adapter);
  if (e == nullptr) return 0;
  FapStatus status = 0;
  auto terminate = reinterpret_cast<KV_AmTerminateFn>(e->library->SymbolByOrdinal(3, kOrdinals));
  // A library that faulted is not called again.
  if (terminate != nullptr && e->method != nullptr) {
    ExportCall call{CallTerminate, nullptr, nullptr, terminate, nullptr, e->handle, nullptr, nullptr, 0, nullptr, 0};
    status = CallExport(call, e);
  }
  *e = LibraryEntry{};
  return status;
}

uint32_t AccessMethodTableCount() { return Table().count; }
bool RemoteAccessMethodLoaded() { return Table().remote; }

void InstallAccessMethodLibraries() {
  FmAccessMethodHooks hooks;
  hooks.load = &OsLoadAccessMethods;
  hooks.call = [](uint8_t adapter, uint8_t* buffer, uint32_t capacity, uint8_t* recordArea) {
    return OsCallAccessMethod(adapter, buffer, capacity, recordArea);
  };
  // The hook has no result, so the terminate status is dropped here.
  hooks.unload = [](uint8_t adapter) { IgnoreStatus(OsUnloadAccessMethod(adapter)); };
  FmSetAccessMethodHooks(hooks);
}

}  // namespace zep::engine
