// The request document and what it is made from: form text, cookies, element names, text made
// valid for XML, posted XML documents refused or normalised, the parameter lists of tags; each
// document written is read back by xmllint.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "tests/web/handler/fake_request.h"
#include "tests/web/scratch_directory.h"
#include "web/handler/request_handler.h"
#include "web/handler/request_xml.h"
#include "web/handler/session_parms.h"

namespace zep::web {
namespace {

// Judged by the exit status alone, so a machine without xmllint fails these tests too. The scratch
// directory goes away on return.
bool XmllintAccepts(const std::string& document) {
  testing::ScratchDirectory dir;
  std::string file = dir.Write("doc.xml", document);
  return std::system(("xmllint --noout " + file + " 2>/dev/null").c_str()) == 0;
}

// xmllint's reading of one XPath expression over the document.
std::string XPath(const std::string& document, const std::string& expression) {
  testing::ScratchDirectory dir;
  std::string file = dir.Write("doc.xml", document);
  // The expression stands in single quotes for the shell and therefore must not contain one. The
  // expressions in this file use double quotes for their strings.
  std::string command = "xmllint --xpath '" + expression + "' " + file + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  // Drops the one line end that xmllint may add to its result. An expression that fails gives an
  // empty string, just like one that finds empty text.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(RequestXml, FormTextAndCookies) {
  using Pairs = NameValues;
  struct Case {
    const char* text;
    Pairs pairs;
  };
  // The text is split before it is decoded: in %41=%3D the encoded equals sign becomes the value
  // and doesn't separate anything. A name without "=" gets an empty value, and the empty piece in
  // "flag&&c=" is skipped.
  const Case forms[] = {
      {"", {}},
      {"a=1&b=x+y%21", {{"a", "1"}, {"b", "x y!"}}},
      {"city=Z%C3%BCrich", {{"city", "Z\xC3\xBCrich"}}},
      {"flag&&c=", {{"flag", ""}, {"c", ""}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},  // escapes that are not two digits stay
      {"%41=%3D", {{"A", "="}}},
  };
  for (const Case& c : forms) EXPECT_EQ(ParseFormText(c.text), c.pairs) << c.text;
  // Only the first "=" separates, so x=1=2 keeps "1=2" as its value. Blanks before a name and
  // empty pieces are dropped.
  EXPECT_EQ(ParseCookieHeader("VORIRE=abc; theme=dark;  x=1=2 ;;"),
            (Pairs{{"VORIRE", "abc"}, {"theme", "dark"}, {"x", "1=2"}}));
}

TEST(RequestXml, ElementNamesAndCleanText) {
  struct Name {
    const char* name;
    bool valid;
  };
  // Stricter than XML itself, which allows letters such as \xC3\xA4 in names: only ASCII is
  // accepted, and the colon is refused because it would read as a namespace prefix.
  const Name names[] = {{"city", true},  {"_a.b-c9", true}, {"", false},    {"9lives", false},
                        {"a b", false},  {"a<b", false},    {"a:b", false}, {"-x", false},
                        {"\xC3\xA4", false}};
  for (const Name& n : names) EXPECT_EQ(IsXmlElementName(n.name), n.valid) << n.name;

  const std::string fffd = "\xEF\xBF\xBD";
  struct Text {
    std::string in, out;
  };
  // Each byte that can't stay is replaced by a U+FFFD of its own, so the number of marks tells how
  // many bytes were bad: a three-byte surrogate gives three, a character cut after two bytes gives
  // two. The string with the zero byte needs its length of 3 given, or it would end at "a".
  const Text texts[] = {
      {"plain\ttab\r\nlines", "plain\ttab\r\nlines"},
      {"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80", "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), "a" + fffd + "b"},
      {"bell\x07", "bell" + fffd},
      {"latin1 \xFC!", "latin1 " + fffd + "!"},
      {"cut \xE2\x82", "cut " + fffd + fffd},
      {"overlong \xC0\xAF", "overlong " + fffd + fffd},
      {"surrogate \xED\xA0\x80", "surrogate " + fffd + fffd + fffd},
      {"\xEF\xBF\xBE", fffd + fffd + fffd},  // U+FFFE is no XML character
  };
  for (const Text& t : texts) {
    EXPECT_EQ(CleanXmlText(t.in), t.out) << t.in;
    // Lets an independent parser confirm that what remains is valid inside a document.
    EXPECT_TRUE(XmllintAccepts("<a><![CDATA[" + CleanXmlText(t.in) + "]]></a>")) << t.in;
  }
}

TEST(RequestXml, PostedDocuments) {
  struct Case {
    const char* body;
    bool accepted;
    const char* contains;  // in the normalised text
  };
  // Any DOCTYPE is refused, even one that declares nothing, so neither the entity for a local file
  // nor the external DTD gets a chance to be loaded. An accepted text keeps its escapes: &amp;
  // stays &amp;.
  const Case cases[] = {
      {"<?xml version=\"1.0\"?><order id=\"7\"><item>a &amp; b</item></order>", true, "<item>a &amp; b</item>"},
      {"<a xmlns=\"urn:x\"><b/></a>", true, "<b/>"},
      {"<a>\xC3\xBC</a>", true, "<a>\xC3\xBC</a>"},
      {"<a><b></a>", false, nullptr},
      {"not xml", false, nullptr},
      {"", false, nullptr},
      {"<!DOCTYPE a><a/>", false, nullptr},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", false, nullptr},
      {"<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/x.dtd\"><a/>", false, nullptr},
      {"<a>&undefined;</a>", false, nullptr},
  };
  for (const Case& c : cases) {
    std::string text, error;
    EXPECT_EQ(NormalizeXml(c.body, &text, &error), c.accepted) << c.body << ": " << error;
    if (c.accepted) {
      EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    } else {
      // A refusal must always give a reason.
      EXPECT_FALSE(error.empty()) << c.body;
    }
    // The text would hold this if the entity in the table had pulled in the password file.
    EXPECT_EQ(text.find("root:"), std::string::npos);
  }
}

TEST(RequestXml, TheDocumentReadsBack) {
  platform::ComPtr<FakeRequest> request(new FakeRequest());
  // A variable missing from this map counts as not supplied, while AUTH_TYPE is supplied but
  // empty. The two are told apart below.
  request->variables = {{"HTTP_COOKIE", "VORIRE=abc; n\xC3\xA4me=]]>x"},
                        {"REQUEST_METHOD", "POST"},
                        {"AUTH_TYPE", ""},
                        {"AUTH_PASSWORD", "secret"},
                        {"HTTP_AUTHORIZATION", "Basic c2VjcmV0"},
                        {"HTTP_USER_AGENT", "agent \x01\xFF"}};
  // The parameter q decodes to <]]>. Like the form field and the cookie with "]]>", it would break
  // the document if it were put into a CDATA section unchanged.
  request->query = "__xmlexch=ab12&q=%3C%5D%5D%3E";
  StringStream stream;
  XmlTextWriter writer(&stream);
  WriteRequestDocument(writer, request.get(), nullptr, {{"city", "Z\xC3\xBCrich"}, {"note", "a]]>b"}, {"empty", ""}});
  const std::string& doc = stream.text;
  // Stops here if the document isn't well-formed, as each XPath result below would then be empty.
  ASSERT_TRUE(XmllintAccepts(doc)) << doc;
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><zep:request xmlns:zep=", 0), 0u) << doc;
  struct Read {
    const char* xpath;
    std::string value;
  };
  // Presence is checked with count(), since string() gives "" both for an empty element and for
  // none at all.
  const Read reads[] = {
      {"string(//zep:content/city)", "Z\xC3\xBCrich"},
      {"string(//zep:content/note)", "a]]>b"},
      {"count(//zep:content/empty)", "1"},
      {"string(//zep:cookie[@name=\"VORIRE\"])", "abc"},
      // Attribute names are text of the process code page (Windows-1252): each byte of the
      // UTF-8 "\xC3\xA4" is a character of its own, written as a character reference.
      {"string(//zep:cookie[2]/@name)", "n\xC3\x83\xC2\xA4me"},
      {"string(//zep:cookie[2])", "]]>x"},
      {"string(//zep:query-param[@name=\"q\"])", "<]]>"},
      {"string(//zep:server-variable[@name=\"REQUEST_METHOD\"])", "POST"},
      {"count(//zep:server-variable[@name=\"AUTH_TYPE\"])", "1"},  // supplied, empty
      {"count(//zep:server-variable[@name=\"URL\"])", "0"},        // not supplied
      {"count(//zep:server-variable[@name=\"AUTH_PASSWORD\"])", "0"},
      {"count(//zep:server-variable[@name=\"HTTP_AUTHORIZATION\"])", "0"},
      {"string(//zep:server-variable[@name=\"HTTP_USER_AGENT\"])", "agent \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Read& r : reads) {
    // A replacement no longer contains the prefixed name, so the inner loop ends. A position such
    // as [2] still counts among the cookies only, because the name test is applied before it.
    std::string xpath = std::string(r.xpath);
    // xmllint needs the prefix bound: the local names serve.
    for (auto [from, to] : {std::pair<const char*, const char*>{"zep:content", "*[local-name()=\"content\"]"},
                            {"zep:cookie", "*[local-name()=\"cookie\"]"},
                            {"zep:query-param", "*[local-name()=\"query-param\"]"},
                            {"zep:server-variable", "*[local-name()=\"server-variable\"]"}})
      for (size_t at; (at = xpath.find(from)) != std::string::npos;) xpath.replace(at, std::strlen(from), to);
    EXPECT_EQ(XPath(doc, xpath), r.value) << r.xpath;
  }
  // The whole document is searched, so the credentials can't appear under some other name either.
  EXPECT_EQ(doc.find("secret"), std::string::npos);
  EXPECT_EQ(doc.find("c2VjcmV0"), std::string::npos);
}

TEST(RequestXml, TagParameterLists) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    bool valid;
    Pairs pairs;
  };
  // Quotes are kept on a name standing alone, as with 'a,b', but removed from a value. SUBSTITUTE
  // and MATCH take the character after "=" as their delimiter, and commas between delimiters
  // belong to the value: /,/;/ is one value. Empty entries are skipped, while text behind a
  // closing quote or a quote left open makes the whole list invalid.
  const Case cases[] = {
      {"OnExit = page.srf ", true, {{"OnExit", "page.srf"}}},
      {"'a,b', TOUPPER", true, {{"'a,b'", ""}, {"TOUPPER", ""}}},
      {"x, SUBSTITUTE=/,/;/", true, {{"x", ""}, {"SUBSTITUTE", "/,/;/"}}},
      {"x, MATCH=|a,b|, y", true, {{"x", ""}, {"MATCH", "|a,b|"}, {"y", ""}}},
      {"a=\"q, r\", b='s'", true, {{"a", "q, r"}, {"b", "s"}}},
      {"a,,b", true, {{"a", ""}, {"b", ""}}},
      {"", true, {}},
      {"'quoted' extra, b", false, {}},
      {"'unclosed", false, {}},
  };
  for (const Case& c : cases) {
    std::string block;
    HTTP_CODE code = ParseParameterList(c.text, &block);
    EXPECT_EQ(code == HTTP_SUCCESS, c.valid) << c.text;
    if (!c.valid) {
      EXPECT_EQ(code, MakeHttpCode(500, 10)) << c.text;
      // After a failure the block isn't looked at.
      continue;
    }
    ParameterPairs read = ReadParameterBlock(block);
    EXPECT_TRUE(read.valid);
    // The display text is the list exactly as it was written, outer blanks included. Only the
    // pairs are trimmed.
    EXPECT_EQ(read.display, c.text);
    EXPECT_EQ(read.pairs, c.pairs) << c.text;
  }
}

}  // namespace
}  // namespace zep::web
