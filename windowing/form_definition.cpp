// The form-definition reader: normalisation of the three stored layouts and a bounded read of
// the header, the menu, fonts, colours, the parent tables and every object record.
#include "windowing/form_definition.h"

#include <strings.h>

#include <cstring>

#include "platform/window/control_codes.h"
#include "platform/window/menu_flags.h"
#include "platform/window/styles.h"

namespace zep::kaz {

namespace {

// A read position over a range of the bytes; a read past the end marks the read failed and
// gives zeros, so a caller checks once at the end.
class Cursor {
 public:
  // Turns the stored big-endian bytes of a form definition into a FormDefinition.
  // NormaliseFormDefinition first brings a stored layout to the one that ReadFormDefinition
  // expects, which then reads header, menu, fonts, colours and objects in stored order. The fields
  // carry no tags: a field's place follows from those before it, and the version decides which
  // exist, so one read too many or too few shifts what comes after. The readers pass one Cursor
  // along by reference, and its failure state sticks until the caller looks at it.
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool failed() const { return failed_; }
  size_t position() const { return pos_; }
  size_t left() const { return failed_ ? 0 : size_ - pos_; }
  void Fail() { failed_ = true; }

  // pos_ stays within size_, so the subtraction cannot wrap, and comparing n with what is left
  // avoids an overflow of pos_ + n. Once failed, even a request for 0 bytes is refused.
  bool Has(size_t n) {
    if (failed_ || n > size_ - pos_) failed_ = true;
    return !failed_;
  }
  void Skip(size_t n) {
    if (Has(n)) pos_ += n;
  }
  // A peek at the end also marks the cursor failed, just as a read does.
  uint8_t PeekByte() { return Has(1) ? data_[pos_] : 0; }
  // High byte first: the bytes 0x02 0x9E give 2 * 256 + 158 = 670.
  uint16_t PeekU16() { return Has(2) ? static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]) : 0; }
  uint16_t U16() {
    uint16_t v = PeekU16();
    Skip(2);
    return v;
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  uint32_t U32() {
    if (!Has(4)) return 0;
    const uint8_t* p = data_ + pos_;
    pos_ += 4;
    // The bytes are widened before the shift, since a first byte of 0x80 or more would overflow a
    // signed int.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  std::vector<uint8_t> Bytes(size_t n) {
    if (!Has(n)) return {};
    std::vector<uint8_t> v(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return v;
  }
  // A counted string; one blank reads as empty.
  std::string Text() {
    // The length word counts bytes and is not part of the count. If it cannot be read, n is 0 and
    // the check below still fails, so the result is empty.
    uint16_t n = U16();
    if (!Has(n)) return {};
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s == " " ? std::string() : s;
  }
  Accelerator Accel() {
    Accelerator a;
    a.modifiers = U16();
    a.key = U16();
    return a;
  }
  // A count of records of at least minimum bytes each must fit in what is left: a damaged
  // count ends the read before anything is reserved for it.
  bool Fits(size_t count, size_t minimum) {
    // The product cannot overflow with the counts used here, which come from 16-bit words. The
    // minimum is only a lower bound, so records with texts are still checked as they are read.
    if (failed_ || count * minimum > size_ - pos_) failed_ = true;
    return !failed_;
  }
  // The cursor over the next n bytes (and this one moved past them).
  Cursor Sub(size_t n) {
    // A range that is too long fails both cursors. A failure inside the returned cursor does not
    // reach this one, so the caller has to test both.
    if (!Has(n)) return Cursor(data_, 0).Failed();
    Cursor c(data_ + pos_, n);
    pos_ += n;
    return c;
  }

 private:
  Cursor Failed() {
    failed_ = true;
    return *this;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

using window::ES_PASSWORD;
using window::LBS_MULTICOLUMN;
using window::MF_POPUP;
using window::MF_SEPARATOR;

// A push button, as a button answers WM_GETDLGCODE for its type.
bool IsPushButtonStyle(uint32_t style) {
  // The button type is in the low four bits of the style. The answer decides whether further
  // fields are read for a button, so it affects the read position as well.
  uint32_t type = style & 0x0F;
  return type == window::BS_PUSHBUTTON || type == window::BS_DEFPUSHBUTTON || type == window::BS_PUSHBOX;
}

// The menu items of one level, while the next level word is that level (at most 254).
void ReadMenuItems(Cursor& c, int version, uint16_t level, std::vector<MenuItem>& out) {
  // Each item starts with its level word, which is only peeked so that the caller's loop can judge
  // it too. For the words 0, 1, 1, 0, 9 with the first item a pop-up, that item takes the two
  // items of level 1, the next 0 stands beside it, and 9 ends the list. The limit on the level
  // also bounds the recursion.
  while (!c.failed() && level <= 254 && c.PeekU16() == level) {
    c.Skip(2);
    MenuItem item;
    item.flags = c.U16();
    if (version >= 320) item.accelerator = c.Accel();
    if (!(item.flags & MF_SEPARATOR)) item.text = c.Text();
    if (item.flags & MF_POPUP) ReadMenuItems(c, version, static_cast<uint16_t>(level + 1), item.items);
    out.push_back(std::move(item));
  }
}

FontColourBlock ReadFontColour(Cursor& c, int version) {
  FontColourBlock b;
  b.fontIndex = c.U16();
  b.coloursFlag = c.U16();
  // The block is 4 bytes without colours and 14 with them, or 16 in versions 610 to 669.
  if (b.coloursFlag != 0) {
    b.foreground = c.U32();
    b.background = c.U32();
    b.brush = c.U16();
    if (version >= 610 && version <= 669) c.Skip(2);
  }
  return b;
}

ItemBlock ReadItems(Cursor& c) {
  ItemBlock b;
  b.itemsFlag = c.U16();
  // With a zero flag the block is this one word.
  if (b.itemsFlag == 0) return b;
  b.selectFlag = c.U16();
  b.selected = c.U16();
  uint16_t k = c.U16();
  // Even an empty text has its 2-byte length, which gives the minimum here.
  if (!c.Fits(k, 2)) return b;
  for (uint16_t i = 0; i < k && !c.failed(); ++i) b.items.push_back(c.Text());
  return b;
}

void ReadColours6(Cursor& c, CalendarColour (&colours)[6]) {
  for (CalendarColour& col : colours) {
    col.set = c.U16();
    col.colour = c.U32();
  }
}

// Reads the fields that depend on the window class; a class not named here reads nothing. Before
// 580 the next object starts where this one stops, so a branch must take exactly the bytes its
// class stores in that version.
void ReadClassData(Cursor& c, int v, StdControl& s) {
  ClassData& d = s.data;
  const std::string& k = s.className;
  if (SameClass(k, "Edit")) {
    d.fontColour = ReadFontColour(c, v);
    d.threeD = c.U16();
    d.maxChars = c.U16();
    // Stored only for a password field, so the style must have been read already.
    if (s.style & ES_PASSWORD) d.passwordChar = c.U16();
    if (v >= 670) {
      d.numeric = c.U16();
      if (d.numeric != 0) {
        d.numericSign = c.U16();
        d.numericIntDigits = c.U16();
        d.numericDecDigits = c.U16();
      }
      d.tabStops = c.Text();
    }
    if (v >= 820) d.selectAllOnFocus = c.U16();
    // The order is that of the stored bytes, not of the versions: this word from 863 comes before
    // the line count from 862.
    if (v >= 863) d.rightButton = c.U16();
    if (v >= 862) {
      d.lineCount = c.I16();
      // Both -1 and 0 mean that no lines follow; anything lower fails the whole read.
      if (d.lineCount < -1) c.Fail();
      if (d.lineCount > 0 && c.Fits(static_cast<size_t>(d.lineCount), 2)) {
        for (int i = 0; i < d.lineCount && !c.failed(); ++i) d.lines.push_back(c.Text());
      }
    }
  } else if (SameClass(k, "Button")) {
    d.fontColour = ReadFontColour(c, v);
    c.Skip(2);
    d.checkState = c.U16();
    if (v >= 320) d.accelerator = c.Accel();
    if (IsPushButtonStyle(s.style)) {
      if (v >= 550) d.bitmapFile = c.Text();
      if (v >= 700) d.cancel = c.U16();
    }
  } else if (SameClass(k, "ComboBox")) {
    d.fontColour = ReadFontColour(c, v);
    c.Skip(2);
    if (v >= 670) d.items = ReadItems(c);
  } else if (SameClass(k, "ListBox")) {
    d.fontColour = ReadFontColour(c, v);
    d.threeD = c.U16();
    if (s.style & LBS_MULTICOLUMN) d.columnWidth = c.U16();
    if (v >= 670) {
      d.items = ReadItems(c);
      d.tabStops = c.Text();
    }
  } else if (SameClass(k, "ScrollBar")) {
    d.lineChange = c.U16();
    d.pageChange = c.U16();
    d.minimum = c.U16();
    d.maximum = c.U16();
    d.position = c.I16();
  } else if (SameClass(k, "Static")) {
    d.fontColour = ReadFontColour(c, v);
    d.threeD = c.U16();
    if (v >= 570 && v <= 609) c.Skip(2);
  } else if (SameClass(k, "KazBmp")) {
    d.fontColour = ReadFontColour(c, v);
    d.bitmapFile = c.Text();
    d.bitmapMode = c.U16();
    d.xOffset = c.U16();
    d.yOffset = c.U16();
  } else if (SameClass(k, "KazTmr")) {
    d.interval = c.U32();
  } else if (SameClass(k, "SysAnimate32")) {
    d.animationFile = c.Text();
  } else if (SameClass(k, "SysDateTimePick32")) {
    d.fontColour = ReadFontColour(c, v);
    d.format = c.Text();
    ReadColours6(c, d.colours);
    d.calendarFont = c.U16();
  } else if (SameClass(k, "SysMonthCal32")) {
    d.fontColour = ReadFontColour(c, v);
    d.maxSelection = c.U32();
    d.monthDelta = c.I16();
    d.firstDayOfWeek = c.U16();
    ReadColours6(c, d.colours);
  } else if (SameClass(k, "msctls_progress32")) {
    d.progressMin = c.U16();
    d.progressMax = c.U16();
    d.progressStep = c.U16();
    d.progressPos = c.U16();
  } else if (SameClass(k, "msctls_trackbar32")) {
    d.lineSize = c.U16();
    d.pageSize = c.U16();
    d.rangeMin = c.U32();
    d.rangeMax = c.U32();
    d.trackPos = c.U32();
    d.selStart = c.U32();
    d.selEnd = c.U32();
    d.tickFrequency = c.U16();
  } else if (SameClass(k, "SysTabControl32")) {
    uint16_t t = c.U16();
    if (v >= 430) d.tabFont = c.U16();
    if (!c.Fits(t, 2)) return;
    for (uint16_t i = 0; i < t && !c.failed(); ++i) d.tabTexts.push_back(c.Text());
    // Before 860 nothing is stored about this, and tabs count as enabled.
    d.tabEnabled.assign(t, 1);
    if (v >= 860) {
      // No failure test is needed in this loop: t is at most 65535 and a failed cursor gives
      // zeros, which the caller finds out later.
      for (uint16_t i = 0; i < t; ++i) d.tabEnabled[i] = c.U16();
    }
    if (v >= 750) {
      for (uint16_t i = 0; i < t; ++i) d.tabAccelerators.push_back(c.Accel());
    }
    uint16_t p = c.U16();
    if (!c.Fits(p, 4)) return;
    for (uint16_t i = 0; i < p; ++i) {
      ClassData::PageEntry e;
      e.object = c.U16();
      e.page = c.U16();
      d.pages.push_back(e);
    }
  } else if (SameClass(k, "msctls_updown32")) {
    d.rangeLow = c.U32();
    d.rangeHigh = c.U32();
    d.base = c.U16();
    d.upDownPos = c.U16();
    d.buddy = c.U16();
    uint16_t a = c.U16();
    if (!c.Fits(a, 8)) return;
    for (uint16_t i = 0; i < a; ++i) {
      ClassData::Acceleration e;
      e.seconds = c.U32();
      e.increment = c.U32();
      d.accelerations.push_back(e);
    }
  } else if (SameClass(k, "msctls_statusbar32")) {
    if (v >= 810) d.fontColour = ReadFontColour(c, v);
    d.sectionCount = c.U16();
    d.simpleText = c.Text();
    d.simplePopOut = c.U16();
    d.simpleNoBorders = c.U16();
    // With a count of 1 the simple text above is all there is, and no section records follow.
    if (d.sectionCount != 1) {
      if (!c.Fits(d.sectionCount, 8)) return;
      for (uint16_t i = 0; i < d.sectionCount && !c.failed(); ++i) {
        ClassData::Section e;
        e.text = c.Text();
        e.width = c.U16();
        e.popOut = c.U16();
        e.noBorders = c.U16();
        d.sections.push_back(std::move(e));
      }
    }
  } else if (SameClass(k, "ToolbarWindow32")) {
    d.rows = c.U16();
    d.larger = c.U16();
    d.bitmapWidth = c.U16();
    d.bitmapHeight = c.U16();
    d.minButtonWidth = c.U16();
    d.minButtonHeight = c.U16();
    uint16_t b = c.U16();
    if (v >= 640) d.toolbarFont = c.U16();
    // Labels (2 bytes at least), button records (6 at least).
    if (!c.Fits(b, 8)) return;
    // Button data is stored by field, not by button: first the labels, then the tool tips, then
    // bitmap, state and style, then the accelerators. The vector therefore gets its full size
    // first and is walked once for each group.
    d.buttons.resize(b);
    for (auto& button : d.buttons) button.label = c.Text();
    if (v >= 850) {
      for (auto& button : d.buttons) {
        button.toolTipEnabled = c.U16();
        button.toolTip = c.Text();
      }
    }
    for (auto& button : d.buttons) {
      button.bitmapFile = c.Text();
      // State and style are stored as words, of which the low byte is kept.
      button.state = static_cast<uint8_t>(c.U16());
      button.style = static_cast<uint8_t>(c.U16());
    }
    if (v >= 830) {
      for (auto& button : d.buttons) button.accelerator = c.Accel();
    }
  }
}

void ReadStdControl(Cursor& c, int v, StdControl& s) {
  if (v >= 710) s.name = c.Text();
  s.text = c.Text();
  if (v >= 650) {
    s.toolTipEnabled = c.U16();
    s.toolTipText = c.Text();
  }
  if (v >= 660) s.tag = c.Text();
  s.style = c.U32();
  if (v >= 670) s.exStyle = c.U32();
  s.className = c.Text();
  // Must come before the class tests below, which know only the name KazBmp.
  if (strcasecmp(s.className.c_str(), "KazBmap") == 0) s.className = "KazBmp";
  if (v >= 670) s.transparent = c.U16();
  if ((SameClass(s.className, "Edit") && v >= 460) || (SameClass(s.className, "Static") && v >= 780)) {
    s.count = c.U16();
    s.stepX = c.U16();
    s.stepY = c.U16();
  }
  // Comes last because it branches on the class name and the style read above.
  ReadClassData(c, v, s);
}

void ReadRawObject(Cursor& c, int v, RawObject& r) {
  if (v >= 710) r.name = c.Text();
  r.penFlag = c.U16();
  // Colour, style and width are stored only when the flag is set, and the brush below works the
  // same way.
  if (r.penFlag != 0) {
    r.penColour = c.U32();
    r.penStyle = c.U16();
    r.penWidth = c.U16();
  }
  r.brushFlag = c.U16();
  if (r.brushFlag != 0) {
    r.brushColour = c.U32();
    r.brushStyle = c.U16();
    r.hatch = c.U16();
  }
  r.shape = c.Text();
  if (strcasecmp(r.shape.c_str(), "RRect") == 0) {
    r.corner = c.I16();
    // A second word follows the corner value; it is not kept but has to be passed over.
    c.Skip(2);
  } else if (strcasecmp(r.shape.c_str(), "Line") == 0 && v >= 670) {
    r.direction = c.I16();
  }
}

void ReadActiveX(Cursor& c, int v, ActiveXObject& a) {
  if (v >= 710) a.name = c.Text();
  c.Text();  // not used
  if (v >= 650) {
    // These values are dropped, but reading them moves the cursor to the next field.
    c.U16();
    c.Text();
  }
  if (v >= 660) a.tag = c.Text();
  // From 730 the style is stored whole and visibility is taken from it. Earlier versions build it
  // from parts: version 700 with the words 1 and 0 gives a tab stop that is not visible.
  if (v >= 730) {
    a.style = c.U32();
    a.visible = (a.style & window::WS_VISIBLE) != 0;
  } else {
    if (v < 690) a.style |= window::WS_TABSTOP;
    // The version is tested first, so the word is not taken from a record that lacks it.
    if (v >= 690 && c.U16() != 0) a.style |= window::WS_TABSTOP;
    if (v >= 420) a.visible = c.U16() != 0;
    if (a.visible) a.style |= window::WS_VISIBLE;
  }
  if (v >= 870) {
    a.axDefault = c.U16();
    a.axCancel = c.U16();
  }
  a.classId = c.Text();
  if (v >= 470) a.byteString = c.Bytes(c.U16());
  if (v >= 670) {
    uint16_t m = c.U16();
    if (!c.Fits(m, 6)) return;
    for (uint16_t i = 0; i < m; ++i) {
      ActiveXObject::Event e;
      e.dispId = c.U32();
      e.hold = c.U16();
      a.events.push_back(e);
    }
    a.keyPressDispId = static_cast<int32_t>(c.U32());
    a.keyArgument = c.U16();
  }
  if (v >= 680) a.accelerator = c.Accel();
  if (v >= 790) {
    a.methodArguments = c.U16();
    a.noBlocking = c.U16();
  }
  if (v >= 800) a.tabByKeyPress = c.U16();
  if (v <= 630) c.Skip(16);
  // The length is one word up to 669 and four bytes from 670. Bytes checks it against what is left
  // before it allocates.
  size_t k = v <= 669 ? c.U16() : c.U32();
  a.persisted = c.Bytes(k);
}

// Reads the seven words common to all objects, 14 bytes, and then the part for the type. False
// means an unknown type without a stored length, where the next object cannot be found; from 580
// the caller's length word gets past it.
bool ReadObject(Cursor& c, int v, FormObject& o) {
  o.type = c.U16();
  o.left = c.I16();
  o.top = c.I16();
  o.width = c.U16();
  o.height = c.U16();
  o.id = c.U16();
  o.tabIndex = c.U16();
  switch (o.type) {
    case 0:
    case 4:
      ReadStdControl(c, v, o.control);
      break;
    case 2:
      ReadActiveX(c, v, o.activeX);
      break;
    case 3:
      ReadRawObject(c, v, o.raw);
      break;
    default:
      // VBX and unknown types are refused by the loader, which names them; without a
      // length their records cannot be read past.
      return v >= 580;
  }
  return true;
}

bool ReadParents(Cursor& c, FormDefinition& f, std::string& error) {
  uint16_t count = c.U16();
  if (c.failed()) return false;
  // A mismatch has its own message, while a table that is cut short keeps the general one set by
  // ReadFormDefinition.
  if (count != f.objects.size()) {
    error = kInvalidParentTable;
    return false;
  }
  for (FormObject& o : f.objects) {
    uint16_t p = c.U16();
    // Only 0xFFFF means no parent. Other values stay positive, so 0x8000 becomes 32768 and is left
    // to the range check at the end of the read.
    o.parent = p == 0xFFFF ? -1 : p;
  }
  return true;
}

}  // namespace

// Ignores case, as Windows does with window class names.
bool SameClass(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

uint16_t StoredFormVersion(const uint8_t* data, size_t size) {
  return size < 2 ? 0 : static_cast<uint16_t>((data[0] << 8) | data[1]);
}

// Gives the layout with a second word after the version and an extended style in the header. Files
// and versions from 865 have it already. For 631 to 864 the version is put in front once more,
// making the old one the second word. Up to 630 the second word and the extended style go in as
// zeros, so 100 bytes become 2 + 2 + 6 + 4 + 92 = 106.
std::vector<uint8_t> NormaliseFormDefinition(const uint8_t* data, size_t size, bool fromFile) {
  uint16_t v = StoredFormVersion(data, size);
  if (size < 2) return {};
  if (fromFile || v >= 865) return std::vector<uint8_t>(data, data + size);
  std::vector<uint8_t> out{data[0], data[1]};
  if (v >= 631) {
    out.insert(out.end(), data, data + size);
    return out;
  }
  out.push_back(0);
  out.push_back(0);
  // Bytes 2 to 7 are the object count and the style; the extended style belongs right after them.
  // The bound keeps a shorter input from being read past its end.
  out.insert(out.end(), data + 2, data + std::min<size_t>(size, 8));
  out.insert(out.end(), 4, 0);
  if (size > 8) out.insert(out.end(), data + 8, data + size);
  return out;
}

// The error is set in advance, so a plain false means a corrupt definition, and only the parent
// table checks replace it. After a failure f holds whatever was read up to then.
bool ReadFormDefinition(const std::vector<uint8_t>& bytes, FormDefinition& f, std::string& error) {
  error = kCorruptFormDefinition;
  Cursor c(bytes.data(), bytes.size());
  FormHeader& h = f.header;
  h.version = c.U16();
  c.Skip(2);
  h.objectCount = c.U16();
  h.style = c.U32();
  h.exStyle = c.U32();
  h.background = c.U32();
  h.left = c.I16();
  h.top = c.I16();
  h.width = c.U16();
  h.height = c.U16();
  h.menuFlag = c.U16();
  h.designerVersion = c.U16();
  h.fontCount = c.U16();
  h.colourCount = c.U16();
  h.formFlags = c.U16();
  // Must pass before the version is used, since a failed read would give version 0 or zeros in the
  // counts.
  if (c.failed()) return false;
  const int v = h.version;
  // Below 670 the extended style has no meaning, whatever the bytes hold.
  if (v < 670) h.exStyle = 0;
  if (v >= 840) f.name = c.Text();
  f.caption = c.Text();
  if (v >= 660) f.tag = c.Text();
  if (v >= 340) f.iconFile = c.Text();
  if (v >= 500 && v <= 669) c.Skip(2);
  if (v >= 500) f.altKeyMode = c.U16();
  if (v >= 520) f.cursor = c.U32();
  if (v >= 450) {
    f.eventTableSwitch = c.U16();
    uint16_t e = c.U16();
    // An entry is five words, 10 bytes.
    if (!c.Fits(e, 10)) return false;
    for (uint16_t i = 0; i < e; ++i) {
      FormEventEntry entry;
      entry.message = c.U16();
      entry.kind1 = c.I16();
      entry.value1 = c.I16();
      entry.kind2 = c.I16();
      entry.value2 = c.I16();
      f.eventTable.push_back(entry);
    }
  }
  if (h.menuFlag != 0) {
    // The list has an ending word even when it has no items. Left in place, it would be taken for
    // the length of the first font's face.
    ReadMenuItems(c, v, 0, f.menu);
    c.Skip(2);  // the level word that ended the list
  }
  // Each font record takes at least 12 bytes, each colour 4.
  if (!c.Fits(h.fontCount, 12)) return false;
  for (uint16_t i = 0; i < h.fontCount && !c.failed(); ++i) {
    FontRecord r;
    // The text is read in full before it is cut to 31 characters, so the cursor still ends up
    // behind it.
    r.face = c.Text().substr(0, 31);
    r.height = c.I16();
    r.italic = static_cast<uint8_t>(c.U16());
    r.underline = static_cast<uint8_t>(c.U16());
    r.strikeOut = static_cast<uint8_t>(c.U16());
    r.weight = c.U16();
    if (v >= 380) {
      r.charSet = static_cast<uint8_t>(c.U16());
      r.outPrecision = static_cast<uint8_t>(c.U16());
      r.clipPrecision = static_cast<uint8_t>(c.U16());
      r.quality = static_cast<uint8_t>(c.U16());
      r.pitchAndFamily = static_cast<uint8_t>(c.U16());
    }
    f.fonts.push_back(std::move(r));
  }
  if (!c.Fits(h.colourCount, 4)) return false;
  for (uint16_t i = 0; i < h.colourCount; ++i) f.colours.push_back(c.U32());
  if (v >= 310) {
    // The byte is only peeked, so the next field starts with it. A real text begins with the high
    // byte of its length, which is 0x20 only from 8192 bytes up.
    if (c.PeekByte() == 0x20) {
      // the field is absent
    } else {
      f.picture = c.Text();
    }
  }
  if (v >= 330) f.modal = c.U16();
  if (v >= 861) f.keyPreview = c.U16();
  if (c.failed()) return false;

  // Objects: each takes at least its 14-byte prefix (and its length word from 580).
  if (!c.Fits(h.objectCount, v >= 580 ? 18 : 14)) return false;
  // The vector gets its full size first, because from 580 the parent table comes before the
  // objects and fills in their parents.
  f.objects.resize(h.objectCount);
  if (v >= 580 && !ReadParents(c, f, error)) return false;
  for (FormObject& o : f.objects) {
    if (v >= 580) {
      // The object gets a cursor over its own length, so it cannot read into the next one, and
      // bytes it leaves unread are passed over.
      Cursor record = c.Sub(c.U32());
      if (c.failed() || !ReadObject(record, v, o) || record.failed()) return false;
    } else {
      if (c.failed()) return false;
      // The refused object is kept as the last: at the third of five, the index is 2 and 3 objects
      // remain. The resize upsets the loop's iterators, so the function has to return at once.
      if (!ReadObject(c, v, o)) {
        // A VBX or unknown object without a length: nothing after it can be read; the
        // loader refuses the form at this object.
        f.objects.resize(static_cast<size_t>(&o - f.objects.data()) + 1);
        error.clear();
        return true;
      }
      if (c.failed()) return false;
    }
  }
  if (v >= 360 && v <= 579) {
    // In these versions the table follows the objects. Older ones have none, and the parents keep
    // their initial value.
    uint16_t count = c.U16();
    if (c.failed()) return false;
    if (count != f.objects.size()) {
      error = kInvalidParentTable;
      return false;
    }
    for (FormObject& o : f.objects) {
      int16_t p = c.I16();
      // Here the index is signed and any negative value means no parent.
      o.parent = p < 0 ? -1 : p;
    }
  }
  if (c.failed()) return false;
  // Checked once for both table forms: with five objects the highest valid parent is 4.
  for (const FormObject& o : f.objects) {
    if (o.parent >= static_cast<int32_t>(f.objects.size())) {
      error = kInvalidParentTable;
      return false;
    }
  }
  error.clear();
  return true;
}

// Splits at commas, semicolons, blanks and hyphens, so a value cannot be negative: "10-20" gives
// 10 and 20. Empty parts, zeros and parts without leading digits are left out, so "10,,0;abc 40"
// gives 10 and 40.
std::vector<int32_t> TabStopValues(const std::string& list) {
  std::vector<int32_t> values;
  std::string token;
  auto flush = [&] {
    if (!token.empty()) {
      long n = std::strtol(token.c_str(), nullptr, 10);
      if (n != 0) values.push_back(static_cast<int32_t>(n));
    }
    token.clear();
  };
  for (char ch : list) {
    if (ch == ',' || ch == ';' || ch == '-' || ch == ' ') {
      flush();
    } else {
      token += ch;
    }
  }
  // The last value has no separator after it.
  flush();
  return values;
}

// Replaces a backslash followed by t with one tab character. Other backslashes stay as they are,
// including one at the end of the text.
std::string ExpandTabEscapes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 't') {
      out += '\t';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace zep::kaz
