/*
 * Turns assembler source into the nests, programs, segments, files, data items and instructions of
 * a Unit. Each line is stripped of its comment and sorted by its first character: a dot means a
 * directive, a digit a data entry, and the rest is labels followed by an instruction or macro.
 * Directives open and close programs on a stack and switch the section and segment, and the later
 * lines land wherever that state points. Mnemonics are only matched to candidate opcodes here, and
 * label operands stay as names. An error stops the parse at the line being read.
 */
#include "devtools/asm/parser.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "devtools/asm/macros.h"
#include "devtools/asm/text.h"

namespace kvasm::assembly {
namespace {

class Parser final : public MacroHost {
 public:
  explicit Parser(Unit& unit) : unit_(unit) {}

  // The line number is stored first because error messages and the records made from this line
  // both take it from line_. Since a leading digit selects the data entry path, neither a label
  // nor a mnemonic can begin with a digit.
  void Line(const std::string& raw, int lineno) {
    line_ = lineno;
    std::string text = Trim(StripComment(raw));
    if (text.empty()) return;
    if (text[0] == '.') return Directive(text);
    if (std::isdigit(static_cast<unsigned char>(text[0]))) return DataLine(text);
    // Labels.
    for (;;) {
      // Several labels may precede one instruction. In L1: L2: MOVE A, "x:y" the first two rounds
      // define L1 and L2. The third finds the colon inside the string, but the text before it
      // holds a blank and a quote, so the loop stops and the rest is read as an instruction.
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

  // A null current_segment_ selects the resident stream, which belongs to the nest and so is
  // shared by its outer and nested programs. Prog() runs first so that a missing .program is
  // reported before anything is dereferenced.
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
    // The index counts the entries already in the stream, so the label marks the next one to be
    // added. With three instructions present it is 3. It counts entries, not bytes, and a .bytes
    // line is a single entry.
    l.index = s.code.size();
    l.segment = current_segment_ ? current_segment_->number : p.resident_segment;
    l.line = line_;
    p.labels[name] = l;
  }

  // Negative input is accepted and wraps to a large unsigned value: -1 becomes 2^64-1. Upper bound
  // tests such as v > 255 therefore refuse negative numbers too.
  static uint64_t Num(const std::string& w, int line) {
    int64_t v;
    if (!ParseInt(w, &v)) Fail(line, "number expected: " + w);
    return static_cast<uint64_t>(v);
  }

  void Directive(const std::string& text) {
    auto w = SplitWords(text);
    std::string d = Upper(w[0]);
    // Word 0 is the directive itself, so operands count from 1. Reading a missing operand through
    // arg ends in an error instead of running past the vector.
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
      // The flag has to be known before any program opens, because a second outermost .program is
      // accepted or refused by looking at it.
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
        // Quoted texts and single byte values can be mixed in one list. They are joined in the
        // order written, so "AB" 0 "C" gives four bytes.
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
      // The plain pointer is taken before the unique_ptr is moved into the nest or the parent. The
      // stack needs it afterwards, when prog is already empty.
      Program* raw = prog.get();
      if (stack_.empty()) {
        // With an empty stack this .program starts a new nest. Without .library a unit holds one
        // nest, though that nest may contain any number of nested programs.
        if (!unit_.library && !unit_.nests.empty()) Fail(line_, "a second program needs .library");
        auto nest = std::make_unique<Nest>();
        prog->nest = nest.get();
        nest->root = std::move(prog);
        unit_.nests.push_back(std::move(nest));
      } else {
        Program& parent = *stack_.back();
        prog->parent = &parent;
        prog->nest = parent.nest;
        // The version is copied when the nested program opens. A .version given to the parent
        // later does not reach children that are already open or closed.
        prog->version = parent.version;
        parent.children.push_back(std::move(prog));
      }
      stack_.push_back(raw);
      // A new program starts with no section, so data entries and instructions are refused until
      // it selects one. Clearing last_item_ keeps its first subordinate item from joining a group
      // of the parent.
      section_ = Section::None;
      current_segment_ = nullptr;
      last_item_ = nullptr;
      return;
    }
    // The directives below act on the innermost open program. Those above, .library, .patch and
    // .program, must return before this call because they are valid with no program open.
    Program& p = Prog();
    if (d == ".END") {
      stack_.pop_back();
      // After a nested .end the parent continues in its procedure section and in the resident
      // stream, even if it was in another segment before. To go on with data it has to name .data
      // or .linkage again, and then start with a level 1 or 77 item.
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
      // The mode is kept on the nest, so the last .values in any of its programs decides for them
      // all.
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
    } else if (d == ".CURSOR") {
      p.cursor_item = Upper(arg(1));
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
      // The slot is the position of the mode in the list above: INPUT is 0, I-O is 1, OUTPUT is 2
      // and EXTEND is 3. Reordering the list would move procedures to other slots.
      p.use_procs[it - std::begin(modes)] = Upper(arg(2));
    } else if (d == ".DECLARATIVE") {
      // The operands are split at commas from the raw text, not taken from the blank-separated
      // words, so an operand may itself contain blanks.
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
      // DefineLabel checks the section and takes its stream from current_segment_, so both are set
      // before it is called. The label is made once per program, at the first .procedure, and
      // returning to the section later leaves it where it was.
      if (!p.labels.count("%ENTRY")) DefineLabel("%ENTRY");
    } else if (d == ".SEGMENT") {
      StartSegment(p, w);
    } else if (d == ".FILE") {
      DeclareFile(p, w);
    } else if (d == ".SCREEN") {
      if (w.size() != 2) Fail(line_, ".screen NAME");
      DeclareFile(p, w);
      // DeclareFile appends the new declaration to p.files, so back() is the one just made.
      p.files.back()->screen = true;
    } else if (d == ".FIELD") {
      FileDecl* f = FindFile(p, Upper(arg(1)));
      if (!f->screen) Fail(line_, ".field needs a .screen");
      std::map<std::string, std::string> field;
      for (size_t i = 2; i < w.size(); ++i) {
        // Only the key is upper-cased. The value keeps its case, and a word without an equals sign
        // is stored with the value 1.
        auto eq = w[i].find('=');
        if (eq == std::string::npos)
          field[Upper(w[i])] = "1";
        else
          field[Upper(w[i].substr(0, eq))] = w[i].substr(eq + 1);
      }
      f->fields.push_back(field);
    } else if (d == ".FCB") {
      FileDecl* f = FindFile(p, Upper(arg(1)));
      // A value starting with @ names a data item, so it is kept as a name without the @ in a list
      // of its own. Other values must be numbers; a lone @ takes that path and is refused.
      if (arg(4).size() > 1 && arg(4)[0] == '@') {
        f->item_patches.emplace_back(static_cast<unsigned>(Num(arg(2), line_)),
                                     static_cast<unsigned>(Num(arg(3), line_)), Upper(arg(4).substr(1)));
      } else {
        f->patches.emplace_back(static_cast<unsigned>(Num(arg(2), line_)), static_cast<unsigned>(Num(arg(3), line_)),
                                Num(arg(4), line_));
      }
    } else if (d == ".SYMBOLS") {
      // The symbol settings live on the nest, so they are accepted only from its outermost
      // program.
      if (p.parent != nullptr) Fail(line_, ".symbols belongs to the outermost program");
      const std::string f = Upper(arg(1));
      if (f != "A" && f != "B") Fail(line_, ".symbols takes A or B");
      p.nest->symbols = f[0];
      for (size_t k = 2; k < w.size(); ++k) {
        const std::string o = Upper(w[k]);
        if (o == "WIDE") {
          p.nest->symbols_wide = true;
        } else if (o == "VERSION" && k + 1 < w.size()) {
          // The increment consumes the number after VERSION, which would otherwise be read as the
          // next option.
          p.nest->symbols_version = static_cast<int>(Num(w[++k], line_));
        } else {
          Fail(line_, "unknown .symbols option " + w[k]);
        }
      }
    } else if (d == ".INDEX") {
      auto idx = std::make_unique<IndexDecl>();
      idx->name = Upper(arg(1));
      for (size_t k = 2; k < w.size(); ++k) {
        if (Upper(w[k]) == "EXTERNAL") idx->external = true;
        if (Upper(w[k]) == "LENGTH" && k + 1 < w.size())
          idx->element_length = static_cast<uint32_t>(Num(w[++k], line_));
      }
      if (idx->external) {
        ExternalRecord r;
        r.name = idx->name;
        r.kind = 3;
        r.size = 4;
        p.externals.push_back(r);
        // The number is the list size after the push, so it counts from 1 in order of declaration.
        // External files and indexes share the list: an external file followed by an external
        // index gives 1 and 2.
        idx->external_number = static_cast<unsigned>(p.externals.size());
      }
      if (p.indexes.count(idx->name)) Fail(line_, "index " + idx->name + " declared twice");
      // The map only borrows the pointer and index_store owns the declaration. The object stays at
      // the same heap address when its unique_ptr is moved, so the map entry remains valid.
      p.indexes[idx->name] = idx.get();
      p.nest->index_store.push_back(std::move(idx));
    } else if (d == ".LITERAL") {
      // Using level 1 means the name must be unique in the program. last_item_ is left alone, so a
      // .literal between data entries does not change the group that the next subordinate item
      // joins.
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
      // The whole line becomes one raw entry without candidates or operands, in the same stream as
      // the instructions around it.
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
      unit_.raw_procs.push_back({&p, n, e});
    } else {
      Fail(line_, "unknown directive " + w[0]);
    }
  }

  // Records a value that replaces part of a header. CHECKSUM takes just a value, while OBJECT and
  // HEADER take a field and a value. The field is either a known name, which supplies offset, size
  // and text flag, or a raw position.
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
      // In @4:2 the colon is at index 2, so the offset is the one character after the @, 4, and
      // the size is 2. A raw field ends at 8 bytes because Num delivers 64 bits.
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
      // A quoted value makes the override a text even when the field was given as a raw position.
      // The reverse is refused: a text field does not take a number.
      o.text = true;
      o.str.assign(b.begin(), b.end());
    } else {
      if (o.text) Fail(line_, "text field needs a quoted value");
      o.value = Num(w[3], line_);
    }
    p.overrides.push_back(o);
  }

  // Selects where the following code goes, and enters the procedure section by itself. RESIDENT
  // creates no Segment: it sets the number that labels defined from now on carry and returns to
  // the nest's resident stream.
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
    // Naming a number again resumes that segment and appends to its stream. The kind from its
    // first .segment stays in force.
    for (auto& s : p.segments)
      if (s->number == n) {
        current_segment_ = s.get();
        return;
      }
    auto seg = std::make_unique<Segment>();
    seg->number = n;
    seg->kind = k;
    seg->prog = &p;
    // The stream points back to its segment. The address stays good after the move below, since
    // only the unique_ptr moves into the vector.
    seg->stream.seg = seg.get();
    current_segment_ = seg.get();
    p.segments.push_back(std::move(seg));
  }

  // The search covers the whole nest, so a nested program can name a file declared by the program
  // around it.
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
    // File names are unique across the nest, not just within one program, because FindFile goes by
    // name alone.
    for (auto& other : p.nest->files)
      if (other->name == f->name) Fail(line_, "file " + f->name + " declared twice");
    // The number is the position in the nest's list and is taken before the file is added, so the
    // first file gets 0. The external number below counts from 1 and belongs to the declaring
    // program.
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

  // Creates an item owned by the nest; the program's list and name map only borrow it. The caller
  // sets the area and the place in the hierarchy. Unnamed items and FILLER never enter the name
  // map, so they can repeat freely.
  Item* NewItem(Program& p, const std::string& name, int level) override {
    auto item = std::make_unique<Item>();
    item->name = name;
    item->level = level;
    item->line = line_;
    item->owner = &p;
    Item* raw = item.get();
    if (!name.empty() && name != "FILLER") {
      // Subordinate items may share a name (the symbol table tells them apart by qualification);
      // such a name cannot be used as an operand.
      auto it = p.item_names.find(name);
      // The first use of a name maps to its item. If CODE appears at level 5 in two groups, the
      // second use turns the entry to null, which marks it as ambiguous, and further uses leave it
      // null. A clash that involves a level 1 or 77 item is an error.
      if (it == p.item_names.end()) {
        p.item_names[name] = raw;
      } else if (level == 1 || level == 77 ||
                 (it->second != nullptr && (it->second->level == 1 || it->second->level == 77))) {
        Fail(line_, "data item " + name + " declared twice");
      } else {
        it->second = nullptr;
      }
    }
    p.items.push_back(raw);
    p.nest->owned_items.push_back(std::move(item));
    return raw;
  }

  // Reads one data entry: a level, an optional name, then clauses in any order. The item is
  // created before its clauses are read, and they fill it in place.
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
      // A clause word that can follow the level number directly has to be listed here, or it is
      // taken as the item's name. 05 PIC X(3) has no name, so the item remains FILLER and PIC is
      // read as a clause.
      static const std::set<std::string> kw = {"PIC",    "PICTURE",  "USAGE",     "VALUE",  "REDEFINES",
                                               "OCCURS", "EXTERNAL", "JUSTIFIED", "JUST",   "SIGN",
                                               "SIZE",   "COMP",     "BINARY",    "COMP-3", "GLOBAL"};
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
      // Climbs from the previous item to the nearest one with a lower level. After 01 A, 05 B, 10
      // C, a new 05 D passes C and B and stops at A, which becomes its parent. Equal levels are
      // passed too, which makes them siblings.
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
        // ALL and the text after it are joined into one value with a fixed upper-case prefix. The
        // text keeps its quotes, so VALUE all "*" is stored as ALL "*".
        if (Upper(v) == "ALL") v = "ALL " + next();
        item->value = v;
        item->has_value = true;
      } else if (k == "REDEFINES") {
        item->redefines = Upper(next());
      } else if (k == "OCCURS") {
        item->occurs = static_cast<uint32_t>(Num(next(), line_));
        if (i < w.size() && Upper(w[i]) == "TO") {
          ++i;
          // In OCCURS 1 TO 5 the first number has already gone into occurs. It moves to occurs_min
          // here, and occurs then takes the upper bound, 5.
          item->occurs_min = item->occurs;
          item->occurs = static_cast<uint32_t>(Num(next(), line_));
        }
        if (i < w.size() && Upper(w[i]) == "TIMES") ++i;
        if (i < w.size() && Upper(w[i]) == "DEPENDING") {
          ++i;
          if (i < w.size() && Upper(w[i]) == "ON") ++i;
          item->depending = Upper(next());
        }
        // Tested after TO has been handled, so the rule applies to the upper bound: OCCURS 0 TO 5
        // is accepted, OCCURS 0 is not.
        if (item->occurs == 0) Fail(line_, "OCCURS needs a count above 0");
      } else if (k == "EXTERNAL") {
        item->external = true;
      } else if (k == "GLOBAL") {
        item->global = true;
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
    // Macros are tried before opcodes, so a macro name wins over an equal mnemonic. They receive
    // the operand text unsplit, and this object as the host through which they create items and
    // emit instructions.
    if (ExpandMacro(*this, p, mnem, rest, line_)) return;
    Emit(p, mnem, SplitOperands(rest));
  }

  // An exact mnemonic gives one candidate, while a family name gives several rows and the choice
  // among them is left open. Instructions emitted by a macro pass through here as well and carry
  // the line of the macro call.
  void Emit(Program& p, const std::string& mnem, const std::vector<std::string>& operands) override {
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

  // Classifies an operand, and the order of the tests matters: strings are recognised before
  // upper-casing so that their case survives, and numbers before names. An empty operand comes
  // back as a default Operand.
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
    // Exactly two characters are needed, so A5 is register 5 while A10 goes on to be read as a
    // name.
    if (u.size() == 2 && u[0] == 'A' && std::isdigit(static_cast<unsigned char>(u[1]))) {
      o.kind = Operand::Reg;
      o.num = u[1] - '0';
      return o;
    }
    if (u.rfind("LEN(", 0) == 0 && u.back() == ')') {
      o.len = true;
      // For LEN(NAME), nine characters long, this keeps the four after the parenthesis. An offset
      // or table mark is then read from the inner text.
      u = Trim(u.substr(4, u.size() - 5));
    }
    // The search starts at 1 because a sign in front is not an offset. TOTAL+4 becomes the name
    // TOTAL with 4 to add, while WS-COUNT stays whole because -COUNT is not a number.
    size_t plus = u.find_first_of("+-", 1);
    if (plus != std::string::npos && plus > 0) {
      int64_t add;
      std::string tail = u.substr(plus);
      if (ParseInt(tail, &add)) {
        o.add = add;
        u = Trim(u.substr(0, plus));
      }
    }
    // The offset is removed before the table mark is looked for, so TOTAL@1+4 leaves TOTAL@1 here
    // and gives table 1.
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

  enum class Section { None, Data, Linkage, Procedure };
  Unit& unit_;
  // Open programs, innermost last. The pointers are borrowed: the nest owns its root and each
  // parent owns its children.
  std::vector<Program*> stack_;
  Section section_ = Section::None;
  // Null stands for the resident stream, not for an absence of code.
  Segment* current_segment_ = nullptr;
  // The latest item from a data entry, where the search for the next item's parent begins.
  Item* last_item_ = nullptr;
  int line_ = 0;
};

}  // namespace

void ParseSource(const std::string& source, Unit& unit) {
  Parser parser(unit);
  std::istringstream in(source);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) parser.Line(line, ++n);
  // Open programs can be detected only after the last line, so the error for a missing .end
  // carries the number of that line.
  parser.Finish();
}

}  // namespace kvasm::assembly
