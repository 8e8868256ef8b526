// The builder's class, shared by its source files: builder.cpp (the nest image and its headers),
// builder_items.cpp (item layout, descriptors and file control blocks) and builder_code.cpp
// (procedures and instruction encoding).
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devtools/asm/model.h"

namespace kvasm::assembly {

class Builder {
 public:
  explicit Builder(Unit& unit) : unit_(unit) {}

  Bytes Build();

 private:
  // Programs of a nest.
  static void Collect(Program* p, std::vector<Program*>& out);
  static std::vector<Program*> Programs(Nest& n);
  static unsigned KindBits(const Program& p);

  // Items.
  void ComputeElementary(Item& it);
  // Lays out item and its subordinates from offset; returns the end of its storage.
  uint32_t LayoutItem(Item& it, uint32_t offset);
  bool SubtreeHasValue(const Item& it);
  DescriptorSpec SpecOf(Item& it);
  unsigned AddDescriptor(Bytes& area, const Bytes& d);
  void AnalyseItems(Nest& nest);
  // A literal used where an item is named: a resident literal item with its own descriptor.
  unsigned LiteralItem(Nest& nest, const Bytes& text);
  Bytes BuildFcb(FileDecl& f);

  // Procedures.
  unsigned ProcNumber(Program& p, const ProcEntry& e);
  const Label& FindLabel(Program& p, const std::string& name, int line);
  uint8_t SegmentKind(Program& p, unsigned segment);
  unsigned TargetProc(Program& p, const std::string& label, int line);
  unsigned Slot(Program& p, const std::string& key_label, bool alter, int line);
  unsigned IndirectProc(Program& p, unsigned slot, const std::string& target, int line);
  uint32_t ProcValue(Program& p, const ProcEntry& e);
  uint16_t UseProc(Program& p, const std::string& label, int line);

  // Instruction encoding.
  int64_t NameValue(Program& p, const Operand& o, int line);
  int64_t Value(Program& p, const Operand& o, int line);
  uint32_t Target(const Label& l) const;
  class RowEncoder;
  // Encodes one instruction with the given row; throws NoFit when an operand does not fit and
  // another row of the family may.
  Bytes EncodeRow(const OpcodeInfo& row, Instr& in, Stream& stream, bool more_rows);
  Bytes EncodeInstr(Instr& in, Stream& stream, bool grow);
  void LayoutStream(Stream& s);
  Bytes StreamBytes(Stream& s);

  // Nest image.
  // What each step of a nest's image hands on to the next.
  struct NestImage {
    std::vector<Program*> progs;  // depth first, the outermost program first
    std::map<FileDecl*, Bytes> fcbs;
    Bytes resident;                                      // the resident code
    std::map<Segment*, Bytes> seg_code;                  // the code of each overlay or independent segment
    uint32_t index_off = 0;                              // the index area in the data block
    Bytes code;                                          // the code image
    bool data_image = false;                             // initial values as a data image, else as value records
    std::vector<std::pair<uint32_t, Bytes>> values;      // initial values by data offset
    std::vector<std::array<uint32_t, 3>> replicate;      // count, offset, length of repeated values
    std::vector<std::pair<uint32_t, uint32_t>> reverse;  // native binary values: offset, length
    std::vector<Bytes> parts;                            // record-aligned load parts
    std::vector<LoadEntry> entries;
    unsigned rec = 1;  // the next record of the nest (record 0 is the outermost header)
    unsigned table_rec = 0;
    size_t load_record_count = 0;
    Bytes table, seg_parts, ext_parts;  // load-record table, segment parts, EXTERNAL records
    Bytes sym_parts;                    // the symbol table and the programs' symbol records
    unsigned symbol_table_rec = 0;
    unsigned total_records = 0;
  };
  uint32_t ArgumentCount(Program& p, Nest& nest);
  Bytes BuildNest(Nest& nest);
  void NumberEntries(Nest& nest, NestImage& image);
  void CompileCode(Nest& nest, NestImage& image);
  void LayOutDataBlock(Nest& nest, NestImage& image);
  void BuildCodeImage(Nest& nest, NestImage& image);
  unsigned AppendSegmentRows(Program& p, Nest& nest, NestImage& image, unsigned& load_index);
  void CollectInitialValues(Nest& nest, NestImage& image);
  void BuildLoadParts(Nest& nest, NestImage& image);
  void PlaceContainedHeaders(Nest& nest, NestImage& image);
  void BuildSegmentRecords(NestImage& image);
  void BuildExternalRecords(NestImage& image);
  void BuildSymbolRecords(Nest& nest, NestImage& image);
  void BuildObjectHeaders(Nest& nest, NestImage& image);
  uint32_t LastLine(Program& p, Nest& nest);
  void WriteProgramHeader(Program& p, Nest& nest, Bytes& code, uint32_t code_start, uint32_t literals,
                          uint32_t descriptors, uint32_t file_table, uint32_t index_off, uint32_t seg_rows);
  void CollectValues(Item& it, bool image, std::vector<std::pair<uint32_t, Bytes>>& values,
                     std::vector<std::array<uint32_t, 3>>& replicate,
                     std::vector<std::pair<uint32_t, uint32_t>>& reverse);

  Unit& unit_;
  std::map<std::pair<Nest*, Bytes>, unsigned> literal_items_;
  std::map<Program*, std::array<uint16_t, 4>> use_numbers_;
};

}  // namespace kvasm::assembly
