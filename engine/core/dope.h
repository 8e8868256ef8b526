#pragma once
// Operand descriptors: the run-time description of a data item that an instruction names
// (address, length, type codes, digits, scale, picture), and the two type codes that classify
// it. The interpreter builds Dopes from the compiled item descriptors; the numeric core, the
// move and compare opcodes, CALL and the file statements read items only through them.
#include <cstddef>
#include <cstdint>

namespace zep::engine {

struct NumericAccumulator;
struct PointerValue;
struct Dope;

// Internal data type codes 0-36: the index of an item's load and store converters.
enum class DataType : uint16_t {
  kNonNumeric = 15,          // alphanumeric, alphabetic, groups, prefixes (0-14 are never built)
  kNumericEdited = 16,       // NSE
  kDisplayUnsigned = 17,     // NSU
  kTrailingSeparate = 18,    // NTS
  kTrailingCombined = 19,    // NTC
  kLeadingSeparate = 20,     // NLS
  kLeadingCombined = 21,     // NLC
  kDigitBytesSigned = 22,    // NCS: one digit value per byte, sign byte after the digits
  kDigitBytesUnsigned = 23,  // NCU
  kImageDisplay = 24,        // accumulator image, display class
  kPackedPositive = 25,      // NPP
  kPackedSigned = 26,        // NPS
  kPackedUnsigned = 27,      // NPU: no sign nibble
  kImagePacked = 28,         // accumulator image, packed class
  kBinarySigned = 29,        // NBS: big-endian
  kBinaryUnsigned = 30,      // NBU: big-endian
  kImageBinary = 31,         // accumulator image, binary class
  kTrailingZone = 32,        // trailing sign in the zone (0x70-0x79 negative)
  kLeadingZone = 33,         // leading sign in the zone
  kPointer = 34,             // PTR
  kNativeSigned = 35,        // NBSN: machine (little-endian) order
  kNativeUnsigned = 36,      // NBUN
};

inline constexpr unsigned kDataTypeCount = 37;

// Descriptor type codes 0-32 (5 bits of an element's code byte; also CobolDescriptor::type).
enum class WorkCode : uint16_t {
  kNSE = 0,
  kNSU = 1,
  kNTS = 2,
  kNTC = 3,
  kNLS = 4,
  kNLC = 5,
  kNCS = 6,
  kNCU = 7,
  kNPP = 8,
  kNPS = 9,
  kNPU = 10,
  kNBS = 11,
  kNBU = 12,
  kImageBinary = 13,
  kImagePacked = 14,
  kImageDisplay = 15,
  kANS = 16,
  kANS2 = 17,
  kABS = 18,
  kABS2 = 19,
  kANSE = 20,
  kABSE = 21,
  kGRP = 22,
  kGRPV = 23,
  kGRPV32 = 24,  // variable-length group with 32-bit fields
  kPTR = 25,
  kNBSN = 26,
  kNBUN = 27,
  kPrefixExternal = 28,
  kPrefixOffset24 = 29,
  kPrefixOffset32 = 30,
  kPrefixEscape = 31,
  kOmitted = 32,
};

inline constexpr unsigned kWorkCodeCount = 33;

// Descriptor flags of a WorkCode: which of digits/scale and picture are meaningful.
inline constexpr uint8_t kWorkCodeHasDigits = 0x01;
inline constexpr uint8_t kWorkCodeHasPicture = 0x02;

struct WorkCodeInfo {
  const char* mnemonic;  // "" for the unnamed codes
  DataType dataType;
  uint8_t flags;
};

inline constexpr WorkCodeInfo kWorkCodeTable[kWorkCodeCount] = {
    {"NSE", DataType::kNumericEdited, 3},    {"NSU", DataType::kDisplayUnsigned, 1},
    {"NTS", DataType::kTrailingSeparate, 1}, {"NTC", DataType::kTrailingCombined, 1},
    {"NLS", DataType::kLeadingSeparate, 1},  {"NLC", DataType::kLeadingCombined, 1},
    {"NCS", DataType::kDigitBytesSigned, 1}, {"NCU", DataType::kDigitBytesUnsigned, 1},
    {"NPP", DataType::kPackedPositive, 1},   {"NPS", DataType::kPackedSigned, 1},
    {"NPU", DataType::kPackedUnsigned, 1},   {"NBS", DataType::kBinarySigned, 1},
    {"NBU", DataType::kBinaryUnsigned, 1},   {"", DataType::kImageBinary, 0},
    {"", DataType::kImagePacked, 0},         {"", DataType::kImageDisplay, 0},
    {"ANS", DataType::kNonNumeric, 0},       {"ANS", DataType::kNonNumeric, 0},
    {"ABS", DataType::kNonNumeric, 0},       {"ABS", DataType::kNonNumeric, 0},
    {"ANSE", DataType::kNonNumeric, 2},      {"ABSE", DataType::kNonNumeric, 2},
    {"GRP", DataType::kNonNumeric, 0},       {"GRPV", DataType::kNonNumeric, 0},
    {"GRPV", DataType::kNonNumeric, 0},      {"PTR", DataType::kPointer, 0},
    {"NBSN", DataType::kNativeSigned, 1},    {"NBUN", DataType::kNativeUnsigned, 1},
    {"", DataType::kNonNumeric, 0},          {"", DataType::kNonNumeric, 0},
    {"", DataType::kNonNumeric, 0},          {"", DataType::kNonNumeric, 0},
    {"", DataType::kNonNumeric, 0},
};

// DataType of a WorkCode; codes above 32 cannot occur in a descriptor and map to non-numeric.
constexpr DataType DataTypeOf(WorkCode code) {
  auto index = static_cast<unsigned>(code);
  return index < kWorkCodeCount ? kWorkCodeTable[index].dataType : DataType::kNonNumeric;
}

constexpr bool IsBinaryType(DataType type) {
  return type == DataType::kBinarySigned || type == DataType::kBinaryUnsigned || type == DataType::kNativeSigned ||
         type == DataType::kNativeUnsigned;
}

constexpr bool IsAccumulatorImage(DataType type) {
  return type == DataType::kImageDisplay || type == DataType::kImagePacked || type == DataType::kImageBinary;
}

// Dope flags.
inline constexpr uint16_t kDopeVariableLength = 0x01;    // length from DependingCount at each use
inline constexpr uint16_t kDopeOffsetAddress = 0x02;     // address = base + OffsetRegister
inline constexpr uint16_t kDopeMaximumOffset = 0x04;     // OffsetRegister bounded by maximumOffset
inline constexpr uint16_t kDopeParameter = 0x08;         // a USING parameter of the program
inline constexpr uint16_t kDopeLive = 0x10;              // pool slot linked into a DopeTable
inline constexpr uint16_t kDopeResolved = 0x20;          // address from a parameter or based item
inline constexpr uint16_t kDopePrefixRelative = 0x40;    // relative to a prefix element's address
inline constexpr uint16_t kDopeFromAddressTable = 0x80;  // address from the ItemAddressTable

// The two accumulator fields: a register for numeric items, the PointerRegister for pointer
// items, an occurrence count for variable-length groups.
union DopeRegisterSlot {
  NumericAccumulator* accumulator;
  PointerValue* pointer;
  uint32_t count;
};

// The picture field: the compiled edit picture of edited items, the fixed-part length of a
// variable-length group, or the item number of a parameter or based item.
union DopePictureSlot {
  const uint8_t* picture;
  uint32_t fixedLength;
  uint32_t itemNumber;
};

struct Dope {
  uint16_t flags = 0;
  Dope** owner = nullptr;      // the DopeTable slot that points to this Dope
  uint8_t* address = nullptr;  // the item's data; null when not available
  uint8_t* base = nullptr;     // base for items addressed at each use (kDopeOffsetAddress)
  uint8_t* limit = nullptr;    // end of the storage area holding the item
  DataType dataType = DataType::kNonNumeric;
  WorkCode workCode = WorkCode::kGRP;
  uint32_t length = 0;
  uint32_t maximumOffset = 0;
  DopePictureSlot picture{nullptr};
  DopeRegisterSlot firstAccumulator{nullptr};
  DopeRegisterSlot secondAccumulator{nullptr};
  int16_t digits = 0;
  int16_t scale = 0;  // power of ten of the last digit: -2 for two decimal places
};

// A variable-length group keeps its 32-bit entry size in the digits (low half) and scale
// (high half) fields.
inline uint32_t DopeEntrySize(const Dope& dope) {
  return static_cast<uint16_t>(dope.digits) | (static_cast<uint32_t>(static_cast<uint16_t>(dope.scale)) << 16);
}
inline void SetDopeEntrySize(Dope& dope, uint32_t size) {
  dope.digits = static_cast<int16_t>(static_cast<uint16_t>(size & 0xFFFF));
  dope.scale = static_cast<int16_t>(static_cast<uint16_t>(size >> 16));
}

// The argument descriptor a non-COBOL routine receives (entry -1 is the RETURNING one).
struct CobolDescriptor {
  void* address;
  uint32_t length;
  uint16_t type;  // WorkCode; 32 = omitted
  uint8_t digits;
  int8_t scale;
  const void* picture;
};
static_assert(sizeof(CobolDescriptor) == 24);

}  // namespace zep::engine
