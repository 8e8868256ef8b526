// Assembled programs that match patterns with the pattern-match condition, and that START
// indexed files by key pattern, run through zeprun in a scratch directory of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/in_scratch_directory.h"

namespace {

namespace fs = std::filesystem;

using zep::test::BinDir;

class PatternProgramTest : public zep::test::InScratchDirectory {
 protected:
  PatternProgramTest() : InScratchDirectory("pattern") {}

  zep::test::ProgramResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BinDir() + "/zeprun"};
    argv.insert(argv.end(), args.begin(), args.end());
    return zep::test::RunProgram(argv, {std::string("RUNPATH=") + ZEP_PATTERN_PROGRAMS});
  }
  // The displayed lines without their trailing blanks.
  static std::vector<std::string> Lines(const std::string& out) { return zep::test::DisplayedLines(out); }
  // "tag   R" lines as tag -> result.
  static std::map<std::string, char> Results(const std::string& out) {
    std::map<std::string, char> results;
    for (const std::string& line : Lines(out)) {
      if (line.size() != 25) continue;
      std::string tag = line.substr(0, 24);
      tag.erase(tag.find_last_not_of(' ') + 1);
      results[tag] = line[24];
    }
    return results;
  }

};

// Pattern, subject and whether the whole subject matches (trailing spaces of the subject
// ignored unless the tag says "whole"); "caseless" cases match without regard to case,
// "trimmed" ones skip the subject's leading spaces too. Patterns that do not compile (range
// after range, unknown category, a quantifier where an item is expected, an empty last
// branch, a range whose end precedes its start) and compiled patterns that are not valid make
// the condition false.
struct Expected {
  const char* tag;
  char result;
};
const Expected kPatternCases[] = {
    {"abc=abc", 'Y'},
    {"abc=abcd", 'N'},
    {"abc=xabc", 'N'},
    {"a.c=a-LF-c", 'N'},
    {"a.c=axc", 'Y'},
    {"[^x]=LF", 'Y'},
    {"^a$=^a$", 'Y'},
    {"a{2,3}=a", 'N'},
    {"a{2,3}=aa", 'Y'},
    {"a{2,3}=aaa", 'Y'},
    {"a{2,3}=aaaa", 'N'},
    {"a{0}=empty", 'Y'},
    {"a{0}=a", 'N'},
    {"(ab){2}=abab", 'Y'},
    {"(ab)*=ababa", 'N'},
    {"[a-c-[b]]=a", 'N'},
    {"[ab-[b]]=a", 'Y'},
    {"[ab-[b]]=b", 'N'},
    {"[-a]=-", 'Y'},
    {"[a-]=a", 'Y'},
    {"Lu=A", 'Y'},
    {"Lu=C0", 'Y'},
    {"Lu=a", 'N'},
    {"notLu=a", 'Y'},
    {"Xx=A", 'N'},
    {"BasicLatin=7F", 'Y'},
    {"BasicLatin=80", 'N'},
    {"abc=ABC", 'N'},
    {"entities=<a>", 'Y'},
    {"&#42;a=*a", 'N'},
    {"(a|)=a", 'N'},
    {"(|a)=empty", 'Y'},
    {"a|=empty", 'Y'},
    {"empty=empty", 'Y'},
    {"empty=a", 'N'},
    {"\\d+-\\w=12-x", 'Y'},
    {"caseless abc=ABC", 'Y'},
    {"caseless [a-c]=B", 'Y'},
    {"caseless [a-c]=D", 'N'},
    {"whole abc=abc", 'N'},
    {"spaces abc=  abc", 'N'},
    {"trimmed abc=  abc", 'Y'},
    {"noitem b*=bbb", 'Y'},
    {"pointer a+b=aaab", 'Y'},
    {"pointer a+b=b", 'N'},
    {"pointer [b-a]=a", 'N'},
    {"compiled x=x", 'Y'},
    {"compiled x=y", 'N'},
    {"compiled bad=x", 'N'},
};

TEST_F(PatternProgramTest, ConditionsMatchTheWholeSubject) {
  const zep::test::ProgramResult r = Run({"PATTERNS"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::map<std::string, char> results = Results(r.out);
  EXPECT_EQ(results.size(), std::size(kPatternCases)) << r.out;
  for (const Expected& c : kPatternCases) {
    auto it = results.find(c.tag);
    ASSERT_NE(it, results.end()) << c.tag << "\n" << r.out;
    EXPECT_EQ(it->second, c.result) << c.tag;
  }
}

TEST_F(PatternProgramTest, PatternTextKeepsItsTrailingSpacesWhenConfigured) {
  std::ofstream(dir_ / "keep.cfg") << "RUN-ATTR STRIP-LIKE-PATTERN-TRAILING-SPACES=NO\n";
  const zep::test::ProgramResult r = Run({"PATTERNS", "C=keep.cfg"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::map<std::string, char> results = Results(r.out);
  // The 30-byte pattern item is compiled whole: "abc" and 27 spaces against a trimmed subject.
  EXPECT_EQ(results.at("abc=abc"), 'N');
  EXPECT_EQ(results.at("empty=empty"), 'N');
  // C$COMPILEPATTERN strips as its own argument says.
  EXPECT_EQ(results.at("pointer a+b=aaab"), 'Y');
}

TEST_F(PatternProgramTest, StartByKeyPatternSelectsTheRecordsRead) {
  const zep::test::ProgramResult r = Run({"PSTART"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::vector<std::string> expected = {
      "WRITE   00",
      "WRITE   00",
      "WRITE   00",
      "WRITE   00",
      "WRITE   00",
      "WRITE   00",
      "B-FIRST 00",  // keys beginning with B
      "NEXT    00 BANANA    3",
      "NEXT    00 BLUEBERRY 4",
      "AT-END  10",
      "RRY-GE  00",  // ending in RRY, from CHERRY on
      "NEXT    00 CHERRY    7",
      "NEXT    00 CRANBERRY 8",
      "AT-END  10",
      "A-CASE  00",  // beginning with a, caseless
      "NEXT    00 APRICOT   2",
      "NEXT    00 apple     1",
      "AT-END  10",
      "NOT-UP  00",  // not beginning with A to C
      "NEXT    00 apple     1",
      "AT-END  10",
      "WHOLE   00",  // the key's trailing spaces are part of it
      "AT-END  10",
      "WHOLE-SP00",
      "NEXT    00 BANANA    3",
      "AT-END  10",
      "PREV    00",  // holding an A, backwards from the end
      "PREVIOUS00 CRANBERRY 8",
      "PREVIOUS00 BANANA    3",
      "PREVIOUS00 APRICOT   2",
      "AT-START10",
      "BAD-PAT 23",  // the pattern does not compile
      "PLAIN   00",
      "NEXT    00 APRICOT   2",
      "NEXT    00 BANANA    3",
      "NEXT    00 BLUEBERRY 4",
      "NEXT    00 CHERRY    7",
      "NEXT    00 CRANBERRY 8",
      "NEXT    00 apple     1",
      "AT-END  10",
  };
  EXPECT_EQ(Lines(r.out), expected) << r.err;
}

// The file holds its keys in EBCDIC: the pattern's characters are converted with them.
TEST_F(PatternProgramTest, StartByKeyPatternOnAnEbcdicFile) {
  const zep::test::ProgramResult r = Run({"PSTARTEBC"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::vector<std::string> expected = {
      "WRITE   00",
      "WRITE   00",
      "WRITE   00",
      "WRITE   00",
      "WRITE   00",
      "WRITE   00",
      "B-FIRST 00",
      "NEXT    00 BANANA    3",
      "NEXT    00 BLUEBERRY 4",
      "AT-END  10",
      "RANGE   00",  // I to J in the program's code set: not "}"
      "NEXT    00 JUJUBE    5",
      "AT-END  10",
      "LOWER   00",
      "NEXT    00 apple     1",
      "AT-END  10",
  };
  EXPECT_EQ(Lines(r.out), expected) << r.err;
  // Records and keys are stored in EBCDIC (Python's cp037 of "BANANA" and "JUJUBE"), never as
  // the program wrote them.
  std::ifstream in(dir_ / "FRUITS.IDX", std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string hex : {"c2c1d5c1d5c1", "d1e4d1e4c2c5"}) {
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_NE(stored.find(bytes), std::string::npos) << hex;
  }
  EXPECT_EQ(stored.find("JUJUBE"), std::string::npos);
}

}  // namespace
