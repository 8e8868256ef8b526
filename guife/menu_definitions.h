#pragma once
// Menu definitions: the menu bar and the mouse menu of the application window, built from a
// definition text (the MenuBar and MouseMenu properties, or "KV$MB" and "KV$RB" from the
// program). The text is a list of entries, each a title and a definition, both NUL-ended; an
// empty title or an empty definition ends the list. A definition without "=" is a single
// command (the title is the item, the definition its action text); otherwise it is a list of
// items "label=action", "label=(list)" and "-", separated by commas, optionally in parentheses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/types.h"

namespace zep::guife {

// A name with its optional prompt in double quotes: the name is what stands before the first
// quote, trimmed; the prompt what stands between the first and the second quote (all of the
// rest when there is no second one).
struct NameAndPrompt {
  std::string name;
  std::string prompt;
};
NameAndPrompt SplitNameAndPrompt(const char* text);

struct MenuNode {
  enum Kind { kCommand, kSeparator, kSubmenu };
  Kind kind = kCommand;
  std::string name;
  std::string prompt;
  bool disabled = false;
  int32_t action = -1;  // offset of the action text within the definition; -1 none
  std::vector<MenuNode> children;
};

// The parsed definition: its top-level nodes (pull-down menus and single commands) and the
// definition text split in place, whose action texts are NUL-ended at their offsets.
struct MenuDefinition {
  std::vector<MenuNode> top;
  std::vector<char> text;
  // The action text at an offset of a command (empty for -1 or an offset outside the text).
  const char* ActionText(int32_t offset) const;
};
// Reads at most size bytes; a text whose last string is not NUL-ended within them is cut there.
MenuDefinition ParseMenuDefinition(const char* text, size_t size);

// The definition as library menus: the menu bar of a window, or a pop-up menu. Command items
// get identifiers from firstId on; ActionOf tells where an item's action text starts.
class MenuBuilder {
 public:
  MenuBuilder(window::HWND window, const char* text, size_t size, bool popupForm, uint32_t firstId);
  ~MenuBuilder();
  MenuBuilder(const MenuBuilder&) = delete;
  MenuBuilder& operator=(const MenuBuilder&) = delete;

  // The action offset of an item, or -1 when the item is not one of this builder's.
  int32_t ActionOf(uint32_t id) const;
  const char* ActionTextOf(uint32_t id) const;
  // The pop-up menu in the pop-up form, else 0.
  window::HMENU PopupMenu() const { return popupForm_ ? menu_ : 0; }
  window::HMENU Menu() const { return menu_; }
  const MenuDefinition& Definition() const { return definition_; }

 private:
  void AddNodes(window::HMENU menu, const std::vector<MenuNode>& nodes);
  MenuDefinition definition_;
  std::vector<std::pair<uint32_t, int32_t>> items_;
  window::HWND window_ = 0;
  window::HMENU menu_ = 0;
  bool popupForm_ = false;
  uint32_t nextId_ = 0;
};

}  // namespace zep::guife
