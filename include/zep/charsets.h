#pragma once
// The two code pages programs keep their texts in, ANSI (Windows-1252) and OEM (code page 437),
// and the conversion module between them: two 256-byte tables, optionally a reversible
// one-to-one mapping, with a configurable euro pair. The engine keeps one instance for its run;
// a component that converts program texts (the windowing runtime) keeps its own, built from the
// same code pages. An instance belongs to one thread.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zep::engine {

// Codes of the run's native character set (the call-back table's NativeCharacterSet slot).
inline constexpr uint16_t kCharsetOem = 2;
inline constexpr uint16_t kCharsetEbcdic = 4;
inline constexpr uint16_t kCharsetAnsi = 6;
inline constexpr uint16_t kCharsetNone = 8;

namespace code_pages {

// Windows-1252, bytes 0x80 to 0x9F; 0x00 to 0x7F and 0xA0 to 0xFF are their own code points.
// The five bytes the code page leaves undefined map to the C1 control of the same value, as
// the system's conversion does.
inline constexpr uint16_t kAnsiHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Code page 437, bytes 0x80 to 0xFF; 0x00 to 0x7F are their own code points.
inline constexpr uint16_t kOemHigh[128] = {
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
inline constexpr char kLatinBaseLetters[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";

inline constexpr uint16_t kEuroSign = 0x20AC;

}  // namespace code_pages

// Code pages of the two sets: Unicode of each byte.
inline uint16_t AnsiCodePageToUnicode(uint8_t c) {
  return c >= 0x80 && c < 0xA0 ? code_pages::kAnsiHigh[c - 0x80] : c;
}
inline uint16_t OemCodePageToUnicode(uint8_t c) { return c >= 0x80 ? code_pages::kOemHigh[c - 0x80] : c; }

// One instance of the conversion module. The tables are built on first use in each direction
// and again after SetReversibleMode; the euro step runs once per instance (until
// SetReversibleMode starts over).
class CharsetConversion {
 public:
  static constexpr uint8_t kDefaultAnsiEuro = 0x80;
  static constexpr uint8_t kDefaultOemEuro = 0xD5;

  const uint8_t* AnsiToOemTable() {
    if (!ansiToOemBuilt_) BuildAnsiToOem();
    return ansiToOem_;
  }
  const uint8_t* OemToAnsiTable() {
    if (!oemToAnsiBuilt_) BuildOemToAnsi();
    return oemToAnsi_;
  }

  // Convert `length` characters; a negative length means a NUL-ended source, and then a NUL is
  // written after the converted text. Nothing happens for a length of 0 or a missing buffer.
  // Source and destination may be the same buffer (the two code pages always differ here, so a
  // conversion in place is never skipped).
  void AnsiToOem(const char* source, char* destination, long length) {
    if (source == nullptr || destination == nullptr || length == 0) return;
    Convert(source, destination, length, AnsiToOemTable());
  }
  void OemToAnsi(const char* source, char* destination, long length) {
    if (source == nullptr || destination == nullptr || length == 0) return;
    Convert(source, destination, length, OemToAnsiTable());
  }

  // Forgets both tables and the euro step, resets the euro characters, sets reversible mode.
  void SetReversibleMode(bool reversible) {
    *this = CharsetConversion{};
    reversible_ = reversible;
  }

  // Once: builds both tables and, when enabled, pairs the euro characters (the configured ones,
  // or the code pages' own). A configured code outside 0 to 255 (-1) means none.
  void SetupEuro(bool enable, int ansiEuro, int oemEuro) {
    if (euroDone_) return;
    euroDone_ = true;
    AnsiToOemTable();
    OemToAnsiTable();
    if (!enable) return;
    const int ansiOwn = EuroOf(AnsiCodePageToUnicode);
    const int oemOwn = EuroOf(OemCodePageToUnicode);
    ansiEuro_ = static_cast<uint8_t>(ansiEuro >= 0 && ansiEuro < 256 ? ansiEuro
                                     : ansiOwn >= 0                  ? ansiOwn
                                                                     : kDefaultAnsiEuro);
    oemEuro_ = static_cast<uint8_t>(oemEuro >= 0 && oemEuro < 256 ? oemEuro : oemOwn >= 0 ? oemOwn : kDefaultOemEuro);
    const uint8_t displacedAnsi = oemToAnsi_[oemEuro_];  // ANSI image of the OEM euro
    const uint8_t displacedOem = ansiToOem_[ansiEuro_];  // OEM image of the ANSI euro
    ansiToOem_[ansiEuro_] = oemEuro_;
    oemToAnsi_[oemEuro_] = ansiEuro_;
    if (reversible_ && displacedAnsi != ansiEuro_) {
      ansiToOem_[displacedAnsi] = displacedOem;
      oemToAnsi_[displacedOem] = displacedAnsi;
    }
  }

 private:
  static constexpr uint8_t kClassOemSeen = 0x44;
  static constexpr uint8_t kClassOemTaken = 0x08;
  static constexpr uint8_t kClassAnsiExact = 0x80;

  // The byte of a code page for a code point: the exact one, else a best fit, else '?'.
  static uint8_t BestFit(uint16_t unicode, uint16_t (*toUnicode)(uint8_t)) {
    for (int c = 0; c < 256; ++c) {
      if (toUnicode(static_cast<uint8_t>(c)) == unicode) return static_cast<uint8_t>(c);
    }
    if (unicode >= 0xC0 && unicode <= 0xFF) {
      const char base = code_pages::kLatinBaseLetters[unicode - 0xC0];
      for (int c = 0; c < 256; ++c) {
        if (toUnicode(static_cast<uint8_t>(c)) == static_cast<unsigned char>(base)) return static_cast<uint8_t>(c);
      }
    }
    return '?';
  }

  // The byte of a code page for the euro sign, when it has one.
  static int EuroOf(uint16_t (*toUnicode)(uint8_t)) {
    for (int c = 0; c < 256; ++c) {
      if (toUnicode(static_cast<uint8_t>(c)) == code_pages::kEuroSign) return c;
    }
    return -1;
  }

  static void Convert(const char* source, char* destination, long length, const uint8_t* table) {
    const bool nulEnded = length < 0;
    const size_t count = nulEnded ? std::strlen(source) : static_cast<size_t>(length);
    for (size_t i = 0; i < count; ++i) {
      destination[i] = static_cast<char>(table[static_cast<unsigned char>(source[i])]);
    }
    if (nulEnded) destination[count] = '\0';
  }

  // Both tables as inverse permutations: exact equivalents first, then every ANSI character
  // left over takes the next OEM character not yet taken (there are as many of those as
  // characters left over).
  void BuildReversibleTables() {
    ansiToOemBuilt_ = true;
    oemToAnsiBuilt_ = true;
    uint8_t classes[256];
    std::memset(classes, kClassOemSeen, sizeof classes);
    for (int i = 0; i < 256; ++i) oemToAnsi_[i] = static_cast<uint8_t>(i);
    for (int a = 0; a < 256; ++a) {
      ansiToOem_[a] = 0;
      const uint16_t unicode = AnsiCodePageToUnicode(static_cast<uint8_t>(a));
      for (int o = 0; o < 256; ++o) {
        if ((classes[o] & kClassOemTaken) == 0 && OemCodePageToUnicode(static_cast<uint8_t>(o)) == unicode) {
          ansiToOem_[a] = static_cast<uint8_t>(o);
          classes[a] |= kClassAnsiExact;
          classes[o] |= kClassOemTaken;
          break;
        }
      }
    }
    int next = 1;
    for (int a = 1; a < 256; ++a) {
      if (ansiToOem_[a] == 0) {
        while (next < 255 && (classes[next] & kClassOemTaken) != 0) ++next;
        ansiToOem_[a] = static_cast<uint8_t>(next);
        classes[next] |= kClassOemTaken;
      }
      oemToAnsi_[ansiToOem_[a]] = static_cast<uint8_t>(a);
    }
  }

  void BuildAnsiToOem() {
    if (reversible_) return BuildReversibleTables();
    ansiToOemBuilt_ = true;
    for (int a = 0; a < 256; ++a) {
      ansiToOem_[a] = BestFit(AnsiCodePageToUnicode(static_cast<uint8_t>(a)), OemCodePageToUnicode);
    }
  }

  void BuildOemToAnsi() {
    if (reversible_) return BuildReversibleTables();
    oemToAnsiBuilt_ = true;
    for (int o = 0; o < 256; ++o) {
      oemToAnsi_[o] = BestFit(OemCodePageToUnicode(static_cast<uint8_t>(o)), AnsiCodePageToUnicode);
    }
  }

  uint8_t ansiToOem_[256] = {};
  uint8_t oemToAnsi_[256] = {};
  bool ansiToOemBuilt_ = false;
  bool oemToAnsiBuilt_ = false;
  bool reversible_ = false;
  bool euroDone_ = false;
  uint8_t ansiEuro_ = kDefaultAnsiEuro;
  uint8_t oemEuro_ = kDefaultOemEuro;
};

}  // namespace zep::engine
