/*
 * Turns an action text into an ActionPlan in one pass from left to right. PlanActionText settles
 * where the text ends and splits off the program form, then passes ordinary characters to
 * Planner::Plain and key-producing escapes to Planner::Send, with SecondLetter looking up the
 * two-letter ones. Modifier escapes only set flags in the Planner; the next Send folds them into
 * its key and clears them, so modifiers left over at the end have no effect.
 */
#include "guife/action_text.h"

#include <cstring>

namespace zep::guife {

namespace {

// The keys of the two-letter escapes: the letters each takes and their key codes.
struct EscapeKeys {
  // A letter's position here is the index of its code in codes, so both must keep the same order
  // and length.
  const char* letters;
  const uint8_t* codes;
};
constexpr uint8_t kZCodes[] = {0x25, 0x27, 0x24, 0x24, 0x0C, 0x28, 0x23, 0xFB, 0x22, 0x21, 0x91, 0x26, 0x90};
constexpr uint8_t kQCodes[] = {0xF6, 0x14, 0xFD};
constexpr uint8_t kWCodes[] = {0x5D, 0xF7, 0xF9, 0x5B, 0xFA, 0x5C, 0xF8};

// The key code of an escape's second letter; false when it has none.
bool SecondLetter(char escape, char c, uint32_t& key) {
  // Setting bit 0x20 makes the escape letter lower case, so \F1 and \f1 take the same branch.
  const char e = static_cast<char>(escape | 0x20);
  if (e == 'f') {
    if (c >= '1' && c <= '9') {
      key = 0x70 + static_cast<uint32_t>(c - '1');
      return true;
    }
    if (c == '0' || c == 'A' || c == 'a') {
      key = 0x79;
      return true;
    }
    // B to N in either case continue from 0x7A: \fB gives 0x7A and \fn gives 0x86.
    const char u = static_cast<char>(c & ~0x20);
    if (c >= 'A' && u >= 'B' && u <= 'N') {
      key = 0x7A + static_cast<uint32_t>(u - 'B');
      return true;
    }
    return false;
  }
  EscapeKeys table{};
  if (e == 'z') table = {"lrbhcdemnpsu9", kZCodes};
  if (e == 'q') table = {"acp", kQCodes};
  if (e == 'w') table = {"acelprx", kWCodes};
  // strchr also matches the terminating NUL, whose index would lie one past the codes, so NUL is
  // refused first.
  if (table.letters == nullptr || c == '\0') return false;
  const char* at = std::strchr(table.letters, c);
  if (at == nullptr) return false;
  key = table.codes[at - table.letters];
  return true;
}

class Planner {
 public:
  explicit Planner(ActionPlan& plan) : plan_(plan) {}

  // A key produced: the pending modifiers go onto it and are cleared.
  void Send(uint32_t key, uint8_t character) {
    // Alt and AltGr bring Control with them: after \a, the letter c goes out as key 0x6043 with
    // character 0x03. Because this comes before the shift step, a pending shift no longer changes
    // that character.
    if (control_ || alt_ || altGr_) {
      key |= kKeyControl;
      if (character >= 'a' && character <= 'z') character = static_cast<uint8_t>(character - 0x60);
    }
    if (alt_) key |= kKeyShift;
    if (altGr_) key |= kKeyAltGr;
    control_ = alt_ = altGr_ = false;
    if (shift_) {
      key |= kKeyShift;
      if (character >= 'a' && character <= 'z') character = static_cast<uint8_t>(character - 0x20);
      shift_ = false;
    }
    plan_.keys.push_back({key, character});
  }
  // A character outside an escape.
  void Plain(uint8_t c) {
    if (c >= 'a' && c <= 'z') {
      // Both cases of a letter share the upper-case key code: a gives key 0x41, A gives 0x4041.
      Send(static_cast<uint32_t>(c - 0x20), c);
    } else if (c >= 'A' && c <= 'Z') {
      Send(static_cast<uint32_t>(c) | kKeyShift, c);
    } else {
      Send(c, c);
    }
  }

  bool control_ = false, alt_ = false, altGr_ = false, shift_ = false;

 private:
  ActionPlan& plan_;
};

}  // namespace

ActionPlan PlanActionText(const std::string& source, bool removeTrailingBlanks) {
  ActionPlan plan;
  // The text ends at its first NUL, even when the string goes on.
  size_t n = std::strlen(source.c_str());
  if (removeTrailingBlanks) {
    while (n > 0 && source[n - 1] == ' ') --n;
  }
  const std::string text = source.substr(0, n);
  if (!text.empty() && text[0] == '>') {
    plan.startProgram = true;
    plan.commandLine = text.substr(1);
    return plan;
  }
  Planner p(plan);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c != '\\') {
      p.Plain(c);
      continue;
    }
    if (i + 1 >= n) break;  // a backslash at the end sends nothing
    const char e = text[++i];
    switch (e) {
      case 'n':
        p.Send(0x0D, 0);
        break;
      case 't':
        p.Send(0x09, 0);
        break;
      case 'b':
        p.Send(0x08, 0);
        break;
      case 'e':
        p.Send(0x1B, 0);
        break;
      case 'd':
        p.Send(0x2E, 0);
        break;
      case 'i':
        p.Send(0x2D, 0);
        break;
      case 'p':
        p.Send(0x13, 0);
        break;
      case '\\':
        p.Send(0xDC, '\\');
        break;
      case 'c':
        p.control_ = true;
        break;
      case 'a':
        p.control_ = p.alt_ = true;
        break;
      case 'g':
        p.control_ = p.altGr_ = true;
        break;
      case 's':
        p.shift_ = true;
        break;
      case 'x':
        // Keys planned so far stay in the plan; anything after \x is ignored.
        plan.close = true;
        return plan;
      case 'z':
      case 'Z':
      case 'f':
      case 'F':
      case 'q':
      case 'Q':
      case 'w':
      case 'W': {
        if (i + 1 >= n) {
          p.Plain(static_cast<uint8_t>(e));  // the text ends: the letter is an ordinary key
          break;
        }
        uint32_t key = 0;
        // An unknown second letter is consumed without a key, and pending modifiers wait for the
        // next key sent.
        if (SecondLetter(e, text[++i], key)) p.Send(key, 0);
        break;
      }
      default:
        p.Send(static_cast<uint8_t>(e), static_cast<uint8_t>(e));
        break;
    }
  }
  return plan;
}

}  // namespace zep::guife
