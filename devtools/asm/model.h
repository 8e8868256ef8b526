// The assembler's model of a source: the units, nests and programs the parser fills in and the
// builder lays out into an object file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "devtools/objfmt/bytes.h"
#include "devtools/objfmt/descriptor.h"
#include "devtools/objfmt/format.h"
#include "devtools/objfmt/opcodes.h"

namespace kvasm::assembly {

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
  bool global = false;           // GLOBAL: contained programs see it (the symbol table's global lists)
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
  // Fields that receive an item's number (`.fcb FILE OFFSET SIZE @ITEM`).
  std::vector<std::tuple<unsigned, unsigned, std::string>> item_patches;
  unsigned external_number = 0;
  // A screen-section item: the file table entry holds its screen table instead of a control
  // block (a 16-bit entry count, then 16 bytes per field).
  bool screen = false;
  std::vector<std::map<std::string, std::string>> fields;
};

struct IndexDecl {
  std::string name;
  bool external = false;
  uint32_t element_length = 1;  // LENGTH n: the element length its value counts in (symbol table)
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
  std::string cursor_item;      // the program's cursor item (.cursor), "" none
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
  unsigned symbol_record = 0;  // the program's symbol record (0: no symbol table)
  Bytes header;                // program header bytes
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
  // .symbols: the symbol table's format ('A' or 'B', 0 for none), 32-bit name numbers, and a
  // version written in place of the format's own (for tests of refused tables).
  char symbols = 0;
  bool symbols_wide = false;
  int symbols_version = -1;
};

// A .procentry line: procedure `number` of `prog` is given as it stands.
struct RawProc {
  Program* prog;
  unsigned number;
  ProcEntry entry;
};

struct Unit {
  bool library = false, directory = false, end_marker = true;
  std::vector<std::unique_ptr<Nest>> nests;
  std::vector<std::pair<uint64_t, Bytes>> patches;
  std::vector<RawProc> raw_procs;
};

[[noreturn]] inline void Fail(int line, const std::string& msg) {
  throw FormatError("line " + std::to_string(line) + ": " + msg);
}

// RETURN-CODE, unless a program declares an item of that name: the 2-byte binary status
// register of the run unit (PIC S9(4) COMP), described by the status-register escape.
Item* StatusRegisterItem(Nest& nest);

// The data item `name` as seen from program p: its own or a containing program's, else
// RETURN-CODE's status register.
Item* FindItem(Program& p, const std::string& name, int line);

// Digits, scale and sign of an expanded numeric picture (S, 9, V and P). P positions to the
// left of the digits make the value a fraction (PP99: .00dd, scale -4); to their right they
// scale it up (99PP: scale 2).
struct NumericShape {
  unsigned digits = 0;
  int scale = 0;
  bool is_signed = false;
};

NumericShape ShapeOfNumericPicture(const std::string& expanded, const std::string& written, int line);

}  // namespace kvasm::assembly
