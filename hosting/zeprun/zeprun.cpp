// zeprun: runs a COBOL program in the engine from the command line. Its arguments are the
// engine's command line; it ends with the engine's exit code.
#include <string>
#include <vector>

#include "hosting/zeprun/console_host.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  zep::platform::KeepHeapForReuse();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  int code = zep::zeprun::RunEngine(zep::zeprun::JoinCommandLine(arguments));
  if (code < 0) return 255;
  return zep::zeprun::ExitStatusFor(code);
}
