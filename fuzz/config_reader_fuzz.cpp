// Configuration text through the reader's tokenizer, statement joining and keyword loop, as
// the lines of an attached configuration (separated by newlines or NULs) after a first byte;
// a first byte of 0xFE or 0xFF makes the host's configuration count as refused (too long, not
// ended) instead. Every reading must end in the settings or a reader status with a position
// inside the statement; an accepted one must leave its settings within their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/base/memory_cells.h"
#include "engine/config/config_reader.h"
#include "engine/config/config_records.h"
#include "engine/config/option_records.h"
#include "engine/core/attached_configuration.h"
#include "engine/core/rsa.h"
#include "engine/files/sort/sort_settings.h"
#include "engine/files/statements/file_verbs.h"

using namespace zep::engine;

namespace {

std::string text;
std::vector<std::string> lines;
std::vector<const char*> array;
int refusal = kAttachedAccepted;

const char* const* Lines() {
  if (refusal != kAttachedAccepted) return nullptr;
  lines.clear();
  array.clear();
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of(std::string("\n\0", 2), at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (const std::string& line : lines) array.push_back(line.c_str());
  array.push_back(nullptr);
  return array.data();
}
void Release(const char* const*) {}
int Refusal() { return refusal; }

void Check(bool condition) {
  if (!condition) std::abort();
}

bool KnownStatus(uint32_t status) {
  switch (status) {
    case kCfgBadDelimiter:
    case kCfgUnknownName:
    case kCfgNoMemory:
    case kCfgListError:
    case kCfgBadValue:
    case kCfgTooLong:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialised = [] {
    InitMemoryCells();
    AttachedConfiguration() = AttachedConfigurationSource{Lines, Release, nullptr, Refusal};
    return true;
  }();
  (void)initialised;
  if (size < 1) return 0;
  text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  refusal = data[0] == 0xFE ? kAttachedRefusedTooLong : data[0] == 0xFF ? kAttachedRefusedNotEnded : kAttachedAccepted;
  ConfigurationError error;
  const bool read = ReadConfiguration(0, nullptr, &error);
  if (!read) {
    Check(KnownStatus(error.status));
    Check(error.statement.size() <= kCfgStatementMax);
    Check(error.recordNumber == 0 || error.column <= error.statement.size());
  } else {
    const std::vector<uint8_t>& stops = TheFileStatementSettings().tabStops;
    Check(stops.size() <= 25);
    for (size_t i = 1; i < stops.size(); ++i) Check(stops[i] == 0 ? i + 1 == stops.size() : stops[i] > stops[i - 1]);
    const uint16_t files = TheSortSettings().intermediateFiles;
    Check(files == 0 || (files >= 3 && files <= 9));
  }
  FreeRuntimeOptions();
  RuntimeOptions() = RuntimeOptionSettings{};
  TheSortSettings() = SortSettings{};
  TheRsa() = Rsa{};
  ResetConfiguredSettings();
  SetDiagnosticLogSettings("", 0);
  return 0;
}
