#pragma once
// Registry properties and synonyms of the runtime, read from the registry store of the
// platform. Under the product key
// "Software\Tarvel Software Corporation\KV/COBOL\CurrentVersion\<product>" (the product
// key's path) of the machine and of the user scope lie "Defaults" for every
// program and "<program> Properties" for one program; each holds an "Options" text, single
// properties (subkeys whose default value is the property's text) and "Synonyms", numbered
// subkeys "1" to "n" whose "k\Name" and "k\String" hold a synonym's name and value.
// Synonyms become variables of the engine's environment overlay. Runtime thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zep::platform {
class RegistryStore;
}

namespace zep::engine {

// The store read and written (null: the process's default store).
void SetRegistryPropertiesStore(platform::RegistryStore* store);

// The product key's last name: the host's registry key name, or "zepengine".
void SetRegistryProductName(std::string_view name);
const std::string& RegistryProductName();

// The variables that the editor/debugger set for the session: a registry synonym of the same
// name does not replace them. The host installs the test.
using SessionVariableTest = bool (*)(const char* name, bool ignoreCase);
void SetSessionVariableTest(SessionVariableTest test);

// Opens the base, machine and user keys on first need; true when the base key is open (the
// machine key, or the user key when the machine key is missing or global resources are
// ignored). The user key is created when the machine key exists.
bool RegOpenBaseKeys();
// Forgets the open keys; the next read opens them again.
void CloseRegistryKeys();

// The "Options" text of the program (null or empty: of "Defaults"): the machine key's value
// (unless global resources are ignored), then a blank and the user key's value. At most
// size - 1 characters.
bool RegGetOptionsString(std::string* text, size_t size, const char* program);

// A property's text (at most size - 1 characters; a longer one counts as not found): the
// program's own under the user key, then under the base key; then, when the defaults flag is
// set or no program is named, the one of "Defaults".
bool RegGetProperty(std::string* text, size_t size, const char* program, const char* property, bool defaults);

// A Boolean property. Not found: 0, value unchanged. A decimal number: stored, 0. TRUE or ON
// (any case): 1 stored, 1. FALSE or OFF: 0 stored, 1. Any other text: 1, value unchanged.
int RegGetBooleanProperty(int32_t* value, const char* program, const char* property);

// A show-state property by its first character ('0' hidden 0, '1' minimised 2, '2' maximised
// 3, '3' normal 1, '4' shown without activating 4, '5' minimised without activating 7): 1;
// any other character or no property: 0, show command unchanged.
int RegGetShowStateProperty(int32_t* showCommand, const char* program, const char* property);

// Defines every synonym of "Defaults" and of the program as a variable of the environment
// overlay; user values replace machine values, program values replace defaults.
void RegLoadSynonyms(const char* program);

// A synonym's value (in a buffer that the next call reuses), or null: looked for in the
// program's synonyms (or those of "Defaults") of the user key, then of the base key.
const char* RegGetSynonym(const char* program, const char* name);

// Creates, replaces or (value null) deletes a synonym of the program (or of "Defaults") in
// the user key. Deleting keeps the numbers 1 to n without gaps: the last synonym takes the
// deleted one's number.
void RegSetSynonym(const char* program, const char* name, const char* value);

}  // namespace zep::engine
