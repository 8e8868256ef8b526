#pragma once
// Profile files (".ini"): sections in brackets, "key=value" lines, ';' comment lines. Reading
// follows the platform's profile rules: sections and keys match without regard to case, the
// first match wins, blanks around names and values are trimmed and one pair of quotes around a
// value is removed. Lists (of sections, of a section's keys, of a section's lines) are NUL
// separated and end with a second NUL. Writing changes only the line it is about and keeps
// every other line of the file as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zep::platform {

class ProfileFile {
 public:
  // Parses text; lines may end in "\r\n" or "\n".
  static ProfileFile FromText(const std::string& text);
  // Reads a file; a file that cannot be read is an empty profile.
  static ProfileFile Load(const std::string& path);

  // The value of a key (trimmed, quotes removed), or none when the section or key is missing.
  std::optional<std::string> Value(const std::string& section, const std::string& key) const;
  std::vector<std::string> SectionNames() const;
  // The keys of a section, first occurrence of each only; empty when the section is missing.
  std::vector<std::string> KeyNames(const std::string& section) const;
  // The lines of a section as "key=value" (comments left out), in file order.
  std::vector<std::string> SectionLines(const std::string& section) const;
  bool HasSection(const std::string& section) const;

  // Sets a key (the section is appended when missing); value none removes the key.
  void SetValue(const std::string& section, const std::string& key, const std::optional<std::string>& value);
  // Removes a whole section.
  void RemoveSection(const std::string& section);

  // The file's text with "\r\n" line ends.
  std::string Text() const;
  // Writes the text to a temporary file beside path and renames it over path.
  bool Save(const std::string& path) const;

 private:
  struct Line {
    std::string raw;      // the line as it stands, without its line end
    std::string section;  // set for a section header
    std::string key;      // set for a key line
    bool isSection = false;
    bool isKey = false;
  };
  static Line Parse(const std::string& raw);
  // Index of a section's header line, or -1.
  long FindSection(const std::string& section) const;
  std::vector<Line> lines_;
};

// The platform's profile functions over a file. Sizes are buffer sizes in bytes, terminator
// included; results are the characters copied, not counting the terminator.
//
// GetPrivateProfileString: section none lists the sections, key none lists the section's keys
// (both as NUL lists); a missing key gives the default without its trailing blanks. When a
// value does not fit, it is cut to size - 1 characters (result size - 1); when a list does not
// fit, it is cut and ends with two NULs (result size - 2).
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 uint32_t size, const std::string& path);
// The leading decimal integer of the value (an optional sign); 0 when the value does not start
// with one; the default when the key is missing.
int32_t GetPrivateProfileInt(const std::string& section, const std::string& key, int32_t defaultValue,
                             const std::string& path);
// The section's "key=value" lines as a NUL list, cut as lists are.
uint32_t GetPrivateProfileSection(const std::string& section, char* buffer, uint32_t size, const std::string& path);
// key none removes the section; value none removes the key. False when the file cannot be
// written.
bool WritePrivateProfileString(const char* section, const char* key, const char* value, const std::string& path);

// The leading integer of a text as the profile functions read it.
int32_t ProfileInteger(const std::string& text);

}  // namespace zep::platform
