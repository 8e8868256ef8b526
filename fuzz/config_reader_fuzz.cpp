// Configuration text through the reader's tokenizer, statement joining and keyword loop, as an
// attached configuration: the first byte chooses raw bytes (the attached form as a host would
// hand it, well-formed or not) or newline-separated lines made into that form. Every reading
// must end in the settings or a reader status with a position inside the statement; an
// accepted one must leave its settings within their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/base/diagnostic_log.h"
#include "engine/base/memory_cells.h"
#include "engine/config/config_reader.h"
#include "engine/config/config_records.h"
#include "engine/config/option_records.h"
#include "engine/files/sort/sort_settings.h"
#include "engine/files/statements/file_verbs.h"
#include "engine/core/rsa.h"

using namespace zep::engine;

namespace {

std::string text;

AttachedConfiguration Attached() {
  AttachedConfiguration attached;
  attached.bytes = text.data();
  attached.length = text.size();
  return attached;
}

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
    SetAttachedConfigurationProvider(Attached);
    return true;
  }();
  (void)initialised;
  if (size < 1) return 0;
  text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    for (char& c : text) {
      if (c == '\n') c = '\0';
    }
    text.append(2, '\0');
  }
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
