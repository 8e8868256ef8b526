#pragma once
// The session host program's module: its command line, its switches, the attached
// configuration trailer of its program file and its two ways to run (started by a client
// over a socket pair, or directly with a COBOL command line).
#include <optional>
#include <string>

#include "platform/com.h"

namespace zep::hosting {

struct HostModule {
  bool embedding = false;
  bool viaRuntimeClass = false;
  bool winInfo = false;
  int runAsType = -1;  // -1 none, 0 interactive user, 1 launching user, 2 named account
  bool runAsPrompt = true;
  bool runAsGiven = false;
  std::string runAsUser;
  bool runAsPasswordGiven = false;  // a password is never kept: it is refused
  enum class Action { kNone, kRegister, kUnregister, kShow } action = Action::kNone;
  bool quiet = false;
  bool ownOnly = false;
  std::string serverPath;
  std::string commandLine;  // after the switches (or after /TEST)
  bool unknownSwitch = false;
};

// Parses the text after the program's name.
HostModule ParseSwitches(const std::string& text);

// The configuration appended to a program file: n bytes, a 16-bit little-endian total n + 5,
// then "KVC". Null when the file has none or the trailer does not fit the file.
platform::BSTR ReadAttachedConfiguration(const std::string& path);

// The module base name: the file name without directory and extension, upper-cased.
std::string ModuleBaseName(const std::string& path);

}  // namespace zep::hosting
