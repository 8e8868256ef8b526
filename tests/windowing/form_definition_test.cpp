// The form-definition reader: hand-annotated fixtures (every byte's meaning beside it, so that a
// misreading the fixture builder shares with the reader still shows), the builder's forms read
// back at every layout, and damaged definitions refused without a crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/windowing/form_writer.h"
#include "windowing/form_definition.h"

namespace zep::kaz {
namespace {

using testing::FormSource;
using testing::OrderEntryForm;
using testing::WriteForm;

// Bytes from rows of hexadecimal pairs and quoted text ('...' is copied as it stands).
std::vector<uint8_t> Hex(std::initializer_list<const char*> rows) {
  std::vector<uint8_t> out;
  for (const char* row : rows) {
    for (const char* p = row; *p != 0;) {
      if (*p == ' ') {
        ++p;
      } else if (*p == '\'') {
        for (++p; *p != '\''; ++p) out.push_back(static_cast<uint8_t>(*p));
        ++p;
      } else {
        out.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
      }
    }
  }
  return out;
}

// A .kfd file of version 870 with one edit box.
std::vector<uint8_t> File870() {
  return Hex({
      "03 66",                          // 0 version 870
      "00 00",                          // 2 reserved
      "00 01",                          // 4 one object
      "10 CF 00 00",                    // 6 style WS_VISIBLE | WS_OVERLAPPEDWINDOW
      "00 00 01 00",                    // 10 extended style WS_EX_WINDOWEDGE
      "80 00 00 0F",                    // 14 background: system colour 15
      "FF FF",                          // 18 left -1 (centred)
      "00 14",                          // 20 top 20
      "00 C8",                          // 22 width 200
      "00 64",                          // 24 height 100
      "00 01",                          // 26 menu flag set
      "00 00",                          // 28 designer version: the form's
      "00 01",                          // 30 one font
      "00 01",                          // 32 one colour
      "00 01",                          // 34 form flags: DialogMotion
      "00 02 'F1'",                     // 36 form name
      "00 05 'Hello'",                  // 40 caption
      "00 01 ' '",                      // 47 Tag: one blank reads as empty
      "00 00",                          // 50 icon file: none
      "00 01",                          // 52 Alt-key mode 1
      "00 00 7F 00",                    // 54 cursor 32512
      "00 01",                          // 58 event-table switch on
      "00 01",                          // 60 one event-table entry
      "01 11 00 02 FF FE 00 00 00 00",  // 62 WM_COMMAND, kind 2 value -2, kind 0 value 0
      "FF FF",                          // 72 menu: no items, the level word that ends it
      "00 05 'Arial'",                  // 74 font face
      "FF F4",                          // 81 height -12
      "00 00 00 01 00 00",              // 83 italic 0, underline 1, strike-out 0
      "01 90",                          // 89 weight 400
      "00 00 00 00 00 00 00 00 00 22",  // 91 charset .. pitch and family 0x22
      "00 FF 00 00",                    // 101 colour 1: blue
      "00 00",                          // 105 background picture: none
      "00 00",                          // 107 not modal
      "00 01",                          // 109 key preview on
      "00 01 FF FF",                    // 111 parent table: one entry, the form
      "00 00 00 5D",                    // 115 record length 93
      "00 00",                          // 119 type: standard control
      "00 0A 00 0C 00 50 00 16",        // 121 left 10, top 12, width 80, height 22
      "00 65",                          // 129 identifier 101
      "00 00",                          // 131 tab-order index 0
      "00 04 'ED-1'",                   // 133 control name
      "00 02 'hi'",                     // 139 text
      "00 01",                          // 143 ToolTipEnabled
      "00 03 'Tip'",                    // 145 ToolTipText
      "00 00",                          // 150 Tag
      "50 80 00 80",                    // 152 WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL
      "00 00 02 00",                    // 156 WS_EX_CLIENTEDGE
      "00 04 'Edit'",                   // 160 class
      "00 00",                          // 166 not transparent
      "00 01 00 00 00 00",              // 168 one element, steps 0, 0
      "00 01 00 00",                    // 174 font 1, no colours
      "00 00",                          // 178 3-D flag
      "00 0A",                          // 180 at most 10 characters
      "00 00",                          // 182 not numeric
      "00 0A '8,,16 0;24'",             // 184 tab stops
      "00 01",                          // 196 select all on focus
      "00 00",                          // 198 no right button
      "00 02 00 03 'one' 00 03 'two'",  // 200 two lines
  });                                   // 212 end
}

// Program data of version 500 (without the fields at offsets 2 and 10) with one raw object.
std::vector<uint8_t> Program500() {
  return Hex({
      "01 F4",                          // 0 version 500
      "00 01",                          // 2 one object (normalised offset 4)
      "00 CF 00 00",                    // 4 style WS_OVERLAPPEDWINDOW (6)
      "00 FF FF FF",                    // 8 background white (14)
      "00 0A 00 0A 01 2C 00 C8",        // 12 left 10, top 10, width 300, height 200 (18)
      "00 00",                          // 20 no menu (26)
      "00 00",                          // 22 designer version (28)
      "00 00 00 00",                    // 24 no fonts, no colours (30)
      "00 00",                          // 28 form flags (34)
      "00 03 'Old'",                    // 30 caption (no form name before 840, no Tag before 660)
      "00 00",                          // 35 icon file
      "AB CD",                          // 37 not read (500-669)
      "00 02",                          // 39 Alt-key mode 2
      "00 00 00 00",                    // 41 event table off, no entries (no cursor before 520)
      "00 00",                          // 45 background picture
      "00 01",                          // 47 modal (no key preview before 861)
      "00 03",                          // 49 raw object (no parent table, no length before 580)
      "00 05 00 06 00 64 00 32",        // 51 left 5, top 6, width 100, height 50
      "00 0B 00 00",                    // 59 identifier 11, tab-order index 0 (no name before 710)
      "00 01 00 00 00 FF 00 00 00 02",  // 63 pen: red, style 0, width 2
      "00 00",                          // 73 no brush
      "00 05 'RRect'",                  // 75 shape
      "00 08 AB CD",                    // 82 corner 8, 2 bytes not read
      "00 01 FF FF",                    // 86 old parent table: the form
  });                                   // 90 end
}

FormDefinition Read(const std::vector<uint8_t>& stored, bool fromFile) {
  FormDefinition f;
  std::string error;
  EXPECT_TRUE(ReadFormDefinition(NormaliseFormDefinition(stored.data(), stored.size(), fromFile), f, error)) << error;
  return f;
}

TEST(FormDefinition, AnnotatedFileOfVersion870) {
  std::vector<uint8_t> bytes = File870();
  ASSERT_EQ(bytes.size(), 212u);
  FormDefinition f = Read(bytes, true);
  const FormHeader& h = f.header;
  EXPECT_EQ(h.version, 870);
  EXPECT_EQ(f.DesignerVersion(), 870);
  EXPECT_EQ(h.style, 0x10CF0000u);
  EXPECT_EQ(h.exStyle, 0x100u);
  EXPECT_EQ(h.background, 0x8000000Fu);
  EXPECT_EQ(h.left, -1);
  EXPECT_EQ(h.width, 200);
  EXPECT_EQ(h.formFlags, 1);
  EXPECT_EQ(f.name, "F1");
  EXPECT_EQ(f.caption, "Hello");
  EXPECT_EQ(f.tag, "");
  EXPECT_EQ(f.altKeyMode, 1);
  EXPECT_EQ(f.cursor, 32512u);
  ASSERT_EQ(f.eventTable.size(), 1u);
  EXPECT_EQ(f.eventTable[0].message, 0x111);
  EXPECT_EQ(f.eventTable[0].value1, -2);
  EXPECT_TRUE(f.menu.empty());
  ASSERT_EQ(f.fonts.size(), 1u);
  EXPECT_EQ(f.fonts[0].face, "Arial");
  EXPECT_EQ(f.fonts[0].height, -12);
  EXPECT_EQ(f.fonts[0].underline, 1);
  EXPECT_EQ(f.fonts[0].weight, 400);
  EXPECT_EQ(f.fonts[0].pitchAndFamily, 0x22);
  EXPECT_EQ(f.colours, std::vector<uint32_t>{0x00FF0000});
  EXPECT_EQ(f.keyPreview, 1);
  ASSERT_EQ(f.objects.size(), 1u);
  const FormObject& o = f.objects[0];
  EXPECT_EQ(o.parent, -1);
  EXPECT_EQ(o.id, 101);
  EXPECT_EQ(o.left, 10);
  EXPECT_EQ(o.height, 22);
  const StdControl& c = o.control;
  EXPECT_EQ(c.name, "ED-1");
  EXPECT_EQ(c.text, "hi");
  EXPECT_EQ(c.toolTipText, "Tip");
  EXPECT_EQ(c.style, 0x50800080u);
  EXPECT_EQ(c.exStyle, 0x200u);
  EXPECT_EQ(c.className, "Edit");
  EXPECT_EQ(c.count, 1);
  ASSERT_TRUE(c.data.fontColour.has_value());
  EXPECT_EQ(c.data.fontColour->fontIndex, 1);
  EXPECT_EQ(c.data.maxChars, 10);
  EXPECT_EQ(c.data.tabStops, "8,,16 0;24");
  EXPECT_EQ(TabStopValues(*c.data.tabStops), (std::vector<int32_t>{8, 16, 24}));
  EXPECT_EQ(c.data.selectAllOnFocus, 1);
  EXPECT_EQ(c.data.lineCount, 2);
  EXPECT_EQ(c.data.lines, (std::vector<std::string>{"one", "two"}));
}

TEST(FormDefinition, AnnotatedProgramDataOfVersion500) {
  std::vector<uint8_t> bytes = Program500();
  ASSERT_EQ(bytes.size(), 90u);
  std::vector<uint8_t> normal = NormaliseFormDefinition(bytes.data(), bytes.size(), false);
  ASSERT_EQ(normal.size(), 96u);  // six bytes longer
  FormDefinition f = Read(bytes, false);
  EXPECT_EQ(f.header.version, 500);
  EXPECT_EQ(f.header.objectCount, 1);
  EXPECT_EQ(f.header.style, 0x00CF0000u);
  EXPECT_EQ(f.header.exStyle, 0u);  // the inserted field reads as 0
  EXPECT_EQ(f.header.background, 0x00FFFFFFu);
  EXPECT_EQ(f.header.height, 200);
  EXPECT_EQ(f.caption, "Old");
  EXPECT_EQ(f.altKeyMode, 2);
  EXPECT_EQ(f.modal, 1);
  ASSERT_EQ(f.objects.size(), 1u);
  const FormObject& o = f.objects[0];
  EXPECT_EQ(o.type, 3);
  EXPECT_EQ(o.id, 11);
  EXPECT_EQ(o.width, 100);
  EXPECT_EQ(o.raw.penColour, 0xFFu);
  EXPECT_EQ(o.raw.penWidth, 2);
  EXPECT_EQ(o.raw.brushFlag, 0);
  EXPECT_EQ(o.raw.shape, "RRect");
  EXPECT_EQ(o.raw.corner, 8);
  EXPECT_EQ(o.parent, -1);
}

// The builder's order-entry form read back from every layout: the same objects, texts, menu
// and parents, with only the fields each version holds.
TEST(FormDefinition, TheBuilderFormReadsBackAtEveryLayout) {
  struct Case {
    uint16_t version;
    FormSource source;
  } cases[] = {{400, FormSource::kProgramData}, {459, FormSource::kProgramData}, {500, FormSource::kProgramData},
               {579, FormSource::kProgramData}, {580, FormSource::kProgramData}, {630, FormSource::kProgramData},
               {631, FormSource::kProgramData}, {669, FormSource::kProgramData}, {670, FormSource::kProgramData},
               {700, FormSource::kProgramData}, {864, FormSource::kProgramData}, {865, FormSource::kProgramData},
               {865, FormSource::kFile},        {868, FormSource::kFile},        {870, FormSource::kFile}};
  for (const Case& c : cases) {
    FormDefinition written = OrderEntryForm(c.version);
    std::vector<uint8_t> bytes = WriteForm(written, c.source);
    FormDefinition f = Read(bytes, c.source == FormSource::kFile);
    SCOPED_TRACE(c.version);
    EXPECT_EQ(f.header.version, c.version);
    EXPECT_EQ(f.header.width, 420);
    EXPECT_EQ(f.caption, "Order entry");
    EXPECT_EQ(f.name, c.version >= 840 ? "ORDERS" : "");
    ASSERT_EQ(f.menu.size(), 2u);
    ASSERT_EQ(f.menu[0].items.size(), 3u);
    EXPECT_EQ(f.menu[0].items[2].text, "E&xit");
    EXPECT_EQ(f.menu[0].items[2].accelerator.key, 'X');
    EXPECT_EQ(f.menu[1].text, "&Help");
    ASSERT_EQ(f.objects.size(), written.objects.size());
    for (size_t i = 0; i < f.objects.size(); ++i) {
      const FormObject& a = f.objects[i];
      const FormObject& b = written.objects[i];
      EXPECT_EQ(a.type, b.type) << i;
      EXPECT_EQ(a.id, b.id) << i;
      EXPECT_EQ(a.left, b.left) << i;
      EXPECT_EQ(a.control.text, b.control.text) << i;
      EXPECT_EQ(a.control.className, b.control.className) << i;
      EXPECT_EQ(a.control.style, b.control.style) << i;
      EXPECT_EQ(a.parent, b.parent) << i;
    }
    EXPECT_EQ(f.objects[2].control.count, c.version >= 460 ? 2 : 1);
    EXPECT_EQ(f.objects[3].control.data.items.items.size(), c.version >= 670 ? 3u : 0u);
    EXPECT_EQ(f.objects[9].control.data.cancel, c.version >= 700 ? 1 : 0);
    EXPECT_EQ(f.objects[10].control.data.pages.size(), 2u);
    EXPECT_EQ(f.objects[11].control.data.sections.size(), 2u);
    EXPECT_EQ(f.objects[14].raw.shape, "Rect");
  }
}

// Every cut of a definition is refused as corrupt (never read past its end), and so are counts
// that the bytes cannot hold.
TEST(FormDefinition, DamagedDefinitionsAreRefused) {
  struct Source {
    const char* what;
    std::vector<uint8_t> bytes;
    bool fromFile;
  } sources[] = {{"file 870", File870(), true},
                 {"program 500", Program500(), false},
                 {"order entry 870", WriteForm(OrderEntryForm(870), FormSource::kFile), true},
                 {"order entry 600", WriteForm(OrderEntryForm(600), FormSource::kProgramData), false}};
  for (const Source& s : sources) {
    for (size_t n = 0; n < s.bytes.size(); ++n) {
      std::vector<uint8_t> normal = NormaliseFormDefinition(s.bytes.data(), n, s.fromFile);
      FormDefinition f;
      std::string error;
      EXPECT_FALSE(ReadFormDefinition(normal, f, error)) << s.what << " cut at " << n;
      EXPECT_EQ(error, kCorruptFormDefinition) << s.what << " cut at " << n;
    }
  }
  struct Damage {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    const char* error;
  } damages[] = {
      {"font count", 30, {0xFF, 0xFF}, kCorruptFormDefinition},
      {"colour count", 32, {0x40, 0x00}, kCorruptFormDefinition},
      {"event-table count", 60, {0x7F, 0xFF}, kCorruptFormDefinition},
      {"object count other than the parent table's", 4, {0x00, 0x02}, kInvalidParentTable},
      {"record length beyond the data", 115, {0x00, 0x01, 0x00, 0x00}, kCorruptFormDefinition},
      {"record length shorter than its fields", 115, {0x00, 0x00, 0x00, 0x20}, kCorruptFormDefinition},
      {"counted string beyond the data", 133, {0x7F, 0xFF}, kCorruptFormDefinition},
      {"edit line count", 200, {0x7F, 0xFF}, kCorruptFormDefinition},
      {"negative line count", 200, {0xFF, 0xF0}, kCorruptFormDefinition},
      {"parent table count", 111, {0x00, 0x02}, kInvalidParentTable},
      {"parent beyond the objects", 113, {0x00, 0x01}, kInvalidParentTable},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = File870();
    std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(d.offset));
    FormDefinition f;
    std::string error;
    EXPECT_FALSE(ReadFormDefinition(NormaliseFormDefinition(bytes.data(), bytes.size(), true), f, error)) << d.what;
    EXPECT_EQ(error, d.error) << d.what;
  }
}

TEST(FormDefinition, TextRules) {
  struct Case {
    const char* list;
    std::vector<int32_t> stops;
  } cases[] = {{"8,,16,0,24", {8, 16, 24}}, {"", {}}, {"0", {}}, {"4;8-12 16", {4, 8, 12, 16}}, {",,", {}}};
  for (const Case& c : cases) EXPECT_EQ(TabStopValues(c.list), c.stops) << c.list;
  EXPECT_EQ(ExpandTabEscapes("Qty\\tPrice\\"), "Qty\tPrice\\");
  EXPECT_EQ(ExpandTabEscapes("\\\\t"), "\\\t");
}

}  // namespace
}  // namespace zep::kaz
