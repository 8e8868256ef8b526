#pragma once
// Action texts: what a menu item or a toolbar button does. A text starting with '>' names a
// program to start (the rest is its command line); any other text is a string of keys, each
// character one key, with backslash escapes for keys that type nothing (\n Enter, \t Tab,
// \e Escape, \f1 .. \fN the function keys, ...), for modifiers of the next key (\c, \a, \g,
// \s) and for closing the window (\x).
#include <cstdint>
#include <string>
#include <vector>

namespace zep::guife {

// Modifier bits of the terminal's key codes.
inline constexpr uint32_t kKeyAltGr = 0x1000;
inline constexpr uint32_t kKeyControl = 0x2000;
inline constexpr uint32_t kKeyShift = 0x4000;

struct ActionKey {
  uint32_t key = 0;
  uint8_t character = 0;
  bool operator==(const ActionKey&) const = default;
};

struct ActionPlan {
  bool startProgram = false;
  std::string commandLine;  // with startProgram
  std::vector<ActionKey> keys;
  bool close = false;  // after the keys, the window closes
};

// The text's keys, as typed; with removeTrailingBlanks the blanks at its end are none.
ActionPlan PlanActionText(const std::string& text, bool removeTrailingBlanks);

}  // namespace zep::guife
