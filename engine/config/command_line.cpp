#include "engine/config/command_line.h"

#include <cstdlib>

// Placeholder bodies; the parser follows.
namespace zep::engine {
bool ReadOptionRecord(const uint8_t*, size_t, OptionRecordView*) { return false; }
void SetProgramOptionStringsProvider(ProgramOptionStringsProvider) {}
ParsedRecords ParseCommandLine(ParserSource) { return {}; }
SplitArguments SplitCommandLineArguments(std::string_view, const std::string& modulePath) { SplitArguments s; s.arguments.push_back(modulePath); return s; }
std::string BuildArgumentBlock(const SplitArguments&) { return {}; }
}  // namespace zep::engine

int _rtcom_ParseCommandLineForVirelle(const char*, uint8_t** records, uint32_t* length) { *records = nullptr; *length = 0; return 0; }
