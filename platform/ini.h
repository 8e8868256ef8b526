#pragma once
// Profile files (INI files) read with the platform's profile-function semantics:
//
//   [Section]          a section header; names compare without regard to case, blanks
//                      around the name are dropped
//   key = value        a key line; blanks around the key and the value are dropped, and a
//                      value enclosed in a matching pair of '"' or '\'' loses the pair
//   ; comment          a line starting with ';' (after blanks) is no key
//
// Lines without '=' inside a section are not keys. When a section or a key appears more than
// once, the first one counts. A file that cannot be read has no sections.
//
// A profile name without a directory is looked for in the system's configuration directory
// (/etc/zep), where the platform looks in its own directory.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zep::platform {

class ProfileFile {
 public:
  // Reads the file; a missing or unreadable file gives an empty profile.
  static ProfileFile Load(const std::string& path);
  static ProfileFile Parse(const std::string& text);

  // The value of the key, or nothing when the section or the key is absent.
  std::optional<std::string> Value(const std::string& section, const std::string& key) const;
  // The value, or `fallback` (its trailing blanks dropped) when absent.
  std::string String(const std::string& section, const std::string& key, const std::string& fallback) const;
  // The leading decimal number of the value (an optional sign, then digits; 0 when there are
  // none), or `fallback` when the key is absent.
  long Integer(const std::string& section, const std::string& key, long fallback) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };
  std::vector<Section> sections_;
};

// The path a profile name stands for: a name with a directory as it is, a bare name in the
// system's configuration directory.
std::string ProfilePath(const std::string& name);

}  // namespace zep::platform
