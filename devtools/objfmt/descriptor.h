// Item descriptors (the element chains of item tables 0 and 1), compiled pictures and the
// encoding of operand references.
#pragma once

#include <cstdint>
#include <string>

#include "devtools/objfmt/bytes.h"

namespace kvasm {

// WorkCode values.
namespace wc {
constexpr uint8_t NSE = 0, NSU = 1, NTS = 2, NTC = 3, NLS = 4, NLC = 5, NCS = 6, NCU = 7, NPP = 8, NPS = 9, NPU = 10,
                  NBS = 11, NBU = 12, IMGB = 13, IMGP = 14, IMGD = 15, ANS = 16, ANSJ = 17, ABS = 18, ABSJ = 19,
                  ANSE = 20, ABSE = 21, GRP = 22, GRPV = 23, GRPV32 = 24, PTR = 25, NBSN = 26, NBUN = 27,
                  PFX_EXTERNAL = 28, PFX_OFF24 = 29, PFX_OFF32 = 30, ESCAPE = 31;
}  // namespace wc

const char* WorkCodeName(unsigned work_code);

// Where an item's address comes from.
enum class ItemBase { Data, ResidentLiteral, SegmentLiteral, Parameter, Based, External, StatusRegister };

struct DescriptorSpec {
  ItemBase base = ItemBase::Data;
  uint32_t offset = 0;       // within the area, or within the parameter/based/EXTERNAL item
  uint32_t number = 0;       // parameter number, based item number or EXTERNAL item number (from 1)
  bool subscripted = false;  // address = base + OffsetRegister at each use
  uint32_t max_offset = 0;   // with subscripted: the largest OffsetRegister allowed (0: no check)
  bool based_root = false;   // a based item itself: the chain ends with the based-item escape
  uint8_t based_flags = 0;   // extra flag bits of the based-item escape (bit 0 no address check, bit 3 caller's type)
  uint8_t work_code = wc::ANS;
  uint32_t length = 0;
  uint8_t digits = 0;
  int8_t scale = 0;
  bool picture_in_segment = false;
  uint32_t picture_offset = 0;                                              // NSE, ANSE, ABSE
  uint32_t fixed_length = 0, min_count = 0, max_count = 0, entry_size = 0;  // GRPV
};

// Encodes the element chain; the result has an even length.
Bytes EncodeDescriptor(const DescriptorSpec& spec);

// Describes the element chain at area[at] in one line; sets *length to its size in bytes.
std::string DescribeDescriptor(const Bytes& area, size_t at, size_t* length);

// Compiled numeric-edited picture: 16-bit length, code bytes, end code. Throws FormatError.
Bytes CompileNumericPicture(const std::string& expanded, unsigned* digits, int* scale);
// Compiled alphanumeric-edited picture.
Bytes CompileAlnumPicture(const std::string& expanded);
// Expands repeat counts: "X(3)9" -> "XXX9". Throws FormatError.
std::string ExpandPicture(const std::string& picture);

// Operand reference encodings.
Bytes EncodeItemReference(unsigned table, uint32_t number);  // 2 bytes when it fits, else 4
// FlagWord: bytes of value from the top, each further byte announced by the previous byte's
// top bit. Throws FormatError when set bits would be lost.
Bytes EncodeFlagWord(uint32_t value);

}  // namespace kvasm
