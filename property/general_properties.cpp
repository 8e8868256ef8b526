/*
 * Loads one property set from two registry keys, then answers queries and takes changes in memory;
 * nothing here writes to the registry. A static table gives each property its registry name and
 * kind, and the kind decides how text is parsed, which getters and setters accept it and where the
 * value is held. A property's index in Prop order selects its table row, its value slot and its
 * presence bit. Getters answer only when that bit is set, so unsetting hides a value rather than
 * erasing it.
 */
#include "property/general_properties.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zep::prop {

namespace {

using platform::RegistryKey;

// In the choice lists a name's position is the value stored, so "FullBox" is 2 and reordering a
// list would change what stored numbers mean. The closing null ends the search in ChoiceValue.
constexpr const char* kCursorChoices[] = {"HorzLine", "HalfBox", "FullBox", "VertLine", nullptr};
constexpr const char* kWindowChoices[] = {"Hidden", "Minimized", "Maximized", "Show", nullptr};
constexpr const char* kPopupChoices[] = {"Corrected", "Traditional", nullptr};
constexpr const char* kPriorityChoices[] = {"Width", "Height", nullptr};
constexpr const char* kToolbarChoices[] = {"None",         "StatusBar",  "ToolTip",      "Both",
                                           "SplitNewline", "SplitColon", "SplitVertBar", nullptr};
constexpr const char* kTypeStyleChoices[] = {"Regular", "Italic", "Bold", "BoldItalic", nullptr};

constexpr const char* kColorNames[16] = {
    "Black", "Blue",      "Green",      "Cyan",      "Red",      "Magenta",      "Brown",  "White",
    "Gray",  "LightBlue", "LightGreen", "LightCyan", "LightRed", "LightMagenta", "Yellow", "HighIntensityWhite"};

constexpr KvColor kLibraryPalette[16] = {
    {0, 0, 0},    {0, 0, 127}, {0, 127, 0}, {0, 127, 127}, {127, 0, 0}, {127, 0, 127}, {127, 127, 0}, {170, 170, 170},
    {85, 85, 85}, {0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

using K = PropKind;

// Rows in Prop order; colours are filled in from kColorNames.
PropInfo MakeInfo(int i) {
  // The colour range is tested before the switch because Prop names only its first slot. With
  // kColor0 at 3, row 15 gives kColorNames[12], "LightRed".
  if (i >= static_cast<int>(Prop::kColor0) && i < static_cast<int>(Prop::kColor0) + 16) {
    return {kColorNames[i - static_cast<int>(Prop::kColor0)], K::kColor, nullptr};
  }
  switch (static_cast<Prop>(i)) {
    case Prop::kAutoPaste:
      return {"AutoPaste", K::kFlag, nullptr};
    case Prop::kAutoScale:
      return {"AutoScale", K::kFlag, nullptr};
    case Prop::kCloseEnable:
      return {"CloseEnable", K::kFlag, nullptr};
    case Prop::kCursorOvertype:
      return {"CursorOvertype", K::kEnumeration, kCursorChoices};
    case Prop::kCursorInsert:
      return {"CursorInsert", K::kEnumeration, kCursorChoices};
    case Prop::kCursorFullField:
      return {"CursorFullField", K::kEnumeration, kCursorChoices};
    case Prop::kFontCharsetOem:
      return {"FontCharsetOem", K::kCharsets, nullptr};
    case Prop::kFullOemToAnsiConversions:
      return {"FullOemToAnsiConversions", K::kFlag, nullptr};
    case Prop::kIconFile:
      return {"IconFile", K::kText, nullptr};
    case Prop::kLoadIniOnCall:
      return {"LoadIniOnCall", K::kFlag, nullptr};
    case Prop::kLoadIniOnReturn:
      return {"LoadIniOnReturn", K::kFlag, nullptr};
    // The registry names cross over here: "LogoBitmapEnable" is the flag, while "LogoBitmap" is
    // the file text of the next case.
    case Prop::kLogoBitmap:
      return {"LogoBitmapEnable", K::kFlag, nullptr};
    case Prop::kLogoBitmapFile:
      return {"LogoBitmap", K::kText, nullptr};
    case Prop::kMainWindow:
      return {"MainWindow", K::kEnumeration, kWindowChoices};
    case Prop::kMarkAlphanumeric:
      return {"MarkAlphanumeric", K::kFlag, nullptr};
    case Prop::kOffsetX:
      return {"OffsetX", K::kNumber, nullptr};
    case Prop::kOffsetY:
      return {"OffsetY", K::kNumber, nullptr};
    case Prop::kOptions:
      return {"Options", K::kText, nullptr};
    case Prop::kTavlinControls3D:
      return {"TavlinControls3D", K::kFlag, nullptr};
    case Prop::kTavlinStaticControlsBorder:
      return {"TavlinStaticControlsBorder", K::kFlag, nullptr};
    case Prop::kPasteTermination:
      return {"PasteTermination", K::kFlag, nullptr};
    case Prop::kPersistent:
      return {"Persistent", K::kFlag, nullptr};
    case Prop::kPopupPos:
      return {"PopupWindowPositioning", K::kEnumeration, kPopupChoices};
    case Prop::kPrinterDialogAlways:
      return {"PrinterDialogAlways", K::kFlag, nullptr};
    case Prop::kPrinterDialogNever:
      return {"PrinterDialogNever", K::kFlag, nullptr};
    case Prop::kPrinterEnableEscapeSequences:
      return {"PrinterEnableEscSeqs", K::kFlag, nullptr};
    case Prop::kPrinterEnableNulls:
      return {"PrinterEnableNulls", K::kFlag, nullptr};
    case Prop::kPrinterEnableRawMode:
      return {"PrinterEnableRawMode", K::kFlag, nullptr};
    case Prop::kPrinterFontCharsetOem:
      return {"PrinterFontCharsetOem", K::kCharsets, nullptr};
    case Prop::kPriority:
      return {"Priority", K::kEnumeration, kPriorityChoices};
    case Prop::kPropertiesEnable:
      return {"PropertiesEnable", K::kFlag, nullptr};
    case Prop::kRemoveTrailingBlanks:
      return {"RemoveTrailingBlanks", K::kFlag, nullptr};
    case Prop::kReturnCodeDialog:
      return {"ReturnCodeDialog", K::kFlag, nullptr};
    case Prop::kScreenReadLineDraw:
      return {"ScreenReadLineDraw", K::kFlag, nullptr};
    case Prop::kScrollBufferSize:
      return {"ScrollBufferSize", K::kNumber, nullptr};
    case Prop::kShowThruBorders:
      return {"ShowThruBorders", K::kFlag, nullptr};
    case Prop::kStatusBar:
      return {"StatusBar", K::kFlag, nullptr};
    case Prop::kStatusBarText:
      return {"StatusBarText", K::kText, nullptr};
    case Prop::kSystemWindow:
      return {"SystemWindow", K::kEnumeration, kWindowChoices};
    case Prop::kTitle:
      return {"Title", K::kText, nullptr};
    case Prop::kToolbar:
      return {"Toolbar", K::kFlag, nullptr};
    case Prop::kToolbarPrompt:
      return {"ToolbarPrompt", K::kEnumeration, kToolbarChoices};
    case Prop::kTypeFace:
      return {"TypeFace", K::kText, nullptr};
    case Prop::kTypeSize:
      return {"TypeSize", K::kNumber, nullptr};
    case Prop::kTypeStyle:
      return {"TypeStyle", K::kEnumeration, kTypeStyleChoices};
    case Prop::kUpdateTimeout:
      return {"UpdateTimeout", K::kNumber, nullptr};
    case Prop::kUseWindowsColors:
      return {"UseWindowsColors", K::kFlag, nullptr};
    default:
      return {"", K::kFlag, nullptr};
  }
}

struct InfoTable {
  PropInfo rows[kPropertyCount];
  InfoTable() {
    for (int i = 0; i < kPropertyCount; ++i) rows[i] = MakeInfo(i);
  }
};

const InfoTable& Table() {
  static const InfoTable table;
  return table;
}

int Index(Prop p) { return static_cast<int>(p); }

// The texts that a registry value may hold: flags up to 9 characters, numbers (and the
// enumerations, stored as numbers) up to 5, colours up to 14; texts any length.
size_t LimitOf(PropKind kind) {
  // A longer text is refused by ReadValue, not cut: the six characters of "100000" make a number
  // count as absent from that key.
  switch (kind) {
    case K::kFlag:
      return 9;
    case K::kNumber:
    case K::kEnumeration:
      return 5;
    case K::kColor:
      return 14;
    default:
      return SIZE_MAX;
  }
}

// A whole-text decimal integer.
bool ParseDecimal(const std::string& text, int32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it, so an old error would otherwise
  // reject a good number.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  // strtol skips leading white space by itself; this test refuses such a text, so " 12" fails
  // while "+12" passes.
  if (!std::isdigit(static_cast<unsigned char>(text[0])) && text[0] != '-' && text[0] != '+') return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool ParseFlag(const std::string& text, int32_t* out) {
  if (ParseDecimal(text, out)) return true;
  const char* t = text.c_str();
  if (strcasecmp(t, "TRUE") == 0 || strcasecmp(t, "ON") == 0) {
    *out = 1;
    return true;
  }
  if (strcasecmp(t, "FALSE") == 0 || strcasecmp(t, "OFF") == 0) {
    *out = 0;
    return true;
  }
  return false;
}

// Up to three decimal numbers separated by blanks; missing ones are 0.
KvColor ParseColor(const char* text) {
  // Parsing cannot fail: it stops where a part does not start with a digit and leaves the rest 0,
  // and a part above 255 becomes 255. "300 12" gives 255, 12, 0, and "10,20" gives 10, 0, 0.
  int parts[3] = {0, 0, 0};
  const char* at = text;
  for (int& part : parts) {
    while (*at == ' ') ++at;
    if (!std::isdigit(static_cast<unsigned char>(*at))) break;
    char* end = nullptr;
    const unsigned long v = std::strtoul(at, &end, 10);
    part = static_cast<int>(v > 255 ? 255 : v);
    at = end;
  }
  return {static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]), static_cast<uint8_t>(parts[2])};
}

// The default value of the key's subkey `name`, when it exists and fits the limit.
bool ReadValue(const RegistryKey* key, const char* name, size_t limit, std::string* text) {
  // A text over the limit also gives false but is still left in *text, so callers must ignore it
  // then.
  if (key == nullptr || !key->IsOpen()) return false;
  RegistryKey sub;
  if (key->OpenSubKey(name, &sub) != platform::kRegOk) return false;
  if (sub.GetString("", text) != platform::kRegOk) return false;
  return text->size() <= limit;
}

bool MaskEquals(const uint8_t a[32], const uint8_t b[32]) { return std::memcmp(a, b, 32) == 0; }

// Passes over white space, comments in braces and words. Letters are skipped only in a run that
// white space opens, so a letter met first ends the skipping. An unclosed brace runs to the end of
// the text.
const char* SkipFiller(const char* p) {
  while (*p != '\0' && (std::isspace(static_cast<unsigned char>(*p)) || *p == '{')) {
    if (*p == '{') {
      while (*p != '\0' && *p != '}') ++p;
      if (*p == '}') ++p;
    } else {
      while (*p != '\0' &&
             (std::isspace(static_cast<unsigned char>(*p)) || std::isalpha(static_cast<unsigned char>(*p))))
        ++p;
    }
  }
  return p;
}

// Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is 8, whereas ParseDecimal reads
// "010" as 10. The caller must have seen a digit at p, which makes sure that p advances.
unsigned long ReadNumber(const char*& p) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(p, &end, 0);
  if (errno == ERANGE) v = ULONG_MAX;
  p = end;
  return v;
}

// The test against 255 drops larger numbers and also ends the loop when the upper end is
// ULONG_MAX, where n <= to would always hold. Set 10 becomes bit 0x20 of byte 1.
void SetMaskBits(uint8_t mask[32], unsigned long from, unsigned long to) {
  for (unsigned long n = from; n <= to && n <= 255; ++n) mask[n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
}

// The value of an enumeration name in its list (case-insensitive), or -1.
int32_t ChoiceValue(const char* const* choices, const char* name) {
  for (int32_t i = 0; choices[i] != nullptr; ++i) {
    if (strcasecmp(choices[i], name) == 0) return i;
  }
  return -1;
}

}  // namespace

const PropInfo& InfoOf(Prop p) { return Table().rows[Index(p)]; }

KvColor LibraryPaletteColor(int index) { return index >= 0 && index < 16 ? kLibraryPalette[index] : KvColor{}; }

// Reads a number, an optional '-' with a second number and an optional comma, and returns at the
// first thing that is not a number, keeping the bits set so far. For kOemSymbolDefaultText it
// finds 255, 1 and 2, so byte 0 is 0x60 and byte 31 is 0x01.
void ConvertFontCharsetOemStringToMask(const char* text, uint8_t mask[32]) {
  std::memset(mask, 0, 32);
  if (text == nullptr) return;
  const char* p = text;
  for (;;) {
    p = SkipFiller(p);
    if (!std::isdigit(static_cast<unsigned char>(*p))) return;
    unsigned long first = ReadNumber(p);
    unsigned long last = first;
    p = SkipFiller(p);
    if (*p == '-') {
      p = SkipFiller(p + 1);
      if (std::isdigit(static_cast<unsigned char>(*p))) last = ReadNumber(p);
    }
    // SetMaskBits counts upwards, so a reversed range such as "255 - 1" would otherwise set
    // nothing.
    if (first > last) std::swap(first, last);
    SetMaskBits(mask, first, last);
    if (*p == ',') ++p;
  }
}

KvGeneralProperties::KvGeneralProperties(const RegistryKey* machine, const RegistryKey* user) {
  // Filled before Read, which overwrites only the slots found in the registry. GetColors still
  // refuses the others, as they have no presence bit.
  for (int i = 0; i < 16; ++i) colors_[i] = kLibraryPalette[i];
  Read(machine, user);
}

// Index 34, for example, is bit 2 of presence_[1]; the two 32-bit words have room for all 63
// properties.
void KvGeneralProperties::Mark(Prop p) {
  const int i = Index(p);
  presence_[i / 32] |= 1u << (i % 32);
  modified_ = 1;
}

bool KvGeneralProperties::IsDefined(Prop p) const {
  const int i = Index(p);
  return i >= 0 && i < kPropertyCount && (presence_[i / 32] & (1u << (i % 32))) != 0;
}

// Settles each property on its own: the user key is tried first, and the machine key only when the
// user key has no usable value. One set can therefore mix values from both keys.
void KvGeneralProperties::Read(const RegistryKey* machine, const RegistryKey* user) {
  bool canonicalised = false;
  for (int i = 0; i < kPropertyCount; ++i) {
    const Prop p = static_cast<Prop>(i);
    const PropInfo& info = InfoOf(p);
    const size_t limit = LimitOf(info.kind);
    for (const RegistryKey* key : {user, machine}) {
      std::string text;
      if (!ReadValue(key, info.registryName, limit, &text)) continue;
      int32_t number = 0;
      bool taken = true;
      switch (info.kind) {
        case K::kFlag:
          taken = ParseFlag(text, &number);
          break;
        case K::kNumber:
        case K::kEnumeration:
          taken = ParseDecimal(text, &number);
          break;
        case K::kColor:
          colors_[i - Index(Prop::kColor0)] = ParseColor(text.c_str());
          break;
        case K::kText:
          texts_[i] = text;
          break;
        case K::kCharsets: {
          const std::string before = text;
          TakeCharsets(p, text, true);
          canonicalised = canonicalised || *texts_[i] != before;
          break;
        }
      }
      // A flag, number or enumeration that does not parse counts as missing, so the loop goes on
      // to the machine key. Colours and texts within the limit are taken whatever they say.
      if (!taken) continue;
      // For a character-set property the slot already holds the kind from TakeCharsets, and
      // storing number would reset it to 0.
      if (info.kind == K::kFlag || info.kind == K::kNumber || info.kind == K::kEnumeration) numbers_[i] = number;
      presence_[i / 32] |= 1u << (i % 32);
      break;
    }
  }
  // Loading is not a change, but a text rewritten in canonical form is, since the held text then
  // differs from the registry's.
  modified_ = canonicalised ? 1 : 0;
}

// Stores a character-set text with its mask; read from the registry, a text that means one of
// the two choices is replaced by that choice's canonical text.
void KvGeneralProperties::TakeCharsets(Prop p, const std::string& text, bool fromRegistry) {
  // The kind comes from comparing masks, not spelling: "1-255" sets the same bits as kNotAnsiText,
  // so it is kNotAnsi. A mask equal to neither reference, the empty one included, is
  // kCustomCharsets. The presence bit and modified flag are left to the caller.
  uint8_t* mask = p == Prop::kFontCharsetOem ? fontMask_ : printerMask_;
  ConvertFontCharsetOemStringToMask(text.c_str(), mask);
  std::string stored = text;
  int32_t kind = kCustomCharsets;
  uint8_t reference[32];
  ConvertFontCharsetOemStringToMask(kNotAnsiText, reference);
  if (MaskEquals(mask, reference)) {
    kind = kNotAnsi;
    if (fromRegistry) stored = kNotAnsiText;
  } else {
    ConvertFontCharsetOemStringToMask(kOemSymbolDefaultText, reference);
    if (MaskEquals(mask, reference)) {
      kind = kOemSymbolDefault;
      if (fromRegistry) stored = kOemSymbolDefaultText;
    }
  }
  texts_[Index(p)] = stored;
  numbers_[Index(p)] = kind;
}

// Character-set properties are refused although numbers_ holds their kind; the two Enum getters
// return it. On false *out is not written.
bool KvGeneralProperties::Get(Prop p, int32_t* out) const {
  const PropKind kind = InfoOf(p).kind;
  if (kind != K::kFlag && kind != K::kNumber && kind != K::kEnumeration) return false;
  if (!IsDefined(p)) return false;
  *out = numbers_[Index(p)];
  return true;
}

// A true result can come with a null *out: SetText with null drops the text but still marks the
// property as defined.
bool KvGeneralProperties::GetText(Prop p, const char** out) const {
  const PropKind kind = InfoOf(p).kind;
  if (kind != K::kText && kind != K::kCharsets) return false;
  if (!IsDefined(p)) return false;
  *out = texts_[Index(p)] ? texts_[Index(p)]->c_str() : nullptr;
  return true;
}

bool KvGeneralProperties::GetColors(int index, KvColor* out) const {
  if (index < 0 || index >= 16 || !IsDefined(ColorProp(index))) return false;
  *out = colors_[index];
  return true;
}

// Hands out the member array itself, so a later SetText on the property changes the bytes behind
// the pointer.
bool KvGeneralProperties::GetFontCharsetOemMask(const uint8_t** out) const {
  if (!IsDefined(Prop::kFontCharsetOem)) return false;
  *out = fontMask_;
  return true;
}

bool KvGeneralProperties::GetPrinterFontCharsetOemMask(const uint8_t** out) const {
  if (!IsDefined(Prop::kPrinterFontCharsetOem)) return false;
  *out = printerMask_;
  return true;
}

bool KvGeneralProperties::GetFontCharsetOemEnum(int32_t* out) const {
  if (!IsDefined(Prop::kFontCharsetOem)) return false;
  *out = numbers_[Index(Prop::kFontCharsetOem)];
  return true;
}

bool KvGeneralProperties::GetPrinterFontCharsetOemEnum(int32_t* out) const {
  if (!IsDefined(Prop::kPrinterFontCharsetOem)) return false;
  *out = numbers_[Index(Prop::kPrinterFontCharsetOem)];
  return true;
}

void KvGeneralProperties::Set(Prop p, int32_t value) {
  const PropKind kind = InfoOf(p).kind;
  if (kind != K::kFlag && kind != K::kNumber && kind != K::kEnumeration) return;
  // Numbers are cut to 16 unsigned bits, so -1 is held as 65535 and 70000 as 4464; flags and
  // enumerations are kept whole.
  numbers_[Index(p)] = kind == K::kNumber ? static_cast<int32_t>(static_cast<uint16_t>(value)) : value;
  Mark(p);
}

void KvGeneralProperties::SetText(Prop p, const char* text) {
  const PropKind kind = InfoOf(p).kind;
  if (kind == K::kCharsets) {
    // Parsing "" for a null clears the mask and gives kCustomCharsets. The text can be dropped
    // only afterwards, because TakeCharsets stores one.
    TakeCharsets(p, text != nullptr ? text : "", false);
    if (text == nullptr) texts_[Index(p)].reset();
  } else if (kind == K::kText) {
    if (text != nullptr) {
      texts_[Index(p)] = std::string(text);
    } else {
      texts_[Index(p)].reset();
    }
  } else {
    return;
  }
  Mark(p);
}

void KvGeneralProperties::SetColors(int index, KvColor color) {
  if (index < 0 || index >= 16) return;
  colors_[index] = color;
  Mark(ColorProp(index));
}

void KvGeneralProperties::SetCharsetsEnum(Prop p, int32_t kind) {
  if (InfoOf(p).kind != K::kCharsets) return;
  if (kind == kOemSymbolDefault) {
    SetText(p, kOemSymbolDefaultText);
  } else if (kind == kNotAnsi) {
    SetText(p, kNotAnsiText);
  } else {
    // Text, mask, presence bit and modified flag all stay as they were.
    numbers_[Index(p)] = kind;
  }
}

// Only the bit changes and the value stays in its slot, so unsetting and then calling with false
// brings the old value back. The set counts as modified even when the bit already had the wanted
// state.
void KvGeneralProperties::Default(Prop p, bool unset) {
  const int i = Index(p);
  if (i < 0 || i >= kPropertyCount) return;
  modified_ = 1;
  if (unset) {
    presence_[i / 32] &= ~(1u << (i % 32));
  } else {
    presence_[i / 32] |= 1u << (i % 32);
  }
}

void KvGeneralProperties::UnsetAll() {
  presence_[0] = presence_[1] = 0;
  modified_ = 1;
}

// Looks the keyword up among the registry names in any letter case and passes the value to the
// setter for its kind, which marks the property. An unknown keyword changes nothing.
void KvGeneralProperties::SetKeyValue(const char* keyword, const char* value) {
  if (keyword == nullptr || value == nullptr) return;
  for (int i = 0; i < kPropertyCount; ++i) {
    const Prop p = static_cast<Prop>(i);
    const PropInfo& info = InfoOf(p);
    if (strcasecmp(info.registryName, keyword) != 0) continue;
    switch (info.kind) {
      case K::kFlag:
        Set(p, (std::strcmp(value, "1") == 0 || strcasecmp(value, "TRUE") == 0) ? 1 : 0);
        return;
      case K::kText:
      case K::kCharsets:
        SetText(p, value);
        return;
      case K::kNumber: {
        const char* at = value;
        while (std::isspace(static_cast<unsigned char>(*at))) ++at;
        // Without this test strtol would turn "abc" into 0 and that would be stored. Text after
        // the digits is ignored, so "12pt" gives 12.
        if (!std::isdigit(static_cast<unsigned char>(*at)) && *at != '-' && *at != '+') return;
        Set(p, static_cast<int32_t>(std::strtol(at, nullptr, 10)));
        return;
      }
      case K::kEnumeration: {
        // Names are expected here, while the registry holds numbers: for TypeStyle, "Bold" gives 2
        // and the text "2" is ignored.
        int32_t v = ChoiceValue(info.choices, value);
        if (v < 0 && p == Prop::kTypeStyle) {
          for (const char* alias : {"Bold Italic", "Bold-Italic", "Bold_Italic"}) {
            if (strcasecmp(alias, value) == 0) v = kBoldItalic;
          }
        }
        if (v >= 0) Set(p, v);
        return;
      }
      case K::kColor:
        // ParseColor accepts any text, so a value without digits stores black.
        SetColors(i - Index(Prop::kColor0), ParseColor(value));
        return;
    }
  }
}

}  // namespace zep::prop
