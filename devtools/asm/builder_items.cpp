/*
 * Turns declared items into storage and descriptors, and file declarations into control block
 * bytes. AnalyseItems drives the layout: LayoutItem and ComputeElementary settle offsets, lengths
 * and work codes, records get their positions in the nest's data area, and only then are
 * descriptors encoded through SpecOf and AddDescriptor. Literal texts and edit pictures go into
 * nest.literals, and their positions there must be known before a descriptor can refer to them.
 * BuildFcb has to run after AnalyseItems, as it uses the block size and the item numbers set
 * there.
 */
#include <algorithm>
#include <sstream>

#include "devtools/asm/builder_impl.h"
#include "devtools/asm/text.h"

namespace kvasm::assembly {
namespace {

// Bytes of a binary item by its digit count: 4 digits take 2 bytes, 5 take 4, 10 take 8, and 19 or
// more take 16.
unsigned BinaryLength(unsigned digits) {
  if (digits <= 4) return 2;
  if (digits <= 9) return 4;
  if (digits <= 18) return 8;
  return 16;
}

}  // namespace

// Derives work code, length, digits and scale of a childless item from its usage and picture.
// Usages that need no picture return first, then numeric pictures, then plain and edited
// alphanumeric ones; what is left is compiled as a numeric edited picture. The order matters,
// because each test relies on the earlier ones having taken their cases.
void Builder::ComputeElementary(Item& it) {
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
  // Numeric means S, 9, V and P only, with at least one 9; a Z or a decimal point sends the
  // picture on to the edited branch.
  bool num = !e.empty() && e.find_first_not_of("S9VP") == std::string::npos && e.find('9') != std::string::npos;
  static const std::map<std::string, uint8_t> raw_codes = {
      {"NSU", wc::NSU}, {"NTS", wc::NTS}, {"NTC", wc::NTC},   {"NLS", wc::NLS},  {"NLC", wc::NLC},
      {"NCS", wc::NCS}, {"NCU", wc::NCU}, {"NPP", wc::NPP},   {"NPS", wc::NPS},  {"NPU", wc::NPU},
      {"NBS", wc::NBS}, {"NBU", wc::NBU}, {"NBSN", wc::NBSN}, {"NBUN", wc::NBUN}};
  if (num) {
    numeric_pic();
    uint8_t w;
    auto rc = raw_codes.find(u);
    // A usage that is itself a work code name is taken as it stands, so the sign in the picture
    // does not choose the code.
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
        // Two digits share a byte and a half byte is kept for the sign: 7 digits give 7 / 2 + 1 =
        // 4 bytes, and 6 digits also give 4.
        len = d / 2 + 1;
        break;
      case wc::NPU:
        // There is no half byte for a sign, so the count just rounds up: 7 digits take 4 bytes but
        // 6 take only 3.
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
  // The first two picture bytes are the length read below, so the code goes in at index 2, behind
  // them. It is not added again when the picture already starts with it.
  if (it.blank_when_zero && it.picture.size() > 2 && it.picture[2] != kBlankWhenZeroCode)
    it.picture.insert(it.picture.begin() + 2, kBlankWhenZeroCode);
  it.digits = digits;
  it.scale = scale;
  set(wc::NSE, static_cast<uint32_t>(GetBE(it.picture, 0, 2)));
}

// Places an item and its subtree at offset and returns the offset after its Span(). The children
// are laid out first, as a group's length is known only from them.
uint32_t Builder::LayoutItem(Item& it, uint32_t offset) {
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
      // A redefinition starts where its target does and leaves pos alone, so the next sibling
      // follows the target: with A of 6 bytes at 0 and B of 4 bytes redefining it, C starts at 6.
      // Only end can grow through it.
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

// Depth-first search that stops at the first item with a value, the item itself included.
bool Builder::SubtreeHasValue(const Item& it) {
  if (it.has_value) return true;
  for (Item* c : it.children)
    if (SubtreeHasValue(*c)) return true;
  return false;
}

// Describes an item by where its storage hangs. Members take base and number from their root
// record, since parameter, based and external numbers are given to roots. The status register and
// literals return early and never reach the subscript part. Lengths, offsets and picture positions
// must be final by now.
DescriptorSpec Builder::SpecOf(Item& it) {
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
  // Distance from the first to the last occurrence over all table levels. An entry of 8 bytes
  // occurring 10 times in a group of 80 bytes occurring 3 times gives 9 * 8 + 2 * 80 = 232.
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
    // GRPV goes with counts and entry sizes that fit 16 bits; a larger one, such as 70000 entries,
    // switches to GRPV32.
    if (s.max_count > 0xFFFF || s.entry_size > 0xFFFF) s.work_code = wc::GRPV32;
  }
  return s;
}

// Appends a descriptor and returns its number, which is its position in 2-byte units: one appended
// at byte 24 gets 12. The number is exact only while every descriptor has an even length.
unsigned Builder::AddDescriptor(Bytes& area, const Bytes& d) {
  unsigned number = static_cast<unsigned>(area.size() / 2);
  area.insert(area.end(), d.begin(), d.end());
  return number;
}

// Runs in dependent steps: parameters before records, since a linkage record without a parameter
// becomes based; layout before positions; descriptors last, when offsets, literal positions and
// base numbers are all known. The programs of the nest share one data area, so cursor runs on from
// program to program.
void Builder::AnalyseItems(Nest& nest) {
  uint32_t cursor = 0;
  for (Program* p : Programs(nest)) {
    unsigned using_count = static_cast<unsigned>(p->using_names.size());
    for (size_t k = 0; k < p->using_names.size(); ++k) {
      auto it = p->item_names.find(p->using_names[k]);
      if (it == p->item_names.end() || it->second == nullptr || it->second->area != Item::Area::Linkage ||
          it->second->parent)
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
        // Based numbers follow the parameters: with 2 USING names, the first other linkage record
        // gets 2 and the next one 3.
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
        Item* target = FindItem(*p, r->redefines, r->line);
        if (target->parent || target->area != Item::Area::Working) Fail(r->line, "REDEFINES names no record");
        r->record_offset = target->record_offset;
        // The target must have its position already. The maximum reserves room for a longer
        // redefinition: over a target of 10 bytes at 0, a record of 16 bytes moves cursor to 16.
        cursor = std::max(cursor, r->record_offset + r->Span());
        continue;
      }
      r->record_offset = cursor;
      cursor += r->Span();
    }
    for (Item* it : p->items) {
      // Only roots were placed above, so members copy the position of their root. Pictures exist
      // from LayoutItem on and can be added to the literals here.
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
      // Counts the separators to get the key segments: 0:10|10:5+15:3 has one of each, hence 3
      // segments, and 146 + 4 * 3 = 158 exceeds the minimum of 156. BuildFcb splits the same text
      // and relies on this room.
      segs = static_cast<size_t>(std::count(k.begin(), k.end(), '|') + std::count(k.begin(), k.end(), '+') + 1);
    }
    f->fcb_size = static_cast<uint32_t>(std::max<size_t>(156, 146 + 4 * segs));
    if (f->screen) f->fcb_size = static_cast<uint32_t>(2 + 16 * f->fields.size());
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

// Gives the descriptor number of a literal text, shared by equal texts of the same nest. The first
// use adds the text and a descriptor, so a call can lengthen nest.descriptors.
unsigned Builder::LiteralItem(Nest& nest, const Bytes& text) {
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

// Fills a zeroed block of the size fixed in AnalyseItems, so what is not set stays 0. Named
// attributes are written first and patches last, so in a file control block a patch wins over an
// attribute at the same bytes.
Bytes Builder::BuildFcb(FileDecl& f) {
  Program& p = *f.owner;
  Nest& nest = *p.nest;
  Bytes b(f.fcb_size, 0);
  auto attr = [&](const char* k) -> std::string {
    auto it = f.attrs.find(k);
    return it == f.attrs.end() ? "" : it->second;
  };
  // Turns an attribute into a descriptor number: 0 when it is absent, that of a literal when
  // quoted, else that of the named item.
  auto item_number = [&](const std::string& v) -> unsigned {
    if (v.empty()) return 0;
    if (IsQuoted(v)) return LiteralItem(nest, QuotedValue(v));
    return FindItem(p, Upper(v), f.line)->number;
  };
  auto num = [&](const char* k, uint64_t def) -> uint64_t {
    std::string v = attr(k);
    if (v.empty()) return def;
    int64_t n;
    if (!ParseInt(v, &n) || n < 0) Fail(f.line, std::string(k) + " needs a number");
    return static_cast<uint64_t>(n);
  };
  if (f.screen) {
    // The screen table: the entry count, then per field its flags, CONTROL item, line and
    // column offsets and item (bytes 10-15 are the runtime's).
    PutBE(b, 0, 2, f.fields.size());
    static const std::pair<const char*, unsigned> kWords[] = {
        {"INPUT", 0x4},  {"VALUE", 0x8},      {"ABSOLUTE", 0xA0}, {"LOW", 0x100},      {"HIGH", 0x200},
        {"FULL", 0x400}, {"REQUIRED", 0x800}, {"SECURE", 0x2000}, {"CONVERT", 0x4000}, {"ADVANCE", 0x2}};
    for (size_t i = 0; i < f.fields.size(); ++i) {
      const auto& field = f.fields[i];
      auto get = [&](const char* k) -> std::string {
        auto it = field.find(k);
        return it == field.end() ? "" : it->second;
      };
      auto number = [&](const char* k) -> uint64_t {
        int64_t n = 0;
        if (!get(k).empty() && (!ParseInt(get(k), &n) || n < 0)) Fail(f.line, std::string(k) + " needs a number");
        return static_cast<uint64_t>(n);
      };
      uint64_t flags = number("FLAGS");
      // Words set to 1 are added to whatever FLAGS holds: FLAGS 0 with INPUT and REQUIRED gives
      // 0x804.
      for (const auto& [word, bits] : kWords)
        if (get(word) == "1") flags |= bits;
      const size_t at = 2 + 16 * i;
      PutBE(b, at, 2, flags);
      PutBE(b, at + 4, 2, item_number(get("CONTROL")));
      b[at + 6] = static_cast<uint8_t>(number("LINE"));
      b[at + 7] = static_cast<uint8_t>(number("COL"));
      PutBE(b, at + 8, 2, item_number(get("ITEM")));
    }
    return b;
  }
  std::string org = Upper(attr("ORG"));
  // No name means sequential, and a name not listed here is read as a number and stored as the
  // code itself.
  uint8_t org_code = org == "RELATIVE"                    ? 4
                     : org == "INDEXED"                   ? 6
                     : org.empty() || org == "SEQUENTIAL" ? 2
                                                          : static_cast<uint8_t>(num("ORG", 2));
  std::string access = Upper(attr("ACCESS"));
  uint8_t access_code = access == "RANDOM"                         ? 2
                        : access == "DYNAMIC"                      ? 3
                        : access.empty() || access == "SEQUENTIAL" ? 1
                                                                   : static_cast<uint8_t>(num("ACCESS", 1));
  Item* record = attr("RECORD").empty() ? nullptr : FindItem(p, Upper(attr("RECORD")), f.line);
  PutBE(b, 8, 2, item_number(attr("STATUS")));
  PutBE(b, 12, 2, record ? record->number : 0);
  // Without NAME the file's own name is put in quotes, which makes item_number treat it as a
  // literal.
  std::string written = attr("NAME").empty() ? "\"" + f.name + "\"" : attr("NAME");
  PutBE(b, 16, 2, item_number(written));
  PutBE(b, 18, 2, item_number(attr("ASSIGN")));
  PutBE(b, 20, 2, item_number(attr("COLLATING")));
  uint16_t use = attr("USE").empty() ? 0
                                     : static_cast<uint16_t>(IndirectProc(p, Slot(p, Upper(attr("USE")), false, f.line),
                                                                          Upper(attr("USE")), f.line));
  PutBE(b, 22, 2, use);
  PutBE(b, 24, 2, use);
  // A relative file's RELATIVE KEY item (bytes 96-97), for the statements that set it themselves.
  if (!attr("RELKEY").empty()) {
    if (org_code != 4) Fail(f.line, "relkey= names the RELATIVE KEY item of a relative file");
    PutBE(b, 96, 2, item_number(attr("RELKEY")));
  }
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
    // BOTTOM at bytes 146-147 lies where the first key segment goes; the two organization checks
    // keep both from meeting in one block.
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
      // A closing D marks the whole key, so it is taken off before the split and its flag is given
      // to every segment.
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
      // 0x20 is set on each segment but the last of its key. The key 10:4+20:2D becomes the bytes
      // 30 04 00 0A and 10 02 00 14.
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
  for (const auto& [off, size, name] : f.item_patches) {
    if (size == 0 || size > 8 || off + size > b.size()) Fail(f.line, ".fcb field outside the control block");
    PutBE(b, off, size, FindItem(p, name, f.line)->number);
  }
  return b;
}

}  // namespace kvasm::assembly
