// A command line as a host hands it to the engine: split into the runtime thread's arguments
// (at most 21 beside the module path), joined into the start-up parse's source and parsed into
// option records; and the whole line through the host's own parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/config/command_line.h"

using namespace zep::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SplitArguments split = SplitCommandLineArguments(text, "/opt/zep/zeprun");
  if (split.arguments.empty() || split.arguments.size() > 22) std::abort();
  const std::string block = BuildArgumentBlock(split);
  ParsedRecords records = ParseCommandLine(ParserSource{block.data(), static_cast<uint32_t>(block.size()), 0});
  if (records.buffer == nullptr && records.length != 0) std::abort();
  std::free(records.buffer);
  // The whole line through the host's parse, which splits it in place.
  const std::string line(text);
  uint8_t* parsed = nullptr;
  uint32_t length = 0;
  _rtcom_ParseCommandLineForVirelle(line.c_str(), &parsed, &length);
  if (parsed == nullptr && length != 0) std::abort();
  std::free(parsed);
  return 0;
}
