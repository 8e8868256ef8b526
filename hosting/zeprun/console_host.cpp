#include "hosting/zeprun/console_host.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "hosting/zeprun/gui_frontend.h"
#include "hosting/zeprun/terminal_frontend.h"
#include "include/zep/embedding_exports.h"
#include "include/zep/lvio.h"
#include "platform/dynlib.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace zep::zeprun {

namespace ex = engine::exports;

constexpr uint32_t kHostElevated = 0x1;  // bit 0 of the host flag word

platform::HRESULT ConsoleSink::LVIO(platform::BSTR* lvioReg, platform::BSTR* data) {
  if (lvioReg == nullptr || data == nullptr) return platform::E_POINTER;
  if (platform::SysStringByteLen(*lvioReg) < sizeof(engine::LvioReg)) return platform::E_INVALIDARG;
  engine::LvioReg reg;
  std::memcpy(&reg, *lvioReg, sizeof reg);
  // Requests that open, close or prepare the terminal carry no display flags and no text.
  if (reg.Flags == 0) return platform::S_OK;
  size_t length = std::min<size_t>(reg.Length, platform::SysStringByteLen(*data));
  FILE* out = GoesToStandardError(reg) ? stderr : stdout;
  std::fwrite(*data, 1, length, out);
  std::fputc('\n', out);
  std::fflush(out);
  return platform::S_OK;
}

namespace {

bool HasWhiteSpace(const std::string& text) { return text.find_first_of(" \t") != std::string::npos; }

// The text in a quote character it does not hold, double quotes first; a text holding both
// kinds of quote keeps double quotes (the engine ends the value at the first one inside).
std::string InQuotes(const std::string& text) {
  const char quote = text.find('"') == std::string::npos || text.find('\'') != std::string::npos ? '"' : '\'';
  return quote + text + quote;
}

// An argument as the engine's command line carries it whole. The engine splits its line at
// white space but keeps a text in double quotes together, and after an '=' takes a quote as
// the delimiter of the value and drops it: so the value of an option with white space is
// quoted after its first '=', and a program name with white space as a whole.
std::string ArgumentText(const std::string& argument, bool programName) {
  if (!HasWhiteSpace(argument)) return argument;
  if (programName) return InQuotes(argument);
  const size_t equals = argument.find('=');
  if (equals == std::string::npos) return argument;  // white space only separates options
  return argument.substr(0, equals + 1) + InQuotes(argument.substr(equals + 1));
}

bool IsCharacterSetSwitch(const std::string& argument) {
  return argument.size() >= 7 && (argument[0] == '/' || argument[0] == '-') &&
         strncasecmp(argument.c_str() + 1, "CS_", 3) == 0;
}

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  bool programNamed = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a.empty()) continue;  // an empty argument says nothing
    const bool programName = !programNamed && !(i == 0 && IsCharacterSetSwitch(a));
    programNamed = programNamed || programName;
    if (!line.empty()) line += ' ';
    line += ArgumentText(a, programName);
  }
  return line;
}

int ExitStatusFor(int engineCode) {
  if (engineCode >= 0 && engineCode <= 255) return engineCode;
  std::fprintf(stderr, "zeprun: the run ended with status %d, which does not fit an exit status\n", engineCode);
  return 255;
}

int RunEngine(const std::string& commandLine) {
  std::string self = platform::ProcessImagePath();
  std::string directory = platform::DirectoryOf(self);
  uint32_t error = 0;
  std::string errorText;
  auto engine = platform::DynamicLibrary::Open(ex::kEngineLibrary, {directory}, &error, &errorText);
  if (!engine) {
    std::fprintf(stderr, "zeprun: cannot load the engine from %s: %s\n", directory.c_str(), errorText.c_str());
    return -1;
  }
  // The process ends with the run: the engine stays mapped to the end, as the font libraries
  // that printing brings in may still be loading their configuration on a thread of their own
  // when a short run is over.
  engine->KeepMappedUntilExit();
  auto winMain = reinterpret_cast<ex::WinMainFn>(engine->Symbol(ex::kWinMain));
  auto setSink = reinterpret_cast<ex::SetStreamFn>(engine->Symbol(ex::kSetConsoleSinkStream));
  auto setSuppress = reinterpret_cast<ex::SetSuppressGuifeFlagFn>(engine->Symbol(ex::kSetSuppressGuifeFlag));
  auto setInitEvent = reinterpret_cast<ex::SetInitEventCompletePtrFn>(engine->Symbol(ex::kSetInitEventCompletePtr));
  auto setClient = reinterpret_cast<ex::SetTextFn>(engine->Symbol(ex::kSetClientModulePathname));
  auto setServer = reinterpret_cast<ex::SetTextFn>(engine->Symbol(ex::kSetServerModulePathname));
  auto setLibrary = reinterpret_cast<ex::SetTextFn>(engine->Symbol(ex::kSetLibraryModulePathname));
  auto setFlags = reinterpret_cast<ex::SetFlagsFn>(engine->Symbol(ex::kSetFlags));
  if (!winMain || !setSink || !setSuppress || !setInitEvent || !setClient || !setServer || !setLibrary) {
    std::fprintf(stderr, "zeprun: the engine in %s lacks an embedding export\n", engine->FilePath().c_str());
    return -1;
  }

  // The GUI front end serves the screen when ZEP_FRONT_END=gui asks for it, else the terminal
  // front end: curses on a terminal, else line mode. An engine without the front-end export
  // gets the console sink, handed over marshalled for its runtime thread.
  auto setFrontEnd = reinterpret_cast<ex::SetTerminalFrontEndFn>(engine->Symbol(ex::kSetTerminalFrontEnd));
  platform::ComPtr<ConsoleSink> sink(new ConsoleSink());
  bool gui = false;
  if (setFrontEnd != nullptr) {
    const GuifeFrontEnd* table = nullptr;
    if (GuiFrontEndChosen()) {
      std::string why;
      table = StartGuiFrontEnd(directory, why);
      if (table == nullptr) std::fprintf(stderr, "zeprun: the GUI front end cannot start: %s\n", why.c_str());
      gui = table != nullptr;
    }
    if (table == nullptr) table = TerminalFrontEnd(isatty(STDIN_FILENO) && isatty(STDOUT_FILENO));
    setFrontEnd(table);
  } else {
    platform::IStream* stream = nullptr;
    if (platform::Failed(
            platform::CoMarshalInterThreadInterfaceInStream(engine::IConsoleLvioSink::kIid, sink.get(), &stream))) {
      std::fprintf(stderr, "zeprun: cannot hand the console to the engine\n");
      return -1;
    }
    setSink(stream);
  }
  setSuppress(1);

  int engineCode = 0;
  auto runner = platform::Thread::Create([&] { return winMain(0, 0, commandLine.c_str(), 1); }, true);
  platform::Event initComplete(true, false);
  platform::Event* initHandle = &initComplete;
  std::string library = engine->FilePath();
  setInitEvent(&initHandle);
  setClient(self.c_str());
  setServer(self.c_str());
  setLibrary(library.c_str());
  // A host says when its process runs elevated: for zeprun, when it runs as root.
  if (setFlags) setFlags(platform::ProcessRunsElevated() ? kHostElevated : 0, 0);
  runner->Resume();

  platform::Waitable* started[] = {runner.get(), &initComplete};
  platform::WaitForMultipleObjects(started, platform::kInfinite);
  runner->Join();
  runner->GetExitCode(engineCode);
  if (gui) {
    EndGuiFrontEnd();
  } else {
    EndTerminalFrontEnd();
  }
  return engineCode;
}

}  // namespace zep::zeprun
