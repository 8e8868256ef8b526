#pragma once
// A form definition: the bytes the form designer writes as a .kfd file or inside the program,
// brought to one layout by NormaliseFormDefinition and read whole, within its size, by
// ReadFormDefinition before anything of the form is built. Every count and length is checked
// against the bytes; a definition that does not fit is refused as truncated or corrupt.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zep::kaz {

// The versions a reader accepts.
inline constexpr int32_t kLowestFileFormVersion = 865;
inline constexpr int32_t kLowestFormVersion = 400;
inline constexpr int32_t kHighestFormVersion = 870;
inline constexpr size_t kFormHeaderSize = 36;

// The texts of the refusals.
inline constexpr const char* kCorruptFormDefinition = "Form definition is truncated or corrupt";
inline constexpr const char* kInvalidParentTable = "Invalid Parent Table";

struct FormHeader {
  uint16_t version = 0;
  uint16_t objectCount = 0;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  uint32_t background = 0;
  int16_t left = 0;
  int16_t top = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t menuFlag = 0;
  uint16_t designerVersion = 0;
  uint16_t fontCount = 0;
  uint16_t colourCount = 0;
  uint16_t formFlags = 0;
};

struct Accelerator {
  uint16_t modifiers = 0;  // 1 Ctrl, 2 Shift, 4 Alt
  uint16_t key = 0;        // 0: none
};

struct MenuItem {
  uint16_t flags = 0;  // MF_ bits
  Accelerator accelerator;
  std::string text;
  std::vector<MenuItem> items;  // of a pop-up (MF_POPUP)
};

struct FormEventEntry {
  uint16_t message = 0;
  int16_t kind1 = 0, value1 = 0, kind2 = 0, value2 = 0;
};

struct FontRecord {
  std::string face;
  int16_t height = 0;
  uint8_t italic = 0, underline = 0, strikeOut = 0;
  uint16_t weight = 0;
  uint8_t charSet = 0, outPrecision = 0, clipPrecision = 0, quality = 0, pitchAndFamily = 0;
};

struct FontColourBlock {
  uint16_t fontIndex = 0;  // 1-based in the form's fonts, 0 none
  uint16_t coloursFlag = 0;
  uint32_t foreground = 0;
  uint32_t background = 0;
  uint16_t brush = 0;  // 1-based in the form's colours
};

struct ItemBlock {
  uint16_t itemsFlag = 0;
  uint16_t selectFlag = 0;
  uint16_t selected = 0;
  std::vector<std::string> items;
};

struct CalendarColour {
  uint16_t set = 0;
  uint32_t colour = 0;
};

// The class data of a standard control: the fields of its window class (the others stay at
// their defaults).
struct ClassData {
  std::optional<FontColourBlock> fontColour;
  uint16_t threeD = 0;
  // Edit
  uint16_t maxChars = 0;
  std::optional<uint16_t> passwordChar;  // the low byte is the character
  uint16_t numeric = 0, numericSign = 0, numericIntDigits = 0, numericDecDigits = 0;
  std::optional<std::string> tabStops;
  uint16_t selectAllOnFocus = 0, rightButton = 0;
  int16_t lineCount = -1;
  std::vector<std::string> lines;
  // Button
  uint16_t checkState = 0;
  Accelerator accelerator;
  std::optional<std::string> bitmapFile;  // push buttons (v >= 550), KazBmp
  uint16_t cancel = 0;
  // ComboBox, ListBox
  ItemBlock items;
  uint16_t columnWidth = 0;
  // ScrollBar
  uint16_t lineChange = 0, pageChange = 0, minimum = 0, maximum = 0;
  int16_t position = 0;
  // KazBmp
  uint16_t bitmapMode = 0, xOffset = 0, yOffset = 0;
  // KazTmr
  uint32_t interval = 0;
  // SysAnimate32
  std::string animationFile;
  // SysDateTimePick32, SysMonthCal32
  std::string format;
  CalendarColour colours[6];
  uint16_t calendarFont = 0;
  uint32_t maxSelection = 0;
  int16_t monthDelta = 0;
  uint16_t firstDayOfWeek = 0;
  // msctls_progress32
  uint16_t progressMin = 0, progressMax = 0, progressStep = 0, progressPos = 0;
  // msctls_trackbar32
  uint16_t lineSize = 0, pageSize = 0;
  uint32_t rangeMin = 0, rangeMax = 0, trackPos = 0, selStart = 0, selEnd = 0;
  uint16_t tickFrequency = 0;
  // SysTabControl32
  uint16_t tabFont = 0;
  std::vector<std::string> tabTexts;
  std::vector<uint16_t> tabEnabled;
  std::vector<Accelerator> tabAccelerators;
  struct PageEntry {
    uint16_t object = 0;
    uint16_t page = 0;
  };
  std::vector<PageEntry> pages;
  // msctls_updown32
  uint32_t rangeLow = 0, rangeHigh = 0;
  uint16_t base = 0, upDownPos = 0, buddy = 0;
  struct Acceleration {
    uint32_t seconds = 0;
    uint32_t increment = 0;
  };
  std::vector<Acceleration> accelerations;
  // msctls_statusbar32
  uint16_t sectionCount = 0;
  std::string simpleText;
  uint16_t simplePopOut = 0, simpleNoBorders = 0;
  struct Section {
    std::string text;
    uint16_t width = 0, popOut = 0, noBorders = 0;
  };
  std::vector<Section> sections;
  // ToolbarWindow32
  uint16_t rows = 0, larger = 0, bitmapWidth = 0, bitmapHeight = 0, minButtonWidth = 0, minButtonHeight = 0;
  uint16_t toolbarFont = 0;
  struct ToolButton {
    std::string label;
    uint16_t toolTipEnabled = 0;
    std::string toolTip;
    std::string bitmapFile;
    uint8_t state = 0, style = 0;
    Accelerator accelerator;
  };
  std::vector<ToolButton> buttons;
};

enum class ObjectType : uint16_t { kStandard = 0, kVbx = 1, kActiveX = 2, kRaw = 3, kStandard4 = 4 };

struct StdControl {
  std::string name, text, toolTipText, tag;
  uint16_t toolTipEnabled = 0;
  uint32_t style = 0, exStyle = 0;
  std::string className;
  uint16_t transparent = 0;
  uint16_t count = 1;  // element count
  uint16_t stepX = 0, stepY = 0;
  ClassData data;
};

struct RawObject {
  std::string name;
  uint16_t penFlag = 0;
  uint32_t penColour = 0;
  uint16_t penStyle = 0, penWidth = 0;
  uint16_t brushFlag = 0;
  uint32_t brushColour = 0;
  uint16_t brushStyle = 0, hatch = 0;
  std::string shape;
  int16_t corner = 0;
  int16_t direction = 1;
};

struct ActiveXObject {
  std::string name, tag, classId;
  uint32_t style = 0;
  bool visible = true;
  uint16_t axDefault = 0, axCancel = 0;
  std::vector<uint8_t> byteString;
  struct Event {
    uint32_t dispId = 0;
    uint16_t hold = 0;
  };
  std::vector<Event> events;
  int32_t keyPressDispId = -603;
  uint16_t keyArgument = 0;
  Accelerator accelerator;
  uint16_t methodArguments = 0;  // version 790 on: DoMethod passes arguments the new way
  uint16_t noBlocking = 1;       // version 790 on: input is never held while the control waits
  uint16_t tabByKeyPress = 0;    // version 800 on: Tab reported by the key-press event moves the focus
  std::vector<uint8_t> persisted;
};

struct FormObject {
  uint16_t type = 0;
  int16_t left = 0, top = 0;
  uint16_t width = 0, height = 0, id = 0, tabIndex = 0;
  StdControl control;     // types 0 and 4
  RawObject raw;          // type 3
  ActiveXObject activeX;  // type 2
  int32_t parent = -1;    // 0-based index of the parent object, -1 the form
};

struct FormDefinition {
  FormHeader header;
  std::string name, caption, tag, iconFile;
  uint16_t altKeyMode = 0;
  uint32_t cursor = 0;
  uint16_t eventTableSwitch = 0;
  std::vector<FormEventEntry> eventTable;
  std::vector<MenuItem> menu;
  std::vector<FontRecord> fonts;
  std::vector<uint32_t> colours;
  std::string picture;
  uint16_t modal = 0;
  uint16_t keyPreview = 0;
  std::vector<FormObject> objects;

  int32_t Version() const { return header.version; }
  int32_t DesignerVersion() const { return header.designerVersion != 0 ? header.designerVersion : header.version; }
};

// The u16 version at the start of stored bytes (0 when there are fewer than two).
uint16_t StoredFormVersion(const uint8_t* data, size_t size);

// Brings stored bytes to the normalised layout: program data of versions 631-864 lacks the
// field at offset 2, of versions 400-630 also the one at offset 10.
std::vector<uint8_t> NormaliseFormDefinition(const uint8_t* data, size_t size, bool fromFile);

// Reads normalised bytes. False with the refusal's text (kCorruptFormDefinition,
// kInvalidParentTable) when they do not hold a whole definition.
bool ReadFormDefinition(const std::vector<uint8_t>& bytes, FormDefinition& out, std::string& error);

// "KazBmap" (any case) is read as "KazBmp"; other class names compare without case.
bool SameClass(const std::string& a, const char* b);

// Tab-stop values of a tab-stop list: decimal tokens separated by "," ";" "-" or blank, empty
// and zero tokens skipped.
std::vector<int32_t> TabStopValues(const std::string& list);

// "\t" pairs (backslash, t) become TABs.
std::string ExpandTabEscapes(const std::string& text);

}  // namespace zep::kaz
