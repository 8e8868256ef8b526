// The text writer and the HTML escape: what a reader of the XML gets back (checked with
// xmllint), the CDATA split, attribute references, indentation and the escape's line breaks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/run_program.h"
#include "tests/web/scratch_directory.h"
#include "web/handler/xml_text_writer.h"

namespace zep::web {
namespace {

// xmllint's answer without the line end it ends with.
std::string XmllintAnswer(const std::string& command) {
  std::string out = zep::test::CommandOutput(command);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(XmlTextWriter, AReaderRecoversTextAndAttributes) {
  struct Case {
    std::string text;
    std::string attribute;
  };
  const Case cases[] = {
      {"a]]>b", "plain"},
      {"]]>]]>", "<&>\"'"},
      {"x]]", "tab\there"},
      {"if a < b && c > d", "line\nend"},
      {"]]]>", "]]>"},
  };
  testing::ScratchDirectory scratch;
  for (const auto& c : cases) {
    StringStream stream;
    XmlTextWriter writer(&stream);
    ASSERT_EQ(writer.WriteElement("v", &c.text, {{"a", c.attribute.c_str()}}), platform::S_OK);
    std::string file = scratch.Write("doc.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + stream.text);
    EXPECT_EQ(XmllintAnswer("xmllint --nonet --xpath 'string(/v)' " + file), c.text) << stream.text;
    EXPECT_EQ(XmllintAnswer("xmllint --nonet --xpath 'string(/v/@a)' " + file), c.attribute) << stream.text;
  }
}

TEST(XmlTextWriter, CdataAndAttributeForms) {
  struct TextCase {
    const char* text;
    bool check;
    const char* written;
  };
  const TextCase texts[] = {
      {"a]]>b", false, "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"Ab-9_z", true, "Ab-9_z"},
      {"Ab-9_z", false, "<![CDATA[Ab-9_z]]>"},
      {"a b", true, "<![CDATA[a b]]>"},
      {"", true, ""},
      {"", false, ""},
  };
  for (const auto& c : texts) {
    StringStream stream;
    XmlTextWriter writer(&stream);
    EXPECT_EQ(writer.WriteText(c.text, c.check), platform::S_OK);
    EXPECT_EQ(stream.text, c.written) << c.text;
  }

  struct AttributeCase {
    const char* value;
    const char* written;
  };
  const AttributeCase attributes[] = {
      {"caf\xE9", " n=\"caf&#x00E9;\""},
      {"\x80", " n=\"&#x20AC;\""},
      {"a&b<c>d\"e'f", " n=\"a&amp;b&lt;c&gt;d&quot;e&apos;f\""},
      {"\x01~\x7F", " n=\"&#x0001;~&#x007F;\""},
  };
  for (const auto& c : attributes) {
    StringStream stream;
    XmlTextWriter writer(&stream);
    writer.WriteAttribute("n", c.value);
    EXPECT_EQ(stream.text, c.written) << c.value;
  }
}

TEST(XmlTextWriter, ElementsAndIndentation) {
  StringStream stream;
  XmlTextWriter writer(&stream);
  std::string empty;
  writer.WriteElement("e", nullptr, {{"a", "1"}, {"b", nullptr}});
  writer.WriteElement("f", &empty);
  EXPECT_EQ(stream.text, "<e a=\"1\" b=\"\"/><f></f>");

  StringStream pretty;
  XmlTextWriter indented(&pretty);
  indented.SetPrettyPrint(true);
  indented.Indent(1);
  std::string lines = "one\r\n\ntwo";
  indented.WriteElement("t", &lines);
  EXPECT_EQ(pretty.text, "\t<t>\n\t\t<![CDATA[one]]>\n\t\t<![CDATA[two]]>\n\t</t>");
  EXPECT_EQ(indented.IndentLevel(), 1);

  StringStream named;
  XmlTextWriter variables(&named);
  variables.SetPrettyPrint(true);
  auto lookup = [](const char* name, std::string* value) {
    if (std::string(name) != "HTTPS") return false;
    *value = "off";
    return true;
  };
  variables.WriteNamedElement(lookup, "var", "HTTPS", nullptr);
  variables.WriteNamedElement(lookup, "var", "MISSING", nullptr);
  std::string given = "x";
  variables.WriteNamedElement(lookup, "var", "MISSING", &given);
  EXPECT_EQ(named.text, "<var name=\"HTTPS\"><![CDATA[off]]></var>\n<var name=\"MISSING\"><![CDATA[x]]></var>\n");

  StringStream spaced;
  XmlTextWriter words(&spaced);
  words.WriteSpaced("a");
  words.WriteSpaced(" b");
  words.WriteSpaced("");
  EXPECT_EQ(spaced.text, " a b");

  XmlTextWriter detached;
  EXPECT_EQ(detached.Write("x"), platform::E_FAIL);
  EXPECT_EQ(writer.Write(nullptr), platform::E_FAIL);
}

TEST(XmlTextWriter, Utf16Output) {
  StringStream stream;
  XmlTextWriter writer(&stream);
  writer.SetUtf16(true);
  writer.Write("A\xE9\x80");
  EXPECT_EQ(stream.text, std::string("A\0\xE9\0\xAC\x20", 6));
}

TEST(HtmlEscape, EntitiesAndLineBreaks) {
  struct Case {
    const char* text;
    bool convert;
    bool drop;
    const char* escaped;
  };
  const Case cases[] = {
      {"x\n\n", true, true, "x"},
      {"x\n\n", true, false, "x<br />\n<br />\n"},
      {"a\nb", true, true, "a<br />\nb"},
      {"a\nb", false, true, "a\nb"},
      {"<a & b>", false, false, "&lt;a &amp; b&gt;"},
      {"\"q\"", true, true, "\"q\""},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.text, c.convert, c.drop), c.escaped) << c.text;
}

}  // namespace
}  // namespace zep::web
