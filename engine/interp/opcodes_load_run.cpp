// The run of instructions that a load of a short table-0 reference (opcode 91) mostly leads in
// compiled loops and conditions: ADD into an item in place (ADD, STORE), another load, a
// comparison with an item, a relative branch of one byte. While each instruction is one of those
// and names a built binary item of one machine word, the run executes it here, with the
// instruction pointer in a local and the value of the register last written in another; at the
// first instruction that is not, it writes the pointer back and the interpreter loop dispatches
// that instruction to its own handler. Every instruction done here leaves the item's bytes, the
// registers, the compare result, the jump counter and the CurrentDope exactly as its handler
// would; nothing is kept across runs, so a Dope that changes between two runs is read afresh.
#include "engine/interp/opcodes_load_run.h"

#include <cstring>

#include "engine/core/rsa.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/opcode_numbers.h"
#include "engine/interp/opcodes_operand_forms.h"
#include "engine/numeric/accumulator.h"
#include "engine/numeric/convert.h"

namespace zep::engine {

namespace {

// The forms of a binary item of one word: width, byte order and sign, from its DataType and
// length through one table, so that a read or a write is one jump to the code of its form.
enum WordForm : uint8_t {
  kNotWord,
  kBig2Signed,
  kBig2Unsigned,
  kBig4Signed,
  kBig4Unsigned,
  kBig8Signed,
  kBig8Unsigned,
  kNative2Signed,
  kNative2Unsigned,
  kNative4Signed,
  kNative4Unsigned,
  kNative8Signed,
  kNative8Unsigned,
};

// Indexed by DataType (below 64) * 16 + length (below 16).
struct WordFormTable {
  uint8_t forms[64 * 16] = {};
};
constexpr WordFormTable kWordForms = [] {
  WordFormTable t;
  const struct {
    DataType type;
    WordForm forms[3];  // lengths 2, 4, 8
  } rows[] = {
      {DataType::kBinarySigned, {kBig2Signed, kBig4Signed, kBig8Signed}},
      {DataType::kBinaryUnsigned, {kBig2Unsigned, kBig4Unsigned, kBig8Unsigned}},
      {DataType::kNativeSigned, {kNative2Signed, kNative4Signed, kNative8Signed}},
      {DataType::kNativeUnsigned, {kNative2Unsigned, kNative4Unsigned, kNative8Unsigned}},
  };
  for (const auto& r : rows) {
    const unsigned base = static_cast<unsigned>(r.type) * 16;
    t.forms[base + 2] = r.forms[0];
    t.forms[base + 4] = r.forms[1];
    t.forms[base + 8] = r.forms[2];
  }
  return t;
}();

inline WordForm FormOf(const Dope& d) {
  const auto type = static_cast<unsigned>(d.dataType);
  if (type >= 64 || d.length >= 16) [[unlikely]]
    return kNotWord;
  return static_cast<WordForm>(kWordForms.forms[type * 16 + d.length]);
}

template <typename T>
inline T Bytes(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void PutBytes(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The value of an item of the form; false for an unsigned 8-byte value above INT64_MAX (which
// the item handlers take through the accumulator).
inline bool ReadWord(WordForm form, const uint8_t* p, int64_t& v) {
  switch (form) {
    case kBig2Signed:
      v = static_cast<int16_t>(__builtin_bswap16(Bytes<uint16_t>(p)));
      return true;
    case kBig2Unsigned:
      v = __builtin_bswap16(Bytes<uint16_t>(p));
      return true;
    case kBig4Signed:
      v = static_cast<int32_t>(__builtin_bswap32(Bytes<uint32_t>(p)));
      return true;
    case kBig4Unsigned:
      v = __builtin_bswap32(Bytes<uint32_t>(p));
      return true;
    case kBig8Signed:
      v = static_cast<int64_t>(__builtin_bswap64(Bytes<uint64_t>(p)));
      return true;
    case kBig8Unsigned:
      v = static_cast<int64_t>(__builtin_bswap64(Bytes<uint64_t>(p)));
      return v >= 0;
    case kNative2Signed:
      v = Bytes<int16_t>(p);
      return true;
    case kNative2Unsigned:
      v = Bytes<uint16_t>(p);
      return true;
    case kNative4Signed:
      v = Bytes<int32_t>(p);
      return true;
    case kNative4Unsigned:
      v = Bytes<uint32_t>(p);
      return true;
    case kNative8Signed:
      v = Bytes<int64_t>(p);
      return true;
    case kNative8Unsigned:
      v = Bytes<int64_t>(p);
      return v >= 0;
    case kNotWord:
      break;
  }
  return false;
}

// The in-place sum of a big-endian item and an addend, modulo the item's width.
inline void AddToBigEndianWord(WordForm form, uint8_t* p, int64_t addend) {
  const auto a = static_cast<uint64_t>(addend);
  switch (form) {
    case kBig2Signed:
    case kBig2Unsigned:
      PutBytes(p, __builtin_bswap16(static_cast<uint16_t>(__builtin_bswap16(Bytes<uint16_t>(p)) + a)));
      return;
    case kBig4Signed:
    case kBig4Unsigned:
      PutBytes(p, __builtin_bswap32(static_cast<uint32_t>(__builtin_bswap32(Bytes<uint32_t>(p)) + a)));
      return;
    default:
      PutBytes(p, __builtin_bswap64(__builtin_bswap64(Bytes<uint64_t>(p)) + a));
      return;
  }
}

inline bool IsSignedForm(WordForm form) { return (form & 1) != 0; }
inline bool IsBigEndianForm(WordForm form) { return form <= kBig8Unsigned; }

// Item n of a table when its Dope is built and needs no refresh at use (the lookup of the item
// opcodes would then answer it without building anything) and is a binary item of one word
// with an address.
inline Dope* BuiltWordItem(const DopeTable& table, uint32_t n, WordForm& form) {
  if (n == 0 || n >= table.count) [[unlikely]]
    return nullptr;
  Dope* d = table.slots[n];
  if (d == nullptr || (d->flags & kDopeRefreshFlags) != 0 || d->address == nullptr) [[unlikely]]
    return nullptr;
  form = FormOf(*d);
  return form == kNotWord ? nullptr : d;
}

// The registers the run has written, held as a 64-bit mantissa and an exponent (at most two at
// a time; a third writes the older one out). A register is stored in accumulator form when the
// run ends, before anything reads the stored form, and before the jump counter polls; no code
// outside the run sees the held form.
class HeldRegisters {
 public:
  void Write(NumericAccumulator* reg, int64_t value, int exponent) {
    if (first_.reg == reg) return first_.Set(reg, value, exponent);
    if (second_.reg == reg) return second_.Set(reg, value, exponent);
    if (first_.reg == nullptr) return first_.Set(reg, value, exponent);
    if (second_.reg == nullptr) return second_.Set(reg, value, exponent);
    first_.Store();
    first_ = second_;
    second_.Set(reg, value, exponent);
  }
  // The register's mantissa and exponent, from the run or from its stored form; false when
  // the stored mantissa does not fit 64 bits.
  bool Read(const NumericAccumulator* reg, int64_t& value, int& exponent) const {
    if (first_.reg == reg) return first_.Get(value, exponent);
    if (second_.reg == reg) return second_.Get(value, exponent);
    exponent = reg->exponent;
    return NumMantissaInt64(*reg, value);
  }
  void StoreAll() {
    first_.Store();
    second_.Store();
  }

 private:
  struct Held {
    NumericAccumulator* reg = nullptr;
    int64_t value = 0;
    int exponent = 0;
    void Set(NumericAccumulator* r, int64_t v, int e) {
      reg = r;
      value = v;
      exponent = e;
    }
    bool Get(int64_t& v, int& e) const {
      v = value;
      e = exponent;
      return true;
    }
    void Store() {
      if (reg == nullptr) return;
      NumFromInt64(*reg, exponent, value);
      reg = nullptr;
    }
  };
  Held first_;
  Held second_;
};

// The one-byte relative branches: true when the opcode is one, with its condition on the
// compare result in `taken`.
inline bool BranchCondition(uint8_t opcode, uint8_t compare, bool& taken) {
  switch (opcode) {
    case Opcode::kBeq8:
      taken = (compare & 0x4) != 0;
      return true;
    case Opcode::kBgt8:
      taken = (compare & 0x2) != 0;
      return true;
    case Opcode::kBlt8:
      taken = (compare & 0x1) != 0;
      return true;
    case Opcode::kBr8:
      taken = true;
      return true;
    case Opcode::kBne8:
      taken = (compare & 0x4) == 0;
      return true;
    case Opcode::kBngt8:
      taken = (compare & 0x2) == 0;
      return true;
    case Opcode::kBnlt8:
      taken = (compare & 0x1) == 0;
      return true;
    default:
      return false;
  }
}

// One instruction of the run, decoded: its item's Dope with what the run reads of it. Dopes do
// not change while the run executes (it builds and refreshes none and runs no other code), so
// a decoded instruction is executed again from its step when the run comes back to it.
struct Step {
  enum Kind : uint8_t { kLoad, kAddInPlace, kCompare, kBranch };
  Kind kind = kLoad;
  WordForm form = kNotWord;
  uint8_t opcode = 0;
  bool taken = false;  // a branch: the way it went when decoded
  int16_t scale = 0;
  uint32_t at = 0;      // where the instruction starts
  uint32_t next = 0;    // the instruction after it
  uint32_t target = 0;  // a branch: where it goes when taken
  Dope* dope = nullptr;
  uint8_t* address = nullptr;
  NumericAccumulator* first = nullptr;
  NumericAccumulator* second = nullptr;
};

// Decodes the instruction at `at` when it is of the run's forms, with every operand inside the
// code, a built Dope of the fast form for an item and both ways of a branch inside the code.
bool Decode(const uint8_t* code, uint32_t size, const DopeTable& table, uint32_t at, Step& s) {
  if (uint64_t{at} + 2 > size) return false;
  s.at = at;
  s.opcode = code[at];
  switch (s.opcode) {
    case Opcode::kLoadA0:
      s.kind = Step::kLoad;
      s.next = at + 2;
      break;
    case Opcode::kAdd0:
      // Only the in-place form (ADD, STORE).
      if (uint64_t{at} + 3 > size || code[at + 2] != Opcode::kStore) return false;
      s.kind = Step::kAddInPlace;
      s.next = at + 3;
      break;
    case Opcode::kACmp0:
      s.kind = Step::kCompare;
      s.next = at + 2;
      break;
    default: {
      bool taken;
      if (!BranchCondition(s.opcode, 0, taken)) return false;
      s.kind = Step::kBranch;
      s.next = at + 2;
      const int64_t target = int64_t{s.next} + static_cast<int8_t>(code[at + 1]);
      // A branch that leaves the code either way is left to its handler, which reports it.
      if (s.next >= size || target < 0 || target >= size) return false;
      s.target = static_cast<uint32_t>(target);
      return true;
    }
  }
  Dope* d = BuiltWordItem(table, code[at + 1], s.form);
  if (d == nullptr) return false;
  s.dope = d;
  s.address = d->address;
  s.scale = d->scale;
  s.first = d->firstAccumulator.accumulator;
  s.second = d->secondAccumulator.accumulator;
  if (s.first == nullptr) return false;
  if (s.kind == Step::kCompare || (s.kind == Step::kAddInPlace && !IsBigEndianForm(s.form))) {
    return s.second != nullptr;
  }
  return true;
}

// Executes an item instruction of the run as its handler would; false, with nothing changed,
// where the handler's road is needed (a value beyond 64 bits, a sum of other scales, a native
// sum that overflows).
inline bool Execute(const Step& s, HeldRegisters& held, Rsa& rsa) {
  switch (s.kind) {
    case Step::kLoad: {
      int64_t v;
      if (!ReadWord(s.form, s.address, v)) return false;
      held.Write(s.first, v, s.scale);
      return true;
    }
    case Step::kAddInPlace: {
      int64_t addend;
      int exponent;
      if (!held.Read(s.first, addend, exponent) || exponent != s.scale || (!IsSignedForm(s.form) && addend < 0)) {
        return false;
      }
      if (IsBigEndianForm(s.form)) {
        // The sum modulo the item's width; the registers stay.
        AddToBigEndianWord(s.form, s.address, addend);
        return true;
      }
      // A native item: the second register holds the item, the first the sum.
      int64_t item, total;
      if (!ReadWord(s.form, s.address, item) || __builtin_add_overflow(item, addend, &total)) return false;
      held.Write(s.second, item, s.scale);
      held.Write(s.first, total, s.scale);
      switch (s.form) {
        case kNative2Signed:
        case kNative2Unsigned:
          PutBytes(s.address, static_cast<uint16_t>(total));
          break;
        case kNative4Signed:
        case kNative4Unsigned:
          PutBytes(s.address, static_cast<uint32_t>(total));
          break;
        default:
          PutBytes(s.address, static_cast<uint64_t>(total));
          break;
      }
      return true;
    }
    case Step::kCompare: {
      int64_t y;
      if (!ReadWord(s.form, s.address, y)) return false;
      held.Write(s.second, y, s.scale);
      int64_t x;
      int exponent;
      if (held.Read(s.first, x, exponent) && exponent == s.scale) {
        rsa.CompareResult = static_cast<uint8_t>(x < y ? kNumLess : x > y ? kNumGreater : kNumEqual);
      } else {
        held.StoreAll();
        rsa.CompareResult = static_cast<uint8_t>(NumCompare(*s.first, *s.second));
      }
      return true;
    }
    case Step::kBranch:
      break;
  }
  return false;
}

inline constexpr unsigned kMostSteps = 16;

}  // namespace

void LoadRun() {
  Rsa& rsa = TheRsa();
  const DopeTable* table = TheItemContext().tables[0];
  const uint8_t* const code = rsa.CodeBase;
  const uint32_t size = rsa.CodeSize;
  const uint32_t start = rsa.InstructionPointer;
  uint32_t ip = start;
  Dope* current = nullptr;
  HeldRegisters held;
  ExecContext& ctx = TheExecContext();
  // The steps from the start, while the run has taken no other way than when it decoded them.
  Step steps[kMostSteps];
  unsigned stepCount = 0;
  bool recording = true;
  Step s;

  // A taken backward branch counts a jump; false after the poll of every 1,001st, with the
  // state written out as the branch leaves it (the poll may run other code, so the run ends).
  auto countJump = [&]() {
    if (ctx.jumpCounter != 0) [[likely]] {
      ++ctx.jumpCounter;
      return true;
    }
    held.StoreAll();
    rsa.InstructionPointer = ip;
    if (current != nullptr) rsa.CurrentDope = current;
    CountJump();
    return false;
  };

  for (;;) {
    if (table == nullptr || !Decode(code, size, *table, ip, s)) break;
    if (s.kind == Step::kBranch) {
      bool taken = false;
      (void)BranchCondition(s.opcode, rsa.CompareResult, taken);
      ip = taken ? s.target : s.next;
      s.taken = taken;
      if (taken && s.target < s.next && !countJump()) return;
    } else {
      if (!Execute(s, held, rsa)) [[unlikely]]
        break;
      current = s.dope;
      ip = s.next;
    }
    if (!recording) continue;
    if (stepCount == kMostSteps) {
      recording = false;
      continue;
    }
    steps[stepCount++] = s;
    if (ip != start) continue;

    // Back at the start: the recorded steps again, while every branch goes the way it went.
    recording = false;
    for (bool same = true; same;) {
      for (unsigned i = 0; i < stepCount; ++i) {
        const Step& r = steps[i];
        if (r.kind == Step::kBranch) {
          bool taken = false;
          (void)BranchCondition(r.opcode, rsa.CompareResult, taken);
          ip = taken ? r.target : r.next;
          if (taken && r.target < r.next && !countJump()) return;
          if (taken != r.taken) {
            same = false;
            break;
          }
        } else {
          if (!Execute(r, held, rsa)) [[unlikely]] {
            ip = r.at;
            same = false;
            break;
          }
          current = r.dope;
        }
      }
    }
  }
  if (current == nullptr) {
    // Nothing done: the first load takes the handler's road, where every fault is raised.
    return LoadShort0();
  }
  held.StoreAll();
  rsa.InstructionPointer = ip;
  rsa.CurrentDope = current;
}

}  // namespace zep::engine
