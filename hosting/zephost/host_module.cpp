/*
 * Turns the text after the program's name into a HostModule, reads the configuration block
 * appended to a program file, and derives a module name from a path. ParseSwitches takes switches
 * from the left until a word does not begin with / or -, or is not known, and what remains becomes
 * the command line. Switch names match by prefix and without regard to case, so the order of the
 * tests matters. The functions share no state beyond their arguments and results.
 */
#include "hosting/zephost/host_module.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace zep::hosting {

namespace {

// A non-zero compared replaces the prefix's own length. A longer word still matches, so TESTING
// passes for TEST.
bool StartsWith(const std::string& word, const char* prefix, size_t compared = 0) {
  const size_t n = compared != 0 ? compared : std::strlen(prefix);
  return word.size() >= n && strncasecmp(word.c_str(), prefix, n) == 0;
}

// The text after position at up to white space, or inside the quotes it begins with.
std::string TakeValue(const std::string& text, size_t& at, const char* stops) {
  // On return at stands on the character that ended the value, or just past the closing quote, so
  // a caller can look there for a comma. A stop character ends a quoted value too.
  std::string value;
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
    const char quote = text[at++];
    while (at < text.size() && text[at] != quote && std::strchr(stops, text[at]) == nullptr) value += text[at++];
    if (at < text.size() && text[at] == quote) ++at;
    return value;
  }
  while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) &&
         std::strchr(stops, text[at]) == nullptr) {
    value += text[at++];
  }
  return value;
}

}  // namespace

HostModule ParseSwitches(const std::string& text) {
  HostModule m;
  size_t at = 0;
  for (;;) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size() || (text[at] != '/' && text[at] != '-')) break;
    size_t wordEnd = at;
    while (wordEnd < text.size() && !std::isspace(static_cast<unsigned char>(text[wordEnd]))) ++wordEnd;
    const std::string word = text.substr(at + 1, wordEnd - at - 1);
    size_t next = wordEnd;
    auto suffixes = [&](size_t length) {
      size_t i = length;
      while (i < word.size() && (word[i] == 'Q' || word[i] == 'q' || word[i] == 'O' || word[i] == 'o')) {
        if (word[i] == 'Q' || word[i] == 'q') m.quiet = true;
        if (word[i] == 'O' || word[i] == 'o') m.ownOnly = true;
        ++i;
      }
      return i;
    };
    auto runAs = [&](int type, bool prompt) {
      m.runAsType = type;
      m.runAsPrompt = prompt;
      m.runAsGiven = true;
    };
    auto account = [&](size_t prefixLength) {
      // The value is read from text and not from word, since a quoted name may hold spaces, which
      // end word early. For /RUNAS:bob,x at position 0, p starts at 0 + 1 + 6 = 7, the first b,
      // and TakeValue leaves it at 10, the comma.
      size_t p = at + 1 + prefixLength;
      m.runAsUser = TakeValue(text, p, ",");
      if (p < text.size() && text[p] == ',') {
        ++p;
        const std::string password = TakeValue(text, p, "");
        // Only the fact that a password was given leaves this scope.
        m.runAsPasswordGiven = !password.empty();
      }
      next = p;
      if (strcasecmp(m.runAsUser.c_str(), "INTERACTIVE USER") == 0) {
        m.runAsType = 0;
        m.runAsUser.clear();
      }
    };
    if (StartsWith(word, "WININFO", 7)) {
      m.winInfo = true;
    } else if (StartsWith(word, "TEST")) {
      m.viaRuntimeClass = true;
      // The command line is fixed here, one character past the word. Switches that follow are
      // still parsed, but they also stay in this text.
      m.commandLine = wordEnd < text.size() ? text.substr(wordEnd + 1) : "";
      at = wordEnd;
      continue;
    } else if (StartsWith(word, "EMBEDDING")) {
      m.embedding = true;
    } else if (StartsWith(word, "RUNASIP")) {
      // RUNASIP and RUNASLP must be tested before RUNASI and RUNASL, which are prefixes of them
      // and would match first with the prompt off.
      runAs(0, true);
    } else if (StartsWith(word, "RUNASLP")) {
      runAs(1, true);
    } else if (StartsWith(word, "RUNASP:")) {
      runAs(2, true);
      account(7);
    } else if (StartsWith(word, "RUNASI")) {
      runAs(0, false);
    } else if (StartsWith(word, "RUNASL")) {
      runAs(1, false);
    } else if (StartsWith(word, "RUNAS:")) {
      runAs(2, false);
      account(6);
    } else if (StartsWith(word, "REGSERVER")) {
      m.action = HostModule::Action::kRegister;
      size_t i = suffixes(9);
      if (i < word.size() && word[i] == ':') {
        // For /REGSERVERQO:path at position 0, suffixes starts at 9, passes Q and O and returns
        // 11, so p is 13, the first character of the path.
        size_t p = at + 1 + i + 1;
        m.serverPath = TakeValue(text, p, "");
        next = p;
      }
    } else if (StartsWith(word, "UNREGSERVER")) {
      m.action = HostModule::Action::kUnregister;
      suffixes(11);
    } else if (StartsWith(word, "SHOWSERVER")) {
      m.action = HostModule::Action::kShow;
      suffixes(10);
    } else {
      // Leaving at unmoved makes the command line begin with the unknown switch itself.
      m.unknownSwitch = true;
      break;
    }
    at = next;
  }
  if (!m.viaRuntimeClass) m.commandLine = at < text.size() ? text.substr(at) : "";
  return m;
}

platform::BSTR ReadAttachedConfiguration(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  platform::BSTR result = nullptr;
  struct stat st {};
  uint8_t tail[5];
  if (fstat(fd, &st) == 0 && st.st_size >= 5 && pread(fd, tail, 5, st.st_size - 5) == 5 &&
      std::memcmp(tail + 2, "KVC", 3) == 0) {
    // Three bytes of configuration give a total of 8, so they are read from st_size - 8. Sixteen
    // bits limit the configuration to 65530 bytes.
    const uint32_t total = uint32_t{tail[0]} | uint32_t{tail[1]} << 8;
    // The total counts its own five bytes and never reaches before the start of the file.
    if (total >= 5 && static_cast<off_t>(total) <= st.st_size) {
      std::string bytes(total - 5, '\0');
      if (pread(fd, bytes.data(), bytes.size(), st.st_size - total) == static_cast<ssize_t>(bytes.size())) {
        result = platform::SysAllocStringByteLen(bytes.data(), static_cast<uint32_t>(bytes.size()));
      }
    }
  }
  close(fd);
  return result;
}

std::string ModuleBaseName(const std::string& path) {
  if (path.empty()) return "ZEPHOST";
  std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  // Only the last extension goes: a.b.exe becomes A.B. A name whose only dot comes first, such as
  // .profile, is kept whole.
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace zep::hosting
