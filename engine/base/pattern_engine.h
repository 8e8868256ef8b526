#pragma once
// The pattern engine: compiles regular expressions of the XML Schema syntax over single-byte
// characters into the compiled-pattern byte code, matches whole subjects against it, checks
// compiled patterns from outside and rewrites them for translated index keys. Runtime thread
// only: the work buffers are engine-wide.
#include <cstddef>
#include <cstdint>

namespace zep::engine {

// Node codes of a compiled pattern.
inline constexpr uint8_t kPatStart = 0;
inline constexpr uint8_t kPatChar = 1;
inline constexpr uint8_t kPatAny = 2;
inline constexpr uint8_t kPatAlternate = 3;
inline constexpr uint8_t kPatStar = 4;
inline constexpr uint8_t kPatPlus = 5;
inline constexpr uint8_t kPatOptional = 6;
inline constexpr uint8_t kPatSet = 7;
inline constexpr uint8_t kPatNotSet = 8;
inline constexpr uint8_t kPatCount = 9;
inline constexpr uint8_t kPatRange = 10;
inline constexpr uint8_t kPatAtLeast = 11;
inline constexpr uint8_t kPatNothing = 12;
inline constexpr uint8_t kPatEnd = 13;
inline constexpr uint8_t kPatCounter = 14;

inline constexpr uint32_t kMaxCompiledPattern = 65534;

// Compiler and rewrite errors.
inline constexpr int kPatternNoMemory = 7;
inline constexpr int kPatternTooLong = 26;
inline constexpr int kPatternInvalid = 27;
inline constexpr int kPatternUnknownNode = 28;

// Key-pattern options.
inline constexpr uint8_t kKeyPatternCaseless = 0x01;
inline constexpr uint8_t kKeyPatternSkipLeading = 0x10;
inline constexpr uint8_t kKeyPatternSkipTrailing = 0x20;

// Compiles the text into the compile buffer: 0, or an error code with ErrorPositions set.
int CompilePattern(const char* text, size_t length);
// The compile buffer and its compiled length (valid until the next compilation or rewrite).
const uint8_t* CompiledPattern();
uint32_t CompiledPatternLength();
// The 1-based scanner position and start of the failing construct of the last failure.
void PatternErrorPositions(uint32_t* errorPosition, uint32_t* startPosition);

// True when the whole subject matches; PatternMatchStatus() is 0 afterwards, or the memory
// failure status when the work deque could not be made or grown (the result is then false).
bool MatchPattern(const uint8_t* pattern, uint32_t patternLength, const uint8_t* subject, uint32_t subjectLength,
                  bool caseless);
uint32_t PatternMatchStatus();
// The most pending states the matcher keeps (deque entries and the states seen for one
// character); reaching it ends the match as a memory failure. 0 restores the default.
void SetPatternStateLimit(uint32_t limit);

// 0 when the bytes can be a compiled pattern, else 27.
int ValidatePattern(const uint8_t* pattern, size_t length);

// Rewrites a compiled pattern for keys translated by T(c) = second[first[c]] (a null table is
// the identity); the result is in the compile buffer. 0, 7, 26 or 28.
int CompileKeyPattern(const uint8_t* pattern, size_t length, const uint8_t* first, const uint8_t* second,
                      uint8_t options, uint8_t* resultOptions, bool* inexact);

// Frees the compile buffer, the spare buffer and the deque.
void FreePatternBuffers();

// Character tables of the pattern syntax (Latin-1).
uint8_t PatternLowerCase(uint8_t c);
uint8_t PatternUpperCase(uint8_t c);

}  // namespace zep::engine
