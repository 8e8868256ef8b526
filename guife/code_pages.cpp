#include "guife/code_pages.h"

#include <mutex>

namespace zep::guife {

namespace {

constexpr uint16_t kAnsiHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

constexpr uint16_t kOemHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

struct Tables {
  std::mutex mutex;
  bool built = false;
  bool euroTaken = false;
  uint8_t ansiToOem[256];
  uint8_t oemToAnsi[256];
};

Tables& T() {
  static Tables t;
  return t;
}

void Pair(Tables& t, uint8_t ansi, uint8_t oem) {
  t.ansiToOem[ansi] = oem;
  t.oemToAnsi[oem] = ansi;
}

// Each upper-half byte is paired with the byte of the other page that shows the same
// character; the bytes left over are paired in order, so that both tables stay inverse.
void Build(Tables& t) {
  bool ansiUsed[256] = {};
  bool oemUsed[256] = {};
  for (int c = 0; c < 128; ++c) {
    Pair(t, static_cast<uint8_t>(c), static_cast<uint8_t>(c));
    ansiUsed[c] = oemUsed[c] = true;
  }
  for (int o = 128; o < 256; ++o) {
    const int a = UnicodeToAnsi(kOemHigh[o - 128]);
    if (a >= 128 && !ansiUsed[a]) {
      Pair(t, static_cast<uint8_t>(a), static_cast<uint8_t>(o));
      ansiUsed[a] = oemUsed[o] = true;
    }
  }
  int a = 128;
  for (int o = 128; o < 256; ++o) {
    if (oemUsed[o]) continue;
    while (ansiUsed[a]) ++a;
    Pair(t, static_cast<uint8_t>(a), static_cast<uint8_t>(o));
    ansiUsed[a] = oemUsed[o] = true;
  }
  t.built = true;
}

Tables& Ready() {
  Tables& t = T();
  if (!t.built) Build(t);
  return t;
}

int OemOfUnicode(uint32_t u) {
  for (int i = 0; i < 128; ++i) {
    if (kOemHigh[i] == u) return 128 + i;
  }
  return u < 128 ? static_cast<int>(u) : -1;
}

}  // namespace

uint16_t AnsiToUnicode(uint8_t c) { return c >= 0x80 && c < 0xA0 ? kAnsiHigh[c - 0x80] : c; }
uint16_t OemToUnicode(uint8_t c) { return c >= 0x80 ? kOemHigh[c - 0x80] : c; }

int UnicodeToAnsi(uint32_t u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<int>(u);
  for (int i = 0; i < 32; ++i) {
    if (kAnsiHigh[i] == u) return 0x80 + i;
  }
  return -1;
}

uint8_t AnsiToOemByte(uint8_t c) {
  Tables& t = T();
  std::lock_guard<std::mutex> lock(t.mutex);
  return Ready().ansiToOem[c];
}

uint8_t OemToAnsiByte(uint8_t c) {
  Tables& t = T();
  std::lock_guard<std::mutex> lock(t.mutex);
  return Ready().oemToAnsi[c];
}

void AnsiToOem(const char* source, char* destination, size_t length) {
  for (size_t i = 0; i < length; ++i)
    destination[i] = static_cast<char>(AnsiToOemByte(static_cast<uint8_t>(source[i])));
}

void OemToAnsi(const char* source, char* destination, size_t length) {
  for (size_t i = 0; i < length; ++i)
    destination[i] = static_cast<char>(OemToAnsiByte(static_cast<uint8_t>(source[i])));
}

void SetFullOemAnsiConversion(bool) {
  // Both forms pair the pages through their Unicode values here; the switch starts over and
  // lets the next euro pair be taken.
  Tables& t = T();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.built = false;
  t.euroTaken = false;
}

void SetEuroCodePair(bool enable, int ansiCode, int oemCode) {
  Tables& t = T();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.euroTaken) return;
  Ready();
  t.euroTaken = true;
  if (!enable) return;
  const int ansi = ansiCode >= 0 && ansiCode <= 255 ? ansiCode : 0x80;
  const int oem = oemCode >= 0 && oemCode <= 255 ? oemCode : (OemOfUnicode(0x20AC) >= 0 ? OemOfUnicode(0x20AC) : 0xD5);
  if (ansi < 128 || oem < 128) return;
  // The characters the pair displaces take each other's places.
  const uint8_t oldOem = t.ansiToOem[ansi];
  const uint8_t oldAnsi = t.oemToAnsi[oem];
  Pair(t, static_cast<uint8_t>(ansi), static_cast<uint8_t>(oem));
  if (oldOem != oem) Pair(t, oldAnsi, oldOem);
}

std::string AnsiToUtf8(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const uint32_t u = AnsiToUnicode(static_cast<uint8_t>(text[i]));
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

}  // namespace zep::guife
