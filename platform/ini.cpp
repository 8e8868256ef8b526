/*
 * Keeps a profile as a list of lines, each holding its raw text beside what was parsed from it, so
 * an edit swaps, inserts or erases single lines and leaves the text of the others alone. Lookups
 * scan that list: FindSection gives a header's index and callers walk from there to the next
 * header. The free functions at the end share no state: each call loads the file afresh, and the
 * writing one saves it before it returns. Texts and lists leave through CopyText and CopyList,
 * which bound them to the caller's buffer.
 */
#include "platform/ini.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zep::platform {

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// Copies a single text into the buffer, cut to size - 1 characters.
uint32_t CopyText(const std::string& text, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Copies a NUL list; when it does not fit, the last text that fits is cut and the list ends
// with two NULs (result size - 2).
uint32_t CopyList(const std::vector<std::string>& items, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  // One byte has no room for the two closing NULs, and size - 2 below would wrap round.
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  // Each item brings its own NUL and one more closes the list: "a" and "bc" make 5 bytes, need a
  // buffer of 6 and give 5. With a buffer of 5 the first 3 bytes are copied, two NULs follow and
  // the result is 3.
  std::string all;
  for (const std::string& i : items) {
    all += i;
    all += '\0';
  }
  if (all.size() + 1 <= size) {
    std::memcpy(buffer, all.data(), all.size());
    buffer[all.size()] = '\0';
    if (all.empty() && size >= 2) buffer[1] = '\0';
    return static_cast<uint32_t>(all.size());
  }
  std::memcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

}  // namespace

ProfileFile::Line ProfileFile::Parse(const std::string& raw) {
  Line line;
  line.raw = raw;
  std::string t = Trim(raw);
  if (t.empty() || t[0] == ';') return line;
  if (t[0] == '[') {
    size_t close = t.find(']');
    line.isSection = true;
    // Without a closing bracket the rest of the line is the name. For "[abc]" close is 4, so 3
    // characters are taken from index 1; text after the bracket is ignored.
    line.section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return line;
  }
  size_t eq = t.find('=');
  line.isKey = true;
  // A line without '=' is a key too, named by its whole text; Value gives an empty string for it.
  line.key = Trim(eq == std::string::npos ? t : t.substr(0, eq));
  return line;
}

ProfileFile ProfileFile::FromText(const std::string& text) {
  ProfileFile f;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string raw = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    f.lines_.push_back(Parse(raw));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return f;
}

ProfileFile ProfileFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ProfileFile();
  std::ostringstream text;
  text << in.rdbuf();
  return FromText(text.str());
}

long ProfileFile::FindSection(const std::string& section) const {
  // The first header of that name decides for reading and editing alike; a later section of the
  // same name is not reached through this index.
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].isSection && SameName(lines_[i].section, section)) return static_cast<long>(i);
  }
  return -1;
}

bool ProfileFile::HasSection(const std::string& section) const { return FindSection(section) >= 0; }

std::optional<std::string> ProfileFile::Value(const std::string& section, const std::string& key) const {
  long s = FindSection(section);
  if (s < 0) return std::nullopt;
  for (size_t i = static_cast<size_t>(s) + 1; i < lines_.size() && !lines_[i].isSection; ++i) {
    const Line& l = lines_[i];
    if (!l.isKey || !SameName(l.key, key)) continue;
    // Line keeps no value, so it is cut from raw at the first '=', where Parse ended the key;
    // further '=' signs belong to the value.
    size_t eq = l.raw.find('=');
    if (eq == std::string::npos) return std::string();
    // Trimming comes before unquoting, so blanks inside the quotes survive.
    return Unquote(Trim(l.raw.substr(eq + 1)));
  }
  return std::nullopt;
}

std::vector<std::string> ProfileFile::SectionNames() const {
  std::vector<std::string> out;
  for (const Line& l : lines_) {
    if (!l.isSection) continue;
    bool seen = false;
    for (const std::string& o : out) seen = seen || SameName(o, l.section);
    if (!seen) out.push_back(l.section);
  }
  return out;
}

std::vector<std::string> ProfileFile::KeyNames(const std::string& section) const {
  std::vector<std::string> out;
  long s = FindSection(section);
  if (s < 0) return out;
  for (size_t i = static_cast<size_t>(s) + 1; i < lines_.size() && !lines_[i].isSection; ++i) {
    if (!lines_[i].isKey) continue;
    bool seen = false;
    for (const std::string& o : out) seen = seen || SameName(o, lines_[i].key);
    if (!seen) out.push_back(lines_[i].key);
  }
  return out;
}

std::vector<std::string> ProfileFile::SectionLines(const std::string& section) const {
  std::vector<std::string> out;
  long s = FindSection(section);
  if (s < 0) return out;
  for (size_t i = static_cast<size_t>(s) + 1; i < lines_.size() && !lines_[i].isSection; ++i) {
    if (lines_[i].isKey) out.push_back(Trim(lines_[i].raw));
  }
  return out;
}

void ProfileFile::SetValue(const std::string& section, const std::string& key,
                           const std::optional<std::string>& value) {
  long s = FindSection(section);
  if (s < 0) {
    if (!value) return;
    if (!lines_.empty() && !Trim(lines_.back().raw).empty()) lines_.push_back(Parse(""));
    lines_.push_back(Parse("[" + section + "]"));
    lines_.push_back(Parse(key + "=" + *value));
    return;
  }
  size_t end = static_cast<size_t>(s) + 1;
  size_t lastKey = static_cast<size_t>(s);
  for (; end < lines_.size() && !lines_[end].isSection; ++end) {
    if (!lines_[end].isKey) continue;
    if (SameName(lines_[end].key, key)) {
      if (value) {
        // The key keeps the spelling it has in the file, not the caller's.
        lines_[end] = Parse(lines_[end].key + "=" + *value);
      } else {
        lines_.erase(lines_.begin() + static_cast<long>(end));
      }
      return;
    }
    lastKey = end;
  }
  // lastKey starts at the header and moves to each key passed, so the new line goes above trailing
  // blanks and comments: with the header at 3, keys at 4 and 5 and a blank at 6, it is inserted at
  // 6. In a section without keys it follows the header.
  if (value) lines_.insert(lines_.begin() + static_cast<long>(lastKey) + 1, Parse(key + "=" + *value));
}

void ProfileFile::RemoveSection(const std::string& section) {
  long s = FindSection(section);
  if (s < 0) return;
  size_t end = static_cast<size_t>(s) + 1;
  while (end < lines_.size() && !lines_[end].isSection) ++end;
  lines_.erase(lines_.begin() + s, lines_.begin() + static_cast<long>(end));
}

std::string ProfileFile::Text() const {
  std::string out;
  for (const Line& l : lines_) out += l.raw + "\r\n";
  return out;
}

bool ProfileFile::Save(const std::string& path) const {
  // The temporary file lies in the same directory because rename cannot move a file to another
  // file system; the process id keeps two processes from writing the same one.
  std::string temp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string text = Text();
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename puts it under the real name, or a crash could
  // leave a partial file there.
  bool ok = done == text.size() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

int32_t ProfileInteger(const std::string& text) {
  std::string t = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  int64_t v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    v = v * 10 + (t[i] - '0');
    // Holding v at 4294967295 after each digit keeps the next multiplication well inside 64 bits,
    // however long the number is.
    if (v > static_cast<int64_t>(UINT32_MAX)) v = static_cast<int64_t>(UINT32_MAX);
  }
  // The result is the low 32 bits: "4294967295" gives -1, and "-5abc" gives -5, as reading stops
  // at the first character that is no digit.
  return static_cast<int32_t>(static_cast<uint32_t>(negative ? -v : v));
}

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 uint32_t size, const std::string& path) {
  ProfileFile f = ProfileFile::Load(path);
  if (section == nullptr) return CopyList(f.SectionNames(), buffer, size);
  if (key == nullptr) return CopyList(f.KeyNames(section), buffer, size);
  std::optional<std::string> v = f.Value(section, key);
  // Only a missing key takes the default; a key with an empty value gives an empty text.
  if (!v) {
    std::string d = defaultValue != nullptr ? defaultValue : "";
    while (!d.empty() && d.back() == ' ') d.pop_back();
    return CopyText(d, buffer, size);
  }
  return CopyText(*v, buffer, size);
}

int32_t GetPrivateProfileInt(const std::string& section, const std::string& key, int32_t defaultValue,
                             const std::string& path) {
  std::optional<std::string> v = ProfileFile::Load(path).Value(section, key);
  return v ? ProfileInteger(*v) : defaultValue;
}

uint32_t GetPrivateProfileSection(const std::string& section, char* buffer, uint32_t size, const std::string& path) {
  return CopyList(ProfileFile::Load(path).SectionLines(section), buffer, size);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value, const std::string& path) {
  if (section == nullptr) return false;
  ProfileFile f = ProfileFile::Load(path);
  if (key == nullptr) {
    f.RemoveSection(section);
  } else {
    f.SetValue(section, key, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  return f.Save(path);
}

}  // namespace zep::platform
