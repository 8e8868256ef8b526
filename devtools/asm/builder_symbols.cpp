// The symbol table of a nest (`.symbols A|B`): names, identifiers, sizes, occurs entries and
// constants, followed by one symbol record per program, appended after the nest's records.
#include <algorithm>

#include "devtools/asm/builder_impl.h"

namespace kvasm::assembly {

namespace {

// Maps letters, with case folded, to 1-26, digits to 27-36 and three signs to 37-39. Any other
// character gives 0, the same as the padding in Squash.
unsigned SquashCode(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 1);
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 27);
  if (c == '$') return 37;
  if (c == '-') return 38;
  if (c == '#') return 39;
  return 0;
}

// Packs three characters into one 16-bit word in base 40: AB1 is (1 * 40 + 2) * 40 + 28 = 1708,
// and the highest value, 63999, still fits. A short last group is padded with 0, and packing stops
// at 80 words, that is 240 characters.
std::vector<uint16_t> Squash(const std::string& name) {
  std::vector<uint16_t> words;
  for (size_t i = 0; i < name.size() && words.size() < 80; i += 3) {
    unsigned c[3] = {0, 0, 0};
    for (size_t k = 0; k < 3 && i + k < name.size(); ++k) c[k] = SquashCode(name[i + k]);
    words.push_back(static_cast<uint16_t>((c[0] * 40 + c[1]) * 40 + c[2]));
  }
  return words;
}

// The symbol table's type code of a work code.
unsigned TypeCode(uint8_t work_code) {
  switch (work_code) {
    case wc::ABS:
    case wc::ABSJ:
      return 0;
    case wc::ABSE:
      return 4;
    case wc::ANS:
    case wc::ANSJ:
      return 8;
    case wc::ANSE:
      return 12;
    case wc::GRP:
    case wc::GRPV:
    case wc::GRPV32:
      return 16;
    case wc::NSE:
      return 28;
    case wc::NSU:
      return 32;
    case wc::NTC:
      return 40;
    case wc::NTS:
      return 42;
    case wc::NLC:
      return 44;
    case wc::NLS:
      return 46;
    case wc::NCU:
      return 48;
    case wc::NBU:
      return 50;
    case wc::NPU:
      return 52;
    case wc::PTR:
      return 53;
    case wc::NPP:
      return 54;
    case wc::NBUN:
      return 55;
    case wc::NCS:
      return 56;
    case wc::NBS:
      return 58;
    case wc::NPS:
      return 60;
    case wc::NBSN:
      return 63;
    default:
      return 3;  // accumulator images and prefixes: shown in hexadecimal
  }
}

// One table entry in the making. In parent, occurs, base and next a 0 means none; name_number and
// next are filled in only after the identifiers of all programs are known.
struct Identifier {
  std::string name;
  uint32_t name_number = 0;
  uint32_t code = 0, size_word = 0, offset = 0, parent = 0, occurs = 0, base = 0, next = 0;
  uint32_t size_entry_length = 0;  // for a size-table entry
  Bytes constant;                  // a constant's bytes
  bool has_constant = false;
};

// Fills up with zeros to a whole number of records; an empty input stays empty.
Bytes Pad(Bytes b) {
  b.resize((b.size() + kRecordSize - 1) / kRecordSize * kRecordSize, 0);
  return b;
}

// Lengthens the vector as needed before writing, with zeros in any gap, so a table can be built
// without sizing it first.
void Put(Bytes& b, size_t at, unsigned size, uint64_t v) {
  if (b.size() < at + size) b.resize(at + size, 0);
  PutBE(b, at, size, v);
}

}  // namespace

// Works in passes: identifiers are collected program by program, names are grouped and chained,
// the tables are placed behind the header, and the records of the programs come last. Items must
// already have final offsets, base numbers and work codes. image.rec is the next record number and
// moves past what is added; with symbols 0 nothing changes.
void Builder::BuildSymbolRecords(Nest& nest, NestImage& image) {
  if (nest.symbols == 0) return;
  const bool b_format = nest.symbols == 'B';
  const bool wide = nest.symbols_wide;
  const unsigned id_width = b_format ? 4 : 2;
  const unsigned name_width = wide ? 4 : 2;
  const unsigned entry_size = b_format ? 36 : (wide ? 24 : 22);
  // In format A a wide name number takes 4 bytes instead of 2, so the fields behind it move by 2.
  const unsigned shift = !b_format && wide ? 2 : 0;
  const unsigned occurs_size = b_format ? 24 : 18;

  // Identifiers, program by program (depth first): each program's own range.
  std::vector<Identifier> ids(1);  // number 0 is no identifier
  std::map<const Item*, uint32_t> number_of;
  std::vector<std::pair<uint32_t, uint32_t>> occurs;  // stride, maximum
  std::vector<uint32_t> sizes;
  Bytes constants;
  struct Range {
    uint32_t first, end;
    std::vector<uint32_t> globals;
  };
  std::map<Program*, Range> ranges;
  for (Program* p : image.progs) {
    // The range is half open: end is the first number after the program's own identifiers.
    Range r{static_cast<uint32_t>(ids.size()), 0, {}};
    for (Item* it : p->items) {
      if (it->status_register) continue;
      Identifier e;
      e.name = it->name;
      const unsigned type = TypeCode(it->work_code);
      if (it->area == Item::Area::Literal) {
        // A constant: its bytes in the constant area, after a 2-byte length.
        e.code = 0x6080;
        e.size_word = (type << 10) << 16 | (static_cast<uint32_t>(it->literal.size()) & 0xFFFF);
        // Offsets count 2-byte words, so each constant starts on an even byte. A text of 3 bytes
        // with its length takes 5, one byte is added, and the next constant has offset 3.
        if (constants.size() % 2) constants.push_back(0);
        e.offset = static_cast<uint32_t>(constants.size() / 2);
        Bytes len(2, 0);
        PutBE(len, 0, 2, it->literal.size());
        constants.insert(constants.end(), len.begin(), len.end());
        constants.insert(constants.end(), it->literal.begin(), it->literal.end());
        number_of[it] = static_cast<uint32_t>(ids.size());
        ids.push_back(e);
        continue;
      }
      e.code = type << 10;
      if (it->area == Item::Area::Linkage) e.code |= 0x20;
      if (it->root->external) e.code |= 0x08;
      if (it->occurs) e.code |= 0x01;
      // 0x01 is the item's own OCCURS, while 0x02 is set when the item or any group above it
      // occurs.
      for (const Item* up = it; up != nullptr; up = up->parent)
        if (up->occurs) e.code |= 0x02;
      // Numeric types above 28 pack digits into bits 0-4, scale into bits 5-10 and length from bit
      // 11 up: digits 7, scale 2 and length 4 give 7 + 64 + 8192 = 8263. The mask keeps a negative
      // scale as 6-bit two's complement.
      if (type >= 28 && type != 28) {
        e.size_word = (it->digits & 0x1F) | (static_cast<uint32_t>(it->scale) & 0x3F) << 5 | (it->length & 0x1F) << 11;
      } else if ((e.code & 0x9000) == 0x1000) {
        // Only the edited types 4, 12 and 28 get here. Their length goes to the size table, and
        // the upper half of size_word holds the entry's number, counted from 1.
        sizes.push_back(it->length & 0xFFFF);
        e.size_word = static_cast<uint32_t>(sizes.size()) << 16;
      } else {
        e.size_word = it->length;
      }
      if (it->area == Item::Area::Linkage)
        e.offset = it->offset;
      else if (it->root->external)
        e.offset = it->offset;
      else
        e.offset = it->DataOffset();
      // at() throws if the parent has no number yet, so the items must list a group before its
      // members.
      if (it->parent != nullptr) e.parent = number_of.at(it->parent);
      if (it->occurs) {
        occurs.push_back({it->length, it->occurs});
        e.occurs = static_cast<uint32_t>(occurs.size());
      }
      // Only an item without a parent names its base, counted from 1, so parameter 0 becomes 1.
      // Based numbers continue after the parameters and do not collide with them.
      if (it->parent == nullptr) {
        if (it->external)
          e.base = it->external_number;
        else if (it->param != ~0u)
          e.base = it->param + 1;
        else if (it->based != ~0u)
          e.base = it->based + 1;
      }
      number_of[it] = static_cast<uint32_t>(ids.size());
      ids.push_back(e);
    }
    std::vector<std::pair<uint32_t, IndexDecl*>> indexes;
    for (auto& [name, idx] : p->indexes) indexes.push_back({idx->offset, idx});
    std::sort(indexes.begin(), indexes.end(),
              [](const auto& a, const auto& b) { return a.second->name < b.second->name; });
    for (auto& [off, idx] : indexes) {
      Identifier e;
      e.name = idx->name;
      e.code = 0xCC00 | 0x60 | (idx->external ? 0x08 : 0);
      // An index name is numeric: its element length sits in the length bits 11-15.
      if (idx->element_length > 31) throw FormatError("index " + idx->name + ": LENGTH above 31");
      e.size_word = idx->element_length << 11;
      e.offset = idx->offset;
      e.base = idx->external ? idx->external_number : 0;
      ids.push_back(e);
    }
    r.end = static_cast<uint32_t>(ids.size());
    ranges[p] = r;
  }
  // Global lists: the GLOBAL level-1 items of every containing program.
  for (Program* p : image.progs)
    for (Program* up = p->parent; up != nullptr; up = up->parent)
      for (Item* it : up->records)
        if (it->global && number_of.count(it)) ranges[p].globals.push_back(number_of.at(it));

  // Names, sorted by their squashed words; same-name chains run from the highest number down.
  // Squashed names in the table's order: word by word, a shorter name before its extensions.
  std::map<std::vector<uint16_t>, std::vector<uint32_t>> names;
  for (uint32_t n = 1; n < ids.size(); ++n) names[Squash(ids[n].name)].push_back(n);
  std::vector<uint32_t> name_offsets;  // word offsets within the name table
  Bytes name_table;
  uint32_t name_number = 0;
  for (auto& [words, list] : names) {
    ++name_number;
    // Descending order puts the highest number at the head: identifiers 3, 8 and 12 of one name
    // give an entry with 12, whose next is 8, then 3, then 0.
    std::sort(list.rbegin(), list.rend());
    for (size_t k = 0; k < list.size(); ++k) {
      ids[list[k]].name_number = name_number;
      ids[list[k]].next = k + 1 < list.size() ? list[k + 1] : 0;
    }
    name_offsets.push_back(static_cast<uint32_t>(name_table.size() / 2));
    size_t at = name_table.size();
    Put(name_table, at, id_width, list.front());
    Put(name_table, at + id_width, 2, words.size());
    for (size_t k = 0; k < words.size(); ++k) Put(name_table, at + id_width + 2 + 2 * k, 2, words[k]);
  }

  // The table: header, name index, name table, size table, identifiers, occurs, constants.
  Bytes t(136, 0);
  size_t at = b_format ? 136 : 130;
  for (uint32_t off : name_offsets) {
    // The name index holds word offsets counted from 1, so the first name has 1.
    Put(t, at, name_width, off + 1);
    at += name_width;
  }
  // Appends a part on an even byte and returns its word position. The calls below fix the order of
  // the tables, and the header is filled from their results.
  auto place = [&](const Bytes& part) {
    if (t.size() % 2) t.push_back(0);
    const uint32_t words = static_cast<uint32_t>(t.size() / 2);
    t.insert(t.end(), part.begin(), part.end());
    return words;
  };
  if (t.size() < at) t.resize(at, 0);
  Bytes size_table;
  for (size_t k = 0; k < sizes.size(); ++k) Put(size_table, 2 * k, 2, sizes[k]);
  Bytes id_table((ids.size() - 1) * entry_size, 0);
  for (uint32_t n = 1; n < ids.size(); ++n) {
    const Identifier& e = ids[n];
    // Number 0 has no entry, so with 22-byte entries identifier 3 starts at byte 44.
    const size_t base = (n - 1) * entry_size;
    Put(id_table, base, name_width, e.name_number);
    if (b_format) {
      Put(id_table, base + 4, 4, e.code);
      Put(id_table, base + 8, 4, e.size_word);
      Put(id_table, base + 12, 4, e.offset);
      Put(id_table, base + 16, 4, e.parent);
      Put(id_table, base + 20, 4, e.occurs);
      Put(id_table, base + 28, 4, e.base);
      Put(id_table, base + 32, 4, e.next);
    } else {
      const size_t x = base + shift;
      Put(id_table, x + 2, 2, e.code);
      Put(id_table, x + 4, 4, e.size_word);
      Put(id_table, x + 8, 4, e.offset);
      Put(id_table, x + 12, 2, e.parent);
      Put(id_table, x + 14, 2, e.occurs);
      Put(id_table, x + 18, 2, e.base);
      Put(id_table, x + 20, 2, e.next);
    }
  }
  Bytes occurs_table(occurs.size() * occurs_size, 0);
  for (size_t k = 0; k < occurs.size(); ++k) {
    Put(occurs_table, k * occurs_size + (b_format ? 4 : 2), 4, occurs[k].first);
    Put(occurs_table, k * occurs_size + (b_format ? 12 : 10), 4, occurs[k].second);
  }
  const uint32_t name_pos = place(name_table);
  const uint32_t size_pos = place(size_table);
  const uint32_t id_pos = place(id_table);
  const uint32_t occurs_pos = place(occurs_table);
  const uint32_t constant_pos = place(constants);
  PutBE(t, 0, 4, name_pos);
  PutBE(t, 4, 4, size_pos);
  PutBE(t, 8, 4, id_pos);
  PutBE(t, 12, 4, occurs_pos);
  PutBE(t, 32, 4, constant_pos);
  PutBE(t, 110, 2, nest.symbols_version >= 0 ? static_cast<unsigned>(nest.symbols_version) : (b_format ? 2 : 1));
  PutBE(t, 120, 4, (wide ? 0x8000 : 0) | (b_format ? 0x4000 : 0));
  if (b_format)
    PutBE(t, 132, 4, names.size());
  else
    PutBE(t, 128, 2, names.size());
  // Identifier numbers have 2 bytes in format A even when name numbers are wide, so that limit
  // holds for both; the name count is tested only with narrow ones.
  if (!b_format && (ids.size() > 0xFFFF || (!wide && names.size() > 0xFFFF)))
    throw FormatError("too many identifiers for symbol table format A");

  // Noted before rec moves on, so it is the first record of the table.
  image.symbol_table_rec = image.rec;
  Bytes out = Pad(t);
  image.rec += static_cast<unsigned>(out.size() / kRecordSize);
  // One symbol record per program: own range and the globals it sees.
  for (Program* p : image.progs) {
    const Range& r = ranges[p];
    Bytes s;
    // The range, the number of globals and then the globals, all id_width wide: first 1, end 5 and
    // one global 9 give 1, 5, 1, 9. Each program's part is padded by itself, so that symbol_record
    // can point at it by record number.
    Put(s, 0, id_width, r.first);
    Put(s, id_width, id_width, r.end);
    Put(s, 2 * id_width, id_width, r.globals.size());
    for (size_t k = 0; k < r.globals.size(); ++k) Put(s, (3 + k) * id_width, id_width, r.globals[k]);
    p->symbol_record = image.rec;
    Bytes ps = Pad(s);
    out.insert(out.end(), ps.begin(), ps.end());
    image.rec += static_cast<unsigned>(ps.size() / kRecordSize);
  }
  image.sym_parts = out;
  image.total_records = image.rec;
}

}  // namespace kvasm::assembly
