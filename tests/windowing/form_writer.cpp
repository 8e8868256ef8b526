// Writes form definitions field by field, each field only in the versions that hold it.
#include "tests/windowing/form_writer.h"

#include <strings.h>

#include "platform/window/control_codes.h"
#include "platform/window/gdi_constants.h"
#include "platform/window/menu_flags.h"
#include "platform/window/messages.h"
#include "platform/window/metrics.h"
#include "platform/window/styles.h"

namespace zep::kaz::testing {

namespace {

// Serialises an in-memory form into a flat byte buffer, numbers with the high byte first.
// WriteForm lays down the header, texts, event table, menu, fonts and colours, then hands each
// object to WriteObjectBody, which passes standard controls on to WriteClassData. The version
// travels down as a plain int, and the helpers append in stored order, so the order of statements
// is the layout. OrderEntryForm stands apart from this path: it builds a sample definition that
// can be passed to WriteForm.
class Out {
 public:
  // Keeps only the low 16 bits, so 0x12345 goes out as 23 45. Signed fields are cast to uint16_t
  // by the callers and come out as two's complement.
  void U16(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
  // A 16-bit byte count, then the bytes with no terminator; an empty string still takes two zero
  // bytes.
  void Text(const std::string& s) {
    U16(static_cast<uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
  void Accel(const Accelerator& a) {
    U16(a.modifiers);
    U16(a.key);
  }
  void Append(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  std::vector<uint8_t> bytes;
};

// strcasecmp gives 0 for equal strings, so "EDIT" and "Edit" select the same layout.
bool Is(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Flattens the menu tree depth first, with the nesting level in front of each item instead of a
// child count. The sample form's menu gives levels 0, 1, 1, 1, 0. The end mark is left to
// WriteForm, because writing it here would repeat it after each nested pop-up.
void WriteMenu(Out& o, const std::vector<MenuItem>& items, int v, uint16_t level) {
  for (const MenuItem& m : items) {
    o.U16(level);
    o.U16(m.flags);
    if (v >= 320) o.Accel(m.accelerator);
    // A separator has no text field at all, not even a zero length, so the flags must come before
    // it.
    if (!(m.flags & window::MF_SEPARATOR)) o.Text(m.text);
    if (m.flags & window::MF_POPUP) WriteMenu(o, m.items, v, static_cast<uint16_t>(level + 1));
  }
}

// Takes 4 bytes when coloursFlag is zero and 14 when it is set, or 16 in versions 610 to 669 with
// the two padding bytes.
void WriteFontColour(Out& o, const FontColourBlock& b, int v) {
  o.U16(b.fontIndex);
  o.U16(b.coloursFlag);
  if (b.coloursFlag) {
    o.U32(b.foreground);
    o.U32(b.background);
    o.U16(b.brush);
    if (v >= 610 && v <= 669) o.Zeros(2);
  }
}

void WriteItems(Out& o, const ItemBlock& b) {
  o.U16(b.itemsFlag);
  // Without the flag the block ends after these two bytes; the selection and the item count are
  // left out too.
  if (!b.itemsFlag) return;
  o.U16(b.selectFlag);
  o.U16(b.selected);
  o.U16(static_cast<uint32_t>(b.items.size()));
  for (const std::string& s : b.items) o.Text(s);
}

void WriteClassData(Out& o, const StdControl& s, int v) {
  const ClassData& d = s.data;
  // A missing block is replaced by a default one, since the classes that have this field store it
  // whether or not the caller supplied it.
  const FontColourBlock fc = d.fontColour.value_or(FontColourBlock{});
  const std::string& k = s.className;
  // The low four bits of a button style hold one value, not separate flags, hence the comparisons
  // by equality. The result is used only in the Button branch; in other classes these bits mean
  // something else.
  uint32_t type = s.style & 0x0F;
  bool push = type == window::BS_PUSHBUTTON || type == window::BS_DEFPUSHBUTTON || type == window::BS_PUSHBOX;
  if (Is(k, "Edit")) {
    WriteFontColour(o, fc, v);
    o.U16(d.threeD);
    o.U16(d.maxChars);
    if (s.style & window::ES_PASSWORD) o.U16(d.passwordChar.value_or('*'));
    if (v >= 670) {
      o.U16(d.numeric);
      if (d.numeric) {
        o.U16(d.numericSign);
        o.U16(d.numericIntDigits);
        o.U16(d.numericDecDigits);
      }
      o.Text(d.tabStops.value_or(""));
    }
    if (v >= 820) o.U16(d.selectAllOnFocus);
    // Tests follow the stored position, not the version number: version 862 has the lines below
    // but not this word, and 863 puts it in front of them.
    if (v >= 863) o.U16(d.rightButton);
    if (v >= 862) {
      // The count is lineCount as given, not the size of lines, so a caller that fills lines has
      // to set both.
      o.U16(static_cast<uint16_t>(d.lineCount));
      for (const std::string& l : d.lines) o.Text(l);
    }
  } else if (Is(k, "Button")) {
    WriteFontColour(o, fc, v);
    o.Zeros(2);
    o.U16(d.checkState);
    if (v >= 320) o.Accel(d.accelerator);
    if (push && v >= 550) o.Text(d.bitmapFile.value_or(""));
    if (push && v >= 700) o.U16(d.cancel);
  } else if (Is(k, "ComboBox")) {
    WriteFontColour(o, fc, v);
    o.Zeros(2);
    if (v >= 670) WriteItems(o, d.items);
  } else if (Is(k, "ListBox")) {
    WriteFontColour(o, fc, v);
    o.U16(d.threeD);
    if (s.style & window::LBS_MULTICOLUMN) o.U16(d.columnWidth);
    if (v >= 670) {
      WriteItems(o, d.items);
      o.Text(d.tabStops.value_or(""));
    }
  } else if (Is(k, "Static")) {
    WriteFontColour(o, fc, v);
    o.U16(d.threeD);
    if (v >= 570 && v <= 609) o.Zeros(2);
  } else if (Is(k, "SysTabControl32")) {
    o.U16(static_cast<uint32_t>(d.tabTexts.size()));
    if (v >= 430) o.U16(d.tabFont);
    for (const std::string& t : d.tabTexts) o.Text(t);
    // These flags arrived in a later version than the accelerators but stand before them. Both
    // tables run to the number of tab texts and carry no count of their own, so a shorter vector
    // is filled up: with 1 here, with an empty accelerator below.
    if (v >= 860) {
      for (size_t i = 0; i < d.tabTexts.size(); ++i) o.U16(i < d.tabEnabled.size() ? d.tabEnabled[i] : 1);
    }
    if (v >= 750) {
      for (size_t i = 0; i < d.tabTexts.size(); ++i) {
        o.Accel(i < d.tabAccelerators.size() ? d.tabAccelerators[i] : Accelerator{});
      }
    }
    o.U16(static_cast<uint32_t>(d.pages.size()));
    for (const auto& p : d.pages) {
      o.U16(p.object);
      o.U16(p.page);
    }
  } else if (Is(k, "msctls_statusbar32")) {
    if (v >= 810) WriteFontColour(o, fc, v);
    o.U16(d.sectionCount);
    o.Text(d.simpleText);
    o.U16(d.simplePopOut);
    o.U16(d.simpleNoBorders);
    // A section count of 1 means no section list follows. Otherwise the records come from the
    // vector while the count written above is sectionCount, so the two must agree.
    if (d.sectionCount != 1) {
      for (const auto& sec : d.sections) {
        o.Text(sec.text);
        o.U16(sec.width);
        o.U16(sec.popOut);
        o.U16(sec.noBorders);
      }
    }
  } else if (Is(k, "KazTmr")) {
    o.U32(d.interval);
  } else if (Is(k, "msctls_progress32")) {
    o.U16(d.progressMin);
    o.U16(d.progressMax);
    o.U16(d.progressStep);
    o.U16(d.progressPos);
  } else if (Is(k, "SysAnimate32")) {
    o.Text(d.animationFile);
  } else if (Is(k, "SysDateTimePick32") || Is(k, "SysMonthCal32")) {
    WriteFontColour(o, fc, v);
    if (Is(k, "SysDateTimePick32")) {
      o.Text(d.format);
    } else {
      o.U32(d.maxSelection);
      o.U16(static_cast<uint16_t>(d.monthDelta));
      o.U16(d.firstDayOfWeek);
    }
    // No count is stored, so the vector must hold exactly the number of colours the layout expects
    // for the class.
    for (const CalendarColour& c : d.colours) {
      o.U16(c.set);
      o.U32(c.colour);
    }
    if (Is(k, "SysDateTimePick32")) o.U16(d.calendarFont);
  } else if (Is(k, "ToolbarWindow32")) {
    for (uint16_t w : {d.rows, d.larger, d.bitmapWidth, d.bitmapHeight, d.minButtonWidth, d.minButtonHeight}) o.U16(w);
    o.U16(static_cast<uint32_t>(d.buttons.size()));
    if (v >= 640) o.U16(d.toolbarFont);
    // Button data is stored in passes over the whole bar, not button by button: two buttons at
    // version 850 give label, label, then tip, tip, and so on. Merging these loops would change
    // the layout.
    for (const auto& b : d.buttons) o.Text(b.label);
    if (v >= 850) {
      for (const auto& b : d.buttons) {
        o.U16(b.toolTipEnabled);
        o.Text(b.toolTip);
      }
    }
    for (const auto& b : d.buttons) {
      o.Text(b.bitmapFile);
      o.U16(b.state);
      o.U16(b.style);
    }
    if (v >= 830) {
      for (const auto& b : d.buttons) o.Accel(b.accelerator);
    }
  }
  // The fixtures use no other class with class data.
}

// Seven 16-bit words are common to all objects; the type then picks the rest: 3 for a raw object,
// 2 for an ActiveX control, anything else for a standard control.
void WriteObjectBody(Out& o, const FormObject& ob, int v) {
  o.U16(ob.type);
  o.U16(static_cast<uint16_t>(ob.left));
  o.U16(static_cast<uint16_t>(ob.top));
  o.U16(ob.width);
  o.U16(ob.height);
  o.U16(ob.id);
  o.U16(ob.tabIndex);
  if (ob.type == 3) {
    const RawObject& r = ob.raw;
    if (v >= 710) o.Text(r.name);
    o.U16(r.penFlag);
    // A zero flag drops the pen's three fields entirely; the brush below works the same way.
    if (r.penFlag) {
      o.U32(r.penColour);
      o.U16(r.penStyle);
      o.U16(r.penWidth);
    }
    o.U16(r.brushFlag);
    if (r.brushFlag) {
      o.U32(r.brushColour);
      o.U16(r.brushStyle);
      o.U16(r.hatch);
    }
    o.Text(r.shape);
    // Only two shapes add data: a rounded rectangle adds four bytes in every version, a line adds
    // its direction from 670.
    if (Is(r.shape, "RRect")) {
      o.U16(static_cast<uint16_t>(r.corner));
      o.Zeros(2);
    } else if (Is(r.shape, "Line") && v >= 670) {
      o.U16(static_cast<uint16_t>(r.direction));
    }
    return;
  }
  if (ob.type == 2) {
    const ActiveXObject& a = ob.activeX;
    if (v >= 710) o.Text(a.name);
    // This empty text, and the zero and empty text below, fill the places where a standard control
    // has its text and tool tip.
    o.Text("");
    if (v >= 650) {
      o.U16(0);
      o.Text("");
    }
    if (v >= 660) o.Text(a.tag);
    if (v >= 730) o.U32(a.style);
    // Before the full style is stored at 730, single words stand in for parts of it. Version 700
    // writes both the tab-stop word and the visible word, version 500 only the visible one, and
    // 730 neither.
    if (v >= 690 && v <= 729) o.U16((a.style & window::WS_TABSTOP) ? 1 : 0);
    if (v >= 420 && v <= 729) o.U16(a.visible ? 1 : 0);
    if (v >= 870) {
      o.U16(a.axDefault);
      o.U16(a.axCancel);
    }
    o.Text(a.classId);
    if (v >= 470) {
      o.U16(static_cast<uint32_t>(a.byteString.size()));
      o.Append(a.byteString);
    }
    if (v >= 670) {
      o.U16(static_cast<uint32_t>(a.events.size()));
      for (const auto& e : a.events) {
        o.U32(e.dispId);
        o.U16(e.hold);
      }
      o.U32(static_cast<uint32_t>(a.keyPressDispId));
      o.U16(a.keyArgument);
    }
    if (v >= 680) o.Accel(a.accelerator);
    if (v >= 790) {
      o.U16(a.methodArguments);
      o.U16(a.noBlocking);
    }
    if (v >= 800) o.U16(a.tabByKeyPress);
    if (v <= 630) o.Zeros(16);
    // The size field widens from 16 to 32 bits at 670, so in earlier versions the persisted data
    // has to stay below 65,536 bytes.
    if (v <= 669) {
      o.U16(static_cast<uint32_t>(a.persisted.size()));
    } else {
      o.U32(static_cast<uint32_t>(a.persisted.size()));
    }
    o.Append(a.persisted);
    return;
  }
  const StdControl& s = ob.control;
  if (v >= 710) o.Text(s.name);
  o.Text(s.text);
  if (v >= 650) {
    o.U16(s.toolTipEnabled);
    o.Text(s.toolTipText);
  }
  if (v >= 660) o.Text(s.tag);
  o.U32(s.style);
  if (v >= 670) o.U32(s.exStyle);
  o.Text(s.className);
  if (v >= 670) o.U16(s.transparent);
  // The repeat count and steps reached the two classes at different versions: edits at 460,
  // statics at 780. Other classes never have them.
  if ((Is(s.className, "Edit") && v >= 460) || (Is(s.className, "Static") && v >= 780)) {
    o.U16(s.count);
    o.U16(s.stepX);
    o.U16(s.stepY);
  }
  WriteClassData(o, s, v);
}

}  // namespace

// Counts are taken from the vectors, so the objectCount, fontCount and colourCount of the header
// have no effect on the output. The full file layout is built first, and program data is then cut
// from it.
std::vector<uint8_t> WriteForm(const FormDefinition& f, FormSource source) {
  const FormHeader& h = f.header;
  const int v = h.version;
  Out o;
  o.U16(h.version);
  o.U16(0);
  o.U16(static_cast<uint32_t>(f.objects.size()));
  o.U32(h.style);
  // The four bytes are written in every version, as zero below 670, which keeps this field at
  // offset 10 for the cut at the end.
  o.U32(v >= 670 ? h.exStyle : 0);
  o.U32(h.background);
  o.U16(static_cast<uint16_t>(h.left));
  o.U16(static_cast<uint16_t>(h.top));
  o.U16(h.width);
  o.U16(h.height);
  // Items force the flag to 1. With no items a non-zero header flag is kept, and the menu part
  // below is then just its end mark.
  o.U16(f.menu.empty() ? h.menuFlag : 1);
  o.U16(h.designerVersion);
  o.U16(static_cast<uint32_t>(f.fonts.size()));
  o.U16(static_cast<uint32_t>(f.colours.size()));
  o.U16(h.formFlags);
  if (v >= 840) o.Text(f.name);
  o.Text(f.caption);
  if (v >= 660) o.Text(f.tag);
  if (v >= 340) o.Text(f.iconFile);
  if (v >= 500 && v <= 669) o.Zeros(2);
  if (v >= 500) o.U16(f.altKeyMode);
  if (v >= 520) o.U32(f.cursor);
  if (v >= 450) {
    o.U16(f.eventTableSwitch);
    o.U16(static_cast<uint32_t>(f.eventTable.size()));
    for (const FormEventEntry& e : f.eventTable) {
      o.U16(e.message);
      o.U16(static_cast<uint16_t>(e.kind1));
      o.U16(static_cast<uint16_t>(e.value1));
      o.U16(static_cast<uint16_t>(e.kind2));
      o.U16(static_cast<uint16_t>(e.value2));
    }
  }
  if (!f.menu.empty() || h.menuFlag) {
    WriteMenu(o, f.menu, v, 0);
    // Stands where the next item's level would be, so a reader can tell the end without a count.
    o.U16(0xFFFF);  // ends the list
  }
  for (const FontRecord& r : f.fonts) {
    o.Text(r.face);
    o.U16(static_cast<uint16_t>(r.height));
    o.U16(r.italic);
    o.U16(r.underline);
    o.U16(r.strikeOut);
    o.U16(r.weight);
    if (v >= 380) {
      o.U16(r.charSet);
      o.U16(r.outPrecision);
      o.U16(r.clipPrecision);
      o.U16(r.quality);
      o.U16(r.pitchAndFamily);
    }
  }
  for (uint32_t c : f.colours) o.U32(c);
  if (v >= 310) o.Text(f.picture);
  if (v >= 330) o.U16(f.modal);
  if (v >= 861) o.U16(f.keyPreview);
  if (v >= 580) {
    o.U16(static_cast<uint32_t>(f.objects.size()));
    // Any negative parent becomes 0xFFFF, meaning none. From 580 this table precedes the objects;
    // in versions 360 to 579 it follows them.
    for (const FormObject& ob : f.objects) o.U16(ob.parent < 0 ? 0xFFFF : static_cast<uint32_t>(ob.parent));
  }
  for (const FormObject& ob : f.objects) {
    // Each body goes into its own buffer because its length, which from 580 is written in front,
    // is known only afterwards. The length does not include its own four bytes.
    Out body;
    WriteObjectBody(body, ob, v);
    if (v >= 580) o.U32(static_cast<uint32_t>(body.bytes.size()));
    o.Append(body.bytes);
  }
  if (v >= 360 && v <= 579) {
    o.U16(static_cast<uint32_t>(f.objects.size()));
    for (const FormObject& ob : f.objects) o.U16(static_cast<uint16_t>(ob.parent));
  }
  std::vector<uint8_t>& b = o.bytes;
  if (source == FormSource::kFile || v >= 865) return b;
  // Program data: without the field at offset 2, and below 631 without the one at 10.
  if (v <= 630) b.erase(b.begin() + 10, b.begin() + 14);
  // The cut at offset 10 has to come first: removing these two bytes earlier would move that field
  // to offset 8.
  b.erase(b.begin() + 2, b.begin() + 4);
  return b;
}

// Objects are identified by their position in the vector, which also serves as the tab index, so
// the order of the control calls below matters. The tab control's pages and the parent links use
// these positions as plain numbers.
FormDefinition OrderEntryForm(uint16_t version) {
  using namespace window;
  FormDefinition f;
  f.header.version = version;
  f.header.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  f.header.background = 0x80000000u | COLOR_BTNFACE;
  f.header.left = 40;
  f.header.top = 30;
  f.header.width = 420;
  f.header.height = 300;
  f.name = "ORDERS";
  f.caption = "Order entry";
  f.cursor = IDC_ARROW;
  // The program sees commands, notifications and the close (from 450, when the table exists).
  f.eventTableSwitch = 1;
  f.eventTable = {FormEventEntry{WM_COMMAND, 0, 0, 0, 0}, FormEventEntry{WM_NOTIFY, 0, 0, 0, 0},
                  FormEventEntry{WM_CLOSE, 0, 0, 0, 0}};
  f.fonts.push_back(FontRecord{"Arial", -12, 0, 0, 0, 400, 0, 0, 0, 0, 0});
  f.colours = {0x00FFFFFF};
  f.modal = 0;
  MenuItem file{MF_POPUP, {}, "&File", {}};
  file.items.push_back(MenuItem{0, {1, 'N'}, "&New order", {}});
  file.items.push_back(MenuItem{MF_SEPARATOR, {}, "", {}});
  file.items.push_back(MenuItem{0, {4, 'X'}, "E&xit", {}});
  f.menu.push_back(file);
  f.menu.push_back(MenuItem{0, {}, "&Help", {}});

  // Appends a visible child control and returns a pointer into f.objects. The next append may
  // reallocate the vector, so each pointer must be used up before the following call.
  auto control = [&](int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t id, const char* cls, uint32_t style,
                     const char* text, const char* name) {
    FormObject o;
    o.type = 0;
    o.left = x;
    o.top = y;
    o.width = w;
    o.height = h;
    o.id = id;
    o.tabIndex = static_cast<uint16_t>(f.objects.size());
    o.control.className = cls;
    o.control.style = WS_CHILD | WS_VISIBLE | style;
    o.control.text = text;
    o.control.name = name;
    o.control.data.fontColour = FontColourBlock{1, 0, 0, 0, 0};
    f.objects.push_back(o);
    return &f.objects.back();
  };
  control(10, 10, 80, 20, 100, "Static", SS_LEFT, "Customer", "LBL-CUST");                         // 0
  control(100, 10, 200, 22, 101, "Edit", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, "", "ED-CUST");  // 1
  FormObject* qty = control(100, 40, 60, 22, 102, "Edit", WS_BORDER | WS_TABSTOP, "", "ED-QTY");   // 2
  qty->control.count = 2;  // two quantity boxes, one below the other
  qty->control.stepY = 28;
  qty->control.data.maxChars = 4;
  FormObject* combo = control(100, 100, 150, 120, 103, "ComboBox", CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, "",
                              "CB-SHIP");  // 3
  combo->control.data.items = ItemBlock{1, 1, 1, {"Post", "Courier", "Collect"}};
  FormObject* list =
      control(270, 40, 130, 80, 104, "ListBox", WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY, "", "LB-ITEMS");  // 4
  list->control.data.items = ItemBlock{1, 0, 0, {"Apples", "Pears", "Plums"}};
  FormObject* check =
      control(10, 140, 120, 20, 105, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, "&Gift wrap", "CK-GIFT");  // 5
  check->control.data.checkState = 1;
  control(10, 165, 80, 20, 106, "Button", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "&Normal", "RB-NORM");  // 6
  control(100, 165, 80, 20, 107, "Button", BS_AUTORADIOBUTTON, "&Express", "RB-EXPR");                        // 7
  FormObject* ok = control(230, 230, 80, 26, 108, "Button", BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", "PB-OK");    // 8
  ok->control.data.accelerator = Accelerator{1, 'S'};
  FormObject* cancel = control(320, 230, 80, 26, 109, "Button", BS_PUSHBUTTON | WS_TABSTOP, "Cancel", "PB-CANCEL");
  cancel->control.data.cancel = 1;                                                                  // 9
  FormObject* tab = control(10, 190, 200, 60, 110, "SysTabControl32", WS_TABSTOP, "", "TB-PAGES");  // 10
  // The lambda gives each control a font and colour block, but the tab control's layout has no
  // such field.
  tab->control.data.fontColour.reset();
  tab->control.data.tabTexts = {"Notes", "Terms"};
  tab->control.data.tabEnabled = {1, 1};
  // Pairs of object and page that point ahead to the labels added as objects 12 and 13. Inserting
  // a control before those means changing these numbers and the two parent assignments below.
  tab->control.data.pages = {{12, 0}, {13, 1}};
  FormObject* status = control(0, 0, 0, 0, 111, "msctls_statusbar32", 0, "", "SB-STATUS");  // 11
  // Must equal the number of sections on the next line, because WriteClassData stores this number
  // and then writes the whole vector.
  status->control.data.sectionCount = 2;
  status->control.data.sections = {{"Ready", 200, 0, 0}, {"Orders", 100, 0, 0}};
  control(10, 26, 180, 20, 112, "Static", SS_LEFT, "Deliver by noon", "LBL-NOTE");     // 12, on page 0
  control(10, 26, 180, 20, 113, "Static", SS_LEFT, "Payment in 30 days", "LBL-TERM");  // 13, on page 1
  f.objects[12].parent = 10;
  f.objects[13].parent = 10;
  // Built without the lambda, since a raw object keeps its data in the raw member and has no class
  // name or window style. Only the pen flag is set here.
  FormObject raw;
  raw.type = 3;
  raw.left = 5;
  raw.top = 262;
  raw.width = 410;
  raw.height = 2;
  raw.id = 114;
  raw.tabIndex = static_cast<uint16_t>(f.objects.size());
  raw.raw.name = "RULE";
  raw.raw.penFlag = 1;
  raw.raw.penColour = 0x00808080;
  raw.raw.penWidth = 1;
  raw.raw.shape = "Rect";
  f.objects.push_back(raw);  // 14
  // These header fields make the model consistent in itself; WriteForm does its own counting.
  // Adding a font or colour above means raising the fixed counts below.
  f.header.objectCount = static_cast<uint16_t>(f.objects.size());
  f.header.fontCount = 1;
  f.header.colourCount = 1;
  f.header.menuFlag = 1;
  return f;
}

}  // namespace zep::kaz::testing
