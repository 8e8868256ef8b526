// The request handler's utilities: scanners, decimals, paths, URLs and the pattern
// substitution with its numbered errors.
#include <gtest/gtest.h>

#include <thread>

#include <cstdlib>
#include <string>

#include "web/handler/handler_utilities.h"

namespace zep::web {
namespace {

TEST(HandlerScanners, KeywordsTokensAndQuotes) {
  struct KeywordCase {
    const char* text;
    bool matches;
    const char* rest;
  };
  // Case does not matter, but the keyword must end where the word ends, so "ALLOW" is no match for
  // "ALL". The cursor moves only on a match and then stops right after the keyword.
  const KeywordCase keywords[] = {
      {"ALL,x", true, ",x"}, {"all", true, ""}, {"All ;", true, " ;"}, {"ALLOW", false, "ALLOW"}, {"AL", false, "AL"},
  };
  for (const auto& c : keywords) {
    const char* cursor = c.text;
    EXPECT_EQ(MatchKeyword(cursor, "ALL"), c.matches) << c.text;
    EXPECT_STREQ(cursor, c.rest) << c.text;
  }

  struct TokenCase {
    const char* text;
    const char* stops;
    const char* token;
    const char* rest;
  };
  // Leading blanks are skipped. With "," as the sole stop, blanks belong to the token, but those
  // at its end are trimmed, so "ab c ,def" gives "ab c" with the cursor on the comma. A tab ends
  // the token where a blank is a stop.
  const TokenCase tokens[] = {
      {"  abc def", nullptr, "abc", " def"},
      {"  abc,def", " ,", "abc", ",def"},
      {"ab c ,def", ",", "ab c", ",def"},
      {"ab\tc", " ;", "ab", "\tc"},
  };
  for (const auto& c : tokens) {
    const char* cursor = c.text;
    std::string token;
    EXPECT_TRUE(ReadToken(cursor, &token, c.stops)) << c.text;
    EXPECT_EQ(token, c.token) << c.text;
    EXPECT_STREQ(cursor, c.rest) << c.text;
  }

  struct QuotedCase {
    const char* text;
    const char* value;
    const char* rest;
  };
  // A doubled quote inside stands for one, with either kind of quote. Text without quotes is read
  // up to the next blank.
  const QuotedCase quoted[] = {
      {" \"a \"\"b\"\" c\" x", "a \"b\" c", " x"},
      {"'it''s'", "it's", ""},
      {"plain next", "plain", " next"},
  };
  for (const auto& c : quoted) {
    const char* cursor = c.text;
    std::string value;
    EXPECT_TRUE(ReadQuoted(cursor, &value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_STREQ(cursor, c.rest) << c.text;
  }

  // An identifier cannot start with a digit, even after leading blanks.
  const char* cursor = "  9abc";
  std::string name;
  EXPECT_FALSE(ReadIdentifier(cursor, &name));
  cursor = " _a_1 b";
  // The third argument names the extra characters that are allowed, here also at the start.
  EXPECT_TRUE(ReadIdentifier(cursor, &name, "_"));
  EXPECT_EQ(name, "_a_1");

  cursor = " {%tag x%} rest";
  std::string tag;
  EXPECT_TRUE(ReadEmbeddedTag(cursor, &tag));
  // The tag is returned with its delimiters, so a caller can pass it on unchanged.
  EXPECT_EQ(tag, "{%tag x%}");
  EXPECT_STREQ(cursor, " rest");
  // Without the percent sign it is no embedded tag, and the cursor stays where it was so that
  // another scanner can try.
  cursor = "{tag}";
  EXPECT_FALSE(ReadEmbeddedTag(cursor, &tag));
  EXPECT_STREQ(cursor, "{tag}");

  cursor = " 'a b' , next";
  EXPECT_EQ(ReadParameterValue(cursor), "a b");
  // Blanks between the value and the comma are consumed, but the comma itself is left for the
  // caller.
  EXPECT_STREQ(cursor, ", next");
  cursor = "v1,v2";
  EXPECT_EQ(ReadParameterValue(cursor), "v1");
  std::string longValue(5000, 'x');
  cursor = longValue.c_str();
  // A value keeps at most 4095 characters, yet the cursor passes the whole of it. The other 905
  // are dropped and do not turn up as the next parameter.
  EXPECT_EQ(ReadParameterValue(cursor).size(), 4095u);
  EXPECT_STREQ(cursor, "");

  std::string text = "  \"say \"\"hi\"\"\"";
  // Works in place and takes the leading blanks away with the quotes; false means that the text
  // had no quotes.
  EXPECT_TRUE(Unquote(&text));
  EXPECT_EQ(text, "say \"hi\"");
  text = "bare";
  EXPECT_FALSE(Unquote(&text));
}

TEST(HandlerNumbers, DecimalsAndMillis) {
  struct DecimalCase {
    const char* text;
    int32_t value;
    const char* error;  // the exception's message, or null
  };
  // Reading stops at the first character that is no digit, so " 42x" is 42. Both ends of the
  // 32-bit range are accepted. Empty text, a sign without digits and a number beyond the range
  // each have their own message, and the quoted value comes without its leading blanks.
  const DecimalCase cases[] = {
      {" 42x", 42, nullptr},
      {"-17", -17, nullptr},
      {"+2147483647", 2147483647, nullptr},
      {"-2147483648", INT32_MIN, nullptr},
      {"", 0, "A decimal value must be specified"},
      {"   ", 0, "A decimal value must be specified"},
      {"  +", 0, "The value \"+\" is not a valid positive number"},
      {"abc", 0, "The value \"abc\" is not a valid positive number"},
      {"99999999999", 0, "The value \"99999999999\" out of range"},
  };
  for (const auto& c : cases) {
    const char* cursor = c.text;
    if (c.error) {
      try {
        ReadDecimal(cursor, true);
        ADD_FAILURE() << c.text << " did not throw";
      } catch (const CKVException& error) {
        EXPECT_STREQ(error.what(), c.error);
        EXPECT_EQ(error.Result(), platform::E_FAIL);
      }
      // The throwing call may have moved the cursor, so the second reading starts from the text
      // again. With false the same errors yield 0, which a caller cannot tell from a real zero.
      cursor = c.text;
      EXPECT_EQ(ReadDecimal(cursor, false), 0) << c.text;
    } else {
      EXPECT_EQ(ReadDecimal(cursor, true), c.value) << c.text;
    }
  }

  struct NumericCase {
    const char* text;
    bool numeric;
    int32_t value;
  };
  // Unlike ReadDecimal, the whole text must be the number: blanks around it are fine, but "12a" is
  // refused. A number beyond 32 bits also counts as not numeric.
  const NumericCase numeric[] = {
      {" 12  ", true, 12}, {"-3", true, -3}, {"12a", false, 0}, {"", false, 0}, {"+", false, 0}, {"99999999999", false, 0},
  };
  for (const auto& c : numeric) {
    int32_t value = 0;
    EXPECT_EQ(IsNumericText(c.text, &value), c.numeric) << c.text;
    if (c.numeric) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }

  struct MillisCase {
    int64_t ms;
    const char* text;
  };
  // -5 is the telling case: its whole seconds are 0, which has no sign, so the minus must be
  // written separately to give "-0.005".
  const MillisCase millis[] = {{5, "0.005"}, {-1234, "-1.234"}, {0, "0.000"}, {123456, "123.456"}, {-5, "-0.005"}};
  for (const auto& c : millis) EXPECT_EQ(FormatMillis(c.ms), c.text) << c.ms;
}

TEST(HandlerPaths, ResolvePath) {
  ::setenv("HOMEDRIVE", "C:", 1);
  ::setenv("HOMEPATH", "\\Users\\me\\", 1);
  struct PathCase {
    const char* path;
    const char* base;
    const char* full;
  };
  // A drive or a leading separator makes the path stand on its own: "\\x" does not take the base's
  // drive, and "E:data" is left alone. Otherwise the base is put in front with a single separator
  // between. Quotes and a separator at the end are removed.
  const PathCase cases[] = {
      {"~/logs", "", "C:\\Users\\me\\logs"},
      {"sub\\", "D:\\app\\", "D:\\app\\sub"},
      {"\\x", "D:\\app", "\\x"},
      {"/var/x/", "D:\\app", "/var/x"},
      {"", "D:\\base", "D:\\base"},
      {"\"sub dir\"", "D:\\app", "D:\\app\\sub dir"},
      {"E:data", "D:\\app", "E:data"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePath(c.path, c.base), c.full) << c.path;
  ::unsetenv("HOMEDRIVE");
  // With one of the two variables unset the home directory is empty: HOMEPATH is still set here,
  // but it is not used either.
  EXPECT_EQ(ResolvePath("~/logs", ""), "\\logs");
  ::unsetenv("HOMEPATH");

  EXPECT_TRUE(IsRelativePath(""));
  EXPECT_TRUE(IsRelativePath("a/b"));
  EXPECT_FALSE(IsRelativePath("/a"));
  EXPECT_FALSE(IsRelativePath("\\a"));
  // A drive letter is enough to make a path not relative, even without a separator after the
  // colon.
  EXPECT_FALSE(IsRelativePath("c:x"));
}

// Relative references resolved against one base, as the general rules for URLs give them.
TEST(HandlerPaths, ResolveUrl) {
  const char* base = "http://a/b/c/d;p?q";
  struct UrlCase {
    const char* reference;
    const char* resolved;
  };
  // The reference replaces the base from the first part it names: "?y" keeps the path and "#s" the
  // query as well, while "//g" keeps the scheme alone. "g" takes the place of the last segment,
  // "d;p". With a scheme of its own, as in "https:x", the reference is the result.
  const UrlCase cases[] = {
      {"g", "http://a/b/c/g"},           {"./g", "http://a/b/c/g"},    {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},              {"//g", "http://g"},          {"?y", "http://a/b/c/d;p?y"},
      {"#s", "http://a/b/c/d;p?q#s"},    {"", "http://a/b/c/d;p?q"},   {"../g", "http://a/b/g"},
      {"../..", "http://a/"},            {".", "http://a/b/c/"},       {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"https:x", "https:x"},            {"g/./h/../i", "http://a/b/c/g/i"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveUrl(base, c.reference), c.resolved) << c.reference;
  // A base without a path gets the slash that must stand between host and path.
  EXPECT_EQ(ResolveUrl("http://a", "g"), "http://a/g");
  EXPECT_EQ(RequestDirectoryUrl("http://h/app/page.srf?x=1"), "http://h/app/");
}

TEST(HandlerRegex, PatternErrorsHaveTheirTexts) {
  struct ErrorCase {
    const char* pattern;
    const char* text;
  };
  // Braces make the numbered groups, counted from 0, so "{a}" has just \0 and \1 points at
  // nothing. A repeat over something that can match empty text is refused, since it could go round
  // without consuming a character.
  const ErrorCase cases[] = {
      {"(a", "A closing parenthesis was expected"},
      {"{a", "A closing brace was expected"},
      {"[ab", "A closing bracket was expected"},
      {"[]", "A range expression was empty"},
      {"{a}\\1", "A back reference was made to a group that did not exist"},
      {"[z-a]", "An invalid range was specified"},
      {"(a*)*", "A repeat operator (* or +) was applied to an expression that could be empty"},
      {"{b?}+", "A repeat operator (* or +) was applied to an expression that could be empty"},
      {"a)", "The input string was invalid"},
      {"*a", "The input string was invalid"},
      {"a\\", "The input string was invalid"},
  };
  for (const auto& c : cases) {
    std::string text = "abc";
    std::string error;
    int count = 0;
    // A bad pattern gives E_FAIL and a message, which sets it apart from a pattern that finds
    // nothing; the checks below make sure that text and count are untouched.
    EXPECT_EQ(RegexReplace(&text, c.pattern, "X", true, true, &count, &error), platform::E_FAIL) << c.pattern;
    EXPECT_EQ(error, c.text) << c.pattern;
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(count, 0);
  }
  // These are looked up by number, since none of the patterns above leads to them.
  EXPECT_EQ(RegexErrorText(1), "Insufficient memory");
  EXPECT_EQ(RegexErrorText(5), "An unspecified fatal error occurred");
}

TEST(HandlerRegex, ReplacesMatches) {
  struct ReplaceCase {
    const char* text;
    const char* pattern;
    bool global;
    bool caseSensitive;
    int result;
    const char* replaced;
    int count;
  };
  // The less usual rules: "a!b" is an a not followed by b, and the following character is not
  // consumed, so "ab ac" gives "ab #c". "+?" takes as little as it can, three matches in "aaa".
  // "\\z" and "\\w" take a whole run of digits or letters, "\\b" a run of blanks, and "\\q" a
  // string in either quote. Result 1 means no match.
  const ReplaceCase cases[] = {
      {"a1b22c", "\\d+", true, true, 0, "a#b#c", 2},
      {"a1b22c", "\\d+", false, true, 0, "a#b22c", 1},
      {"a1b22c", "\\z", true, true, 0, "a#b#c", 2},
      {"xABCx", "abc", false, false, 0, "x#x", 1},
      {"xABCx", "abc", false, true, 1, "xABCx", 0},
      {"ab ac", "a!b", true, true, 0, "ab #c", 1},
      {"say \"hi\" now", "\\q", false, true, 0, "say # now", 1},
      {"say 'hi' now", "\\q", false, true, 0, "say # now", 1},
      {"0x1F!", "\\h+", true, true, 0, "#x#!", 2},
      {"aab", "{a}\\0", false, true, 0, "#b", 1},
      {"abc a.c", "a\\.c", true, true, 0, "abc #", 1},
      {"abc", "a.c", true, true, 0, "#", 1},
      {"one  two", "\\b", true, true, 0, "one#two", 1},
      {"x9 y", "\\a\\a", true, true, 0, "# y", 1},
      {"cat dog", "(cat|dog)", true, true, 0, "# #", 2},
      {"ab12", "[a-b]+", true, true, 0, "#12", 1},
      {"ab12", "[^a-b]+", true, true, 0, "ab#", 1},
      {"line1\nline2", "\\n", true, true, 0, "line1#line2", 1},
      {"hello", "^h", true, true, 0, "#ello", 1},
      {"hello", "o$", true, true, 0, "hell#", 1},
      {"hello", "^e", true, true, 1, "hello", 0},
      {"aaa", "a+?", true, true, 0, "###", 3},
      {"{x}", "\\{x\\}", true, true, 0, "#", 1},
      {"word1 word2", "\\w", true, true, 0, "#1 #2", 2},
      {"ab", "\\c\\c", true, true, 0, "#", 1},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    std::string error;
    int count = 0;
    EXPECT_EQ(RegexReplace(&text, c.pattern, "#", c.global, c.caseSensitive, &count, &error), c.result)
        << c.pattern << " in " << c.text;
    EXPECT_EQ(text, c.replaced) << c.pattern;
    EXPECT_EQ(count, c.count) << c.pattern;
  }
}

// A pattern that would backtrack without end stops at the work limit: nothing is replaced.
TEST(HandlerRegex, RunawayPatternEndsAtItsLimit) {
  // Forty a's can be split into ones and twos in 165580141 ways, and the final b makes each of
  // them fail at "$", so plain backtracking would try them one after another.
  std::string text(40, 'a');
  text += 'b';
  std::string original = text;
  int count = 0;
  std::string error;
  // Reaching the limit is reported as no match and not as a pattern error.
  EXPECT_EQ(RegexReplace(&text, "^(a|aa)+$", "#", false, true, &count, &error), kRegexNoMatch);
  EXPECT_EQ(text, original);
}

TEST(HandlerPaths, CanonicalizeMergeAndUrlText) {
  struct Path {
    const char* in;
    const char* out;
  };
  // ".." above a root is dropped, with a drive as well, but in a relative path it must stay:
  // "a/../../b" is "../b". A path that cancels itself out becomes "." and not empty. Doubled
  // separators collapse, while one at the end is kept.
  const Path paths[] = {
      {"/a/./b/../c", "/a/c"},     {"/a/b/..", "/a"},         {"/..", "/"},
      {"/a/../../b", "/b"},        {"a/../../b", "../b"},     {"./x", "x"},
      {"C:\\app\\.\\sub\\..\\x", "C:\\app\\x"}, {"C:\\..\\y", "C:\\y"},
      {"/a//b/", "/a/b/"},         {".", "."},                {"a/..", "."},
  };
  for (const Path& p : paths) {
    std::string path = p.in;
    CanonicalizePath(&path);
    EXPECT_EQ(path, p.out) << p.in;
  }

  struct Merge {
    const char* url;
    std::string extra;
    const char* out;
    bool merged;
  };
  // An extra part starting with "#" replaces only the fragment; one starting with "?" replaces
  // query and fragment; an empty one removes both. The limit is 2048 characters including the "?":
  // 1 + 2047 is merged, 1 + 2048 is refused and the URL stays as it was.
  const Merge merges[] = {
      {"http://h/p?a=1#f", "#g", "http://h/p?a=1#g", true},  // query kept, fragment replaced
      {"http://h/p?a=1", "#g", "http://h/p?a=1#g", true},
      {"http://h/p?a=1#f", "?b=2", "http://h/p?b=2", true},
      {"http://h/p#f", "#g", "http://h/p#g", true},
      {"http://h/p", "?x=1#y", "http://h/p?x=1#y", true},
      {"http://h/p?a=1", "", "http://h/p", true},
      {"http://h/p?a=1", "?" + std::string(2047, 'x'), "", true},
      {"http://h/p?a=1", "?" + std::string(2048, 'x'), "http://h/p?a=1", false},
  };
  for (const Merge& m : merges) {
    std::string url = m.url;
    EXPECT_EQ(MergeExtraInfo(&url, m.extra), m.merged) << m.url << " " << m.extra.size();
    // The empty expected text marks the row with the longest accepted extra part, whose result is
    // built here.
    std::string expected = *m.out ? std::string(m.out) : "http://h/p" + m.extra;
    EXPECT_EQ(url, expected) << m.url << " " << m.extra.size();
  }
  EXPECT_EQ(UrlText("http://h/" + std::string(2075, 'a')).size(), 2084u);
  EXPECT_EQ(UrlText("http://h/" + std::string(2076, 'a')), "");

  // The length is passed explicitly because the bytes contain a zero. The round trip must keep
  // that zero and the values above 7F, so it cannot rely on a terminator or a character
  // conversion.
  std::string bytes("a\0\xFF\x80z", 5);
  platform::BSTR wide = WidenBytes(bytes);
  EXPECT_EQ(platform::SysStringByteLen(wide), 5u);
  EXPECT_EQ(NarrowChars(wide), bytes);
  // The string from WidenBytes belongs to the caller.
  platform::SysFreeString(wide);
  EXPECT_EQ(NarrowChars(nullptr), "");
}

TEST(HandlerValueVariables, Initializers) {
  struct Case {
    const char* text;
    int kind;
    const char* name;
    const char* value;
    bool numeric;
    int32_t number;
    const char* error;  // the message thrown, or null
    const char* rest;   // what the cursor points at afterwards
  };
  // The kind tells the form: 0 for a bare name, 1 for "()", 2 for "=" and -1 for text without "@",
  // which leaves the cursor alone. A parenthesis within quotes does not close the initializer.
  // 99999999999 does not fit 32 bits, so it is kept as text with numeric false.
  const Case cases[] = {
      {"@count", 0, "count", "", false, 0, nullptr, ""},
      {"  @my_var , x", 0, "my_var", "", false, 0, nullptr, ", x"},
      {"@n(42)", 1, "n", "42", true, 42, nullptr, ""},
      {"@n( -7 )", 1, "n", "-7", true, -7, nullptr, ""},
      {"@s('a)b')", 1, "s", "a)b", false, 0, nullptr, ""},
      {"@s=hello", 2, "s", "hello", false, 0, nullptr, ""},
      {"@s = \"two words\"", 2, "s", "two words", false, 0, nullptr, ""},
      {"@n=99999999999", 2, "n", "99999999999", false, 0, nullptr, ""},
      {"name", -1, "", "", false, 0, nullptr, "name"},
      {"@n(42", 0, "", "", false, 0, "\"n\" is invalid (ignored)\n", nullptr},
      {"@n(1)=2", 0, "", "", false, 0, "\"n\" must be initialized with either '()' or '=', but not both\n", nullptr},
      {"@n:3", 0, "", "", false, 0, "\"n\" can only be followed by an initializer: either '()' or '='\n", nullptr},
  };
  for (const Case& c : cases) {
    const char* cursor = c.text;
    ValueVariable variable;
    if (c.error) {
      try {
        ParseVariableInitializer(cursor, &variable);
        ADD_FAILURE() << c.text << " did not throw";
      } catch (const CKVException& e) {
        EXPECT_STREQ(e.what(), c.error) << c.text;
      }
      // After a throw neither the cursor nor the variable is checked, which is why these rows have
      // no rest.
      continue;
    }
    EXPECT_EQ(ParseVariableInitializer(cursor, &variable), c.kind) << c.text;
    EXPECT_STREQ(cursor, c.rest) << c.text;
    if (c.kind < 0) continue;
    EXPECT_EQ(variable.name, c.name) << c.text;
    EXPECT_EQ(variable.value, c.value) << c.text;
    EXPECT_EQ(variable.numeric, c.numeric) << c.text;
    EXPECT_EQ(variable.number, c.number) << c.text;
    // The parser does not assign a position; it is still -1 after each successful form.
    EXPECT_EQ(variable.position, -1);
  }
}

}  // namespace
}  // namespace zep::web

namespace zep::web {
namespace {

// The wait that keeps taking the thread's messages: which handle woke it, the quit message
// (posted again for the thread's loop), input that ends the wait when asked, the time-out.
TEST(PumpingWaitTest, HandlesMessagesAndTimeOuts) {
  platform::Event first(true, false), second(true, false);
  second.Set();
  uint32_t unlimited = 0;
  // The null entry is not counted: first is handle 0 and second is handle 1, so the result is an
  // index among the handles present.
  EXPECT_EQ(PumpingWait(WaitSet{nullptr, &first, &second}, &unlimited, false), 1);

  // A time-out of 0 waits until a handle is signalled, here by another thread.
  platform::Event late(false, false);
  std::thread signaller([&] { late.Set(); });
  uint32_t zero = 0;
  EXPECT_EQ(PumpingWait(WaitSet{&late}, &zero, false), 0);
  // The thread holds a reference to the event, so it has to finish before the event goes out of
  // scope.
  signaller.join();

  struct Case {
    const char* what;
    uint32_t posted;  // message posted before the wait (0 none)
    bool returnOnInput;
    HRESULT expected;
    bool quitStays;
  };
  const Case cases[] = {
      {"the quit message", platform::WM_QUIT, false, platform::E_ABORT, true},
      {"a posted message ends the wait when asked", platform::WM_USER, true, platform::E_PENDING, false},
      {"a posted message is taken, the wait goes on to its time-out", platform::WM_USER, false, platform::E_PENDING,
       false},
      {"nothing arrives: the time-out", 0, false, platform::E_PENDING, false},
  };
  for (const Case& c : cases) {
    // Nobody signals this handle, so just a message or the time-out can end the wait.
    platform::Event never(true, false);
    if (c.posted) platform::PostThreadMessage(platform::CurrentThreadId(), c.posted, 7, 0);
    // Must not be 0, which would mean no limit and hang the cases that end by time-out.
    uint32_t timeout = 5;
    EXPECT_EQ(PumpingWait(WaitSet{&never}, &timeout, c.returnOnInput), c.expected) << c.what;
    platform::Message left;
    // Takes the message off the queue as well as looking for it; a quit message left behind would
    // end the next case's wait.
    bool stays = platform::PeekMessage(left, true);
    EXPECT_EQ(stays, c.quitStays) << c.what;
    if (stays) {
      EXPECT_EQ(left.message, platform::WM_QUIT) << c.what;
    }
    // The time-out is also an output holding what remains, 0 once it has run out. When input ended
    // the wait the remainder depends on timing, so it is not checked.
    if (c.expected == platform::E_PENDING && !c.returnOnInput) {
      EXPECT_EQ(timeout, 0u) << c.what;
    }
  }
}

}  // namespace
}  // namespace zep::web
