// The run of instructions that a load of a short table-0 reference (opcode 91) mostly leads in
// compiled loops and conditions: ADD into an item in place (ADD, STORE), another load, a
// comparison with an item, a relative branch of one byte. While each instruction is one of those
// and names a built binary item of one machine word, the run executes it here, with the
// instruction pointer in a local and the value of the register last written in another; at the
// first instruction that is not, it writes the pointer back and the interpreter loop dispatches
// that instruction to its own handler. Every instruction done here leaves the item's bytes, the
// registers, the compare result, the jump counter and the CurrentDope exactly as its handler
// would; nothing is kept across runs, so a Dope that changes between two runs is read afresh.
// A loop that an add-immediate (opcode 5) starts runs here the same way, the add-immediate done
// as its carry chain leaves a binary item of one word. A counted loop (load and ADD in place, or
// add-immediate; load, compare, branch back) runs its turns between two polls of the jump
// counter on the counter's value in a local, writing out the last turn's state.
#include "engine/interp/opcodes_load_run.h"

#include <cstdint>
#include <cstring>

#include "engine/core/rsa.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/opcode_numbers.h"
#include "engine/interp/opcodes_arith.h"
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
[[gnu::always_inline]] inline bool ReadWord(WordForm form, const uint8_t* p, int64_t& v) {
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

// Stores a value in an item of the form (modulo its width).
inline void StoreWord(WordForm form, uint8_t* p, int64_t v) {
  switch (form) {
    case kBig2Signed:
    case kBig2Unsigned:
      PutBytes(p, __builtin_bswap16(static_cast<uint16_t>(v)));
      return;
    case kBig4Signed:
    case kBig4Unsigned:
      PutBytes(p, __builtin_bswap32(static_cast<uint32_t>(v)));
      return;
    case kBig8Signed:
    case kBig8Unsigned:
      PutBytes(p, __builtin_bswap64(static_cast<uint64_t>(v)));
      return;
    case kNative2Signed:
    case kNative2Unsigned:
      PutBytes(p, static_cast<uint16_t>(v));
      return;
    case kNative4Signed:
    case kNative4Unsigned:
      PutBytes(p, static_cast<uint32_t>(v));
      return;
    case kNative8Signed:
    case kNative8Unsigned:
      PutBytes(p, static_cast<uint64_t>(v));
      return;
    case kNotWord:
      return;
  }
}

// The in-place sum of a big-endian item and an addend, modulo the item's width.
[[gnu::always_inline]] inline void AddToBigEndianWord(WordForm form, uint8_t* p, int64_t addend) {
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

constexpr bool IsSignedForm(WordForm form) { return (form & 1) != 0; }
constexpr bool IsBigEndianForm(WordForm form) { return form <= kBig8Unsigned; }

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

// The registers A0-A9 as the run holds them: a register the run writes is held as a 64-bit
// mantissa and an exponent, and stored in accumulator form when the run ends, before anything
// reads the stored form, and before the jump counter polls; no code outside the run sees the
// held form.
class HeldRegisters {
 public:
  explicit HeldRegisters(AccumulatorRegisters& registers) : registers_(registers) {}

  // The number of a register, or kNone when a Dope names something else.
  static constexpr uint8_t kNone = 0xFF;
  uint8_t NumberOf(const NumericAccumulator* reg) const {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(reg) - reinterpret_cast<uintptr_t>(registers_.a);
    if (offset >= sizeof registers_.a) return kNone;
    const auto n = static_cast<uint8_t>(static_cast<uint32_t>(offset) / sizeof(NumericAccumulator));
    return &registers_.a[n] == reg ? n : kNone;
  }

  void Write(unsigned n, int64_t value, int exponent) {
    values_[n] = value;
    exponents_[n] = exponent;
    held_ |= 1u << n;
  }
  // The register's mantissa and exponent, held or stored; false when the stored mantissa does
  // not fit 64 bits.
  bool Read(unsigned n, int64_t& value, int& exponent) const {
    if (held_ & (1u << n)) {
      value = values_[n];
      exponent = exponents_[n];
      return true;
    }
    exponent = registers_.a[n].exponent;
    return NumMantissaInt64(registers_.a[n], value);
  }
  void StoreAll() {
    for (uint32_t h = held_; h != 0; h &= h - 1) {
      const unsigned n = static_cast<unsigned>(__builtin_ctz(h));
      NumFromInt64(registers_.a[n], exponents_[n], values_[n]);
    }
    held_ = 0;
  }
  const NumericAccumulator& Stored(unsigned n) const { return registers_.a[n]; }

 private:
  AccumulatorRegisters& registers_;
  uint32_t held_ = 0;
  int64_t values_[10];
  int exponents_[10];
};

// The one-byte relative branches: true when the opcode is one, with its condition: taken when
// the compare result has a bit of `mask`, or, `inverted`, none.
inline bool BranchForm(uint8_t opcode, uint8_t& mask, bool& inverted) {
  switch (opcode) {
    case Opcode::kBeq8:
      mask = 0x4, inverted = false;
      return true;
    case Opcode::kBgt8:
      mask = 0x2, inverted = false;
      return true;
    case Opcode::kBlt8:
      mask = 0x1, inverted = false;
      return true;
    case Opcode::kBr8:
      mask = 0, inverted = true;
      return true;
    case Opcode::kBne8:
      mask = 0x4, inverted = true;
      return true;
    case Opcode::kBngt8:
      mask = 0x2, inverted = true;
      return true;
    case Opcode::kBnlt8:
      mask = 0x1, inverted = true;
      return true;
    default:
      return false;
  }
}

// One instruction of the run, decoded: its item's Dope with what the run reads of it. Dopes do
// not change while the run executes (it builds and refreshes none and runs no other code), so
// a decoded instruction is executed again from its step when the run comes back to it.
struct Step {
  enum Kind : uint8_t { kLoad, kAddInPlace, kAddImmediate, kCompare, kBranch };
  static constexpr uint8_t Case(Kind kind, WordForm form) { return static_cast<uint8_t>(kind << 4 | form); }
  // No member initializers: the run's array of steps costs nothing to set up; Decode fills
  // every member a step's kind reads.
  Kind kind;
  WordForm form;
  uint8_t dispatch;  // Case(kind, form)
  uint8_t opcode;
  uint8_t mask;  // a branch: its condition on the compare result
  bool inverted;
  bool taken;        // a branch: the way it went when decoded
  int8_t immediate;  // an add-immediate: the constant added
  int16_t scale;
  uint32_t at;      // where the instruction starts
  uint32_t next;    // the instruction after it
  uint32_t target;  // a branch: where it goes when taken
  uint8_t first;    // the item's registers
  uint8_t second;
  Dope* dope;
  uint8_t* address;
};

// Decodes the instruction at `at` when it is of the run's forms, with every operand inside the
// code, a built Dope of the fast form for an item and both ways of a branch inside the code.
bool Decode(const uint8_t* code, uint32_t size, const DopeTable& table, const HeldRegisters& held, uint32_t at,
            Step& s) {
  if (uint64_t{at} + 2 > size) return false;
  s.at = at;
  s.opcode = code[at];
  s.next = at + 2;
  uint32_t reference = at + 1;  // the item's number
  switch (s.opcode) {
    case Opcode::kLoadA0:
      s.kind = Step::kLoad;
      break;
    case Opcode::kAdd0:
      // Only the in-place form (ADD, STORE).
      if (uint64_t{at} + 3 > size || code[at + 2] != Opcode::kStore) return false;
      s.kind = Step::kAddInPlace;
      s.next = at + 3;
      break;
    case Opcode::kAddI0:
      // The constant, then the item.
      if (uint64_t{at} + 3 > size) return false;
      s.kind = Step::kAddImmediate;
      s.immediate = static_cast<int8_t>(code[at + 1]);
      s.next = at + 3;
      reference = at + 2;
      break;
    case Opcode::kACmp0:
      s.kind = Step::kCompare;
      break;
    default: {
      if (!BranchForm(s.opcode, s.mask, s.inverted)) return false;
      s.kind = Step::kBranch;
      const int64_t target = int64_t{s.next} + static_cast<int8_t>(code[at + 1]);
      // A branch that leaves the code either way is left to its handler, which reports it.
      if (s.next >= size || target < 0 || target >= size) return false;
      s.target = static_cast<uint32_t>(target);
      return true;
    }
  }
  WordForm form;
  Dope* d = BuiltWordItem(table, code[reference], form);
  if (d == nullptr) return false;
  s.form = form;
  s.dispatch = Step::Case(s.kind, form);
  s.dope = d;
  s.address = d->address;
  s.scale = d->scale;
  // An add-immediate uses no register.
  if (s.kind == Step::kAddImmediate) return true;
  s.first = held.NumberOf(d->firstAccumulator.accumulator);
  if (s.first == HeldRegisters::kNone) return false;
  if (s.kind == Step::kCompare || (s.kind == Step::kAddInPlace && !IsBigEndianForm(form))) {
    s.second = held.NumberOf(d->secondAccumulator.accumulator);
    return s.second != HeldRegisters::kNone;
  }
  return true;
}

// The three item instructions for an item of the form `form`; each case of Execute below
// passes a constant, so that every form has code of its own.
[[gnu::always_inline]] inline bool ExecuteLoad(const Step& s, WordForm form, HeldRegisters& held) {
  int64_t v;
  if (!ReadWord(form, s.address, v)) return false;
  held.Write(s.first, v, s.scale);
  return true;
}

[[gnu::always_inline]] inline bool ExecuteAdd(const Step& s, WordForm form, HeldRegisters& held) {
  int64_t addend;
  int exponent;
  if (!held.Read(s.first, addend, exponent) || exponent != s.scale || (!IsSignedForm(form) && addend < 0)) {
    return false;
  }
  if (IsBigEndianForm(form)) {
    // The sum modulo the item's width; the registers stay.
    AddToBigEndianWord(form, s.address, addend);
    return true;
  }
  // A native item: the second register holds the item, the first the sum.
  int64_t item, total;
  if (!ReadWord(form, s.address, item) || __builtin_add_overflow(item, addend, &total)) return false;
  held.Write(s.second, item, s.scale);
  held.Write(s.first, total, s.scale);
  StoreWord(form, s.address, total);
  return true;
}

[[gnu::always_inline]] inline bool ExecuteCompare(const Step& s, WordForm form, HeldRegisters& held, Rsa& rsa) {
  int64_t y;
  if (!ReadWord(form, s.address, y)) return false;
  held.Write(s.second, y, s.scale);
  int64_t x;
  int exponent;
  if (held.Read(s.first, x, exponent) && exponent == s.scale) {
    rsa.CompareResult = static_cast<uint8_t>(x < y ? kNumLess : x > y ? kNumGreater : kNumEqual);
  } else {
    held.StoreAll();
    rsa.CompareResult = static_cast<uint8_t>(NumCompare(held.Stored(s.first), held.Stored(s.second)));
  }
  return true;
}

// The counter's value after a turn: the sum as the item's bytes keep it (modulo the width); false
// where the handlers leave the 64-bit road (a native sum beyond 64 bits, an unsigned 8-byte
// value above INT64_MAX). `Immediate`: the add-immediate's carry chain through the item's bytes,
// modulo the width of every form, an unsigned item that goes below zero keeping the magnitude.
template <WordForm F, bool Immediate = false>
[[gnu::always_inline]] inline bool NextCount(int64_t c, int64_t a, int64_t& next) {
  // A big-endian item adds modulo its width; a native one through a 64-bit sum that must fit.
  int64_t sum;
  if (Immediate) {
    sum = static_cast<int64_t>(static_cast<uint64_t>(c) + static_cast<uint64_t>(a));
    if (!IsSignedForm(F) && a < 0 && c < -a) sum = -sum;
  } else if (IsBigEndianForm(F)) {
    sum = static_cast<int64_t>(static_cast<uint64_t>(c) + static_cast<uint64_t>(a));
  } else if (__builtin_add_overflow(c, a, &sum)) {
    return false;
  }
  switch (F) {
    case kBig2Signed:
    case kNative2Signed:
      next = static_cast<int16_t>(static_cast<uint16_t>(sum));
      return true;
    case kBig2Unsigned:
    case kNative2Unsigned:
      next = static_cast<uint16_t>(sum);
      return true;
    case kBig4Signed:
    case kNative4Signed:
      next = static_cast<int32_t>(static_cast<uint32_t>(sum));
      return true;
    case kBig4Unsigned:
    case kNative4Unsigned:
      next = static_cast<uint32_t>(sum);
      return true;
    case kBig8Signed:
    case kNative8Signed:
      next = sum;
      return true;
    case kBig8Unsigned:
    case kNative8Unsigned:
      // Read back as a value of at most INT64_MAX.
      next = sum;
      return sum >= 0;
    case kNotWord:
      break;
  }
  return false;
}

// An add-immediate into an item of the form F, as its carry chain leaves the bytes.
template <WordForm F>
[[gnu::always_inline]] inline bool ExecuteAddImmediate(const Step& s) {
  int64_t c, next;
  if (!ReadWord(F, s.address, c) || !NextCount<F, true>(c, s.immediate, next)) return false;
  StoreWord(F, s.address, next);
  return true;
}

// Executes an item instruction of the run as its handler would; false, with nothing changed,
// where the handler's road is needed (a value beyond 64 bits, a sum of other scales, a native
// sum that overflows).
[[gnu::always_inline]] inline bool Execute(const Step& s, HeldRegisters& held, Rsa& rsa) {
#define ZEP_LOAD_RUN_FORM(form)               \
  case Step::Case(Step::kLoad, form):         \
    return ExecuteLoad(s, form, held);        \
  case Step::Case(Step::kAddInPlace, form):   \
    return ExecuteAdd(s, form, held);         \
  case Step::Case(Step::kAddImmediate, form): \
    return ExecuteAddImmediate<form>(s);      \
  case Step::Case(Step::kCompare, form):      \
    return ExecuteCompare(s, form, held, rsa);
  switch (s.dispatch) {
    ZEP_LOAD_RUN_FORM(kBig2Signed)
    ZEP_LOAD_RUN_FORM(kBig2Unsigned)
    ZEP_LOAD_RUN_FORM(kBig4Signed)
    ZEP_LOAD_RUN_FORM(kBig4Unsigned)
    ZEP_LOAD_RUN_FORM(kBig8Signed)
    ZEP_LOAD_RUN_FORM(kBig8Unsigned)
    ZEP_LOAD_RUN_FORM(kNative2Signed)
    ZEP_LOAD_RUN_FORM(kNative2Unsigned)
    ZEP_LOAD_RUN_FORM(kNative4Signed)
    ZEP_LOAD_RUN_FORM(kNative4Unsigned)
    ZEP_LOAD_RUN_FORM(kNative8Signed)
    ZEP_LOAD_RUN_FORM(kNative8Unsigned)
    default:
      return false;
  }
#undef ZEP_LOAD_RUN_FORM
}

// A branch's way: taken when the compare result has a bit of the mask, or, inverted, none.
inline bool Taken(const Step& s, uint8_t compare) { return ((compare & s.mask) != 0) != s.inverted; }

inline constexpr unsigned kMostSteps = 16;

// True when the instructions from `start` are of the run's forms up to a branch back to `start`
// (a loop the run can execute again from its decoded steps), from the opcodes alone. Other
// runs are left to the load's own handler, which is cheaper for instructions done once.
bool LoopsBackToStart(const uint8_t* code, uint32_t size, uint32_t start) {
  uint32_t at = start;
  for (unsigned n = 0; n < kMostSteps; ++n) {
    if (uint64_t{at} + 2 > size) return false;
    const uint8_t op = code[at];
    if (op == Opcode::kLoadA0 || op == Opcode::kACmp0) {
      at += 2;
      continue;
    }
    if (op == Opcode::kAdd0 || op == Opcode::kAddI0) {
      if (uint64_t{at} + 3 > size || (op == Opcode::kAdd0 && code[at + 2] != Opcode::kStore)) return false;
      at += 3;
      continue;
    }
    uint8_t mask;
    bool inverted;
    if (!BranchForm(op, mask, inverted)) return false;
    const int64_t target = int64_t{at} + 2 + static_cast<int8_t>(code[at + 1]);
    if (target == start) return true;
    // A branch elsewhere: the loop may go on past a conditional one.
    if (op == Opcode::kBr8) return false;
    at += 2;
  }
  return false;
}

// The counted loop in its compiled forms: load of an addend and ADD of it into a counter in
// place, or an add-immediate into the counter; load of the counter, comparison with a limit, a
// branch back to the start while the loop goes on. Classified once from the decoded steps, it
// runs whole turns in locals: the counter's value in a register, the addend and the limit read
// once (no turn stores anything but the counter, and they share none of its bytes, or the limit
// is the counter itself), and only the state of the last turn written out. A turn is done here
// only when the handlers would do it without the accumulator road and its branch goes back to
// the start without the jump counter's poll; any other turn (the last one, an overflow, a value
// beyond 64 bits) is left to the steps.
struct CountedPlan {
  const Step* load;     // the addend, or null for an add-immediate
  const Step* add;      // the counter, in place
  const Step* reload;   // the counter again
  const Step* compare;  // with the limit
  uint8_t continueOn;   // the compare results (kNumLess, kNumGreater, kNumEqual) that loop back
  bool limitIsCounter;
};

inline bool Overlap(const Step& x, const Step& y) {
  return x.address < y.address + y.dope->length && y.address < x.address + x.dope->length;
}
inline bool SameItem(const Step& x, const Step& y) { return x.address == y.address && x.form == y.form; }

bool ClassifyCounted(const Step* steps, unsigned count, uint32_t start, CountedPlan& plan) {
  const bool immediate = count == 4 && steps[0].kind == Step::kAddImmediate;
  if (!immediate && count != 5) return false;
  const Step* load = immediate ? nullptr : &steps[0];
  const Step& add = steps[count - 4];
  const Step& reload = steps[count - 3];
  const Step& compare = steps[count - 2];
  const Step& branch = steps[count - 1];
  if (reload.kind != Step::kLoad || compare.kind != Step::kCompare || branch.kind != Step::kBranch ||
      branch.target != start || !branch.taken) {
    return false;
  }
  // The ADD reads the register the load wrote, the comparison the one the reload wrote, all of
  // one scale, so that every turn takes the 64-bit roads.
  if (load != nullptr) {
    if (load->kind != Step::kLoad || add.kind != Step::kAddInPlace || add.first != load->first) return false;
    if (load->scale != add.scale || Overlap(*load, add)) return false;
  }
  if (compare.first != reload.first || compare.second == compare.first) return false;
  if (reload.scale != add.scale || compare.scale != add.scale) return false;
  if (!SameItem(add, reload)) return false;
  plan.limitIsCounter = SameItem(compare, add);
  if (!plan.limitIsCounter && Overlap(compare, add)) return false;
  plan.load = load;
  plan.add = &add;
  plan.reload = &reload;
  plan.compare = &compare;
  plan.continueOn = 0;
  for (const uint8_t result : {kNumLess, kNumGreater, kNumEqual}) {
    if (((result & branch.mask) != 0) != branch.inverted) plan.continueOn |= result;
  }
  return true;
}

inline uint8_t CompareOf(int64_t x, int64_t y) {
  return static_cast<uint8_t>(x < y ? kNumLess : x > y ? kNumGreater : kNumEqual);
}

// The counter values after a turn whose compare result loops back: those from `low` to `high`,
// or, `outside`, all others.
struct LoopBackValues {
  int64_t low;
  int64_t high;
  bool outside;
};

// False when no value loops back.
bool LoopBackValuesOf(uint8_t continueOn, int64_t limit, bool limitIsCounter, LoopBackValues& v) {
  constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
  v = {kMin, kMax, false};
  if (limitIsCounter) return (continueOn & kNumEqual) != 0;  // equal every turn
  switch (continueOn) {
    case kNumLess:
      if (limit == kMin) return false;
      v.high = limit - 1;
      return true;
    case kNumLess | kNumEqual:
      v.high = limit;
      return true;
    case kNumGreater:
      if (limit == kMax) return false;
      v.low = limit + 1;
      return true;
    case kNumGreater | kNumEqual:
      v.low = limit;
      return true;
    case kNumEqual:
      v = {limit, limit, false};
      return true;
    case kNumLess | kNumGreater:
      v = {limit, limit, true};
      return true;
    case kNumLess | kNumGreater | kNumEqual:
      return true;
    default:
      return false;
  }
}

// Up to `most` turns from the counter value `c`, each one whose branch loops back; answers the
// number done, with the counter after them and, for a native item, before the last.
template <WordForm F, bool outside, bool immediate>
uint32_t CountTurns(int64_t& c, int64_t& before, int64_t a, const LoopBackValues& values, uint32_t most) {
  const auto low = static_cast<uint64_t>(values.low);
  const uint64_t span = static_cast<uint64_t>(values.high) - low;
  uint32_t done = 0;
  int64_t x = c;
  int64_t previous = c;
  for (; done < most; ++done) {
    int64_t next;
    if (!NextCount<F, immediate>(x, a, next)) break;
    if ((static_cast<uint64_t>(next) - low <= span) == outside) break;
    if constexpr (!IsBigEndianForm(F)) previous = x;
    x = next;
  }
  c = x;
  before = previous;
  return done;
}

// Runs up to `most` turns of the plan from the start; answers the number done, with the
// counter's bytes, the registers and the compare result as the last turn's steps leave them.
uint32_t RunCounted(const CountedPlan& plan, HeldRegisters& held, Rsa& rsa, uint32_t most) {
  const Step& add = *plan.add;
  const bool immediate = plan.load == nullptr;
  int64_t a = add.immediate, c, limit = 0;
  if (!immediate && !ReadWord(plan.load->form, plan.load->address, a)) return 0;
  if (!ReadWord(add.form, add.address, c)) return 0;
  if (!immediate && !IsSignedForm(add.form) && a < 0) return 0;
  if (!plan.limitIsCounter && !ReadWord(plan.compare->form, plan.compare->address, limit)) return 0;
  LoopBackValues values;
  if (!LoopBackValuesOf(plan.continueOn, limit, plan.limitIsCounter, values)) return 0;
  int64_t before;
  uint32_t done = 0;
#define ZEP_COUNTED_FORM(form)                                                            \
  case form:                                                                              \
    if (immediate) {                                                                      \
      done = values.outside ? CountTurns<form, true, true>(c, before, a, values, most)    \
                            : CountTurns<form, false, true>(c, before, a, values, most);  \
    } else {                                                                              \
      done = values.outside ? CountTurns<form, true, false>(c, before, a, values, most)   \
                            : CountTurns<form, false, false>(c, before, a, values, most); \
    }                                                                                     \
    break;
  switch (add.form) {
    ZEP_COUNTED_FORM(kBig2Signed)
    ZEP_COUNTED_FORM(kBig2Unsigned)
    ZEP_COUNTED_FORM(kBig4Signed)
    ZEP_COUNTED_FORM(kBig4Unsigned)
    ZEP_COUNTED_FORM(kBig8Signed)
    ZEP_COUNTED_FORM(kBig8Unsigned)
    ZEP_COUNTED_FORM(kNative2Signed)
    ZEP_COUNTED_FORM(kNative2Unsigned)
    ZEP_COUNTED_FORM(kNative4Signed)
    ZEP_COUNTED_FORM(kNative4Unsigned)
    ZEP_COUNTED_FORM(kNative8Signed)
    ZEP_COUNTED_FORM(kNative8Unsigned)
    case kNotWord:
      break;
  }
#undef ZEP_COUNTED_FORM
  if (done == 0) return 0;
  // The last turn's writes, in its steps' order.
  StoreWord(add.form, add.address, c);
  if (!immediate) {
    held.Write(plan.load->first, a, plan.load->scale);
    if (!IsBigEndianForm(add.form)) {
      held.Write(add.second, before, add.scale);
      held.Write(add.first, before + a, add.scale);
    }
  }
  held.Write(plan.reload->first, c, plan.reload->scale);
  held.Write(plan.compare->second, plan.limitIsCounter ? c : limit, plan.compare->scale);
  rsa.CompareResult = plan.limitIsCounter ? static_cast<uint8_t>(kNumEqual) : CompareOf(c, limit);
  return done;
}

}  // namespace

namespace {

// The run of a loop that LoopsBackToStart found; false, with nothing done, where its first
// instruction takes its handler's road.
[[gnu::noinline]] bool RunLoop() {
  Rsa& rsa = TheRsa();
  const DopeTable* table = TheItemContext().tables[0];
  const uint8_t* const code = rsa.CodeBase;
  const uint32_t size = rsa.CodeSize;
  const uint32_t start = rsa.InstructionPointer;
  uint32_t ip = start;
  Dope* current = nullptr;
  HeldRegisters held(TheAccumulators());
  ExecContext& ctx = TheExecContext();
  // The steps from the start, while the run has taken no other way than when it decoded them.
  Step steps[kMostSteps];
  unsigned stepCount = 0;
  bool recording = true;
  Step scratch;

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
    // Decoded where the step is kept while the run records.
    Step& s = recording ? steps[stepCount] : scratch;
    if (table == nullptr || !Decode(code, size, *table, held, ip, s)) break;
    if (s.kind == Step::kBranch) {
      const bool taken = Taken(s, rsa.CompareResult);
      ip = taken ? s.target : s.next;
      s.taken = taken;
      if (taken && s.target < s.next && !countJump()) return true;
    } else {
      if (!Execute(s, held, rsa)) [[unlikely]]
        break;
      current = s.dope;
      ip = s.next;
    }
    if (!recording) continue;
    if (++stepCount == kMostSteps) {
      recording = false;
      continue;
    }
    if (ip != start) continue;

    // Back at the start: the recorded steps again, while every branch goes the way it went;
    // a counted loop first runs the turns it can in locals.
    recording = false;
    CountedPlan plan;
    const bool counted = ClassifyCounted(steps, stepCount, start, plan);
    for (bool same = true; same;) {
      if (counted && ctx.jumpCounter < 0) {
        const uint32_t done = RunCounted(plan, held, rsa, static_cast<uint32_t>(-int64_t{ctx.jumpCounter}));
        if (done != 0) {
          ctx.jumpCounter += static_cast<int32_t>(done);
          current = plan.compare->dope;
        }
      }
      for (unsigned i = 0; i < stepCount; ++i) {
        const Step& r = steps[i];
        if (r.kind == Step::kBranch) {
          const bool taken = Taken(r, rsa.CompareResult);
          ip = taken ? r.target : r.next;
          if (taken && r.target < r.next && !countJump()) return true;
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
  // Nothing done: the first instruction takes its handler's road, where every fault is raised.
  if (current == nullptr) return false;
  held.StoreAll();
  rsa.InstructionPointer = ip;
  rsa.CurrentDope = current;
  // An ADD or comparison the run does not do runs in this dispatch still, as after a load alone.
  RunAddOrCompareShort0();
  return true;
}

// What LoopsBackToStart answered for the code at an offset. Only a hint: a run decodes and
// checks every instruction itself, so an entry left from other code costs time only.
struct LoopHint {
  const uint8_t* code;
  uint32_t at;
  bool loops;
};
LoopHint loopHints[64];

// True when the code at the instruction pointer starts a loop that LoopsBackToStart finds: the
// check every load and add-immediate makes, inlined into their handlers, so that one that starts
// no loop goes on to its own road without a call.
[[gnu::always_inline]] inline bool StartsALoop() {
  const Rsa& rsa = TheRsa();
  const uint32_t at = rsa.InstructionPointer;
  LoopHint& hint = loopHints[at & 63];
  if (hint.code != rsa.CodeBase || hint.at != at) [[unlikely]] {
    hint = {rsa.CodeBase, at, LoopsBackToStart(rsa.CodeBase, rsa.CodeSize, at)};
  }
  return hint.loops;
}

// The run of the loop that starts at the instruction pointer; false, with nothing done, where
// the instruction there takes its own handler's road.
inline bool LoopRun() { return StartsALoop() && TheItemContext().tables[0] != nullptr && RunLoop(); }

}  // namespace

void LoadRun() {
  if (!LoopRun()) LoadShort0();
}

void AddImmediateRun() {
  if (!LoopRun()) AddImmediateShort0();
}

}  // namespace zep::engine
