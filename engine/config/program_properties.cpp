/*
 * Reads a program's registry properties into one process-wide record. ApplyProgramProperties first
 * decides whether the event calls for a read, then collects the option texts and the single
 * properties, loads the synonyms and closes the registry keys, which the reads before share. Each
 * property has a fallback here, so a missing one does not keep the value of the program read
 * before.
 */
#include "engine/config/program_properties.h"

#include "engine/base/charsets.h"
#include "engine/config/registry_properties.h"

namespace zep::engine {

namespace {

constexpr size_t kOptionTextSize = 4096;

// The file-name part of a program name, without its extension.
std::string ProgramBaseName(std::string_view program) {
  // The directory goes first, so that a dot in it is not taken for an extension: "/v1.2/pay" gives
  // "pay", and "pay.roll.cbl" gives "pay.roll".
  const size_t slash = program.find_last_of("/\\");
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  const size_t dot = program.rfind('.');
  if (dot != std::string_view::npos) program = program.substr(0, dot);
  return std::string(program);
}

void ReadOptions(std::string* text, const char* program) {
  if (text == nullptr) return;
  text->clear();
  // A null program asks for "Defaults", an empty one for nothing, which leaves the text empty.
  if (program != nullptr && *program == '\0') return;
  RegGetOptionsString(text, kOptionTextSize, program);
  if (NativeCharacterSet() == kCharsetOem && !text->empty()) {
    AnsiToOem(text->data(), text->data(), static_cast<long>(text->size()));
  }
}

int32_t BooleanProperty(const char* program, const char* name, int32_t fallback) {
  int32_t value = fallback;
  RegGetBooleanProperty(&value, program, name);
  return value;
}

}  // namespace

ProgramProperties& TheProgramProperties() {
  static ProgramProperties properties;
  return properties;
}

void ApplyProgramProperties(uint32_t event, std::string_view program, std::string* defaultsOptions,
                            std::string* programOptions) {
  ProgramProperties& p = TheProgramProperties();
  // The mask was set by the last read, so the program read last decides whether a call or return
  // reloads. A skipped event leaves the option texts as they were.
  if (event != 0 && (event & p.reloadMask) == 0) return;
  // An empty program keeps the name stored before; only while none is stored do the reads below go
  // to "Defaults" alone.
  if (!program.empty()) p.programName = ProgramBaseName(program);
  const char* name = p.programName.empty() ? nullptr : p.programName.c_str();

  p.reloadMask = 0;
  if (BooleanProperty(name, "LoadIniOnCall", 0) != 0) p.reloadMask |= kProgramEventCall;
  if (BooleanProperty(name, "LoadIniOnReturn", 0) != 0) p.reloadMask |= kProgramEventReturn;

  ReadOptions(defaultsOptions, nullptr);
  ReadOptions(programOptions, name != nullptr ? name : "");

  p.returnCodeDialog = BooleanProperty(name, "ReturnCodeDialog", 1);
  p.closeEnable = BooleanProperty(name, "CloseEnable", 1);
  p.systemWindow = 10;
  RegGetShowStateProperty(&p.systemWindow, name, "SystemWindow");
  p.printerDialogAlways = BooleanProperty(name, "PrinterDialogAlways", 0);
  p.printerDialogNever = BooleanProperty(name, "PrinterDialogNever", 0);
  p.printerEnableEscSeqs = BooleanProperty(name, "PrinterEnableEscSeqs", 0);
  p.printerEnableNulls = BooleanProperty(name, "PrinterEnableNulls", 0);
  p.printerEnableRawMode = BooleanProperty(name, "PrinterEnableRawMode", 0);

  RegLoadSynonyms(name);
  CloseRegistryKeys();
}

void NotifyGuiProgramEvent(uint32_t event, std::string_view program, std::string* defaultsOptions,
                           std::string* programOptions) {
  ApplyProgramProperties(event, program, defaultsOptions, programOptions);
}

}  // namespace zep::engine
