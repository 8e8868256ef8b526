// Patterns and ASCII subjects matched by the engine and by libxml2's schema regular
// expressions, which implement the same syntax independently: both must agree on every pair.
#include <gtest/gtest.h>
#include <libxml/xmlregexp.h>

#include <string>
#include <vector>

#include "engine/base/pattern_engine.h"

namespace {

using namespace zep::engine;

struct Case {
  const char* pattern;
  std::vector<const char*> subjects;
  bool common = true;  // also every subject of kCommon
};

// Not compared: \w on symbol characters (the engine's \w leaves out the category S that the
// schema's \w holds) and counted repetitions of optional content such as (a?){3}, which
// libxml2 refuses on short subjects.
const std::vector<const char*> kCommon = {"",    "a",   "b",      "ab",  "abc", "aa", "aaa", "aaaa", "abab", "A",
                                          "ABC", "x",   "-",      "a-b", "0",   "42", "a1",  "_x",   "\n",   " ",
                                          "a b", "^a$", "abcabc", "ba",  "cab", "zz", "9a",  ".",    "aab",  "abb"};

const Case kCases[] = {
    {"abc", {}},
    {"a.c", {"a\nc", "a\rc", "axc", "a.c"}},
    {"^a$", {}},
    {"a*", {}},
    {"a+", {}},
    {"a?", {}},
    {"a{2,3}", {}},
    {"a{0}", {}},
    {"a{2}", {}},
    {"a{2,}", {}},
    {"a{0,2}", {}},
    {"a{1,3}b", {}},
    {"(ab){2}", {}},
    {"(ab)*", {}},
    {"(a|b)*", {}},
    {"a|b|c", {}},
    {"(|a)", {}},
    {"a|", {}},
    {"ab|ba|cab", {}},
    {"[abc]", {}},
    {"[^x]", {}},
    {"[a-c]+", {}},
    {"[ab-[b]]", {}},
    {"[abcdxyz-[aeiou]]*", {"bcd", "bad", "xyz"}},
    {"[-a]", {}},
    {"[a-]", {}},
    {"[^a-c]", {}},
    {"\\d+", {}},
    {"\\D", {}},
    {"[\\w]*", {"", "a1", "Zz9", "a b", "a-b", "_"}, false},
    {"\\s", {}},
    {"\\S+", {}},
    {"\\i\\c*", {"_x", "x-1", "1x", ":a"}},
    {"\\p{Lu}", {}},
    {"\\P{Lu}", {}},
    {"\\p{L}+", {}},
    {"\\p{Nd}+", {}},
    {"\\p{P}", {}},
    {"\\p{IsBasicLatin}*", {}},
    {"[\\d-]+", {"1-2", "a"}},
    {"[\\p{Ll}\\d]+", {}},
    {"\\.\\-\\^", {".-^"}},
    {"(a*)*", {}},
    {"(a*)+b", {}},
    {"((a?){2,})*", {}},
    {"(a|ab)(c|bcd)", {"abcd", "ac", "abc"}},
    {"(a{2}|b)+", {}},
    {"((ab)|(a))+b", {}},
    {"x{1,1}y?z*", {"x", "xy", "xyz", "xzz", "xyy"}},
    {"[a-c]{2,4}", {"ab", "abcab", "cccc"}},
    {"\\t\\n", {"\t\n"}},
    {"[.*+?]", {".", "*", "+", "?"}},
    {"(((a)))", {}},
    {"(a(b(c)?)?)?", {}},
};

bool Engine(const std::string& pattern, const std::string& subject) {
  EXPECT_EQ(CompilePattern(pattern.data(), pattern.size()), 0) << pattern;
  std::vector<uint8_t> compiled(CompiledPattern(), CompiledPattern() + CompiledPatternLength());
  const bool result = MatchPattern(compiled.data(), uint32_t(compiled.size()),
                                   reinterpret_cast<const uint8_t*>(subject.data()), uint32_t(subject.size()), false);
  EXPECT_EQ(PatternMatchStatus(), 0u);
  return result;
}

TEST(PatternOracle, AgreesWithLibxml2SchemaRegularExpressions) {
  for (const Case& c : kCases) {
    xmlRegexpPtr oracle = xmlRegexpCompile(reinterpret_cast<const xmlChar*>(c.pattern));
    ASSERT_NE(oracle, nullptr) << c.pattern;
    std::vector<const char*> subjects;
    if (c.common) subjects = kCommon;
    subjects.insert(subjects.end(), c.subjects.begin(), c.subjects.end());
    for (const char* subject : subjects) {
      const int expected = xmlRegexpExec(oracle, reinterpret_cast<const xmlChar*>(subject));
      ASSERT_GE(expected, 0) << c.pattern << " on " << subject;
      EXPECT_EQ(Engine(c.pattern, subject), expected == 1)
          << "pattern " << c.pattern << " subject \"" << subject << "\"";
    }
    xmlRegFreeRegexp(oracle);
  }
  FreePatternBuffers();
}

}  // namespace
