#include "platform/dynlib.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "platform/elf_exports.h"

namespace zep::platform {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string WithSlashes(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The entry of dir whose name matches file_name without regard to case, or "".
std::string FindNoCase(const std::string& dir, const std::string& file_name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string found;
  while (struct dirent* entry = ::readdir(d)) {
    if (EqualNoCase(entry->d_name, file_name)) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string JoinDir(const std::string& dir, const std::string& file) {
  if (dir.empty()) return file;
  return dir.back() == '/' ? dir + file : dir + "/" + file;
}

// The first file in dir that one of the candidates names: exact names first, then
// names that differ only in case.
std::string FindInDirectory(const std::string& dir, const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    std::string path = JoinDir(dir, candidate);
    if (IsFile(path)) return path;
  }
  for (const std::string& candidate : candidates) {
    std::string match = FindNoCase(dir, candidate);
    if (!match.empty() && IsFile(JoinDir(dir, match))) return JoinDir(dir, match);
  }
  return "";
}

std::string LastDlError() {
  const char* text = ::dlerror();
  return text ? text : "unknown dynamic loader error";
}

}  // namespace

std::vector<std::string> LibraryFileCandidates(std::string_view name) {
  std::string base = WithSlashes(name);
  size_t slash = base.rfind('/');
  if (slash != std::string::npos) base.erase(0, slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return {"lib" + base + ".so", base + ".so"};
  if (EqualNoCase(std::string_view(base).substr(dot), ".dll")) {
    std::string stem = base.substr(0, dot);
    return {"lib" + stem + ".so", stem + ".so"};
  }
  return {base};
}

std::vector<std::string> ExportNameCandidates(std::string_view name) {
  std::vector<std::string> names{std::string(name)};
  std::string plain(name);
  size_t at = plain.rfind('@');
  if (at != std::string::npos && at + 1 < plain.size() &&
      std::all_of(plain.begin() + static_cast<std::ptrdiff_t>(at) + 1, plain.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    plain.erase(at);
    names.push_back(plain);
  }
  if (plain.size() > 1 && plain.front() == '_') names.push_back(plain.substr(1));
  return names;
}

std::string FindLibraryFile(std::string_view name, const std::string& directory) {
  return FindInDirectory(WithSlashes(directory), LibraryFileCandidates(name));
}

std::vector<std::string> SplitSearchList(std::string_view list) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(";:", start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) entries.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

namespace {
#ifdef ZEP_SANITIZED_BUILD
// Under the leak checker a library stays mapped after its last close: the caches that the system
// libraries it brings in (glib, fontconfig) keep in static storage stay reachable, and a report
// can still name the library that allocated.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#endif
}  // namespace

bool ShareExportsOfLibraryAt(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') return false;
  // Opening the loaded library again with RTLD_GLOBAL moves it into the global scope.
  void* again = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  if (again == nullptr) return false;
  ::dlclose(again);
  return true;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) ::dlclose(handle_);
}

void DynamicLibrary::KeepMappedUntilExit() {
  struct link_map* map = nullptr;
  if (!handle_ || ::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) return;
  // Opening the loaded library again with RTLD_NODELETE marks it to stay after its last close.
  if (void* again = ::dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) ::dlclose(again);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(std::string_view name, const std::vector<std::string>& search_dirs,
                                                     uint32_t* error_code, std::string* error_text) {
  std::string path_name = WithSlashes(name);
  std::vector<std::string> candidates = LibraryFileCandidates(path_name);
  uint32_t code = kLibraryNotFound;
  std::string text = "no library file for \"" + std::string(name) + "\" was found";

  auto try_open = [&](const std::string& file, bool by_system) -> std::unique_ptr<DynamicLibrary> {
    // A file found here is checked against its own headers first: the loader would map the
    // segments of a cut file past its end and fault inside dlopen.
    std::string damage;
    if (!by_system && !CheckElfSegments(file, &damage)) {
      code = kLibraryBadFormat;
      text = file + ": the library file is damaged: " + damage;
      return nullptr;
    }
    void* handle = ::dlopen(file.c_str(), kOpenFlags);
    if (!handle) {
      std::string why = LastDlError();
      // The system's search reports a missing file only in its text.
      bool missing = by_system && why.find("No such file") != std::string::npos;
      if (!missing) {
        code = kLibraryBadFormat;
        text = why;
      }
      return nullptr;
    }
    std::string loaded = file;
    struct link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) loaded = map->l_name;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, loaded));
  };

  std::vector<std::string> dirs;
  size_t slash = path_name.rfind('/');
  if (slash != std::string::npos) {
    dirs.push_back(slash == 0 ? "/" : path_name.substr(0, slash));
  } else {
    dirs = search_dirs;
  }

  if (dirs.empty()) {
    for (const std::string& candidate : candidates)
      if (auto library = try_open(candidate, true)) return library;
  } else {
    for (const std::string& dir : dirs) {
      std::string file = FindInDirectory(WithSlashes(dir), candidates);
      if (file.empty()) continue;
      // A path without a slash would send dlopen to its own search.
      if (file.find('/') == std::string::npos) file = "./" + file;
      if (auto library = try_open(file, false)) return library;
    }
  }
  if (error_code) *error_code = code;
  if (error_text) *error_text = text;
  return nullptr;
}

void* DynamicLibrary::Symbol(std::string_view name) const {
  for (const std::string& candidate : ExportNameCandidates(name)) {
    if (void* address = ::dlsym(handle_, candidate.c_str())) return address;
  }
  return nullptr;
}

void* DynamicLibrary::SymbolByOrdinal(uint32_t ordinal, std::span<const OrdinalName> table) const {
  for (const OrdinalName& entry : table) {
    if (entry.ordinal == ordinal) return entry.name ? Symbol(entry.name) : nullptr;
  }
  return nullptr;
}

}  // namespace zep::platform
