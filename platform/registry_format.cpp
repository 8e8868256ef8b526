/*
 * Turns registry export text into a list of actions, replays such a list on a tree of keys, and
 * writes a tree back as text. ParseText hands out actions only when the whole text is good, so a
 * faulty text cannot leave a tree half changed. ApplyActions must replay them in their order,
 * because a value action names no key and belongs to the key opened last. WriteText and
 * FormatValueLine emit forms that the parser reads back to the same type and bytes. Lookups ignore
 * ASCII case, while each node and value keeps the spelling it was first given.
 */
#include "platform/registry_format.h"

#include <algorithm>
#include <cstdio>

namespace zep::platform::registry_format {
namespace {

// Tested after a byte and its comma are written, so a wrapped line may end a few characters beyond
// this column.
constexpr size_t kWrapColumn = 76;

// Names compare in upper case, so that subkeys enumerate in the system's usual order
// ("A_" after "AB").
char FoldChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Must agree with FoldName, or values and subkeys would follow different case rules. The size test
// comes first because std::equal reads as many characters of b as a has.
bool EqualFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldChar(x) == FoldChar(y); });
}

// Dropping '\r' too makes files with CRLF line ends parse like those with LF.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads physical lines and keeps the line number for messages.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  // The line is a view into the text, without its line end. A final '\n' does not produce an extra
  // empty line; on an unended last line pos_ goes one past the size, which the >= test above
  // covers.
  bool Next(std::string_view* line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    ended_ = end != std::string_view::npos;
    if (!ended_) end = text_.size();
    *line = TrimRight(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    ++number_;
    return true;
  }
  size_t number() const { return number_; }
  // The line last read has its line end (only the last line of a text may lack one).
  bool LineEnded() const { return ended_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t number_ = 0;
  bool ended_ = true;
};

class Parser {
 public:
  Parser(std::string_view text, std::string_view source) : reader_(text), source_(source) {}

  // Moves the collected actions out, so a Parser serves for one run. On failure the actions
  // gathered so far are dropped.
  std::optional<std::vector<RegAction>> Run(std::string* error) {
    bool ok = ParseAll();
    if (!ok) {
      if (error) *error = error_;
      return std::nullopt;
    }
    return std::move(actions_);
  }

 private:
  // Returns false so that callers can report and leave in one statement. The number is that of the
  // line last read: inside a wrapped byte list, the continuation line and not the one where the
  // value began.
  bool Fail(const std::string& what) {
    error_ = std::string(source_) + ":" + std::to_string(reader_.number()) + ": " + what;
    return false;
  }

  bool ParseAll() {
    std::string_view line;
    bool header_seen = false;
    while (reader_.Next(&line)) {
      if (!header_seen) {
        // A UTF-8 byte order mark is skipped on the first physical line only. Blank lines may
        // precede the header, but a comment or an indented header is refused.
        if (reader_.number() == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        if (TrimLeft(line).empty()) continue;
        if (line != kHeader)
          return Fail("not a registry file: the first line must be \"" + std::string(kHeader) + "\"");
        header_seen = true;
        continue;
      }
      std::string_view body = TrimLeft(line);
      if (body.empty() || body.front() == ';') continue;
      if (body.front() == '[') {
        if (!ParseSection(body)) return false;
      } else if (!ParseValueLine(body)) {
        return false;
      }
    }
    if (!header_seen) return Fail("not a registry file: it is empty");
    return true;
  }

  bool ParseSection(std::string_view line) {
    if (line.back() != ']') return Fail("a key line must end with ']'");
    // The line starts with '[' and ends with ']', so it has at least two characters and the
    // subtraction cannot wrap; a lone "[" has failed above.
    std::string_view inside = line.substr(1, line.size() - 2);
    RegAction action;
    action.kind = RegAction::Kind::kOpenKey;
    if (!inside.empty() && inside.front() == '-') {
      action.kind = RegAction::Kind::kDeleteKey;
      inside.remove_prefix(1);
    }
    // With no backslash cut is npos: the whole text is the root name and the path stays empty,
    // meaning the root key itself.
    size_t cut = inside.find('\\');
    std::string_view root = inside.substr(0, cut);
    if (!ParseRegistryRootName(root, &action.scope)) return Fail("unknown root key \"" + std::string(root) + "\"");
    std::string_view rest = cut == std::string_view::npos ? std::string_view() : inside.substr(cut + 1);
    auto path = SplitKeyPath(rest);
    if (!path) return Fail("a key name is longer than 255 characters or the path deeper than 512 keys");
    // ApplyActions relies on this: it takes the last name of a delete path without testing for an
    // empty path.
    if (action.kind == RegAction::Kind::kDeleteKey && path->empty()) return Fail("a root key cannot be deleted");
    action.path = std::move(*path);
    // Set by a [-key] line as well, so value lines after one are still checked for syntax, though
    // ApplyActions then ignores them.
    in_section_ = true;
    actions_.push_back(std::move(action));
    return true;
  }

  // A quoted text starting at s[0] == '"'; advances s past the closing quote.
  bool ParseQuoted(std::string_view* s, std::string* out) {
    out->clear();
    // Starts behind the opening quote. On failure s is left where it was.
    size_t i = 1;
    while (i < s->size()) {
      char c = (*s)[i];
      if (c == '"') {
        s->remove_prefix(i + 1);
        return true;
      }
      if (c == '\\') {
        // A backslash as the last character has nothing to escape and is reported as a missing
        // closing quote.
        if (i + 1 >= s->size()) break;
        char e = (*s)[i + 1];
        if (e != '\\' && e != '"') return Fail(std::string("unknown escape \\") + e + " in a quoted text");
        out->push_back(e);
        i += 2;
        continue;
      }
      out->push_back(c);
      ++i;
    }
    return Fail("a quoted text has no closing quote");
  }

  // Hex byte list "01,02,..." that may continue on following lines after a trailing '\'.
  bool ParseHexList(std::string_view s, std::vector<uint8_t>* out) {
    std::string_view rest = TrimLeft(s);
    for (;;) {
      bool more_lines = false;
      // The continuation mark is removed before the bytes are read. In "01,02,\" the rest becomes
      // "01,02,", and the comma at its end is accepted only because more_lines is set. An empty
      // list is valid and gives a value with no bytes.
      if (!rest.empty() && rest.back() == '\\') {
        more_lines = true;
        rest = TrimRight(rest.substr(0, rest.size() - 1));
      }
      while (!rest.empty()) {
        rest = TrimLeft(rest);
        if (rest.size() < 2 || HexDigit(rest[0]) < 0 || HexDigit(rest[1]) < 0)
          return Fail("a byte list must hold two-digit hexadecimal numbers separated by commas");
        out->push_back(static_cast<uint8_t>(HexDigit(rest[0]) * 16 + HexDigit(rest[1])));
        rest = TrimLeft(rest.substr(2));
        if (rest.empty()) break;
        if (rest.front() != ',') return Fail("a byte list must hold two-digit hexadecimal numbers separated by commas");
        rest.remove_prefix(1);
        if (TrimLeft(rest).empty() && !more_lines) return Fail("a byte list ends with a comma");
      }
      if (!more_lines) return true;
      // Reading on through the same reader leaves LineEnded() describing the last continuation
      // line, which is what ParseValueLine tests afterwards.
      std::string_view next;
      if (!reader_.Next(&next)) return Fail("a byte list continues past the end of the file");
      rest = TrimLeft(next);
    }
  }

  bool ParseValueLine(std::string_view line) {
    if (!in_section_) return Fail("a value line comes before the first key line");
    RegAction action;
    std::string_view s = line;
    // '@' leaves value_name empty, which denotes the key's default value; a quoted empty name
    // gives the same.
    if (s.front() == '@') {
      s.remove_prefix(1);
    } else if (s.front() == '"') {
      if (!ParseQuoted(&s, &action.value_name)) return false;
      if (action.value_name.size() > kMaxValueNameLength) return Fail("a value name is longer than 16383 characters");
    } else {
      return Fail("a line must be a key line in [ ], a value line or a comment");
    }
    s = TrimLeft(s);
    if (s.empty() || s.front() != '=') return Fail("a value name must be followed by '='");
    s = TrimLeft(s.substr(1));
    // Tested before ParseData, which has no form for a bare '-'. A quoted "-" is still ordinary
    // text.
    if (s == "-") {
      action.kind = RegAction::Kind::kDeleteValue;
    } else {
      action.kind = RegAction::Kind::kSetValue;
      if (!ParseData(s, &action)) return false;
    }
    // A file cut inside its last value line would read as a shorter value ("dword:0" for
    // "dword:00001000", a byte list without its last bytes): a value ends with its line end.
    if (!reader_.LineEnded()) return Fail("the value line has no line end: the file ends inside it");
    actions_.push_back(std::move(action));
    return true;
  }

  bool ParseData(std::string_view s, RegAction* action) {
    if (!s.empty() && s.front() == '"') {
      std::string text;
      if (!ParseQuoted(&s, &text)) return false;
      if (!TrimLeft(s).empty()) return Fail("unexpected text after a quoted value");
      action->type = kRegSz;
      action->data.assign(text.begin(), text.end());
      // Stored text carries its NUL; FormatValueLine takes it off again.
      action->data.push_back(0);
      return true;
    }
    if (s.substr(0, 6) == "dword:") {
      std::string_view digits = s.substr(6);
      // Eight digits fill 32 bits exactly, so the sum below cannot overflow. Fewer digits are read
      // as if padded with zeros on the left.
      if (digits.empty() || digits.size() > 8) return Fail("a dword needs 1 to 8 hexadecimal digits");
      uint32_t number = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) return Fail("a dword needs 1 to 8 hexadecimal digits");
        number = number * 16 + static_cast<uint32_t>(d);
      }
      action->type = kRegDword;
      // Lowest byte first: dword:00001000 is stored as 00 10 00 00.
      for (int i = 0; i < 4; ++i) action->data.push_back(static_cast<uint8_t>(number >> (8 * i)));
      return true;
    }
    if (s.substr(0, 4) == "hex:") {
      action->type = kRegBinary;
      return ParseHexList(s.substr(4), &action->data);
    }
    if (s.substr(0, 4) == "hex(") {
      size_t close = s.find("):");
      // The digits start at index 4, so close == 4 means none and close == 12 means eight, the
      // most a 32-bit type can hold. "hex(7):" has close == 5.
      if (close == std::string_view::npos || close == 4 || close > 12)
        return Fail("a typed byte list must start hex(N):");
      uint32_t type = 0;
      for (char c : s.substr(4, close - 4)) {
        int d = HexDigit(c);
        if (d < 0) return Fail("a typed byte list must start hex(N): with N in hexadecimal");
        type = type * 16 + static_cast<uint32_t>(d);
      }
      action->type = type;
      return ParseHexList(s.substr(close + 2), &action->data);
    }
    return Fail("a value must be a quoted text, dword:, hex: or hex(N):");
  }

  LineReader reader_;
  std::string_view source_;
  std::string error_;
  bool in_section_ = false;
  std::vector<RegAction> actions_;
};

// Tells whether text survives a quoted form. Control characters, including a line break or an
// inner NUL, would not, so such data goes out as bytes. A lone NUL is the empty text and passes;
// no data at all does not.
bool IsPlainText(const std::vector<uint8_t>& data) {
  if (data.empty() || data.back() != 0) return false;
  return std::all_of(data.begin(), data.end() - 1, [](uint8_t b) { return b >= 0x20 && b != 0x7F; });
}

// The inverse of ParseQuoted: it escapes exactly the two characters that ParseQuoted accepts after
// a backslash.
void AppendQuoted(std::string* out, std::string_view text) {
  out->push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

void AppendHexList(std::string* out, const std::vector<uint8_t>& data) {
  static const char kDigits[] = "0123456789abcdef";
  // Columns count from the start of the current line, so the value name and the type prefix use up
  // part of the first line's width.
  size_t line_start = out->rfind('\n');
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  for (size_t i = 0; i < data.size(); ++i) {
    out->push_back(kDigits[data[i] >> 4]);
    out->push_back(kDigits[data[i] & 15]);
    // Leaving before the comma keeps the list from ending in one, which ParseHexList would refuse.
    if (i + 1 == data.size()) break;
    out->push_back(',');
    // After `"A"=hex:` (8 characters) the 23rd byte brings the line to 77, so the break comes
    // there. Continuation lines start at 2 for their indent and hold 25 bytes.
    if (out->size() - line_start >= kWrapColumn) {
      out->append("\\\n  ");
      line_start = out->size() - 2;
    }
  }
}

// Writes a key before its subkeys. Keys without values still get a section, or they would vanish
// at the next reading; only a root without values is left out, since it exists anyway.
void WriteSections(const RegNode& node, std::string* path, bool is_root, std::string* out) {
  if (!is_root || !node.values.empty()) {
    out->append("[").append(*path).append("]\n");
    for (const RegValue& value : node.values) out->append(FormatValueLine(value)).append("\n");
    out->append("\n");
  }
  for (const auto& [folded, child] : node.children) {
    // One path buffer serves the whole recursion: each child's name is appended, then cut off
    // again so that the next sibling starts from the parent's path.
    size_t length = path->size();
    path->append("\\").append(child->name);
    WriteSections(*child, path, false, out);
    path->resize(length);
  }
}

}  // namespace

std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

// Empty names are dropped, so "\A\\B\" gives A and B. An empty path gives an empty list, which
// means the root; nullopt is kept for names or paths over the limits.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> names;
  while (!path.empty()) {
    size_t cut = path.find('\\');
    std::string_view name = path.substr(0, cut);
    if (name.size() > kMaxKeyNameLength) return std::nullopt;
    if (!name.empty()) names.emplace_back(name);
    if (names.size() > kMaxKeyDepth) return std::nullopt;
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return names;
}

// The tree keeps ownership; the pointer is good until that child or a key above it is removed.
RegNode* RegNode::Child(std::string_view child_name) const {
  auto it = children.find(FoldName(child_name));
  return it == children.end() ? nullptr : it->second.get();
}

// Returns the existing child when the name differs only in case, and its first spelling stays:
// adding "foo" after "Foo" keeps "Foo".
RegNode& RegNode::AddChild(std::string_view child_name) {
  auto& slot = children[FoldName(child_name)];
  if (!slot) {
    slot = std::make_unique<RegNode>();
    slot->name = std::string(child_name);
  }
  return *slot;
}

// The node owns its children, so everything below the child goes with it.
bool RegNode::RemoveChild(std::string_view child_name) { return children.erase(FoldName(child_name)) != 0; }

const RegValue* RegNode::Value(std::string_view value_name) const {
  for (const RegValue& value : values)
    if (EqualFolded(value.name, value_name)) return &value;
  return nullptr;
}

RegValue* RegNode::Value(std::string_view value_name) {
  // Casting const away is allowed here because this object is itself not const.
  return const_cast<RegValue*>(static_cast<const RegNode*>(this)->Value(value_name));
}

// A value that exists keeps its place and its spelling; only type and data are replaced.
void RegNode::SetValue(std::string_view value_name, uint32_t type, std::vector<uint8_t> data) {
  RegValue* value = Value(value_name);
  if (!value) {
    values.push_back(RegValue{std::string(value_name), type, {}});
    // Taken after push_back, which may move the elements.
    value = &values.back();
  }
  value->type = type;
  value->data = std::move(data);
}

bool RegNode::RemoveValue(std::string_view value_name) {
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const RegValue& value) { return EqualFolded(value.name, value_name); });
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

// The actions own their strings and bytes, so they may outlive text and source.
std::optional<std::vector<RegAction>> ParseText(std::string_view text, std::string_view source, std::string* error) {
  return Parser(text, source).Run(error);
}

// Merges into the tree: keys and values not named by an action stay. Actions for the other scope
// are skipped, so a text that touches both needs one call per scope, each with its own root.
void ApplyActions(const std::vector<RegAction>& actions, RegistryScope scope, RegNode& root) {
  RegNode* current = nullptr;  // null: in another scope's section or under a deleted key
  for (const RegAction& action : actions) {
    switch (action.kind) {
      case RegAction::Kind::kOpenKey:
        // Cleared before the scope test; otherwise the values of a skipped section would land in
        // the key opened before it.
        current = nullptr;
        if (action.scope != scope) break;
        current = &root;
        for (const std::string& name : action.path) current = &current->AddChild(name);
        break;
      case RegAction::Kind::kDeleteKey: {
        // The key opened last may lie inside the subtree removed here, so its pointer must not be
        // kept.
        current = nullptr;
        if (action.scope != scope) break;
        RegNode* parent = &root;
        // Walks to the parent only: for A\B\C it looks up A, then B, and C is removed below. A
        // missing key on the way makes parent null, and the deletion does nothing.
        for (size_t i = 0; parent && i + 1 < action.path.size(); ++i) parent = parent->Child(action.path[i]);
        if (parent) parent->RemoveChild(action.path.back());
        break;
      }
      case RegAction::Kind::kSetValue:
        if (current) current->SetValue(action.value_name, action.type, action.data);
        break;
      case RegAction::Kind::kDeleteValue:
        if (current) current->RemoveValue(action.value_name);
        break;
    }
  }
}

// Returns the value without a final line end, which the caller must add because ParseValueLine
// refuses a value line that lacks one. A long byte list spans several lines.
std::string FormatValueLine(const RegValue& value) {
  std::string line;
  if (value.name.empty()) {
    line = "@";
  } else {
    AppendQuoted(&line, value.name);
  }
  line.push_back('=');
  // Only kRegSz is written quoted, since ParseData gives quoted text that type. Expandable text
  // goes out as hex(2): to keep its type.
  if (value.type == kRegSz && IsPlainText(value.data)) {
    AppendQuoted(&line, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
  } else if (value.type == kRegDword && value.data.size() == 4) {
    uint32_t number = 0;
    // Starts from the highest byte: 00 10 00 00 becomes 0x1000 and prints as dword:00001000.
    for (int i = 3; i >= 0; --i) number = number << 8 | value.data[static_cast<size_t>(i)];
    char digits[16];
    std::snprintf(digits, sizeof digits, "dword:%08x", number);
    line.append(digits);
  } else {
    if (value.type == kRegBinary) {
      line.append("hex:");
    } else {
      char prefix[24];
      std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
      line.append(prefix);
    }
    AppendHexList(&line, value.data);
  }
  return line;
}

// path must be where node sits in the scope, because it is put in front of every section name; an
// empty path marks node as the root. A root with no values or subkeys gives just the header, which
// ParseText accepts as a text with no actions.
std::string WriteText(const RegNode& node, RegistryScope scope, std::string_view path) {
  std::string out(kHeader);
  out.append("\n\n");
  std::string full(RegistryRootName(scope));
  if (!path.empty()) full.append("\\").append(path);
  WriteSections(node, &full, path.empty(), &out);
  return out;
}

}  // namespace zep::platform::registry_format
