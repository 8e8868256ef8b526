// The standard properties by name: the property table, which window accepts which property,
// the entries GetProp, SetProp, MultiControlGetProp, MultiControlSetProp, GetIndexProp and
// SetIndexProp, and the internal STDGetProp and STDSetProp that hand one property of one
// window to its group's behaviour (property_groups.cpp). An ActiveX handle names no hosted
// control: the ActiveX forms of the entries answer as for a handle that names none.
#include <strings.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/window/menu_flags.h"
#include "platform/window/window.h"
#include "windowing/activex_functions.h"
#include "windowing/function_support.h"
#include "windowing/properties.h"
#include "windowing/window_functions.h"

namespace zep::kaz {

namespace {

// Maps each property name to its value kind and its code. The rows follow the order of the
// PropertyCode enum, except that NumericIntDigits and NumericDecDigits are second names for
// IntDigits and DecDigits and stand beside the other numeric rows. LookupProperty takes the first
// row that matches, so a repeated name further down would never be reached.
constexpr StdProperty kTable[] = {
    {"Name", 6, kPropName},
    {"Caption", 4, kPropCaption},
    {"Visible", 3, kPropVisible},
    {"Enabled", 3, kPropEnabled},
    {"Group", 3, kPropGroup},
    {"TabStop", 3, kPropTabStop},
    {"Left", 3, kPropLeft},
    {"Width", 3, kPropWidth},
    {"Top", 3, kPropTop},
    {"Height", 3, kPropHeight},
    {"Title", 6, kPropTitle},
    {"Tag", 4, kPropTag},
    {"ToolTipText", 6, kPropToolTipText},
    {"ToolTipEnabled", 3, kPropToolTipEnabled},
    {"FontBold", 3, kPropFontBold},
    {"FontItalic", 3, kPropFontItalic},
    {"FontName", 6, kPropFontName},
    {"FontSize", 3, kPropFontSize},
    {"FontStrikethru", 3, kPropFontStrikethru},
    {"FontUnderline", 3, kPropFontUnderline},
    {"ForeColor", 3, kPropForeColor},
    {"BackColor", 3, kPropBackColor},
    {"Alignment", 3, kPropAlignment},
    {"AutoCheck", 3, kPropAutoCheck},
    {"Value", 3, kPropValue},
    {"ThreeState", 3, kPropThreeState},
    {"Default", 3, kPropDefault},
    {"Cancel", 3, kPropCancel},
    {"AutoPress", 3, kPropAutoPress},
    {"AutoHScroll", 3, kPropAutoHScroll},
    {"AutoVScroll", 3, kPropAutoVScroll},
    {"Case", 3, kPropCase},
    {"MaxChars", 3, kPropMaxChars},
    {"Multiline", 3, kPropMultiline},
    {"NoHideSel", 3, kPropNoHideSel},
    {"OEMConvert", 3, kPropOEMConvert},
    {"Passwordchar", 6, kPropPasswordchar},
    {"Password", 3, kPropPassword},
    {"ReadOnly", 3, kPropReadOnly},
    {"WantReturn", 3, kPropWantReturn},
    {"Text", 4, kPropText},
    {"Bitmap", 6, kPropBitmap},
    {"BitmapMode", 3, kPropBitmapMode},
    {"XOffset", 3, kPropXOffset},
    {"YOffset", 3, kPropYOffset},
    {"Modal", 3, kPropModal},
    {"LineChange", 3, kPropLineChange},
    {"Maximum", 3, kPropMaximum},
    {"Minimum", 3, kPropMinimum},
    {"PageChange", 3, kPropPageChange},
    {"ShowState", 3, kPropShowState},
    {"Count", 3, kPropCount},
    {"CurSel", 3, kPropCurSel},
    {"SelText", 6, kPropSelText},
    {"Increment", 3, kPropIncrement},
    {"NoRedraw", 3, kPropNoRedraw},
    {"Sections", 3, kPropSections},
    {"CurSection", 3, kPropCurSection},
    {"SectionWidth", 3, kPropSectionWidth},
    {"Cursor", 6, kPropCursor},
    {"Version", 3, kPropVersion},
    {"DataType", 6, kPropDataType},
    {"IntDigits", 3, kPropIntDigits},
    {"DecDigits", 3, kPropDecDigits},
    {"Sign", 6, kPropSign},
    {"Numeric", 3, kPropNumeric},
    {"NumericIntDigits", 3, kPropIntDigits},
    {"NumericDecDigits", 3, kPropDecDigits},
    {"NumericSign", 3, kPropNumericSign},
    {"AnimationFile", 6, kPropAnimationFile},
    {"CurTab", 3, kPropCurTab},
    {"TabText", 6, kPropTabText},
    {"TabEnabled", 3, kPropTabEnabled},
    {"Base", 3, kPropBase},
    {"Buddy", 3, kPropBuddy},
    {"Format", 5, kPropFormat},
    {"Time", 5, kPropTime},
    {"Range", 5, kPropRange},
    {"Date", 5, kPropDate},
    {"MaxSelCount", 3, kPropMaxSelCount},
    {"Today", 5, kPropToday},
    {"SelRange", 5, kPropSelRange},
    {"MonthRangeVisible", 5, kPropMonthRangeVisible},
    {"MonthRangeDayState", 5, kPropMonthRangeDayState},
    {"MonthDelta", 3, kPropMonthDelta},
    {"FirstDayOfWeek", 3, kPropFirstDayOfWeek},
    {"DayState", 5, kPropDayState},
    {"SimpleStatus", 6, kPropSimpleStatus},
    {"SectionStatus", 6, kPropSectionStatus},
    {"SimplePopout", 3, kPropSimplePopout},
    {"SimpleNoborders", 3, kPropSimpleNoborders},
    {"SectionPopout", 3, kPropSectionPopout},
    {"SectionNoborders", 3, kPropSectionNoborders},
    {"SelectionStart", 3, kPropSelectionStart},
    {"SelectionEnd", 3, kPropSelectionEnd},
    {"TickFreq", 3, kPropTickFreq},
    {"CurButton", 3, kPropCurButton},
    {"BtnState", 3, kPropBtnState},
    {"BtnEnabled", 3, kPropBtnEnabled},
    {"BtnText", 6, kPropBtnText},
    {"BtnHidden", 3, kPropBtnHidden},
    {"Interval", 3, kPropInterval},
    {"PropertyBag", 6, kPropPropertyBag},
    {"AxDefault", 3, kPropAxDefault},
    {"AxCancel", 3, kPropAxCancel},
};
// The enum has 103 codes ahead of kPropUnknown (0 to 102), and the two second names bring the
// table to 105 rows. A row added or dropped by accident stops the build here; a new property needs
// its enum code, its row and this number changed together.
static_assert(std::size(kTable) == 105);

// A number counts as a window handle only when its item is declared with ten digits or more: nine
// digits are refused whatever value the item holds. This looks at the declaration alone; whether
// the value names a window is found out later by GetWindowHandleArg.
bool NumericHandle(const Descriptor& d) { return IsNumericCode(d.type) && d.digits > 9; }

}  // namespace

// The pointer is to a constant table with static storage, so it stays valid for the whole run and
// the caller must not free it. StdPropertyCount gives the bound for walking it, as there is no end
// row.
const StdProperty* StdPropertyTable() { return kTable; }
size_t StdPropertyCount() { return std::size(kTable); }

// Walks the table from the top and compares whole names without regard to case, so "fontbold"
// finds FontBold but "Font" finds nothing. The code comes back through the reference and is
// written on both paths, so callers may test it against kPropUnknown without setting it first.
uint16_t LookupProperty(const std::string& name, int32_t& code, bool report) {
  for (const StdProperty& p : kTable) {
    if (strcasecmp(p.name, name.c_str()) == 0) {
      code = p.code;
      return p.valueKind;
    }
  }
  code = kPropUnknown;
  if (report) {
    std::string text = "The property [" + name + "] is not a known property";
    // The fixed words take 39 characters, so a name of up to 215 characters is shown whole; with a
    // longer one the end of the message is cut off, starting with the closing words.
    if (text.size() > 254) text.resize(254);
    App().DeveloperError(text);
  }
  // Kind 4 is returned for an unknown name too, and many known rows have it, so the kind can't
  // tell a caller that the lookup failed; only the code can.
  return 4;
}

// Works out the kind afresh on every call from the window's class, its style bits and, for
// buttons, its own answer to a message. Nothing is cached, so a style changed at run time shows in
// the next call. A class that matches no name leaves kOther with all four flags false.
WindowKindInfo KindOfWindow(HWND window) {
  WindowKindInfo k;
  std::string cls;
  window::GetClassName(window, cls);
  auto is = [&](const char* name) { return strcasecmp(cls.c_str(), name) == 0; };
  const auto style = static_cast<uint32_t>(window::GetWindowLong(window, window::GWL_STYLE));
  // The form test comes before the class names, so a window the runtime knows as a form is a form
  // whatever its class is called.
  if (CKazRuntimeApp::IsFormWindow(window)) {
    k.kind = WindowKind::kForm;
  } else if (is("Button")) {
    k.kind = WindowKind::kButton;
    // The button is asked what it is instead of having its style decoded, so its window procedure
    // runs during this call. Default and ordinary push buttons both count as pushButton. A check
    // box sets none of the three button flags, which is how the rules below recognise one.
    const auto code = static_cast<uint32_t>(window::SendMessage(window, window::WM_GETDLGCODE, 0, 0));
    k.pushButton = (code & (window::DLGC_DEFPUSHBUTTON | window::DLGC_UNDEFPUSHBUTTON)) != 0;
    k.radioButton = (code & window::DLGC_RADIOBUTTON) != 0;
    // The low three style bits are compared as a value, not tested one by one: a group box has all
    // three set (7), while an automatic check box has 3 and must not match.
    k.groupBox = (style & 0x7) == 0x7;
  } else if (is("ComboBox")) {
    k.kind = WindowKind::kComboBox;
    // Here too the two bits form a value: 1 is the simple combo box, 2 the drop-down with an edit
    // field, and only 3 the drop-down list without one.
    k.dropDownList = (style & 0x3) == 0x3;
  } else {
    static const struct {
      const char* name;
      WindowKind kind;
    } kClasses[] = {{"Edit", WindowKind::kEdit},
                    {"Static", WindowKind::kStatic},
                    {"ListBox", WindowKind::kListBox},
                    {"ScrollBar", WindowKind::kScrollBar},
                    {"KazRaw", WindowKind::kRaw},
                    {"KazBmp", WindowKind::kBitmap},
                    {"KazTmr", WindowKind::kTimer},
                    {"msctls_progress32", WindowKind::kProgress},
                    {"msctls_trackbar32", WindowKind::kTrackBar},
                    {"msctls_updown32", WindowKind::kUpDown},
                    {"msctls_statusbar32", WindowKind::kStatusBar},
                    {"SysHeader32", WindowKind::kHeader},
                    {"SysTabControl32", WindowKind::kTab},
                    {"SysAnimate32", WindowKind::kAnimate},
                    {"SysDateTimePick32", WindowKind::kDateTime},
                    {"SysMonthCal32", WindowKind::kMonthCal},
                    {"ToolbarWindow32", WindowKind::kToolbar}};
    // The loop has no break. That does no harm because the names differ from each other, so at
    // most one row can match.
    for (const auto& c : kClasses) {
      if (is(c.name)) k.kind = c.kind;
    }
  }
  return k;
}

// Decides from the window's kind alone whether a property makes sense for it. It doesn't tell
// reading from setting: NoRedraw is accepted here for every window and then refused by STDGetProp,
// and Version is accepted for forms and then refused by STDSetProp. A code without a case is
// refused.
bool IsPropertyApplicable(HWND window, int32_t code) {
  // 99 is kPropInterval, the last code before the property bag and ActiveX ones. The number is
  // written out here and in STDGetProp and STDSetProp, so a code inserted ahead of Interval in the
  // enum shifts the boundary and all three places must follow.
  if (code > 99) return false;
  const WindowKindInfo w = KindOfWindow(window);
  using K = WindowKind;
  const K k = w.kind;
  auto any = [k](std::initializer_list<K> kinds) {
    for (K x : kinds) {
      if (x == k) return true;
    }
    return false;
  };
  // Check boxes and radio buttons: the buttons that hold a state. Push buttons and group boxes are
  // left out, so they take neither Value nor Alignment.
  const bool plainButton = k == K::kButton && !w.pushButton && !w.groupBox;
  switch (code) {
    case kPropName:
    case kPropVisible:
    case kPropEnabled:
    case kPropLeft:
    case kPropWidth:
    case kPropTop:
    case kPropHeight:
    case kPropText:
    case kPropNoRedraw:
      return true;
    case kPropCaption:
    case kPropGroup:
    case kPropTabStop:
      return k != K::kForm;
    case kPropTitle:
    case kPropModal:
    case kPropShowState:
    case kPropCursor:
    case kPropVersion:
      return k == K::kForm;
    case kPropTag:
      return k != K::kRaw;
    case kPropToolTipText:
    case kPropToolTipEnabled:
      // Buttons and combo boxes are settled by their flags first, because only some of each take a
      // tooltip. The other kinds are then accepted unless they are in the list of exclusions, so a
      // kind newly added to WindowKind would take tooltips by default.
      if (k == K::kButton) return !w.groupBox;
      if (k == K::kComboBox) return !w.dropDownList;
      return !any({K::kForm, K::kRaw, K::kStatic, K::kAnimate, K::kTab, K::kTimer});
    case kPropFontBold:
    case kPropFontItalic:
    case kPropFontName:
    case kPropFontSize:
    case kPropFontStrikethru:
    case kPropFontUnderline:
      // Besides having one of the listed kinds, the window must belong to a form. A list box for
      // which GetFormWindow answers 0 refuses all six font properties.
      return CKazRuntimeApp::GetFormWindow(window) != 0 &&
             any({K::kButton, K::kEdit, K::kListBox, K::kStatic, K::kStatusBar, K::kTab, K::kToolbar, K::kMonthCal,
                  K::kDateTime, K::kComboBox});
    case kPropForeColor:
      return any({K::kButton, K::kEdit, K::kListBox, K::kComboBox, K::kStatic});
    case kPropBackColor:
      return any({K::kForm, K::kButton, K::kEdit, K::kListBox, K::kComboBox, K::kBitmap, K::kStatic});
    case kPropAlignment:
      return any({K::kStatic, K::kEdit}) || plainButton;
    case kPropAutoCheck:
    case kPropThreeState:
      // With push and radio buttons excluded, check boxes remain, and also group boxes, since
      // groupBox is not tested here.
      return k == K::kButton && !w.pushButton && !w.radioButton;
    case kPropValue:
      return any({K::kScrollBar, K::kProgress, K::kTrackBar, K::kUpDown}) || plainButton;
    case kPropDefault:
    case kPropCancel:
      return k == K::kButton && w.pushButton;
    case kPropAutoPress:
      return k == K::kButton && w.radioButton;
    case kPropAutoHScroll:
    case kPropAutoVScroll:
    case kPropCase:
    case kPropMaxChars:
    case kPropMultiline:
    case kPropNoHideSel:
    case kPropOEMConvert:
    case kPropPasswordchar:
    case kPropPassword:
    case kPropReadOnly:
    case kPropWantReturn:
    case kPropDataType:
    case kPropIntDigits:
    case kPropDecDigits:
    case kPropSign:
    case kPropNumeric:
    case kPropNumericSign:
      return k == K::kEdit;
    case kPropBitmap:
      return any({K::kForm, K::kBitmap}) || (k == K::kButton && w.pushButton);
    case kPropBitmapMode:
      return any({K::kForm, K::kBitmap});
    case kPropXOffset:
    case kPropYOffset:
      return k == K::kBitmap;
    case kPropLineChange:
    case kPropPageChange:
      return any({K::kScrollBar, K::kTrackBar});
    case kPropMaximum:
    case kPropMinimum:
      return any({K::kScrollBar, K::kProgress, K::kTrackBar, K::kUpDown});
    case kPropCount:
    case kPropCurSel:
    case kPropSelText:
      return any({K::kListBox, K::kComboBox});
    case kPropIncrement:
      return k == K::kProgress;
    case kPropSections:
    case kPropCurSection:
    case kPropSectionWidth:
      return any({K::kStatusBar, K::kHeader});
    case kPropAnimationFile:
      return k == K::kAnimate;
    case kPropCurTab:
    case kPropTabText:
    case kPropTabEnabled:
      return k == K::kTab;
    case kPropBase:
    case kPropBuddy:
      return k == K::kUpDown;
    case kPropFormat:
    case kPropTime:
      return k == K::kDateTime;
    // Two kinds share Range but keep it in different groups, so ReadByGroup and WriteByGroup have
    // to look at the window's kind again for this code.
    case kPropRange:
      return any({K::kDateTime, K::kMonthCal});
    case kPropDate:
    case kPropMaxSelCount:
    case kPropSelRange:
    case kPropMonthRangeVisible:
    case kPropMonthRangeDayState:
    case kPropMonthDelta:
    case kPropFirstDayOfWeek:
    case kPropDayState:
      return k == K::kMonthCal;
    case kPropSimpleStatus:
    case kPropSectionStatus:
    case kPropSimplePopout:
    case kPropSimpleNoborders:
    case kPropSectionPopout:
    case kPropSectionNoborders:
      return k == K::kStatusBar;
    case kPropSelectionStart:
    case kPropSelectionEnd:
    case kPropTickFreq:
      return k == K::kTrackBar;
    case kPropCurButton:
    case kPropBtnState:
    case kPropBtnEnabled:
    case kPropBtnText:
    case kPropBtnHidden:
      return k == K::kToolbar;
    case kPropInterval:
      return k == K::kTimer;
    default:
      return false;  // Today and the ActiveX codes
  }
}

namespace {

// The internal functions' kind lists: 0,1,6 then the property's value kind.
std::vector<uint16_t> BlockKinds(uint16_t valueKind) { return {0, 1, 6, valueKind}; }

// Opens the frame of an internal function, nested under frameName.
bool OpenInternal(const char* internalName, const char* frameName, Descriptor* block, int32_t initial) {
  // The value is declared as kind 4 at this stage because its real kind depends on the property,
  // whose name has not been read yet. The callers check the block again with BlockKinds once
  // LookupProperty has given the kind.
  NameEntry("Internal", internalName, nullptr, 4, block, initial, {0, 1, 6, 4});
  if (!BeginFunctionCall(frameName, 4)) {
    // A failed begin is closed here, so on false the caller returns at once without another
    // EndFunctionCall. On true the caller owns the open frame and must close it on every path.
    EndFunctionCall();
    return false;
  }
  return true;
}

// Stores a result in the block's first item, where the COBOL program reads it. This is separate
// from the int32_t the internal functions return: status 1 with return 0 means the property failed
// but the call may go on, while return 1 makes the entries stop.
void Status(Descriptor* block, int32_t status) { IntegerToArg(status, 0, -1, block, 0); }

// Steps 2 to 4 of both internal functions: the window, the code and its acceptance. False
// when the call ends there (status 1 stored).
bool ResolveProperty(Descriptor* block, bool reading, HWND& window, int32_t& code, uint16_t& valueKind) {
  // The order matters: the window must be resolved before IsPropertyApplicable can ask for its
  // kind, and the name must be known before its code can be judged. Each failing step stores
  // status 1 and leaves the frame open for the caller to close.
  window = GetWindowHandleArg(block, 1, true);
  if (window == 0) {
    Status(block, 1);
    return false;
  }
  const std::string name = ArgToString(block, 2, false, 0);
  valueKind = LookupProperty(name, code, true);
  if (code == kPropUnknown) {
    Status(block, 1);
    return false;
  }
  if (!IsPropertyApplicable(window, code)) {
    App().DeveloperError(FormatText256(reading ? "The property \"%s\" is invalid or cannot be read at runtime"
                                               : "The property \"%s\" is invalid or cannot be set at runtime",
                                       name.c_str()));
    Status(block, 1);
    return false;
  }
  return true;
}

std::string PropertyName(Descriptor* block) { return ArgToString(block, 2, false, 0); }

// The read behaviour of a property's group.
int32_t ReadByGroup(CKazRuntimeApp& app, Descriptor* block, HWND window, int32_t code) {
  // The kind is needed for two codes only, Text and Range, where a date-time control is served by
  // its own group.
  const WindowKind kind = KindOfWindow(window).kind;
  switch (code) {
    case kPropLeft:
    case kPropWidth:
    case kPropTop:
    case kPropHeight:
      app.GetPositionProp(block, window, code);
      return 0;
    case kPropText:
      // A date-time control's text is read by its own group, not as ordinary window text. The
      // setting side has no such case: WriteByGroup sends Text to the general group for every
      // kind.
      if (kind == WindowKind::kDateTime) return app.GetDateTimeProp(block, window, code);
      app.GetGeneralProp(block, window, code);
      return 0;
    case kPropTitle:
    case kPropModal:
    case kPropShowState:
    case kPropCursor:
    case kPropVersion:
      app.GetFormStateProp(block, window, code);
      return 0;
    case kPropFontBold:
    case kPropFontItalic:
    case kPropFontName:
    case kPropFontSize:
    case kPropFontStrikethru:
    case kPropFontUnderline:
      app.GetFontProp(block, window, code);
      return 0;
    case kPropForeColor:
    case kPropBackColor:
      app.GetColorProp(block, window, code);
      return 0;
    case kPropAlignment:
    case kPropValue:
    case kPropLineChange:
    case kPropMaximum:
    case kPropMinimum:
    case kPropPageChange:
    case kPropSections:
    case kPropCurSection:
    case kPropSectionWidth:
      app.GetSharedValueProp(block, window, code);
      return 0;
    case kPropAutoCheck:
    case kPropThreeState:
    case kPropDefault:
    case kPropCancel:
    case kPropAutoPress:
      app.GetButtonProp(block, window, code);
      return 0;
    case kPropBitmap:
    case kPropBitmapMode:
    case kPropXOffset:
    case kPropYOffset:
      app.GetBitmapProp(block, window, code);
      return 0;
    case kPropCount:
    case kPropCurSel:
    case kPropSelText:
      app.GetListProp(block, window, code);
      return 0;
    case kPropIncrement:
      app.GetProgressProp(block, window, code);
      return 0;
    case kPropAnimationFile:
      app.GetAnimationProp(block, window, code);
      return 0;
    case kPropCurTab:
    case kPropTabText:
    case kPropTabEnabled:
      // The -1 stands where the indexed entry passes a position. GetIndexProp reaches the same
      // three group functions (tab, status bar, toolbar) with the index from its fifth argument.
      app.GetTabProp(block, window, code, -1);
      return 0;
    case kPropBase:
    case kPropBuddy:
      app.GetUpDownProp(block, window, code);
      return 0;
    case kPropTime:
      return app.GetDateTimeProp(block, window, code);
    case kPropRange:
      if (kind == WindowKind::kDateTime) return app.GetDateTimeProp(block, window, code);
      app.GetMonthCalProp(block, window, code);
      return 0;
    case kPropDate:
    case kPropMaxSelCount:
    case kPropSelRange:
    case kPropMonthDelta:
    case kPropFirstDayOfWeek:
    case kPropMonthRangeVisible:
    case kPropMonthRangeDayState:
      app.GetMonthCalProp(block, window, code);
      return 0;
    case kPropSimpleStatus:
    case kPropSectionStatus:
    case kPropSimplePopout:
    case kPropSimpleNoborders:
    case kPropSectionPopout:
    case kPropSectionNoborders:
      app.GetStatusBarProp(block, window, code, -1);
      return 0;
    case kPropSelectionStart:
    case kPropSelectionEnd:
    case kPropTickFreq:
      app.GetTrackBarProp(block, window, code);
      return 0;
    case kPropCurButton:
    case kPropBtnState:
    case kPropBtnEnabled:
    case kPropBtnText:
    case kPropBtnHidden:
      app.GetToolbarProp(block, window, code, -1);
      return 0;
    case kPropInterval:
      app.GetTimerProp(block, window, code);
      return 0;
    case kPropAutoHScroll:
    case kPropAutoVScroll:
    case kPropCase:
    case kPropMaxChars:
    case kPropMultiline:
    case kPropNoHideSel:
    case kPropOEMConvert:
    case kPropPasswordchar:
    case kPropPassword:
    case kPropReadOnly:
    case kPropWantReturn:
    case kPropDataType:
    case kPropIntDigits:
    case kPropDecDigits:
    case kPropSign:
    case kPropNumeric:
    case kPropNumericSign:
      app.GetEditProp(block, window, code);
      return 0;
    default:
      // Name, Caption, Visible, Enabled, Group, TabStop, Tag and the two tooltip properties are
      // read here. A new code without a case also lands here with no warning, so give it one if
      // another group is to serve it.
      app.GetGeneralProp(block, window, code);
      return 0;
  }
}

// The set behaviour of a property's group and whether its answer becomes the status.
int32_t WriteByGroup(CKazRuntimeApp& app, Descriptor* block, HWND window, int32_t code) {
  const WindowKind kind = KindOfWindow(window).kind;
  switch (code) {
    case kPropTitle:
    case kPropModal:
    case kPropShowState:
    case kPropCursor:
      // Groups that return their answer directly decide the status the program sees. Where a case
      // below calls its function and then returns 0, that function's answer is dropped and the
      // status is 0.
      return app.SetFormStateProp(block, window, code);
    case kPropFontBold:
    case kPropFontItalic:
    case kPropFontName:
    case kPropFontSize:
    case kPropFontStrikethru:
    case kPropFontUnderline:
      return app.SetStdFontProp(block, window, code);
    case kPropForeColor:
    case kPropBackColor:
      return app.SetStdColorProp(block, window, code);
    case kPropAlignment:
    case kPropValue:
    case kPropLineChange:
    case kPropMaximum:
    case kPropMinimum:
    case kPropPageChange:
    case kPropSections:
    case kPropCurSection:
    case kPropSectionWidth:
      return app.SetSharedValueProp(block, window, code);
    case kPropAutoCheck:
    case kPropThreeState:
    case kPropDefault:
    case kPropCancel:
    case kPropAutoPress:
      return app.SetButtonProp(block, window, code);
    case kPropBitmap:
    case kPropBitmapMode:
    case kPropXOffset:
    case kPropYOffset:
      return app.SetBitmapProp(block, window, code);
    case kPropCount:
    case kPropCurSel:
    case kPropSelText:
      return app.SetListProp(block, window, code);
    case kPropIncrement:
      return app.SetProgressProp(block, window, code);
    case kPropAnimationFile:
      app.SetAnimationProp(block, window, code);
      return 0;
    case kPropCurTab:
    case kPropTabText:
    case kPropTabEnabled:
      app.SetTabProp(block, window, code, -1);
      return 0;
    case kPropBase:
    case kPropBuddy:
      app.SetUpDownProp(block, window, code);
      return 0;
    case kPropFormat:
    case kPropTime:
      app.SetDateTimeProp(block, window, code);
      return 0;
    case kPropRange:
      if (kind == WindowKind::kDateTime)
        app.SetDateTimeProp(block, window, code);
      else
        app.SetMonthCalProp(block, window, code);
      return 0;
    case kPropDate:
    case kPropMaxSelCount:
    case kPropSelRange:
    case kPropMonthDelta:
    case kPropFirstDayOfWeek:
    case kPropDayState:
      app.SetMonthCalProp(block, window, code);
      return 0;
    case kPropSimpleStatus:
    case kPropSectionStatus:
    case kPropSimplePopout:
    case kPropSimpleNoborders:
    case kPropSectionPopout:
    case kPropSectionNoborders:
      app.SetStatusBarProp(block, window, code, -1);
      return 0;
    case kPropSelectionStart:
    case kPropSelectionEnd:
    case kPropTickFreq:
      app.SetTrackBarProp(block, window, code);
      return 0;
    case kPropCurButton:
    case kPropBtnState:
    case kPropBtnEnabled:
    case kPropBtnText:
    case kPropBtnHidden:
      app.SetToolbarProp(block, window, code, -1);
      return 0;
    case kPropInterval:
      app.SetTimerProp(block, window, code);
      return 0;
    case kPropAutoHScroll:
    case kPropAutoVScroll:
    case kPropCase:
    case kPropMaxChars:
    case kPropMultiline:
    case kPropNoHideSel:
    case kPropOEMConvert:
    case kPropPasswordchar:
    case kPropPassword:
    case kPropReadOnly:
    case kPropWantReturn:
    case kPropDataType:
    case kPropIntDigits:
    case kPropDecDigits:
    case kPropSign:
    case kPropNumeric:
    case kPropNumericSign:
      return app.SetEditProp(block, window, code);
    default:
      // The position properties, Text and NoRedraw are set here along with the codes the general
      // group also reads. Left, Width, Top and Height have a group of their own for reading only.
      return app.SetGeneralProp(block, window, code);
  }
}

// The multi-set coercion flag of the array form of MultiControlSetProp.
bool theMultiControlSetArray = false;

}  // namespace

// Reads one property into the block's fourth item. It returns 1 only when the arguments don't fit
// the property's kind; an unknown window, name or unreadable property gives status 1 and return 0,
// so GetProp goes on to its next pair.
int32_t STDGetProp(Descriptor* block, int32_t initial) {
  if (!OpenInternal("STDGetProp", "GetProp", block, initial)) return 0;
  HWND window = 0;
  int32_t code = 0;
  uint16_t valueKind = 4;
  if (!ResolveProperty(block, true, window, code, valueKind)) {
    EndFunctionCall();
    return 0;
  }
  if (!CheckArguments(4, block, BlockKinds(valueKind))) {
    EndFunctionCall();
    return 1;
  }
  // These three codes pass IsPropertyApplicable because they can be set, so the refusal to read
  // them has to be made here, before ReadByGroup would pass them to its default case.
  if (code == kPropNoRedraw || code == kPropFormat || code == kPropDayState || code > 99) {
    App().DeveloperError(
        FormatText256("The property \"%s\" is invalid or cannot be read at runtime", PropertyName(block).c_str()));
    Status(block, 1);
    EndFunctionCall();
    return 0;
  }
  CKazRuntimeApp& app = App();
  int32_t status = ReadByGroup(app, block, window, code);
  // Only Time hands its group's answer on as the status. For every other property that gets this
  // far the status is 0, including Range and Text of a date-time control, whose answer ReadByGroup
  // also returns.
  Status(block, code == kPropTime ? status : 0);
  EndFunctionCall();
  return 0;
}

// Sets one property from the block's fourth item, with the same split as STDGetProp between status
// and return value. While the array form runs, it may reinterpret the value's descriptor for the
// length of the call and puts it back before returning.
int32_t STDSetProp(Descriptor* block, int32_t initial) {
  if (!OpenInternal("STDSetProp", "SetProp", block, initial)) return 0;
  HWND window = 0;
  int32_t code = 0;
  uint16_t valueKind = 4;
  if (!ResolveProperty(block, false, window, code, valueKind)) {
    EndFunctionCall();
    return 0;
  }
  // The array form gives every value as an element of one table: numbers as 8-byte
  // big-endian binary, texts as they are.
  const Descriptor saved = block[3];
  // This runs after ResolveProperty because the reinterpretation depends on the property's kind,
  // and before CheckArguments because the check must see the changed descriptor. One value table
  // serves properties of different kinds, so its declared type can't suit them all.
  if (theMultiControlSetArray) {
    if (valueKind == 3 && !IsNumericCode(block[3].type)) {
      // The element must be able to hold eight bytes before it is described as an 8-byte number.
      // On failure nothing has been changed yet, so returning without the restore below is
      // correct, and return 0 lets the array loop go on to the next control.
      if (!CheckArgSize(block[3].length, 5, 8)) {
        Status(block, 1);
        EndFunctionCall();
        return 0;
      }
      block[3].type = 11;
      block[3].length = 8;
      block[3].digits = 18;
      block[3].scale = 0;
      block[3].picture = nullptr;
    } else if (valueKind == 4 && IsNumericCode(block[3].type)) {
      // Only the type changes: the bytes and the length stay, so a table declared as numeric can
      // carry a caption's characters. Values of kinds 5 and 6 are left as declared.
      block[3].type = 16;
    }
  }
  int32_t result = 0;
  if (!CheckArguments(4, block, BlockKinds(valueKind))) {
    // The argument check comes first and is the only path here that returns 1. It stores no
    // status; the other refusals store status 1 and keep the return value 0.
    result = 1;
  } else if (code == kPropVersion || code > 99) {
    App().DeveloperError(
        FormatText256("The property \"%s\" is invalid or cannot be set at runtime", PropertyName(block).c_str()));
    Status(block, 1);
  } else if (code == kPropMonthRangeVisible || code == kPropMonthRangeDayState) {
    App().DeveloperError(FormatText256("The property \"%s\" cannot be set at runtime", PropertyName(block).c_str()));
    Status(block, 1);
  } else {
    const int32_t answer = WriteByGroup(App(), block, window, code);
    Status(block, answer);
  }
  // The array loop reuses this block and steps to the next value by block[3].length. With 20-byte
  // elements a number is handled as length 8; without this restore the next address would move on
  // by 8 instead of 20 and point into the middle of the same element.
  block[3] = saved;
  EndFunctionCall();
  return result;
}

namespace {

// An ActiveX handle: eight bytes of text (a window handle is a number).
bool IsActiveXHandle(const Descriptor& handle) { return handle.type == 16 && handle.length == 8; }

ZEP_KAZ_ENTRY(GetOrSetPropEntry) {
  // One function serves both rows in kRows: KF09B sets, and any other name it is registered under
  // reads.
  const bool set = std::strcmp(name, "KF09B") == 0;
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 4, 6, 4}, result)) return result;
  const Descriptor& handle = args[1];
  // The frame was opened with kind 4 for the handle, so its form is tested here: a number of ten
  // digits or more, or eight bytes of text. Error code 7 is used for text of another length and 1
  // for the rest. The 2 is the argument's position counted from one, for args[1].
  if (!NumericHandle(handle) && !IsActiveXHandle(handle)) {
    ArgTypeError(2, handle.type == 16 ? 7 : 1);
    EndFunctionCall();
    return 1;
  }
  // The count must be 2k + 2: status, handle, then name and value pairs. Six arguments give k = 2
  // and pass. Five give k = 1, which accounts for four only, so the call is refused and the error
  // names six, the next count that fits.
  const int k = (argc - 2) / 2;
  if (argc != 2 * k + 2) {
    ArgCountError(argc, 2 * k + 4);
    EndFunctionCall();
    return 1;
  }
  // Each pair gets its own block with the same status and handle. For a standard window every pair
  // writes that one status item, so afterwards it holds the result of the last pair handled.
  for (int i = 1; i <= k; ++i) {
    Descriptor block[4] = {args[0], args[1], args[2 * i], args[2 * i + 1]};
    int32_t r = 0;
    if (NumericHandle(handle)) {
      r = set ? STDSetProp(block, initial) : STDGetProp(block, initial);
    } else {
      r = set ? AXSetProp(4, block) : AXGetProp(4, block);
    }
    // Only an argument error stops the loop. Pairs already handled keep their effect: nothing is
    // rolled back.
    if (r == 1) {
      EndFunctionCall();
      return 1;
    }
  }
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(MultiControlPropEntry) {
  const bool set = std::strcmp(name, "KF0D0") == 0;
  int32_t result = 0;
  // Six arguments can't be mistaken for the triple form, whose count is one more than a multiple
  // of three (4, 7, 10). Reading has no array form, so a get with six arguments falls through and
  // is refused by the count check there.
  if (set && argc == 6) {
    // The array form.
    if (!OpenFrame(name, argc, args, initial, {0, 3, 1, 6, 6, 4}, result)) return result;
    const uint16_t t = args[5].type;
    if (!(t == 0 || t == 11 || (t > 12 && t != 26 && t != 27))) {
      App().FatalError("Argument number 6 is improperly declared.\n  It must be PIC S9(10) BINARY(8)");
      EndFunctionCall();
      return 1;
    }
    const uint32_t n = ArgToUnsigned(args, 1, 0);
    // All four tables are checked for n elements before the first property is set, since the loop
    // then moves raw addresses forward and has no bound of its own other than n. With n = 0 the
    // loop does nothing and the call returns 0.
    if (!CheckArrayInProgramData(args, 2, n) || !CheckArrayInProgramData(args, 3, n) ||
        !CheckArrayInProgramData(args, 4, n) || !CheckArrayInProgramData(args, 5, n)) {
      EndFunctionCall();
      return 1;
    }
    const std::vector<std::string> types = ArgToStringArray(args, 3, n, false, 0);
    // Status, handle, name and value, each pointing at the first element of its table. The type
    // table is not part of the block; it was read into strings above because it only chooses
    // between the two kinds of control.
    Descriptor block[4] = {args[0], args[2], args[4], args[5]};
    // Tells STDSetProp to reinterpret the values. From here to the reset every exit from the loop
    // must be a break: a return would leave the flag on, and later plain SetProp calls would have
    // their values reinterpreted too.
    theMultiControlSetArray = true;
    int32_t answer = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // Only the first two characters count, compared without case, so "sc" followed by blanks is
      // a standard control. If fewer strings came back than n, the type is empty and is refused as
      // neither AX nor SC.
      const std::string type = i < types.size() ? types[i].substr(0, 2) : std::string();
      const bool activeX = strcasecmp(type.c_str(), "AX") == 0;
      if (!activeX && strcasecmp(type.c_str(), "SC") != 0) {
        App().FatalError(FormatText256("Handle type for control %d is not 'AX' or 'SC'", static_cast<int>(i + 1)));
        answer = 1;
        break;
      }
      // The handle's declared type is put back for each element, so a change made to it while one
      // control was handled does not carry over to the next.
      block[1].type = args[2].type;
      if (activeX) {
        if (AXSetProp(4, block) == 1) {
          answer = 1;
          break;
        }
      } else {
        // A handle that resolves to 0 ends the list early without an error: with n = 10 and a zero
        // in the fourth place, three controls are set and the call still returns 0.
        if (GetWindowHandleArg(block, 1, false) == 0) break;
        if (STDSetProp(block, initial) == 1) {
          answer = 1;
          break;
        }
      }
      // Elements are taken to lie directly one after another, each as long as its descriptor says:
      // names of 30 bytes are read at offsets 0, 30 and 60. The status in block[0] is a single
      // item and must stay where it is.
      for (int at : {1, 2, 3}) block[at].address = static_cast<uint8_t*>(block[at].address) + block[at].length;
    }
    theMultiControlSetArray = false;
    EndFunctionCall();
    return answer;
  }
  if (!OpenFrame(name, argc, args, initial, {0, 4, 6, 4}, result)) return result;
  // The count must be 3c + 1: one status, then handle, name and value for each control. Seven
  // arguments give c = 2 and pass; eight also give c = 2, which accounts for seven, so the error
  // asks for ten.
  const int c = (argc - 1) / 3;
  if (argc != 3 * c + 1) {
    ArgCountError(argc, 3 * c + 4);
    EndFunctionCall();
    return 1;
  }
  for (int i = 1; i <= c; ++i) {
    const int h = 3 * i - 2;  // 0-based position of the triple's handle
    Descriptor block[4] = {args[0], args[h], args[h + 1], args[h + 2]};
    // Each triple's handle is judged only when its turn comes. A badly declared handle in the
    // third triple is therefore reported after the first two controls have already been read or
    // set.
    const Descriptor& handle = args[h];
    int32_t r = 0;
    if (IsNumericCode(handle.type)) {
      if (handle.digits < 10) {
        ArgTypeError(h + 1, 1);
        r = 1;
      } else if (GetWindowHandleArg(block, 1, false) == 0) {
        // As in the array form, a handle of 0 ends the list and the call returns 0. This lets a
        // program pass a fixed number of triples and leave the last ones unused.
        break;
      } else {
        r = set ? STDSetProp(block, initial) : STDGetProp(block, initial);
      }
    } else if (IsActiveXHandle(handle)) {
      r = set ? AXSetProp(4, block) : AXGetProp(4, block);
    } else {
      ArgTypeError(h + 1, handle.type == 16 ? 7 : 1);
      r = 1;
    }
    if (r == 1) {
      EndFunctionCall();
      return 1;
    }
  }
  EndFunctionCall();
  return 0;
}

// Reads or sets one numbered part of a control, such as a toolbar button, a status bar section or
// a tab. It does its own lookup and checks instead of calling STDGetProp or STDSetProp, because
// their four-item block has no place for the index.
ZEP_KAZ_ENTRY(IndexPropEntry) {
  const bool set = std::strcmp(name, "KF0E7") == 0;
  const EntryName& n = Named(name, argc, args, initial, {0, 1, 6, 4, 3});
  if (!BeginFunctionCall(n.function, argc)) {
    EndFunctionCall();
    return 0;
  }
  // Stores the status, closes the frame and gives the entry's return value, all in one step. It
  // must be the last thing on a path: another EndFunctionCall after it would close a frame that is
  // not this call's.
  auto status = [&](int32_t s) {
    IntegerToArg(s, 0, -1, args, 0);
    EndFunctionCall();
    return 0;
  };
  // This has to precede any use of args, since the code below reads positions up to args[4].
  if (argc < 5) {
    ArgCountError(argc, 5);
    EndFunctionCall();
    return 1;
  }
  HWND window = GetWindowHandleArg(args, 1, true);
  if (window == 0) return status(1);
  const std::string propertyName = ArgToString(args, 2, false, 0);
  int32_t code = 0;
  const uint16_t valueKind = LookupProperty(propertyName, code, true);
  if (code == kPropUnknown) return status(1);
  const char* refused = set ? "The property \"%s\" is invalid or cannot be set at runtime"
                            : "The property \"%s\" is invalid or cannot be read at runtime";
  if (!IsPropertyApplicable(window, code)) {
    App().DeveloperError(FormatText256(refused, propertyName.c_str()));
    return status(1);
  }
  // The first declaration above gave the value as kind 4; now that the property is known, the
  // arguments are checked again with its real kind. A failure here returns 1 and stores no status,
  // unlike the refusals before it.
  if (!CheckArguments(argc, args, {0, 1, 6, valueKind, 3})) {
    EndFunctionCall();
    return 1;
  }
  const int32_t index = ArgToInteger(args, 4, 0);
  // The group functions take the same four-item block as in the plain entries, so the index is
  // left out here and passed beside it.
  Descriptor block[4] = {args[0], args[1], args[2], args[3]};
  CKazRuntimeApp& app = App();
  int32_t answer = 0;
  // The route depends on the code, not on the plain entries' groups: tooltips go to the toolbar
  // group here but to the general group without an index, and SectionWidth goes to the status bar
  // group instead of the shared values.
  switch (code) {
    case kPropToolTipText:
    case kPropToolTipEnabled:
    case kPropBtnState:
    case kPropBtnEnabled:
    case kPropBtnText:
    case kPropBtnHidden:
      // A set keeps the group's answer for the status, which WriteByGroup drops for toolbar,
      // status bar and tab properties. An indexed set can therefore report a failure that the
      // plain SetProp shows as status 0.
      if (set)
        answer = app.SetToolbarProp(block, window, code, index);
      else
        app.GetToolbarProp(block, window, code, index);
      break;
    case kPropSectionWidth:
    case kPropSectionStatus:
    case kPropSectionPopout:
    case kPropSectionNoborders:
      if (set)
        answer = app.SetStatusBarProp(block, window, code, index);
      else
        app.GetStatusBarProp(block, window, code, index);
      break;
    case kPropTabText:
    case kPropTabEnabled:
      if (set)
        answer = app.SetTabProp(block, window, code, index);
      else
        app.GetTabProp(block, window, code, index);
      break;
    default:
      // The property suits the window but has no numbered parts, as with Caption. The message is
      // the same one used for a property that does not apply at all.
      App().DeveloperError(FormatText256(refused, propertyName.c_str()));
      return status(1);
  }
  return status(set ? answer : 0);
}

// Each function is listed under two names, the first reading and the second setting. The functions
// compare the name with the setting one, so a changed name here must be changed in the matching
// strcmp as well; otherwise the set entry would quietly read.
const BuiltEntry kRows[] = {{"KF09A", &GetOrSetPropEntry},     {"KF09B", &GetOrSetPropEntry},
                            {"KF0CF", &MultiControlPropEntry}, {"KF0D0", &MultiControlPropEntry},
                            {"KF0E6", &IndexPropEntry},        {"KF0E7", &IndexPropEntry}};

}  // namespace

BuiltEntries PropertyFunctionEntries() { return {kRows, std::size(kRows)}; }

}  // namespace zep::kaz
