// The pattern engine: whole-subject matching, the escapes, categories and entities, caseless
// matching, every compiler error with its positions, the compiled form, the check of compiled
// patterns, the ending of loops that consume nothing, and the rewrite for translated keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/memory_cells.h"
#include "engine/base/pattern_engine.h"

namespace {

using namespace zep::engine;

std::vector<uint8_t> Compile(const std::string& text) {
  EXPECT_EQ(CompilePattern(text.data(), text.size()), 0) << text;
  return std::vector<uint8_t>(CompiledPattern(), CompiledPattern() + CompiledPatternLength());
}

bool Matches(const std::string& pattern, const std::string& subject, bool caseless = false) {
  const std::vector<uint8_t> compiled = Compile(pattern);
  const bool result =
      MatchPattern(compiled.data(), uint32_t(compiled.size()), reinterpret_cast<const uint8_t*>(subject.data()),
                   uint32_t(subject.size()), caseless);
  EXPECT_EQ(PatternMatchStatus(), 0u) << pattern;
  return result;
}

class PatternEngineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FreePatternBuffers();
    SetPatternStateLimit(0);
  }
};

TEST_F(PatternEngineTest, MatchesTheWholeSubject) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool caseless;
    bool matches;
  };
  const Case cases[] = {
      {"abc", "abc", false, true},
      {"abc", "abcd", false, false},
      {"abc", "xabc", false, false},
      {"a.c", "a\nc", false, false},
      {"a.c", "a\rc", false, false},
      {"a.c", "a-c", false, true},
      {"[^x]", "\n", false, true},
      {"^a$", "^a$", false, true},
      {"a{2,3}", "a", false, false},
      {"a{2,3}", "aa", false, true},
      {"a{2,3}", "aaa", false, true},
      {"a{2,3}", "aaaa", false, false},
      {"a{0}", "", false, true},
      {"a{0}", "a", false, false},
      {"(ab){2}", "abab", false, true},
      {"(ab){2}", "ab", false, false},
      {"[ab-[b]]", "a", false, true},
      {"[ab-[b]]", "b", false, false},
      {"[-a]", "-", false, true},
      {"[-a]", "a", false, true},
      {"[a-]", "-", false, true},
      {"[a-]", "a", false, true},
      {"\\p{Lu}", "A", false, true},
      {"\\p{Lu}", "\xC0", false, true},
      {"\\p{Lu}", "a", false, false},
      {"\\P{Lu}", "a", false, true},
      {"\\p{IsBasicLatin}", "\x7F", false, true},
      {"\\p{IsBasicLatin}", "\x80", false, false},
      {"\\p{IsLatin-1Supplement}", "\xFF", false, true},
      {"abc", "ABC", true, true},
      {"[a-c]", "B", true, true},
      {"[a-c]", "B", false, false},
      {"\xE0", "\xC0", true, true},
      {"&lt;a&gt;", "<a>", false, true},
      {"&#97;&#x62;&#X63;", "ab&#X63;", false, true},  // "&#X" is no entity
      {"&#97;&#x62;&#x63;", "abc", false, true},
      {"&#x5B;a]", "a", false, true},  // a decoded bracket opens a class
      {"&amp;&quot;&apos;", "&\"'", false, true},
      {"&am", "&am", false, true},  // no entity: an ordinary ampersand
      {"(|a)", "", false, true},
      {"(|a)", "a", false, true},
      {"a|", "", false, true},
      {"a|", "a", false, true},
      {"", "", false, true},
      {"", "a", false, false},
      {"()", "", false, true},
      {"a()b", "ab", false, true},
      {"a()*b", "ab", false, true},
      {"a(){3}b", "ab", false, true},
      {"()|b", "", false, true},
      {"()|b", "b", false, true},
      {"\\d{3}-\\d{4}", "555-1234", false, true},
      {"\\d{3}-\\d{4}", "555-123", false, false},
      {"\\w+@\\w+\\.com", "joe@example.com", false, true},
      {"[\\s]*x", "\t \nx", false, true},
      {"\\i\\c*", "_a-1", false, true},
      {"\\i\\c*", "1a", false, false},
      {"[^\\d]", "5", false, false},
      {"[\\D]", "5", false, false},
      {"\\p{N}", "\xBD", false, true},
      {"\\p{Sc}", "$", false, true},
      {"\\p{Zs}", "\xA0", false, true},
      {"\\p{Lt}", "A", false, false},
      {"[abcde-[aeiou]]+", "bcd", false, true},
      {"[abcde-[aeiou]]+", "bad", false, false},
      {"[^abcde-[aeiou]]", "a", false, false},
      {"[^abcde-[aeiou]]", "z", false, true},
      {"[^abcde-[aeiou]]", "b", false, false},
      {"[abcde-[^aeiou]]", "e", false, true},
      {"[abcde-[^aeiou]]", "b", false, false},
      {"[\\d-[5]]", "4", false, true},
      {"[\\d-[5]]", "5", false, false},
      {"[]", "", false, false},
      {"[^]", "\n", false, true},
      {"x{2,}", "xxxxx", false, true},
      {"x{2,}", "x", false, false},
      {"(x{2}y){2,3}", "xxyxxyxxy", false, true},
      {"(x{2}y){2,3}", "xxyxxyxxyxxy", false, false},
      {"\\n\\r\\t", "\n\r\t", false, true},
      {"\\w", "$", false, false},  // the symbols are not word characters
      {"\\w", "^", false, false},
      {"\\w", "\xB2", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Matches(c.pattern, c.subject, c.caseless), c.matches)
        << "pattern " << c.pattern << " subject " << c.subject << (c.caseless ? " caseless" : "");
  }
}

TEST_F(PatternEngineTest, EveryCompilerErrorWithItsPositions) {
  struct Case {
    const char* text;
    int error;
    uint32_t errorPosition;  // 0: not checked
    uint32_t startPosition;
  };
  const Case cases[] = {
      {"[\\d-z]", 1, 0, 0}, {"[a-z-q]", 2, 5, 0},   {"[a-c-[b]]", 2, 5, 0},
      {"[a[]", 3, 3, 0},    {"[z-a]", 4, 0, 0},     {"[ab-[b]x]", 5, 0, 0},
      {"\\q", 6, 0, 0},     {"a{2", 8, 0, 0},       {"a{2,3", 8, 0, 0},
      {"[abc", 9, 0, 0},    {"a(bc", 10, 5, 2},     {"\\p{Lu", 11, 0, 0},
      {"\\pL", 12, 0, 0},   {"\\p{Xx}", 13, 0, 0},  {"\\p{IsGreek}", 13, 0, 0},
      {"a{3,2}", 14, 0, 0}, {"a{2,x}", 15, 0, 0},   {"a{2,65536}", 16, 0, 0},
      {"a{x}", 17, 0, 0},   {"a{65536}", 18, 0, 0}, {"}", 19, 1, 1},
      {"]", 20, 1, 1},      {")", 21, 1, 1},        {"a)", 21, 2, 2},
      {"(a|)", 21, 0, 0},   {"*", 22, 1, 1},        {"&#42;a", 22, 1, 1},
      {"a**", 22, 3, 3},    {"+", 23, 0, 0},        {"a*+", 23, 0, 0},
      {"?", 24, 0, 0},      {"{", 25, 0, 0},        {"a?{2}", 25, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompilePattern(c.text, std::string(c.text).size()), c.error) << c.text;
    uint32_t at = 0, start = 0;
    PatternErrorPositions(&at, &start);
    if (c.errorPosition != 0) {
      EXPECT_EQ(at, c.errorPosition) << c.text;
    }
    if (c.startPosition != 0) {
      EXPECT_EQ(start, c.startPosition) << c.text;
    }
  }
  // 26: more than 65,534 bytes of code (4 bytes per character).
  const std::string longText(16400, 'a');
  EXPECT_EQ(CompilePattern(longText.data(), longText.size()), kPatternTooLong);
  const std::string fits(16382, 'a');  // 3 + 4 x 16382 + 1 = 65,532
  EXPECT_EQ(CompilePattern(fits.data(), fits.size()), 0);
  // 27: compiled patterns that cannot be valid.
  const std::vector<std::vector<uint8_t>> invalid = {
      {},
      {0, 0, 3},
      {0, 0, 2, 13},
      {1, 0, 3, 13},
      {0, 0, 3, 12},
      {0, 0, 9, 13},
      {0, 0, 3, 15, 13},
      {0, 0, 3, 1, 0, 9, 13},
  };
  for (const auto& bytes : invalid) EXPECT_EQ(ValidatePattern(bytes.data(), bytes.size()), kPatternInvalid);
  EXPECT_EQ(ValidatePattern(nullptr, 4), kPatternInvalid);
  EXPECT_EQ(ValidatePattern(Compile("").data(), 4), 0);
  for (const char* text : {"abc", "a{2}", "(a|b)*", "[a-z]"}) {
    const auto bytes = Compile(text);
    EXPECT_EQ(ValidatePattern(bytes.data(), bytes.size()), 0) << text;
  }
  // 28: an unknown node code in a rewrite.
  const std::vector<uint8_t> unknown = {0, 0, 3, 1, 0, 8, 'a', 20, 13};
  uint8_t options = 0;
  bool inexact = false;
  EXPECT_EQ(CompileKeyPattern(unknown.data(), unknown.size(), nullptr, nullptr, 0, &options, &inexact),
            kPatternUnknownNode);
}

TEST_F(PatternEngineTest, CompiledFormAsLaidOut) {
  EXPECT_EQ(Compile(""), (std::vector<uint8_t>{0, 0, 3, 13}));
  EXPECT_EQ(Compile("ab"), (std::vector<uint8_t>{0, 0, 3, 1, 0, 7, 'a', 1, 0, 11, 'b', 13}));
  // Star: X, node 4 (exit after it, body X); the entry is node 4.
  EXPECT_EQ(Compile("a*"), (std::vector<uint8_t>{0, 0, 7, 1, 0, 7, 'a', 4, 0, 12, 0, 3, 13}));
  // Plus: the entry is the body.
  EXPECT_EQ(Compile("a+"), (std::vector<uint8_t>{0, 0, 3, 1, 0, 7, 'a', 5, 0, 12, 0, 3, 13}));
  // Optional: the body's exit goes past node 6.
  EXPECT_EQ(Compile("a?"), (std::vector<uint8_t>{0, 0, 7, 1, 0, 12, 'a', 6, 0, 12, 0, 3, 13}));
  // {2}: node 14 then node 9 with the count.
  EXPECT_EQ(Compile("a{2}"), (std::vector<uint8_t>{0, 0, 7, 1, 0, 8, 'a', 14, 9, 0, 15, 0, 3, 0, 2, 13}));
  EXPECT_EQ(Compile("a{2,5}"), (std::vector<uint8_t>{0, 0, 7, 1, 0, 8, 'a', 14, 10, 0, 17, 0, 3, 0, 2, 0, 5, 13}));
  EXPECT_EQ(Compile("a{3,}"), (std::vector<uint8_t>{0, 0, 7, 1, 0, 8, 'a', 14, 11, 0, 15, 0, 3, 0, 3, 13}));
  EXPECT_EQ(Compile("a{0}"), (std::vector<uint8_t>{0, 0, 3, 12, 0, 6, 13}));
  // Alternation: A, node 3 (A := entry of B, B := entry of A), B; A's exits past B.
  EXPECT_EQ(Compile("a|b"), (std::vector<uint8_t>{0, 0, 7, 1, 0, 16, 'a', 3, 0, 12, 0, 3, 1, 0, 16, 'b', 13}));
  // Sets: trailing zero bytes dropped; a full last byte complements the set and swaps the code.
  EXPECT_EQ(Compile("[!]"), (std::vector<uint8_t>{0, 0, 3, 7, 0, 12, 5, 0, 0, 0, 0, 0x40, 13}));
  EXPECT_EQ(Compile("[^!]"), (std::vector<uint8_t>{0, 0, 3, 8, 0, 12, 5, 0, 0, 0, 0, 0x40, 13}));
  EXPECT_EQ(Compile("\\p{IsLatin-1Supplement}"),
            (std::vector<uint8_t>{0,    0,    3,    8,    0,    23,   16,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 13}));
  EXPECT_EQ(Compile("[]"), (std::vector<uint8_t>{0, 0, 3, 7, 0, 7, 0, 13}));
}

TEST_F(PatternEngineTest, LoopsThatConsumeNothingEnd) {
  // Bodies that can match the empty string: each ends with the right result.
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  };
  const Case cases[] = {
      {"(a*)*", "aaaa", true},      {"(a*)*", "aaab", false},     {"(a*)+", "", true},
      {"((a?){2,})*", "aaa", true}, {"((a?){2,})*", "ab", false}, {"(a?){3}", "a", true},
      {"(a?){3,5}b", "b", true},    {"(()*)*", "", true},         {"((a*)*(b*)*)*c", "ababc", true},
      {"(x*y*)*z", "xyxyyz", true}, {"(x*y*)*z", "xyxyy", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Matches(c.pattern, c.subject), c.matches) << c.pattern << " on " << c.subject;
  }
  // A damaged pattern whose node 12 links to itself ends as a failed match.
  const std::vector<uint8_t> selfLoop = {0, 0, 3, 12, 0, 3, 13};
  const uint8_t subject[] = {'a'};
  EXPECT_FALSE(MatchPattern(selfLoop.data(), uint32_t(selfLoop.size()), subject, 1, false));
  // A counter node whose loop leads back to it would push counters forever: the cap ends it.
  const std::vector<uint8_t> counterLoop = {0, 0, 3, 14, 9, 0, 11, 0, 3, 0, 5, 13};
  EXPECT_FALSE(MatchPattern(counterLoop.data(), uint32_t(counterLoop.size()), subject, 1, false));
  EXPECT_EQ(PatternMatchStatus(), kMemoryFailure);
}

TEST_F(PatternEngineTest, TheStateLimitEndsAMatchAsAMemoryFailure) {
  SetPatternStateLimit(500);
  const std::string pattern = "(a|aa|aaa|aaaa|b|ab|ba)*(a|aa|aaa|aaaa|b|ab|ba)*(a|aa|aaa){1,300}c";
  const std::vector<uint8_t> compiled = Compile(pattern);
  const std::string subject(200, 'a');
  EXPECT_FALSE(MatchPattern(compiled.data(), uint32_t(compiled.size()),
                            reinterpret_cast<const uint8_t*>(subject.data()), uint32_t(subject.size()), false));
  EXPECT_EQ(PatternMatchStatus(), kMemoryFailure);
  SetPatternStateLimit(0);
  // With the default limit the same match ends normally.
  EXPECT_FALSE(MatchPattern(compiled.data(), uint32_t(compiled.size()),
                            reinterpret_cast<const uint8_t*>(subject.data()), uint32_t(subject.size()), false));
  EXPECT_EQ(PatternMatchStatus(), 0u);
  const std::string withC = subject + "c";
  EXPECT_TRUE(MatchPattern(compiled.data(), uint32_t(compiled.size()), reinterpret_cast<const uint8_t*>(withC.data()),
                           uint32_t(withC.size()), false));
}

// Key translation: upper-case folding of letters (as a collating table that files use).
std::vector<uint8_t> FoldingTable() {
  std::vector<uint8_t> t(256);
  for (unsigned c = 0; c < 256; ++c) t[c] = PatternUpperCase(uint8_t(c));
  return t;
}

bool KeyMatches(const std::vector<uint8_t>& compiled, const std::string& key) {
  return MatchPattern(compiled.data(), uint32_t(compiled.size()), reinterpret_cast<const uint8_t*>(key.data()),
                      uint32_t(key.size()), false);
}

TEST_F(PatternEngineTest, KeyPatternRewriteForTranslatedKeys) {
  const std::vector<uint8_t> fold = FoldingTable();
  uint8_t options = 0;
  bool inexact = true;
  // Identity tables: the pattern stays as it was, exact.
  const std::vector<uint8_t> abc = Compile("ab[c-e]");
  ASSERT_EQ(CompileKeyPattern(abc.data(), abc.size(), nullptr, nullptr, 0x80, &options, &inexact), 0);
  EXPECT_EQ(std::vector<uint8_t>(CompiledPattern(), CompiledPattern() + CompiledPatternLength()), abc);
  EXPECT_EQ(options, 0x80);
  EXPECT_FALSE(inexact);
  // Folding: characters and sets are translated; several characters map to one, so inexact.
  ASSERT_EQ(CompileKeyPattern(abc.data(), abc.size(), fold.data(), nullptr, 0, &options, &inexact), 0);
  std::vector<uint8_t> folded(CompiledPattern(), CompiledPattern() + CompiledPatternLength());
  EXPECT_TRUE(inexact);
  EXPECT_TRUE(KeyMatches(folded, "ABD"));
  EXPECT_FALSE(KeyMatches(folded, "abd"));
  // The caseless option is consumed by the rewrite; the first table then the second.
  std::vector<uint8_t> shift(256);
  for (unsigned c = 0; c < 256; ++c) shift[c] = uint8_t(c + 1);
  ASSERT_EQ(CompileKeyPattern(abc.data(), abc.size(), fold.data(), shift.data(), 0x01 | 0x40, &options, &inexact), 0);
  folded.assign(CompiledPattern(), CompiledPattern() + CompiledPatternLength());
  EXPECT_EQ(options, 0x40);
  EXPECT_TRUE(KeyMatches(folded, "BCE"));  // "ABD" shifted by one
  EXPECT_FALSE(KeyMatches(folded, "ABD"));
  // The rewrite of the compile buffer itself.
  Compile("x.y");
  ASSERT_EQ(CompileKeyPattern(CompiledPattern(), CompiledPatternLength(), shift.data(), nullptr, 0, &options, &inexact),
            0);
  folded.assign(CompiledPattern(), CompiledPattern() + CompiledPatternLength());
  EXPECT_TRUE(KeyMatches(folded, "y-z"));
  EXPECT_FALSE(KeyMatches(folded, "y\x0Bz"));  // the dot excludes T(10) and T(13)
  EXPECT_TRUE(KeyMatches(folded, "y\nz"));
}

TEST_F(PatternEngineTest, KeyPatternSpaceLoopsWhenTheSpaceIsNotExact) {
  // Space and NUL both translate to space: leading and trailing spaces become pattern loops.
  std::vector<uint8_t> table(256);
  for (unsigned c = 0; c < 256; ++c) table[c] = uint8_t(c);
  table[0] = ' ';
  const std::vector<uint8_t> ab = Compile("ab");
  uint8_t options = 0;
  bool inexact = false;
  ASSERT_EQ(CompileKeyPattern(ab.data(), ab.size(), table.data(), nullptr, 0x30 | 0x80, &options, &inexact), 0);
  EXPECT_EQ(options, 0x80);
  EXPECT_TRUE(inexact);
  const std::vector<uint8_t> rewritten(CompiledPattern(), CompiledPattern() + CompiledPatternLength());
  EXPECT_EQ(rewritten.size(), ab.size() + 18);
  EXPECT_EQ(ValidatePattern(rewritten.data(), rewritten.size()), 0);
  for (const char* key : {"ab", "  ab", "ab   ", " ab "}) EXPECT_TRUE(KeyMatches(rewritten, key)) << key;
  EXPECT_FALSE(KeyMatches(rewritten, " a b"));
  // With an exact space the options stay for the caller's trimming.
  ASSERT_EQ(CompileKeyPattern(ab.data(), ab.size(), nullptr, nullptr, 0x30, &options, &inexact), 0);
  EXPECT_EQ(options, 0x30);
  EXPECT_EQ(CompiledPatternLength(), ab.size());
  // Caseless: a letter whose case forms translate apart becomes a set of both.
  ASSERT_EQ(CompileKeyPattern(ab.data(), ab.size(), nullptr, nullptr, 0x01, &options, &inexact), 0);
  EXPECT_EQ(options, 0);
  const std::vector<uint8_t> caseless(CompiledPattern(), CompiledPattern() + CompiledPatternLength());
  for (const char* key : {"ab", "Ab", "aB", "AB"}) EXPECT_TRUE(KeyMatches(caseless, key)) << key;
  EXPECT_FALSE(KeyMatches(caseless, "ac"));
}

}  // namespace
