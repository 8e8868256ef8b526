#include "devtools/asm/assembler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "devtools/objfmt/descriptor.h"
#include "devtools/objfmt/format.h"
#include "devtools/objfmt/opcodes.h"

namespace kvasm {
namespace {

// ---------------------------------------------------------------- text helpers

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Drops a comment (";" outside quotes).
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

// Whitespace-separated words; quoted text stays one word with its quotes.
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

// Comma-separated operands (commas inside quotes or parentheses do not split).
std::vector<std::string> SplitOperands(const std::string& s) {
  std::vector<std::string> out;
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
    if (r > 0xFFFFFFFFFFFFull) return false;
  }
  *v = neg ? -static_cast<int64_t>(r) : static_cast<int64_t>(r);
  return true;
}

bool IsQuoted(const std::string& w) {
  if (w.size() >= 2 && (w[0] == '"' || w[0] == '\'') && w.back() == w[0]) return true;
  return w.size() >= 3 && (w[0] == 'X' || w[0] == 'x') && w[1] == '"' && w.back() == '"';
}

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
    if (w[i] == q && i + 2 < w.size() && w[i + 1] == q) ++i;
  }
  return b;
}

// ---------------------------------------------------------------- model

struct Program;
struct Nest;
struct Segment;

struct Item {
  std::string name;
  int level = 1;
  int line = 0;
  enum class Area { Working, Linkage, Literal } area = Area::Working;
  Item* parent = nullptr;
  std::vector<Item*> children;
  std::string pic, usage, sign;
  bool separate = false, justified = false, external = false, has_value = false, blank_when_zero = false;
  bool status_register = false;  // RETURN-CODE: the run unit's return-status register
  std::string value;
  std::string redefines;
  uint32_t occurs = 0, occurs_min = 0;
  std::string depending;
  int64_t size_override = -1;
  Bytes literal;  // a .literal item's bytes
  // Computed.
  uint8_t work_code = wc::ANS;
  uint32_t length = 0;  // one occurrence
  unsigned digits = 0;
  int scale = 0;
  bool is_signed = false;
  Bytes picture;
  uint32_t picture_offset = 0;
  uint32_t offset = 0;         // within its record
  uint32_t record_offset = 0;  // the record's DataArea offset (working storage) or literal offset
  Item* root = this;
  Program* owner = nullptr;
  unsigned number = 0;
  unsigned param = ~0u, based = ~0u, external_number = 0;
  bool IsGroup() const { return !children.empty(); }
  uint32_t Span() const { return length * (occurs ? occurs : 1); }
  uint32_t DataOffset() const { return record_offset + offset; }
};

struct FileDecl {
  std::string name;
  int line = 0;
  Program* owner = nullptr;
  unsigned number = 0;
  uint32_t fcb_offset = 0, fcb_size = 0;
  std::map<std::string, std::string> attrs;
  std::vector<std::pair<std::string, std::string>> keys;  // unused placeholder for ordering
  std::vector<std::tuple<unsigned, unsigned, uint64_t>> patches;
  unsigned external_number = 0;
};

struct IndexDecl {
  std::string name;
  bool external = false;
  uint32_t offset = 0;
  unsigned external_number = 0;
};

struct LiteralPool {
  Bytes bytes;
  std::map<Bytes, uint32_t> index;
  uint32_t Add(const Bytes& b) {
    auto it = index.find(b);
    if (it != index.end()) return it->second;
    uint32_t at = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), b.begin(), b.end());
    index[b] = at;
    return at;
  }
};

struct Operand {
  enum Kind { Empty, Number, String, Name, Star, Reg } kind = Empty;
  int64_t num = 0;
  Bytes str;
  std::string name;
  unsigned table = 0;
  int64_t add = 0;
  bool len = false;
};

struct Stream;

struct Instr {
  int line = 0;
  Program* prog = nullptr;
  std::vector<const OpcodeInfo*> candidates;
  std::vector<Operand> ops;
  size_t choice = 0;
  bool is_raw = false;
  Bytes raw;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct Stream {
  std::vector<Instr> code;
  Segment* seg = nullptr;  // null: the nest's resident code
  uint32_t size = 0;
};

struct Segment {
  unsigned number = 0;
  uint8_t kind = 2;
  Program* prog = nullptr;
  Stream stream;
  LiteralPool literals;
  Bytes descriptors = Bytes(2, 0);
  std::map<Item*, unsigned> items;
  uint32_t literal_offset = 0;
  unsigned load_record = 0;  // 1-based index in the load-record table
};

struct Label {
  Stream* stream = nullptr;
  size_t index = 0;
  unsigned segment = 1;
  int line = 0;
};

struct ProcEntry {
  enum Kind { Target, Indirect, Raw } kind = Target;
  std::string label;  // Target: the label; Indirect: the target label or "" for none
  unsigned slot = 0;  // Indirect
  uint32_t raw = 0;
};

struct Override {
  bool object = false;  // object header, else program header
  unsigned offset = 0, size = 0;
  bool text = false;
  uint64_t value = 0;
  std::string str;
};

struct Program {
  std::string name;
  int line = 0;
  Program* parent = nullptr;
  Nest* nest = nullptr;
  std::vector<std::unique_ptr<Program>> children;
  bool common = false;
  unsigned version = 11;
  std::optional<uint32_t> object_flags, flags;
  std::optional<std::string> compiler;
  std::string date = "20240101", time = "00000000";
  std::vector<Item*> items;    // every item, in order
  std::vector<Item*> records;  // level 01 and 77 items
  std::map<std::string, Item*> item_names;
  std::vector<std::string> using_names;
  std::vector<FileDecl*> files;
  std::map<std::string, IndexDecl*> indexes;
  std::vector<ExternalRecord> externals;
  std::map<std::string, Label> labels;
  std::vector<std::unique_ptr<Segment>> segments;
  unsigned resident_segment = 1;
  std::string entry_label;
  std::vector<ProcEntry> procs;
  std::map<std::string, unsigned> proc_index;
  std::vector<Override> overrides;
  std::optional<uint16_t> checksum;
  unsigned collating = 0;
  std::string collating_table;  // literal name
  std::string edit_chars = ".,$$";
  uint32_t param_mode = 4;
  std::vector<std::array<std::string, 3>> declaratives;
  std::string use_procs[4];
  uint32_t decl_save_size = 0, frame_extra = 0;
  std::optional<uint32_t> args_override;
  unsigned based_count = 0;
  // Layout.
  uint32_t ph_offset = 0, proc_off = 0, seg_off = 0, further_off = 0, decl_off = 0;
  uint32_t arg_off = 0, arg_size = 0, decl_save_off = 0;
  unsigned first_record = 0, records_len = 0;
  unsigned ext_record = 0;
  Bytes header;  // program header bytes
};

struct Nest {
  std::unique_ptr<Program> root;
  Stream resident;
  LiteralPool literals;
  Bytes descriptors = Bytes(2, 0);
  std::vector<Item*> items;
  std::vector<std::unique_ptr<Item>> owned_items;
  Item* status_register = nullptr;  // RETURN-CODE, made when a program of the nest names it
  std::vector<std::unique_ptr<FileDecl>> files;
  std::vector<std::unique_ptr<IndexDecl>> index_store;
  std::map<std::string, unsigned> slots[2];  // resident and independent PERFORM slots by range key
  uint32_t data_area_size = 0, index_size = 0, perform_off = 0, perform_size = 0, perform_indep_off = 0,
           perform_indep_size = 0, data_size = 0, third_size = 0;
  std::string values_mode = "records";
  unsigned first_record = 0;
};

// RETURN-CODE, unless a program declares an item of that name: the 2-byte binary status
// register of the run unit (PIC S9(4) COMP), described by the status-register escape.
Item* StatusRegisterItem(Nest& nest) {
  if (nest.status_register != nullptr) return nest.status_register;
  auto item = std::make_unique<Item>();
  item->name = "RETURN-CODE";
  item->status_register = true;
  item->pic = "S9(4)";
  item->usage = "COMP";
  item->work_code = wc::NBS;
  item->length = 2;
  item->digits = 4;
  item->is_signed = true;
  item->owner = nest.root.get();
  nest.status_register = item.get();
  nest.owned_items.push_back(std::move(item));
  return nest.status_register;
}

struct Unit {
  bool library = false, directory = false, end_marker = true;
  std::vector<std::unique_ptr<Nest>> nests;
  std::vector<std::pair<uint64_t, Bytes>> patches;
};

[[noreturn]] void Fail(int line, const std::string& msg) {
  throw FormatError("line " + std::to_string(line) + ": " + msg);
}

// ---------------------------------------------------------------- parsing

// Digits, scale and sign of an expanded numeric picture (S, 9, V and P). P positions to the
// left of the digits make the value a fraction (PP99: .00dd, scale -4); to their right they
// scale it up (99PP: scale 2).
struct NumericShape {
  unsigned digits = 0;
  int scale = 0;
  bool is_signed = false;
};

NumericShape ShapeOfNumericPicture(const std::string& expanded, const std::string& written, int line) {
  NumericShape shape;
  unsigned after_point = 0, leading_p = 0, trailing_p = 0;
  bool point = false;
  for (char c : expanded) {
    if (c == 'S' && shape.digits == 0 && leading_p == 0 && !point)
      shape.is_signed = true;
    else if (c == 'V' && !point)
      point = true;
    else if (c == '9' && trailing_p == 0) {
      ++shape.digits;
      if (point) ++after_point;
    } else if (c == 'P' && shape.digits == 0)
      ++leading_p;
    else if (c == 'P' && !point)
      ++trailing_p;
    else
      Fail(line, "picture " + written + " is not numeric");
  }
  if (leading_p > 0)
    shape.scale = -static_cast<int>(leading_p + shape.digits);
  else
    shape.scale = point ? -static_cast<int>(after_point) : static_cast<int>(trailing_p);
  return shape;
}

class Parser {
 public:
  explicit Parser(Unit& unit) : unit_(unit) {}

  void Line(const std::string& raw, int lineno) {
    line_ = lineno;
    std::string text = Trim(StripComment(raw));
    if (text.empty()) return;
    if (text[0] == '.') return Directive(text);
    if (std::isdigit(static_cast<unsigned char>(text[0]))) return DataLine(text);
    // Labels.
    for (;;) {
      size_t colon = text.find(':');
      if (colon == std::string::npos) break;
      std::string head = text.substr(0, colon);
      if (head.empty() || head.find_first_of(" \t\"'") != std::string::npos) break;
      DefineLabel(Upper(head));
      text = Trim(text.substr(colon + 1));
      if (text.empty()) return;
    }
    Instruction(text);
  }

  void Finish() {
    if (!stack_.empty()) Fail(line_, "program " + stack_.back()->name + " has no .end");
  }

 private:
  Program& Prog() {
    if (stack_.empty()) Fail(line_, "no .program open");
    return *stack_.back();
  }

  Stream& CurrentStream() {
    Program& p = Prog();
    if (current_segment_) return current_segment_->stream;
    return p.nest->resident;
  }

  void DefineLabel(const std::string& name) {
    Program& p = Prog();
    if (section_ != Section::Procedure) Fail(line_, "label outside .procedure");
    if (p.labels.count(name)) Fail(line_, "label " + name + " defined twice");
    Stream& s = CurrentStream();
    Label l;
    l.stream = &s;
    l.index = s.code.size();
    l.segment = current_segment_ ? current_segment_->number : p.resident_segment;
    l.line = line_;
    p.labels[name] = l;
  }

  static uint64_t Num(const std::string& w, int line) {
    int64_t v;
    if (!ParseInt(w, &v)) Fail(line, "number expected: " + w);
    return static_cast<uint64_t>(v);
  }

  void Directive(const std::string& text) {
    auto w = SplitWords(text);
    std::string d = Upper(w[0]);
    auto arg = [&](size_t i) -> const std::string& {
      if (i >= w.size()) Fail(line_, d + " needs more operands");
      return w[i];
    };
    auto text_arg = [&](size_t i) {
      const std::string& s = arg(i);
      if (!IsQuoted(s)) Fail(line_, d + " needs a quoted text");
      Bytes b = QuotedValue(s);
      return std::string(b.begin(), b.end());
    };
    if (d == ".LIBRARY") {
      if (!unit_.nests.empty()) Fail(line_, ".library must come before the first program");
      unit_.library = true;
      for (size_t i = 1; i < w.size(); ++i) {
        std::string o = Upper(w[i]);
        if (o == "DIRECTORY")
          unit_.directory = true;
        else if (o == "NOENDMARKER")
          unit_.end_marker = false;
        else
          Fail(line_, "unknown .library option " + w[i]);
      }
      return;
    }
    if (d == ".PATCH") {
      uint64_t at = Num(arg(1), line_);
      Bytes b;
      for (size_t i = 2; i < w.size(); ++i) {
        if (IsQuoted(w[i])) {
          Bytes q = QuotedValue(w[i]);
          b.insert(b.end(), q.begin(), q.end());
        } else {
          uint64_t v = Num(w[i], line_);
          if (v > 255) Fail(line_, ".patch takes bytes");
          b.push_back(static_cast<uint8_t>(v));
        }
      }
      unit_.patches.push_back({at, b});
      return;
    }
    if (d == ".PROGRAM") {
      std::string name = Upper(arg(1));
      if (name.size() > 30) Fail(line_, "program name longer than 30 characters");
      auto prog = std::make_unique<Program>();
      prog->name = name;
      prog->line = line_;
      for (size_t i = 2; i < w.size(); ++i) {
        if (Upper(w[i]) == "COMMON")
          prog->common = true;
        else
          Fail(line_, "unknown .program option " + w[i]);
      }
      Program* raw = prog.get();
      if (stack_.empty()) {
        if (!unit_.library && !unit_.nests.empty()) Fail(line_, "a second program needs .library");
        auto nest = std::make_unique<Nest>();
        prog->nest = nest.get();
        nest->root = std::move(prog);
        unit_.nests.push_back(std::move(nest));
      } else {
        Program& parent = *stack_.back();
        prog->parent = &parent;
        prog->nest = parent.nest;
        prog->version = parent.version;
        parent.children.push_back(std::move(prog));
      }
      stack_.push_back(raw);
      section_ = Section::None;
      current_segment_ = nullptr;
      last_item_ = nullptr;
      return;
    }
    Program& p = Prog();
    if (d == ".END") {
      stack_.pop_back();
      section_ = stack_.empty() ? Section::None : Section::Procedure;
      current_segment_ = nullptr;
      last_item_ = nullptr;
      return;
    }
    if (d == ".VERSION") {
      p.version = static_cast<unsigned>(Num(arg(1), line_));
      if (p.version > 0xFFFF) Fail(line_, "version out of range");
    } else if (d == ".COMPILER") {
      p.compiler = text_arg(1);
    } else if (d == ".DATE") {
      p.date = text_arg(1);
    } else if (d == ".TIME") {
      p.time = text_arg(1);
    } else if (d == ".OBJFLAGS") {
      p.object_flags = static_cast<uint32_t>(Num(arg(1), line_));
    } else if (d == ".FLAGS") {
      p.flags = static_cast<uint32_t>(Num(arg(1), line_));
    } else if (d == ".VALUES") {
      std::string m = Upper(arg(1));
      if (m != "RECORDS" && m != "IMAGE") Fail(line_, ".values takes RECORDS or IMAGE");
      p.nest->values_mode = m == "IMAGE" ? "image" : "records";
    } else if (d == ".ENTRY") {
      p.entry_label = Upper(arg(1));
    } else if (d == ".USING") {
      for (size_t i = 1; i < w.size(); ++i) p.using_names.push_back(Upper(w[i]));
    } else if (d == ".COLLATING") {
      std::string m = Upper(arg(1));
      if (m == "NATIVE")
        p.collating = 0;
      else if (m == "BUILTIN")
        p.collating = 4;
      else if (m == "TABLE") {
        p.collating = 6;
        p.collating_table = Upper(arg(2));
      } else
        p.collating = static_cast<unsigned>(Num(arg(1), line_));
    } else if (d == ".EDITCHARS") {
      p.edit_chars = text_arg(1);
      if (p.edit_chars.size() != 4) Fail(line_, ".editchars takes four characters");
    } else if (d == ".PARAMMODE") {
      p.param_mode = static_cast<uint32_t>(Num(arg(1), line_));
    } else if (d == ".ARGS") {
      p.args_override = static_cast<uint32_t>(Num(arg(1), line_));
    } else if (d == ".DECLSAVE") {
      p.decl_save_size = static_cast<uint32_t>(Num(arg(1), line_));
    } else if (d == ".FRAMEEXTRA") {
      p.frame_extra = static_cast<uint32_t>(Num(arg(1), line_));
    } else if (d == ".USE") {
      static const char* modes[] = {"INPUT", "I-O", "OUTPUT", "EXTEND"};
      std::string m = Upper(arg(1));
      auto it = std::find(std::begin(modes), std::end(modes), m);
      if (it == std::end(modes)) Fail(line_, ".use mode must be INPUT, I-O, OUTPUT or EXTEND");
      p.use_procs[it - std::begin(modes)] = Upper(arg(2));
    } else if (d == ".DECLARATIVE") {
      auto ops = SplitOperands(text.substr(w[0].size()));
      if (ops.size() != 3) Fail(line_, ".declarative takes file, value, mask");
      p.declaratives.push_back({Upper(ops[0]), ops[1], ops[2]});
    } else if (d == ".SET") {
      SetOverride(p, w);
    } else if (d == ".DATA") {
      section_ = Section::Data;
    } else if (d == ".LINKAGE") {
      section_ = Section::Linkage;
    } else if (d == ".PROCEDURE") {
      section_ = Section::Procedure;
      current_segment_ = nullptr;
      if (!p.labels.count("%ENTRY")) DefineLabel("%ENTRY");
    } else if (d == ".SEGMENT") {
      StartSegment(p, w);
    } else if (d == ".FILE") {
      DeclareFile(p, w);
    } else if (d == ".FCB") {
      FileDecl* f = FindFile(p, Upper(arg(1)));
      f->patches.emplace_back(static_cast<unsigned>(Num(arg(2), line_)), static_cast<unsigned>(Num(arg(3), line_)),
                              Num(arg(4), line_));
    } else if (d == ".INDEX") {
      auto idx = std::make_unique<IndexDecl>();
      idx->name = Upper(arg(1));
      idx->external = w.size() > 2 && Upper(w[2]) == "EXTERNAL";
      if (idx->external) {
        ExternalRecord r;
        r.name = idx->name;
        r.kind = 3;
        r.size = 4;
        p.externals.push_back(r);
        idx->external_number = static_cast<unsigned>(p.externals.size());
      }
      if (p.indexes.count(idx->name)) Fail(line_, "index " + idx->name + " declared twice");
      p.indexes[idx->name] = idx.get();
      p.nest->index_store.push_back(std::move(idx));
    } else if (d == ".LITERAL") {
      auto item = NewItem(p, Upper(arg(1)), 1);
      item->area = Item::Area::Literal;
      if (!IsQuoted(arg(2))) Fail(line_, ".literal takes a name and a quoted text");
      item->literal = QuotedValue(arg(2));
      item->work_code = wc::ANS;
      p.records.push_back(item);
    } else if (d == ".BYTES") {
      if (section_ != Section::Procedure) Fail(line_, ".bytes outside .procedure");
      Instr in;
      in.line = line_;
      in.prog = &p;
      in.is_raw = true;
      for (size_t i = 1; i < w.size(); ++i) {
        if (IsQuoted(w[i])) {
          Bytes q = QuotedValue(w[i]);
          in.raw.insert(in.raw.end(), q.begin(), q.end());
        } else {
          uint64_t v = Num(w[i], line_);
          if (v > 255) Fail(line_, ".bytes takes bytes");
          in.raw.push_back(static_cast<uint8_t>(v));
        }
      }
      CurrentStream().code.push_back(in);
    } else if (d == ".PROCENTRY") {
      unsigned n = static_cast<unsigned>(Num(arg(1), line_));
      ProcEntry e;
      e.kind = ProcEntry::Raw;
      e.raw = static_cast<uint32_t>(Num(arg(2), line_));
      raw_procs_.push_back({&p, n, e});
    } else {
      Fail(line_, "unknown directive " + w[0]);
    }
  }

 public:
  struct RawProc {
    Program* prog;
    unsigned number;
    ProcEntry entry;
  };
  std::vector<RawProc> raw_procs_;

 private:
  void SetOverride(Program& p, const std::vector<std::string>& w) {
    if (w.size() < 3) Fail(line_, ".set needs a target and a value");
    std::string target = Upper(w[1]);
    if (target == "CHECKSUM") {
      p.checksum = static_cast<uint16_t>(Num(w[2], line_));
      return;
    }
    if (w.size() < 4) Fail(line_, ".set OBJECT|HEADER FIELD VALUE");
    Override o;
    o.object = target == "OBJECT";
    if (!o.object && target != "HEADER") Fail(line_, ".set target must be OBJECT, HEADER or CHECKSUM");
    std::string field = w[2];
    if (field[0] == '@') {
      auto colon = field.find(':');
      if (colon == std::string::npos) Fail(line_, "raw field is @OFFSET:SIZE");
      o.offset = static_cast<unsigned>(Num(field.substr(1, colon - 1), line_));
      o.size = static_cast<unsigned>(Num(field.substr(colon + 1), line_));
      if (o.size == 0 || o.size > 8) Fail(line_, "raw field size must be 1 to 8");
    } else {
      const HeaderField* f = FindField(o.object ? ObjectHeaderFields() : ProgramHeaderFields(), field);
      if (!f) Fail(line_, "unknown header field " + field);
      o.offset = f->offset;
      o.size = f->size;
      o.text = f->text;
    }
    if (IsQuoted(w[3])) {
      Bytes b = QuotedValue(w[3]);
      o.text = true;
      o.str.assign(b.begin(), b.end());
    } else {
      if (o.text) Fail(line_, "text field needs a quoted value");
      o.value = Num(w[3], line_);
    }
    p.overrides.push_back(o);
  }

  void StartSegment(Program& p, const std::vector<std::string>& w) {
    if (w.size() < 3) Fail(line_, ".segment NUMBER RESIDENT|OVERLAY|INDEPENDENT");
    unsigned n = static_cast<unsigned>(Num(w[1], line_));
    if (n < 1 || n > 254) Fail(line_, "segment numbers are 1 to 254");
    std::string kind = Upper(w[2]);
    section_ = Section::Procedure;
    if (kind == "RESIDENT") {
      p.resident_segment = n;
      current_segment_ = nullptr;
      return;
    }
    uint8_t k;
    if (kind == "OVERLAY")
      k = 2;
    else if (kind == "INDEPENDENT")
      k = 4;
    else if (kind == "KIND6")
      k = 6;
    else
      Fail(line_, "segment kind must be RESIDENT, OVERLAY or INDEPENDENT");
    for (auto& s : p.segments)
      if (s->number == n) {
        current_segment_ = s.get();
        return;
      }
    auto seg = std::make_unique<Segment>();
    seg->number = n;
    seg->kind = k;
    seg->prog = &p;
    seg->stream.seg = seg.get();
    current_segment_ = seg.get();
    p.segments.push_back(std::move(seg));
  }

  FileDecl* FindFile(Program& p, const std::string& name) {
    for (auto& f : p.nest->files)
      if (f->name == name) return f.get();
    Fail(line_, "unknown file " + name);
  }

  void DeclareFile(Program& p, const std::vector<std::string>& w) {
    if (w.size() < 2) Fail(line_, ".file NAME key=value ...");
    auto f = std::make_unique<FileDecl>();
    f->name = Upper(w[1]);
    f->line = line_;
    f->owner = &p;
    for (size_t i = 2; i < w.size(); ++i) {
      auto eq = w[i].find('=');
      if (eq == std::string::npos) {
        f->attrs[Upper(w[i])] = "1";
        continue;
      }
      f->attrs[Upper(w[i].substr(0, eq))] = w[i].substr(eq + 1);
    }
    for (auto& other : p.nest->files)
      if (other->name == f->name) Fail(line_, "file " + f->name + " declared twice");
    f->number = static_cast<unsigned>(p.nest->files.size());
    if (f->attrs.count("EXTERNAL")) {
      ExternalRecord r;
      r.name = f->name;
      r.kind = 2;
      r.index = static_cast<uint16_t>(f->number);
      p.externals.push_back(r);
      f->external_number = static_cast<unsigned>(p.externals.size());
    }
    p.files.push_back(f.get());
    p.nest->files.push_back(std::move(f));
  }

  Item* NewItem(Program& p, const std::string& name, int level) {
    auto item = std::make_unique<Item>();
    item->name = name;
    item->level = level;
    item->line = line_;
    item->owner = &p;
    Item* raw = item.get();
    if (!name.empty() && name != "FILLER") {
      if (p.item_names.count(name)) Fail(line_, "data item " + name + " declared twice");
      p.item_names[name] = raw;
    }
    p.items.push_back(raw);
    p.nest->owned_items.push_back(std::move(item));
    return raw;
  }

  void DataLine(const std::string& text) {
    Program& p = Prog();
    if (section_ != Section::Data && section_ != Section::Linkage) Fail(line_, "data item outside .data or .linkage");
    auto w = SplitWords(text);
    // A closing period, as in COBOL, ends the entry.
    if (!w.empty() && w.back().size() > 1 && w.back().back() == '.' && !IsQuoted(w.back()))
      w.back().pop_back();
    else if (!w.empty() && w.back() == ".")
      w.pop_back();
    if (w.size() > 1 && w.back().size() > 2 && w.back().back() == '.' &&
        IsQuoted(w.back().substr(0, w.back().size() - 1)))
      w.back().pop_back();
    int64_t level;
    if (!ParseInt(w[0], &level) || level < 1 || (level > 49 && level != 77)) Fail(line_, "bad level number " + w[0]);
    size_t i = 1;
    std::string name = "FILLER";
    auto is_keyword = [](const std::string& u) {
      static const std::set<std::string> kw = {"PIC",    "PICTURE",  "USAGE",     "VALUE", "REDEFINES",
                                               "OCCURS", "EXTERNAL", "JUSTIFIED", "JUST",  "SIGN",
                                               "SIZE",   "COMP",     "BINARY",    "COMP-3"};
      return kw.count(u) > 0;
    };
    if (i < w.size() && !is_keyword(Upper(w[i]))) name = Upper(w[i++]);
    Item* item = NewItem(p, name, static_cast<int>(level));
    item->area = section_ == Section::Linkage ? Item::Area::Linkage : Item::Area::Working;
    // Place in the hierarchy.
    if (level == 1 || level == 77) {
      p.records.push_back(item);
      last_item_ = item;
    } else {
      Item* up = last_item_;
      while (up && up->level >= level) up = up->parent;
      if (!up) Fail(line_, "level " + w[0] + " item without a group above it");
      if (up->level == 77) Fail(line_, "level 77 items have no subordinates");
      item->parent = up;
      up->children.push_back(item);
      item->root = up->root;
      last_item_ = item;
    }
    while (i < w.size()) {
      std::string k = Upper(w[i++]);
      auto next = [&]() -> std::string {
        if (i >= w.size()) Fail(line_, k + " needs a value");
        return w[i++];
      };
      if (k == "PIC" || k == "PICTURE") {
        item->pic = Upper(next());
        if (i < w.size() && Upper(w[i]) == "IS") ++i;
      } else if (k == "USAGE") {
        if (i < w.size() && Upper(w[i]) == "IS") ++i;
        item->usage = Upper(next());
      } else if (k == "VALUE") {
        if (i < w.size() && Upper(w[i]) == "IS") ++i;
        std::string v = next();
        if (Upper(v) == "ALL") v = "ALL " + next();
        item->value = v;
        item->has_value = true;
      } else if (k == "REDEFINES") {
        item->redefines = Upper(next());
      } else if (k == "OCCURS") {
        item->occurs = static_cast<uint32_t>(Num(next(), line_));
        if (i < w.size() && Upper(w[i]) == "TO") {
          ++i;
          item->occurs_min = item->occurs;
          item->occurs = static_cast<uint32_t>(Num(next(), line_));
        }
        if (i < w.size() && Upper(w[i]) == "TIMES") ++i;
        if (i < w.size() && Upper(w[i]) == "DEPENDING") {
          ++i;
          if (i < w.size() && Upper(w[i]) == "ON") ++i;
          item->depending = Upper(next());
        }
        if (item->occurs == 0) Fail(line_, "OCCURS needs a count above 0");
      } else if (k == "EXTERNAL") {
        item->external = true;
      } else if (k == "JUSTIFIED" || k == "JUST") {
        item->justified = true;
        if (i < w.size() && Upper(w[i]) == "RIGHT") ++i;
      } else if (k == "SIGN") {
        if (i < w.size() && Upper(w[i]) == "IS") ++i;
        item->sign = Upper(next());
        if (i < w.size() && Upper(w[i]) == "SEPARATE") {
          ++i;
          item->separate = true;
          if (i < w.size() && Upper(w[i]) == "CHARACTER") ++i;
        }
      } else if (k == "SIZE") {
        item->size_override = static_cast<int64_t>(Num(next(), line_));
      } else if (k == "BLANK") {
        if (i < w.size() && Upper(w[i]) == "WHEN") ++i;
        std::string z = Upper(next());
        if (z != "ZERO" && z != "ZEROS" && z != "ZEROES") Fail(line_, "BLANK WHEN ZERO");
        item->blank_when_zero = true;
      } else {
        item->usage = k;  // bare usage word
      }
    }
  }

  void Instruction(const std::string& text) {
    Program& p = Prog();
    if (section_ != Section::Procedure) Fail(line_, "instruction outside .procedure");
    size_t sp = text.find_first_of(" \t");
    std::string mnem = Upper(text.substr(0, sp));
    std::string rest = sp == std::string::npos ? "" : Trim(text.substr(sp));
    if (Macro(p, mnem, rest)) return;
    Emit(p, mnem, SplitOperands(rest));
  }

  void Emit(Program& p, const std::string& mnem, const std::vector<std::string>& operands) {
    Instr in;
    in.line = line_;
    in.prog = &p;
    if (const OpcodeInfo* row = FindMnemonic(mnem)) {
      in.candidates.push_back(row);
    } else {
      in.candidates = FindFamily(mnem);
      if (in.candidates.empty()) Fail(line_, "unknown mnemonic " + mnem);
    }
    for (const auto& o : operands) in.ops.push_back(ParseOperand(o));
    CurrentStream().code.push_back(in);
  }

  Operand ParseOperand(const std::string& text) {
    Operand o;
    std::string s = Trim(text);
    if (s.empty()) return o;
    if (IsQuoted(s)) {
      o.kind = Operand::String;
      o.str = QuotedValue(s);
      return o;
    }
    int64_t v;
    if (ParseInt(s, &v)) {
      o.kind = Operand::Number;
      o.num = v;
      return o;
    }
    if (s == "*") {
      o.kind = Operand::Star;
      return o;
    }
    std::string u = Upper(s);
    if (u.size() == 2 && u[0] == 'A' && std::isdigit(static_cast<unsigned char>(u[1]))) {
      o.kind = Operand::Reg;
      o.num = u[1] - '0';
      return o;
    }
    if (u.rfind("LEN(", 0) == 0 && u.back() == ')') {
      o.len = true;
      u = Trim(u.substr(4, u.size() - 5));
    }
    size_t plus = u.find_first_of("+-", 1);
    if (plus != std::string::npos && plus > 0) {
      int64_t add;
      std::string tail = u.substr(plus);
      if (ParseInt(tail, &add)) {
        o.add = add;
        u = Trim(u.substr(0, plus));
      }
    }
    size_t at = u.find('@');
    if (at != std::string::npos) {
      std::string t = u.substr(at + 1);
      if (t != "0" && t != "1") Fail(line_, "item table must be @0 or @1");
      o.table = t == "1" ? 1 : 0;
      u = u.substr(0, at);
    }
    o.kind = Operand::Name;
    o.name = u;
    // The status register gets its descriptor with the declared items, so it is made now.
    if (u == "RETURN-CODE") StatusRegisterItem(*Prog().nest);
    return o;
  }

  // Statement macros.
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

  // ------------------------------------------------------------ statement macros over items
  //
  // MOVE, IF, ADD, SUBTRACT, MULTIPLY, DIVIDE and COMPUTE are compiled the way the category of
  // each operand asks. Numeric values travel in accumulators: binary items use A0 (second A3),
  // packed items A1 (A4), display and edited items A2 (A5). A statement whose numeric operands
  // share a class works in that class; any other works in A2, bringing packed and binary
  // operands into A5 for the register forms of the operations. Values move up the classes with
  // the register copies; into A0 they go through an accumulator image item: stored from its
  // display or packed reading, loaded from its binary reading of the same bytes.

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

  static std::optional<char> FigurativeChar(const std::string& word) {
    static const std::map<std::string, char> figuratives = {
        {"SPACE", ' '},       {"SPACES", ' '},        {"ZERO", '0'},           {"ZEROS", '0'},
        {"ZEROES", '0'},      {"HIGH-VALUE", '\xFF'}, {"HIGH-VALUES", '\xFF'}, {"LOW-VALUE", '\0'},
        {"LOW-VALUES", '\0'}, {"QUOTE", '"'},         {"QUOTES", '"'}};
    auto f = figuratives.find(Upper(word));
    if (f == figuratives.end()) return std::nullopt;
    return f->second;
  }

  Item* FindItem(Program& p, const std::string& name) {
    for (Program* q = &p; q; q = q->parent) {
      auto it = q->item_names.find(name);
      if (it != q->item_names.end()) return it->second;
    }
    if (name == "RETURN-CODE") return StatusRegisterItem(*p.nest);
    Fail(line_, "unknown data item " + name);
  }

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
      if (binary.count(usage) || native.count(usage))
        o.acc = 0;
      else if (packed.count(usage))
        o.acc = 1;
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
    if (!p.item_names.count(base + "D")) {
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
    TransferAccumulator(p, work, d.acc);
    if (r.rounded) Emit(p, "ROUND", {Acc(d.acc), std::to_string(d.scale)});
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
      if (second_text.empty() && (x == "THAN" || x == "TO")) continue;
      second_text += (second_text.empty() ? "" : " ") + words[i];
    }
    // Branch mnemonics when the condition is false, by relation (after negation).
    auto branch_unless = [&](char r) -> std::string {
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
      const std::string k = Upper(words[words.size() - 2]);
      if (k == "SIZE" || k == "NOSIZE") {
        (k == "SIZE" ? size.on_error : size.no_error) = words.back();
        words.resize(words.size() - 2);
      }
    }
    if (verb == "COMPUTE") return ComputeMacro(p, words, size);
    // Split into phrases by keyword.
    std::map<std::string, std::vector<std::string>> phrase;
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
      if (!giving) {
        const Receiver target = receiver(k);
        all.push_back(target.item);
        const int work = CommonClass(all);
        if (verb == "ADD") {
          LoadNumber(p, sources[0], work);
          for (size_t i = 1; i < sources.size(); ++i) Combine(p, "ADD", sources[i], work);
          if (!target.rounded && !size.Any()) {
            // Fused: the item receives item + addend in place.
            TransferAccumulator(p, work, target.item.acc);
            Emit(p, "ADD", {target.item.text});
            Emit(p, "STORE", {});
            return;
          }
          Combine(p, "ADD", target.item, work);
        } else {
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
    const std::string quotient = ImageItem(p, 1, 2), product = ImageItem(p, 2, 2);
    const MacroOperand q = ClassifyOperand(p, quotient), prod = ClassifyOperand(p, product);
    LoadNumber(p, dividend, work);
    Combine(p, "DIV", divisor, work, target.item.scale + 1);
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
      GenerateExpression(p, *e.right, work, slot, -20);
      const std::string image = ImageItem(p, slot, 2);
      Emit(p, "STOREA", {image});
      right = ClassifyOperand(p, image);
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
    const int work = NeedsImages(*expr) ? 2 : CommonClass(all);
    // A division at the top is developed to the receiver's scale (one digit further when
    // rounded); divisions inside the expression keep 20 decimal places.
    GenerateExpression(p, *expr, work, 1, target.item.scale + (target.rounded ? 0 : 1));
    StoreNumber(p, work, target, size);
  }

  enum class Section { None, Data, Linkage, Procedure };
  Unit& unit_;
  std::vector<Program*> stack_;
  Section section_ = Section::None;
  Segment* current_segment_ = nullptr;
  Item* last_item_ = nullptr;
  int line_ = 0;
};

// ---------------------------------------------------------------- values

struct Decimal {
  bool negative = false;
  std::string int_digits, frac_digits;
};

Decimal ParseDecimal(const std::string& text, int line) {
  Decimal d;
  std::string s = text;
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    d.negative = s[0] == '-';
    i = 1;
  }
  bool point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      if (point) Fail(line, "bad numeric value " + text);
      point = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      (point ? d.frac_digits : d.int_digits) += c;
    } else {
      Fail(line, "bad numeric value " + text);
    }
  }
  return d;
}

// The value's magnitude as `digits` digit characters at the item's scale (high-order truncation).
std::string DigitString(const Decimal& v, unsigned digits, int scale) {
  // value * 10^-scale as an integer digit string
  std::string all = v.int_digits;
  int frac_wanted = -scale;
  std::string frac = v.frac_digits;
  if (frac_wanted >= 0) {
    frac.resize(static_cast<size_t>(frac_wanted), '0');
    all += frac;
  } else {
    // positive scale: drop the low-order integer digits
    size_t drop = static_cast<size_t>(-frac_wanted);
    all = all.size() > drop ? all.substr(0, all.size() - drop) : "";
  }
  if (all.size() > digits) all = all.substr(all.size() - digits);
  return std::string(digits - all.size(), '0') + all;
}

bool IsZero(const std::string& digits) { return digits.find_first_not_of('0') == std::string::npos; }

Bytes EncodeNumericValue(const Item& it, const Decimal& v, bool native_as_little_endian) {
  unsigned d = it.digits;
  std::string ds = DigitString(v, d, it.scale);
  bool neg = v.negative && !IsZero(ds);
  Bytes b;
  auto overpunch = [&](char digit) -> uint8_t {
    int n = digit - '0';
    if (!neg) return static_cast<uint8_t>(n == 0 ? '{' : 'A' + n - 1);
    return static_cast<uint8_t>(n == 0 ? '}' : 'J' + n - 1);
  };
  switch (it.work_code) {
    case wc::NSU:
      AppendText(b, ds);
      break;
    case wc::NTS:
      AppendText(b, ds);
      b.push_back(neg ? '-' : '+');
      break;
    case wc::NLS:
      b.push_back(neg ? '-' : '+');
      AppendText(b, ds);
      break;
    case wc::NTC:
      AppendText(b, ds);
      if (!b.empty()) b.back() = overpunch(ds.back());
      break;
    case wc::NLC:
      AppendText(b, ds);
      if (!b.empty()) b.front() = overpunch(ds.front());
      break;
    case wc::NCU:
      for (char c : ds) b.push_back(static_cast<uint8_t>(c - '0'));
      break;
    case wc::NCS:
      for (char c : ds) b.push_back(static_cast<uint8_t>(c - '0'));
      b.push_back(neg ? 0x0D : 0x0C);
      break;
    case wc::NPS:
    case wc::NPP:
    case wc::NPU: {
      std::string nib = ds;
      bool sign = it.work_code != wc::NPU;
      if (sign) nib += static_cast<char>(it.work_code == wc::NPP ? 0xF : (neg ? 0xD : 0xC));
      std::string digits_nibbles;
      // Build the nibble sequence: digits as values, then the sign nibble.
      std::vector<uint8_t> n;
      for (char c : ds) n.push_back(static_cast<uint8_t>(c - '0'));
      if (sign) n.push_back(it.work_code == wc::NPP ? 0xF : (neg ? 0xD : 0xC));
      if (n.size() % 2) n.insert(n.begin(), 0);
      for (size_t i = 0; i < n.size(); i += 2) b.push_back(static_cast<uint8_t>(n[i] << 4 | n[i + 1]));
      break;
    }
    case wc::NBS:
    case wc::NBU:
    case wc::NBSN:
    case wc::NBUN: {
      unsigned __int128 mag = 0;
      for (char c : ds) mag = mag * 10 + static_cast<unsigned>(c - '0');
      bool is_signed = it.work_code == wc::NBS || it.work_code == wc::NBSN;
      unsigned __int128 val = (neg && is_signed) ? (~mag + 1) : mag;
      for (unsigned i = 0; i < it.length; ++i) {
        unsigned shift = 8 * (it.length - 1 - i);
        b.push_back(shift >= 128 ? ((neg && is_signed) ? 0xFF : 0) : static_cast<uint8_t>(val >> shift));
      }
      bool native = it.work_code == wc::NBSN || it.work_code == wc::NBUN;
      if (native && native_as_little_endian) std::reverse(b.begin(), b.end());
      break;
    }
    default:
      Fail(it.line, "a numeric VALUE needs a numeric item");
  }
  if (b.size() != it.length) b.resize(it.length, 0);
  return b;
}

Bytes EncodeValue(const Item& it, bool native_le) {
  std::string v = it.value;
  std::string u = Upper(v);
  uint32_t n = it.length;
  bool numeric = (it.work_code >= 1 && it.work_code <= 12) || it.work_code == wc::NBSN || it.work_code == wc::NBUN;
  auto fill = [&](uint8_t c) { return Bytes(n, c); };
  if (u == "ZERO" || u == "ZEROS" || u == "ZEROES") {
    if (numeric) return EncodeNumericValue(it, ParseDecimal("0", it.line), native_le);
    if (it.work_code == wc::PTR) return fill(0);
    return fill('0');
  }
  if (u == "SPACE" || u == "SPACES") return fill(' ');
  if (u == "HIGH-VALUE" || u == "HIGH-VALUES") return fill(0xFF);
  if (u == "LOW-VALUE" || u == "LOW-VALUES" || u == "NULL" || u == "NULLS") return fill(0);
  if (u.rfind("ALL ", 0) == 0) {
    std::string lit = Trim(v.substr(4));
    Bytes pat = IsQuoted(lit) ? QuotedValue(lit) : Bytes(lit.begin(), lit.end());
    if (pat.empty()) Fail(it.line, "ALL needs a literal");
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i) b[i] = pat[i % pat.size()];
    return b;
  }
  if (IsQuoted(v)) {
    Bytes b = QuotedValue(v);
    if (it.justified && b.size() < n) {
      Bytes r(n - b.size(), ' ');
      r.insert(r.end(), b.begin(), b.end());
      return r;
    }
    if (it.justified && b.size() > n) return Bytes(b.end() - n, b.end());
    b.resize(n, ' ');
    return b;
  }
  if (!numeric) Fail(it.line, "VALUE " + v + " needs a numeric item");
  return EncodeNumericValue(it, ParseDecimal(v, it.line), native_le);
}

// ---------------------------------------------------------------- building

unsigned BinaryLength(unsigned digits) {
  if (digits <= 4) return 2;
  if (digits <= 9) return 4;
  if (digits <= 18) return 8;
  return 16;
}

class Builder {
 public:
  Builder(Unit& unit, const std::vector<Parser::RawProc>& raw) : unit_(unit), raw_procs_(raw) {}

  Bytes Build() {
    Bytes file;
    std::vector<TocEntry> toc;
    for (auto& nest : unit_.nests) {
      nest->first_record = static_cast<unsigned>(file.size() / kRecordSize);
      Bytes image = BuildNest(*nest);
      toc.push_back({nest->root->name, static_cast<uint8_t>(KindBits(*nest->root)), nest->first_record});
      for (auto* p : Programs(*nest))
        if (p != nest->root.get())
          toc.push_back({p->name, static_cast<uint8_t>(KindBits(*p)), nest->first_record + p->first_record});
      file.insert(file.end(), image.begin(), image.end());
    }
    if (unit_.nests.empty()) throw FormatError("no program in the source");
    if (unit_.library && unit_.end_marker) file.resize(file.size() + kRecordSize, 0);
    if (unit_.directory) {
      // Contained programs are not library members; the directory names the nests.
      std::vector<TocEntry> members;
      for (auto& nest : unit_.nests)
        members.push_back({nest->root->name, static_cast<uint8_t>(KindBits(*nest->root)), nest->first_record});
      for (auto& r : BuildDirectory(members)) file.insert(file.end(), r.begin(), r.end());
    }
    for (const auto& [at, bytes] : unit_.patches) {
      if (at + bytes.size() > file.size()) file.resize(at + bytes.size(), 0);
      std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(at));
    }
    return file;
  }

 private:
  // -------------------------------------------------------------- programs of a nest

  static void Collect(Program* p, std::vector<Program*>& out) {
    out.push_back(p);
    for (auto& c : p->children) Collect(c.get(), out);
  }
  static std::vector<Program*> Programs(Nest& n) {
    std::vector<Program*> v;
    Collect(n.root.get(), v);
    return v;
  }
  static unsigned KindBits(const Program& p) {
    return (p.children.empty() ? 0 : 1) | (p.parent ? 2 : 0) | (p.common ? 4 : 0);
  }

  // -------------------------------------------------------------- items

  Item* LookupItem(Program& p, const std::string& name, int line) {
    for (Program* q = &p; q; q = q->parent) {
      auto it = q->item_names.find(name);
      if (it != q->item_names.end()) return it->second;
    }
    if (name == "RETURN-CODE") return StatusRegisterItem(*p.nest);
    Fail(line, "unknown data item " + name);
  }

  void ComputeElementary(Item& it) {
    std::string u = it.usage;
    std::string e = it.pic.empty() ? "" : ExpandPicture(it.pic);
    auto numeric_pic = [&]() {
      const NumericShape shape = ShapeOfNumericPicture(e, it.pic, it.line);
      it.digits = shape.digits;
      it.scale = shape.scale;
      it.is_signed = shape.is_signed;
    };
    auto set = [&](uint8_t w, uint32_t len) {
      it.work_code = w;
      it.length = len;
    };
    if (u == "POINTER") return set(wc::PTR, 24);
    if (u == "ACC-BINARY" || u == "ACC-PACKED" || u == "ACC-DISPLAY") {
      set(u == "ACC-BINARY" ? wc::IMGB : u == "ACC-PACKED" ? wc::IMGP : wc::IMGD, 24);
      if (it.size_override >= 0) it.length = static_cast<uint32_t>(it.size_override);
      return;
    }
    if (u == "INDEX") {
      it.digits = 9;
      return set(wc::NBSN, 4);
    }
    bool num = !e.empty() && e.find_first_not_of("S9VP") == std::string::npos && e.find('9') != std::string::npos;
    static const std::map<std::string, uint8_t> raw_codes = {
        {"NSU", wc::NSU}, {"NTS", wc::NTS}, {"NTC", wc::NTC},   {"NLS", wc::NLS},  {"NLC", wc::NLC},
        {"NCS", wc::NCS}, {"NCU", wc::NCU}, {"NPP", wc::NPP},   {"NPS", wc::NPS},  {"NPU", wc::NPU},
        {"NBS", wc::NBS}, {"NBU", wc::NBU}, {"NBSN", wc::NBSN}, {"NBUN", wc::NBUN}};
    if (num) {
      numeric_pic();
      uint8_t w;
      auto rc = raw_codes.find(u);
      if (rc != raw_codes.end())
        w = rc->second;
      else if (u.empty() || u == "DISPLAY") {
        if (!it.is_signed)
          w = wc::NSU;
        else if (it.sign == "LEADING")
          w = it.separate ? wc::NLS : wc::NLC;
        else
          w = it.separate ? wc::NTS : wc::NTC;
      } else if (u == "COMP" || u == "COMP-4" || u == "BINARY" || u == "COMPUTATIONAL") {
        w = it.is_signed ? wc::NBS : wc::NBU;
      } else if (u == "COMP-5" || u == "NATIVE") {
        w = it.is_signed ? wc::NBSN : wc::NBUN;
      } else if (u == "COMP-3" || u == "PACKED-DECIMAL") {
        w = it.is_signed ? wc::NPS : wc::NPP;
      } else if (u == "COMP-6") {
        w = wc::NPU;
      } else if (u == "DIGITS") {
        w = it.is_signed ? wc::NCS : wc::NCU;
      } else {
        Fail(it.line, "unknown usage " + u);
      }
      uint32_t len;
      unsigned d = it.digits;
      switch (w) {
        case wc::NSU:
        case wc::NTC:
        case wc::NLC:
        case wc::NCU:
          len = d;
          break;
        case wc::NTS:
        case wc::NLS:
        case wc::NCS:
          len = d + 1;
          break;
        case wc::NPS:
        case wc::NPP:
          len = d / 2 + 1;
          break;
        case wc::NPU:
          len = (d + 1) / 2;
          break;
        default:
          len = BinaryLength(d);
          break;
      }
      if (it.size_override >= 0) len = static_cast<uint32_t>(it.size_override);
      return set(w, len);
    }
    if (!u.empty() && u != "DISPLAY") Fail(it.line, "usage " + u + " needs a numeric picture");
    if (e.empty()) Fail(it.line, "elementary item " + it.name + " needs a picture");
    bool alnum_only = e.find_first_not_of("XA9") == std::string::npos;
    bool has_x_or_a = e.find_first_of("XA") != std::string::npos;
    if (alnum_only && has_x_or_a) {
      bool alpha = e.find_first_not_of("A") == std::string::npos;
      uint8_t w = alpha ? (it.justified ? wc::ABSJ : wc::ABS) : (it.justified ? wc::ANSJ : wc::ANS);
      return set(w, static_cast<uint32_t>(e.size()));
    }
    if (has_x_or_a) {
      it.picture = CompileAlnumPicture(e);
      bool alpha = e.find_first_of("X9") == std::string::npos;
      return set(alpha ? wc::ABSE : wc::ANSE, static_cast<uint32_t>(e.size()));
    }
    unsigned digits;
    int scale;
    it.picture = CompileNumericPicture(e, &digits, &scale);
    // BLANK WHEN ZERO: the marker code first, so that a zero value leaves the item blank.
    constexpr uint8_t kBlankWhenZeroCode = 14 << 3;
    if (it.blank_when_zero && it.picture.size() > 2 && it.picture[2] != kBlankWhenZeroCode)
      it.picture.insert(it.picture.begin() + 2, kBlankWhenZeroCode);
    it.digits = digits;
    it.scale = scale;
    set(wc::NSE, static_cast<uint32_t>(GetBE(it.picture, 0, 2)));
  }

  // Lays out item and its subordinates from offset; returns the end of its storage.
  uint32_t LayoutItem(Item& it, uint32_t offset) {
    it.offset = offset;
    if (it.children.empty()) {
      if (it.area != Item::Area::Literal) ComputeElementary(it);
      return offset + it.Span();
    }
    if (!it.pic.empty()) Fail(it.line, "group item " + it.name + " has a picture");
    uint32_t pos = offset, end = offset;
    bool variable = false;
    for (Item* c : it.children) {
      uint32_t at = pos;
      if (!c->redefines.empty()) {
        auto found =
            std::find_if(it.children.begin(), it.children.end(), [&](Item* s) { return s->name == c->redefines; });
        if (found == it.children.end() || *found == c) Fail(c->line, "REDEFINES names no earlier sibling");
        at = (*found)->offset;
        uint32_t e = LayoutItem(*c, at);
        end = std::max(end, e);
        continue;
      }
      uint32_t e = LayoutItem(*c, at);
      if (!c->depending.empty()) variable = true;
      pos = e;
      end = std::max(end, e);
    }
    it.length = end - offset;
    it.work_code = variable ? wc::GRPV : wc::GRP;
    if (it.size_override >= 0) it.length = static_cast<uint32_t>(it.size_override);
    return offset + it.Span();
  }

  bool SubtreeHasValue(const Item& it) {
    if (it.has_value) return true;
    for (Item* c : it.children)
      if (SubtreeHasValue(*c)) return true;
    return false;
  }

  DescriptorSpec SpecOf(Item& it) {
    DescriptorSpec s;
    s.work_code = it.work_code;
    s.length = it.length;
    s.digits = static_cast<uint8_t>(it.digits);
    s.scale = static_cast<int8_t>(it.scale);
    Item& root = *it.root;
    if (it.status_register) {
      s.base = ItemBase::StatusRegister;
      return s;
    }
    if (it.area == Item::Area::Literal) {
      s.base = ItemBase::ResidentLiteral;
      s.offset = it.record_offset;
      s.length = static_cast<uint32_t>(it.literal.size());
      s.work_code = wc::ANS;
      return s;
    }
    if (root.area == Item::Area::Linkage) {
      if (root.param != ~0u) {
        s.base = ItemBase::Parameter;
        s.number = root.param;
      } else {
        s.base = ItemBase::Based;
        s.number = root.based;
        s.based_root = &it == &root;
      }
      s.offset = it.offset;
    } else if (root.external) {
      s.base = ItemBase::External;
      s.number = root.external_number;
      s.offset = it.offset;
    } else {
      s.base = ItemBase::Data;
      s.offset = it.DataOffset();
    }
    uint32_t max_offset = 0;
    for (Item* q = &it; q; q = q->parent)
      if (q->occurs) {
        s.subscripted = true;
        max_offset += (q->occurs - 1) * q->length;
      }
    s.max_offset = max_offset;
    if (it.work_code == wc::NSE || it.work_code == wc::ANSE || it.work_code == wc::ABSE)
      s.picture_offset = it.picture_offset;
    if (it.work_code == wc::GRPV) {
      for (Item* c : it.children)
        if (!c->depending.empty()) {
          s.fixed_length = c->offset - it.offset;
          s.min_count = c->occurs_min;
          s.max_count = c->occurs;
          s.entry_size = c->length;
        }
      if (s.max_count > 0xFFFF || s.entry_size > 0xFFFF) s.work_code = wc::GRPV32;
    }
    return s;
  }

  unsigned AddDescriptor(Bytes& area, const Bytes& d) {
    unsigned number = static_cast<unsigned>(area.size() / 2);
    area.insert(area.end(), d.begin(), d.end());
    return number;
  }

  void AnalyseItems(Nest& nest) {
    uint32_t cursor = 0;
    for (Program* p : Programs(nest)) {
      unsigned using_count = static_cast<unsigned>(p->using_names.size());
      for (size_t k = 0; k < p->using_names.size(); ++k) {
        auto it = p->item_names.find(p->using_names[k]);
        if (it == p->item_names.end() || it->second->area != Item::Area::Linkage || it->second->parent)
          Fail(p->line, "USING names no level 01 linkage item: " + p->using_names[k]);
        it->second->param = static_cast<unsigned>(k);
      }
      for (Item* r : p->records) {
        if (r->area == Item::Area::Literal) {
          r->record_offset = nest.literals.Add(r->literal);
          r->length = static_cast<uint32_t>(r->literal.size());
          continue;
        }
        LayoutItem(*r, 0);
        if (r->area == Item::Area::Linkage) {
          if (r->param == ~0u) r->based = using_count + p->based_count++;
          continue;
        }
        if (r->external) {
          ExternalRecord e;
          e.name = r->name;
          e.kind = 1;
          e.size = r->Span();
          p->externals.push_back(e);
          r->external_number = static_cast<unsigned>(p->externals.size());
          continue;
        }
        if (!r->redefines.empty()) {
          Item* target = LookupItem(*p, r->redefines, r->line);
          if (target->parent || target->area != Item::Area::Working) Fail(r->line, "REDEFINES names no record");
          r->record_offset = target->record_offset;
          cursor = std::max(cursor, r->record_offset + r->Span());
          continue;
        }
        r->record_offset = cursor;
        cursor += r->Span();
      }
      for (Item* it : p->items) {
        if (it->parent) it->record_offset = it->root->record_offset;
        if (!it->picture.empty()) it->picture_offset = nest.literals.Add(it->picture);
      }
    }
    // File control blocks follow the records, each on a multiple of 4.
    for (auto& f : nest.files) {
      cursor = (cursor + 3) & ~3u;
      f->fcb_offset = cursor;
      size_t segs = 0;
      if (f->attrs.count("KEYS")) {
        std::string k = f->attrs["KEYS"];
        segs = static_cast<size_t>(std::count(k.begin(), k.end(), '|') + std::count(k.begin(), k.end(), '+') + 1);
      }
      f->fcb_size = static_cast<uint32_t>(std::max<size_t>(156, 146 + 4 * segs));
      f->fcb_size = (f->fcb_size + 3) & ~3u;
      cursor += f->fcb_size;
    }
    nest.data_area_size = (cursor + 3) & ~3u;
    // Index names.
    uint32_t index_at = 0;
    for (Program* p : Programs(nest))
      for (auto& [name, idx] : p->indexes)
        if (!idx->external) {
          idx->offset = index_at;
          index_at += 4;
        }
    nest.index_size = index_at;
    // Descriptors of every declared item, in declaration order.
    for (Program* p : Programs(nest))
      for (Item* it : p->items) {
        it->number = AddDescriptor(nest.descriptors, EncodeDescriptor(SpecOf(*it)));
        nest.items.push_back(it);
      }
    if (Item* rc = nest.status_register) rc->number = AddDescriptor(nest.descriptors, EncodeDescriptor(SpecOf(*rc)));
  }

  // A literal used where an item is named: a resident literal item with its own descriptor.
  unsigned LiteralItem(Nest& nest, const Bytes& text) {
    auto found = literal_items_.find({&nest, text});
    if (found != literal_items_.end()) return found->second;
    DescriptorSpec s;
    s.base = ItemBase::ResidentLiteral;
    s.offset = nest.literals.Add(text);
    s.length = static_cast<uint32_t>(text.size());
    unsigned n = AddDescriptor(nest.descriptors, EncodeDescriptor(s));
    literal_items_[{&nest, text}] = n;
    return n;
  }

  // -------------------------------------------------------------- procedures

  unsigned ProcNumber(Program& p, const ProcEntry& e) {
    std::string key = std::to_string(e.kind) + ":" + e.label + ":" + std::to_string(e.slot);
    auto it = p.proc_index.find(key);
    if (it != p.proc_index.end()) return it->second;
    unsigned n = static_cast<unsigned>(p.procs.size());
    p.procs.push_back(e);
    p.proc_index[key] = n;
    return n;
  }

  const Label& FindLabel(Program& p, const std::string& name, int line) {
    auto it = p.labels.find(name);
    if (it == p.labels.end()) Fail(line, "unknown label " + name);
    return it->second;
  }

  uint8_t SegmentKind(Program& p, unsigned segment) {
    for (auto& s : p.segments)
      if (s->number == segment) return s->kind;
    return 0;
  }

  unsigned TargetProc(Program& p, const std::string& label, int line) {
    FindLabel(p, label, line);
    ProcEntry e;
    e.kind = ProcEntry::Target;
    e.label = label;
    return ProcNumber(p, e);
  }

  unsigned Slot(Program& p, const std::string& key_label, bool alter, int line) {
    const Label& l = FindLabel(p, key_label, line);
    bool indep = SegmentKind(p, l.segment) == 4;
    auto& table = p.nest->slots[indep ? 1 : 0];
    std::string key = (alter ? "ALTER:" : "") + p.name + "/" + key_label;
    auto it = table.find(key);
    unsigned slot;
    if (it != table.end()) {
      slot = it->second;
    } else {
      slot = static_cast<unsigned>(table.size() + 1);
      table[key] = slot;
    }
    if (slot > 0x1FFF) Fail(line, "too many PERFORM slots");
    return (alter && indep) ? (slot | 0x2000) : slot;
  }

  unsigned IndirectProc(Program& p, unsigned slot, const std::string& target, int line) {
    ProcEntry e;
    e.kind = ProcEntry::Indirect;
    e.slot = slot;
    e.label = target;
    if (!target.empty()) TargetProc(p, target, line);
    return ProcNumber(p, e);
  }

  // -------------------------------------------------------------- instruction encoding

  struct NoFit {};

  static void Range(int64_t v, int64_t lo, int64_t hi, int line, const char* what) {
    if (v < lo || v > hi) Fail(line, std::string(what) + " " + std::to_string(v) + " out of range");
  }

  static void FitOrFail(bool fits, bool fallback_possible, int line, const std::string& what) {
    if (fits) return;
    if (fallback_possible) throw NoFit{};
    Fail(line, what);
  }

  int64_t NameValue(Program& p, const Operand& o, int line) {
    // A name where a number is expected: an EXTERNAL index, a file, an index name, a data item's length.
    if (o.len) return LookupItem(p, o.name, line)->length + o.add;
    for (Program* q = &p; q; q = q->parent) {
      auto ix = q->indexes.find(o.name);
      if (ix != q->indexes.end())
        return (ix->second->external ? ix->second->external_number : ix->second->offset) + o.add;
    }
    for (auto& f : p.nest->files)
      if (f->name == o.name) return f->number + o.add;
    for (Program* q = &p; q; q = q->parent) {
      auto it = q->item_names.find(o.name);
      if (it != q->item_names.end()) return it->second->number + o.add;
    }
    if (o.name == "RETURN-CODE") return StatusRegisterItem(*p.nest)->number + o.add;
    Fail(line, "unknown name " + o.name);
  }

  int64_t Value(Program& p, const Operand& o, int line) {
    switch (o.kind) {
      case Operand::Number:
        return o.num;
      case Operand::Name:
        return NameValue(p, o, line);
      case Operand::String:
        if (o.str.size() == 1) return o.str[0];
        Fail(line, "a one-character literal or a number is expected");
      default:
        Fail(line, "a number is expected");
    }
  }

  uint32_t Target(const Label& l) const {
    const Stream& s = *l.stream;
    return l.index < s.code.size() ? s.code[l.index].offset : s.size;
  }

  // Encodes one instruction with the given row; throws NoFit when an operand does not fit and
  // another row of the family may.
  Bytes EncodeRow(const OpcodeInfo& row, Instr& in, Stream& stream, bool more_rows) {
    Program& p = *in.prog;
    Nest& nest = *p.nest;
    Bytes b{row.code};
    if (row.second >= 0) b.push_back(static_cast<uint8_t>(row.second));
    size_t ui = 0;
    const auto& ops = in.ops;
    int line = in.line;
    auto take = [&]() -> const Operand& {
      static const Operand empty;
      return ui < ops.size() ? ops[ui++] : empty;
    };
    auto remaining = [&]() { return ops.size() > ui ? ops.size() - ui : 0; };
    int64_t last_sub = -1;
    int64_t default_length = -1;
    for (const Operand& o : ops) {
      if (default_length >= 0) break;
      if (o.kind == Operand::String) default_length = static_cast<int64_t>(o.str.size());
    }
    if (default_length < 0)
      for (const Operand& o : ops)
        if (o.kind == Operand::Name && !o.len) {
          bool is_item = false;
          for (Program* q = &p; q && !is_item; q = q->parent) is_item = q->item_names.count(o.name) > 0;
          if (is_item) {
            default_length = LookupItem(p, o.name, line)->length;
            break;
          }
        }
    auto item_ref = [&](const Operand& o, unsigned* table, uint32_t* number) {
      if (o.kind == Operand::String) {
        *table = 0;
        *number = LiteralItem(nest, o.str);
        return;
      }
      if (o.kind == Operand::Number) {
        *table = 0;
        *number = static_cast<uint32_t>(o.num);
        return;
      }
      if (o.kind != Operand::Name) Fail(line, "a data item is expected");
      if (o.name.size() > 1 && o.name[0] == '#') {
        int64_t v;
        if (!ParseInt(o.name.substr(1), &v) || v < 0) Fail(line, "bad item number " + o.name);
        *table = o.table;
        *number = static_cast<uint32_t>(v);
        return;
      }
      Item* it = LookupItem(p, o.name, line);
      if (o.table == 0) {
        *table = 0;
        *number = it->number;
        return;
      }
      Segment* seg = stream.seg;
      if (!seg) Fail(line, "item table 1 is only available in an overlay or independent segment");
      auto f = seg->items.find(it);
      if (f == seg->items.end()) {
        unsigned n = AddDescriptor(seg->descriptors, EncodeDescriptor(SpecOf(*it)));
        f = seg->items.emplace(it, n).first;
      }
      *table = 1;
      *number = f->second;
    };
    auto put_ref = [&](Opd kind, const Operand& o) {
      unsigned table;
      uint32_t number;
      item_ref(o, &table, &number);
      if (kind == Opd::Ref0 || kind == Opd::OptRef0) {
        FitOrFail(table == 0 && number < 256, more_rows, line,
                  "short table-0 reference needs a table-0 item below 256");
        b.push_back(static_cast<uint8_t>(number));
      } else if (kind == Opd::Ref1 || kind == Opd::OptRef1) {
        FitOrFail(table == 1 && number < 256, more_rows, line,
                  "short table-1 reference needs a table-1 item below 256");
        b.push_back(static_cast<uint8_t>(number));
      } else {
        Bytes r = EncodeItemReference(table, number);
        b.insert(b.end(), r.begin(), r.end());
      }
    };
    auto put_unsigned = [&](unsigned width, int64_t v, const char* what) {
      int64_t hi = width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFFll;
      FitOrFail(v >= 0 && v <= hi, more_rows, line, std::string(what) + " " + std::to_string(v) + " does not fit");
      AppendBE(b, width, static_cast<uint64_t>(v));
    };
    auto label_of = [&](const Operand& o) -> std::string {
      if (o.kind != Operand::Name) Fail(line, "a label is expected");
      return o.name;
    };
    auto proc_operand = [&](Opd kind, unsigned width) {
      const Operand& o = take();
      int64_t n;
      if (o.kind == Operand::Number) {
        n = o.num;
      } else if (kind == Opd::Goto8 || kind == Opd::Goto16) {
        n = TargetProc(p, label_of(o), line);
      } else if (kind == Opd::Perform8 || kind == Opd::Perform16) {
        std::string first = label_of(o);
        std::string last = remaining() > 0 ? label_of(take()) : first;
        n = IndirectProc(p, Slot(p, last, false, line), first, line);
      } else if (kind == Opd::Alter8 || kind == Opd::Alter16) {
        std::string para = label_of(o);
        if (remaining() == 0) Fail(line, "ALTER paragraph, new target");
        std::string to = label_of(take());
        n = IndirectProc(p, Slot(p, para, true, line), to, line);
      } else {
        std::string para = label_of(o);
        std::string def = remaining() > 0 ? label_of(take()) : "";
        n = IndirectProc(p, Slot(p, para, true, line), def, line);
      }
      put_unsigned(width, n, "procedure number");
    };
    for (Opd kind : row.operands) {
      switch (kind) {
        case Opd::U8:
        case Opd::U16:
        case Opd::U32: {
          const Operand& o = take();
          unsigned w = kind == Opd::U8 ? 1 : kind == Opd::U16 ? 2 : 4;
          put_unsigned(w, Value(p, o, line), "operand");
          break;
        }
        case Opd::I8: {
          int64_t v = Value(p, take(), line);
          Range(v, -128, 255, line, "byte operand");
          b.push_back(static_cast<uint8_t>(v));
          break;
        }
        case Opd::Char: {
          int64_t v = Value(p, take(), line);
          Range(v, 0, 255, line, "character");
          b.push_back(static_cast<uint8_t>(v));
          break;
        }
        case Opd::Len8: {
          const Operand& o = take();
          int64_t v = o.kind == Operand::Empty ? default_length : Value(p, o, line);
          if (v < 0) Fail(line, "length operand needed");
          Range(v, 0, 255, line, "length");
          b.push_back(static_cast<uint8_t>(v));
          break;
        }
        case Opd::Ref0:
        case Opd::Ref1:
        case Opd::Ref:
          put_ref(kind, take());
          break;
        case Opd::OptRef0:
        case Opd::OptRef1:
        case Opd::OptRef:
          if (remaining() > 0) put_ref(kind, take());
          break;
        case Opd::DataOff: {
          const Operand& o = take();
          int64_t v;
          if (o.kind == Operand::Name && !o.len) {
            Item* it = LookupItem(p, o.name, line);
            if (it->area != Item::Area::Working || it->root->external) Fail(line, o.name + " is not in the data area");
            v = it->DataOffset() + o.add;
          } else {
            v = Value(p, o, line);
          }
          Range(v, 0, 0xFFFF, line, "data offset");
          AppendBE(b, 2, static_cast<uint64_t>(v));
          break;
        }
        case Opd::ResLit:
        case Opd::SegLit: {
          const Operand& o = take();
          int64_t v;
          LiteralPool* pool = &nest.literals;
          if (kind == Opd::SegLit) {
            if (!stream.seg) Fail(line, "segment literals need an overlay or independent segment");
            pool = &stream.seg->literals;
          }
          if (o.kind == Operand::String) {
            v = pool->Add(o.str);
          } else if (o.kind == Operand::Name) {
            Item* it = LookupItem(p, o.name, line);
            if (it->area != Item::Area::Literal) Fail(line, o.name + " is not a .literal");
            v = (kind == Opd::SegLit ? pool->Add(it->literal) : it->record_offset) + o.add;
          } else {
            v = Value(p, o, line);
          }
          Range(v, 0, 0xFFFF, line, "literal offset");
          AppendBE(b, 2, static_cast<uint64_t>(v));
          break;
        }
        case Opd::IndexOff: {
          int64_t v = Value(p, take(), line);
          Range(v, 0, 0xFFFF, line, "index offset");
          AppendBE(b, 2, static_cast<uint64_t>(v));
          break;
        }
        case Opd::Goto8:
        case Opd::Perform8:
        case Opd::Alter8:
        case Opd::GoAlt8:
          proc_operand(kind, 1);
          break;
        case Opd::Goto16:
        case Opd::Perform16:
        case Opd::Alter16:
        case Opd::GoAlt16:
          proc_operand(kind, 2);
          break;
        case Opd::Slot8:
        case Opd::Slot16: {
          const Operand& o = take();
          int64_t v = o.kind == Operand::Name ? Slot(p, o.name, false, line) : Value(p, o, line);
          put_unsigned(kind == Opd::Slot8 ? 1 : 2, v, "slot");
          break;
        }
        case Opd::Disp8:
        case Opd::Disp16: {
          const Operand& o = take();
          unsigned w = kind == Opd::Disp8 ? 1 : 2;
          int64_t disp;
          if (o.kind == Operand::Name) {
            const Label& l = FindLabel(p, o.name, line);
            if (l.stream != &stream) Fail(line, "branch to " + o.name + " leaves the segment");
            disp = static_cast<int64_t>(Target(l)) -
                   (static_cast<int64_t>(in.offset) + static_cast<int64_t>(b.size() + w));
          } else {
            disp = Value(p, o, line);
          }
          int64_t lo = w == 1 ? -128 : -32768, hi = w == 1 ? 127 : 32767;
          FitOrFail(disp >= lo && disp <= hi, more_rows, line, "branch displacement out of range");
          AppendBE(b, w, static_cast<uint64_t>(disp) & (w == 1 ? 0xFF : 0xFFFF));
          break;
        }
        case Opd::File8:
        case Opd::File16:
          put_unsigned(kind == Opd::File8 ? 1 : 2, Value(p, take(), line), "file number");
          break;
        case Opd::FlagWord: {
          int64_t v = Value(p, take(), line);
          Range(v, 0, 0xFFFFFFFFll, line, "flag word");
          Bytes f = EncodeFlagWord(static_cast<uint32_t>(v));
          b.insert(b.end(), f.begin(), f.end());
          break;
        }
        case Opd::RoundSel: {
          const Operand& o = take();
          int64_t v;
          if (o.kind == Operand::Reg) {
            if (o.num > 2) Fail(line, "ROUND takes A0, A1 or A2");
            int64_t e = Value(p, take(), line);
            Range(e, -32, 31, line, "rounding exponent");
            v = (e << 2) | o.num;
          } else {
            v = Value(p, o, line);
          }
          Range(v, -128, 255, line, "ROUND operand");
          b.push_back(static_cast<uint8_t>(v));
          break;
        }
        case Opd::CallList: {
          if (remaining() == 1 && ops[ui].kind == Operand::Star) {
            ++ui;
            AppendBE(b, 2, 0xFFFF);
            break;
          }
          if (remaining() > 0xFFFE) Fail(line, "too many CALL arguments");
          AppendBE(b, 2, remaining());
          while (remaining() > 0) put_ref(Opd::Ref, take());
          break;
        }
        case Opd::SetValSub:
        case Opd::XSub: {
          int64_t v = Value(p, take(), line);
          Range(v, 0, 255, line, "sub-code");
          last_sub = v;
          b.push_back(static_cast<uint8_t>(v));
          break;
        }
        case Opd::DependTable: {
          if (last_sub != 0) break;
          AppendBE(b, 2, remaining());
          while (remaining() > 0) {
            const Operand& o = take();
            int64_t n = o.kind == Operand::Name ? TargetProc(p, o.name, line) : Value(p, o, line);
            Range(n, 0, 0xFFFF, line, "procedure number");
            AppendBE(b, 2, static_cast<uint64_t>(n));
          }
          break;
        }
        case Opd::XSubOpd: {
          unsigned w = XSubOperandSize(static_cast<unsigned>(last_sub));
          if (w == 0) break;
          put_unsigned(w, Value(p, take(), line), "operand");
          break;
        }
      }
    }
    if (ui < ops.size()) {
      if (more_rows) throw NoFit{};
      Fail(line, "too many operands for " + row.mnemonic);
    }
    return b;
  }

  Bytes EncodeInstr(Instr& in, Stream& stream, bool grow) {
    if (in.is_raw) return in.raw;
    for (size_t i = in.choice; i < in.candidates.size(); ++i) {
      try {
        Bytes b = EncodeRow(*in.candidates[i], in, stream, i + 1 < in.candidates.size());
        if (grow) in.choice = i;
        return b;
      } catch (const NoFit&) {
        continue;
      }
    }
    Fail(in.line, "no form of " + MnemonicBase(in.candidates.front()->mnemonic) + " takes these operands");
  }

  void LayoutStream(Stream& s) {
    for (int pass = 0; pass < 64; ++pass) {
      bool changed = false;
      uint32_t at = 0;
      for (auto& in : s.code) {
        size_t before = in.choice;
        Bytes b = EncodeInstr(in, s, true);
        if (in.offset != at || in.size != b.size() || in.choice != before) changed = true;
        in.offset = at;
        in.size = static_cast<uint32_t>(b.size());
        at += in.size;
      }
      if (s.size != at) changed = true;
      s.size = at;
      if (!changed) return;
    }
    throw FormatError("branch layout does not settle");
  }

  Bytes StreamBytes(Stream& s) {
    Bytes out;
    for (auto& in : s.code) {
      Bytes b = EncodeInstr(in, s, false);
      if (b.size() != in.size || out.size() != in.offset) Fail(in.line, "internal layout mismatch");
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }

  // -------------------------------------------------------------- nest image

  static uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

  static Bytes Pad(Bytes b) {
    b.resize(Align(static_cast<uint32_t>(b.size()), kRecordSize), 0);
    return b;
  }

  uint32_t ArgumentCount(Program& p, Nest& nest) {
    if (p.args_override) return *p.args_override;
    uint32_t explicit_max = 0, built = 0;
    auto scan = [&](Stream& s) {
      for (auto& in : s.code) {
        if (in.prog != &p || in.is_raw) continue;
        std::string m = MnemonicBase(in.candidates.front()->mnemonic);
        if (m == "CALL") {
          if (!(in.ops.size() == 1 && in.ops[0].kind == Operand::Star))
            explicit_max = std::max<uint32_t>(explicit_max, static_cast<uint32_t>(in.ops.size()));
        } else if (m == "ARG" || m == "OMIT") {
          ++built;
        }
      }
    };
    scan(nest.resident);
    for (auto& seg : p.segments) scan(seg->stream);
    return std::max(explicit_max, built);
  }

  uint16_t UseProc(Program& p, const std::string& label, int line) {
    if (label.empty()) return 0;
    return static_cast<uint16_t>(IndirectProc(p, Slot(p, label, false, line), label, line));
  }

  Bytes BuildNest(Nest& nest) {
    auto progs = Programs(nest);
    Program& root = *nest.root;
    for (Program* p : progs) {
      if (p->version > 0xFFFF) Fail(p->line, "object version out of range");
      if (p->parent && p->version != root.version) Fail(p->line, "a contained program has its nest's object version");
      ProcEntry entry;
      entry.kind = ProcEntry::Target;
      entry.label = p->entry_label.empty() ? "%ENTRY" : p->entry_label;
      if (!p->labels.count(entry.label)) {
        if (!p->entry_label.empty()) Fail(p->line, "unknown .entry label " + p->entry_label);
        Label l;
        l.stream = &nest.resident;
        l.index = nest.resident.code.size();
        l.segment = p->resident_segment;
        p->labels["%ENTRY"] = l;
      }
      ProcNumber(*p, entry);
    }
    AnalyseItems(nest);
    // File attributes that allocate procedures, literals and descriptors come before the code,
    // so that numbering does not depend on the code.
    std::map<FileDecl*, Bytes> fcbs;
    for (auto& f : nest.files) fcbs[f.get()] = BuildFcb(*f);
    for (Program* p : progs)
      for (int m = 0; m < 4; ++m) use_numbers_[p][m] = UseProc(*p, p->use_procs[m], p->line);
    LayoutStream(nest.resident);
    for (Program* p : progs)
      for (auto& seg : p->segments) LayoutStream(seg->stream);
    Bytes resident = StreamBytes(nest.resident);
    std::map<Segment*, Bytes> seg_code;
    for (Program* p : progs)
      for (auto& seg : p->segments) seg_code[seg.get()] = StreamBytes(seg->stream);
    for (const auto& rp : raw_procs_) {
      if (rp.prog->nest != &nest) continue;
      while (rp.prog->procs.size() <= rp.number) {
        ProcEntry filler;
        filler.kind = ProcEntry::Raw;
        rp.prog->procs.push_back(filler);
      }
      rp.prog->procs[rp.number] = rp.entry;
    }

    // Data block.
    uint32_t at = nest.data_area_size;
    uint32_t index_off = Align(at, 4);
    at = index_off + nest.index_size;
    for (Program* p : progs) {
      p->arg_off = Align(at, 4);
      p->arg_size = 36 + 16 * ArgumentCount(*p, nest);
      at = p->arg_off + p->arg_size;
    }
    unsigned rslots = static_cast<unsigned>(nest.slots[0].size()), islots = static_cast<unsigned>(nest.slots[1].size());
    nest.perform_off = Align(at, 8);
    nest.perform_size = rslots ? 8 * (rslots + 1) : 0;
    at = nest.perform_off + nest.perform_size;
    nest.perform_indep_off = Align(at, 8);
    nest.perform_indep_size = islots ? 8 * (islots + 1) : 0;
    at = nest.perform_indep_off + nest.perform_indep_size;
    for (Program* p : progs) {
      p->decl_save_off = Align(at, 4);
      at = p->decl_save_off + p->decl_save_size;
    }
    nest.data_size = Align(at, 4);

    // Code image.
    uint32_t c = 0;
    for (Program* p : progs) {
      p->ph_offset = c;
      c += ProgramHeaderLength(p->version);
    }
    uint32_t code_start = Align(c, 4);
    Bytes code(code_start, 0);
    code.insert(code.end(), resident.begin(), resident.end());
    uint32_t literals_off = static_cast<uint32_t>(code.size());
    code.insert(code.end(), nest.literals.bytes.begin(), nest.literals.bytes.end());
    if (code.size() % 2) code.push_back(0);
    uint32_t desc_off = static_cast<uint32_t>(code.size());
    code.insert(code.end(), nest.descriptors.begin(), nest.descriptors.end());
    std::map<Program*, std::vector<SegmentRow>> rows;
    unsigned load_index = 0;
    for (Program* p : progs) {
      code.resize(Align(static_cast<uint32_t>(code.size()), 4), 0);
      p->proc_off = static_cast<uint32_t>(code.size());
      for (auto& e : p->procs) AppendBE(code, 4, ProcValue(*p, e));
      // Segment rows: resident numbers used by labels, and every overlay segment.
      unsigned max_seg = p->resident_segment;
      for (auto& [name, l] : p->labels) max_seg = std::max(max_seg, l.segment);
      for (auto& s : p->segments) max_seg = std::max(max_seg, s->number);
      std::vector<SegmentRow> r(max_seg);
      for (auto& s : p->segments) {
        SegmentRow& row = r[s->number - 1];
        row.kind = s->kind;
        row.first_record = static_cast<uint16_t>(++load_index);
        s->load_record = load_index;
        row.literal_offset = Align(static_cast<uint32_t>(seg_code[s.get()].size()), 2);
        Bytes& lit = s->literals.bytes;
        if (lit.size() % 2) lit.push_back(0);
        row.literal_length = static_cast<uint32_t>(lit.size());
        row.descriptor_size = static_cast<uint32_t>(s->descriptors.size());
        s->literal_offset = row.literal_offset;
        nest.third_size = std::max(nest.third_size, row.literal_offset + row.literal_length + row.descriptor_size);
      }
      p->seg_off = static_cast<uint32_t>(code.size());
      for (auto& row : r) {
        Bytes b(kSegmentRowSize, 0);
        b[0] = row.loader;
        b[1] = row.kind;
        PutBE(b, 2, 2, row.first_record);
        PutBE(b, 4, 4, row.literal_offset);
        PutBE(b, 8, 4, row.literal_length);
        PutBE(b, 12, 4, row.descriptor_size);
        code.insert(code.end(), b.begin(), b.end());
      }
      rows[p] = r;
      p->further_off = static_cast<uint32_t>(code.size());
      p->decl_off = static_cast<uint32_t>(code.size());
      for (const auto& d : p->declaratives) {
        Operand fo;
        fo.kind = Operand::Name;
        fo.name = d[0];
        int64_t file = ParseInt(d[0], &file) ? file : NameValue(*p, fo, p->line);
        int64_t value, mask;
        if (!ParseInt(d[1], &value) || !ParseInt(d[2], &mask)) Fail(p->line, ".declarative value and mask are numbers");
        AppendBE(code, 2, static_cast<uint64_t>(file));
        AppendBE(code, 2, static_cast<uint64_t>(value));
        AppendBE(code, 2, static_cast<uint64_t>(mask));
      }
      if (!p->declaratives.empty()) AppendBE(code, 6, 0);
    }
    code.resize(Align(static_cast<uint32_t>(code.size()), 4), 0);
    uint32_t file_table_off = static_cast<uint32_t>(code.size());
    for (auto& f : nest.files) AppendBE(code, 4, f->fcb_offset);
    for (Program* p : progs)
      WriteProgramHeader(*p, nest, code, code_start, literals_off, desc_off, file_table_off, index_off,
                         static_cast<uint32_t>(rows[p].size()));

    // Initial values.
    std::vector<std::pair<uint32_t, Bytes>> values;
    std::vector<std::array<uint32_t, 3>> replicate;
    std::vector<std::pair<uint32_t, uint32_t>> reverse;
    bool image = nest.values_mode == "image";
    for (Program* p : progs)
      for (Item* r : p->records)
        if (r->area == Item::Area::Working && !r->external) CollectValues(*r, image, values, replicate, reverse);
    for (auto& f : nest.files) values.push_back({f->fcb_offset, fcbs[f.get()]});
    if (nest.index_size) values.push_back({index_off, Bytes(nest.index_size, 0)});

    // Records of the nest.
    std::vector<Bytes> parts;  // record-aligned parts after the header
    std::vector<LoadEntry> entries;
    unsigned rec = 1;
    auto add_part = [&](uint16_t type, const Bytes& bytes, uint32_t count, uint32_t target) {
      if (count == 0 && type != kLoadCode) return;
      Bytes padded = Pad(bytes);
      entries.push_back({type, rec, count, target});
      rec += static_cast<unsigned>(padded.size() / kRecordSize);
      parts.push_back(std::move(padded));
    };
    add_part(kLoadCode, code, static_cast<uint32_t>(code.size()), 0);
    if (image) {
      Bytes data(nest.data_size, ' ');
      for (auto& [off, b] : values) std::copy(b.begin(), b.end(), data.begin() + off);
      for (auto& rp : replicate)
        for (uint32_t k = 0; k < rp[0] * rp[2]; ++k) data[rp[1] + rp[2] + k] = data[rp[1] + k];
      add_part(kLoadData, data, static_cast<uint32_t>(data.size()), 0);
    } else {
      uint32_t count = 0;
      Bytes recs = ValueRecords(values, &count);
      add_part(kLoadValues, recs, count, 0);
      if (!replicate.empty()) {
        Bytes b;
        for (auto& rp : replicate) {
          Bytes item(16, 0);
          PutBE(item, 0, 4, rp[0]);
          PutBE(item, 4, 4, rp[1]);
          PutBE(item, 10, 2, rp[2]);
          b.insert(b.end(), item.begin(), item.end());
        }
        add_part(kLoadReplicate, b, static_cast<uint32_t>(replicate.size()), 0);
      }
      if (!reverse.empty()) {
        Bytes b;
        for (auto& [off, len] : reverse) {
          AppendBE(b, 4, off);
          AppendBE(b, 4, len);
        }
        add_part(kLoadReverse, b, static_cast<uint32_t>(reverse.size()), 0);
      }
    }
    if (entries.size() > 5) Fail(root.line, "more than five load entries");
    // Contained program headers, depth first.
    for (Program* p : progs)
      if (p != &root) p->first_record = rec++;
    root.first_record = 0;
    // Load-record table and segment parts.
    unsigned table_rec = rec;
    std::vector<std::pair<Segment*, SegmentLoadRecord>> load_records;
    for (Program* p : progs)
      for (auto& s : p->segments) load_records.push_back({s.get(), {}});
    Bytes seg_parts;
    unsigned table_records = static_cast<unsigned>(
        Align(static_cast<uint32_t>(load_records.size() * kLoadRecordSize), kRecordSize) / kRecordSize);
    unsigned seg_rec = table_rec + table_records;
    Bytes table;
    std::sort(load_records.begin(), load_records.end(),
              [](auto& a, auto& b2) { return a.first->load_record < b2.first->load_record; });
    for (auto& [seg, lr] : load_records) {
      lr.record = seg_rec - seg->prog->first_record;
      lr.next = 0;
      Bytes& sc = seg_code[seg];
      lr.code_length = static_cast<uint32_t>(sc.size());
      lr.literal_length = static_cast<uint32_t>(seg->literals.bytes.size());
      lr.descriptor_length = static_cast<uint32_t>(seg->descriptors.size());
      for (const Bytes* part : {&sc, &seg->literals.bytes, &seg->descriptors}) {
        Bytes pp = Pad(*part);
        seg_parts.insert(seg_parts.end(), pp.begin(), pp.end());
        seg_rec += static_cast<unsigned>(pp.size() / kRecordSize);
      }
      AppendBE(table, 4, lr.record);
      AppendBE(table, 2, lr.next);
      AppendBE(table, 4, lr.code_length);
      AppendBE(table, 4, lr.literal_length);
      AppendBE(table, 4, lr.descriptor_length);
    }
    rec = seg_rec;
    // EXTERNAL item records, per program.
    Bytes ext_parts;
    for (Program* p : progs) {
      p->ext_record = rec;
      if (p->externals.empty()) continue;
      Bytes b;
      for (auto& e : p->externals) {
        Bytes r(kExternalRecordSize, ' ');
        std::string n = e.name.substr(0, 20);
        std::copy(n.begin(), n.end(), r.begin());
        PutBE(r, 20, 2, e.kind);
        PutBE(r, 22, 2, e.index);
        PutBE(r, 24, 4, e.size);
        PutBE(r, 28, 4, 0);
        b.insert(b.end(), r.begin(), r.end());
      }
      Bytes pb = Pad(b);
      ext_parts.insert(ext_parts.end(), pb.begin(), pb.end());
      rec += static_cast<unsigned>(pb.size() / kRecordSize);
    }
    unsigned total_records = rec;

    // Headers.
    Bytes out;
    std::vector<unsigned> subtree(progs.size(), 1);
    for (size_t i = progs.size(); i-- > 0;) {
      std::vector<Program*> sub;
      Collect(progs[i], sub);
      subtree[i] = static_cast<unsigned>(sub.size());
    }
    for (size_t i = 0; i < progs.size(); ++i) {
      Program& p = *progs[i];
      Bytes h(kRecordSize, 0);
      bool contained = p.parent != nullptr;
      // A contained program's length leads to its next sibling; the last sibling has length 0,
      // which ends the loader's walk of the chain.
      bool has_next = contained && p.parent->children.back().get() != &p;
      p.records_len = contained ? (has_next ? subtree[i] : 0) : total_records;
      std::string name = p.name;
      name.resize(30, ' ');
      std::copy(name.begin(), name.end(), h.begin());
      PutBE(h, oh::kLength, 4, p.records_len);
      if (!contained) {
        PutBE(h, oh::kTotalSize, 4, code.size() + nest.data_size + nest.third_size);
        PutBE(h, oh::kCodeSize, 4, code.size());
        PutBE(h, oh::kDataSize, 4, nest.data_size);
        PutBE(h, oh::kThirdSize, 4, nest.third_size);
      }
      // A contained program's header may carry neither flags-word bit 0x400 nor object flags
      // 0x0D80; an outermost program of version 8 on needs both 0x400 and 0x800.
      uint32_t flags = p.flags.value_or(!contained && p.version >= 8 ? 0x400 : 0);
      if (!p.externals.empty()) flags |= 0x8;
      flags = (flags & ~7u) | KindBits(p);
      PutBE(h, oh::kFlags, 4, flags);
      PutBE(h, oh::kHeaderOffset, 4, p.ph_offset);
      PutBE(h, oh::kVersion, 2, p.version);
      PutBE(h, oh::kObjectFlags, 2, p.object_flags.value_or(!contained && p.version >= 8 ? 0x800 : 0));
      if (contained) {
        PutBE(h, oh::kLoadCount, 2, 1);
        PutLoadEntry(h, 0, {kLoadValues, 0, 0, 0});
      } else {
        PutBE(h, oh::kLoadCount, 2, entries.size());
        for (size_t k = 0; k < entries.size(); ++k) PutLoadEntry(h, static_cast<unsigned>(k), entries[k]);
      }
      if (!p.children.empty()) PutBE(h, oh::kContained, 4, p.children.front()->first_record - p.first_record);
      // Every header of the nest names the nest's one load-record table, whichever program
      // owns the segments (the outermost program's header is the one the loader reads).
      PutBE(h, oh::kSegmentRecords, 4, load_records.empty() ? 0 : table_rec - p.first_record);
      PutBE(h, oh::kSegmentRecordCount, 4, load_records.size());
      PutBE(h, oh::kExternalRecords, 4, p.externals.empty() ? 0 : p.ext_record - p.first_record);
      PutBE(h, oh::kExternalCount, 4, p.externals.size());
      std::string date = p.date, time = p.time;
      date.resize(8, ' ');
      time.resize(8, ' ');
      std::copy(date.begin(), date.end(), h.begin() + oh::kDate);
      std::copy(time.begin(), time.end(), h.begin() + oh::kTime);
      h[oh::kSignature] = 'K';
      h[oh::kSignature + 1] = 'V';
      std::string comp = p.compiler.value_or(p.version >= 8 ? "8.0" : "7.0");
      comp.resize(3, ' ');
      std::copy(comp.begin(), comp.end(), h.begin() + oh::kCompiler);
      for (const auto& o : p.overrides)
        if (o.object) ApplyOverride(h, 0, o);
      PutBE(h, oh::kChecksum, 2, p.checksum.value_or(ObjectHeaderChecksum(h)));
      p.header = h;
    }
    out.insert(out.end(), root.header.begin(), root.header.end());
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    for (Program* p : progs)
      if (p != &root) out.insert(out.end(), p->header.begin(), p->header.end());
    Bytes tp = Pad(table);
    out.insert(out.end(), tp.begin(), tp.end());
    out.insert(out.end(), seg_parts.begin(), seg_parts.end());
    out.insert(out.end(), ext_parts.begin(), ext_parts.end());
    if (out.size() != total_records * kRecordSize) throw FormatError("internal record count mismatch");
    return out;
  }

  static void ApplyOverride(Bytes& b, size_t base, const Override& o) {
    if (o.text) {
      std::string s = o.str;
      s.resize(o.size, ' ');
      for (unsigned i = 0; i < o.size; ++i) b[base + o.offset + i] = static_cast<uint8_t>(s[i]);
    } else {
      PutBE(b, base + o.offset, o.size, o.value);
    }
  }

  uint32_t ProcValue(Program& p, const ProcEntry& e) {
    switch (e.kind) {
      case ProcEntry::Raw:
        return e.raw;
      case ProcEntry::Target: {
        const Label& l = FindLabel(p, e.label, p.line);
        return (l.segment << 24) | (Target(l) & 0xFFFFFF);
      }
      case ProcEntry::Indirect: {
        unsigned target =
            e.label.empty() ? 0 : p.proc_index.at(std::to_string(ProcEntry::Target) + ":" + e.label + ":0");
        return (e.slot << 16) | target;
      }
    }
    return 0;
  }

  void WriteProgramHeader(Program& p, Nest& nest, Bytes& code, uint32_t code_start, uint32_t literals,
                          uint32_t descriptors, uint32_t file_table, uint32_t index_off, uint32_t seg_rows) {
    Program& root = *nest.root;
    bool contained = p.parent != nullptr;
    unsigned len = ProgramHeaderLength(p.version);
    Bytes h(len, 0);
    auto put = [&](unsigned off, unsigned size, uint64_t v) {
      if (off + size <= len) PutBE(h, off, size, v);
    };
    put(ph::kCodeStart, 4, code_start);
    put(ph::kLiterals, 4, literals);
    put(ph::kDescriptors, 4, descriptors);
    put(ph::kProcedures, 4, p.proc_off);
    put(ph::kFiles, 4, file_table);
    put(ph::kSegments, 4, p.seg_off);
    put(ph::kFurther, 4, p.further_off);
    put(ph::kDataArea, 4, 0);
    put(ph::kIndexArea, 4, index_off);
    put(ph::kArguments, 4, contained ? p.arg_off - root.arg_off : p.arg_off);
    put(ph::kPerform, 4, nest.perform_off);
    put(ph::kPerformIndep, 4, contained ? 0 : nest.perform_indep_off);
    put(ph::kDescriptorSize, 4, nest.descriptors.size());
    put(ph::kFurtherSize, 4, 0);
    put(ph::kFileTableSize, 4, contained ? 0 : 4 * nest.files.size());
    put(ph::kSegmentTableSize, 4, kSegmentRowSize * seg_rows);
    put(ph::kLength, 4, len);
    put(ph::kDataAreaSize, 4, nest.data_area_size);
    put(ph::kIndexAreaSize, 4, nest.index_size);
    put(ph::kPerformSize, 4, nest.perform_size);
    put(ph::kPerformIndepSize, 4, nest.perform_indep_size);
    put(ph::kPerformSize16, 2, nest.perform_size);
    put(ph::kCollating, 2, p.collating);
    if (p.collating == 6) {
      Item* t = LookupItem(p, p.collating_table, p.line);
      if (t->area != Item::Area::Literal || t->literal.size() != 256)
        Fail(p.line, ".collating table needs a 256-byte .literal");
      put(ph::kCollatingTable, 2, t->record_offset);
    }
    for (unsigned i = 0; i < 4; ++i) h[ph::kEditChars + i] = static_cast<uint8_t>(p.edit_chars[i]);
    for (unsigned m = 0; m < 4; ++m) put(ph::kUseProcedures + 2 * m, 2, use_numbers_[&p][m]);
    put(ph::kUsingCount, 2, p.using_names.size());
    put(ph::kFileCount, 2, contained ? 0 : nest.files.size());
    if (p.version >= 2) {
      put(ph::kDeclaratives, 4, p.declaratives.empty() ? 0 : p.decl_off);
      put(ph::kDeclarativeRows, 4, p.declaratives.size());
      put(ph::kDeclSave, 4, p.decl_save_off);
      put(ph::kFrameExtra, 4, p.frame_extra);
    }
    if (p.version >= 7) {
      put(ph::kAddressRows, 4, p.using_names.size() + p.based_count);
      put(ph::kParamMode, 4, p.param_mode);
    }
    for (const auto& o : p.overrides)
      if (!o.object) {
        if (o.offset + o.size > len) Fail(p.line, "header field beyond the program header of this version");
        ApplyOverride(h, 0, o);
      }
    std::copy(h.begin(), h.end(), code.begin() + p.ph_offset);
  }

  void CollectValues(Item& it, bool image, std::vector<std::pair<uint32_t, Bytes>>& values,
                     std::vector<std::array<uint32_t, 3>>& replicate,
                     std::vector<std::pair<uint32_t, uint32_t>>& reverse) {
    if (it.has_value) {
      values.push_back({it.DataOffset(), EncodeValue(it, image)});
      if (!image && (it.work_code == wc::NBSN || it.work_code == wc::NBUN) && it.length > 1) {
        std::vector<uint32_t> at{it.DataOffset()};
        for (Item* q = &it; q; q = q->parent) {
          if (q->occurs <= 1) continue;
          std::vector<uint32_t> more;
          for (uint32_t a : at)
            for (uint32_t k = 0; k < q->occurs; ++k) more.push_back(a + k * q->length);
          at = more;
        }
        for (uint32_t a : at) reverse.push_back({a, it.length});
      }
    } else {
      for (Item* c : it.children) CollectValues(*c, image, values, replicate, reverse);
    }
    if (it.occurs > 1 && SubtreeHasValue(it)) replicate.push_back({it.occurs - 1, it.DataOffset(), it.length});
  }

  static Bytes ValueRecords(const std::vector<std::pair<uint32_t, Bytes>>& values, uint32_t* count) {
    Bytes out;
    Bytes rec(kRecordSize, 0);
    size_t pos = 0;
    *count = 0;
    auto flush = [&]() {
      out.insert(out.end(), rec.begin(), rec.end());
      rec.assign(kRecordSize, 0);
      pos = 0;
    };
    for (const auto& [offset, bytes] : values) {
      size_t done = 0;
      while (done < bytes.size()) {
        if (pos > 250) flush();
        size_t room = kRecordSize - pos - 6;
        size_t n = std::min(room, bytes.size() - done);
        if (n == 0) {
          flush();
          continue;
        }
        PutBE(rec, pos, 2, n);
        PutBE(rec, pos + 2, 4, offset + done);
        std::copy(bytes.begin() + static_cast<long>(done), bytes.begin() + static_cast<long>(done + n),
                  rec.begin() + static_cast<long>(pos + 6));
        pos += 6 + n + (n % 2);
        done += n;
        *count += static_cast<uint32_t>(n);
      }
    }
    if (pos > 0) flush();
    return out;
  }

  Bytes BuildFcb(FileDecl& f) {
    Program& p = *f.owner;
    Nest& nest = *p.nest;
    Bytes b(f.fcb_size, 0);
    auto attr = [&](const char* k) -> std::string {
      auto it = f.attrs.find(k);
      return it == f.attrs.end() ? "" : it->second;
    };
    auto item_number = [&](const std::string& v) -> unsigned {
      if (v.empty()) return 0;
      if (IsQuoted(v)) return LiteralItem(nest, QuotedValue(v));
      return LookupItem(p, Upper(v), f.line)->number;
    };
    auto num = [&](const char* k, uint64_t def) -> uint64_t {
      std::string v = attr(k);
      if (v.empty()) return def;
      int64_t n;
      if (!ParseInt(v, &n) || n < 0) Fail(f.line, std::string(k) + " needs a number");
      return static_cast<uint64_t>(n);
    };
    std::string org = Upper(attr("ORG"));
    uint8_t org_code = org == "RELATIVE"                    ? 4
                       : org == "INDEXED"                   ? 6
                       : org.empty() || org == "SEQUENTIAL" ? 2
                                                            : static_cast<uint8_t>(num("ORG", 2));
    std::string access = Upper(attr("ACCESS"));
    uint8_t access_code = access == "RANDOM"                         ? 2
                          : access == "DYNAMIC"                      ? 3
                          : access.empty() || access == "SEQUENTIAL" ? 1
                                                                     : static_cast<uint8_t>(num("ACCESS", 1));
    Item* record = attr("RECORD").empty() ? nullptr : LookupItem(p, Upper(attr("RECORD")), f.line);
    PutBE(b, 8, 2, item_number(attr("STATUS")));
    PutBE(b, 12, 2, record ? record->number : 0);
    std::string written = attr("NAME").empty() ? "\"" + f.name + "\"" : attr("NAME");
    PutBE(b, 16, 2, item_number(written));
    PutBE(b, 18, 2, item_number(attr("ASSIGN")));
    PutBE(b, 20, 2, item_number(attr("COLLATING")));
    uint16_t use = attr("USE").empty()
                       ? 0
                       : static_cast<uint16_t>(
                             IndirectProc(p, Slot(p, Upper(attr("USE")), false, f.line), Upper(attr("USE")), f.line));
    PutBE(b, 22, 2, use);
    PutBE(b, 24, 2, use);
    b[114] = org_code;
    b[115] = access_code;
    b[116] = static_cast<uint8_t>(num("ASSIGNKIND", 0));
    PutBE(b, 118, 2, num("BLOCK", 0));
    uint64_t maxrec = num("MAXREC", record ? record->length : 0);
    PutBE(b, 120, 2, maxrec);
    uint64_t flags = num("FLAGS", 0);
    if (attr("OPTIONAL") == "1") flags |= 0x0004;
    if (!attr("MINREC").empty()) flags |= 0x0040;
    if (!attr("LINAGE").empty()) flags |= 0x0008;
    if (!attr("EXTERNAL").empty()) flags |= 0;
    PutBE(b, 122, 2, flags);
    b[124] = static_cast<uint8_t>(num("RESERVE", 0));
    b[125] = static_cast<uint8_t>(num("COLLATINGCODE", 0));
    b[126] = static_cast<uint8_t>(num("FILETYPE", 0));
    PutBE(b, 128, 2, num("MINREC", 0));
    if (!attr("LINAGE").empty()) {
      if (org_code != 2) Fail(f.line, "LINAGE needs a sequential file");
      PutBE(b, 134, 2, item_number(attr("LINAGE")));
      PutBE(b, 138, 2, item_number(attr("FOOTING")));
      PutBE(b, 142, 2, item_number(attr("TOP")));
      PutBE(b, 146, 2, item_number(attr("BOTTOM")));
    }
    if (!attr("KEYS").empty()) {
      if (org_code != 6) Fail(f.line, "KEYS needs an indexed file");
      std::vector<std::array<unsigned, 3>> segs;  // flags, length, offset
      std::stringstream keys(attr("KEYS"));
      std::string key;
      while (std::getline(keys, key, '|')) {
        bool dup = !key.empty() && (key.back() == 'D' || key.back() == 'd');
        if (dup) key.pop_back();
        std::stringstream parts(key);
        std::string part;
        std::vector<std::array<unsigned, 3>> these;
        while (std::getline(parts, part, '+')) {
          auto colon = part.find(':');
          int64_t off, len;
          if (colon == std::string::npos || !ParseInt(part.substr(0, colon), &off) ||
              !ParseInt(part.substr(colon + 1), &len))
            Fail(f.line, "a key segment is OFFSET:LENGTH");
          these.push_back({dup ? 0x10u : 0u, static_cast<unsigned>(len), static_cast<unsigned>(off)});
        }
        for (size_t k = 0; k + 1 < these.size(); ++k) these[k][0] |= 0x20;
        segs.insert(segs.end(), these.begin(), these.end());
      }
      PutBE(b, 144, 2, segs.size() - 1);
      for (size_t k = 0; k < segs.size(); ++k) {
        b[146 + 4 * k] = static_cast<uint8_t>(segs[k][0]);
        b[147 + 4 * k] = static_cast<uint8_t>(segs[k][1]);
        PutBE(b, 148 + 4 * k, 2, segs[k][2]);
      }
    }
    for (const auto& [off, size, value] : f.patches) {
      if (size == 0 || size > 8 || off + size > b.size()) Fail(f.line, ".fcb field outside the control block");
      PutBE(b, off, size, value);
    }
    return b;
  }

  Unit& unit_;
  const std::vector<Parser::RawProc>& raw_procs_;
  std::map<std::pair<Nest*, Bytes>, unsigned> literal_items_;
  std::map<Program*, std::array<uint16_t, 4>> use_numbers_;
};

}  // namespace

Bytes Assemble(const std::string& source, const std::string& source_name) {
  Unit unit;
  Parser parser(unit);
  std::istringstream in(source);
  std::string line;
  int n = 0;
  try {
    while (std::getline(in, line)) parser.Line(line, ++n);
    parser.Finish();
    Builder builder(unit, parser.raw_procs_);
    return builder.Build();
  } catch (const FormatError& e) {
    throw FormatError(source_name + ": " + e.what());
  }
}

}  // namespace kvasm
