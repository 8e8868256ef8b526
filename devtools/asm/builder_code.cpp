/*
 * Turns parsed instructions into code bytes and gives numbers to the procedures and slots they
 * name. LayoutStream encodes a whole stream again and again until its offsets settle, and
 * StreamBytes then encodes it once more to collect the bytes. EncodeInstr tries the rows of an
 * instruction's family in order, and a RowEncoder writes one row operand by operand. Encoding also
 * enters procedures, slots and segment descriptors in shared tables, where lookup by key lets
 * later passes find the same numbers. ProcValue turns procedure entries into offsets, so it needs
 * the layout to be finished.
 */
#include <algorithm>

#include "devtools/asm/builder_impl.h"
#include "devtools/asm/text.h"

namespace kvasm::assembly {
namespace {

// Tells EncodeInstr to go on to the next row. It is thrown only while a later row remains, so it
// does not get past the loop that catches it.
struct NoFit {};

// Both bounds are inclusive. A value outside them ends the build at once, with no attempt at
// another row, unlike FitOrFail.
void Range(int64_t v, int64_t lo, int64_t hi, int line, const char* what) {
  if (v < lo || v > hi) Fail(line, std::string(what) + " " + std::to_string(v) + " out of range");
}

void FitOrFail(bool fits, bool fallback_possible, int line, const std::string& what) {
  if (fits) return;
  if (fallback_possible) throw NoFit{};
  Fail(line, what);
}

}  // namespace

// The number is the entry's position in p.procs, so entries must not be removed or reordered once
// a number has been handed out. An entry with the same kind, label and slot gets its earlier
// number back.
unsigned Builder::ProcNumber(Program& p, const ProcEntry& e) {
  // ProcValue builds this key again by hand for targets, so the format must change in both places
  // together.
  std::string key = std::to_string(e.kind) + ":" + e.label + ":" + std::to_string(e.slot);
  auto it = p.proc_index.find(key);
  if (it != p.proc_index.end()) return it->second;
  unsigned n = static_cast<unsigned>(p.procs.size());
  p.procs.push_back(e);
  p.proc_index[key] = n;
  return n;
}

const Label& Builder::FindLabel(Program& p, const std::string& name, int line) {
  auto it = p.labels.find(name);
  if (it == p.labels.end()) Fail(line, "unknown label " + name);
  return it->second;
}

// A segment that the program does not list gives 0, so Slot treats its labels as not belonging to
// kind 4.
uint8_t Builder::SegmentKind(Program& p, unsigned segment) {
  for (auto& s : p.segments)
    if (s->number == segment) return s->kind;
  return 0;
}

unsigned Builder::TargetProc(Program& p, const std::string& label, int line) {
  // Called only for its check: an unknown label is reported here at the line of its use, before
  // ProcValue has to resolve it.
  FindLabel(p, label, line);
  ProcEntry e;
  e.kind = ProcEntry::Target;
  e.label = label;
  return ProcNumber(p, e);
}

// Slots are numbered from 1 for the whole nest, in two separate tables: one for labels in segments
// of kind 4, one for the rest. The same key gets the same slot again, which ties a GO TO in an
// alterable paragraph to the ALTER that changes it.
unsigned Builder::Slot(Program& p, const std::string& key_label, bool alter, int line) {
  const Label& l = FindLabel(p, key_label, line);
  bool indep = SegmentKind(p, l.segment) == 4;
  auto& table = p.nest->slots[indep ? 1 : 0];
  // The program name keeps equal labels of two programs apart, and the prefix gives a paragraph
  // one slot for PERFORM and another for ALTER.
  std::string key = (alter ? "ALTER:" : "") + p.name + "/" + key_label;
  auto it = table.find(key);
  unsigned slot;
  if (it != table.end()) {
    slot = it->second;
  } else {
    slot = static_cast<unsigned>(table.size() + 1);
    table[key] = slot;
  }
  // The limit keeps bit 0x2000 free for the mark added below: ALTER slot 3 of a kind 4 segment is
  // returned as 0x2003, while a PERFORM slot from the same table stays 3.
  if (slot > 0x1FFF) Fail(line, "too many PERFORM slots");
  return (alter && indep) ? (slot | 0x2000) : slot;
}

unsigned Builder::IndirectProc(Program& p, unsigned slot, const std::string& target, int line) {
  ProcEntry e;
  e.kind = ProcEntry::Indirect;
  e.slot = slot;
  e.label = target;
  // The target needs an entry of its own, because ProcValue looks up its number to fill the low
  // half of this entry. An empty target is allowed and gives 0 there.
  if (!target.empty()) TargetProc(p, target, line);
  return ProcNumber(p, e);
}

// An empty label gives 0. Otherwise the label is both the start and the end of the range, so it
// shares its slot with a PERFORM of that label.
uint16_t Builder::UseProc(Program& p, const std::string& label, int line) {
  if (label.empty()) return 0;
  return static_cast<uint16_t>(IndirectProc(p, Slot(p, label, false, line), label, line));
}

// Call this after layout, since a target's offset comes from the instruction offsets.
uint32_t Builder::ProcValue(Program& p, const ProcEntry& e) {
  switch (e.kind) {
    case ProcEntry::Raw:
      return e.raw;
    case ProcEntry::Target: {
      const Label& l = FindLabel(p, e.label, p.line);
      // The segment number goes above a 24-bit offset: segment 2 at offset 0x1A4 gives 0x020001A4.
      return (l.segment << 24) | (Target(l) & 0xFFFFFF);
    }
    case ProcEntry::Indirect: {
      // IndirectProc entered this key, and at() would throw if it had not. Slot 3 with target
      // procedure 5 gives 0x00030005.
      unsigned target = e.label.empty() ? 0 : p.proc_index.at(std::to_string(ProcEntry::Target) + ":" + e.label + ":0");
      return (e.slot << 16) | target;
    }
  }
  return 0;
}

int64_t Builder::NameValue(Program& p, const Operand& o, int line) {
  // A name where a number is expected: an EXTERNAL index, a file, an index name, a data item's length.
  if (o.len) return FindItem(p, o.name, line)->length + o.add;
  // The order of the searches decides when a name has several meanings: index names first, then
  // files, then data items, each index or item search going outward through the enclosing
  // programs. RETURN-CODE comes last, so a declared item of that name wins.
  for (Program* q = &p; q; q = q->parent) {
    auto ix = q->indexes.find(o.name);
    if (ix != q->indexes.end())
      return (ix->second->external ? ix->second->external_number : ix->second->offset) + o.add;
  }
  for (auto& f : p.nest->files)
    if (f->name == o.name) return f->number + o.add;
  for (Program* q = &p; q; q = q->parent) {
    auto it = q->item_names.find(o.name);
    if (it != q->item_names.end()) {
      // A null entry marks a name declared more than once. It stops the search, even if an
      // enclosing program has a single item of that name.
      if (it->second == nullptr) Fail(line, "data item " + o.name + " is not unique");
      return it->second->number + o.add;
    }
  }
  if (o.name == "RETURN-CODE") return StatusRegisterItem(*p.nest)->number + o.add;
  Fail(line, "unknown name " + o.name);
}

int64_t Builder::Value(Program& p, const Operand& o, int line) {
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

// A label holds an instruction index, not a byte offset. One placed after the last instruction
// resolves to the stream's size. During layout, instructions not yet reached in the current pass
// still have their offsets from the pass before.
uint32_t Builder::Target(const Label& l) const {
  const Stream& s = *l.stream;
  return l.index < s.code.size() ? s.code[l.index].offset : s.size;
}

// One instruction encoded with one row of its family: the code bytes, then each operand kind
// of the row in turn, taking the written operands in order. Throws NoFit when an operand does
// not fit and another row of the family may.
class Builder::RowEncoder {
 public:
  RowEncoder(Builder& builder, const OpcodeInfo& row, Instr& in, Stream& stream, bool more_rows)
      : builder_(builder),
        row_(row),
        in_(in),
        stream_(stream),
        more_rows_(more_rows),
        p_(*in.prog),
        nest_(*p_.nest),
        ops_(in.ops),
        line_(in.line) {}

  Bytes Encode() {
    out_.push_back(row_.code);
    // A negative second code means the opcode is a single byte.
    if (row_.second >= 0) out_.push_back(static_cast<uint8_t>(row_.second));
    // Worked out before any operand is taken, since the length may be written ahead of the operand
    // it is derived from.
    default_length_ = DefaultLength();
    for (Opd kind : row_.operands) Put(kind);
    // Operands left over mean the row is too short for what was written, so a later row gets its
    // chance before this becomes an error.
    if (next_ < ops_.size()) {
      if (more_rows_) throw NoFit{};
      Fail(line_, "too many operands for " + row_.mnemonic);
    }
    return out_;
  }

 private:
  // Past the end this returns a shared empty operand and does not advance. Being static, it stays
  // valid for the callers that keep the reference.
  const Operand& Take() {
    static const Operand empty;
    return next_ < ops_.size() ? ops_[next_++] : empty;
  }

  size_t Remaining() const { return ops_.size() > next_ ? ops_.size() - next_ : 0; }

  int64_t ValueOf(const Operand& o) { return builder_.Value(p_, o, line_); }

  // The length an omitted length operand takes: that of the first literal operand, else that of
  // the first operand naming a data item; -1 when there is neither.
  int64_t DefaultLength() {
    for (const Operand& o : ops_)
      if (o.kind == Operand::String) return static_cast<int64_t>(o.str.size());
    for (const Operand& o : ops_)
      if (o.kind == Operand::Name && !o.len) {
        bool is_item = false;
        // The name is tested first so that a label, file or index name is passed over and the
        // search goes on to the next operand.
        for (Program* q = &p_; q && !is_item; q = q->parent) is_item = q->item_names.count(o.name) > 0;
        if (is_item) return FindItem(p_, o.name, line_)->length;
      }
    return -1;
  }

  // A kind may take no operand, one or several, so the order of kinds in a row decides which
  // written operand goes where. Kinds that depend on a sub-code must follow the one that writes
  // it.
  void Put(Opd kind) {
    switch (kind) {
      case Opd::U8:
        return PutUnsigned(1, ValueOf(Take()), "operand");
      case Opd::U16:
        return PutUnsigned(2, ValueOf(Take()), "operand");
      case Opd::U32:
        return PutUnsigned(4, ValueOf(Take()), "operand");
      case Opd::I8:
        // Accepts both the signed and the unsigned spelling of a byte: -1 and 255 both give 0xFF.
        return PutByte(ValueOf(Take()), -128, 255, "byte operand");
      case Opd::Char:
        return PutByte(ValueOf(Take()), 0, 255, "character");
      case Opd::Len8:
        return PutLength();
      case Opd::Ref0:
      case Opd::Ref1:
      case Opd::Ref:
        return PutRef(kind, Take());
      case Opd::OptRef0:
      case Opd::OptRef1:
      case Opd::OptRef:
        // With no operand left nothing is written, so the instruction is simply shorter.
        if (Remaining() > 0) PutRef(kind, Take());
        return;
      case Opd::DataOff:
        return PutDataOffset();
      case Opd::ResLit:
      case Opd::SegLit:
        return PutLiteralOffset(kind);
      case Opd::IndexOff:
        return PutOffset(ValueOf(Take()), "index offset");
      case Opd::Goto8:
      case Opd::Perform8:
      case Opd::Alter8:
      case Opd::GoAlt8:
        return PutProcedure(kind, 1);
      case Opd::Goto16:
      case Opd::Perform16:
      case Opd::Alter16:
      case Opd::GoAlt16:
        return PutProcedure(kind, 2);
      case Opd::Slot8:
      case Opd::Slot16:
        return PutSlot(kind == Opd::Slot8 ? 1 : 2);
      case Opd::Disp8:
        return PutDisplacement(1);
      case Opd::Disp16:
        return PutDisplacement(2);
      case Opd::File8:
        return PutUnsigned(1, ValueOf(Take()), "file number");
      case Opd::File16:
        return PutUnsigned(2, ValueOf(Take()), "file number");
      case Opd::FlagWord:
        return PutFlagWord();
      case Opd::RoundSel:
        return PutRoundSelector();
      case Opd::CallList:
        return PutCallList();
      case Opd::SetValSub:
      case Opd::XSub:
        return PutSubCode();
      case Opd::DependTable:
        return PutDependTable();
      case Opd::XSubOpd:
        return PutSubCodeOperand();
    }
  }

  // ---------------------------------------------------------------- numbers

  void PutUnsigned(unsigned width, int64_t v, const char* what) {
    int64_t hi = width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFFll;
    // This is how a wider form gets chosen: 300 for a one-byte operand throws NoFit if another row
    // follows, and is an error in the last row.
    FitOrFail(v >= 0 && v <= hi, more_rows_, line_, std::string(what) + " " + std::to_string(v) + " does not fit");
    AppendBE(out_, width, static_cast<uint64_t>(v));
  }

  void PutByte(int64_t v, int64_t lo, int64_t hi, const char* what) {
    Range(v, lo, hi, line_, what);
    out_.push_back(static_cast<uint8_t>(v));
  }

  // A two-byte offset into the data area, a literal pool or the index area.
  void PutOffset(int64_t v, const char* what) {
    Range(v, 0, 0xFFFF, line_, what);
    AppendBE(out_, 2, static_cast<uint64_t>(v));
  }

  void PutLength() {
    const Operand& o = Take();
    // An omitted length takes the default, so a literal of three characters gives 3. A result
    // below zero means there was nothing to take it from.
    int64_t v = o.kind == Operand::Empty ? default_length_ : ValueOf(o);
    if (v < 0) Fail(line_, "length operand needed");
    PutByte(v, 0, 255, "length");
  }

  void PutFlagWord() {
    int64_t v = ValueOf(Take());
    Range(v, 0, 0xFFFFFFFFll, line_, "flag word");
    Bytes f = EncodeFlagWord(static_cast<uint32_t>(v));
    out_.insert(out_.end(), f.begin(), f.end());
  }

  // ROUND A0..A2, exponent as one byte (exponent << 2 | register), or the byte as written.
  void PutRoundSelector() {
    const Operand& o = Take();
    int64_t v;
    if (o.kind == Operand::Reg) {
      if (o.num > 2) Fail(line_, "ROUND takes A0, A1 or A2");
      int64_t e = ValueOf(Take());
      Range(e, -32, 31, line_, "rounding exponent");
      // Exponent -2 with A1 gives -8 | 1 = -7, stored as 0xF9. The limits -32 and 31 keep the
      // result between -128 and 126, which fits one byte.
      v = (e << 2) | o.num;
    } else {
      v = ValueOf(o);
    }
    PutByte(v, -128, 255, "ROUND operand");
  }

  // A sub-code selects what follows it: a DEPENDING table or a sized operand.
  void PutSubCode() {
    int64_t v = ValueOf(Take());
    Range(v, 0, 255, line_, "sub-code");
    // Kept for PutDependTable and PutSubCodeOperand, which read it later in the same row.
    last_sub_ = v;
    out_.push_back(static_cast<uint8_t>(v));
  }

  void PutSubCodeOperand() {
    unsigned w = XSubOperandSize(static_cast<unsigned>(last_sub_));
    // Size 0 means the sub-code has no operand. One written anyway stays untaken and is caught at
    // the end of Encode.
    if (w == 0) return;
    PutUnsigned(w, ValueOf(Take()), "operand");
  }

  // ---------------------------------------------------------------- items and literals

  void ItemRef(const Operand& o, unsigned* table, uint32_t* number) {
    if (o.kind == Operand::String) {
      *table = 0;
      *number = builder_.LiteralItem(nest_, o.str);
      return;
    }
    if (o.kind == Operand::Number) {
      *table = 0;
      *number = static_cast<uint32_t>(o.num);
      return;
    }
    if (o.kind != Operand::Name) Fail(line_, "a data item is expected");
    if (o.name.size() > 1 && o.name[0] == '#') {
      int64_t v;
      if (!ParseInt(o.name.substr(1), &v) || v < 0) Fail(line_, "bad item number " + o.name);
      *table = o.table;
      *number = static_cast<uint32_t>(v);
      return;
    }
    Item* it = FindItem(p_, o.name, line_);
    if (o.table == 0) {
      *table = 0;
      *number = it->number;
      return;
    }
    // Table 1 belongs to the segment that holds the instruction, so resident code, which has no
    // segment, cannot use it.
    Segment* seg = stream_.seg;
    if (!seg) Fail(line_, "item table 1 is only available in an overlay or independent segment");
    auto f = seg->items.find(it);
    // The descriptor is added at the first use in this segment and remembered. Without that, each
    // layout pass would add it again and could change the number.
    if (f == seg->items.end()) {
      unsigned n = builder_.AddDescriptor(seg->descriptors, EncodeDescriptor(builder_.SpecOf(*it)));
      f = seg->items.emplace(it, n).first;
    }
    *table = 1;
    *number = f->second;
  }

  void PutRef(Opd kind, const Operand& o) {
    unsigned table;
    uint32_t number;
    ItemRef(o, &table, &number);
    if (kind == Opd::Ref0 || kind == Opd::OptRef0) {
      // The short forms write only the number, and the table follows from the row. Item 300, or an
      // item in the other table, moves on to the next row if there is one.
      FitOrFail(table == 0 && number < 256, more_rows_, line_,
                "short table-0 reference needs a table-0 item below 256");
      out_.push_back(static_cast<uint8_t>(number));
    } else if (kind == Opd::Ref1 || kind == Opd::OptRef1) {
      FitOrFail(table == 1 && number < 256, more_rows_, line_,
                "short table-1 reference needs a table-1 item below 256");
      out_.push_back(static_cast<uint8_t>(number));
    } else {
      Bytes r = EncodeItemReference(table, number);
      out_.insert(out_.end(), r.begin(), r.end());
    }
  }

  // The arguments of a CALL: their count and references, or "*" for the arguments built before.
  void PutCallList() {
    if (Remaining() == 1 && ops_[next_].kind == Operand::Star) {
      ++next_;
      // 0xFFFF stands where the count would be and marks arguments built before.
      AppendBE(out_, 2, 0xFFFF);
      return;
    }
    // One below 0xFFFF, so that a real count cannot be mistaken for the "*" mark.
    if (Remaining() > 0xFFFE) Fail(line_, "too many CALL arguments");
    // The count must be written before the loop, which uses up the operands. As the loop takes all
    // that remain, no kind after this one in a row would find an operand.
    AppendBE(out_, 2, Remaining());
    while (Remaining() > 0) PutRef(Opd::Ref, Take());
  }

  void PutDataOffset() {
    const Operand& o = Take();
    int64_t v;
    if (o.kind == Operand::Name && !o.len) {
      Item* it = FindItem(p_, o.name, line_);
      // The EXTERNAL flag is read from the root, so a subordinate of an EXTERNAL record is refused
      // too.
      if (it->area != Item::Area::Working || it->root->external) Fail(line_, o.name + " is not in the data area");
      v = it->DataOffset() + o.add;
    } else {
      v = ValueOf(o);
    }
    PutOffset(v, "data offset");
  }

  void PutLiteralOffset(Opd kind) {
    const Operand& o = Take();
    int64_t v;
    LiteralPool* pool = &nest_.literals;
    if (kind == Opd::SegLit) {
      if (!stream_.seg) Fail(line_, "segment literals need an overlay or independent segment");
      pool = &stream_.seg->literals;
    }
    if (o.kind == Operand::String) {
      v = pool->Add(o.str);
    } else if (o.kind == Operand::Name) {
      Item* it = FindItem(p_, o.name, line_);
      if (it->area != Item::Area::Literal) Fail(line_, o.name + " is not a .literal");
      // A named literal already has an offset in the resident pool. For a segment its text is
      // added to the segment's own pool, and that offset is used.
      v = (kind == Opd::SegLit ? pool->Add(it->literal) : it->record_offset) + o.add;
    } else {
      v = ValueOf(o);
    }
    PutOffset(v, "literal offset");
  }

  // ---------------------------------------------------------------- procedures and branches

  std::string LabelOf(const Operand& o) const {
    if (o.kind != Operand::Name) Fail(line_, "a label is expected");
    return o.name;
  }

  // GO TO label; PERFORM first [last]; ALTER paragraph, new target; GO TO an alterable paragraph
  // [default target]: each a procedure number, or the number as written.
  void PutProcedure(Opd kind, unsigned width) {
    const Operand& o = Take();
    int64_t n;
    if (o.kind == Operand::Number) {
      n = o.num;
    } else if (kind == Opd::Goto8 || kind == Opd::Goto16) {
      n = builder_.TargetProc(p_, LabelOf(o), line_);
    } else if (kind == Opd::Perform8 || kind == Opd::Perform16) {
      std::string first = LabelOf(o);
      std::string last = Remaining() > 0 ? LabelOf(Take()) : first;
      // The slot belongs to the last paragraph and the target is the first. PERFORM A C and
      // PERFORM B C therefore share the slot of C but have different procedure numbers.
      n = builder_.IndirectProc(p_, builder_.Slot(p_, last, false, line_), first, line_);
    } else if (kind == Opd::Alter8 || kind == Opd::Alter16) {
      std::string para = LabelOf(o);
      if (Remaining() == 0) Fail(line_, "ALTER paragraph, new target");
      std::string to = LabelOf(Take());
      // The slot is keyed by the altered paragraph, not by the new target, so this reaches the
      // same slot as the GO TO handled below.
      n = builder_.IndirectProc(p_, builder_.Slot(p_, para, true, line_), to, line_);
    } else {
      std::string para = LabelOf(o);
      std::string def = Remaining() > 0 ? LabelOf(Take()) : "";
      // Without a default target the entry has an empty label, which ProcValue turns into target
      // 0.
      n = builder_.IndirectProc(p_, builder_.Slot(p_, para, true, line_), def, line_);
    }
    // If the number is too big for one byte, the two-byte row looks up the same entry and gets the
    // same number.
    PutUnsigned(width, n, "procedure number");
  }

  // After sub-code 0: the count and the procedure number of each target.
  void PutDependTable() {
    // Any other sub-code has no table, so nothing is written, not even a count.
    if (last_sub_ != 0) return;
    // Written before the operands are taken: three targets give the bytes 00 03, then three
    // two-byte numbers.
    AppendBE(out_, 2, Remaining());
    while (Remaining() > 0) {
      const Operand& o = Take();
      int64_t n = o.kind == Operand::Name ? builder_.TargetProc(p_, o.name, line_) : ValueOf(o);
      Range(n, 0, 0xFFFF, line_, "procedure number");
      AppendBE(out_, 2, static_cast<uint64_t>(n));
    }
  }

  void PutSlot(unsigned width) {
    const Operand& o = Take();
    // A label here means its PERFORM slot, the one used by a PERFORM that ends at that label.
    int64_t v = o.kind == Operand::Name ? builder_.Slot(p_, o.name, false, line_) : ValueOf(o);
    PutUnsigned(width, v, "slot");
  }

  // A branch within the stream, relative to the end of the displacement.
  void PutDisplacement(unsigned w) {
    const Operand& o = Take();
    int64_t disp;
    if (o.kind == Operand::Name) {
      const Label& l = builder_.FindLabel(p_, o.name, line_);
      // Offsets start at 0 in each stream, so a distance between two streams would mean nothing.
      if (l.stream != &stream_) Fail(line_, "branch to " + o.name + " leaves the segment");
      // At this point out_ holds the bytes before the displacement. For an instruction at offset
      // 10 with a one-byte opcode and a one-byte displacement, the base is 10 + 1 + 1 = 12, so a
      // target at 20 gives 8.
      disp = static_cast<int64_t>(builder_.Target(l)) -
             (static_cast<int64_t>(in_.offset) + static_cast<int64_t>(out_.size() + w));
    } else {
      // A number is taken as the displacement itself, not as an offset to branch to.
      disp = ValueOf(o);
    }
    int64_t lo = w == 1 ? -128 : -32768, hi = w == 1 ? 127 : 32767;
    FitOrFail(disp >= lo && disp <= hi, more_rows_, line_, "branch displacement out of range");
    // The mask keeps the two's complement bits of a negative distance: -4 becomes 0xFC or 0xFFFC.
    AppendBE(out_, w, static_cast<uint64_t>(disp) & (w == 1 ? 0xFF : 0xFFFF));
  }

  Builder& builder_;
  const OpcodeInfo& row_;
  Instr& in_;
  Stream& stream_;
  const bool more_rows_;
  Program& p_;
  Nest& nest_;
  const std::vector<Operand>& ops_;
  const int line_;
  // Its size is also the current position within the instruction, which PutDisplacement relies on.
  Bytes out_;
  size_t next_ = 0;  // the next written operand
  int64_t last_sub_ = -1;
  int64_t default_length_ = -1;
};

Bytes Builder::EncodeRow(const OpcodeInfo& row, Instr& in, Stream& stream, bool more_rows) {
  return RowEncoder(*this, row, in, stream, more_rows).Encode();
}

// The search starts at the row chosen before and never goes back to an earlier one. With grow
// false the choice is left as it was, so the settled layout is not disturbed.
Bytes Builder::EncodeInstr(Instr& in, Stream& stream, bool grow) {
  if (in.is_raw) return in.raw;
  for (size_t i = in.choice; i < in.candidates.size(); ++i) {
    try {
      // The last argument is false for the final row, which turns a misfit there into an error
      // with its own message.
      Bytes b = EncodeRow(*in.candidates[i], in, stream, i + 1 < in.candidates.size());
      if (grow) in.choice = i;
      return b;
    } catch (const NoFit&) {
      continue;
    }
  }
  Fail(in.line, "no form of " + MnemonicBase(in.candidates.front()->mnemonic) + " takes these operands");
}

// Branch distances depend on sizes, and sizes on the rows that distances need, so the stream is
// encoded until a pass changes nothing. If a short branch must grow by a byte, everything behind
// it moves by one, and another pass has to confirm the new offsets. As rows only move forward, a
// branch cannot switch back and forth between two forms.
void Builder::LayoutStream(Stream& s) {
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
    // The size counts as a change too, because a label after the last instruction resolves to it.
    if (s.size != at) changed = true;
    s.size = at;
    if (!changed) return;
  }
  throw FormatError("branch layout does not settle");
}

// Needs a stream that LayoutStream has settled. The operands are encoded afresh rather than kept
// from layout.
Bytes Builder::StreamBytes(Stream& s) {
  Bytes out;
  for (auto& in : s.code) {
    Bytes b = EncodeInstr(in, s, false);
    // Branches were computed from the recorded offsets, so an instruction that now has another
    // size or place would make them point to the wrong byte.
    if (b.size() != in.size || out.size() != in.offset) Fail(in.line, "internal layout mismatch");
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace kvasm::assembly
