#pragma once
// The registry store: case-insensitive hierarchical keys holding named values, in two scopes
// (machine and user). Each scope is one text file in the registry export format
// ("Windows Registry Editor Version 5.00"). Readers reload a file that another process has
// replaced; writers take the scope's lock, re-read the file, write a temporary file, fsync it
// and rename it over the old one, so concurrent writers never lose each other's values.
//
// Key paths use `\` between key names; a key name may contain `/` (as in "KV/COBOL").
// Results are the system's numeric error codes (0 success).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zep::platform {

enum class RegistryScope { kMachine, kUser };

// Value types, numbered as stored.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;        // text; the data includes its terminating NUL
inline constexpr uint32_t kRegExpandSz = 2;  // text, stored unexpanded
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;  // 32-bit little-endian number
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

using RegStatus = uint32_t;
inline constexpr RegStatus kRegOk = 0;
inline constexpr RegStatus kRegNotFound = 2;
inline constexpr RegStatus kRegAccessDenied = 5;  // also: deleting a key that has subkeys
inline constexpr RegStatus kRegInvalidData = 13;  // a value of another type than asked for
inline constexpr RegStatus kRegInvalidParameter = 87;
inline constexpr RegStatus kRegMoreData = 234;  // the buffer is too small; size says how much
inline constexpr RegStatus kRegNoMoreItems = 259;
inline constexpr RegStatus kRegBadDb = 1009;  // the scope's file is damaged (see LoadError)
inline constexpr RegStatus kRegCantRead = 1012;
inline constexpr RegStatus kRegCantWrite = 1013;
inline constexpr RegStatus kRegKeyDeleted = 1018;  // the open key was deleted meanwhile

// Short English text for a status, for tools and logs.
std::string RegistryStatusText(RegStatus status);

// Root key name of a scope as written in the files ("HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER").
std::string_view RegistryRootName(RegistryScope scope);

// Parses a root name: the full names or HKLM / HKCU, any case. False for any other text.
bool ParseRegistryRootName(std::string_view name, RegistryScope* scope);

class RegistryStore {
 public:
  RegistryStore(std::string machine_file, std::string user_file);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // The process's store; its file paths are taken from the environment on first use.
  static RegistryStore& Default();

  // $ZEP_REGISTRY_DIR/machine.reg and user.reg when ZEP_REGISTRY_DIR is set and not empty,
  // else /etc/zep/machine.reg and $XDG_CONFIG_HOME/zep/user.reg (~/.config/zep/user.reg).
  static std::string DefaultFilePath(RegistryScope scope);

  const std::string& FilePath(RegistryScope scope) const;

  // What was wrong with the scope's file at its last reading ("" when it read cleanly).
  std::string LoadError(RegistryScope scope);

  // The key at path and all its subkeys as export-format text (the whole scope when the
  // path is empty).
  RegStatus Export(RegistryScope scope, std::string_view path, std::string* text);

  // Applies export-format text: sections create keys ([-key] deletes a key with its
  // subkeys), value lines set values ("name"=- deletes one). The whole text is checked
  // before anything changes; a fault is described in error and changes nothing.
  RegStatus Import(std::string_view text, std::string* error);

  class Impl;

 private:
  friend class RegistryKey;
  std::unique_ptr<Impl> impl_;
};

// An open key: a scope and a path, looked up again by every operation so that changes made
// by other processes are seen.
class RegistryKey {
 public:
  RegistryKey() = default;

  // Opens an existing key (kRegNotFound when it does not exist).
  static RegStatus Open(RegistryScope scope, std::string_view path, RegistryKey* key, RegistryStore* store = nullptr);
  // Opens a key, creating it and any missing parent keys.
  static RegStatus Create(RegistryScope scope, std::string_view path, RegistryKey* key, RegistryStore* store = nullptr);

  bool IsOpen() const { return store_ != nullptr; }
  RegistryScope Scope() const { return scope_; }
  const std::string& Path() const { return path_; }

  RegStatus OpenSubKey(std::string_view subkey, RegistryKey* key) const;
  RegStatus CreateSubKey(std::string_view subkey, RegistryKey* key) const;

  // Reads a value (empty name: the key's default value). With data null only the size is
  // given back; with a size too small the result is kRegMoreData and size holds the need.
  // type and size may be null when not wanted (size must be given with data).
  RegStatus QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) const;
  RegStatus SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) const;
  RegStatus DeleteValue(std::string_view name) const;

  // Subkeys and values by index, in a stable order; kRegNoMoreItems past the end.
  RegStatus EnumSubKey(uint32_t index, std::string* name) const;
  RegStatus EnumValue(uint32_t index, std::string* name, uint32_t* type, std::vector<uint8_t>* data) const;
  RegStatus QueryInfo(uint32_t* subkey_count, uint32_t* value_count) const;

  // Deletes a subkey that has no subkeys of its own (kRegAccessDenied otherwise).
  RegStatus DeleteSubKey(std::string_view subkey) const;
  // Deletes a subkey with all its subkeys.
  RegStatus DeleteTree(std::string_view subkey) const;

  // Typed forms. GetString takes text values (kRegSz, kRegExpandSz) without their NUL;
  // GetDword takes kRegDword values; another type gives kRegInvalidData.
  RegStatus GetString(std::string_view name, std::string* text) const;
  RegStatus GetDword(std::string_view name, uint32_t* number) const;
  RegStatus SetString(std::string_view name, std::string_view text) const;
  RegStatus SetDword(std::string_view name, uint32_t number) const;

 private:
  RegistryKey(RegistryStore* store, RegistryScope scope, std::string path)
      : store_(store), scope_(scope), path_(std::move(path)) {}

  RegistryStore* store_ = nullptr;
  RegistryScope scope_ = RegistryScope::kMachine;
  std::string path_;
};

}  // namespace zep::platform
