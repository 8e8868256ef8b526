#include "engine/base/charsets.h"

#include <array>
#include <cstring>

#include "engine/base/internal_failure.h"

namespace zep::engine {

namespace {

// Windows-1252, bytes 0x80 to 0x9F; 0x00 to 0x7F and 0xA0 to 0xFF are their own code points.
// The five bytes the code page leaves undefined map to the C1 control of the same value, as
// the system's conversion does.
constexpr uint16_t kAnsiHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Code page 437, bytes 0x80 to 0xFF; 0x00 to 0x7F are their own code points.
constexpr uint16_t kOemHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Best fit of the Latin-1 letters U+00C0 to U+00FF that a code page lacks: the base letter.
constexpr char kLatinBaseLetters[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";

constexpr uint8_t kDefaultAnsiEuro = 0x80;
constexpr uint8_t kDefaultOemEuro = 0xD5;
constexpr uint16_t kEuroSign = 0x20AC;
constexpr uint8_t kClassOemSeen = 0x44;
constexpr uint8_t kClassOemTaken = 0x08;
constexpr uint8_t kClassAnsiExact = 0x80;

struct CharsetState {
  uint8_t ansiToOem[256] = {};
  uint8_t oemToAnsi[256] = {};
  bool ansiToOemBuilt = false;
  bool oemToAnsiBuilt = false;
  bool reversible = false;
  bool euroDone = false;  // the euro step runs once per run
  uint8_t ansiEuro = kDefaultAnsiEuro;
  uint8_t oemEuro = kDefaultOemEuro;
};

CharsetState& State() {
  static CharsetState state;
  return state;
}

// The byte of a code page for a code point: the exact one, else a best fit, else '?'.
uint8_t BestFit(uint16_t unicode, uint16_t (*toUnicode)(uint8_t)) {
  for (int c = 0; c < 256; ++c) {
    if (toUnicode(static_cast<uint8_t>(c)) == unicode) return static_cast<uint8_t>(c);
  }
  if (unicode >= 0xC0 && unicode <= 0xFF) {
    const char base = kLatinBaseLetters[unicode - 0xC0];
    for (int c = 0; c < 256; ++c) {
      if (toUnicode(static_cast<uint8_t>(c)) == static_cast<unsigned char>(base)) {
        return static_cast<uint8_t>(c);
      }
    }
  }
  return '?';
}

void FillIdentity(uint8_t* table) {
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
}

// Both tables as inverse permutations: exact equivalents first, then every ANSI character
// left over takes the next OEM character not yet taken.
void BuildReversibleTables(CharsetState& s) {
  s.ansiToOemBuilt = true;
  s.oemToAnsiBuilt = true;
  uint8_t classes[256];
  std::memset(classes, kClassOemSeen, sizeof classes);
  FillIdentity(s.oemToAnsi);
  for (int a = 0; a < 256; ++a) {
    s.ansiToOem[a] = 0;
    const uint16_t unicode = AnsiCodePageToUnicode(static_cast<uint8_t>(a));
    for (int o = 0; o < 256; ++o) {
      if ((classes[o] & kClassOemTaken) == 0 && OemCodePageToUnicode(static_cast<uint8_t>(o)) == unicode) {
        s.ansiToOem[a] = static_cast<uint8_t>(o);
        classes[a] |= kClassAnsiExact;
        classes[o] |= kClassOemTaken;
        break;
      }
    }
  }
  int next = 1;
  for (int a = 1; a < 256; ++a) {
    if (s.ansiToOem[a] == 0) {
      while (next < 256 && (classes[next] & kClassOemTaken) != 0) ++next;
      ZEP_ASSERT(next < 256);
      s.ansiToOem[a] = static_cast<uint8_t>(next);
      classes[next] |= kClassOemTaken;
    }
    s.oemToAnsi[s.ansiToOem[a]] = static_cast<uint8_t>(a);
  }
}

void BuildAnsiToOem(CharsetState& s) {
  if (s.reversible) return BuildReversibleTables(s);
  s.ansiToOemBuilt = true;
  for (int a = 0; a < 256; ++a) {
    s.ansiToOem[a] = BestFit(AnsiCodePageToUnicode(static_cast<uint8_t>(a)), OemCodePageToUnicode);
  }
}

void BuildOemToAnsi(CharsetState& s) {
  if (s.reversible) return BuildReversibleTables(s);
  s.oemToAnsiBuilt = true;
  for (int o = 0; o < 256; ++o) {
    s.oemToAnsi[o] = BestFit(OemCodePageToUnicode(static_cast<uint8_t>(o)), AnsiCodePageToUnicode);
  }
}

void Convert(const char* source, char* destination, long length, const uint8_t* table) {
  const bool nulEnded = length < 0;
  const size_t count = nulEnded ? std::strlen(source) : static_cast<size_t>(length);
  for (size_t i = 0; i < count; ++i) {
    destination[i] = static_cast<char>(table[static_cast<unsigned char>(source[i])]);
  }
  if (nulEnded) destination[count] = '\0';
}

// The byte of a code page for the euro sign, when it has one.
int EuroOf(uint16_t (*toUnicode)(uint8_t)) {
  for (int c = 0; c < 256; ++c) {
    if (toUnicode(static_cast<uint8_t>(c)) == kEuroSign) return c;
  }
  return -1;
}

}  // namespace

uint16_t& NativeCharacterSet() {
  static uint16_t set = kCharsetOem;
  return set;
}

uint16_t AnsiCodePageToUnicode(uint8_t c) { return c >= 0x80 && c < 0xA0 ? kAnsiHigh[c - 0x80] : c; }

uint16_t OemCodePageToUnicode(uint8_t c) { return c >= 0x80 ? kOemHigh[c - 0x80] : c; }

const uint8_t* AnsiToOemTable() {
  CharsetState& s = State();
  if (!s.ansiToOemBuilt) BuildAnsiToOem(s);
  return s.ansiToOem;
}

const uint8_t* OemToAnsiTable() {
  CharsetState& s = State();
  if (!s.oemToAnsiBuilt) BuildOemToAnsi(s);
  return s.oemToAnsi;
}

// The two code pages always differ here, so a conversion in place is never skipped.
void AnsiToOem(const char* source, char* destination, long length) {
  if (source == nullptr || destination == nullptr || length == 0) return;
  Convert(source, destination, length, AnsiToOemTable());
}

void OemToAnsi(const char* source, char* destination, long length) {
  if (source == nullptr || destination == nullptr || length == 0) return;
  Convert(source, destination, length, OemToAnsiTable());
}

void SetReversibleMode(bool reversible) {
  State() = CharsetState{};
  State().reversible = reversible;
}

void SetupEuro(bool enable, int ansiEuro, int oemEuro) {
  CharsetState& s = State();
  if (s.euroDone) return;
  s.euroDone = true;
  AnsiToOemTable();
  OemToAnsiTable();
  if (!enable) return;
  const int ansiOwn = EuroOf(AnsiCodePageToUnicode);
  const int oemOwn = EuroOf(OemCodePageToUnicode);
  s.ansiEuro = static_cast<uint8_t>(ansiEuro >= 0 && ansiEuro < 256 ? ansiEuro
                                    : ansiOwn >= 0                  ? ansiOwn
                                                                    : kDefaultAnsiEuro);
  s.oemEuro = static_cast<uint8_t>(oemEuro >= 0 && oemEuro < 256 ? oemEuro : oemOwn >= 0 ? oemOwn : kDefaultOemEuro);
  const uint8_t displacedAnsi = s.oemToAnsi[s.oemEuro];  // ANSI image of the OEM euro
  const uint8_t displacedOem = s.ansiToOem[s.ansiEuro];  // OEM image of the ANSI euro
  s.ansiToOem[s.ansiEuro] = s.oemEuro;
  s.oemToAnsi[s.oemEuro] = s.ansiEuro;
  if (s.reversible && displacedAnsi != s.ansiEuro) {
    s.ansiToOem[displacedAnsi] = displacedOem;
    s.oemToAnsi[displacedOem] = displacedAnsi;
  }
}

void GuiPassTerminalConfig(const TerminalConfigSettings& settings, uint8_t* record) {
  std::memset(record, 0, kTerminalConfigRecordSize);
  if (settings.dataCharacters != nullptr) std::memcpy(record, settings.dataCharacters, 256);
  record[256] = static_cast<uint8_t>(settings.backgroundColor - 1);
  record[257] = static_cast<uint8_t>(settings.foregroundColor - 1);
  std::memcpy(record + 260, &settings.columns, 4);
  std::memcpy(record + 264, &settings.rows, 4);

  uint8_t euroFlags = settings.euroSupport ? 0x01 : 0x00;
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
    SetReversibleMode(true);
  }
  if (settings.nativeCharset == kCharsetAnsi) charsetFlags |= 0x02;
  if (settings.nativeCharset == kCharsetOem) charsetFlags |= 0x04;
  if (settings.nativeCharset == kCharsetNone) charsetFlags |= 0x08;
  record[271] = charsetFlags;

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
  for (int c = 0; c < 256; ++c) table[256 + table[c]] = static_cast<uint8_t>(c);
  return table;
}

}  // namespace

const uint8_t* BuiltInEbcdicTable() {
  static const std::array<uint8_t, 512> table = MakeEbcdicTable();
  return table.data();
}

}  // namespace zep::engine
