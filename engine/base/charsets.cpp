#include "engine/base/charsets.h"

#include <cstring>

// Placeholder bodies; the tables follow.
namespace zep::engine {
uint16_t& NativeCharacterSet() { static uint16_t set = kCharsetOem; return set; }
void AnsiToOem(const char* s, char* d, long n) { if (s && d && n > 0 && s != d) std::memmove(d, s, static_cast<size_t>(n)); }
void OemToAnsi(const char* s, char* d, long n) { AnsiToOem(s, d, n); }
void SetReversibleMode(bool) {}
void SetupEuro(bool, int, int) {}
const uint8_t* AnsiToOemTable() { static uint8_t t[256]; return t; }
const uint8_t* OemToAnsiTable() { static uint8_t t[256]; return t; }
uint16_t AnsiCodePageToUnicode(uint8_t c) { return c; }
uint16_t OemCodePageToUnicode(uint8_t c) { return c; }
void GuiPassTerminalConfig(const TerminalConfigSettings&, uint8_t* record) { std::memset(record, 0, kTerminalConfigRecordSize); }
}  // namespace zep::engine
