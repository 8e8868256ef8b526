/*
 * Forwards the conversion functions to a single function-local CharsetConversion, so a mode or
 * euro pairing set through one call governs later conversions and table reads. Packing the
 * terminal record also changes that shared state: reversible mode goes first, then the euro
 * pairing. Apart from this, the EBCDIC table is computed once and does not depend on the
 * conversion's settings.
 */
#include "engine/base/charsets.h"

#include <array>
#include <cstring>

namespace zep::engine {

namespace {

CharsetConversion& State() {
  static CharsetConversion state;
  return state;
}

}  // namespace

uint16_t& NativeCharacterSet() {
  static uint16_t set = kCharsetOem;
  return set;
}

const uint8_t* AnsiToOemTable() { return State().AnsiToOemTable(); }

const uint8_t* OemToAnsiTable() { return State().OemToAnsiTable(); }

void AnsiToOem(const char* source, char* destination, long length) { State().AnsiToOem(source, destination, length); }

void OemToAnsi(const char* source, char* destination, long length) { State().OemToAnsi(source, destination, length); }

void SetReversibleMode(bool reversible) { State().SetReversibleMode(reversible); }

void SetupEuro(bool enable, int ansiEuro, int oemEuro) { State().SetupEuro(enable, ansiEuro, oemEuro); }

// `record` must hold kTerminalConfigRecordSize bytes. The fields sit at fixed offsets, and bytes
// not assigned below, such as 258 and 259, stay zero from the initial fill.
void GuiPassTerminalConfig(const TerminalConfigSettings& settings, uint8_t* record) {
  std::memset(record, 0, kTerminalConfigRecordSize);
  if (settings.dataCharacters != nullptr) std::memcpy(record, settings.dataCharacters, 256);
  // Colours are counted from 1 in the settings and from 0 in the record, so the default 1 is
  // stored as 0.
  record[256] = static_cast<uint8_t>(settings.backgroundColor - 1);
  record[257] = static_cast<uint8_t>(settings.foregroundColor - 1);
  std::memcpy(record + 260, &settings.columns, 4);
  std::memcpy(record + 264, &settings.rows, 4);

  uint8_t euroFlags = settings.euroSupport ? 0x01 : 0x00;
  // Bit 0x01 means euro support is on, 0x02 that byte 269 holds an OEM code point, 0x04 that byte
  // 270 holds an ANSI one. With support on and only the OEM value below 256, the flags are 0x03.
  if (settings.euroCodepointOem < 256) {
    euroFlags = settings.euroSupport ? 0x03 : 0x02;
    record[269] = static_cast<uint8_t>(settings.euroCodepointOem);
  }
  if (settings.euroCodepointAnsi < 256) {
    euroFlags |= 0x04;
    record[270] = static_cast<uint8_t>(settings.euroCodepointAnsi);
  }
  record[268] = euroFlags;

  uint8_t charsetFlags = 0;
  if (settings.reversible) {
    charsetFlags |= 0x01;
    // Has to precede SetupEuro, because setting the mode resets the euro characters.
    SetReversibleMode(true);
  }
  if (settings.nativeCharset == kCharsetAnsi) charsetFlags |= 0x02;
  if (settings.nativeCharset == kCharsetOem) charsetFlags |= 0x04;
  if (settings.nativeCharset == kCharsetNone) charsetFlags |= 0x08;
  record[271] = charsetFlags;

  // The presence bits decide what is passed on: a configured 256 left its bit clear and becomes
  // -1, meaning none.
  SetupEuro(settings.euroSupport, (euroFlags & 0x04) ? settings.euroCodepointAnsi : -1,
            (euroFlags & 0x02) ? static_cast<int>(settings.euroCodepointOem) : -1);
}

namespace {

constexpr uint8_t kAsciiToEbcdicLow[128] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x14, 0x24,
    0x04, 0x15, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F, 0x40, 0x4F, 0x7F, 0x7B, 0x5B, 0x6C,
    0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F, 0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2,
    0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x4A, 0xE0, 0x5A, 0x5F,
    0x6D, 0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98,
    0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x07,
};

// The upper 128 characters take the codes the fixed half leaves free, in ascending order. The
// fixed half has 128 distinct codes, so exactly 128 remain and the search for a free one stays
// inside `used`.
std::array<uint8_t, 512> MakeEbcdicTable() {
  std::array<uint8_t, 512> table{};
  bool used[256] = {};
  for (int c = 0; c < 128; ++c) {
    table[c] = kAsciiToEbcdicLow[c];
    used[kAsciiToEbcdicLow[c]] = true;
  }
  int next = 0;
  for (int c = 128; c < 256; ++c) {
    while (used[next]) ++next;
    table[c] = static_cast<uint8_t>(next++);
  }
  // The inverse is exact because the first half is a permutation of 0 to 255: each slot from 256
  // on is written once.
  for (int c = 0; c < 256; ++c) table[256 + table[c]] = static_cast<uint8_t>(c);
  return table;
}

}  // namespace

const uint8_t* BuiltInEbcdicTable() {
  static const std::array<uint8_t, 512> table = MakeEbcdicTable();
  return table.data();
}

}  // namespace zep::engine
