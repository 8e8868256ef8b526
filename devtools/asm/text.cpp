/*
 * Cuts source lines into pieces and converts numbers and quoted literals. The splitting functions
 * leave quotes and doubled quotes in place, so that IsQuoted can still recognise a literal and
 * QuotedValue can decode it afterwards.
 */
#include "devtools/asm/text.h"

#include <cctype>

namespace kvasm::assembly {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The carriage return is trimmed too, so lines ending in CR LF read the same after getline has
// removed the LF.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// A semicolon inside quotes is text. Doubled quotes need no special case: the first closes the
// string and the second reopens it at once.
std::string StripComment(const std::string& line) {
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      return line.substr(0, i);
    }
  }
  return line;
}

std::vector<std::string> SplitWords(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size()) break;
    std::string w;
    char quote = 0;
    while (i < s.size() && (quote || !std::isspace(static_cast<unsigned char>(s[i])))) {
      char c = s[i];
      if (quote) {
        if (c == quote) {
          // Both quotes of a pair are copied and the word stays open, leaving the reduction to one
          // to QuotedValue.
          if (i + 1 < s.size() && s[i + 1] == quote) {
            w += c;
            w += c;
            i += 2;
            continue;
          }
          quote = 0;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      }
      w += c;
      ++i;
    }
    out.push_back(w);
  }
  return out;
}

std::vector<std::string> SplitOperands(const std::string& s) {
  std::vector<std::string> out;
  // Blank text means no operands at all, whereas A,,B gives three with an empty one in the middle.
  if (Trim(s).empty()) return out;
  std::string cur;
  char quote = 0;
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) {
        if (i + 1 < s.size() && s[i + 1] == quote) {
          cur += c;
          cur += c;
          ++i;
          continue;
        }
        quote = 0;
      }
      cur += c;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // Only commas outside parentheses and quotes separate, so A, F(B, C), "x,y" gives three
    // operands.
    if (c == ',' && depth == 0) {
      out.push_back(Trim(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  out.push_back(Trim(cur));
  return out;
}

// Accepts a sign, a 0x prefix and underscores between digits: 1_000 gives 1000 and -0x10 gives
// -16. On failure v is left untouched.
bool ParseInt(const std::string& text, int64_t* v) {
  std::string s = Trim(text);
  if (s.empty()) return false;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return false;
  int base = 10;
  if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  uint64_t r = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
      d = std::tolower(c) - 'a' + 10;
    else if (c == '_')
      continue;
    else
      return false;
    r = r * base + d;
    // Testing after each digit stops r before it can wrap around in 64 bits.
    if (r > 0xFFFFFFFFFFFFull) return false;
  }
  *v = neg ? -static_cast<int64_t>(r) : static_cast<int64_t>(r);
  return true;
}

bool IsQuoted(const std::string& w) {
  if (w.size() >= 2 && (w[0] == '"' || w[0] == '\'') && w.back() == w[0]) return true;
  return w.size() >= 3 && (w[0] == 'X' || w[0] == 'x') && w[1] == '"' && w.back() == '"';
}

// The word must have passed IsQuoted, since the ends are cut off unchecked. X"0A1F" yields the
// bytes 10 and 31.
Bytes QuotedValue(const std::string& w) {
  Bytes b;
  if (w[0] == 'X' || w[0] == 'x') {
    std::string hex = w.substr(2, w.size() - 3);
    if (hex.size() % 2) throw FormatError("hexadecimal literal needs an even number of digits");
    for (size_t i = 0; i < hex.size(); i += 2) {
      int64_t v;
      if (!ParseInt("0x" + hex.substr(i, 2), &v)) throw FormatError("bad hexadecimal literal " + w);
      b.push_back(static_cast<uint8_t>(v));
    }
    return b;
  }
  char q = w[0];
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    b.push_back(static_cast<uint8_t>(w[i]));
    // In "a""b" the second quote of the pair is skipped, giving a"b. The bound keeps the closing
    // quote from counting as half of a pair.
    if (w[i] == q && i + 2 < w.size() && w[i + 1] == q) ++i;
  }
  return b;
}

}  // namespace kvasm::assembly
