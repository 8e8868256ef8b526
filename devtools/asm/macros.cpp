/*
 * Expands statements in the style of COBOL, such as MOVE, IF or ADD, into runs of plain
 * instructions handed to the host. ExpandMacro makes a short-lived MacroExpander, whose Macro
 * method picks a handler by mnemonic. The handlers classify their operands, bring numbers into
 * accumulator A0, A1 or A2 by class (0 binary, 1 packed, 2 display), combine them there and store
 * the result. Some paths need scratch storage, for which ImageItem adds records to the program, so
 * expansion has to come before the records are laid out.
 */
#include "devtools/asm/macros.h"

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "devtools/asm/text.h"

namespace kvasm::assembly {
namespace {

class MacroExpander {
 public:
  MacroExpander(MacroHost& host, int line) : host_(host), line_(line) {}

  // True means that the statement was expanded. False means that nothing was emitted and the text
  // is no macro. The mnemonic is compared as given and has to be in upper case, while keywords
  // inside rest match in either case.
  bool Macro(Program& p, const std::string& mnem, const std::string& rest) {
    if (mnem == "STOP" && Upper(rest) == "RUN") {
      Emit(p, "STOPRUN", {});
      return true;
    }
    if (mnem == "DISPLAY") {
      // DISPLAY operand, ... [FLAGS value]: begin, one load and execute per operand.
      std::string body = rest;
      std::string flags = "0x46000000";
      auto up = Upper(body);
      // The upper case copy serves only for the search; its positions are used to cut body, whose
      // quoted texts must keep their case. The last FLAGS is taken, as the clause closes the
      // statement, and 7 is the length of the keyword with its blanks.
      size_t fpos = up.rfind(" FLAGS ");
      if (fpos != std::string::npos) {
        flags = Trim(body.substr(fpos + 7));
        body = body.substr(0, fpos);
      }
      Emit(p, "DSPBEGIN", {flags});
      for (const auto& o : SplitOperands(body)) {
        if (IsQuoted(o))
          Emit(p, "LOADSL", {o});
        else
          Emit(p, "LOADS", {o});
        Emit(p, "DSPEXEC", {});
      }
      return true;
    }
    // Only a quoted program name makes this a macro, and without USING it must be the sole
    // operand. Any other CALL falls through to the final false.
    if (mnem == "CALL" && !rest.empty() && (rest[0] == '"' || rest[0] == '\'') &&
        (Upper(rest).find(" USING ") != std::string::npos || SplitOperands(rest).size() == 1)) {
      // CALL "NAME" [USING a, b, ...]: the name goes to the sending operand.
      auto up = Upper(rest);
      size_t using_at = up.find(" USING ");
      std::string name = Trim(using_at == std::string::npos ? rest : rest.substr(0, using_at));
      std::vector<std::string> args;
      if (using_at != std::string::npos) args = SplitOperands(rest.substr(using_at + 7));
      Emit(p, "LOADSL", {name});
      Emit(p, "CALL", args);
      return true;
    }
    if (mnem == "ACCEPT") {
      // ACCEPT item [FLAGS value]: begin, load the receiving item, execute.
      std::string body = rest;
      std::string flags = "0x80802000";  // line mode; bits 31 and 23 announce the later bytes
      auto up = Upper(body);
      size_t fpos = up.rfind(" FLAGS ");
      if (fpos != std::string::npos) {
        flags = Trim(body.substr(fpos + 7));
        body = body.substr(0, fpos);
      }
      Emit(p, "ACCBEGIN", {flags});
      Emit(p, "LOADR", {Trim(body)});
      Emit(p, "ACCEXEC", {});
      return true;
    }
    if (mnem == "MOVE") return MoveMacro(p, rest), true;
    if (mnem == "IF") return IfMacro(p, rest), true;
    if (mnem == "ADD" || mnem == "SUBTRACT" || mnem == "MULTIPLY" || mnem == "DIVIDE" || mnem == "COMPUTE") {
      // ADD a TO b is also the ADD family mnemonic with one operand: a macro needs a keyword.
      if (mnem == "ADD" && SplitWords(rest).size() < 3) return false;
      ArithmeticMacro(p, mnem, rest);
      return true;
    }
    return false;
  }

 private:
  void Emit(Program& p, const std::string& mnem, const std::vector<std::string>& operands) {
    host_.Emit(p, mnem, operands);
  }

  Item* NewItem(Program& p, const std::string& name, int level) { return host_.NewItem(p, name, level); }

  Item* FindItem(Program& p, const std::string& name) { return assembly::FindItem(p, name, line_); }

  // What the handlers need to know of an operand. kind decides the instructions, and item stays
  // null for literals and figurative constants. digits, scale and acc matter only for the two
  // numeric kinds, where acc 0, 1 or 2 stands for A0, A1 or A2. Accumulator images keep digits and
  // scale at 0.
  struct MacroOperand {
    enum Kind { Literal, Figurative, AllLiteral, Alnum, AlnumEdited, Group, NumericEdited, Numeric } kind = Alnum;
    std::string text;  // the item name or the literal as written
    Item* item = nullptr;
    int acc = 2;  // accumulator class of a numeric or numeric-edited item
    unsigned digits = 0;
    int scale = 0;
    bool justified = false;
    bool truncating = false;  // a binary item whose stores keep only its digits
    char fill = 0;            // a figurative constant's character
    bool IsNumber() const { return kind == Numeric || kind == NumericEdited; }
  };

  // Other words need an empty result of their own, because LOW-VALUE itself maps to the character
  // with code 0.
  static std::optional<char> FigurativeChar(const std::string& word) {
    static const std::map<std::string, char> figuratives = {
        {"SPACE", ' '},       {"SPACES", ' '},        {"ZERO", '0'},           {"ZEROS", '0'},
        {"ZEROES", '0'},      {"HIGH-VALUE", '\xFF'}, {"HIGH-VALUES", '\xFF'}, {"LOW-VALUE", '\0'},
        {"LOW-VALUES", '\0'}, {"QUOTE", '"'},         {"QUOTES", '"'}};
    auto f = figuratives.find(Upper(word));
    if (f == figuratives.end()) return std::nullopt;
    return f->second;
  }

  // Goes from text to item: quoted literals, ALL literals and figurative constants are settled
  // first, so such words are never looked up as items. For an item, group, usage and picture then
  // decide in that order.
  MacroOperand ClassifyOperand(Program& p, const std::string& written) {
    MacroOperand o;
    o.text = Trim(written);
    if (IsQuoted(o.text)) {
      o.kind = MacroOperand::Literal;
      return o;
    }
    std::string u = Upper(o.text);
    if (u.rfind("ALL ", 0) == 0) {
      o.text = Trim(o.text.substr(4));
      if (!IsQuoted(o.text)) Fail(line_, "ALL needs a literal");
      o.kind = MacroOperand::AllLiteral;
      return o;
    }
    if (auto fill = FigurativeChar(u)) {
      o.kind = MacroOperand::Figurative;
      o.fill = *fill;
      return o;
    }
    o.text = u;
    o.item = FindItem(p, u);
    const Item& it = *o.item;
    if (it.IsGroup()) {
      o.kind = MacroOperand::Group;
      return o;
    }
    const std::string& usage = it.usage;
    if (usage == "ACC-BINARY" || usage == "ACC-PACKED" || usage == "ACC-DISPLAY") {
      o.kind = MacroOperand::Numeric;
      o.acc = usage == "ACC-BINARY" ? 0 : usage == "ACC-PACKED" ? 1 : 2;
      return o;
    }
    if (usage == "POINTER" || usage == "INDEX") Fail(line_, "no statement macro for the " + usage + " item " + u);
    const std::string e = it.pic.empty() ? "" : ExpandPicture(it.pic);
    if (e.empty()) Fail(line_, "elementary item " + u + " needs a picture");
    if (e.find_first_not_of("S9VP") == std::string::npos) {
      const NumericShape shape = ShapeOfNumericPicture(e, it.pic, line_);
      o.kind = MacroOperand::Numeric;
      o.digits = shape.digits;
      o.scale = shape.scale;
      static const std::set<std::string> binary = {"COMP", "COMP-4", "BINARY", "COMPUTATIONAL", "NBS", "NBU"};
      static const std::set<std::string> native = {"COMP-5", "NATIVE", "NBSN", "NBUN"};
      static const std::set<std::string> packed = {"COMP-3", "PACKED-DECIMAL", "COMP-6", "NPP", "NPS", "NPU"};
      // Usages found in none of the sets, such as DISPLAY, keep the default class 2.
      if (binary.count(usage) || native.count(usage))
        o.acc = 0;
      else if (packed.count(usage))
        o.acc = 1;
      // COMP-5 and the other native usages work in A0 as well, but they are not marked for
      // truncation to their digits.
      o.truncating = binary.count(usage) > 0;
      return o;
    }
    if (e.find_first_not_of("XA9") == std::string::npos) {
      o.kind = MacroOperand::Alnum;
      o.justified = it.justified;
      return o;
    }
    if (e.find_first_of("XA") != std::string::npos) {
      o.kind = MacroOperand::AlnumEdited;
      return o;
    }
    // What remains is a picture such as ZZ9.99. It is compiled here only for its digits and scale,
    // and the class stays 2.
    o.kind = MacroOperand::NumericEdited;
    CompileNumericPicture(e, &o.digits, &o.scale);
    return o;
  }

  // An image's descriptor gives its length only through a prefix counting 256-byte units.
  static constexpr int64_t kImageItemLength = 256;

  // An accumulator image record of the program, with its display, packed and binary readings;
  // slot 0 serves the moves into A0, the others hold COMPUTE and REMAINDER intermediates.
  std::string ImageItem(Program& p, unsigned slot, int acc) {
    static const char* const suffix[3] = {"B", "P", "D"};
    static const char* const usage[3] = {"ACC-BINARY", "ACC-PACKED", "ACC-DISPLAY"};
    const std::string base = "IMG$" + std::to_string(slot);
    // The D name stands for all three readings: once it exists, later calls create nothing and
    // just return a name, such as IMG$1D for slot 1 and class 2.
    if (!p.item_names.count(base + "D")) {
      // D comes first, as P and B redefine it and a redefined record has to be placed before those
      // that name it. All three share the same bytes, so a value can be stored through one usage
      // and loaded through another.
      for (int k = 2; k >= 0; --k) {
        Item* img = NewItem(p, base + suffix[k], 1);
        img->area = Item::Area::Working;
        img->usage = usage[k];
        img->size_override = kImageItemLength;
        if (k != 2) img->redefines = base + "D";
        p.records.push_back(img);
      }
    }
    return base + suffix[acc];
  }

  static std::string Acc(int k) { return "A" + std::to_string(k); }

  // Brings the value in the first accumulator of class `from` into that of class `to`.
  void TransferAccumulator(Program& p, int from, int to) {
    if (from == to) return;
    // A0 is reached through memory: from class 2 this stores into IMG$0D and loads IMG$0B. The
    // other directions take a single copy instruction.
    if (to == 0) {
      Emit(p, "STOREA", {ImageItem(p, 0, from)});
      Emit(p, "LOADA", {ImageItem(p, 0, 0)});
      return;
    }
    if (from == 0)
      Emit(p, to == 1 ? "CPA1A0" : "CPA2A0", {});
    else if (from == 1)
      Emit(p, "CPA2A1", {});
    else
      Emit(p, "CPA1A2", {});
  }

  // LOADA brings the value into the accumulator of the item's own class, and the transfer takes it
  // on to work. Whatever work held is lost, so this starts a calculation; further operands come in
  // through Combine.
  void LoadNumber(Program& p, const MacroOperand& o, int work) {
    if (!o.IsNumber()) Fail(line_, o.text + " is not numeric");
    Emit(p, "LOADA", {o.text});
    TransferAccumulator(p, o.acc, work);
  }

  // work op= item, for op ADD, SUB, MUL or DIV (DIV with its exponent operand).
  void Combine(Program& p, const std::string& op, const MacroOperand& o, int work, int div_exponent = 0) {
    if (!o.IsNumber()) Fail(line_, o.text + " is not numeric");
    std::vector<std::string> operands;
    if (op == "DIV") operands.push_back(std::to_string(div_exponent));
    if (o.acc == work) {
      operands.push_back(o.text);
      Emit(p, op, operands);
      return;
    }
    // With mixed classes the item is of class 0 or 1, so loading it leaves the running value in A2
    // alone, and a copy in A5 then serves as the operand. CommonClass picks 2 for mixed operands,
    // which is what makes this condition hold.
    if (work != 2) Fail(line_, "mixed operands are combined in A2");
    Emit(p, "LOADA", {o.text});
    Emit(p, o.acc == 0 ? "CPA5A0" : "CPA5A1", {});
    Emit(p, op + "A2A5", operands);
  }

  struct Receiver {
    MacroOperand item;
    bool rounded = false;
  };

  struct SizeClause {
    std::string on_error, no_error;  // labels; both empty: no size test
    bool Any() const { return !on_error.empty() || !no_error.empty(); }
  };

  // Stores the value of the work accumulator into the receiver, rounded when asked; with a size
  // clause through the size-error store, else truncating binary items to their digits.
  void StoreNumber(Program& p, int work, const Receiver& r, const SizeClause& size) {
    const MacroOperand& d = r.item;
    if (!d.IsNumber()) Fail(line_, d.text + " cannot receive a numeric result");
    // The change of class comes first, because ROUND and the stores below work on the accumulator
    // of the receiver's class.
    TransferAccumulator(p, work, d.acc);
    if (r.rounded) Emit(p, "ROUND", {Acc(d.acc), std::to_string(d.scale)});
    // With a size clause the branch follows STOREZ directly, so that it tests the outcome of that
    // store. The truncation and the plain store are skipped.
    if (size.Any()) {
      Emit(p, "STOREZ", {d.text});
      if (!size.on_error.empty())
        Emit(p, "BSIZE", {size.on_error});
      else
        Emit(p, "BNSIZE", {size.no_error});
      return;
    }
    if (d.truncating) Emit(p, "TRUNCA1", {std::to_string(d.scale), std::to_string(d.digits)});
    Emit(p, "STOREA", {d.text});
  }

  // The class shared by all numeric operands, or 2 when they differ or none is numeric: two packed
  // items give 1, a packed and a binary one give 2. Nonnumeric operands are passed over here and
  // rejected when they are loaded, combined or stored.
  static int CommonClass(const std::vector<MacroOperand>& operands) {
    int k = -1;
    for (const auto& o : operands) {
      if (!o.IsNumber()) continue;
      if (k == -1)
        k = o.acc;
      else if (k != o.acc)
        return 2;
    }
    return k == -1 ? 2 : k;
  }

  // Sorts moves by receiver: a numeric one is filled from an accumulator, while the others work
  // with a sending and a receiving operand.
  void MoveMacro(Program& p, const std::string& rest) {
    const std::string up = Upper(rest);
    const size_t to = up.find(" TO ");
    if (to == std::string::npos) Fail(line_, "MOVE source TO target");
    const MacroOperand src = ClassifyOperand(p, rest.substr(0, to));
    const MacroOperand dst = ClassifyOperand(p, rest.substr(to + 4));
    using K = MacroOperand;
    if (dst.kind == K::Literal || dst.kind == K::Figurative || dst.kind == K::AllLiteral)
      Fail(line_, "MOVE needs an item to receive");
    const bool numeric_target = dst.IsNumber();
    if (numeric_target && (src.kind == K::Numeric || src.kind == K::NumericEdited)) {
      // Numeric (or de-edited) value to a numeric or edited item.
      LoadNumber(p, src, src.acc);
      StoreNumber(p, src.acc, {dst, false}, {});
      return;
    }
    if (numeric_target) {
      // Of the figurative constants only ZERO can become a number. The rest, as well as ALL
      // literals and edited alphanumeric items, end in the Fail below.
      if (src.kind == K::Figurative && src.fill == '0') {
        // MOVE ZERO: the digits of nothing are zeros.
        Emit(p, "LOADSL", {"\"0\""});
      } else if (src.kind == K::Literal) {
        Emit(p, "LOADSL", {src.text});
      } else if (src.kind == K::Alnum || src.kind == K::Group) {
        Emit(p, "LOADS", {src.text});
      } else {
        Fail(line_, "no MOVE of " + src.text + " to the numeric item " + dst.text);
      }
      // An alphanumeric source is read as an unsigned integer.
      Emit(p, "A2DIGITS", {});
      StoreNumber(p, 2, {dst, false}, {});
      return;
    }
    // Alphanumeric, alphanumeric edited or group receiver.
    if (dst.kind == K::NumericEdited) Fail(line_, "unexpected receiver " + dst.text);
    const bool edited = dst.kind == K::AlnumEdited;
    if (src.kind == K::Figurative) {
      // A figurative constant needs no sending operand. Its character is passed as a decimal code,
      // 32 for SPACE; the cast to uint8_t makes HIGH-VALUE 255 where a signed char would give -1.
      Emit(p, "LOADR", {dst.text});
      Emit(p, edited ? "EDFILL" : "FILLR", {std::to_string(static_cast<uint8_t>(src.fill))});
      return;
    }
    if (src.kind == K::AllLiteral) {
      Emit(p, "LOADSL", {src.text});
      Emit(p, "LOADR", {dst.text});
      Emit(p, edited ? "EDALL" : "FILLRS", {});
      return;
    }
    // A numeric source is turned into digits only if the receiver is no group and the source is no
    // accumulator image. In those two cases it is sent as it is through LOADS.
    if (src.kind == K::Literal)
      Emit(p, "LOADSL", {src.text});
    else if (src.kind == K::Numeric && dst.kind != K::Group && src.item->usage.rfind("ACC-", 0) != 0) {
      // A numeric integer sent to an alphanumeric item: its digits, without the sign (a group
      // receives the bytes as they are).
      LoadNumber(p, src, 2);
      Emit(p, "DIGITS", {});
    } else
      Emit(p, "LOADS", {src.text});
    Emit(p, "LOADR", {dst.text});
    if (edited)
      Emit(p, "EDMOVE", {});
    else if (dst.justified && dst.kind != K::Group)
      Emit(p, "MOVRJ", {});
    else
      Emit(p, "MOVRS", {});
  }

  // IF a relation b ELSE label: goes to label when the condition is false. Relations: =, <, >,
  // <=, >=, <>, NOT =, NOT <, NOT > (or EQUAL, LESS, GREATER); also a [NOT] POSITIVE, NEGATIVE,
  // ZERO, NUMERIC, ALPHABETIC.
  void IfMacro(Program& p, const std::string& rest) {
    // Emits a comparison or test and then one branch to label for the false case, so the true case
    // runs on into the next statement: IF A < B ELSE L ends in BNLT L. The last ELSE splits off
    // the label.
    const std::string up = Upper(rest);
    const size_t else_at = up.rfind(" ELSE ");
    if (else_at == std::string::npos) Fail(line_, "IF condition ELSE label");
    const std::string label = Trim(rest.substr(else_at + 6));
    std::vector<std::string> words = SplitWords(rest.substr(0, else_at));
    // Find the relation: the first word that is an operator (outside the operands).
    static const std::map<std::string, char> relations = {{"=", '='},     {"<", '<'},    {">", '>'},
                                                          {"<=", 'l'},    {">=", 'g'},   {"<>", 'n'},
                                                          {"EQUAL", '='}, {"LESS", '<'}, {"GREATER", '>'}};
    size_t at = 0;
    bool negate = false;
    char rel = 0;
    // Stops with at on the relation word. IS is skipped, and each NOT behind the first word flips
    // negate, so two of them cancel out.
    for (; at < words.size(); ++at) {
      std::string w = Upper(words[at]);
      if (w == "IS") continue;
      if (w == "NOT" && at > 0) {
        negate = !negate;
        continue;
      }
      if (relations.count(w) || w == "POSITIVE" || w == "NEGATIVE" || w == "ZERO" || w == "NUMERIC" ||
          w == "ALPHABETIC") {
        if (at == 0) Fail(line_, "IF needs an operand before " + w);
        break;
      }
    }
    if (at >= words.size()) Fail(line_, "IF needs a relation");
    // The first operand: the words before IS/NOT/relation.
    size_t first_end = at;
    while (first_end > 0 && (Upper(words[first_end - 1]) == "IS" || Upper(words[first_end - 1]) == "NOT")) --first_end;
    std::string first_text;
    for (size_t i = 0; i < first_end; ++i) first_text += (i ? " " : "") + words[i];
    const std::string w = Upper(words[at]);
    MacroOperand a = ClassifyOperand(p, first_text);
    std::string second_text;
    for (size_t i = at + 1; i < words.size(); ++i) {
      std::string x = Upper(words[i]);
      // THAN and TO are fillers only in front of the second operand, as in GREATER THAN B or EQUAL
      // TO B.
      if (second_text.empty() && (x == "THAN" || x == "TO")) continue;
      second_text += (second_text.empty() ? "" : " ") + words[i];
    }
    // Branch mnemonics when the condition is false, by relation (after negation).
    auto branch_unless = [&](char r) -> std::string {
      // The letters l, g and n stand for <=, >= and <>. Each case gives the branch for the
      // opposite outcome: <= fails only on greater, hence BGT.
      switch (r) {
        case '=':
          return "BNE";
        case 'n':
          return "BEQ";
        case '<':
          return "BNLT";
        case 'g':
          return "BLT";
        case '>':
          return "BNGT";
        case 'l':
          return "BGT";
      }
      Fail(line_, "bad relation");
    };
    auto negated = [](char r) {
      switch (r) {
        case '=':
          return 'n';
        case 'n':
          return '=';
        case '<':
          return 'g';
        case 'g':
          return '<';
        case '>':
          return 'l';
        default:
          return '>';
      }
    };
    // The same relation seen from the other side, for exchanged operands: A < B is B > A. Unlike
    // negated, this leaves = and <> as they are.
    auto swapped = [](char r) {
      switch (r) {
        case '<':
          return '>';
        case '>':
          return '<';
        case 'l':
          return 'g';
        case 'g':
          return 'l';
        default:
          return r;
      }
    };
    // Class tests look at the sending operand, so even a numeric item is loaded with LOADS and not
    // into an accumulator. A passed test counts as equal, so BNE leaves on failure and NOT turns
    // it into BEQ.
    if (w == "NUMERIC" || w == "ALPHABETIC") {
      if (a.kind == MacroOperand::Literal)
        Emit(p, "LOADSL", {a.text});
      else
        Emit(p, "LOADS", {a.text});
      if (w == "NUMERIC")
        Emit(p, "NUMERIC", {});
      else
        Emit(p, "CLASS", {"1"});
      Emit(p, negate ? "BEQ" : "BNE", {label});
      return;
    }
    if (w == "POSITIVE" || w == "NEGATIVE" || (w == "ZERO" && second_text.empty() && a.IsNumber())) {
      // Sign condition: the sign code of the value has the compare result's codes.
      LoadNumber(p, a, a.acc);
      Emit(p, a.acc == 0 ? "SIGNA0" : a.acc == 1 ? "SIGNA1" : "SIGNA2", {});
      rel = w == "POSITIVE" ? '>' : w == "NEGATIVE" ? '<' : '=';
      if (negate) rel = negated(rel);
      Emit(p, branch_unless(rel), {label});
      return;
    }
    rel = relations.at(w);
    if (negate) rel = negated(rel);
    if (second_text.empty()) Fail(line_, "IF needs a second operand");
    MacroOperand b = ClassifyOperand(p, second_text);
    using K = MacroOperand;
    const bool a_num = a.kind == K::Numeric, b_num = b.kind == K::Numeric;
    if (a_num && b_num) {
      // Exchanging the operands lets the lower class be converted upward with one copy
      // instruction, while the way down to A0 needs an image. Packed A < binary B becomes B > A:
      // LOADA B, CPA1A0, ACMP A and then BNGT.
      if (b.acc < a.acc) {
        std::swap(a, b);
        rel = swapped(rel);
      }
      LoadNumber(p, a, b.acc);
      Emit(p, "ACMP", {b.text});
    } else if (a_num && b.kind == K::Figurative && b.fill == '0') {
      LoadNumber(p, a, a.acc);
      Emit(p, a.acc == 0 ? "SIGNA0" : a.acc == 1 ? "SIGNA1" : "SIGNA2", {});
    } else {
      // A nonnumeric comparison: a numeric item takes part with its digits.
      if (b_num && !a_num) {
        // Only the first operand is turned into digits below, so a numeric second one changes
        // places with it. This also moves a leading figurative constant to second place, where it
        // is accepted.
        std::swap(a, b);
        rel = swapped(rel);
      }
      if (a.kind == K::Numeric) {
        LoadNumber(p, a, 2);
        Emit(p, "DIGITS", {});
      } else if (a.kind == K::Literal) {
        Emit(p, "LOADSL", {a.text});
      } else if (a.kind == K::Figurative || a.kind == K::AllLiteral) {
        Fail(line_, "put the figurative constant second");
      } else {
        Emit(p, "LOADS", {a.text});
      }
      if (b.kind == K::Figurative) {
        Emit(p, "CMPSC", {std::to_string(static_cast<uint8_t>(b.fill))});
      } else if (b.kind == K::AllLiteral) {
        Emit(p, "LOADR", {b.text});
        Emit(p, "CMPSALL", {});
      } else {
        Emit(p, "LOADR", {b.text});
        Emit(p, "CMPSR", {});
      }
    }
    Emit(p, branch_unless(rel), {label});
  }

  // The arithmetic statements; clauses: ROUNDED after a receiver, SIZE label (go to label on a
  // size error) or NOSIZE label (go to label without one), as the statement's last words.
  void ArithmeticMacro(Program& p, const std::string& verb, const std::string& rest) {
    std::vector<std::string> words;
    for (const auto& w : SplitWords(rest))
      for (const auto& part : SplitOperands(w))
        if (!part.empty()) words.push_back(part);
    SizeClause size;
    if (words.size() >= 2) {
      // The clause is removed before the phrases are read, as its label would otherwise count as
      // an operand of the last phrase.
      const std::string k = Upper(words[words.size() - 2]);
      if (k == "SIZE" || k == "NOSIZE") {
        (k == "SIZE" ? size.on_error : size.no_error) = words.back();
        words.resize(words.size() - 2);
      }
    }
    if (verb == "COMPUTE") return ComputeMacro(p, words, size);
    // Split into phrases by keyword.
    std::map<std::string, std::vector<std::string>> phrase;
    // Words before the first keyword are kept under the empty key. A keyword gets its entry even
    // when nothing follows it, so that count() can tell it was written.
    std::string key = "";
    for (const auto& w : words) {
      std::string u = Upper(w);
      if (u == "TO" || u == "FROM" || u == "BY" || u == "INTO" || u == "GIVING" || u == "REMAINDER") {
        key = u;
        if (phrase.count(key)) Fail(line_, verb + ": " + u + " twice");
        phrase[key];
        continue;
      }
      phrase[key].push_back(w);
    }
    // Reading phrase[k] creates a missing phrase, so whoever needs count() for a keyword has to
    // ask before its operands are fetched, as is done for GIVING and INTO.
    auto operands = [&](const std::string& k) {
      std::vector<MacroOperand> out;
      for (const auto& w : phrase[k])
        if (Upper(w) != "ROUNDED") out.push_back(ClassifyOperand(p, w));
      return out;
    };
    auto receiver = [&](const std::string& k) -> Receiver {
      const auto& ws = phrase[k];
      if (ws.empty() || ws.size() > 2 || (ws.size() == 2 && Upper(ws[1]) != "ROUNDED"))
        Fail(line_, verb + " takes one receiver after " + (k.empty() ? verb : k));
      return {ClassifyOperand(p, ws[0]), ws.size() == 2};
    };
    const bool giving = phrase.count("GIVING") > 0;
    std::vector<MacroOperand> all;
    auto note = [&](const std::vector<MacroOperand>& v) { all.insert(all.end(), v.begin(), v.end()); };
    if (verb == "ADD" || verb == "SUBTRACT") {
      const std::string k = verb == "ADD" ? "TO" : "FROM";
      std::vector<MacroOperand> sources = operands("");
      if (sources.empty()) Fail(line_, verb + " needs an operand");
      note(sources);
      // Without GIVING the receiver is also an operand: ADD A TO B computes A + B, and SUBTRACT A
      // FROM B computes B - A.
      if (!giving) {
        const Receiver target = receiver(k);
        all.push_back(target.item);
        const int work = CommonClass(all);
        if (verb == "ADD") {
          LoadNumber(p, sources[0], work);
          for (size_t i = 1; i < sources.size(); ++i) Combine(p, "ADD", sources[i], work);
          // ROUNDED and a size clause rule out the in-place form, since they need the sum in an
          // accumulator before it is stored. With both items packed, ADD A TO B is just LOADA A,
          // ADD B, STORE.
          if (!target.rounded && !size.Any()) {
            // Fused: the item receives item + addend in place.
            TransferAccumulator(p, work, target.item.acc);
            Emit(p, "ADD", {target.item.text});
            Emit(p, "STORE", {});
            return;
          }
          Combine(p, "ADD", target.item, work);
        } else {
          // The receiver is loaded first here, as the order matters in a subtraction: sources A
          // and B with receiver C give C - A - B.
          LoadNumber(p, target.item, work);
          for (const auto& s : sources) Combine(p, "SUB", s, work);
        }
        StoreNumber(p, work, target, size);
        return;
      }
      std::vector<MacroOperand> second = phrase.count(k) ? operands(k) : std::vector<MacroOperand>{};
      if (verb == "SUBTRACT" && second.size() != 1) Fail(line_, "SUBTRACT ... FROM one item GIVING");
      note(second);
      const Receiver target = receiver("GIVING");
      all.push_back(target.item);
      const int work = CommonClass(all);
      if (verb == "ADD") {
        LoadNumber(p, sources[0], work);
        for (size_t i = 1; i < sources.size(); ++i) Combine(p, "ADD", sources[i], work);
        for (const auto& s : second) Combine(p, "ADD", s, work);
      } else {
        LoadNumber(p, second[0], work);
        for (const auto& s : sources) Combine(p, "SUB", s, work);
      }
      StoreNumber(p, work, target, size);
      return;
    }
    if (verb == "MULTIPLY") {
      std::vector<MacroOperand> a = operands("");
      if (a.size() != 1) Fail(line_, "MULTIPLY a BY b");
      note(a);
      // With GIVING the BY item is only read; without it, the item is both factor and receiver and
      // may be followed by ROUNDED.
      const Receiver by = giving ? Receiver{operands("BY").at(0), false} : receiver("BY");
      all.push_back(by.item);
      const Receiver target = giving ? receiver("GIVING") : by;
      all.push_back(target.item);
      const int work = CommonClass(all);
      LoadNumber(p, a[0], work);
      Combine(p, "MUL", by.item, work);
      StoreNumber(p, work, target, size);
      return;
    }
    // DIVIDE a INTO b [GIVING c] [REMAINDER r] | DIVIDE a BY b GIVING c [REMAINDER r]
    std::vector<MacroOperand> a = operands("");
    if (a.size() != 1) Fail(line_, "DIVIDE a INTO b or DIVIDE a BY b");
    // INTO and BY name the operands in opposite order: A INTO B is B / A, and A BY B is A / B.
    // Once dividend and divisor are set, the steps below are the same for both.
    const bool into = phrase.count("INTO") > 0;
    if (!into && !phrase.count("BY")) Fail(line_, "DIVIDE needs INTO or BY");
    if (!into && !giving) Fail(line_, "DIVIDE a BY b needs GIVING");
    const Receiver second = giving ? Receiver{operands(into ? "INTO" : "BY").at(0), false} : receiver("INTO");
    const MacroOperand dividend = into ? second.item : a[0];
    const MacroOperand divisor = into ? a[0] : second.item;
    const Receiver target = giving ? receiver("GIVING") : second;
    all = {dividend, divisor, target.item};
    if (!phrase.count("REMAINDER")) {
      const int work = CommonClass(all);
      LoadNumber(p, dividend, work);
      // The quotient is developed to the receiver's scale, one digit further when rounded.
      Combine(p, "DIV", divisor, work, target.item.scale + (target.rounded ? 0 : 1));
      StoreNumber(p, work, target, size);
      return;
    }
    if (size.Any()) Fail(line_, "DIVIDE with REMAINDER takes no size clause here");
    const Receiver remainder = receiver("REMAINDER");
    // The remainder is dividend - divisor x (the quotient truncated to the receiver's scale);
    // the intermediates live in accumulator images.
    const int work = 2;
    // Slots 1 and 2 are taken because a transfer into A0, as for a binary receiver, overwrites
    // slot 0 in between.
    const std::string quotient = ImageItem(p, 1, 2), product = ImageItem(p, 2, 2);
    const MacroOperand q = ClassifyOperand(p, quotient), prod = ClassifyOperand(p, product);
    LoadNumber(p, dividend, work);
    Combine(p, "DIV", divisor, work, target.item.scale + 1);
    // The quotient is saved before StoreNumber, which may round or convert what the accumulator
    // holds; the multiplication below reads it from the image.
    Emit(p, "STOREA", {quotient});
    if (target.rounded) {
      LoadNumber(p, dividend, work);
      Combine(p, "DIV", divisor, work, target.item.scale);
    } else {
      LoadNumber(p, q, work);
    }
    StoreNumber(p, work, target, {});
    LoadNumber(p, divisor, work);
    Combine(p, "MUL", q, work);
    Emit(p, "STOREA", {product});
    LoadNumber(p, dividend, work);
    Combine(p, "SUB", prod, work);
    StoreNumber(p, work, remainder, {});
  }

  // COMPUTE target [ROUNDED] = expression of items with + - * / ** and parentheses; operators
  // stand apart from the names (names may hold hyphens). A right operand that is itself an
  // expression is computed first into an accumulator image.
  struct Expr {
    char op = 0;  // 0: an item; '+', '-', '*', '/', '^' (power), 'n' (negation)
    std::string item;
    std::unique_ptr<Expr> left, right;
  };

  // Precedence climbing: level is the lowest operator rank this call may take, and i moves on
  // through the shared token list. In A - B - C the right side is parsed one level higher and
  // stops at the second minus, which gives (A - B) - C. For A ** B ** C it keeps the level and
  // gives A ** (B ** C).
  std::unique_ptr<Expr> ParseExpression(const std::vector<std::string>& t, size_t& i, int level) {
    auto primary = [&]() -> std::unique_ptr<Expr> {
      if (i >= t.size()) Fail(line_, "COMPUTE: expression ends early");
      if (t[i] == "(") {
        ++i;
        auto e = ParseExpression(t, i, 0);
        if (i >= t.size() || t[i] != ")") Fail(line_, "COMPUTE: ( without )");
        ++i;
        return e;
      }
      // A sign takes a following ** with it but neither * nor +: - A ** B is -(A ** B), while - A
      // * B is (-A) * B.
      if (t[i] == "-") {
        ++i;
        auto e = std::make_unique<Expr>();
        e->op = 'n';
        e->left = ParseExpression(t, i, 2);
        return e;
      }
      if (t[i] == "+") {
        ++i;
        return ParseExpression(t, i, 2);
      }
      auto e = std::make_unique<Expr>();
      e->item = Upper(t[i++]);
      return e;
    };
    auto precedence = [](const std::string& op) {
      // -1 lies below every level, so a closing parenthesis or any other word ends the loop and is
      // left to the caller.
      return op == "+" || op == "-" ? 0 : op == "*" || op == "/" ? 1 : op == "**" ? 2 : -1;
    };
    auto left = primary();
    while (i < t.size()) {
      const int prec = precedence(t[i]);
      if (prec < level) break;
      const std::string op = t[i++];
      // ** binds to the right, the others to the left.
      auto right = ParseExpression(t, i, op == "**" ? prec : prec + 1);
      auto e = std::make_unique<Expr>();
      e->op = op == "**" ? '^' : op[0];
      e->left = std::move(left);
      e->right = std::move(right);
      left = std::move(e);
    }
    return left;
  }

  // True if some right operand is itself an expression. A + B * C needs an image; A * B + C does
  // not, as its left side is already in the accumulator when C is added.
  static bool NeedsImages(const Expr& e) {
    if (e.op == 0) return false;
    if (e.right && e.right->op != 0) return true;
    return (e.left && NeedsImages(*e.left)) || (e.right && NeedsImages(*e.right));
  }

  static void CollectItems(const Expr& e, std::vector<std::string>& out) {
    if (e.op == 0) out.push_back(e.item);
    if (e.left) CollectItems(*e.left, out);
    if (e.right) CollectItems(*e.right, out);
  }

  // Leaves the value of e in the work accumulator; images from `slot` on are free to use.
  void GenerateExpression(Program& p, const Expr& e, int work, unsigned slot, int top_div_exponent) {
    // top_div_exponent counts only if e itself is a division; the expressions below it are
    // generated with -20.
    if (e.op == 0) return LoadNumber(p, ClassifyOperand(p, e.item), work);
    if (e.op == 'n') {
      GenerateExpression(p, *e.left, work, slot, -20);
      Emit(p, work == 0 ? "NEGA0" : work == 1 ? "NEGA1" : "NEGA2", {});
      return;
    }
    MacroOperand right;
    if (e.right->op == 0) {
      right = ClassifyOperand(p, e.right->item);
    } else {
      // The right side goes first, because both sides are worked out in the same accumulator. With
      // display items A - (B * C) gives LOADA B, MUL C, STOREA IMG$1D, LOADA A, SUB IMG$1D.
      GenerateExpression(p, *e.right, work, slot, -20);
      const std::string image = ImageItem(p, slot, 2);
      Emit(p, "STOREA", {image});
      right = ClassifyOperand(p, image);
      // The image must last until the operator below has read it, so the left side starts with the
      // next slot.
      ++slot;
    }
    GenerateExpression(p, *e.left, work, slot, -20);
    switch (e.op) {
      case '+':
        return Combine(p, "ADD", right, work);
      case '-':
        return Combine(p, "SUB", right, work);
      case '*':
        return Combine(p, "MUL", right, work);
      case '/':
        return Combine(p, "DIV", right, work, top_div_exponent);
      default:
        // POW takes its operand straight from the item and has no detour through A5 as in Combine,
        // so the classes have to agree.
        if (right.acc != work) Fail(line_, "COMPUTE: ** needs operands of one class");
        Emit(p, "POW", {right.text});
    }
  }

  void ComputeMacro(Program& p, const std::vector<std::string>& words, const SizeClause& size) {
    size_t eq = 0;
    while (eq < words.size() && words[eq] != "=") ++eq;
    if (eq == 0 || eq >= words.size()) Fail(line_, "COMPUTE target [ROUNDED] = expression");
    if (eq > 2 || (eq == 2 && Upper(words[1]) != "ROUNDED")) Fail(line_, "COMPUTE takes one receiver");
    const Receiver target{ClassifyOperand(p, words[0]), eq == 2};
    std::vector<std::string> tokens;
    // Parentheses may touch a name, so they are peeled off both ends of a word: ((A gives two
    // opening ones and A, and B)) gives B and two closing ones.
    for (size_t k = eq + 1; k < words.size(); ++k) {
      std::string w = words[k];
      size_t b = 0;
      while (b < w.size() && w[b] == '(') tokens.push_back("("), ++b;
      size_t e = w.size();
      size_t closing = 0;
      while (e > b && w[e - 1] == ')') --e, ++closing;
      if (e > b) tokens.push_back(w.substr(b, e - b));
      for (size_t c = 0; c < closing; ++c) tokens.push_back(")");
    }
    size_t at = 0;
    std::unique_ptr<Expr> expr = ParseExpression(tokens, at, 0);
    if (at != tokens.size()) Fail(line_, "COMPUTE: unexpected " + tokens[at]);
    std::vector<std::string> names;
    CollectItems(*expr, names);
    std::vector<MacroOperand> all{target.item};
    for (const auto& n : names) all.push_back(ClassifyOperand(p, n));
    // Intermediate images are written and read in class 2, so an expression that needs them is
    // worked out in A2 even if its items share another class.
    const int work = NeedsImages(*expr) ? 2 : CommonClass(all);
    // A division at the top is developed to the receiver's scale (one digit further when
    // rounded); divisions inside the expression keep 20 decimal places.
    GenerateExpression(p, *expr, work, 1, target.item.scale + (target.rounded ? 0 : 1));
    StoreNumber(p, work, target, size);
  }

  MacroHost& host_;
  int line_;
};

}  // namespace

bool ExpandMacro(MacroHost& host, Program& p, const std::string& mnemonic, const std::string& rest, int line) {
  return MacroExpander(host, line).Macro(p, mnemonic, rest);
}

}  // namespace kvasm::assembly
