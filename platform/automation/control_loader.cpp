/*
 * Finds controls through a directory of manifests, checks each manifest's text, and gets class
 * objects and new controls from the shared library a manifest names. A lookup by CLSID lists and
 * parses the directory, takes the first match, opens its library unless that path is open already,
 * and calls the exported entry. Manifests are not cached, so a lookup sees the directory as it is
 * then; opened libraries stay in one process-wide map under a mutex.
 */
#include "platform/automation/control_loader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/dynlib.h"

namespace zep::platform::automation {

namespace {

constexpr size_t kMaxManifestBytes = 64 * 1024;
constexpr size_t kMaxLineLength = 1024;
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxProgIdLength = 39;

// Strips spaces and tabs only, so the parser has to drop a line's '\r' itself. Text of blanks
// alone gives an empty string.
std::string Trim(std::string_view text) {
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string_view::npos) return "";
  size_t b = text.find_last_not_of(" \t");
  return std::string(text.substr(a, b - a + 1));
}

// Accepts digits only, without sign or blanks, and leaves *value alone on failure. "0x20181" is
// read in base 16 and gives 131457; a bare "0x" stays in base 10 through the size test and fails
// at 'x'.
bool ParseUnsigned32(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  int base = 10;
  size_t i = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F'                             ? c - 'A' + 10
                                                                               : -1;
    if (d < 0) return false;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // Testing after each digit keeps v within 32 bits, so the next multiplication cannot overflow
    // 64. 4294967295 passes; 4294967296 fails on its last digit.
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

bool GoodProgId(const std::string& id) {
  if (id.empty() || id.size() > kMaxProgIdLength || std::isdigit(static_cast<unsigned char>(id[0]))) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.'; });
}

// Keeps a manifest from spelling a path into another directory when the name is joined to its own.
// ".." is looked for anywhere, so "a..b.so" is refused too.
bool GoodLibraryName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxNameLength && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

// The mutex guards the map and the opening of a new entry. Keys are directory + "/" + library, so
// manifests of one directory that name the same file share one handle.
struct Loaded {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<DynamicLibrary>> libraries;  // by file, never unloaded
};

Loaded& TheLoaded() {
  static auto* loaded = new Loaded;  // outlives every control, as the libraries do
  return *loaded;
}

}  // namespace

bool ParseControlManifest(std::string_view text, ControlManifest* manifest, std::string* error) {
  auto fail = [&](size_t line, const std::string& why) {
    if (error) *error = line ? "line " + std::to_string(line) + ": " + why : why;
    return false;
  };
  if (text.size() > kMaxManifestBytes) return fail(0, "the manifest is larger than 64 KiB");
  ControlManifest m;
  bool seen[6] = {};
  // The order matters: positions are the switch's case numbers and the indexes of seen, and the
  // first three keys are the required ones. A new optional key goes at the end, with the sizes and
  // the loop bound raised.
  static constexpr const char* kKeys[6] = {"clsid", "name", "library", "miscstatus", "licensed", "progid"};
  size_t lineNumber = 0, start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.size() > kMaxLineLength) return fail(lineNumber, "the line is longer than 1024 characters");
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') {
      if (end == text.size()) break;
      continue;
    }
    // Only the first '=' splits, so "name = a=b" gives the value "a=b".
    size_t equals = line.find('=');
    if (equals == std::string::npos) return fail(lineNumber, "not of the form key = value");
    std::string key = Trim(std::string_view(line).substr(0, equals));
    std::string value = Trim(std::string_view(line).substr(equals + 1));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int which = -1;
    for (int k = 0; k < 6; ++k) {
      if (key == kKeys[k]) which = k;
    }
    if (which < 0) return fail(lineNumber, "unknown key \"" + key + "\"");
    if (seen[which]) return fail(lineNumber, "\"" + key + "\" is given twice");
    seen[which] = true;
    switch (which) {
      case 0: {
        auto guid = ParseGuid(value);
        if (!guid) return fail(lineNumber, "the clsid is not of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
        m.clsid = *guid;
        m.clsidText = value;
        break;
      }
      case 1:
        if (value.empty() || value.size() > kMaxNameLength) return fail(lineNumber, "the name must have 1 to 255 characters");
        m.name = value;
        break;
      case 2:
        if (!GoodLibraryName(value)) {
          return fail(lineNumber, "the library must be a file name of 1 to 255 characters without '/', '\\' or \"..\"");
        }
        m.library = value;
        break;
      case 3:
        if (!ParseUnsigned32(value, &m.miscStatus)) return fail(lineNumber, "miscstatus is not a 32-bit number");
        break;
      case 4:
        if (value != "0" && value != "1") return fail(lineNumber, "licensed must be 0 or 1");
        m.licensed = value == "1";
        break;
      case 5:
        if (!GoodProgId(value)) {
          return fail(lineNumber, "the progid must have 1 to 39 letters, digits and dots and not start with a digit");
        }
        m.progId = value;
        break;
    }
    if (end == text.size()) break;
  }
  for (int k = 0; k < 3; ++k) {
    if (!seen[k]) return fail(0, std::string("\"") + kKeys[k] + "\" is missing");
  }
  // The text names no directory, so the one the caller set beforehand is carried over. The
  // caller's struct is written only here, so a refused manifest leaves it unchanged.
  m.directory = manifest ? manifest->directory : "";
  if (manifest) *manifest = std::move(m);
  return true;
}

std::string ControlManifestDirectory() {
  const char* dir = std::getenv("ZEP_CONTROLS_DIR");
  return dir && *dir ? dir : "/usr/lib/zep/controls";
}

std::vector<ControlManifest> ReadControlManifests(const std::string& directory, std::vector<std::string>* errors) {
  std::vector<ControlManifest> out;
  std::vector<std::string> files;
  // A directory that cannot be opened gives an empty list and adds nothing to errors.
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".control") == 0) files.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order. Sorting settles which manifest wins when two give the same CLSID,
  // since FindControlManifest takes the first.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::string path = directory + "/" + file;
    struct stat info;
    // Entries that are not regular files are passed over without an error; stat follows symbolic
    // links, so a link to a regular file counts.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    std::string error;
    ControlManifest m;
    m.directory = directory;
    if (static_cast<uint64_t>(info.st_size) > kMaxManifestBytes) {
      error = "the manifest is larger than 64 KiB";
    } else {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      // A failed open is caught here, else the empty text would be reported as a missing clsid.
      if (!in && !in.eof()) error = "cannot be read";
      if (error.empty() && ParseControlManifest(text.str(), &m, &error)) {
        out.push_back(std::move(m));
        continue;
      }
    }
    if (errors) errors->push_back(file + ": " + error);
  }
  return out;
}

// A null manifest just asks whether the class is known. The reasons for refused manifests are
// dropped here; ReadControlManifests gives them.
HRESULT FindControlManifest(const CLSID& clsid, ControlManifest* manifest) {
  for (ControlManifest& m : ReadControlManifests(ControlManifestDirectory(), nullptr)) {
    if (m.clsid == clsid) {
      if (manifest) *manifest = std::move(m);
      return S_OK;
    }
  }
  return REGDB_E_CLASSNOTREG;
}

namespace {

HRESULT ClassObjectOf(const ControlManifest& m, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  Loaded& loaded = TheLoaded();
  std::string path = m.directory + "/" + m.library;
  ControlEntry entry = nullptr;
  {
    // Held through opening and symbol lookup so that two threads cannot open one path twice.
    // Released before the entry runs, because the library's code may call back into this loader
    // and the mutex is not recursive.
    std::lock_guard<std::mutex> guard(loaded.mutex);
    // A new path gets a null slot here; the erase below removes it when opening fails, so the map
    // keeps opened libraries only and a later call tries again.
    auto& library = loaded.libraries[path];
    if (!library) library = DynamicLibrary::Open(path, {});
    if (!library) {
      loaded.libraries.erase(path);
      return CO_E_DLLNOTFOUND;
    }
    entry = reinterpret_cast<ControlEntry>(library->Symbol(kControlEntryName));
  }
  if (!entry) return CO_E_ERRORINDLL;
  return entry(m.clsid, iid, object);
}

}  // namespace

HRESULT GetControlClassObject(const CLSID& clsid, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ControlManifest m;
  HRESULT found = FindControlManifest(clsid, &m);
  if (Failed(found)) return found;
  return ClassObjectOf(m, iid, object);
}

// Skips the directory search. manifest.directory must be set, as the library's path is built from
// it.
HRESULT GetControlClassObject(const ControlManifest& manifest, const IID& iid, void** object) {
  return ClassObjectOf(manifest, iid, object);
}

HRESULT CreateControl(const CLSID& clsid, BSTR licenceKey, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ControlManifest m;
  HRESULT found = FindControlManifest(clsid, &m);
  if (Failed(found)) return found;
  // The manifest's flag alone picks the factory interface. A missing key is refused before
  // ClassObjectOf, so the library is not loaded for it.
  if (m.licensed) {
    if (!licenceKey || SysStringLen(licenceKey) == 0) return CLASS_E_NOTLICENSED;
    ComPtr<IClassFactory2> factory;
    HRESULT got = ClassObjectOf(m, IClassFactory2::kIid, factory.PutVoid());
    if (Failed(got)) return got;
    return factory->CreateInstanceLic(nullptr, nullptr, iid, licenceKey, object);
  }
  ComPtr<IClassFactory> factory;
  HRESULT got = ClassObjectOf(m, IClassFactory::kIid, factory.PutVoid());
  if (Failed(got)) return got;
  return factory->CreateInstance(nullptr, iid, object);
}

HRESULT OleRegGetUserType(const CLSID& clsid, uint32_t form, BSTR* userType) {
  if (!userType) return E_POINTER;
  *userType = nullptr;
  // Relies on the three forms being consecutive, 1 to 3: 0 and 4 are refused before a manifest is
  // read.
  if (form < USERCLASSTYPE_FULL || form > USERCLASSTYPE_APPNAME) return E_INVALIDARG;
  ControlManifest m;
  HRESULT found = FindControlManifest(clsid, &m);
  if (Failed(found)) return found;
  *userType = BstrFromUtf8(m.name);
  return *userType ? S_OK : E_OUTOFMEMORY;
}

}  // namespace zep::platform::automation
