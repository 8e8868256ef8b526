// Profile files (see ini.h).
#include "platform/ini.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zep::platform {
namespace {

constexpr const char* kSystemProfileDirectory = "/etc/zep/";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

ProfileFile ProfileFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ProfileFile{};
  return Parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

ProfileFile ProfileFile::Parse(const std::string& text) {
  ProfileFile profile;
  std::istringstream lines(text);
  Section* current = nullptr;
  for (std::string raw; std::getline(lines, raw);) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // A section seen again adds nothing: its keys are those of the first one.
      bool seen = false;
      for (const Section& s : profile.sections_) seen = seen || SameName(s.name, name);
      current = nullptr;
      if (!seen) {
        profile.sections_.push_back(Section{std::move(name), {}});
        current = &profile.sections_.back();
      }
      continue;
    }
    const size_t equals = line.find('=');
    if (current == nullptr || equals == std::string::npos) continue;
    std::string key = Trim(line.substr(0, equals));
    std::string value = Trim(line.substr(equals + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    current->keys.emplace_back(std::move(key), std::move(value));
  }
  return profile;
}

std::optional<std::string> ProfileFile::Value(const std::string& section, const std::string& key) const {
  for (const Section& s : sections_) {
    if (!SameName(s.name, section)) continue;
    for (const auto& [name, value] : s.keys) {
      if (SameName(name, key)) return value;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string ProfileFile::String(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  if (std::optional<std::string> value = Value(section, key)) return *value;
  std::string trimmed = fallback;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  return trimmed;
}

long ProfileFile::Integer(const std::string& section, const std::string& key, long fallback) const {
  const std::optional<std::string> value = Value(section, key);
  if (!value) return fallback;
  size_t at = 0;
  bool negative = false;
  if (at < value->size() && ((*value)[at] == '-' || (*value)[at] == '+')) negative = (*value)[at++] == '-';
  long number = 0;
  for (; at < value->size() && std::isdigit(static_cast<unsigned char>((*value)[at])); ++at) {
    if (number < 100000000000L) number = number * 10 + ((*value)[at] - '0');
  }
  return negative ? -number : number;
}

std::string ProfilePath(const std::string& name) {
  if (name.find_first_of("\\/") != std::string::npos) return name;
  return std::string(kSystemProfileDirectory) + name;
}

}  // namespace zep::platform
