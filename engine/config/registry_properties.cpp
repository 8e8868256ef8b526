/*
 * Reads and writes program properties and synonyms below the product's registry key, in a
 * machine-wide and a per-user scope. RegOpenBaseKeys opens both once and keeps them in the shared
 * state until CloseRegistryKeys; the property and synonym functions call it before they touch a
 * key. Single properties prefer the user's value, option texts join both scopes, and synonyms are
 * loaded from the general to the specific. Each text is stored as the default value of a subkey of
 * its own.
 */
#include "engine/config/registry_properties.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/base/charsets.h"
#include "engine/base/os_services.h"
#include "platform/registry.h"

namespace zep::engine {

namespace {

using platform::RegistryKey;
using platform::RegistryScope;

constexpr char kProductRoot[] = "Software\\Tarvel Software Corporation\\KV/COBOL\\CurrentVersion\\";
constexpr size_t kSynonymTextMax = 1024;  // bytes of a synonym's name or value, with its NUL
// Counts a NUL, so at most 9 characters are accepted; a number of 9 digits still fits an int32_t.
constexpr size_t kBooleanTextMax = 10;

// The opened flag is also set after a failed attempt, so a missing product key is not looked for
// again until the keys are closed. The base is the machine key when that may be used, else the
// user key.
struct OpenKeys {
  bool opened = false;
  std::optional<RegistryKey> machine;  // absent also when global resources are ignored
  std::optional<RegistryKey> user;
  std::optional<RegistryKey> base;
  bool baseIsMachine = false;
};

struct RegistryState {
  platform::RegistryStore* store = nullptr;
  std::string product = "zepengine";
  SessionVariableTest sessionVariable = nullptr;
  OpenKeys keys;
  std::string synonymValue;
};

RegistryState& State() {
  static RegistryState state;
  return state;
}

bool IgnoreGlobalResources() {
  const char* value = nullptr;
  return OsGetEnv("KV_IGNORE_GLOBAL_RESOURCES", &value) == 0;
}

// Registry texts are ANSI; an OEM engine sees them converted unless told otherwise.
bool TranslateSynonyms() {
  const char* value = nullptr;
  return NativeCharacterSet() == kCharsetOem && OsGetEnv("KV_SUPPRESS_XLATE_SYN_TO_OEM", &value) != 0;
}

std::string FromRegistry(std::string text) {
  if (TranslateSynonyms() && !text.empty()) AnsiToOem(text.data(), text.data(), static_cast<long>(text.size()));
  return text;
}

std::string ToRegistry(std::string text) {
  if (TranslateSynonyms() && !text.empty()) OemToAnsi(text.data(), text.data(), static_cast<long>(text.size()));
  return text;
}

// The program's key below the product key: "<program> Properties", or "Defaults".
std::string ProgramKeyName(const char* program) {
  if (program == nullptr || *program == '\0') return "Defaults";
  return std::string(program) + " Properties";
}

// The default value of a subkey (path below the key), when it is text shorter than limit.
std::optional<std::string> ReadText(const std::optional<RegistryKey>& key, const std::string& subkey, size_t limit) {
  if (!key) return std::nullopt;
  RegistryKey sub;
  if (key->OpenSubKey(subkey, &sub) != platform::kRegOk) return std::nullopt;
  std::string text;
  // The limit counts a NUL, so a limit of 10 accepts 9 characters. A longer text is treated as
  // missing, not cut, which lets RegGetProperty go on to the next place.
  if (sub.GetString("", &text) != platform::kRegOk || text.size() + 1 > limit) return std::nullopt;
  return text;
}

// Sets the default value of a subkey, creating it.
void WriteText(const RegistryKey& key, const std::string& subkey, const std::string& text) {
  RegistryKey sub;
  if (key.CreateSubKey(subkey, &sub) == platform::kRegOk) sub.SetString("", text);
}

std::vector<std::string> SubKeys(const RegistryKey& key) {
  // The names are collected before callers act on them, because adding or deleting subkeys during
  // the enumeration could shift the indexes.
  std::vector<std::string> names;
  std::string name;
  for (uint32_t i = 0; key.EnumSubKey(i, &name) == platform::kRegOk; ++i) names.push_back(name);
  return names;
}

// The number a synonym's subkey name stands for; 0 for any other name.
uint32_t SynonymNumber(const std::string& name) {
  // Nine digits at most keep the sum, and the number after it that RegSetSynonym may form, within
  // 32 bits. "007" gives 7, "1a" gives 0.
  if (name.empty() || name.size() > 9) return 0;
  uint32_t n = 0;
  for (char c : name) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

struct FoundSynonym {
  std::string subkey;
  std::string value;
};

// The first synonym of the key whose name is the given one (compared exactly).
std::optional<FoundSynonym> FindSynonymIn(const RegistryKey& synonyms, const std::string& name, bool withValue) {
  const std::optional<RegistryKey> key = synonyms;
  for (const std::string& k : SubKeys(synonyms)) {
    std::optional<std::string> stored = ReadText(key, k + "\\Name", kSynonymTextMax);
    if (!stored || FromRegistry(*stored) != name) continue;
    FoundSynonym found{k, std::string()};
    // An entry with the right name but no readable value is passed over, and a later one of the
    // same name may still match. RegSetSynonym asks without the value, so it can fill in such an
    // entry.
    if (withValue) {
      std::optional<std::string> value = ReadText(key, k + "\\String", kSynonymTextMax);
      if (!value) continue;
      found.value = FromRegistry(*value);
    }
    return found;
  }
  return std::nullopt;
}

// Every synonym of one synonyms key becomes a variable of the environment overlay.
void LoadSynonymsFrom(const std::optional<RegistryKey>& key, const std::string& path) {
  if (!key) return;
  RegistryKey synonyms;
  if (key->OpenSubKey(path, &synonyms) != platform::kRegOk) return;
  const std::optional<RegistryKey> from = synonyms;
  const SessionVariableTest session = State().sessionVariable;
  for (const std::string& k : SubKeys(synonyms)) {
    std::optional<std::string> name = ReadText(from, k + "\\Name", kSynonymTextMax);
    std::optional<std::string> value = ReadText(from, k + "\\String", kSynonymTextMax);
    if (!name || !value) continue;
    const std::string variable = FromRegistry(*name);
    // A name the session test accepts is left as it is, so the registry does not replace it.
    if (session != nullptr && session(variable.c_str(), false)) continue;
    OsSetEnv(variable.c_str(), FromRegistry(*value).c_str());
  }
}

}  // namespace

void SetRegistryPropertiesStore(platform::RegistryStore* store) {
  State().store = store;
  // The open keys came from the former store and must not be used with the new one.
  CloseRegistryKeys();
}

void SetRegistryProductName(std::string_view name) {
  State().product = name.empty() ? std::string("zepengine") : std::string(name);
  CloseRegistryKeys();
}

const std::string& RegistryProductName() { return State().product; }

void SetSessionVariableTest(SessionVariableTest test) { State().sessionVariable = test; }

bool RegOpenBaseKeys() {
  OpenKeys& keys = State().keys;
  if (keys.opened) return keys.base.has_value();
  keys = OpenKeys{};
  keys.opened = true;
  const std::string path = kProductRoot + State().product;
  RegistryKey machine;
  platform::RegistryStore* store = State().store;
  const bool machineExists = RegistryKey::Open(RegistryScope::kMachine, path, &machine, store) == platform::kRegOk;
  RegistryKey user;
  // The user key is created only where the machine key exists; otherwise it is just opened, and
  // may stay absent.
  const platform::RegStatus userStatus = machineExists ? RegistryKey::Create(RegistryScope::kUser, path, &user, store)
                                                       : RegistryKey::Open(RegistryScope::kUser, path, &user, store);
  if (userStatus == platform::kRegOk) keys.user = user;
  // Ignoring global resources keeps the machine key out of every later read, but its existence has
  // already decided above whether the user key is created.
  if (machineExists && !IgnoreGlobalResources()) {
    keys.machine = machine;
    keys.base = machine;
    keys.baseIsMachine = true;
  } else {
    keys.base = keys.user;
  }
  return keys.base.has_value();
}

void CloseRegistryKeys() { State().keys = OpenKeys{}; }

bool RegGetOptionsString(std::string* text, size_t size, const char* program) {
  text->clear();
  if (size == 0) return true;
  RegOpenBaseKeys();
  const OpenKeys& keys = State().keys;
  const std::string subkey = ProgramKeyName(program) + "\\Options";
  if (std::optional<std::string> value = ReadText(keys.machine, subkey, SIZE_MAX)) *text = *value;
  if (text->size() >= size) text->resize(size - 1);
  // The blank and a NUL must fit. With size 4096, a machine text of 4094 characters still gets the
  // blank, which leaves no room for the user's text; one of 4095 gets nothing.
  if (size - text->size() >= 2 && keys.user) {
    *text += ' ';
    if (std::optional<std::string> value = ReadText(keys.user, subkey, SIZE_MAX)) *text += *value;
    if (text->size() >= size) text->resize(size - 1);
  }
  return true;
}

bool RegGetProperty(std::string* text, size_t size, const char* program, const char* property, bool defaults) {
  if (property == nullptr || !RegOpenBaseKeys()) return false;
  const OpenKeys& keys = State().keys;
  const bool named = program != nullptr && *program != '\0';
  // The program's place comes before Defaults, and within each place the user key before the base
  // key. A user's Defaults value therefore gives way to a machine value for the program.
  std::vector<std::string> places;
  if (named) places.push_back(ProgramKeyName(program) + "\\" + property);
  if (defaults || !named) places.push_back(std::string("Defaults\\") + property);
  for (const std::string& place : places) {
    for (const std::optional<RegistryKey>* key : {&keys.user, &keys.base}) {
      if (std::optional<std::string> value = ReadText(*key, place, size)) {
        *text = *value;
        return true;
      }
    }
  }
  return false;
}

int RegGetBooleanProperty(int32_t* value, const char* program, const char* property) {
  std::string text;
  if (!RegGetProperty(&text, kBooleanTextMax, program, property, true)) return 0;
  if (!text.empty() &&
      std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    *value = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return 0;
  }
  // Text that is neither a number nor one of these words leaves the value alone, so the caller's
  // fallback stands.
  if (strcasecmp(text.c_str(), "TRUE") == 0 || strcasecmp(text.c_str(), "ON") == 0) {
    *value = 1;
  } else if (strcasecmp(text.c_str(), "FALSE") == 0 || strcasecmp(text.c_str(), "OFF") == 0) {
    *value = 0;
  }
  return 1;
}

int RegGetShowStateProperty(int32_t* showCommand, const char* program, const char* property) {
  std::string text;
  if (!RegGetProperty(&text, kBooleanTextMax, program, property, true) || text.empty()) return 0;
  // The first character selects the command and the rest is ignored: "2" gives 3, "5" gives 7.
  // Text that starts otherwise leaves the caller's value alone.
  static constexpr int32_t kShowCommands[] = {0, 2, 3, 1, 4, 7};
  if (text[0] < '0' || text[0] > '5') return 0;
  *showCommand = kShowCommands[text[0] - '0'];
  return 1;
}

void RegLoadSynonyms(const char* program) {
  if (!RegOpenBaseKeys()) return;
  const OpenKeys& keys = State().keys;
  std::vector<std::string> paths = {"Defaults\\Synonyms"};
  if (program != nullptr && *program != '\0') paths.push_back(ProgramKeyName(program) + "\\Synonyms");
  for (const std::string& path : paths) {
    // Later loads come on top of earlier ones: Defaults, then the program, and for each the base
    // before the user. Without a machine key the base is the user key, and a second load would
    // only repeat it.
    LoadSynonymsFrom(keys.base, path);
    if (keys.baseIsMachine) LoadSynonymsFrom(keys.user, path);
  }
}

const char* RegGetSynonym(const char* program, const char* name) {
  if (name == nullptr || !RegOpenBaseKeys()) return nullptr;
  const OpenKeys& keys = State().keys;
  const std::string path = ProgramKeyName(program) + "\\Synonyms";
  std::vector<const std::optional<RegistryKey>*> order = {&keys.user};
  if (keys.baseIsMachine) order.push_back(&keys.base);
  for (const std::optional<RegistryKey>* key : order) {
    RegistryKey synonyms;
    if (!*key || (*key)->OpenSubKey(path, &synonyms) != platform::kRegOk) continue;
    if (std::optional<FoundSynonym> found = FindSynonymIn(synonyms, name, true)) {
      // The returned text lives in the shared state, so it holds only until the next successful
      // lookup; a caller that needs it longer must copy it.
      State().synonymValue = found->value;
      return State().synonymValue.c_str();
    }
  }
  return nullptr;
}

void RegSetSynonym(const char* program, const char* name, const char* value) {
  if (name == nullptr) return;
  RegOpenBaseKeys();
  const OpenKeys& keys = State().keys;
  if (!keys.user) return;
  const std::string path = ProgramKeyName(program) + "\\Synonyms";
  RegistryKey synonyms;
  if (keys.user->OpenSubKey(path, &synonyms) != platform::kRegOk) {
    // A null value means removal, and there is nothing to remove below a missing key, so the key
    // is created only to store a value.
    if (value == nullptr || keys.user->CreateSubKey(path, &synonyms) != platform::kRegOk) return;
    WriteText(synonyms, "1\\Name", ToRegistry(name));
    WriteText(synonyms, "1\\String", ToRegistry(value));
    return;
  }
  // The highest number in use is the last synonym (hand-edited keys may have gaps).
  const std::vector<std::string> subkeys = SubKeys(synonyms);
  // The larger of the count and the highest number is used: subkeys 1, 2 and 5 give 5, and a new
  // synonym becomes 6, not 4.
  uint32_t last = static_cast<uint32_t>(subkeys.size());
  for (const std::string& k : subkeys) last = std::max(last, SynonymNumber(k));
  const std::optional<FoundSynonym> found = FindSynonymIn(synonyms, name, false);
  if (!found) {
    if (value == nullptr) return;
    const std::string k = std::to_string(last + 1);
    WriteText(synonyms, k + "\\Name", ToRegistry(name));
    WriteText(synonyms, k + "\\String", ToRegistry(value));
    return;
  }
  if (value != nullptr) {
    WriteText(synonyms, found->subkey + "\\String", ToRegistry(value));
    return;
  }
  synonyms.DeleteTree(found->subkey);
  const std::string lastName = std::to_string(last);
  // With subkeys 1 to 5, deleting 5 ends here, while deleting 2 goes on to move 5 to 2.
  if (SynonymNumber(found->subkey) == last || found->subkey == lastName) return;
  // The last synonym moves to the freed number, so the numbers stay 1 to n.
  const std::optional<RegistryKey> from = synonyms;
  // Both texts are read before their subkey is deleted, and they move as stored, without character
  // conversion, since they come from the registry and return to it.
  std::optional<std::string> movedName = ReadText(from, lastName + "\\Name", SIZE_MAX);
  std::optional<std::string> movedValue = ReadText(from, lastName + "\\String", SIZE_MAX);
  if (!movedName || !movedValue) return;
  synonyms.DeleteTree(lastName);
  WriteText(synonyms, found->subkey + "\\Name", *movedName);
  WriteText(synonyms, found->subkey + "\\String", *movedValue);
}

}  // namespace zep::engine
