/*
 * Renders an object file as a text listing. DumpObject hands the file to an ObjectDumper, whose
 * Run walks the chain of programs by their record lengths. For an outermost program, Program
 * rebuilds the code image and data block from the load entries before it decodes the tables inside
 * them; contained programs are reached by recursion and read their tables from the same code
 * image. Disassemble turns code bytes into lines for both resident code and segments. Offsets are
 * checked against the file or image as the walk goes on, and structural damage mostly ends in a
 * FormatError.
 */
#include "devtools/dump/dumper.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>

#include "devtools/objfmt/descriptor.h"
#include "devtools/objfmt/format.h"
#include "devtools/objfmt/opcodes.h"

namespace kvasm {

namespace {

// The width counts hex digits without the 0x prefix, so Hex(10, 2) gives 0x0A.
std::string Hex(uint64_t v, int width = 0) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llX", width, static_cast<unsigned long long>(v));
  return buf;
}

// The caller must have checked that the whole field lies inside b. Quotes, backslashes and
// unprintable bytes are escaped as \xNN, which keeps the quoted text unambiguous.
std::string FieldText(const Bytes& b, size_t at, const HeaderField& f) {
  if (f.text) {
    std::string s;
    for (unsigned i = 0; i < f.size; ++i) {
      uint8_t c = b[at + f.offset + i];
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
        s += static_cast<char>(c);
      else
        s += "\\x" + Hex(c, 2).substr(2);
    }
    return "\"" + s + "\"";
  }
  return std::to_string(GetBE(b, at + f.offset, f.size));
}

std::string RefText(unsigned table, uint32_t number) {
  return "t" + std::to_string(table) + ":#" + std::to_string(number);
}

}  // namespace

// Decodes code[start, end) in one forward pass, printing offsets relative to start. Each operand
// kind consumes its own bytes, so a wrong operand size would shift every later instruction.
// Unknown opcodes are listed as INVALID and decoding resumes right after them, but an operand cut
// off by end throws.
std::string Disassemble(const Bytes& code, size_t start, size_t end) {
  std::ostringstream os;
  if (end > code.size() || start > end) throw FormatError("code range outside the code image");
  size_t p = start;
  // Carries over from one instruction to the next until another kMod8 replaces it; each call
  // starts again at zero.
  unsigned modifier = 0;
  while (p < end) {
    size_t at = p;
    uint8_t op = code[p];
    int second = -1;
    // A prefix in the very last byte has no second byte, so second stays -1 and the lookup sees
    // the prefix alone.
    if ((op == kExtendedPrefix || op == kWidePrefix) && p + 1 < end) second = code[p + 1];
    const OpcodeInfo* row = FindOpcode(op, second);
    std::string text;
    // Every operand read goes through this check first. It measures against end rather than
    // code.size(), so an instruction cannot borrow bytes from the area behind the code.
    auto need = [&](size_t n) {
      if (p + n > end) throw FormatError("instruction at " + Hex(at - start, 6) + " runs past the end of its code");
    };
    if (!row) {
      p += 1;
      text = op == kExtendedPrefix && second >= 0 ? "INVALID-EXT " + std::to_string(second) : "INVALID " + Hex(op, 2);
      // An unknown extended opcode takes its second byte with it; any other unknown opcode takes
      // one byte.
      if (op == kExtendedPrefix && second >= 0) p += 1;
    } else {
      p += 1;
      if (row->second >= 0) p += 1;
      text = row->mnemonic;
      std::vector<std::string> parts;
      // Set by a SetValSub or XSub operand and read by the DependTable or XSubOpd that follows it
      // in the same instruction, so operand order in the row matters.
      int64_t sub = -1;
      for (Opd k : row->operands) {
        // Reads w bytes big-endian and moves p past them.
        auto u = [&](unsigned w) {
          need(w);
          uint64_t v = GetBE(code, p, w);
          p += w;
          return v;
        };
        switch (k) {
          case Opd::U8:
          case Opd::Len8:
            parts.push_back(std::to_string(u(1)));
            break;
          case Opd::Char: {
            uint64_t c = u(1);
            parts.push_back(c >= 0x20 && c < 0x7F && c != '\'' ? "'" + std::string(1, static_cast<char>(c)) + "'"
                                                               : std::to_string(c));
            break;
          }
          case Opd::U16:
          case Opd::DataOff:
          case Opd::ResLit:
          case Opd::SegLit:
          case Opd::IndexOff:
            parts.push_back(std::to_string(u(2)));
            break;
          case Opd::U32:
            parts.push_back(std::to_string(u(4)));
            break;
          case Opd::I8:
          case Opd::RoundSel:
            parts.push_back(std::to_string(static_cast<int8_t>(u(1))));
            break;
          case Opd::Goto8:
          case Opd::Perform8:
          case Opd::Alter8:
          case Opd::GoAlt8:
          case Opd::Slot8:
          case Opd::File8:
            parts.push_back("#" + std::to_string(u(1)));
            break;
          case Opd::Goto16:
          case Opd::Perform16:
          case Opd::Alter16:
          case Opd::GoAlt16:
          case Opd::Slot16:
          case Opd::File16:
            parts.push_back("#" + std::to_string(u(2)));
            break;
          case Opd::Disp8:
          case Opd::Disp16: {
            unsigned w = k == Opd::Disp8 ? 1 : 2;
            uint64_t raw = u(w);
            // The narrowing cast supplies the sign, so 0xFE in one byte is -2.
            int64_t d = w == 1 ? static_cast<int8_t>(raw) : static_cast<int16_t>(raw);
            // u has already moved p, so the displacement counts from the byte after its own field.
            // A one-byte 0xFE at offset 0x10 gives 0x11 - 2 = 0x0F.
            parts.push_back("-> " + Hex(static_cast<uint64_t>(static_cast<int64_t>(p - start) + d), 6));
            break;
          }
          case Opd::Ref0:
            parts.push_back(RefText(0, static_cast<uint32_t>(u(1))));
            break;
          case Opd::Ref1:
            parts.push_back(RefText(1, static_cast<uint32_t>(u(1))));
            break;
          case Opd::OptRef0:
          case Opd::OptRef1:
          case Opd::OptRef:
            // With bit 0x08 set in the modifier, the optional reference is absent from the code.
            // The break leaves the switch without consuming a byte or printing an operand.
            if (modifier & 0x08) break;
            [[fallthrough]];
          case Opd::Ref: {
            if (k == Opd::OptRef0) {
              parts.push_back(RefText(0, static_cast<uint32_t>(u(1))));
              break;
            }
            if (k == Opd::OptRef1) {
              parts.push_back(RefText(1, static_cast<uint32_t>(u(1))));
              break;
            }
            need(1);
            // The top bit of the first byte selects the four-byte form. There bits 28 and 29 give
            // the table and the low 24 bits the number, so 0x90000123 prints as t1:#291L. The
            // short form has the table in its upper two bits: 0x4005 prints as t1:#5.
            if (code[p] & 0x80) {
              uint64_t v = u(4);
              // The top two bits of a long reference must be 10. Anything else is printed as
              // bad-ref, with its four bytes consumed so that decoding stays in step.
              if (((v >> 30) & 3) != 2) {
                parts.push_back("bad-ref " + Hex(v, 8));
                break;
              }
              parts.push_back(RefText(static_cast<unsigned>((v >> 28) & 3), static_cast<uint32_t>(v & 0xFFFFFF)) + "L");
            } else {
              uint64_t v = u(2);
              parts.push_back(RefText(static_cast<unsigned>(v >> 14), static_cast<uint32_t>(v & 0x3FFF)));
            }
            break;
          }
          case Opd::FlagWord: {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) {
              uint64_t byte = u(1);
              v |= static_cast<uint32_t>(byte) << (24 - 8 * i);
              // One to four bytes are stored, and a set top bit says another follows. Bytes fill
              // the word from the high end with that bit kept, so 81 02 reads as 0x81020000.
              if (!(byte & 0x80)) break;
            }
            parts.push_back(Hex(v, 8));
            break;
          }
          case Opd::CallList: {
            uint64_t n = u(2);
            // 0xFFFF is a marker, not a count, and no references are read after it.
            if (n == 0xFFFF) {
              parts.push_back("*");
              break;
            }
            for (uint64_t i = 0; i < n; ++i) {
              need(1);
              if (code[p] & 0x80) {
                uint64_t v = u(4);
                parts.push_back(RefText(static_cast<unsigned>((v >> 28) & 3), static_cast<uint32_t>(v & 0xFFFFFF)) +
                                "L");
              } else {
                uint64_t v = u(2);
                parts.push_back(RefText(static_cast<unsigned>(v >> 14), static_cast<uint32_t>(v & 0x3FFF)));
              }
            }
            break;
          }
          case Opd::SetValSub:
          case Opd::XSub:
            sub = static_cast<int64_t>(u(1));
            parts.push_back(std::to_string(sub));
            break;
          case Opd::DependTable: {
            // The table is in the code only when the preceding sub-code is 0; otherwise nothing is
            // consumed.
            if (sub != 0) break;
            uint64_t n = u(2);
            for (uint64_t i = 0; i < n; ++i) parts.push_back("#" + std::to_string(u(2)));
            break;
          }
          case Opd::XSubOpd: {
            unsigned w = XSubOperandSize(static_cast<unsigned>(sub));
            if (w) parts.push_back(std::to_string(u(w)));
            break;
          }
        }
      }
      // Runs after the operands are decoded, so a new modifier affects only the instructions that
      // follow. The wide form has a prefix byte before the opcode, which puts its two-byte value
      // at at + 2.
      if (row->code == zep::engine::Opcode::kMod8) modifier = static_cast<unsigned>(GetBE(code, at + 1, 1));
      if (row->code == kWidePrefix && row->second == zep::engine::Opcode::kMod8)
        modifier = static_cast<unsigned>(GetBE(code, at + 2, 2));
      for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : " ") + parts[i];
    }
    char head[32];
    std::snprintf(head, sizeof head, "  %06zX ", at - start);
    std::string hex;
    for (size_t i = at; i < p && i < at + 8; ++i) {
      char h[4];
      std::snprintf(h, sizeof h, "%02X ", code[i]);
      hex += h;
    }
    if (p - at > 8) hex += "...";
    hex.resize(26, ' ');
    os << head << hex << text << "\n";
  }
  return os.str();
}

namespace {

// Data blocks above this size are not rebuilt for the listing.
constexpr uint64_t kMaxListedData = 1u << 24;

// Holds the file by reference, so the file must outlive the dumper. Output gathers in os_, and
// data_ keeps the data block of the latest outermost program.
class ObjectDumper {
 public:
  explicit ObjectDumper(const Bytes& file) : f_(file) {}

  std::string Run() {
    if (f_.empty() || f_.size() % kRecordSize) throw FormatError("file size is not a multiple of 256 bytes");
    size_t nrec = f_.size() / kRecordSize;
    std::optional<Directory> dir = ReadDirectory(f_);
    if (dir) {
      os_ << "directory: " << dir->records << " records, " << dir->entries.size() << " entries\n";
      for (const auto& e : dir->entries)
        os_ << "  entry " << e.name << " kind=" << unsigned(e.kind) << " record=" << e.record << "\n";
    }
    // The directory's records are taken off the end, so the program walk does not read them as
    // headers.
    size_t end = nrec - (dir ? dir->records : 0);
    size_t rec = 0;
    while (rec < end) {
      size_t at = rec * kRecordSize;
      // A zero first byte where a header should start marks the end of the chain.
      if (f_[at] == 0) {
        os_ << "end of chain at record " << rec << "\n";
        break;
      }
      uint64_t len = Program(rec, rec, nullptr);
      // A zero length would leave rec where it is and loop forever.
      if (len == 0) break;
      rec += len;
    }
    return os_.str();
  }

 private:
  // Dumps the program whose header is at record rec; root_rec is the outermost program of its
  // nest; root_code the nest's code image (null for the outermost). Returns its length.
  uint64_t Program(size_t rec, size_t root_rec, const Bytes* root_code) {
    size_t at = rec * kRecordSize;
    if (!HasRange(f_, at, kRecordSize)) throw FormatError("program header record " + std::to_string(rec) + " missing");
    os_ << "program at record " << rec << "\n";
    for (const auto& fld : ObjectHeaderFields())
      os_ << "  object." << fld.name << " = " << FieldText(f_, at, fld) << "\n";
    // A wrong checksum is only reported, so a damaged header can still be listed.
    uint16_t sum = ObjectHeaderChecksum(f_, at);
    os_ << "  checksum "
        << (sum == GetBE(f_, at + oh::kChecksum, 2) ? "valid" : "INVALID, computed " + std::to_string(sum)) << "\n";
    unsigned count = static_cast<unsigned>(GetBE(f_, at + oh::kLoadCount, 2));
    unsigned version = static_cast<unsigned>(GetBE(f_, at + oh::kVersion, 2));
    Bytes code;
    uint64_t data_size = GetBE(f_, at + oh::kDataSize, 4), code_size = GetBE(f_, at + oh::kCodeSize, 4);
    // Both sizes come from the file, so they are limited before memory is reserved from them.
    if (code_size > kMaxListedData)
      throw FormatError("code image of " + std::to_string(code_size) + " bytes is larger than kvobjdump lists");
    if (data_size > kMaxListedData)
      throw FormatError("data block of " + std::to_string(data_size) + " bytes is larger than kvobjdump lists");
    // Blanks are the background: bytes that no load entry sets stay spaces. A contained program
    // builds no data of its own.
    Bytes data(static_cast<size_t>(root_code ? 0 : data_size), ' ');
    uint64_t replicated = 0;
    bool have_code = false;
    // Entries are applied in table order, which matters because replication and reversal work on
    // bytes that earlier entries placed.
    for (unsigned i = 0; i < count && i < 5; ++i) {
      LoadEntry e = GetLoadEntry(f_, i, at);
      os_ << "  load[" << i << "] type=" << e.type << " record=" << e.record << " count=" << e.count
          << " target=" << e.target << "\n";
      // A contained program's entries are listed but not loaded, since its code comes from
      // root_code.
      if (root_code) continue;
      size_t pos = (rec + e.record) * kRecordSize;
      if (e.count == 0) continue;
      if (e.type == kLoadCode || e.type == kLoadData) {
        if (!HasRange(f_, pos, e.count)) throw FormatError("load entry " + std::to_string(i) + " runs past the file");
        Bytes& dst = e.type == kLoadCode ? code : data;
        uint64_t declared = e.type == kLoadCode ? code_size : data_size;
        // Widened to 64 bits so that the sum of target and count cannot wrap past the check.
        if (uint64_t{e.target} + e.count > declared)
          throw FormatError("load entry " + std::to_string(i) + " runs past the area the header sizes");
        // Only code can grow here, as data already has its declared size. Gaps in the code become
        // zeros.
        if (dst.size() < uint64_t{e.target} + e.count)
          dst.resize(uint64_t{e.target} + e.count, e.type == kLoadCode ? 0 : ' ');
        std::copy(f_.begin() + static_cast<long>(pos), f_.begin() + static_cast<long>(pos + e.count),
                  dst.begin() + e.target);
        if (e.type == kLoadCode) have_code = true;
      } else if (e.type == kLoadValues) {
        uint32_t placed = 0;
        size_t r = pos;
        // The count is the total of value bytes, without item headers or padding, so it alone
        // tells how many records to read.
        while (placed < e.count) {
          if (!HasRange(f_, r, kRecordSize)) throw FormatError("initial-value records run past the file");
          size_t q = 0;
          // An item header takes six bytes, so 250 is the last offset in a 256-byte record where
          // one fits.
          while (q <= 250 && placed < e.count) {
            uint32_t l = static_cast<uint32_t>(GetBE(f_, r + q, 2));
            uint32_t t = static_cast<uint32_t>(GetBE(f_, r + q + 2, 4));
            if (q + 6 + l > kRecordSize) throw FormatError("initial-value item crosses its record");
            if (uint64_t{t} + l > data.size()) throw FormatError("initial value outside the data area");
            std::copy(f_.begin() + static_cast<long>(r + q + 6), f_.begin() + static_cast<long>(r + q + 6 + l),
                      data.begin() + t);
            placed += l;
            // Items start on even offsets: a five-byte value takes 6 + 5 + 1 = 12 bytes.
            q += 6 + l + (l % 2);
          }
          r += kRecordSize;
        }
      } else if (e.type == kLoadReplicate || e.type == kLoadReverse) {
        size_t item = e.type == kLoadReplicate ? 16 : 8;
        for (uint32_t k = 0; k < e.count; ++k) {
          size_t p = pos + k * item;
          if (!HasRange(f_, p, item)) throw FormatError("load items run past the file");
          if (e.type == kLoadReplicate) {
            uint64_t reps = GetBE(f_, p, 4), src = GetBE(f_, p + 4, 4), size = GetBE(f_, p + 10, 2);
            // The first copy is already in place, so reps counts further copies and the area spans
            // reps + 1 of them.
            if (src + size * (reps + 1) > data.size()) throw FormatError("replication outside the data area");
            // Summed over all items of the program, so many small items cannot add up to unbounded
            // copying.
            replicated += reps * size;
            if (replicated > 4 * kMaxListedData)
              throw FormatError("replication items copy more than the data block holds");
            // Must run forward byte by byte, because later copies read what earlier steps wrote.
            // With size 3 and reps 2, the last three bytes come from the first new copy, not from
            // the original.
            for (uint64_t b = 0; b < reps * size; ++b) data[src + size + b] = data[src + b];
          } else {
            uint64_t off = GetBE(f_, p, 4), l = GetBE(f_, p + 4, 4);
            if (off + l > data.size()) throw FormatError("reversal outside the data area");
            std::reverse(data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off + l));
          }
        }
      }
    }
    // Nested programs at every depth share the outermost image. The pointer may refer to this
    // call's local code, which stays alive while the children are dumped.
    const Bytes* image = root_code ? root_code : &code;
    if (!root_code && !have_code) {
      os_ << "  (no code image)\n";
      // The length is still returned, so the walk goes on with the next program.
      return GetBE(f_, at + oh::kLength, 4);
    }
    if (!root_code) data_ = data;
    uint64_t ph = GetBE(f_, at + oh::kHeaderOffset, 4);
    unsigned ph_len = ProgramHeaderLength(version);
    if (!HasRange(*image, ph, ph_len)) throw FormatError("program header outside the code image");
    const Bytes& c = *image;
    for (const auto& fld : ProgramHeaderFields()) {
      // Leaves out fields newer than this header's version and fields that would reach past its
      // checked length.
      if (fld.min_version > version || fld.offset + fld.size > ph_len) continue;
      os_ << "  header." << fld.name << " = " << FieldText(c, ph, fld) << "\n";
    }
    // Reads a number from the program header. The table offsets it returns count from the start of
    // the code image, not from the header.
    auto hdr = [&](unsigned off, unsigned size) { return GetBE(c, ph + off, size); };
    // Procedure table: its size is not recorded; entries run to the segment table.
    uint64_t procs = hdr(ph::kProcedures, 4), segs = hdr(ph::kSegments, 4), segsize = hdr(ph::kSegmentTableSize, 4);
    // A procedure table that does not fit is left out, while a bad segment table below ends the
    // dump.
    if (segs >= procs && HasRange(c, procs, segs - procs)) {
      for (uint64_t k = 0; k * 4 + 4 <= segs - procs; ++k) {
        uint32_t e = static_cast<uint32_t>(GetBE(c, procs + 4 * k, 4));
        os_ << "  proc[" << k << "] = " << Hex(e, 8) << "\n";
      }
    }
    if (!HasRange(c, segs, segsize)) throw FormatError("segment table outside the code image");
    os_ << "  segment rows: " << segsize / kSegmentRowSize << "\n";
    for (uint64_t k = 0; k < segsize / kSegmentRowSize; ++k) {
      size_t r = segs + k * kSegmentRowSize;
      bool blank = true;
      for (size_t i = 0; i < kSegmentRowSize; ++i) blank = blank && c[r + i] == 0;
      // Blank rows are skipped but keep their number, so segment numbers in the listing can have
      // gaps.
      if (blank) continue;
      os_ << "  segment[" << k + 1 << "] kind=" << unsigned(c[r + 1]) << " first_record=" << GetBE(c, r + 2, 2)
          << " literal_offset=" << GetBE(c, r + 4, 4) << " literal_length=" << GetBE(c, r + 8, 4)
          << " descriptor_size=" << GetBE(c, r + 12, 4) << "\n";
    }
    if (version >= 2) {
      uint64_t decl = hdr(ph::kDeclaratives, 4), rows = hdr(ph::kDeclarativeRows, 4);
      if (rows && HasRange(c, decl, rows * 6))
        for (uint64_t k = 0; k < rows; ++k)
          os_ << "  declarative[" << k << "] file=" << GetBE(c, decl + 6 * k, 2)
              << " value=" << GetBE(c, decl + 6 * k + 2, 2) << " mask=" << GetBE(c, decl + 6 * k + 4, 2) << "\n";
    }
    // The file table, resident items, literals, code and data are listed once, for the outermost
    // program.
    if (!root_code) {
      uint64_t files = hdr(ph::kFiles, 4), fsize = hdr(ph::kFileTableSize, 4);
      if (!HasRange(c, files, fsize)) throw FormatError("file table outside the code image");
      for (uint64_t k = 0; k < fsize / 4; ++k) {
        uint64_t fcb = GetBE(c, files + 4 * k, 4);
        os_ << "  file[" << k << "] fcb=" << fcb;
        // Table entries are offsets into the data block. One that leaves no room for the 146 fixed
        // bytes is listed by its offset alone.
        if (HasRange(data_, fcb, 146)) {
          os_ << " status_item=" << GetBE(data_, fcb + 8, 2) << " record_item=" << GetBE(data_, fcb + 12, 2)
              << " name_item=" << GetBE(data_, fcb + 16, 2) << " assign_item=" << GetBE(data_, fcb + 18, 2)
              << " use=" << GetBE(data_, fcb + 22, 2) << " org=" << unsigned(data_[fcb + 114])
              << " access=" << unsigned(data_[fcb + 115]) << " maxrec=" << GetBE(data_, fcb + 120, 2)
              << " flags=" << Hex(GetBE(data_, fcb + 122, 2), 4) << " minrec=" << GetBE(data_, fcb + 128, 2);
          if (data_[fcb + 114] == 6) {
            // The stored number is one less than the count of keys, so 0 means one key. Key
            // entries of four bytes start at 146, right after the fixed part, and the listing
            // stops where the data ends.
            uint64_t n = GetBE(data_, fcb + 144, 2) + 1;
            for (uint64_t s = 0; s < n && HasRange(data_, fcb + 146 + 4 * s, 4); ++s)
              os_ << " key[" << s << "]=" << unsigned(data_[fcb + 148 + 4 * s - 2]) << "/"
                  << unsigned(data_[fcb + 147 + 4 * s]) << "@" << GetBE(data_, fcb + 148 + 4 * s, 2);
          }
        }
        os_ << "\n";
      }
      uint64_t lit = hdr(ph::kLiterals, 4), desc = hdr(ph::kDescriptors, 4), dsize = hdr(ph::kDescriptorSize, 4);
      uint64_t code_start = hdr(ph::kCodeStart, 4);
      // The areas lie in the order code, literals, descriptors, each ending where the next begins.
      // With the descriptors inside the image, this order keeps the other two inside it as well.
      if (!HasRange(c, desc, dsize) || lit > desc || code_start > lit)
        throw FormatError("literal or descriptor area outside the code image");
      Items(c, desc, desc + dsize, "t0");
      Literals(c, lit, desc);
      os_ << "  code resident:\n" << Disassemble(c, code_start, lit);
      if (!data_.empty()) Data();
    }
    // Called for contained programs too, with their own header and segment table.
    Segments(rec, at, c, segs, segsize);
    Externals(rec, at);
    // Contained programs.
    uint64_t contained = GetBE(f_, at + oh::kContained, 4);
    uint64_t flags = GetBE(f_, at + oh::kFlags, 4);
    // The offset counts records from this program's own header and is used only when bit 0 of the
    // flags is set.
    if ((flags & 1) && contained) {
      size_t child = rec + contained;
      // Siblings follow at each one's length; a length of 0 ends the chain.
      size_t guard = 0;
      // Limits the sibling chain to 10000 programs, besides the end of the file.
      while (child < f_.size() / kRecordSize && guard++ < 10000) {
        uint64_t len = Program(child, root_rec, image);
        if (len == 0) break;
        child += len;
      }
    }
    return GetBE(f_, at + oh::kLength, 4);
  }

  // Lists the descriptors in [from, to). Item numbers count two-byte units from the start of the
  // area, and the first two bytes are skipped, so numbering begins at #1. A six-byte descriptor
  // there makes the next one #4.
  void Items(const Bytes& c, uint64_t from, uint64_t to, const char* table) {
    os_ << "  items " << table << ":\n";
    uint64_t p = from + 2;
    while (p < to) {
      size_t len = 0;
      std::string d = DescribeDescriptor(c, p, &len);
      if (p + len > to) throw FormatError("item descriptor runs past its area");
      os_ << "    #" << (p - from) / 2 << " " << d << "\n";
      p += len;
    }
  }

  // The initial data block as the load entries build it; lines of blanks are left out.
  void Data() {
    os_ << "  data: " << data_.size() << " bytes\n";
    for (size_t p = 0; p < data_.size(); p += 16) {
      size_t end = std::min(data_.size(), p + 16);
      // Skipped lines leave jumps in the printed offsets, which still count from the start of the
      // block.
      if (std::all_of(data_.begin() + static_cast<long>(p), data_.begin() + static_cast<long>(end),
                      [](uint8_t b) { return b == ' '; }))
        continue;
      char head[32];
      std::snprintf(head, sizeof head, "    %06zX ", p);
      std::string hex, text;
      for (size_t i = p; i < end; ++i) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X ", data_[i]);
        hex += h;
        text += data_[i] >= 0x20 && data_[i] < 0x7F ? static_cast<char>(data_[i]) : '.';
      }
      // Sixteen bytes at three characters each make 48, so padding a short last line keeps its
      // text column aligned.
      hex.resize(48, ' ');
      os_ << head << hex << text << "\n";
    }
  }

  // Prints offsets relative to from and, unlike Data, keeps blank lines. The caller must have
  // checked the range.
  void Literals(const Bytes& c, uint64_t from, uint64_t to) {
    os_ << "  literals: " << (to - from) << " bytes\n";
    for (uint64_t p = from; p < to; p += 16) {
      char head[32];
      std::snprintf(head, sizeof head, "    %06llX ", static_cast<unsigned long long>(p - from));
      std::string hex, text;
      for (uint64_t i = p; i < to && i < p + 16; ++i) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X ", c[i]);
        hex += h;
        text += c[i] >= 0x20 && c[i] < 0x7F ? static_cast<char>(c[i]) : '.';
      }
      hex.resize(48, ' ');
      os_ << head << hex << text << "\n";
    }
  }

  // Follows each segment's chain of load records and lists the code, literals and descriptors each
  // one points to. The rows come from the code image, while the load records and parts are read
  // from the file, relative to this program's header.
  void Segments(size_t rec, size_t at, const Bytes& c, uint64_t segs, uint64_t segsize) {
    uint64_t table = GetBE(f_, at + oh::kSegmentRecords, 2), n = GetBE(f_, at + oh::kSegmentRecordCount, 2);
    if (!n) return;
    size_t tpos = (rec + table) * kRecordSize;
    if (!HasRange(f_, tpos, n * kLoadRecordSize)) throw FormatError("segment load records run past the file");
    for (uint64_t k = 0; k < segsize / kSegmentRowSize; ++k) {
      size_t r = segs + k * kSegmentRowSize;
      uint64_t idx = GetBE(c, r + 2, 2);
      if (c[r + 1] == 0 || idx == 0) continue;
      unsigned guard = 0;
      // Record indexes start at 1, and 0 ends the chain. At most n steps are taken, so a chain
      // that loops back on itself still ends.
      while (idx && guard++ < n) {
        if (idx > n) throw FormatError("segment load record index out of range");
        size_t lr = tpos + (idx - 1) * kLoadRecordSize;
        uint64_t record = GetBE(f_, lr, 4), next = GetBE(f_, lr + 4, 2), cl = GetBE(f_, lr + 6, 4),
                 ll = GetBE(f_, lr + 10, 4), dl = GetBE(f_, lr + 14, 4);
        os_ << "  segment[" << k + 1 << "] load record " << idx << ": record=" << record << " code=" << cl
            << " literals=" << ll << " descriptors=" << dl << " next=" << next << "\n";
        size_t cpos = (rec + record) * kRecordSize;
        // Each part starts on a record boundary, so lengths are rounded up: 300 bytes of code fill
        // two records and the literals begin 512 bytes after cpos.
        size_t lpos = cpos + (cl + kRecordSize - 1) / kRecordSize * kRecordSize;
        size_t dpos = lpos + (ll + kRecordSize - 1) / kRecordSize * kRecordSize;
        if (!HasRange(f_, cpos, cl) || !HasRange(f_, lpos, ll) || !HasRange(f_, dpos, dl))
          throw FormatError("segment parts run past the file");
        // Each part is copied into its own buffer, so printed offsets start at 0 and decoding
        // cannot run into the next part.
        Bytes seg(f_.begin() + static_cast<long>(cpos), f_.begin() + static_cast<long>(cpos + cl));
        os_ << "  code segment " << k + 1 << ":\n" << Disassemble(seg, 0, seg.size());
        Bytes lits(f_.begin() + static_cast<long>(lpos), f_.begin() + static_cast<long>(lpos + ll));
        Literals(lits, 0, lits.size());
        Bytes desc(f_.begin() + static_cast<long>(dpos), f_.begin() + static_cast<long>(dpos + dl));
        Items(desc, 0, desc.size(), "t1");
        idx = next;
      }
    }
  }

  // Lists the external records, numbered from 1. Their position counts in records from this
  // program's header, and the whole table is checked before any entry is read.
  void Externals(size_t rec, size_t at) {
    uint64_t first = GetBE(f_, at + oh::kExternalRecords, 4), n = GetBE(f_, at + oh::kExternalCount, 4);
    if (!n) return;
    size_t pos = (rec + first) * kRecordSize;
    if (!HasRange(f_, pos, n * kExternalRecordSize)) throw FormatError("EXTERNAL records run past the file");
    for (uint64_t k = 0; k < n; ++k) {
      size_t p = pos + k * kExternalRecordSize;
      // The name is a fixed field of 20 bytes with no terminator, so the length is given and
      // trailing blanks are removed.
      std::string name(reinterpret_cast<const char*>(&f_[p]), 20);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      os_ << "  external[" << k + 1 << "] " << name << " kind=" << GetBE(f_, p + 20, 2)
          << " index=" << GetBE(f_, p + 22, 2) << " size=" << GetBE(f_, p + 24, 4) << "\n";
    }
  }

  const Bytes& f_;
  Bytes data_;
  std::ostringstream os_;
};

}  // namespace

// The listing is returned only when the whole file has been walked; a FormatError on the way
// discards the text gathered so far.
std::string DumpObject(const Bytes& file) { return ObjectDumper(file).Run(); }

}  // namespace kvasm
