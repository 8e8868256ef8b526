#pragma once
// zeprun's half of the engine's embedding: loads the engine by name, hands it a console sink
// and its settings in the order the engine expects, and runs it on a thread of its own.
#include <string>
#include <vector>

#include "include/zep/console_sink.h"

namespace zep::zeprun {

// Writes DISPLAY output to standard output and message lines to standard error.
class ConsoleSink final : public platform::ComObject<engine::IConsoleLvioSink> {
 public:
  platform::HRESULT LVIO(platform::BSTR* lvioReg, platform::BSTR* data) override;
};

// The engine's command line from the program's arguments, blank-separated, so that the engine
// takes each argument as it was given: the value of an option with white space in it (after
// its first '=') and a program name with white space are quoted; empty arguments are left out.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// Runs the engine with the command line; returns the engine's exit code, or -1 with a reason
// written to standard error when the engine cannot be loaded.
int RunEngine(const std::string& commandLine);

// The process exit status for an engine exit code: a code that does not fit (below 0 or
// above 255) becomes 255, never success.
int ExitStatusFor(int engineCode);

}  // namespace zep::zeprun
