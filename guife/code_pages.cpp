#include "guife/code_pages.h"

#include <mutex>

#include "platform/utf8.h"

namespace zep::guife {

namespace {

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
    const int a = UnicodeToAnsi(OemToUnicode(static_cast<uint8_t>(o)));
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

int OemEuro() { return platform::code_pages::UnicodeToOem(platform::code_pages::kEuroSign); }

Tables& Ready() {
  Tables& t = T();
  if (!t.built) Build(t);
  return t;
}

}  // namespace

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
  const int oem = oemCode >= 0 && oemCode <= 255 ? oemCode : (OemEuro() >= 0 ? OemEuro() : 0xD5);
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
  for (size_t i = 0; i < length; ++i) platform::AppendUtf8(out, AnsiToUnicode(static_cast<uint8_t>(text[i])));
  return out;
}

}  // namespace zep::guife
