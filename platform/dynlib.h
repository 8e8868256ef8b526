#pragma once
// Dynamic libraries over dlopen/dlsym, with the system's naming rules:
// - a library name "x.dll" (or "x" without an extension) is looked for as "libx.so", then
//   "x.so"; any other name only as given. In each directory a name that is not there as
//   written is matched without regard to case. `\` in names is a path separator.
// - an export name is tried as given, then without a trailing "@N", then also without its
//   leading "_": "_rtcom_WinMain@16" is found as "_rtcom_WinMain".
// - exports bound by ordinal are looked up by name through a table that the caller gives.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zep::platform {

// Error codes of a failed load, numbered as the system's.
inline constexpr uint32_t kLibraryNotFound = 126;   // no file of the name was found
inline constexpr uint32_t kLibraryBadFormat = 193;  // a file was found but could not be loaded

// The file names tried for a library name, in order (without directory).
std::vector<std::string> LibraryFileCandidates(std::string_view name);

// The names tried for an export name, in order, without repeats.
std::vector<std::string> ExportNameCandidates(std::string_view name);

// The file that DynamicLibrary::Open would load for a name in a directory (exact names before
// names that differ only in case), or "" when there is none.
std::string FindLibraryFile(std::string_view name, const std::string& directory);

// Splits a search list such as RUNPATH at ';' and ':', dropping empty entries.
std::vector<std::string> SplitSearchList(std::string_view list);

// Offers the exports of the loaded library that holds the address to every library loaded
// after this call, as a library loaded with global scope offers them: a library whose calls of
// those exports are left to the loader (built against the header alone) then binds to this
// copy. False when no loaded library holds the address.
bool ShareExportsOfLibraryAt(const void* address);

struct OrdinalName {
  uint32_t ordinal;
  const char* name;
};

class DynamicLibrary {
 public:
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads a library. A name with a directory part is looked for in that directory only; a
  // bare name in each directory of search_dirs in turn, or, when search_dirs is empty, along
  // the system's own library search. On failure returns null and sets error_code and
  // error_text when given.
  static std::unique_ptr<DynamicLibrary> Open(std::string_view name, const std::vector<std::string>& search_dirs,
                                              uint32_t* error_code = nullptr, std::string* error_text = nullptr);

  // An export by the name rule above, or null.
  void* Symbol(std::string_view name) const;

  // An export bound by ordinal: its name from the table, then Symbol. Null when the
  // ordinal is not in the table or the export is missing.
  void* SymbolByOrdinal(uint32_t ordinal, std::span<const OrdinalName> table) const;

  // Keeps the library, and the libraries it brought in, mapped until the process ends, also
  // after this object is destroyed: for a library whose dependencies start threads of their
  // own (font configuration loaders) that may still be running when its user is done with it.
  void KeepMappedUntilExit();

  // The file that was loaded ("" when found by the system's search).
  const std::string& FilePath() const { return path_; }

 private:
  DynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  void* handle_;
  std::string path_;
};

}  // namespace zep::platform
