/*
 * Resolves each window property through a chain of the program's set, the Defaults set and the
 * built-in values, stopping at the first set that answers. Load must come first: until then both
 * set pointers are null, lookups give built-in values and changes are dropped. It also caches the
 * font style flags and the menu and toolbar texts, which later calls to Set don't refresh.
 */
#include "guife/guife_properties.h"

namespace zep::guife {

namespace {

using prop::Prop;

// Red lands in the low byte: Rgb(127, 0, 0) is 0x00007F and Rgb(0, 0, 127) is 0x7F0000.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

constexpr uint32_t kBuiltInPalette[16] = {Rgb(0, 0, 0),    Rgb(0, 0, 127),   Rgb(0, 127, 0),   Rgb(0, 127, 127),
                                          Rgb(127, 0, 0),  Rgb(127, 0, 127), Rgb(127, 127, 0), Rgb(192, 192, 192),
                                          Rgb(85, 85, 85), Rgb(0, 0, 255),   Rgb(0, 255, 0),   Rgb(0, 255, 255),
                                          Rgb(255, 0, 0),  Rgb(255, 0, 255), Rgb(255, 255, 0), Rgb(255, 255, 255)};

// Character sets 1, 2 and 255.
constexpr uint8_t kBuiltInMask[32] = {0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

}  // namespace

int32_t BuiltInValue(Prop p) {
  switch (p) {
    case Prop::kAutoScale:
    case Prop::kCloseEnable:
    case Prop::kFullOemToAnsiConversions:
    case Prop::kLogoBitmap:
    case Prop::kMarkAlphanumeric:
    case Prop::kPasteTermination:
    case Prop::kPropertiesEnable:
    case Prop::kRemoveTrailingBlanks:
    case Prop::kUseWindowsColors:
    case Prop::kPopupPos:
      return 1;
    case Prop::kCursorOvertype:
      return prop::kHorzLine;
    case Prop::kCursorInsert:
      return prop::kHalfBox;
    case Prop::kCursorFullField:
      return prop::kFullBox;
    case Prop::kMainWindow:
      return prop::kShow;
    case Prop::kToolbarPrompt:
      return 3;
    case Prop::kTypeSize:
      return 10;
    case Prop::kUpdateTimeout:
      return 500;
    default:
      return 0;
  }
}

void GuifeProperties::Load(const std::string& program, const std::string& product, int32_t type) {
  if (!product.empty()) {
    product_ = product;
    type_ = type;
  } else {
    product_ = "kvexec";
    type_ = prop::kRuntime;
  }
  program_ = program;
  // These point into the old list, which the next line destroys.
  programSet_ = defaultsSet_ = nullptr;
  list_ = std::make_unique<prop::KvPropertyList>(product_.c_str(), static_cast<prop::ProductType>(type_));
  if (!program_.empty()) programSet_ = &list_->AddProperty(program_ + " Properties");
  defaultsSet_ = &list_->AddProperty("Defaults");
  const int32_t style = Value(Prop::kTypeStyle);
  bold_ = style == prop::kBold || style == prop::kBoldItalic;
  italic_ = style == prop::kItalic || style == prop::kBoldItalic;
  for (int which = 0; which < 3; ++which) {
    auto list = [which](prop::KvProperty* set) -> const prop::KvPropertyEntryList& {
      return which == 0 ? set->GetToolbar() : which == 1 ? set->GetMenuBar() : set->GetMouseMenu();
    };
    // One list is taken whole: a program list with a single entry hides every Defaults entry.
    prop::KvProperty* from = programSet_ != nullptr && !list(programSet_).Entries().empty() ? programSet_ : defaultsSet_;
    std::string& blob = blobs_[which];
    blob.clear();
    for (const prop::KvPropertyEntry& e : list(from).Entries()) {
      // An entry Open with prompt Load and string F3 becomes Open"Load", NUL, F3, NUL. Missing
      // prompts and strings leave their place empty, so the separators still line up.
      blob += e.name + '"' + e.prompt.value_or("") + '"';
      blob.push_back('\0');
      blob += e.string.value_or("");
      blob.push_back('\0');
    }
    if (!blob.empty()) blob.push_back('\0');
  }
}

prop::KvGeneralProperties* GuifeProperties::Program() const {
  return programSet_ != nullptr ? &programSet_->GetGeneral() : nullptr;
}

prop::KvGeneralProperties* GuifeProperties::Defaults() const {
  return defaultsSet_ != nullptr ? &defaultsSet_->GetGeneral() : nullptr;
}

// Changes go to the set that Value asks first, so a new value isn't hidden by the other set.
prop::KvGeneralProperties* GuifeProperties::Target() const { return Program() != nullptr ? Program() : Defaults(); }

int32_t GuifeProperties::Value(Prop p) const {
  int32_t v = BuiltInValue(p);
  bool found = false;
  for (prop::KvGeneralProperties* set : {Program(), Defaults()}) {
    if (set != nullptr && set->Get(p, &v)) {
      found = true;
      break;
    }
  }
  // A lookup that failed may have written to v, so the built-in value is put back.
  if (!found) v = BuiltInValue(p);
  // A scroll buffer switches automatic scaling off whatever the sets say. The nested call asks for
  // another property, so it goes one level deep.
  if (p == Prop::kAutoScale && Value(Prop::kScrollBufferSize) != 0) return 0;
  return v;
}

std::string GuifeProperties::Text(Prop p) const {
  for (prop::KvGeneralProperties* set : {Program(), Defaults()}) {
    const char* text = nullptr;
    // A set that holds a null text still answers, with an empty text, and ends the search.
    if (set != nullptr && set->GetText(p, &text)) return text != nullptr ? text : "";
  }
  switch (p) {
    case Prop::kTitle:
      return program_.empty() ? "KV/COBOL" : program_;
    case Prop::kTypeFace:
      return "Fixedsys";
    case Prop::kIconFile:
      return "kvtbar.vrf";
    case Prop::kLogoBitmapFile:
      return type_ == prop::kCompiler ? "kvc.bmp" : type_ == prop::kRuntime ? "run.bmp" : "rec.bmp";
    default:
      return "";
  }
}

uint32_t GuifeProperties::Color(int index) const {
  // An index outside 0 to 15 gives black and keeps the table read in bounds.
  if (index < 0 || index >= 16) return 0;
  for (prop::KvGeneralProperties* set : {Program(), Defaults()}) {
    prop::KvColor c;
    if (set != nullptr && set->GetColors(index, &c)) return Rgb(c.red, c.green, c.blue);
  }
  return kBuiltInPalette[index];
}

// The 32 bytes hold one bit per character set, highest bit first: set 1 is bit 0x40 of byte 0, and
// set 255 is bit 0x01 of byte 31.
const uint8_t* GuifeProperties::FontCharsetOemMask() const {
  for (prop::KvGeneralProperties* set : {Program(), Defaults()}) {
    const uint8_t* mask = nullptr;
    if (set != nullptr && set->GetFontCharsetOemMask(&mask)) return mask;
  }
  return kBuiltInMask;
}

const uint8_t* GuifeProperties::PrinterFontCharsetOemMask() const {
  for (prop::KvGeneralProperties* set : {Program(), Defaults()}) {
    const uint8_t* mask = nullptr;
    if (set != nullptr && set->GetPrinterFontCharsetOemMask(&mask)) return mask;
  }
  return kBuiltInMask;
}

void GuifeProperties::Set(Prop p, int32_t value) {
  if (prop::KvGeneralProperties* set = Target()) set->Set(p, value);
}

void GuifeProperties::SetText(Prop p, const char* text) {
  if (prop::KvGeneralProperties* set = Target()) set->SetText(p, text);
}

}  // namespace zep::guife
