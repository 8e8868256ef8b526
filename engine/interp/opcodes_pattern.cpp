// The pattern-match condition (opcodes 214-216): the SendingOperand matched as a whole against
// a pattern given as text, as a pointer to a compiled pattern or as a compiled pattern held in
// an item; and its compile-only form, which leaves the pattern for the START statement that
// follows on the current file.
#include "engine/interp/opcodes_pattern.h"

#include <vector>

#include "engine/base/pattern_engine.h"
#include "engine/config/config_settings.h"
#include "engine/core/rsa.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcodes_file.h"
#include "engine/interp/opcodes_move.h"
#include "engine/interp/operands.h"
#include "engine/numeric/convert.h"

namespace zep::engine {

namespace {

inline constexpr uint8_t kNoMatch = 2;
inline constexpr uint8_t kMatch = 4;
inline constexpr uint32_t kPatternNoMemoryError = 258;

// The pattern a match or START uses: its bytes (compiled), or the error that made it unusable.
struct PatternSource {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  int error = 0;
};

// The address and size a pointer item designates; false when the item is no pointer item.
bool PointerTarget(const Dope& item, const uint8_t** address, uint32_t* size) {
  if (item.dataType != DataType::kPointer) return false;
  PointerValue value;
  Dope copy = item;
  copy.firstAccumulator.pointer = &value;
  NumericAccumulator unused;
  if (LoadNumeric(unused, copy) != NumericFault::kNone) return false;
  if (value.base == 0) {
    *address = nullptr;
    *size = 0;
    return true;
  }
  *address = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(value.base)) + value.offset;
  *size = value.offset < value.size ? value.size - value.offset : 0;
  return true;
}

PatternSource PatternOf(uint16_t modifier, const Dope* item) {
  PatternSource source;
  if (modifier & kPatternFromPointer) {
    if (item == nullptr || !PointerTarget(*item, &source.bytes, &source.length)) {
      source.error = kPatternInvalid;
      return source;
    }
    source.error = ValidatePattern(source.bytes, source.length);
    return source;
  }
  OperandRegister& text = ReceivingOperand();
  if (modifier & kPatternText) {
    if (!(modifier & kPatternNoItem)) {
      text.address = item->address;
      text.length = item->length;
    }
    const uint8_t* bytes = RegisterBytes(text);
    if (!(TheRsa().ExecFlags & kExecFlagKeepLikeTrailing)) {
      while (text.length > 0 && bytes[text.length - 1] == ' ') --text.length;
    }
    source.error = CompilePattern(reinterpret_cast<const char*>(bytes), text.length);
    if (source.error == 0) {
      source.bytes = CompiledPattern();
      source.length = CompiledPatternLength();
    }
    return source;
  }
  // The item (or the ReceivingOperand) holds a compiled pattern itself.
  if (modifier & kPatternNoItem) {
    source.bytes = RegisterBytes(text);
    source.length = text.length;
  } else {
    source.bytes = item->address;
    source.length = item->length;
  }
  source.error = ValidatePattern(source.bytes, source.length);
  return source;
}

// Leaves the pattern (or its error) for the START that follows on the current file.
void RecordStartPattern(const PatternSource& source, uint16_t modifier) {
  FileStatementRegisters& registers = TheFileStatementRegisters();
  if (registers.currentRow == nullptr || registers.currentFile == nullptr)
    RaiseInternalError(kInternalInconsistentProgram);
  FileConnector& connector = ConnectorOfRow(registers.currentRow);
  uint8_t* fcb = registers.currentFile;
  if (connector.controlBlockLength <= Fcb::StartPatternError) RaiseInternalError(kInternalInconsistentProgram);
  const bool usable = source.error == 0 && source.bytes != nullptr;
  // The pattern is copied: a compiled text lives in the engine's buffer only until the next
  // compilation, a program's pattern in storage the program may change.
  if (usable) {
    connector.startPattern.assign(source.bytes, source.bytes + source.length);
  } else {
    connector.startPattern.clear();
  }
  const uint32_t length = usable ? source.length : 0;
  fcb[Fcb::StartPatternLength] = static_cast<uint8_t>(length >> 8);
  fcb[Fcb::StartPatternLength + 1] = static_cast<uint8_t>(length);
  fcb[Fcb::StartOptions] = static_cast<uint8_t>(modifier);
  fcb[Fcb::StartPatternError] = static_cast<uint8_t>(source.error);
}

template <unsigned Form>
void PatternMatch() {
  Rsa& rsa = TheRsa();
  const uint16_t modifier = rsa.ModifierRegister;
  rsa.CompareResult = kNoMatch;
  if (!(modifier & kPatternNoItem)) {
    if constexpr (Form == 2) {
      FetchItemReference();
    } else {
      FetchShortReference(Form);
    }
  } else {
    Advance(1);
  }
  const Dope* item = rsa.CurrentDope;
  if (item == nullptr && !(modifier & kPatternNoItem)) RaiseInternalError(kInternalMalformedDescriptor);

  const PatternSource source = PatternOf(modifier, item);
  if (modifier & kPatternCompileOnly) return RecordStartPattern(source, modifier);
  if (source.error != 0) return;

  const OperandRegister& sending = SendingOperand();
  const uint8_t* subject = RegisterBytes(sending);
  uint32_t length = sending.length;
  if (modifier & kPatternSkipTrailing) {
    while (length > 0 && subject[length - 1] == ' ') --length;
  }
  if (modifier & kPatternSkipLeading) {
    while (length > 0 && *subject == ' ') {
      ++subject;
      --length;
    }
  }
  const bool matched = MatchPattern(source.bytes, source.length, subject, length, modifier & kPatternCaseless);
  if (PatternMatchStatus() != 0) RaiseProcedureError(kPatternNoMemoryError);
  if (matched) rsa.CompareResult = kMatch;
}

}  // namespace

void InstallPatternOpcodes(OpcodeTables& t) {
  t.Both(Opcode::kPMatch0, PatternMatch<0>);
  t.Both(Opcode::kPMatch1, PatternMatch<1>);
  t.Both(Opcode::kPMatchR, PatternMatch<2>);
}

}  // namespace zep::engine
