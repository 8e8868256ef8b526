// The add-on loader (see addons.h).
#include "engine/host/addons.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/base/diagnostic_log.h"
#include "engine/base/os_services.h"
#include "engine/base/thin_client.h"
#include "engine/core/attached_configuration.h"
#include "engine/host/callback_table.h"
#include "engine/host/embedding.h"
#include "engine/interp/call.h"
#include "engine/interp/loader/loader.h"
#include "engine/terminal/console.h"
#include "platform/com.h"
#include "platform/elf_exports.h"
#include "platform/process.h"

namespace zep::engine {

namespace {

// Finds, loads, checks and unloads the add-on libraries of the engine, and keeps one record for
// each in a table held by a single state object. LoadAddOns runs first with pass 1, which stores
// the product mask and arguments, and later through a hook with another pass that scans the add-on
// directory; both go through LoadAddOn, which opens the library, checks versions, initializes it
// and reads its flags. Lookups by kind, flags or module then work on that table.
// InstallAddOnServices hands these functions to the interpreter as hooks, and UnloadAllAddOns
// terminates the add-ons and empties the state.
constexpr char kDefaultSubdirectory[] = "KVAUTOLD";
constexpr char kUnknownLibraryName[] = "<unknown library name>";
constexpr size_t kModulePathMax = 260;
// Largest attached configuration accepted, in bytes and counting the NUL that ends each line; a
// longer one is refused whole, not cut.
constexpr size_t kAttachedConfigurationMax = 65535;
constexpr size_t kInitialCapacity = 7;

// System error codes of a failed load, as the loader maps them.
constexpr uint32_t kErrorNoMemory = 8;
constexpr uint32_t kErrorAccessDenied = 5;
// Errors reported as kAddOnNotFound. The difference matters to LoadNativeLibraryHook, which goes
// on to the next directory for these and gives up for the others.
constexpr uint32_t kNotFoundErrors[] = {2, 3, 15, 53, 67, platform::kLibraryNotFound, 1157};

// A row of the built-in table that the first pass copies into the loader's own records. The
// product mask is matched bit by bit against the running product's mask.
struct KnownAddOn {
  const char* fileName;
  uint32_t productMask;
  uint32_t kind;
  uint32_t flags;
};
// With a running product mask of 0x20 the rows with 0x21 and 0x27 match and 0x01 does not; with
// 0x02 only 0x27 matches. Rows that do not match are still copied, but LoadAddOns passes over
// them.
constexpr KnownAddOn kKnownAddOns[] = {
    {"zeppluskaz.dll", 0x01, kAddOnKindThinClient, KV_ADDON_FLAG_THIN_CLIENT},
    {"libkvmcs.dll", 0x21, kAddOnKindMessageControl, 0},
    {"libkvcfg.dll", 0x27, kAddOnKindAutoConfig, 0},
};

// All that the loader remembers between calls. ResetAddOnLoader replaces it by a fresh object, so
// a new field needs a default that means "nothing loaded yet".
struct LoaderState {
  std::vector<AddOnRecord> table;
  bool knownCopied = false;
  uint32_t productMask = 0;
  // The runtime thread's arguments, as every KV_AddOnInit receives them.
  std::vector<std::string> arguments;
  // Points into the strings of arguments and ends with a null pointer, so it must be rebuilt
  // whenever arguments changes.
  std::vector<char*> argumentPointers;
  std::string engineDirectory;
  // Path of the latest load tried by LoadAddOns, written before the attempt.
  std::string lastPath;
  std::string lastErrorText;
  // Describes the latest failed load and stays as it is after a success. ReportDynamicLibraryError
  // reads it together with lastErrorText, so the report has to come before another load is tried.
  uint32_t lastError = 0;
  bool versionMismatch = false;
  // The attached configuration handed out by GetAttachedConfiguration.
  bool configurationFromAddOn = false;
  // Why the latest GetAttachedConfiguration returned no embedded configuration; set back to
  // kAttachedAccepted at the start of each such call.
  int configurationRefusal = kAttachedAccepted;
  // Holds the bytes that the pointers in configurationLines refer to; the two are filled and
  // cleared together.
  std::vector<char> configurationCopy;
  std::vector<const char*> configurationLines;
  // Message control.
  bool mcsInitializeBound = false;
  // Set once the export has been looked for, found or not, so that a missing export is reported
  // once and not at each call.
  bool mcsBound = false;
  KV_McsInitializeFn mcsInitialize = nullptr;
  KV_McsFn mcs = nullptr;
};

// The state is built on first use, so code that runs during static initialization may already call
// the loader.
LoaderState& State() {
  static LoaderState state;
  return state;
}

// The sizes are compared first because strcasecmp stops at a NUL and would ignore what follows it.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The length test keeps the pointer from starting before the text when the suffix is the longer of
// the two.
bool EndsWithNoCase(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// A file of the add-on directory stands for a record's name when it is that name or one of
// the library files the name maps to ("x.dll" is "libx.so" or "x.so").
bool NamesSameLibrary(const std::string& recordName, const std::string& fileName) {
  // The test has a direction: candidates are made from the record's name only. A record "x.dll"
  // matches the file "libx.so", but a record "libx.so" is not turned back into "x.dll".
  if (EqualNoCase(recordName, fileName)) return true;
  for (const std::string& candidate : platform::LibraryFileCandidates(recordName)) {
    if (EqualNoCase(candidate, fileName)) return true;
  }
  return false;
}

void ShowLine(const std::string& text) { DisplayConsoleLine(text.data(), text.size()); }

// Linear search by module address. The pointer is valid only until the table grows or is reset, so
// callers should not keep it across a load.
AddOnRecord* RecordOf(AddOnModule module) {
  // Records that are not loaded hold a null module, so without this test a null argument would
  // match the first of them.
  if (module == nullptr) return nullptr;
  for (AddOnRecord& r : State().table) {
    if (r.module.get() == module) return &r;
  }
  return nullptr;
}

// One shared bit is enough. A mask of zero on either side matches nothing.
bool ProductMatches(const AddOnRecord& r) { return (r.productMask & State().productMask) != 0; }

// Who else may change what the engine would run: a file, or the directory holding it, that
// the group or others may write.
bool WritableByOthers(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Loads the library at the path into *library. 0, or the loader's status with the system
// error and its text kept for the report.
int LoadAddOnLibrary(const std::string& path, std::unique_ptr<platform::DynamicLibrary>* library) {
  LoaderState& s = State();
  std::string directory = platform::DirectoryOf(path);
  std::string file = path.substr(path.find_last_of('/') + 1);
  uint32_t error = 0;
  std::string text;
  std::string found = platform::FindLibraryFile(file, directory);
  if (found.empty()) {
    error = platform::kLibraryNotFound;
    text = "The specified module could not be found.";
  } else {
    char real[PATH_MAX];
    // Links are resolved first, so the permission test looks at the real file and the directory
    // that holds it, not at the directory of the link. If resolving fails, the path as found is
    // used.
    std::string resolved = ::realpath(found.c_str(), real) != nullptr ? std::string(real) : found;
    // The directory counts as well as the file, because whoever may write the directory can
    // replace the file in it.
    if (WritableByOthers(resolved) || WritableByOthers(platform::DirectoryOf(resolved))) {
      error = kErrorAccessDenied;
      text = "Access is denied: the library or its directory may be written by users other than its owner.";
    } else {
      *library = platform::DynamicLibrary::Open(resolved, {}, &error, &text);
      if (*library) return kAddOnLoadOk;
    }
  }
  // Reached on every failure: not found, denied or not opened. The code is kept for the report and
  // then reduced to one of the three failure statuses.
  s.lastError = error;
  s.lastErrorText = text;
  for (uint32_t e : kNotFoundErrors) {
    if (error == e) return kAddOnNotFound;
  }
  return error == kErrorNoMemory ? kAddOnNoMemory : kAddOnFailed;
}

// Runs the add-on's init with the saved arguments and the callback table. Success needs interface
// version 1 or 2, an init function and a return value of 0; anything else shows the same message.
// The argument count leaves out the closing null pointer.
bool InitAddOn(AddOnRecord& r) {
  LoaderState& s = State();
  if ((r.interfaceVersion == 1 || r.interfaceVersion == 2) && r.init != nullptr &&
      r.init(static_cast<int32_t>(s.arguments.size()), s.argumentPointers.data(), &TheCallBackTable()) == 0) {
    return true;
  }
  ShowLine("ZEP: Add-on software failed to initialize - " + r.fileName);
  return false;
}

// The first line of a text and the lines after it.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The test is "<=" so that the text after the last newline, even when empty, still gives a line.
  // An empty text therefore gives one empty line, and callers can count on at least one.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  // Drops the empty piece after a final newline: "a\r\nb\n" splits into "a", "b" and "", and
  // becomes "a" and "b".
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

// Adds a record for each shared library in the add-on directory that the table does not yet cover;
// nothing is loaded here. Running it again adds no duplicates for the same product.
void ScanAddOnDirectory() {
  LoaderState& s = State();
  const char* subdirectory = nullptr;
  std::string sub = OsGetEnv("KV_LIBRARY_SUBDIR", &subdirectory) == 0 ? subdirectory : kDefaultSubdirectory;
  std::string directory = AddOnDirectory(s.engineDirectory);
  DIR* d = ::opendir(directory.c_str());
  // A directory that is missing or can't be opened means no add-ons, not an error.
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    // Hidden files and anything but (links to) regular files are skipped.
    if (name.empty() || name[0] == '.' || !EndsWithNoCase(name, ".so")) continue;
    struct stat st;
    if (::stat((directory + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  for (const std::string& name : names) {
    if (NamesSameLibrary("kazmfcrt.dll", name)) continue;
    uint32_t kind = kAddOnKindDirectory;
    if (NamesSameLibrary("zeppluskaz.dll", name)) {
      kind = kAddOnKindThinClient;
      ResetThinClientBinding(false);
    }
    bool known = false;
    // Records of other products do not count. If the table holds "libkvcfg.dll" for this product,
    // the file "libkvcfg.so" is taken as the same library and gets no second record.
    for (const AddOnRecord& r : s.table) known = known || (ProductMatches(r) && NamesSameLibrary(r.fileName, name));
    if (known) continue;
    AddOnRecord r;
    r.fileName = name;
    r.productMask = s.productMask;
    r.kind = kind;
    r.subdirectory = sub;
    // An add-on found in the directory must load: LoadAddOns stops the start-up when a record with
    // this bit fails.
    r.state = kAddOnRequired;
    s.table.push_back(std::move(r));
  }
}

}  // namespace

// The engine directory, "/" and the value of KV_LIBRARY_SUBDIR or the default. Backslashes are
// turned into slashes in the subdirectory part only.
std::string AddOnDirectory(const std::string& engineDirectory) {
  const char* subdirectory = nullptr;
  std::string sub = OsGetEnv("KV_LIBRARY_SUBDIR", &subdirectory) == 0 ? subdirectory : kDefaultSubdirectory;
  for (char& c : sub) c = c == '\\' ? '/' : c;
  return engineDirectory + "/" + sub;
}

// Uses the address of this very function to find the image that contains it. When the engine is a
// shared library this gives the library's directory, not that of the main program.
std::string EngineImageDirectory() {
  return platform::DirectoryOf(platform::ImagePathOf(reinterpret_cast<const void*>(&EngineImageDirectory)));
}

// Loads what the table holds for this product and has not been tried yet. Pass 1 sets the product
// mask and arguments and may add the built-in rows; another pass ignores those parameters, uses
// the saved values and scans the directory first. It returns false at the first required add-on
// that fails, with its path in failingPath if that is given; later records are then left untried.
bool LoadAddOns(uint32_t productMask, bool includeKnown, int pass, const std::vector<std::string>& arguments,
                const std::string& engineDirectory, std::string* failingPath) {
  LoaderState& s = State();
  s.engineDirectory = engineDirectory;
  if (pass == 1) {
    s.productMask = productMask;
    s.arguments = arguments;
    s.argumentPointers.clear();
    // Taken after the copy, since the pointers must refer to the saved strings and not to the
    // caller's.
    for (std::string& a : s.arguments) s.argumentPointers.push_back(a.data());
    s.argumentPointers.push_back(nullptr);
    // The rows are copied once, so a repeated pass 1 does not double them. ResetAddOnLoader clears
    // the flag again.
    if (includeKnown && !s.knownCopied) {
      s.knownCopied = true;
      s.table.reserve(kInitialCapacity);
      for (const KnownAddOn& k : kKnownAddOns) {
        AddOnRecord r;
        r.fileName = k.fileName;
        r.productMask = k.productMask;
        r.kind = k.kind;
        r.flags = k.flags;
        s.table.push_back(std::move(r));
      }
    }
  } else {
    ScanAddOnDirectory();
  }
  for (size_t i = 0; i < s.table.size(); ++i) {
    AddOnRecord& r = s.table[i];
    // The attempted bit keeps a failed optional add-on from being tried and reported again on the
    // next pass.
    if (!ProductMatches(r) || (r.state & (kAddOnLoaded | kAddOnAttempted))) continue;
    bool required = (r.state & kAddOnRequired) != 0;
    if (r.kind == kAddOnKindThinClient) {
      const char* value = nullptr;
      // Without the variable the thin client is passed over with its state unchanged, so a later
      // pass looks at it again. With the variable it becomes required.
      if (OsGetEnv("KV_LOAD_KAZ_CLIENT", &value) != 0) continue;
      required = true;
    }
    std::string path = engineDirectory + "/";
    // With the engine in "/opt/kv", a scanned "x.so" gives "/opt/kv/KVAUTOLD/x.so", while a
    // built-in row has no subdirectory set and gives "/opt/kv/libkvcfg.dll". LoadAddOnLibrary then
    // looks for the file that such a name maps to.
    if (!r.subdirectory.empty()) path += r.subdirectory + "/";
    for (char& c : path) c = c == '\\' ? '/' : c;
    path += r.fileName;
    s.lastPath = path;
    size_t index = i;
    const std::string fileName = r.fileName;
    int result = LoadAddOn(true, fileName, r.kind, path, required, &index);
    // A failed version check leaves the add-on loaded: the mismatch flag ends the start-up.
    bool versionFailure = result == kAddOnFailed && (s.table[index].state & kAddOnLoaded);
    // A failed optional add-on does not end the loop; only a required one does.
    if (result != kAddOnLoadOk && required && !versionFailure) {
      if (failingPath != nullptr) *failingPath = path;
      return false;
    }
  }
  return true;
}

// Loads one library and brings its record up to date. A valid index in *record names the record to
// fill; null or an index outside the table makes it search the loaded libraries by name and, if
// none matches, add a record once the file is open. On success *record holds the index used. The
// steps run in a fixed order: open, version checks, init, optional exports, flags.
int LoadAddOn(bool wantTexts, const std::string& fileName, uint32_t kind, const std::string& path, bool required,
              size_t* record) {
  LoaderState& s = State();
  constexpr size_t npos = static_cast<size_t>(-1);
  size_t index = record != nullptr ? *record : npos;
  if (index != npos && index < s.table.size()) {
    // Already loaded: success without running the checks or init again.
    if (s.table[index].module) return kAddOnLoadOk;
  } else {
    index = npos;
    for (size_t i = 0; i < s.table.size(); ++i) {
      const AddOnRecord& r = s.table[i];
      if (r.module && ProductMatches(r) && NamesSameLibrary(r.fileName, fileName)) {
        if (record != nullptr) *record = i;
        return kAddOnLoadOk;
      }
    }
  }

  std::unique_ptr<platform::DynamicLibrary> library;
  int status = LoadAddOnLibrary(path, &library);
  if (status != kAddOnLoadOk) {
    // Only an existing record remembers the failure. A load without a record leaves the table
    // unchanged and can be tried again.
    if (index != npos) s.table[index].state |= kAddOnAttempted;
    ReportDynamicLibraryError(DynamicLibraryErrorKind::kLoadLibrary, path, nullptr, required);
    return status;
  }
  if (index == npos) {
    AddOnRecord r;
    r.fileName = fileName;
    r.productMask = s.productMask;
    r.kind = kind;
    s.table.push_back(std::move(r));
    index = s.table.size() - 1;
  }
  if (record != nullptr) *record = index;
  AddOnRecord& r = s.table[index];
  // Set before the checks, so an add-on that fails its version check still counts as loaded and is
  // terminated later. Clearing the terminated bit lets a library that is loaded again be
  // terminated again.
  r.state = (r.state | kAddOnLoaded | kAddOnAttempted) & ~kAddOnTerminated;
  r.module = std::move(library);
  r.modulePath = r.module->FilePath().substr(0, kModulePathMax);
  AddOnModule module = r.module.get();

  if (auto check = reinterpret_cast<KV_AddOnRuntimeVersionCheckFn>(module->Symbol(KV_EXPORT_RUNTIME_VERSION_CHECK))) {
    const char* built = check();
    std::string text = built != nullptr ? built : "";
    // At most the first five characters are compared: "12.34.5" is judged by "12.34" alone. A
    // shorter answer is compared over its own length, so a null or empty answer passes.
    size_t n = std::min<size_t>(text.size(), 5);
    if (text.compare(0, n, std::string(KV_RUNTIME_VERSION_TEXT).substr(0, n)) != 0) {
      s.versionMismatch = true;
      ShowLine("ZEP: " + fileName + " version mismatch, expected " KV_RUNTIME_VERSION_TEXT ", found " + text + ".");
      ShowLine("");
      return kAddOnFailed;
    }
  }
  if (auto check = reinterpret_cast<KV_AddOnVersionCheckFn>(module->Symbol(KV_EXPORT_VERSION_CHECK))) {
    int32_t version = 0;
    // The add-on is given the runtime version and the interface range and answers with the
    // interface version it wants. Zero means it refuses; an accepted answer must still lie within
    // the range, which is tested next.
    if (!check(KV_RUNTIME_VERSION_TEXT, KV_ADDON_INTERFACE_LOWEST, KV_ADDON_INTERFACE_HIGHEST, &version)) {
      s.versionMismatch = true;
      ShowLine("ZEP: " + fileName + " version check failed.");
      ShowLine("");
      return kAddOnFailed;
    }
    if (version < KV_ADDON_INTERFACE_LOWEST || version > KV_ADDON_INTERFACE_HIGHEST) {
      s.versionMismatch = true;
      char text[64];
      std::snprintf(text, sizeof text, "%d; must be %d to %d", version, KV_ADDON_INTERFACE_LOWEST,
                    KV_ADDON_INTERFACE_HIGHEST);
      ShowLine("ZEP: " + fileName + " bad interface version: " + text + ".");
      ShowLine("");
      return kAddOnFailed;
    }
    r.interfaceVersion = version;
  }
  if (auto init = reinterpret_cast<KV_AddOnInitFn>(module->Symbol(KV_EXPORT_INIT))) {
    r.init = init;
    if (!InitAddOn(r)) {
      UnloadAddOn(module, true);
      // UnloadAddOn clears the attempted bit when it drops the library, so it is set again here;
      // otherwise the next pass would try this add-on once more.
      s.table[index].state |= kAddOnAttempted;
      return kAddOnFailed;
    }
  }
  // Null when the export is absent; CancelAddOnProgram tests for that.
  r.cancel = reinterpret_cast<KV_AddOnCancelNonCOBOLProgramFn>(module->Symbol(KV_EXPORT_CANCEL_NON_COBOL_PROGRAM));
  // Either export will do, and only its presence is noted here.
  if (module->Symbol(KV_EXPORT_ENTRY_POINTS) != nullptr || module->Symbol(KV_EXPORT_ENUM_ENTRY_POINTS) != nullptr) {
    r.state |= kAddOnHasEntryTable;
  }
  if (wantTexts) {
    if (auto message = reinterpret_cast<KV_AddOnLoadMessageFn>(module->Symbol(KV_EXPORT_LOAD_MESSAGE))) {
      if (const char* text = message()) r.loadMessage = text;
    }
    if (auto banner = reinterpret_cast<KV_AddOnBannerFn>(module->Symbol(KV_EXPORT_BANNER))) {
      if (const char* text = banner()) r.banner = text;
    }
  }
  if (auto flags = reinterpret_cast<KV_AddOnFlagsFn>(module->Symbol(KV_EXPORT_FLAGS))) {
    // The flags are read after init and added to those of the built-in row, so an add-on can set
    // flags but not remove them.
    r.flags |= flags();
    // All bits of the mask must be present. The kind is changed as well, so that a thin client
    // found under another name is treated as one when it is unloaded.
    if ((r.flags & KV_ADDON_FLAG_THIN_CLIENT) == KV_ADDON_FLAG_THIN_CLIENT) {
      r.kind = kAddOnKindThinClient;
      ResetThinClientBinding(false);
    } else if (r.flags & KV_ADDON_FLAG_KIND9) {
      r.kind = kAddOnKindFlagged;
    }
  }
  return kAddOnLoadOk;
}

// Looks up an export; a null module or name gives null. With report set, a miss is logged and
// shown under the library's path, or under a fixed text when the module has no record.
void* AddOnGetProcAddress(AddOnModule module, const char* name, bool report) {
  void* address = module != nullptr && name != nullptr ? module->Symbol(name) : nullptr;
  if (address == nullptr && report) {
    const AddOnRecord* r = RecordOf(module);
    ReportDynamicLibraryError(DynamicLibraryErrorKind::kGetProcAddress,
                              r != nullptr && !r->modulePath.empty() ? r->modulePath : kUnknownLibraryName, name, true);
  }
  return address;
}

// Calls init again for loaded add-ons that ask for it by flag; their first call was made in
// LoadAddOn. It stops at the first failure, leaving that add-on loaded and later ones uncalled.
bool InitDeferredAddOns() {
  for (AddOnRecord& r : State().table) {
    // The init pointer stays in the record after an unload, so the module test is what keeps it
    // from being called into a library that is gone.
    if ((r.flags & KV_ADDON_FLAG_DEFERRED_INIT) && r.init != nullptr && r.module) {
      if (!InitAddOn(r)) return false;
    }
  }
  return true;
}

// Works in two steps: terminate, at most once per load, and then release the library if unload is
// set. It may be called first with false and later with true, as happens with the automatic
// configuration, without a second terminate.
void UnloadAddOn(AddOnModule module, bool unload) {
  if (module == nullptr) return;
  AddOnRecord* r = RecordOf(module);
  if (r == nullptr) return;  // every module the loader hands out has its record
  if (!(r->state & kAddOnTerminated)) {
    if (auto terminate = reinterpret_cast<KV_AddOnTerminateFn>(module->Symbol(KV_EXPORT_TERMINATE))) terminate();
    r->state |= kAddOnTerminated;
  }
  if (!unload) return;
  if (auto keep = reinterpret_cast<KV_AddOnUnloadFn>(module->Symbol(KV_EXPORT_UNLOAD))) {
    // A return of zero asks to stay loaded. The record then keeps its module and its loaded bit,
    // with the terminated bit set.
    if (!keep()) return;
  }
  if (r->flags & KV_ADDON_FLAG_NEVER_UNLOAD) return;
  // After this, pointers obtained from the library are invalid. The record itself stays in the
  // table, and with the loaded and attempted bits cleared LoadAddOns may load it again.
  r->module.reset();
  if (r->kind == kAddOnKindThinClient) ResetThinClientBinding(false);
  r->state &= ~(kAddOnLoaded | kAddOnAttempted);
}

void UnloadAllAddOns() {
  LoaderState& s = State();
  // Goes backwards, so add-ons later in the table, such as those from the directory, are
  // terminated before the built-in ones. Records without a module pass a null, which UnloadAddOn
  // ignores.
  for (size_t i = s.table.size(); i-- > 0;) UnloadAddOn(s.table[i].module.get(), true);
  ResetAddOnLoader();
}

// The first record of the kind whose state is not zero decides. Its module is null if its load
// failed, so callers must test the result.
AddOnModule FindAddOnByKind(uint32_t kind) {
  for (AddOnRecord& r : State().table) {
    if (r.kind == kind && r.state != 0) return r.module.get();
  }
  return nullptr;
}

// Requires all bits of the mask. A mask of zero matches the first record whose state is not zero.
AddOnModule FindAddOnByFlags(uint32_t mask) {
  for (AddOnRecord& r : State().table) {
    if (r.state != 0 && (r.flags & mask) == mask) return r.module.get();
  }
  return nullptr;
}

// *index is both the start and the position found; it is not moved past the record. A caller must
// claim the module or raise the index before the next call, or it gets the same record again. At
// the end *index is the table size.
const AddOnRecord* NextLoadedAddOn(size_t* index) {
  auto& table = State().table;
  for (size_t i = *index; i < table.size(); ++i) {
    if ((table[i].state & kAddOnLoaded) && !(table[i].state & kAddOnClaimed) && table[i].module) {
      *index = i;
      return &table[i];
    }
  }
  *index = table.size();
  return nullptr;
}

void ClaimAddOnModule(AddOnModule module) {
  if (AddOnRecord* r = RecordOf(module)) r->state |= kAddOnClaimed;
}

bool IsAddOnModuleClaimed(AddOnModule module) {
  const AddOnRecord* r = RecordOf(module);
  return r != nullptr && (r->state & kAddOnClaimed);
}

void CancelAddOnProgram(AddOnModule module, const char* programName) {
  const AddOnRecord* r = RecordOf(module);
  if (r != nullptr && r->cancel != nullptr) r->cancel(programName);
}

// Null for an unknown module. As with AddOnTable, what is returned refers to the live table and
// becomes invalid when a load adds a record.
const AddOnRecord* AddOnRecordOf(AddOnModule module) { return RecordOf(module); }

const std::vector<AddOnRecord>& AddOnTable() { return State().table; }

// Set by a failed version check and kept even if that add-on is unloaded; only ResetAddOnLoader
// clears it.
bool AddOnVersionMismatch() { return State().versionMismatch; }

void ListAddOnBanners() {
  bool shown = false;
  for (const AddOnRecord& r : State().table) {
    if (!(r.state & kAddOnLoaded) || !r.banner) continue;
    for (const std::string& line : SplitLines(*r.banner)) ShowLine(line);
    shown = true;
  }
  if (shown) ShowLine("");
}

// Lists the loaded libraries when asked to, or when KV_DYNAMIC_LIBRARY_TRACE is set. With or
// without a list, it ends by unloading the automatic configuration add-on, so it must be called
// after the configuration has been read.
void ListLoadedAddOns(bool verbose) {
  LoaderState& s = State();
  const char* trace = nullptr;
  if (verbose || OsGetEnv("KV_DYNAMIC_LIBRARY_TRACE", &trace) == 0) {
    ShowLine("ZEP: Dynamic libraries loaded:");
    ShowLine("            (%EXEDIR%=" + s.engineDirectory + ")");
    for (const AddOnRecord& r : s.table) {
      if (!(r.state & kAddOnLoaded) || !r.module) continue;
      std::string path = r.modulePath;
      const std::string& exe = s.engineDirectory;
      if (!exe.empty() && path.size() > exe.size() && path.compare(0, exe.size(), exe) == 0) {
        // With the engine in "/opt/kv", "/opt/kv/KVAUTOLD/x.so" is shown as
        // "%EXEDIR%/KVAUTOLD/x.so".
        path = "%EXEDIR%" + path.substr(exe.size());
      }
      std::string line = "    " + path;
      std::vector<std::string> message = r.loadMessage ? SplitLines(*r.loadMessage) : std::vector<std::string>{};
      if (!message.empty()) line += " - " + message[0];
      ShowLine(line);
      for (size_t i = 1; i < message.size(); ++i) ShowLine("        " + message[i]);
    }
    ShowLine("");
  }
  // The automatic configuration is needed only while the configuration is read.
  UnloadAddOn(FindAddOnByKind(kAddOnKindAutoConfig), true);
}

// Returns a null-ended array of lines, or null. The automatic configuration add-on comes first; if
// it offers nothing, the configuration embedded by the host is used. The add-on's array belongs to
// the add-on, while the embedded one lives in the loader's state until it is released or fetched
// again.
const char* const* GetAttachedConfiguration() {
  LoaderState& s = State();
  s.configurationFromAddOn = false;
  s.configurationRefusal = kAttachedAccepted;
  if (AddOnModule config = FindAddOnByKind(kAddOnKindAutoConfig)) {
    // The export is a variable that holds the array, so its address is read once more to get the
    // lines.
    auto* slot = static_cast<const KV_BuiltInConfig*>(AddOnGetProcAddress(config, KV_EXPORT_BUILT_IN_CONFIG, true));
    if (slot != nullptr && *slot != nullptr) {
      s.configurationFromAddOn = true;
      return *slot;
    }
  }
  auto* attached = static_cast<const char*>(Embedding().attachedConfiguration);
  if (attached == nullptr) return nullptr;
  // The length comes from the string's own length prefix, not from a search for a NUL, because the
  // text contains a NUL after each line.
  size_t length = platform::SysStringByteLen(const_cast<char*>(attached));
  // Only a well-formed configuration is read: at most 65,535 bytes of NUL-ended lines, the
  // last of them empty.
  if (length == 0) return nullptr;
  if (length > kAttachedConfigurationMax) {
    s.configurationRefusal = kAttachedRefusedTooLong;
    return nullptr;
  }
  // Copied before any line pointer is taken, since the pointers refer to the copy and a later
  // change of its size would break them.
  s.configurationCopy.assign(attached, attached + length);
  s.configurationLines.clear();
  size_t at = 0;
  bool ended = false;
  // For "A=1\0B=2\0\0", 9 bytes, lines start at 0 and 4, and at 8 the empty line ends the text.
  // Without the last byte the position reaches the length 8 with no empty line seen, and the whole
  // configuration is refused.
  while (at < length) {
    const char* line = s.configurationCopy.data() + at;
    const void* nul = std::memchr(line, '\0', length - at);
    if (nul == nullptr) break;
    if (*line == '\0') {
      ended = true;
      break;
    }
    s.configurationLines.push_back(line);
    at = static_cast<size_t>(static_cast<const char*>(nul) - s.configurationCopy.data()) + 1;
  }
  if (!ended) {
    s.configurationRefusal = kAttachedRefusedNotEnded;
    s.configurationLines.clear();
    s.configurationCopy.clear();
    return nullptr;
  }
  // Callers find the end of the array by this null. A configuration of a single NUL gives an array
  // that holds nothing else.
  s.configurationLines.push_back(nullptr);
  return s.configurationLines.data();
}

// Pairs with GetAttachedConfiguration; null is ignored. An add-on's configuration is only
// terminated here, and its library stays loaded until ListLoadedAddOns. An embedded one is freed,
// which makes the line pointers invalid.
void ReleaseAttachedConfiguration(const char* const* lines) {
  LoaderState& s = State();
  if (lines == nullptr) return;
  if (s.configurationFromAddOn) {
    UnloadAddOn(FindAddOnByKind(kAddOnKindAutoConfig), false);
    s.configurationFromAddOn = false;
    return;
  }
  s.configurationLines.clear();
  s.configurationCopy.clear();
}

bool AttachedConfigurationFromAddOn() { return State().configurationFromAddOn; }

int AttachedConfigurationRefusal() { return State().configurationRefusal; }

// Returns 0 when there is no message control add-on or it lacks the export, so a caller can't tell
// these from an add-on that answers 0.
int32_t McsInitialize() {
  LoaderState& s = State();
  AddOnModule module = FindAddOnByKind(kAddOnKindMessageControl);
  if (module == nullptr) return 0;
  if (!s.mcsInitializeBound) {
    s.mcsInitializeBound = true;
    s.mcsInitialize = reinterpret_cast<KV_McsInitializeFn>(AddOnGetProcAddress(module, KV_EXPORT_MCS_INITIALIZE, true));
  }
  return s.mcsInitialize != nullptr ? s.mcsInitialize() : 0;
}

int32_t McsCall(int32_t function, void* arguments) {
  LoaderState& s = State();
  AddOnModule module = FindAddOnByKind(kAddOnKindMessageControl);
  if (module == nullptr) return 0;
  if (!s.mcsBound) {
    s.mcsBound = true;
    s.mcs = reinterpret_cast<KV_McsFn>(AddOnGetProcAddress(module, KV_EXPORT_MCS, true));
  }
  if (s.mcs == nullptr) return 0;
  int32_t status = s.mcs(function, arguments);
  // After function 8 the add-on is unloaded, so both pointers into it are dropped and the bound
  // flags cleared; a later load looks the exports up again. The status was taken before the
  // unload.
  if (function == 8) {
    UnloadAddOn(module, true);
    s.mcs = nullptr;
    s.mcsInitialize = nullptr;
    s.mcsBound = s.mcsInitializeBound = false;
  }
  return status;
}

// A failed load is logged even when it is not shown, with the error saved by the loader; a failed
// lookup is logged only when it is shown.
void ReportDynamicLibraryError(DynamicLibraryErrorKind kind, const std::string& name, const char* exportName,
                               bool show) {
  LoaderState& s = State();
  const bool load = kind == DynamicLibraryErrorKind::kLoadLibrary;
  std::string text = load ? s.lastErrorText : "The specified procedure could not be found.";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (load || show) {
    LogOsError(load ? "LoadLibrary" : "GetProcAddress", kErrorClassWindows, static_cast<int>(load ? s.lastError : 127),
               "osdllsb", __LINE__, name.c_str());
  }
  if (!show) return;
  ShowLine("ZEP: Dynamic library error.");
  ShowLine(text);
  if (load || exportName == nullptr) {
    ShowLine("  " + name + ".");
  } else {
    ShowLine(std::string("  ") + exportName + " in " + name + ".");
  }
}

namespace {

// Repeats the values saved by pass 1, so that pass must have run before the interpreter calls this
// hook.
bool LoadDirectoryAddOnsHook(std::string* failingPath) {
  LoaderState& s = State();
  return LoadAddOns(s.productMask, false, 2, s.arguments, s.engineDirectory, failingPath);
}

bool NextUnclaimedHook(size_t* index, AddOnLibraryView* view) {
  const AddOnRecord* r = NextLoadedAddOn(index);
  if (r == nullptr) return false;
  *view = {r->module.get(), r->fileName, r->modulePath, r->flags};
  return true;
}

void ClaimHook(void* module) { ClaimAddOnModule(static_cast<AddOnModule>(module)); }

void* GetProcAddressHook(void* module, const char* name, bool report) {
  return AddOnGetProcAddress(static_cast<AddOnModule>(module), name, report);
}

void CancelHook(void* module, const char* name) { CancelAddOnProgram(static_cast<AddOnModule>(module), name); }

bool IsClaimedHook(void* module) { return IsAddOnModuleClaimed(static_cast<AddOnModule>(module)); }

// A library of native routines: the name's file part is looked for as a library file (x.dll
// is libx.so or x.so) where the name says, else as given and along RUNPATH.
FapStatus LoadNativeLibraryHook(const std::string& name, void** module, std::string* path) {
  *module = nullptr;
  std::string given = name;
  for (char& c : given) c = c == '\\' ? '/' : c;
  // "lib/x.dll" is split into the directory "lib" and the file "x.dll". In "C:x.dll" the cut is at
  // the colon, which names no directory, so RUNPATH is searched as for a bare name.
  size_t cut = given.find_last_of("/:");
  std::string file = cut == std::string::npos ? given : given.substr(cut + 1);
  if (file.empty()) return 0;
  uint32_t kind = kAddOnKindDirectory;
  if (EqualNoCase(file, "callpluskaz.dll")) {
    kind = kAddOnKindThinClient;
    ResetThinClientBinding(false);
  }
  // Only the directories the name or RUNPATH give explicitly are searched, never the current
  // directory of its own accord.
  std::vector<std::string> directories;
  if (cut != std::string::npos && given[cut] == '/') {
    // For "/x.dll" the part before the slash is empty, so the root is named explicitly.
    directories.push_back(cut == 0 ? "/" : given.substr(0, cut));
  } else {
    const char* runPath = nullptr;
    if (OsGetEnv("RUNPATH", &runPath) == 0) {
      for (std::string& d : platform::SplitSearchList(runPath)) directories.push_back(std::move(d));
    }
  }
  for (const std::string& directory : directories) {
    std::string found = platform::FindLibraryFile(file, directory);
    if (found.empty()) continue;
    char real[PATH_MAX];
    std::string resolved = ::realpath(found.c_str(), real) != nullptr ? std::string(real) : found;
    // No index is given, so LoadAddOn looks for a loaded library of the same name first, and a
    // second request gets the module that is already there.
    size_t index = static_cast<size_t>(-1);
    int result = LoadAddOn(false, resolved.substr(resolved.find_last_of('/') + 1), kind, resolved, true, &index);
    if (result == kAddOnNotFound) continue;
    if (result == kAddOnNoMemory) return kLoadNoMemory;
    // A failed version check leaves the library loaded; the mismatch flag ends the start-up.
    if (result != kAddOnLoadOk && !(index < State().table.size() && State().table[index].module)) {
      return kLoadAddOnFailed;
    }
    const AddOnRecord& r = State().table[index];
    *module = r.module.get();
    *path = r.modulePath;
    return 0;
  }
  return 0;
}

// Exports that belong to the add-on protocol or to the toolchain, not to a library's routines.
constexpr const char* kNotRoutines[] = {
    KV_EXPORT_RUNTIME_VERSION_CHECK,
    KV_EXPORT_VERSION_CHECK,
    KV_EXPORT_INIT,
    KV_EXPORT_CANCEL_NON_COBOL_PROGRAM,
    KV_EXPORT_ENUM_ENTRY_POINTS,
    KV_EXPORT_LOAD_MESSAGE,
    KV_EXPORT_BANNER,
    KV_EXPORT_FLAGS,
    KV_EXPORT_TERMINATE,
    KV_EXPORT_UNLOAD,
    KV_EXPORT_MCS,
    KV_EXPORT_MCS_INITIALIZE,
    "_init",
    "_fini",
};

// Reads the function names from the library's file, not from the loaded image. A module without a
// record is asked for its path, so it must not be null. On failure names is left untouched.
bool ExportedRoutinesHook(void* module, std::vector<std::string>* names) {
  auto* library = static_cast<AddOnModule>(module);
  const AddOnRecord* r = RecordOf(library);
  const std::string path = r != nullptr && !r->modulePath.empty() ? r->modulePath : library->FilePath();
  std::vector<std::string> exported;
  std::string why;
  if (!platform::ReadElfFunctionExports(path, &exported, &why)) {
    // Set before the report, which takes the error and text of a load failure from the state.
    State().lastError = platform::kLibraryBadFormat;
    State().lastErrorText = "The library file is not a valid shared object: " + why + ".";
    ReportDynamicLibraryError(DynamicLibraryErrorKind::kLoadLibrary, path, nullptr, true);
    return false;
  }
  names->clear();
  for (std::string& name : exported) {
    bool routine = true;
    for (const char* other : kNotRoutines) routine = routine && name != other;
    if (routine) names->push_back(std::move(name));
  }
  return true;
}

// Asks for a full unload, but the library may still stay loaded if its export or its flags say so.
void ReleaseLibraryHook(void* module) { UnloadAddOn(static_cast<AddOnModule>(module), true); }

// The exports are looked up without a report, so a library that lacks them causes no message. Only
// CallRemoteProgram is needed for success; getInterfaceVersion may be null.
bool FindThinClientServer(ThinClientServerEntries* entries) {
  AddOnModule module = FindAddOnByFlags(KV_ADDON_FLAG_THIN_CLIENT);
  if (module == nullptr) return false;
  entries->callRemoteProgram = reinterpret_cast<CallRemoteProgramFn>(module->Symbol("CallRemoteProgram"));
  entries->getInterfaceVersion =
      reinterpret_cast<GetThinClientInterfaceVersionFn>(module->Symbol("GetThinClientInterfaceVersion"));
  return entries->callRemoteProgram != nullptr;
}

}  // namespace

// Connects the loader to the interpreter, the thin client and the configuration reader. Only
// function pointers are stored; no library is loaded. Native routines get the same callback table
// that add-ons receive in their init.
void InstallAddOnServices() {
  AddOnLibraryHooks hooks;
  hooks.loadDirectoryAddOns = &LoadDirectoryAddOnsHook;
  hooks.nextUnclaimed = &NextUnclaimedHook;
  hooks.claim = &ClaimHook;
  hooks.getProcAddress = &GetProcAddressHook;
  hooks.cancelProgram = &CancelHook;
  hooks.isClaimed = &IsClaimedHook;
  hooks.loadNativeLibrary = &LoadNativeLibraryHook;
  hooks.exportedRoutines = &ExportedRoutinesHook;
  hooks.releaseLibrary = &ReleaseLibraryHook;
  SetAddOnLibraryHooks(hooks);
  SetThinClientFinder(&FindThinClientServer);
  AttachedConfigurationSource& source = AttachedConfiguration();
  source.get = &GetAttachedConfiguration;
  source.release = &ReleaseAttachedConfiguration;
  source.fromAddOn = &AttachedConfigurationFromAddOn;
  source.refusal = &AttachedConfigurationRefusal;
  SetNativeRoutineContext(0, &TheCallBackTable());
}

void ResetAddOnLoader() {
  LoaderState& s = State();
  // Modules still loaded (those that asked to stay) stay so until the engine itself is
  // unloaded: they are held here.
  static std::vector<decltype(AddOnRecord::module)> kept;
  for (AddOnRecord& r : s.table) {
    // Moved out before the state is replaced; otherwise destroying the old records would close
    // these libraries.
    if (r.module) kept.push_back(std::move(r.module));
  }
  s = LoaderState{};
}

}  // namespace zep::engine
