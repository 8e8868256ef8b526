#include "engine/base/internal_failure.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "engine/base/messages.h"
#include "engine/core/run_state.h"

namespace zep::engine {

void ReportInternalFailure(const char* sourceFile, int line) {
  // Module name: the file name without directory and extension, upper-cased.
  std::string module = sourceFile != nullptr ? sourceFile : "";
  const size_t slash = module.find_last_of("/\\");
  if (slash != std::string::npos) module.erase(0, slash + 1);
  const size_t dot = module.rfind('.');
  if (dot != std::string::npos) module.erase(dot);
  for (char& c : module) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  char text[256];
  std::snprintf(text, sizeof text, "Velmora ZEP Internal failure detected in module %s at %d.", module.c_str(), line);
  DisplayMessageText(text);
  ExitRuntimeThread(kExitInternalFailure);
}

}  // namespace zep::engine
