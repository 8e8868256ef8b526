#pragma once
// The per-program properties of the registry that a run applies: read when the run starts
// (for "Defaults"), when the command line names the main program, and when the configuration
// names one, into one process-wide record that the printer, SYSTEM and the terminal read.
#include <cstdint>
#include <string>
#include <string_view>

namespace zep::engine {

// Program events: 0 the start of a run; a CALL and a return re-read the properties only when
// the program's LoadIniOnCall or LoadIniOnReturn asks for it.
inline constexpr uint32_t kProgramEventCall = 0x1;
inline constexpr uint32_t kProgramEventReturn = 0x2;

struct ProgramProperties {
  int32_t returnCodeDialog = 1;
  int32_t closeEnable = 1;
  int32_t systemWindow = 10;  // a window show command; 10: the default show state
  int32_t printerDialogAlways = 0;
  int32_t printerDialogNever = 0;
  int32_t printerEnableEscSeqs = 0;
  int32_t printerEnableNulls = 0;
  int32_t printerEnableRawMode = 0;
  uint32_t reloadMask = 0;  // kProgramEventCall: LoadIniOnCall, kProgramEventReturn: LoadIniOnReturn
  std::string programName;  // the file-name part of the program, without its extension
};

ProgramProperties& TheProgramProperties();

// Re-reads the properties of the program (empty: of "Defaults"), unless the event is a CALL
// or return that the reload mask does not ask for; fills the two option texts ("Options" of
// "Defaults" and of the program; either may be null) and loads the synonyms of the program
// into the environment overlay. The registry keys are closed afterwards.
void ApplyProgramProperties(uint32_t event, std::string_view program, std::string* defaultsOptions,
                            std::string* programOptions);

// The program event notice: applies the program's properties (no thin client takes part).
void NotifyGuiProgramEvent(uint32_t event, std::string_view program, std::string* defaultsOptions,
                           std::string* programOptions);

}  // namespace zep::engine
