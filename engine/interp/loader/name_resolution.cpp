// Program names to candidate file names: the five resolver rows, tried in order.
#include <strings.h>

#include <cctype>
#include <string>

#include "engine/base/os_services.h"
#include "engine/interp/loader/loader_state.h"

namespace zep::engine {

namespace {

constexpr const char* kDefaultObjectExtension = ".COB";
constexpr const char* kNativeExtension = ".DLL";

struct Resolver {
  bool appendWhenNone;  // else: the name as given when it ends with the extension
  bool object;          // the row's extension is the object extension
  uint8_t applicability;
};

// Rows 0-3; row 4 takes the name as given when it ends with none of the enabled extensions.
constexpr Resolver kRows[4] = {
    {true, true, kApplicabilityObject},
    {true, false, kApplicabilityNative},
    {false, true, kApplicabilityObject},
    {false, false, kApplicabilityNative},
};

std::string& ObjectExtension() {
  static std::string extension = kDefaultObjectExtension;
  return extension;
}

// A name has an extension when, scanning back from its end, a '.' comes before any ':', '/'
// or '\'.
bool HasExtension(std::string_view name) {
  for (size_t i = name.size(); i-- > 0;) {
    char c = name[i];
    if (c == '.') return true;
    if (c == ':' || c == '/' || c == '\\') return false;
  }
  return false;
}

bool EndsWith(std::string_view name, std::string_view extension) {
  return !extension.empty() && name.size() >= extension.size() &&
         strncasecmp(name.data() + name.size() - extension.size(), extension.data(), extension.size()) == 0;
}

std::string_view RowExtension(const Resolver& row) {
  return row.object ? std::string_view(ObjectExtension()) : std::string_view(kNativeExtension);
}

}  // namespace

void SetObjectExtension(const char* extension) {
  ObjectExtension() = extension != nullptr ? extension : kDefaultObjectExtension;
}

bool PrepareCandidateName(std::string_view name, std::string* prepared) {
  if (name.size() >= kMaxProgramNameLength) return false;
  char buffer[kMaxProgramNameLength];
  if (OsBuildPathName(name.data(), name.size(), buffer, sizeof buffer, false, kResolveNever, kResolveNever) != 0) {
    return false;
  }
  std::string text = buffer;
  // The program name (the last component) is upper-cased; directories stay as given, since
  // the file layer matches only the last component case-insensitively.
  size_t last = text.find_last_of("/\\:");
  for (size_t i = last == std::string::npos ? 0 : last + 1; i < text.size(); ++i) {
    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  }
  *prepared = std::move(text);
  return true;
}

bool ProgramFileCandidate(unsigned row, std::string_view name, std::string* candidate, uint8_t* applicability) {
  if (name.size() >= kMaxProgramNameLength) return false;
  if (row < 4) {
    const Resolver& r = kRows[row];
    std::string_view extension = RowExtension(r);
    if (extension.empty()) return false;  // a disabled row
    if (r.appendWhenNone) {
      if (HasExtension(name)) return false;
      if (name.size() + extension.size() >= kMaxProgramNameLength) return false;
      *candidate = std::string(name) + std::string(extension);
    } else {
      if (!EndsWith(name, extension)) return false;
      *candidate = std::string(name);
    }
    *applicability = r.applicability;
    return true;
  }
  if (row != 4) return false;
  for (const Resolver& r : kRows) {
    if (EndsWith(name, RowExtension(r))) return false;
  }
  *candidate = std::string(name);
  *applicability = kApplicabilityObject;
  return true;
}

std::optional<FapStatus> ForEachOpenedCandidate(
    std::string_view prepared, const std::function<std::optional<uint32_t>(unsigned, const std::string&)>& opened,
    const std::function<std::optional<uint32_t>(const std::string&)>& native) {
  for (unsigned row = 0; row < kLoadErrorSlots; ++row) {
    std::string candidate;
    uint8_t applicability = 0;
    if (!ProgramFileCandidate(row, prepared, &candidate, &applicability)) continue;
    // A library of native routines: absent unless the caller loads such libraries.
    if (applicability != kApplicabilityObject) {
      if (!native) continue;
      if (std::optional<uint32_t> status = native(candidate)) return status;
      continue;
    }
    bool found = false;
    if (uint32_t status = OpenProgramFile(candidate.data(), candidate.size(), &found)) return status;
    if (!found) continue;
    if (std::optional<uint32_t> status = opened(row, candidate)) return status;
  }
  return std::nullopt;
}

}  // namespace zep::engine
