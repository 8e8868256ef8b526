// Every constant a program can see against an independent list of the platform's values: the
// cross-compiler's headers (Debian's mingw-w64-x86-64-dev), read at test time. Nothing is
// copied from them; a name defined there under several conditions matches when one of its
// definitions does.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/message_box.h"
#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/gdi_constants.h"
#include "platform/window/keys.h"
#include "platform/window/menu_flags.h"
#include "platform/window/messages.h"
#include "platform/window/metrics.h"
#include "platform/window/styles.h"
#include "platform/window/window_codes.h"

namespace zep::window {
namespace {

// If this directory is absent no file opens, the map stays empty and the test skips instead of
// failing.
constexpr const char* kOracleDir = "/usr/share/mingw-w64/include";

using Definitions = std::multimap<std::string, std::string>;

// Reads the headers as plain text without evaluating #if or #ifdef, so a name defined in both
// branches of a condition yields two entries. The multimap keeps them in reading order: the three
// files in turn, each from top to bottom.
Definitions ReadDefinitions() {
  Definitions defs;
  for (const char* file : {"winuser.h", "wingdi.h", "commctrl.h"}) {
    std::ifstream in(std::string(kOracleDir) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string hash, name;
      s >> hash;
      // Only lines whose first token is exactly "#define" count. The token read skips leading
      // blanks, so an indented define is still found.
      if (hash != "#define") continue;
      s >> name;
      // The name is read up to the next blank, so "X(a)" carries its bracket here, while "X (1)"
      // gives the name X and leaves "(1)" as its value.
      if (name.find('(') != std::string::npos) continue;  // a macro with arguments
      std::string value;
      std::getline(s, value);
      // A trailing comment has to go, because Eval rejects a text it cannot consume to the end.
      if (auto c = value.find("/*"); c != std::string::npos) value.resize(c);
      defs.emplace(name, value);
    }
  }
  return defs;
}

// A small evaluator for the values there: numbers, names, casts, MAKEINTRESOURCE, | + - ~ <<.
class Evaluator {
 public:
  // Keeps a reference, so the definitions must outlive the evaluator, and entries added to them
  // later are seen by the next call.
  explicit Evaluator(const Definitions& defs) : defs_(defs) {}
  // Gives one value for each definition of the name that can be evaluated, in the order they were
  // read. An unknown name and a name whose definitions all fail both give an empty result.
  std::vector<int64_t> All(const std::string& name, int depth = 0) {
    std::vector<int64_t> out;
    auto [from, to] = defs_.equal_range(name);
    for (auto it = from; it != to; ++it) {
      if (auto v = Eval(it->second, depth)) out.push_back(*v);
    }
    return out;
  }

 private:
  // Parses by recursive descent: Or calls Sum, Sum calls Unary, and Unary goes back to Or for
  // brackets or to All for a name. Each level returns nullopt on failure, and that passes up
  // unchanged.
  std::optional<int64_t> Eval(const std::string& text, int depth) {
    // Ends names that refer to themselves: "#define X X" would otherwise recurse forever. Depth
    // counts names followed, not brackets.
    if (depth > 20) return std::nullopt;
    text_ = text;
    pos_ = 0;
    depth_ = depth;
    auto v = Or();
    Skip();
    // Left-over text means an operator or form this grammar lacks, so the definition is dropped
    // rather than given the value of its first part.
    if (!v || pos_ != text_.size()) return std::nullopt;
    return v;
  }
  void Skip() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  // The loosest level: "1 << 4 | 3" takes 16 from Sum, then 3, and gives 19.
  std::optional<int64_t> Or() {
    auto v = Sum();
    for (;;) {
      Skip();
      if (!v || pos_ >= text_.size() || text_[pos_] != '|') return v;
      ++pos_;
      auto r = Sum();
      if (!r) return std::nullopt;
      v = *v | *r;
    }
  }
  // Handles <<, + and - at one level, strictly from left to right. Any other character, including
  // '|', is left unread for the caller to judge.
  std::optional<int64_t> Sum() {
    auto v = Unary();
    for (;;) {
      Skip();
      if (!v || pos_ >= text_.size()) return v;
      char op = text_[pos_];
      if (op == '<' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '<') {
        pos_ += 2;
        auto r = Unary();
        if (!r) return std::nullopt;
        v = *v << *r;
      } else if (op == '+' || op == '-') {
        ++pos_;
        auto r = Unary();
        if (!r) return std::nullopt;
        v = op == '+' ? *v + *r : *v - *r;
      } else {
        return v;
      }
    }
  }
  std::optional<int64_t> Unary() {
    Skip();
    if (pos_ >= text_.size()) return std::nullopt;
    char c = text_[pos_];
    // The comma moves past the sign before Unary reads the operand. The sign binds to that operand
    // alone, so "-1 - 2" is -3.
    if (c == '-') return ++pos_, Negate(Unary());
    if (c == '~') {
      ++pos_;
      auto v = Unary();
      return v ? std::optional<int64_t>(~*v) : std::nullopt;
    }
    if (c == '(') {
      ++pos_;
      // Whether a bracket opens a cast or an expression shows only after the word inside it, so
      // the position is kept to go back to.
      size_t save = pos_;
      std::string word = Word();
      Skip();
      // A cast: (TYPE) or (TYPE*) followed by a value.
      static const char* casts[] = {"HWND", "DWORD", "LONG", "int", "WORD", "UINT", "ULONG_PTR", "LPSTR", "LPTSTR", "HANDLE", "LPWSTR", "WPARAM"};
      for (const char* t : casts) {
        if (word == t && pos_ < text_.size() && text_[pos_] == ')') {
          ++pos_;
          // The cast's type is dropped and nothing is narrowed: "(DWORD)-1" stays -1 in 64 bits.
          // The test makes up for this by comparing 32 bits only.
          return Unary();
        }
      }
      pos_ = save;
      auto v = Or();
      Skip();
      if (pos_ >= text_.size() || text_[pos_] != ')') return std::nullopt;
      ++pos_;
      return v;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t used = 0;
      // Base 0 lets the prefix choose: 0x10 is 16, 010 is 8 and 10 is 10. The suffix letters are
      // skipped next, since stoll stops at them.
      int64_t v = std::stoll(text_.substr(pos_), &used, 0);
      pos_ += used;
      while (pos_ < text_.size() && (text_[pos_] == 'L' || text_[pos_] == 'U' || text_[pos_] == 'l' || text_[pos_] == 'u')) ++pos_;
      return v;
    }
    std::string word = Word();
    if (word.empty()) return std::nullopt;
    // These take an argument, so ReadDefinitions never stores them. They are handled here by
    // passing through the bracketed value that follows.
    if (word == "MAKEINTRESOURCE" || word == "MAKEINTRESOURCEA" || word == "__MSABI_LONG") {
      Skip();
      if (pos_ >= text_.size() || text_[pos_] != '(') return std::nullopt;
      return Unary();
    }
    // All runs Eval on this same object and overwrites the text, position and depth. Without
    // saving and restoring them, the rest of the outer expression would be lost after the first
    // name.
    std::string saveText = text_;
    size_t savePos = pos_;
    int saveDepth = depth_;
    auto values = All(word, depth_ + 1);
    text_ = saveText, pos_ = savePos, depth_ = saveDepth;
    if (values.empty()) return std::nullopt;
    // Inside an expression a name needs one value, so the last definition that evaluates is used.
    // Only the name asked for at the top gets all its alternatives.
    return values.back();
  }
  static std::optional<int64_t> Negate(std::optional<int64_t> v) { return v ? std::optional<int64_t>(-*v) : std::nullopt; }
  std::string Word() {
    Skip();
    size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // The four members below are the cursor of the one definition being parsed; Eval resets the last
  // three at each start.
  const Definitions& defs_;
  std::string text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

struct Constant {
  const char* name;
  int64_t value;
};

// The name is both turned into text, to look it up in the headers, and used as an expression, to
// get this program's value. A qualified name such as platform::MB_OK would become text with its
// qualifier, which is why those rows are written out by hand.
#define ZEP_CONSTANT_ROW(name, value) {#name, static_cast<int64_t>(name)},
const Constant kConstants[] = {
    ZEP_WINDOW_MESSAGES(ZEP_CONSTANT_ROW) ZEP_FIRST_LAST_MESSAGES(ZEP_CONSTANT_ROW)
    ZEP_WINDOW_STYLES(ZEP_CONSTANT_ROW) ZEP_EXTENDED_STYLES(ZEP_CONSTANT_ROW) ZEP_CLASS_STYLES(ZEP_CONSTANT_ROW)
    ZEP_VIRTUAL_KEYS(ZEP_CONSTANT_ROW) ZEP_MOUSE_KEY_STATES(ZEP_CONSTANT_ROW)
    ZEP_SYSTEM_METRICS(ZEP_CONSTANT_ROW) ZEP_SYSTEM_COLOURS(ZEP_CONSTANT_ROW)
    ZEP_SHOW_COMMANDS(ZEP_CONSTANT_ROW) ZEP_WINDOW_RELATIONS(ZEP_CONSTANT_ROW) ZEP_WINDOW_LONGS(ZEP_CONSTANT_ROW)
    ZEP_HIT_TEST_CODES(ZEP_CONSTANT_ROW) ZEP_ACTIVATION_CODES(ZEP_CONSTANT_ROW) ZEP_POSITION_FLAGS(ZEP_CONSTANT_ROW)
    ZEP_REDRAW_FLAGS(ZEP_CONSTANT_ROW) ZEP_QUEUE_FLAGS(ZEP_CONSTANT_ROW) ZEP_HOOK_KINDS(ZEP_CONSTANT_ROW)
    ZEP_SYSTEM_COMMANDS(ZEP_CONSTANT_ROW) ZEP_SPECIAL_WINDOWS(ZEP_CONSTANT_ROW)
    ZEP_PEN_STYLES(ZEP_CONSTANT_ROW) ZEP_BRUSH_STYLES(ZEP_CONSTANT_ROW) ZEP_MAPPING_MODES(ZEP_CONSTANT_ROW)
    ZEP_RASTER_OPERATIONS(ZEP_CONSTANT_ROW) ZEP_BACKGROUND_MODES(ZEP_CONSTANT_ROW)
    ZEP_DRAW_TEXT_FORMATS(ZEP_CONSTANT_ROW) ZEP_FONT_WEIGHTS(ZEP_CONSTANT_ROW) ZEP_STOCK_OBJECTS(ZEP_CONSTANT_ROW)
    ZEP_DEVICE_CAPS(ZEP_CONSTANT_ROW) ZEP_RESOURCE_IDS(ZEP_CONSTANT_ROW)
    ZEP_MENU_FLAGS(ZEP_CONSTANT_ROW) ZEP_TRACK_POPUP_FLAGS(ZEP_CONSTANT_ROW) ZEP_DIALOG_CODES(ZEP_CONSTANT_ROW)
    ZEP_DIALOG_HELPER_MESSAGES(ZEP_CONSTANT_ROW)
    ZEP_BUTTON_CODES(ZEP_CONSTANT_ROW) ZEP_EDIT_CODES(ZEP_CONSTANT_ROW) ZEP_LIST_BOX_CODES(ZEP_CONSTANT_ROW)
    ZEP_LIST_BOX_ANSWERS(ZEP_CONSTANT_ROW) ZEP_COMBO_BOX_CODES(ZEP_CONSTANT_ROW) ZEP_COMBO_BOX_ANSWERS(ZEP_CONSTANT_ROW)
    ZEP_SCROLL_BAR_CODES(ZEP_CONSTANT_ROW) ZEP_STATIC_CODES(ZEP_CONSTANT_ROW)
    ZEP_COMMON_STYLES(ZEP_CONSTANT_ROW) ZEP_PROGRESS_CODES(ZEP_CONSTANT_ROW) ZEP_TRACK_BAR_CODES(ZEP_CONSTANT_ROW)
    ZEP_UP_DOWN_CODES(ZEP_CONSTANT_ROW) ZEP_STATUS_BAR_CODES(ZEP_CONSTANT_ROW) ZEP_TAB_CODES(ZEP_CONSTANT_ROW)
    ZEP_TOOLBAR_CODES(ZEP_CONSTANT_ROW) ZEP_HEADER_CODES(ZEP_CONSTANT_ROW) ZEP_ANIMATE_CODES(ZEP_CONSTANT_ROW)
    ZEP_DATE_CODES(ZEP_CONSTANT_ROW) ZEP_TOOLTIP_CODES(ZEP_CONSTANT_ROW) ZEP_NOTIFY_CODES(ZEP_CONSTANT_ROW)
    // The message box's flags and answers live with the platform's headless box.
    {"MB_OK", platform::MB_OK}, {"MB_OKCANCEL", platform::MB_OKCANCEL},
    {"MB_ABORTRETRYIGNORE", platform::MB_ABORTRETRYIGNORE}, {"MB_YESNOCANCEL", platform::MB_YESNOCANCEL},
    {"MB_YESNO", platform::MB_YESNO}, {"MB_RETRYCANCEL", platform::MB_RETRYCANCEL},
    {"MB_CANCELTRYCONTINUE", platform::MB_CANCELTRYCONTINUE}, {"MB_ICONERROR", platform::MB_ICONERROR},
    {"MB_ICONQUESTION", platform::MB_ICONQUESTION}, {"MB_ICONWARNING", platform::MB_ICONWARNING},
    {"MB_ICONINFORMATION", platform::MB_ICONINFORMATION}, {"MB_DEFBUTTON2", platform::MB_DEFBUTTON2},
    {"MB_DEFBUTTON3", platform::MB_DEFBUTTON3}, {"MB_DEFBUTTON4", platform::MB_DEFBUTTON4},
    {"MB_SETFOREGROUND", platform::MB_SETFOREGROUND}, {"MB_TOPMOST", platform::MB_TOPMOST},
    {"IDOK", platform::IDOK}, {"IDCANCEL", platform::IDCANCEL}, {"IDABORT", platform::IDABORT},
    {"IDRETRY", platform::IDRETRY}, {"IDIGNORE", platform::IDIGNORE}, {"IDYES", platform::IDYES},
    {"IDNO", platform::IDNO}, {"IDTRYAGAIN", platform::IDTRYAGAIN}, {"IDCONTINUE", platform::IDCONTINUE},
};
#undef ZEP_CONSTANT_ROW

// Uses EXPECT, not ASSERT, so one run reports every constant that differs.
TEST(WindowConstants, EveryConstantHasThePlatformsValue) {
  Definitions defs = ReadDefinitions();
  if (defs.empty()) GTEST_SKIP() << "the cross-compiler's headers are not installed (scripts/install-deps)";
  Evaluator eval(defs);
  // Where the list itself is wrong, the platform's documented value stands: the list builds
  // MCN_GETDAYSTATE from the newer first code with the older offset (-743 instead of -747).
  defs.emplace("MCN_GETDAYSTATE", "(0U-747U)");
  for (const Constant& c : kConstants) {
    auto values = eval.All(c.name);
    // This also fails for a name the headers do define, when none of its definitions can be
    // evaluated.
    EXPECT_FALSE(values.empty()) << c.name << " is not in the list";
    if (values.empty()) continue;
    bool match = false;
    // Only the low 32 bits are compared, because signedness may differ between the two sides: -1
    // and 0xFFFFFFFF are different as int64_t but the same here.
    for (int64_t v : values) match |= static_cast<uint32_t>(v) == static_cast<uint32_t>(c.value);
    EXPECT_TRUE(match) << c.name << " = 0x" << std::hex << c.value << ", the list has 0x" << values.front();
  }
}

}  // namespace
}  // namespace zep::window
