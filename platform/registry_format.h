#pragma once
// The registry's in-memory tree and its text form, the registry export format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Example]
//   @="default value"
//   "Text"="a \"quoted\" word and a \\ backslash"
//   "Number"=dword:0000002a
//   "Bytes"=hex:01,02,ff
//   "Other"=hex(2):41,00
//
// Import texts may also hold [-key] (delete a key and its subkeys) and "name"=- (delete a
// value). Text values whose data is not printable bytes ending in one NUL are written as
// hex(1), so every value reads back byte for byte.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace zep::platform::registry_format {

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;
// Deepest key path: stored trees are walked by recursion, which this bounds.
inline constexpr size_t kMaxKeyDepth = 512;

// Case-insensitive form of a name, used for look-up and ordering.
std::string FoldName(std::string_view name);

// Splits a key path at `\`, dropping empty names. Nullopt when a name is too long or the path
// is deeper than kMaxKeyDepth.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path);

struct RegValue {
  std::string name;
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

struct RegNode {
  std::string name;
  std::map<std::string, std::unique_ptr<RegNode>> children;  // by folded name
  std::vector<RegValue> values;                              // in the order they were set

  RegNode* Child(std::string_view name) const;
  RegNode& AddChild(std::string_view name);  // the existing child when there is one
  bool RemoveChild(std::string_view name);
  RegValue* Value(std::string_view name);
  const RegValue* Value(std::string_view name) const;
  void SetValue(std::string_view name, uint32_t type, std::vector<uint8_t> data);
  bool RemoveValue(std::string_view name);
};

// One action of a parsed text, in text order.
struct RegAction {
  enum class Kind { kOpenKey, kDeleteKey, kSetValue, kDeleteValue };
  Kind kind = Kind::kOpenKey;
  RegistryScope scope = RegistryScope::kMachine;  // kOpenKey, kDeleteKey
  std::vector<std::string> path;                  // kOpenKey, kDeleteKey
  std::string value_name;                         // kSetValue, kDeleteValue
  uint32_t type = kRegNone;                       // kSetValue
  std::vector<uint8_t> data;                      // kSetValue
};

// Parses a whole text. On a fault, returns nullopt and error says "<source>:<line>: <what>".
std::optional<std::vector<RegAction>> ParseText(std::string_view text, std::string_view source, std::string* error);

// Applies the actions of one scope to its tree (actions of other scopes are passed over).
// Values under a deleted key are ignored, as they have no key to go to.
void ApplyActions(const std::vector<RegAction>& actions, RegistryScope scope, RegNode& root);

// The text of a tree: a section for the node at path (named by its path under the root)
// and for each key below it, each with its values.
std::string WriteText(const RegNode& node, RegistryScope scope, std::string_view path);

// One value line without its line end, as in a section ("name"=... or @=...).
std::string FormatValueLine(const RegValue& value);

}  // namespace zep::platform::registry_format
