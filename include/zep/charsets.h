#pragma once
// The conversion module between the two code pages programs keep their texts in, ANSI
// (Windows-1252) and OEM (code page 437), whose tables are the platform layer's: two 256-byte
// tables, optionally a reversible one-to-one mapping, with a configurable euro pair. The engine
// keeps one instance for its run; a component that converts program texts (the windowing
// runtime) keeps its own, built from the same code pages. An instance belongs to one thread.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/code_pages.h"

namespace zep::engine {

// Codes of the run's native character set (the call-back table's NativeCharacterSet slot).
inline constexpr uint16_t kCharsetOem = 2;
inline constexpr uint16_t kCharsetEbcdic = 4;
inline constexpr uint16_t kCharsetAnsi = 6;
inline constexpr uint16_t kCharsetNone = 8;

namespace code_pages {

using platform::code_pages::kAnsiHigh;
using platform::code_pages::kEuroSign;
using platform::code_pages::kOemHigh;

// Best fit of the Latin-1 letters U+00C0 to U+00FF that a code page lacks: the base letter.
inline constexpr char kLatinBaseLetters[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";

}  // namespace code_pages

// Code pages of the two sets: Unicode of each byte.
inline uint16_t AnsiCodePageToUnicode(uint8_t c) { return platform::code_pages::AnsiToUnicode(c); }
inline uint16_t OemCodePageToUnicode(uint8_t c) { return platform::code_pages::OemToUnicode(c); }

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
