#pragma once
// The standard properties of forms, controls and the runtime's object windows: the property
// table (names, value kinds and codes), the kind of a window as the properties see it, and
// which window accepts which property. The entry functions are property_functions.cpp; the
// behaviours by group are property_groups.cpp (members of CKazRuntimeApp).
#include <cstdint>
#include <string>

#include "windowing/frame.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

enum PropertyCode : int32_t {
  kPropName,
  kPropCaption,
  kPropVisible,
  kPropEnabled,
  kPropGroup,
  kPropTabStop,
  kPropLeft,
  kPropWidth,
  kPropTop,
  kPropHeight,
  kPropTitle,
  kPropTag,
  kPropToolTipText,
  kPropToolTipEnabled,
  kPropFontBold,
  kPropFontItalic,
  kPropFontName,
  kPropFontSize,
  kPropFontStrikethru,
  kPropFontUnderline,
  kPropForeColor,
  kPropBackColor,
  kPropAlignment,
  kPropAutoCheck,
  kPropValue,
  kPropThreeState,
  kPropDefault,
  kPropCancel,
  kPropAutoPress,
  kPropAutoHScroll,
  kPropAutoVScroll,
  kPropCase,
  kPropMaxChars,
  kPropMultiline,
  kPropNoHideSel,
  kPropOEMConvert,
  kPropPasswordchar,
  kPropPassword,
  kPropReadOnly,
  kPropWantReturn,
  kPropText,
  kPropBitmap,
  kPropBitmapMode,
  kPropXOffset,
  kPropYOffset,
  kPropModal,
  kPropLineChange,
  kPropMaximum,
  kPropMinimum,
  kPropPageChange,
  kPropShowState,
  kPropCount,
  kPropCurSel,
  kPropSelText,
  kPropIncrement,
  kPropNoRedraw,
  kPropSections,
  kPropCurSection,
  kPropSectionWidth,
  kPropCursor,
  kPropVersion,
  kPropDataType,
  kPropIntDigits,
  kPropDecDigits,
  kPropSign,
  kPropNumeric,
  kPropNumericSign,
  kPropAnimationFile,
  kPropCurTab,
  kPropTabText,
  kPropTabEnabled,
  kPropBase,
  kPropBuddy,
  kPropFormat,
  kPropTime,
  kPropRange,
  kPropDate,
  kPropMaxSelCount,
  kPropToday,
  kPropSelRange,
  kPropMonthRangeVisible,
  kPropMonthRangeDayState,
  kPropMonthDelta,
  kPropFirstDayOfWeek,
  kPropDayState,
  kPropSimpleStatus,
  kPropSectionStatus,
  kPropSimplePopout,
  kPropSimpleNoborders,
  kPropSectionPopout,
  kPropSectionNoborders,
  kPropSelectionStart,
  kPropSelectionEnd,
  kPropTickFreq,
  kPropCurButton,
  kPropBtnState,
  kPropBtnEnabled,
  kPropBtnText,
  kPropBtnHidden,
  kPropInterval,
  kPropPropertyBag,
  kPropAxDefault,
  kPropAxCancel,
  kPropUnknown
};

struct StdProperty {
  const char* name;
  uint16_t valueKind;  // the argument kind of the value
  int32_t code;
};
// The table's 105 rows in lookup order.
const StdProperty* StdPropertyTable();
size_t StdPropertyCount();

// The value kind of a name, and its code (kPropUnknown and kind 4 when no row has it, with
// the Developer box when reporting).
uint16_t LookupProperty(const std::string& name, int32_t& code, bool report);

// The kind of a window as the properties see it, from its class name (without case).
enum class WindowKind {
  kOther,
  kForm,
  kButton,
  kEdit,
  kStatic,
  kListBox,
  kScrollBar,
  kComboBox,
  kRaw,
  kBitmap,
  kTimer,
  kProgress,
  kTrackBar,
  kUpDown,
  kStatusBar,
  kHeader,
  kTab,
  kAnimate,
  kDateTime,
  kMonthCal,
  kToolbar
};
struct WindowKindInfo {
  WindowKind kind = WindowKind::kOther;
  bool pushButton = false, radioButton = false, groupBox = false, dropDownList = false;
};
WindowKindInfo KindOfWindow(HWND window);

bool IsPropertyApplicable(HWND window, int32_t code);

// The internal functions that read and set one property of one standard window, called with
// the property argument block {status, handle, name, value}: 1 when its arguments do not fit.
int32_t STDGetProp(Descriptor* block, int32_t initial);
int32_t STDSetProp(Descriptor* block, int32_t initial);

}  // namespace zep::kaz
