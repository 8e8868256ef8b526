#pragma once
// The run's conversion between the ANSI code page (Windows-1252) and the OEM code page (437):
// the engine's one instance of the conversion module (include/zep/charsets.h). Runtime thread
// only.
#include <cstddef>
#include <cstdint>

#include "include/zep/charsets.h"

namespace zep::engine {

// Native character set of the run's COBOL data (kCharsetOem, kCharsetAnsi, kCharsetNone).
uint16_t& NativeCharacterSet();  // 2 until the command line or configuration sets it

// Convert `length` characters; a negative length means a NUL-ended source, and then a NUL is
// written after the converted text. Source and destination may be the same buffer.
void AnsiToOem(const char* source, char* destination, long length);
void OemToAnsi(const char* source, char* destination, long length);

// Forgets both tables and the euro step, resets the euro characters, sets reversible mode.
void SetReversibleMode(bool reversible);
// Once per run: pairs the euro characters (configured ones, or the code pages' own).
// A configured code point of -1 means none.
void SetupEuro(bool enable, int ansiEuro, int oemEuro);

// The tables as they stand (built on first use); for the terminal layer and tests.
const uint8_t* AnsiToOemTable();
const uint8_t* OemToAnsiTable();

// The built-in EBCDIC table (collating and code-set value 4 of indexed files, the program
// collating sequence EBCDIC): 512 bytes, ASCII to EBCDIC, then its exact inverse.
const uint8_t* BuiltInEbcdicTable();

// ---- Terminal-configuration record for the GUI front end ----

inline constexpr size_t kTerminalConfigRecordSize = 272;

struct TerminalConfigSettings {
  const uint8_t* dataCharacters = nullptr;  // 256-byte DATA-CHARACTERS class table
  uint8_t backgroundColor = 1;              // BCOLOR
  uint8_t foregroundColor = 1;              // FCOLOR
  uint32_t columns = 80;
  uint32_t rows = 25;
  bool euroSupport = false;          // EURO-SUPPORT-ENABLE
  uint32_t euroCodepointOem = 256;   // EURO-CODEPOINT-OEM; 256 and above: none
  uint32_t euroCodepointAnsi = 256;  // EURO-CODEPOINT-ANSI
  bool reversible = false;           // OEM-ANSI-TRANSLATIONS=REVERSIBLE
  uint16_t nativeCharset = kCharsetOem;
};

// Applies the INTERNATIONALIZATION settings (reversible mode, euro) and fills the 272-byte
// record that goes with the terminal key table to the GUI front end.
void GuiPassTerminalConfig(const TerminalConfigSettings& settings, uint8_t* record);

}  // namespace zep::engine
