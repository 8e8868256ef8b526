// Random pattern texts compiled and matched against a subject taken from the same input, with a
// small state limit so that every match ends quickly. Every compilation ends in a compiled
// pattern that passes its own check or an error code with positions inside the text; every
// match ends with a result or the memory status; the key-pattern rewrite of any compiled
// pattern gives a pattern that passes the check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/base/memory_cells.h"
#include "engine/base/pattern_engine.h"

using namespace zep::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const bool limited = (SetPatternStateLimit(20000), true);
  (void)limited;
  // First byte: the pattern's length share and the caseless flag; the rest: pattern, subject.
  const size_t patternLength = (size - 1) * (data[0] & 0x7F) / 127;
  const bool caseless = data[0] & 0x80;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const uint8_t* subject = data + 1 + patternLength;
  const uint32_t subjectLength = uint32_t(size - 1 - patternLength > 64 ? 64 : size - 1 - patternLength);
  const int error = CompilePattern(text, patternLength);
  if (error != 0) {
    uint32_t at = 0, start = 0;
    PatternErrorPositions(&at, &start);
    if (error < 1 || error > 26 || at == 0 || at > patternLength + 1 || start == 0 || start > patternLength + 1)
      abort();
    return 0;
  }
  const std::vector<uint8_t> compiled(CompiledPattern(), CompiledPattern() + CompiledPatternLength());
  if (ValidatePattern(compiled.data(), compiled.size()) != 0) abort();
  const bool matched = MatchPattern(compiled.data(), uint32_t(compiled.size()), subject, subjectLength, caseless);
  if (matched && PatternMatchStatus() != 0) abort();
  if (PatternMatchStatus() != 0 && PatternMatchStatus() != kMemoryFailure) abort();
  // The rewrite with a folding table and both space options.
  static uint8_t fold[256];
  for (unsigned c = 0; c < 256; ++c) fold[c] = c == 0 ? ' ' : PatternUpperCase(uint8_t(c));
  uint8_t options = 0;
  bool inexact = false;
  const int rewrite = CompileKeyPattern(compiled.data(), compiled.size(), fold, nullptr,
                                        uint8_t(0x31 | (data[0] & 0x80)), &options, &inexact);
  if (rewrite == 0) {
    if (ValidatePattern(CompiledPattern(), CompiledPatternLength()) != 0) abort();
    const std::vector<uint8_t> key(CompiledPattern(), CompiledPattern() + CompiledPatternLength());
    MatchPattern(key.data(), uint32_t(key.size()), subject, subjectLength, false);
  } else if (rewrite != kPatternTooLong && rewrite != kPatternNoMemory) {
    abort();
  }
  // The matcher on the raw input as a damaged compiled pattern: it must end.
  MatchPattern(data + 1, uint32_t(size - 1), subject, subjectLength, false);
  return 0;
}
