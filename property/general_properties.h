#pragma once
// The general properties of one property set: 47 named values and a 16-colour palette, each
// with a presence bit that says whether the set defines it. Values are read from the set's
// current-user key, else from its machine key; a value the set does not define is inherited by
// the client (the program's set, then Defaults, then the client's built-in value).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/registry.h"

namespace zep::prop {

// The properties in presence-bit order (word 1 from bit 0, then word 2). Colours are the 16
// entries from kColor0; their registry names are those of the palette below.
enum class Prop : int {
  kAutoPaste,
  kAutoScale,
  kCloseEnable,
  kColor0,
  kCursorOvertype = kColor0 + 16,
  kCursorInsert,
  kCursorFullField,
  kFontCharsetOem,
  kFullOemToAnsiConversions,
  kIconFile,
  kLoadIniOnCall,
  kLoadIniOnReturn,
  kLogoBitmap,
  kLogoBitmapFile,
  kMainWindow,
  kMarkAlphanumeric,
  kOffsetX,
  kOffsetY,
  kOptions,
  kTavlinControls3D,
  kTavlinStaticControlsBorder,
  kPasteTermination,
  kPersistent,
  kPopupPos,
  kPrinterDialogAlways,
  kPrinterDialogNever,
  kPrinterEnableEscapeSequences,
  kPrinterEnableNulls,
  kPrinterEnableRawMode,
  kPrinterFontCharsetOem,
  kPriority,
  kPropertiesEnable,
  kRemoveTrailingBlanks,
  kReturnCodeDialog,
  kScreenReadLineDraw,
  kScrollBufferSize,
  kShowThruBorders,
  kStatusBar,
  kStatusBarText,
  kSystemWindow,
  kTitle,
  kToolbar,
  kToolbarPrompt,
  kTypeFace,
  kTypeSize,
  kTypeStyle,
  kUpdateTimeout,
  kUseWindowsColors,
  kCount,
};
inline constexpr int kPropertyCount = static_cast<int>(Prop::kCount);
static_assert(kPropertyCount == 63, "47 values and 16 colours");

inline Prop ColorProp(int index) { return static_cast<Prop>(static_cast<int>(Prop::kColor0) + index); }

enum CursorShape : int32_t { kHorzLine = 0, kHalfBox = 1, kFullBox = 2, kVertLine = 3 };
enum WindowState : int32_t {
  kHidden = 0,
  kMinimized = 1,
  kMaximized = 2,
  kShow = 3,
  kShowNoActivate = 4,
  kMinimizedNoActive = 5
};
enum TypeStyle : int32_t { kRegular = 0, kItalic = 1, kBold = 2, kBoldItalic = 3 };
enum FontCharsetOemKind : int32_t { kOemSymbolDefault = 0, kNotAnsi = 1, kCustomCharsets = 2 };

struct KvColor {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const KvColor&) const = default;
};

// What kind of value a property holds and how its registry text reads.
enum class PropKind { kFlag, kNumber, kEnumeration, kText, kCharsets, kColor };

struct PropInfo {
  const char* registryName;
  PropKind kind;
  const char* const* choices;  // enumeration names in value order, null-ended (else null)
};
const PropInfo& InfoOf(Prop p);

// The library palette: what an unset colour slot holds (White is 170 170 170 here).
KvColor LibraryPaletteColor(int index);

// The two canonical character-set texts and what they mean.
inline constexpr const char* kOemSymbolDefaultText = "{OEMSymbolDefault:}  255{OEM}, 1{Default}, 2{Symbol}";
inline constexpr const char* kNotAnsiText = "{NotANSI:}  1{Default} - 255{OEM}";

// Parses a character-set list ("1, 2, 255", "1 - 255", comments in braces, words, decimal,
// 0x hexadecimal or 0 octal numbers) into a 256-bit mask: set n is bit 0x80 >> (n % 8) of
// byte n / 8.
void ConvertFontCharsetOemStringToMask(const char* text, uint8_t mask[32]);

class KvGeneralProperties {
 public:
  // Reads every property from the current-user key, else the machine key (either may be
  // null or closed).
  KvGeneralProperties(const platform::RegistryKey* machine, const platform::RegistryKey* user);

  // Flags, numbers and enumerations; true (and the value in *out) only when the set defines it.
  bool Get(Prop p, int32_t* out) const;
  // Texts (IconFile, LogoBitmapFile, Options, StatusBarText, Title, TypeFace and the two
  // character-set texts): the held text, valid until it is set again.
  bool GetText(Prop p, const char** out) const;
  bool GetColors(int index, KvColor* out) const;
  bool GetFontCharsetOemMask(const uint8_t** out) const;
  bool GetPrinterFontCharsetOemMask(const uint8_t** out) const;
  bool GetFontCharsetOemEnum(int32_t* out) const;
  bool GetPrinterFontCharsetOemEnum(int32_t* out) const;

  // Setters: the value, its presence bit and the modified flag.
  void Set(Prop p, int32_t value);
  void SetText(Prop p, const char* text);
  void SetColors(int index, KvColor color);
  // FontCharsetOem and PrinterFontCharsetOem by their choice: 0 and 1 store the canonical
  // texts, another value only the kind.
  void SetCharsetsEnum(Prop p, int32_t kind);
  // Unset true: the set no longer defines the property; false: it defines the value held.
  void Default(Prop p, bool unset);

  bool IsDefined(Prop p) const;
  bool IsModified() const { return modified_ != 0; }
  void UnsetAll();

  // Sets one property from a keyword and a value text; what cannot be parsed is ignored.
  void SetKeyValue(const char* keyword, const char* value);

 private:
  void Read(const platform::RegistryKey* machine, const platform::RegistryKey* user);
  void Mark(Prop p);
  void TakeCharsets(Prop p, const std::string& text, bool fromRegistry);

  uint32_t presence_[2] = {0, 0};
  int32_t modified_ = 0;
  int32_t numbers_[kPropertyCount] = {};
  std::optional<std::string> texts_[kPropertyCount];
  KvColor colors_[16];
  uint8_t fontMask_[32] = {};
  uint8_t printerMask_[32] = {};
};

}  // namespace zep::prop
