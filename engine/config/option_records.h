#pragma once
// Applying option records to the run's settings and option list, and the console texts of the
// command line: banner, usage, option errors and configuration-error reports.
#include <cstddef>
#include <cstdint>

#include "engine/base/memory_cells.h"
#include "engine/files/sort/sort_settings.h"

namespace zep::engine {

// Runtime option list entry: list links, kind, payload length, payload and a NUL.
struct OptionEntry {
  ListItem links;  // links.flags is the kind
  uint16_t length;
  char payload[1];
};

inline constexpr uint16_t kOptLibraryAtStartup = 0x10;
inline constexpr uint16_t kOptMainProgram = 0x20;
inline constexpr uint16_t kOptMainArguments = 0x40;
inline constexpr uint16_t kOptArgumentText = 0x80;  // option A
inline constexpr uint16_t kOptConfigLibrary = 0x200;
inline constexpr uint16_t kOptLibrary = 0x400;              // option L
inline constexpr uint16_t kOptQueueName = 0x800;            // option Q
inline constexpr uint16_t kOptSupplementalConfig = 0x2000;  // option X
inline constexpr uint16_t kOptConfigFile = 0x4000;          // option C

// Settings the option handlers write.
struct RuntimeOptionSettings {
  uint32_t bufferSize = 0;
  uint8_t fillCharacter = 0;
  bool fillCharacterGiven = false;
  uint8_t switches = 0;  // bit i = switch i + 1
  const char* currentProgramName = nullptr;
  bool editorSessionActive = false;  // an editor/debugger session suppresses the usage lines
};
RuntimeOptionSettings& RuntimeOptions();

// The runtime option list (circular with a head).
ListItem* RuntimeOptionList();
OptionEntry* NewOptionEntry(size_t payloadSize, uint16_t kind);
// Adds an entry holding the text; a counted entry holds a 2-byte big-endian length, the text
// and blanks up to 2,048 text characters.
OptionEntry* AddOptionEntry(size_t textLength, uint16_t kind, const char* text, bool counted);
OptionEntry* FindOptionEntry(ListItem* list, uint16_t kindMask);
OptionEntry* FindRuntimeOption(uint16_t kindMask);
// Releases the whole option list (termination).
void FreeRuntimeOptions();

// Applies the records; true when every record was accepted. Stops at the first refused one.
bool ProcessOptionRecords(const uint8_t* records, size_t length);

// Console texts.
void ShowBanner();
void ShowUsage();
void ShowOptionError(const char* errorText, char letter);
// Source kinds: 0 attached, 1 overriding, 2 supplemental, 3 automatic configuration file.
void ReportConfigurationError(uint32_t column, uint32_t errorStatus, uint32_t recordNumber, const char* recordText,
                              size_t recordLength, int sourceKind);
// Forgets that the banner was shown (a new run in-process).
void ResetBannerShown();

}  // namespace zep::engine
