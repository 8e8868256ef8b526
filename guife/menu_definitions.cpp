/*
 * Turns a text of title and definition pairs into a tree of menu nodes, and that tree into library
 * menus. ParseMenuDefinition copies the bytes and lets ListParser cut the copy with NULs, so a
 * command keeps just an offset into it and the text has to live as long as the nodes. MenuBuilder
 * walks the tree, numbers the commands and notes which offset belongs to which identifier. A
 * chosen item then goes from identifier to offset to action text.
 */
#include "guife/menu_definitions.h"

#include <cstring>

#include "platform/window/menu.h"
#include "platform/window/window.h"

namespace zep::guife {

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

enum class Outcome { kDone, kSingle, kFail };

// One definition, parsed in place: text[begin, end) with end at its NUL.
class ListParser {
 public:
  explicit ListParser(std::vector<char>& text) : t_(text) {}

  // Parses the list at pos into nodes; a nested list returns after its closing parenthesis.
  Outcome Parse(size_t& pos, size_t end, bool allowSingle, bool nested, std::vector<MenuNode>& nodes) {
    // The parenthesis is optional for a top-level list. A nested call arrives with pos on one,
    // because the caller tests for it first.
    if (pos < end && t_[pos] == '(') ++pos;
    for (;;) {
      while (pos < end && t_[pos] == ' ') ++pos;
      if (pos >= end) return Outcome::kDone;
      if (t_[pos] == '-') {
        MenuNode separator;
        separator.kind = MenuNode::kSeparator;
        nodes.push_back(separator);
        while (pos < end && t_[pos] != ',' && t_[pos] != ')') ++pos;
        if (Next(pos, end)) continue;
        return Outcome::kDone;
      }
      // The search runs to the end of the definition and does not stop at a comma, so "A,B=x"
      // gives one item labelled "A,B".
      size_t eq = pos;
      while (eq < end && t_[eq] != '=') ++eq;
      // This can come after items were already parsed: in "A=x,B" the rest "B" has no "=", so the
      // whole definition counts as a single command. The caller then drops the nodes and puts the
      // text back. In a nested list the same case is a failure.
      if (eq >= end) return allowSingle ? Outcome::kSingle : Outcome::kFail;
      std::string label(t_.data() + pos, eq - pos);
      MenuNode node;
      bool disabled = false;
      // The mark counts as such only at the start of the label and is cut off before the name is
      // split, so it does not show in the menu.
      if (!label.empty() && label[0] == '~') {
        label.erase(0, 1);
        disabled = true;
      }
      const NameAndPrompt np = SplitNameAndPrompt(label.c_str());
      node.name = np.name;
      node.prompt = np.prompt;
      pos = eq + 1;
      if (pos < end && t_[pos] == '(') {
        node.kind = MenuNode::kSubmenu;
        // pos is shared by reference and comes back after the inner closing parenthesis. An inner
        // failure fails the outer list too.
        const Outcome inner = Parse(pos, end, false, true, node.children);
        if (inner != Outcome::kDone) return Outcome::kFail;
        nodes.push_back(std::move(node));
        while (pos < end && t_[pos] == ' ') ++pos;
        if (pos >= end) return Outcome::kDone;
        if (t_[pos] == ',') {
          ++pos;
          continue;
        }
        // A closing parenthesis here ends the list that holds the submenu, the inner one having
        // used up its own.
        if (t_[pos] == ')') {
          ++pos;
          return Outcome::kDone;
        }
        continue;
      }
      node.kind = MenuNode::kCommand;
      node.disabled = disabled;
      // Leading commas and parentheses are no action; past them the action runs to the next
      // comma or closing parenthesis.
      while (pos < end && (t_[pos] == ',' || t_[pos] == '(' || t_[pos] == ')')) ++pos;
      // With nothing left after "=", the command keeps action -1, and ActionText gives an empty
      // string for it.
      if (pos >= end) {
        nodes.push_back(std::move(node));
        return Outcome::kDone;
      }
      // The offset counts from the start of the whole text, titles included, because pos is an
      // index into that vector.
      node.action = static_cast<int32_t>(pos);
      while (pos < end && t_[pos] != ',' && t_[pos] != ')') ++pos;
      nodes.push_back(std::move(node));
      if (pos >= end) return Outcome::kDone;
      if (!Next(pos, end)) return Outcome::kDone;
    }
    (void)nested;
  }

 private:
  // At a ',' or ')' that ends an action or separator: the text is cut there. True when the
  // list goes on (a comma), false when it ends (a closing parenthesis).
  bool Next(size_t& pos, size_t end) {
    if (pos >= end) return false;
    const char c = t_[pos];
    t_[pos] = '\0';
    ++pos;
    return c == ',';
  }
  std::vector<char>& t_;
};

}  // namespace

NameAndPrompt SplitNameAndPrompt(const char* text) {
  NameAndPrompt out;
  const char* quote = std::strchr(text, '"');
  if (quote == nullptr) {
    out.name = Trim(text);
    return out;
  }
  out.name = Trim(std::string(text, quote - text));
  const char* close = std::strchr(quote + 1, '"');
  out.prompt = close == nullptr ? std::string(quote + 1) : std::string(quote + 1, close - quote - 1);
  return out;
}

const char* MenuDefinition::ActionText(int32_t offset) const {
  // The negative test comes first; cast to size_t, -1 would become a huge number.
  if (offset < 0 || static_cast<size_t>(offset) >= text.size()) return "";
  return text.data() + offset;
}

MenuDefinition ParseMenuDefinition(const char* source, size_t size) {
  MenuDefinition d;
  d.text.assign(source, source + size);
  d.text.push_back('\0');  // a last text cut by the size still ends
  const size_t limit = size;
  size_t at = 0;
  // For "File", NUL, "A=x", NUL, NUL the title ends at 4, the definition runs from 5 to 8 and the
  // action "x" has offset 7. The next round starts at 9, finds an empty title and stops.
  while (at < limit && d.text[at] != '\0') {
    const size_t titleAt = at;
    const size_t titleEnd = titleAt + std::strlen(d.text.data() + titleAt);
    if (titleEnd + 1 >= limit) break;  // no definition follows
    const size_t defAt = titleEnd + 1;
    const size_t defEnd = defAt + std::strlen(d.text.data() + defAt);
    if (defEnd == defAt) break;
    const NameAndPrompt title = SplitNameAndPrompt(d.text.data() + titleAt);
    MenuNode entry;
    entry.name = title.name;
    entry.prompt = title.prompt;
    const bool hasEquals = std::memchr(d.text.data() + defAt, '=', defEnd - defAt) != nullptr;
    Outcome outcome = Outcome::kSingle;
    if (hasEquals) {
      // The parse splits in place; a single command after all needs the whole text back.
      const std::vector<char> keep(d.text.begin() + defAt, d.text.begin() + defEnd);
      ListParser parser(d.text);
      size_t pos = defAt;
      entry.kind = MenuNode::kSubmenu;
      outcome = parser.Parse(pos, defEnd, true, false, entry.children);
      if (outcome == Outcome::kSingle) std::copy(keep.begin(), keep.end(), d.text.begin() + defAt);
    }
    if (outcome == Outcome::kSingle) {
      entry.kind = MenuNode::kCommand;
      // The parser may have added nodes before it gave up, and a command has no children. A failed
      // definition matches neither branch: its entry is dropped and reading goes on with the next
      // title.
      entry.children.clear();
      entry.action = static_cast<int32_t>(defAt);
      d.top.push_back(std::move(entry));
    } else if (outcome == Outcome::kDone) {
      d.top.push_back(std::move(entry));
    }
    // defEnd was measured before the parser wrote its NULs, so it still marks the real end of the
    // definition.
    at = defEnd + 1;
  }
  return d;
}

MenuBuilder::MenuBuilder(window::HWND window, const char* text, size_t size, bool popupForm, uint32_t firstId)
    : definition_(ParseMenuDefinition(text, size)), window_(window), popupForm_(popupForm), nextId_(firstId) {
  using namespace zep::window;
  menu_ = popupForm_ ? CreatePopupMenu() : CreateMenu();
  AddNodes(menu_, definition_.top);
  if (!popupForm_ && window_ != 0) SetMenu(window_, menu_);
}

MenuBuilder::~MenuBuilder() {
  using namespace zep::window;
  // The bar is taken off a window that still exists before it is destroyed, so the window does not
  // keep the handle of a dead menu.
  if (!popupForm_ && window_ != 0 && IsWindow(window_)) SetMenu(window_, 0);
  if (menu_ != 0) DestroyMenu(menu_);
}

void MenuBuilder::AddNodes(window::HMENU menu, const std::vector<MenuNode>& nodes) {
  using namespace zep::window;
  for (const MenuNode& node : nodes) {
    switch (node.kind) {
      case MenuNode::kSeparator:
        AppendMenu(menu, MF_SEPARATOR, 0, "");
        break;
      case MenuNode::kSubmenu: {
        HMENU sub = CreatePopupMenu();
        AddNodes(sub, node.children);
        // With MF_POPUP the identifier argument carries the handle of the submenu, which was
        // filled by the recursive call.
        AppendMenu(menu, MF_POPUP, sub, node.name);
        break;
      }
      case MenuNode::kCommand: {
        // Numbers run on through all levels in the order of the text; separators and submenus take
        // none. From 100 on, a menu with two commands followed by a single command gives 100, 101
        // and 102.
        const uint32_t id = nextId_++;
        AppendMenu(menu, MF_STRING | (node.disabled ? MF_GRAYED : 0), id, node.name);
        items_.emplace_back(id, node.action);
        break;
      }
    }
  }
}

int32_t MenuBuilder::ActionOf(uint32_t id) const {
  for (const auto& [item, offset] : items_) {
    if (item == id) return offset;
  }
  return -1;
}

const char* MenuBuilder::ActionTextOf(uint32_t id) const { return definition_.ActionText(ActionOf(id)); }

}  // namespace zep::guife
