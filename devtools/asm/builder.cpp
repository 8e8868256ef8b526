/*
 * Turns a parsed unit into the bytes of an object file or library. Build makes one image per nest,
 * a nest being an outermost program with the programs contained in it, and joins the images,
 * followed by an optional end marker, directory and raw patches. BuildNest runs a fixed chain of
 * steps that share a NestImage: its record counter moves forward as parts are placed, and later
 * steps read the offsets that earlier ones left in it, in the nest and in the programs. Object
 * headers are made last, since they hold the sizes and record numbers of everything else.
 */
#include "devtools/asm/builder.h"

#include <algorithm>

#include "devtools/asm/builder_impl.h"
#include "devtools/asm/text.h"
#include "devtools/asm/values.h"

namespace kvasm::assembly {
namespace {

// Rounds v up to a multiple of a, which need not be a power of two but must not be 0: Align(5, 4)
// is 8 / 4 * 4 = 8, and Align(8, 4) stays 8.
uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Fills the last record with zeros. Empty input stays empty and so takes up no record.
Bytes Pad(Bytes b) {
  b.resize(Align(static_cast<uint32_t>(b.size()), kRecordSize), 0);
  return b;
}

// Text is cut or padded with spaces to the field's size; a number is stored big-endian in that
// many bytes.
void ApplyOverride(Bytes& b, size_t base, const Override& o) {
  if (o.text) {
    std::string s = o.str;
    s.resize(o.size, ' ');
    for (unsigned i = 0; i < o.size; ++i) b[base + o.offset + i] = static_cast<uint8_t>(s[i]);
  } else {
    PutBE(b, base + o.offset, o.size, o.value);
  }
}

// Packs values into whole records as pieces: a 2-byte length, the 4-byte target offset, then the
// data. A value that does not fit is split, and the later piece names the offset where it goes on.
// The count covers data bytes only, without piece headers or padding.
Bytes ValueRecords(const std::vector<std::pair<uint32_t, Bytes>>& values, uint32_t* count) {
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
      // Starts a new record when the 6-byte piece header no longer fits; otherwise the unsigned
      // subtraction for the room would wrap to a huge number.
      if (pos > 250) flush();
      size_t room = kRecordSize - pos - 6;
      size_t n = std::min(room, bytes.size() - done);
      // Room for the piece header but for no data: go on in a fresh record rather than write an
      // empty piece.
      if (n == 0) {
        flush();
        continue;
      }
      PutBE(rec, pos, 2, n);
      PutBE(rec, pos + 2, 4, offset + done);
      std::copy(bytes.begin() + static_cast<long>(done), bytes.begin() + static_cast<long>(done + n),
                rec.begin() + static_cast<long>(pos + 6));
      // Keeps pieces on even offsets: 5 data bytes move the position by 6 + 5 + 1 = 12.
      pos += 6 + n + (n % 2);
      done += n;
      *count += static_cast<uint32_t>(n);
    }
  }
  if (pos > 0) flush();
  return out;
}

}  // namespace

Bytes Builder::Build() {
  Bytes file;
  std::vector<TocEntry> toc;
  for (auto& nest : unit_.nests) {
    // Exact because BuildNest returns whole records. It is the nest's place in the file, whereas
    // the record numbers inside a nest count from the nest's own first record.
    nest->first_record = static_cast<unsigned>(file.size() / kRecordSize);
    Bytes image = BuildNest(*nest);
    toc.push_back({nest->root->name, static_cast<uint8_t>(KindBits(*nest->root)), nest->first_record});
    for (auto* p : Programs(*nest))
      if (p != nest->root.get())
        toc.push_back({p->name, static_cast<uint8_t>(KindBits(*p)), nest->first_record + p->first_record});
    file.insert(file.end(), image.begin(), image.end());
  }
  if (unit_.nests.empty()) throw FormatError("no program in the source");
  // The end marker is one record of zeros, written for libraries only and ahead of the directory.
  if (unit_.library && unit_.end_marker) file.resize(file.size() + kRecordSize, 0);
  if (unit_.directory) {
    // Contained programs are not library members; the directory names the nests.
    std::vector<TocEntry> members;
    for (auto& nest : unit_.nests)
      members.push_back({nest->root->name, static_cast<uint8_t>(KindBits(*nest->root)), nest->first_record});
    for (auto& r : BuildDirectory(members)) file.insert(file.end(), r.begin(), r.end());
  }
  // Patches come last, so they can overwrite anything built above, headers and directory included.
  // One that reaches past the end extends the file, with zeros in any gap.
  for (const auto& [at, bytes] : unit_.patches) {
    if (at + bytes.size() > file.size()) file.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(at));
  }
  return file;
}

// Lists a program ahead of its children, depth first. The root is therefore the first entry, and a
// program's descendants follow it directly, which the header placement and the sibling distances
// in BuildObjectHeaders rely on.
void Builder::Collect(Program* p, std::vector<Program*>& out) {
  out.push_back(p);
  for (auto& c : p->children) Collect(c.get(), out);
}
std::vector<Program*> Builder::Programs(Nest& n) {
  std::vector<Program*> v;
  Collect(n.root.get(), v);
  return v;
}
// Bit 1 marks a program that contains others, 2 a contained one and 4 a common one: a common
// contained program without children gives 0 + 2 + 4 = 6.
unsigned Builder::KindBits(const Program& p) {
  return (p.children.empty() ? 0 : 1) | (p.parent ? 2 : 0) | (p.common ? 4 : 0);
}

// Sizes the argument area unless the source sets the count. The result is the larger of the
// longest operand list of a CALL and the number of ARG and OMIT instructions in the whole program.
// The latter is an upper bound, as they are not split by call: a CALL with 3 operands and 5 ARGs
// elsewhere give 5.
uint32_t Builder::ArgumentCount(Program& p, Nest& nest) {
  if (p.args_override) return *p.args_override;
  uint32_t explicit_max = 0, built = 0;
  // The resident stream is shared by the programs of the nest, so instructions of other programs
  // are skipped, as are raw ones.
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

// The order of the steps is binding: code is encoded before the image that embeds it, segments get
// their load numbers in BuildCodeImage before their records are written, and the headers need the
// totals of all the parts.
Bytes Builder::BuildNest(Nest& nest) {
  NestImage image;
  image.progs = Programs(nest);
  NumberEntries(nest, image);
  CompileCode(nest, image);
  LayOutDataBlock(nest, image);
  BuildCodeImage(nest, image);
  CollectInitialValues(nest, image);
  BuildLoadParts(nest, image);
  PlaceContainedHeaders(nest, image);
  BuildSegmentRecords(image);
  BuildExternalRecords(image);
  BuildSymbolRecords(nest, image);
  BuildObjectHeaders(nest, image);

  // The parts are joined in the order in which the steps above gave out record numbers. Moving one
  // here without moving its step would make the headers point at the wrong records.
  Program& root = *nest.root;
  Bytes out;
  out.insert(out.end(), root.header.begin(), root.header.end());
  for (auto& part : image.parts) out.insert(out.end(), part.begin(), part.end());
  for (Program* p : image.progs)
    if (p != &root) out.insert(out.end(), p->header.begin(), p->header.end());
  Bytes tp = Pad(image.table);
  out.insert(out.end(), tp.begin(), tp.end());
  out.insert(out.end(), image.seg_parts.begin(), image.seg_parts.end());
  out.insert(out.end(), image.ext_parts.begin(), image.ext_parts.end());
  out.insert(out.end(), image.sym_parts.begin(), image.sym_parts.end());
  // Catches a step that added bytes without counting their records, or the reverse.
  if (out.size() != image.total_records * kRecordSize) throw FormatError("internal record count mismatch");
  return out;
}

// Checks each program's version and gives it its entry procedure (procedure 0): the .entry
// label, else the start of its procedure division.
void Builder::NumberEntries(Nest& nest, NestImage& image) {
  Program& root = *nest.root;
  for (Program* p : image.progs) {
    if (p->version > 0xFFFF) Fail(p->line, "object version out of range");
    if (p->parent && p->version != root.version) Fail(p->line, "a contained program has its nest's object version");
    ProcEntry entry;
    entry.kind = ProcEntry::Target;
    entry.label = p->entry_label.empty() ? "%ENTRY" : p->entry_label;
    if (!p->labels.count(entry.label)) {
      if (!p->entry_label.empty()) Fail(p->line, "unknown .entry label " + p->entry_label);
      // With neither an .entry label nor a %ENTRY label, the entry is set just past the last
      // resident instruction, so that procedure 0 exists even for a program without code.
      Label l;
      l.stream = &nest.resident;
      l.index = nest.resident.code.size();
      l.segment = p->resident_segment;
      p->labels["%ENTRY"] = l;
    }
    // Must be the first number asked for in this program, ahead of the USE procedures and the code
    // in CompileCode, or the entry would not be procedure 0.
    ProcNumber(*p, entry);
  }
}

// Lays out the items, the file control blocks and the code streams, and encodes the code.
void Builder::CompileCode(Nest& nest, NestImage& image) {
  AnalyseItems(nest);
  // File attributes that allocate procedures, literals and descriptors come before the code,
  // so that numbering does not depend on the code.
  for (auto& f : nest.files) image.fcbs[f.get()] = BuildFcb(*f);
  for (Program* p : image.progs)
    for (int m = 0; m < 4; ++m) use_numbers_[p][m] = UseProc(*p, p->use_procs[m], p->line);
  // Resident code and overlay segments are all laid out before StreamBytes encodes the first of
  // them, so encoding finds the layout of the whole nest finished.
  LayoutStream(nest.resident);
  for (Program* p : image.progs)
    for (auto& seg : p->segments) LayoutStream(seg->stream);
  image.resident = StreamBytes(nest.resident);
  for (Program* p : image.progs)
    for (auto& seg : p->segments) image.seg_code[seg.get()] = StreamBytes(seg->stream);
  // Raw procedures are set after encoding, so they do not disturb the numbers given to labels. The
  // table grows as needed: with 4 entries and raw number 6, fillers go in at 4, 5 and 6, and then
  // 6 is replaced. An existing entry with that number is overwritten.
  for (const auto& rp : unit_.raw_procs) {
    if (rp.prog->nest != &nest) continue;
    while (rp.prog->procs.size() <= rp.number) {
      ProcEntry filler;
      filler.kind = ProcEntry::Raw;
      rp.prog->procs.push_back(filler);
    }
    rp.prog->procs[rp.number] = rp.entry;
  }
}

// The data block after the data area: index area, each program's argument area, the PERFORM
// tables and each program's declaratives save area.
void Builder::LayOutDataBlock(Nest& nest, NestImage& image) {
  uint32_t at = nest.data_area_size;
  image.index_off = Align(at, 4);
  at = image.index_off + nest.index_size;
  for (Program* p : image.progs) {
    p->arg_off = Align(at, 4);
    // A fixed 36 bytes plus 16 for each argument: 2 arguments take 68 bytes.
    p->arg_size = 36 + 16 * ArgumentCount(*p, nest);
    at = p->arg_off + p->arg_size;
  }
  // Slot set 0 belongs to the general PERFORM table and set 1 to the independent one. Each table
  // has one 8-byte row more than it has slots, so 3 slots take 32 bytes, but a table without slots
  // takes none.
  unsigned rslots = static_cast<unsigned>(nest.slots[0].size()), islots = static_cast<unsigned>(nest.slots[1].size());
  nest.perform_off = Align(at, 8);
  nest.perform_size = rslots ? 8 * (rslots + 1) : 0;
  at = nest.perform_off + nest.perform_size;
  nest.perform_indep_off = Align(at, 8);
  nest.perform_indep_size = islots ? 8 * (islots + 1) : 0;
  at = nest.perform_indep_off + nest.perform_indep_size;
  for (Program* p : image.progs) {
    p->decl_save_off = Align(at, 4);
    at = p->decl_save_off + p->decl_save_size;
  }
  nest.data_size = Align(at, 4);
}

// The code image: the program headers, the resident code, literals and descriptors, then per
// program its procedure table, segment rows and declaratives, and the file table.
void Builder::BuildCodeImage(Nest& nest, NestImage& image) {
  const auto& progs = image.progs;
  uint32_t c = 0;
  for (Program* p : progs) {
    // Only the place of each program header is settled here. The space is filled with zeros and
    // WriteProgramHeader overwrites it at the end, when the offsets it must hold are known.
    p->ph_offset = c;
    c += ProgramHeaderLength(p->version);
  }
  uint32_t code_start = Align(c, 4);
  Bytes& code = image.code;
  code.assign(code_start, 0);
  code.insert(code.end(), image.resident.begin(), image.resident.end());
  uint32_t literals_off = static_cast<uint32_t>(code.size());
  code.insert(code.end(), nest.literals.bytes.begin(), nest.literals.bytes.end());
  // Starts the descriptors on an even offset after literals of odd length.
  if (code.size() % 2) code.push_back(0);
  uint32_t desc_off = static_cast<uint32_t>(code.size());
  code.insert(code.end(), nest.descriptors.begin(), nest.descriptors.end());
  std::map<Program*, unsigned> row_counts;
  // Runs on across the programs, since the whole nest shares one load-record table.
  unsigned load_index = 0;
  for (Program* p : progs) {
    code.resize(Align(static_cast<uint32_t>(code.size()), 4), 0);
    p->proc_off = static_cast<uint32_t>(code.size());
    for (auto& e : p->procs) AppendBE(code, 4, ProcValue(*p, e));
    row_counts[p] = AppendSegmentRows(*p, nest, image, load_index);
    // The further area is empty: it has the same offset as the declaratives after it, and the
    // program header gives its size as 0.
    p->further_off = static_cast<uint32_t>(code.size());
    p->decl_off = static_cast<uint32_t>(code.size());
    for (const auto& d : p->declaratives) {
      // The first field of a declarative is a file number or else a file's name, which is looked
      // up as an operand would be.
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
    // A row of six zero bytes ends a list that has rows. The row count in the program header does
    // not include it.
    if (!p->declaratives.empty()) AppendBE(code, 6, 0);
  }
  code.resize(Align(static_cast<uint32_t>(code.size()), 4), 0);
  uint32_t file_table_off = static_cast<uint32_t>(code.size());
  for (auto& f : nest.files) AppendBE(code, 4, f->fcb_offset);
  // The image has its final size by now, so the headers are written in place without moving any
  // offset.
  for (Program* p : progs)
    WriteProgramHeader(*p, nest, code, code_start, literals_off, desc_off, file_table_off, image.index_off,
                       row_counts[p]);
}

// Appends p's segment table to the code image: a row for each segment number up to the highest
// that a label or an overlay segment uses; the overlay segments take the next load records.
// Returns the number of rows.
unsigned Builder::AppendSegmentRows(Program& p, Nest& nest, NestImage& image, unsigned& load_index) {
  unsigned max_seg = p.resident_segment;
  for (auto& [name, l] : p.labels) max_seg = std::max(max_seg, l.segment);
  for (auto& s : p.segments) max_seg = std::max(max_seg, s->number);
  // Segment numbers start at 1, and number n has row n - 1. Numbers without an overlay segment
  // keep the default row, so that the position still gives the number.
  std::vector<SegmentRow> r(max_seg);
  for (auto& s : p.segments) {
    SegmentRow& row = r[s->number - 1];
    row.kind = s->kind;
    // Load records count from 1 over the nest. BuildSegmentRecords sorts by the same number, so
    // the row and the table entry agree.
    row.first_record = static_cast<uint16_t>(++load_index);
    s->load_record = load_index;
    // Literals follow the segment's code on an even offset: 101 bytes of code put them at 102.
    // Descriptors come right after the literals.
    row.literal_offset = Align(static_cast<uint32_t>(image.seg_code[s.get()].size()), 2);
    Bytes& lit = s->literals.bytes;
    // The padding goes into the segment's own literals, so the load record written later states
    // the same length as this row.
    if (lit.size() % 2) lit.push_back(0);
    row.literal_length = static_cast<uint32_t>(lit.size());
    row.descriptor_size = static_cast<uint32_t>(s->descriptors.size());
    s->literal_offset = row.literal_offset;
    // The third area is as large as the largest overlay segment of the nest, not the sum of them.
    nest.third_size = std::max(nest.third_size, row.literal_offset + row.literal_length + row.descriptor_size);
  }
  Bytes& code = image.code;
  p.seg_off = static_cast<uint32_t>(code.size());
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
  return static_cast<unsigned>(r.size());
}

// The initial values of the working-storage records, the file control blocks and the index
// area: as a data image or as value records with their replicate and reverse entries.
void Builder::CollectInitialValues(Nest& nest, NestImage& image) {
  image.data_image = nest.values_mode == "image";
  for (Program* p : image.progs)
    for (Item* r : p->records)
      if (r->area == Item::Area::Working && !r->external)
        CollectValues(*r, image.data_image, image.values, image.replicate, image.reverse);
  // Control blocks and the index area come after the items, so in a data image their bytes win
  // where ranges overlap. The index area is listed as explicit zeros because the image starts out
  // as spaces.
  for (auto& f : nest.files) image.values.push_back({f->fcb_offset, image.fcbs[f.get()]});
  if (nest.index_size) image.values.push_back({image.index_off, Bytes(nest.index_size, 0)});
}

// The load parts after the outermost header, each with its load entry: the code image, then the
// data image or the value, replicate and reverse records.
void Builder::BuildLoadParts(Nest& nest, NestImage& image) {
  // The load entry holds the true count, while the record counter moves by the padded size. An
  // empty part gets neither entry nor records, except the code, which always has an entry.
  auto add_part = [&](uint16_t type, const Bytes& bytes, uint32_t count, uint32_t target) {
    if (count == 0 && type != kLoadCode) return;
    Bytes padded = Pad(bytes);
    image.entries.push_back({type, image.rec, count, target});
    image.rec += static_cast<unsigned>(padded.size() / kRecordSize);
    image.parts.push_back(std::move(padded));
  };
  add_part(kLoadCode, image.code, static_cast<uint32_t>(image.code.size()), 0);
  if (image.data_image) {
    Bytes data(nest.data_size, ' ');
    for (auto& [off, b] : image.values) std::copy(b.begin(), b.end(), data.begin() + off);
    // Each entry holds the number of further copies, the offset and the length. Copying forward
    // byte by byte repeats the first occurrence: for 2 more copies of 4 bytes, bytes 0-3 go to
    // 4-7, and those new bytes then go to 8-11. A block copy that allows for overlap would not
    // repeat them. Inner tables come first in the list, so they are complete when an outer one is
    // copied.
    for (auto& rp : image.replicate)
      for (uint32_t k = 0; k < rp[0] * rp[2]; ++k) data[rp[1] + rp[2] + k] = data[rp[1] + k];
    add_part(kLoadData, data, static_cast<uint32_t>(data.size()), 0);
  } else {
    uint32_t count = 0;
    Bytes recs = ValueRecords(image.values, &count);
    add_part(kLoadValues, recs, count, 0);
    if (!image.replicate.empty()) {
      Bytes b;
      for (auto& rp : image.replicate) {
        // Each replicate item takes 16 bytes: the number of copies at 0, the offset at 4 and the
        // length in two bytes at 10; the rest stays zero.
        Bytes item(16, 0);
        PutBE(item, 0, 4, rp[0]);
        PutBE(item, 4, 4, rp[1]);
        PutBE(item, 10, 2, rp[2]);
        b.insert(b.end(), item.begin(), item.end());
      }
      add_part(kLoadReplicate, b, static_cast<uint32_t>(image.replicate.size()), 0);
    }
    if (!image.reverse.empty()) {
      Bytes b;
      for (auto& [off, len] : image.reverse) {
        AppendBE(b, 4, off);
        AppendBE(b, 4, len);
      }
      add_part(kLoadReverse, b, static_cast<uint32_t>(image.reverse.size()), 0);
    }
  }
  if (image.entries.size() > 5) Fail(nest.root->line, "more than five load entries");
}

// Contained program headers follow the load parts, depth first.
void Builder::PlaceContainedHeaders(Nest& nest, NestImage& image) {
  // A contained header takes one record, numbered from the start of the nest. The root is
  // therefore 0, and Build adds the nest's own place in the file.
  Program& root = *nest.root;
  for (Program* p : image.progs)
    if (p != &root) p->first_record = image.rec++;
  root.first_record = 0;
}

// The load-record table and, in load-record order, each segment's code, literals and
// descriptors.
void Builder::BuildSegmentRecords(NestImage& image) {
  image.table_rec = image.rec;
  std::vector<std::pair<Segment*, SegmentLoadRecord>> load_records;
  for (Program* p : image.progs)
    for (auto& s : p->segments) load_records.push_back({s.get(), {}});
  // The table's size in records must be known first, because the segments start right behind it
  // and their record numbers go into the table.
  unsigned table_records = static_cast<unsigned>(
      Align(static_cast<uint32_t>(load_records.size() * kLoadRecordSize), kRecordSize) / kRecordSize);
  unsigned seg_rec = image.table_rec + table_records;
  std::sort(load_records.begin(), load_records.end(),
            [](auto& a, auto& b2) { return a.first->load_record < b2.first->load_record; });
  for (auto& [seg, lr] : load_records) {
    // Counted from the header of the program that owns the segment, not from the nest: a segment
    // at record 21 whose program is at record 5 gets 16.
    lr.record = seg_rec - seg->prog->first_record;
    lr.next = 0;
    Bytes& sc = image.seg_code[seg];
    lr.code_length = static_cast<uint32_t>(sc.size());
    lr.literal_length = static_cast<uint32_t>(seg->literals.bytes.size());
    lr.descriptor_length = static_cast<uint32_t>(seg->descriptors.size());
    // Code, literals and descriptors are padded separately, so each starts on a record of its own.
    // An empty one takes no record, and the lengths in the table are the unpadded ones.
    for (const Bytes* part : {&sc, &seg->literals.bytes, &seg->descriptors}) {
      Bytes pp = Pad(*part);
      image.seg_parts.insert(image.seg_parts.end(), pp.begin(), pp.end());
      seg_rec += static_cast<unsigned>(pp.size() / kRecordSize);
    }
    AppendBE(image.table, 4, lr.record);
    AppendBE(image.table, 2, lr.next);
    AppendBE(image.table, 4, lr.code_length);
    AppendBE(image.table, 4, lr.literal_length);
    AppendBE(image.table, 4, lr.descriptor_length);
  }
  image.load_record_count = load_records.size();
  image.rec = seg_rec;
}

// Each program's EXTERNAL item records.
void Builder::BuildExternalRecords(NestImage& image) {
  for (Program* p : image.progs) {
    // Set even for a program without externals; its object header then gives 0 instead of this
    // number.
    p->ext_record = image.rec;
    if (p->externals.empty()) continue;
    Bytes b;
    for (auto& e : p->externals) {
      Bytes r(kExternalRecordSize, ' ');
      // Names are cut to 20 characters, and shorter ones keep the spaces the record was filled
      // with.
      std::string n = e.name.substr(0, 20);
      std::copy(n.begin(), n.end(), r.begin());
      PutBE(r, 20, 2, e.kind);
      PutBE(r, 22, 2, e.index);
      PutBE(r, 24, 4, e.size);
      PutBE(r, 28, 4, 0);
      b.insert(b.end(), r.begin(), r.end());
    }
    Bytes pb = Pad(b);
    image.ext_parts.insert(image.ext_parts.end(), pb.begin(), pb.end());
    image.rec += static_cast<unsigned>(pb.size() / kRecordSize);
  }
  // Symbol records are placed after this step, so the total has to grow with them for the check in
  // BuildNest to hold.
  image.total_records = image.rec;
}

// The object header of every program of the nest.
// The program's last line for its statement counts: its line base (the program header's, as
// `.set header` gives it) plus the highest line its line opcodes name, at least one line on.
uint32_t Builder::LastLine(Program& p, Nest& nest) {
  const unsigned baseOffset = p.version >= 11 ? ph::kLineBase32 : ph::kLineBase16;
  // Stays 0 unless the source sets the line base field with a number at exactly this offset; the
  // last such setting counts.
  uint64_t base = 0;
  for (const auto& o : p.overrides)
    if (!o.object && o.offset == baseOffset && !o.text) base = o.value;
  int64_t highest = 1;
  auto scan = [&](const Stream& s) {
    for (const Instr& in : s.code) {
      if (in.prog != &p || in.is_raw || in.candidates.empty()) continue;
      const std::string family = MnemonicBase(in.candidates.front()->mnemonic);
      // LINEIDX has its line in the second operand, the other line opcodes in the first.
      size_t at = 0;
      if (family == "LINEIDX")
        at = 1;
      else if (family != "LINE" && family != "LINEP" && family != "LINEX")
        continue;
      if (at < in.ops.size()) highest = std::max(highest, Value(p, in.ops[at], in.line));
    }
  };
  scan(nest.resident);
  for (const auto& seg : p.segments) scan(seg->stream);
  return static_cast<uint32_t>(std::min<uint64_t>(base + static_cast<uint64_t>(highest), 0xFFFFFFFFu));
}

void Builder::BuildObjectHeaders(Nest& nest, NestImage& image) {
  const auto& progs = image.progs;
  // Counts each program with all its descendants. Contained headers take one record each and stand
  // depth first, so this is also the distance to the next sibling's header: a program with two
  // childless children has its sibling 3 records on.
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
    p.records_len = contained ? (has_next ? subtree[i] : 0) : image.total_records;
    std::string name = p.name;
    name.resize(30, ' ');
    std::copy(name.begin(), name.end(), h.begin());
    PutBE(h, oh::kLength, 4, p.records_len);
    if (!contained) {
      PutBE(h, oh::kTotalSize, 4, image.code.size() + nest.data_size + nest.third_size);
      PutBE(h, oh::kCodeSize, 4, image.code.size());
      PutBE(h, oh::kDataSize, 4, nest.data_size);
      PutBE(h, oh::kThirdSize, 4, nest.third_size);
    }
    // A contained program's header may carry neither flags-word bit 0x400 nor object flags
    // 0x0D80; an outermost program of version 8 on needs both 0x400 and 0x800.
    uint32_t flags = p.flags.value_or(!contained && p.version >= 8 ? 0x400 : 0);
    if (!p.externals.empty()) flags |= 0x8;
    // The three low bits always come from the program tree, even when the source gives its own
    // flags.
    flags = (flags & ~7u) | KindBits(p);
    PutBE(h, oh::kFlags, 4, flags);
    PutBE(h, oh::kHeaderOffset, 4, p.ph_offset);
    PutBE(h, oh::kVersion, 2, p.version);
    PutBE(h, oh::kObjectFlags, 2, p.object_flags.value_or(!contained && p.version >= 8 ? 0x800 : 0));
    // A contained program has nothing of its own to load, as the outermost header lists the parts
    // for the nest. It still carries one load entry, with a count of 0.
    if (contained) {
      PutBE(h, oh::kLoadCount, 2, 1);
      PutLoadEntry(h, 0, {kLoadValues, 0, 0, 0});
    } else {
      PutBE(h, oh::kLoadCount, 2, image.entries.size());
      for (size_t k = 0; k < image.entries.size(); ++k) PutLoadEntry(h, static_cast<unsigned>(k), image.entries[k]);
    }
    // The distance from this header to that of its first child, from which the sibling lengths
    // lead on.
    if (!p.children.empty()) PutBE(h, oh::kContained, 4, p.children.front()->first_record - p.first_record);
    // Every header of the nest names the nest's one load-record table, whichever program
    // owns the segments (the outermost program's header is the one the loader reads).
    const uint64_t table = image.load_record_count == 0 ? 0 : image.table_rec - p.first_record;
    // Both numbers go into 2-byte fields, so larger ones are refused rather than cut.
    if (table > 0xFFFF || image.load_record_count > 0xFFFF)
      Fail(p.line, "segment load records beyond 65535 records of the program's start");
    PutBE(h, oh::kSegmentRecords, 2, table);
    PutBE(h, oh::kLastLine, 4, LastLine(p, nest));
    PutBE(h, oh::kSegmentRecordCount, 2, image.load_record_count);
    PutBE(h, oh::kExternalRecords, 4, p.externals.empty() ? 0 : p.ext_record - p.first_record);
    PutBE(h, oh::kExternalCount, 4, p.externals.size());
    // The cursor item: an item reference, short below item 0x4000, else long.
    if (!p.cursor_item.empty()) {
      const Item* cursor = FindItem(p, p.cursor_item, p.line);
      if (cursor->number < 0x4000)
        PutBE(h, oh::kCursorItem, 2, cursor->number);
      else
        PutBE(h, oh::kCursorItem, 4, 0x80000000u | cursor->number);
    }
    if (nest.symbols != 0) {
      // Symbol table present (byte 46 bit 0x02, above the 24-bit third-area size), the program's
      // symbol record from its own header record, the table from the nest's first record.
      h[46] = static_cast<uint8_t>(h[46] | 0x02);
      PutBE(h, 78, 4, p.symbol_record - p.first_record);
      PutBE(h, 82, 4, image.symbol_table_rec);
    }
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
    // Applied after the computed fields, which they replace, and before the checksum, which
    // thereby covers them. A checksum given in the source is stored as it is.
    for (const auto& o : p.overrides)
      if (o.object) ApplyOverride(h, 0, o);
    PutBE(h, oh::kChecksum, 2, p.checksum.value_or(ObjectHeaderChecksum(h)));
    p.header = h;
  }
}

// Fills the space that BuildCodeImage kept for this program. Offsets of nest-wide areas are the
// same in each header, while some fields are relative or zero in a contained program.
void Builder::WriteProgramHeader(Program& p, Nest& nest, Bytes& code, uint32_t code_start, uint32_t literals,
                                 uint32_t descriptors, uint32_t file_table, uint32_t index_off, uint32_t seg_rows) {
  Program& root = *nest.root;
  bool contained = p.parent != nullptr;
  unsigned len = ProgramHeaderLength(p.version);
  Bytes h(len, 0);
  // Leaves out a field that does not fit within the header length of this version, so one list of
  // fields serves short and long headers alike.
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
  // A contained program's argument area is given relative to the outermost program's, which itself
  // is given as an offset in the data block.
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
  // Collating kind 6 takes its order from a table in the source, which must be a literal of 256
  // bytes, one for each byte value.
  if (p.collating == 6) {
    Item* t = FindItem(p, p.collating_table, p.line);
    if (t->area != Item::Area::Literal || t->literal.size() != 256)
      Fail(p.line, ".collating table needs a 256-byte .literal");
    put(ph::kCollatingTable, 2, t->record_offset);
  }
  for (unsigned i = 0; i < 4; ++i) h[ph::kEditChars + i] = static_cast<uint8_t>(p.edit_chars[i]);
  // The numbers were given out in CompileCode, before the code was encoded.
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
      // A computed field that does not fit is dropped quietly, but one the source asks for is an
      // error.
      if (o.offset + o.size > len) Fail(p.line, "header field beyond the program header of this version");
      ApplyOverride(h, 0, o);
    }
  std::copy(h.begin(), h.end(), code.begin() + p.ph_offset);
}

// Walks an item tree for initial values. An item with a value ends the descent, so values of items
// below it are not collected. Only the first occurrence of a table is encoded; the replicate list
// covers the others.
void Builder::CollectValues(Item& it, bool image, std::vector<std::pair<uint32_t, Bytes>>& values,
                            std::vector<std::array<uint32_t, 3>>& replicate,
                            std::vector<std::pair<uint32_t, uint32_t>>& reverse) {
  if (it.has_value) {
    values.push_back({it.DataOffset(), EncodeValue(it, image)});
    if (!image && (it.work_code == wc::NBSN || it.work_code == wc::NBUN) && it.length > 1) {
      // Lists the offset of each occurrence by going up through the enclosing tables. An item of 2
      // bytes at 10 that occurs 3 times gives 10, 12 and 14; inside a table of 2 entries of 20
      // bytes, 30, 32 and 34 are added. All are needed because the replicate list repeats only the
      // stored bytes. Items of one byte are left out, as reversing them changes nothing.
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
  // Added after the children, so inner tables precede outer ones in the list. An item of 4 bytes
  // that occurs 3 times gives 2 copies of length 4.
  if (it.occurs > 1 && SubtreeHasValue(it)) replicate.push_back({it.occurs - 1, it.DataOffset(), it.length});
}

// Building changes the unit: it sets offsets and record numbers, adds labels and procedures and
// pads literals.
Bytes BuildUnit(Unit& unit) { return Builder(unit).Build(); }

}  // namespace kvasm::assembly
