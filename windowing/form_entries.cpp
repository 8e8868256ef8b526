// The entries served by the part of the runtime that builds forms from form definitions, with the form and event
// functions.
#include <strings.h>

#include <algorithm>
#include <iterator>

#include "platform/window/caret.h"
#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "platform/window/gdi_constants.h"
#include "platform/window/menu_flags.h"
#include "platform/window/messages.h"
#include "platform/window/styles.h"
#include "platform/window/window_codes.h"
#include "windowing/entry_registry.h"
#include "windowing/form_builder.h"
#include "windowing/runtime_app.h"
#include "windowing/structures.h"

namespace zep::kaz {

// Declared outside the unnamed namespace on purpose: the definition is in form_loader.cpp, and
// inside that namespace this would name a separate function local to this file, so the KF090 row
// below would not link.
int32_t ReadFormDefinitionEntry(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                                const RtCallBackTable* table);

namespace {

// The form object of a form handle argument, or null (the handle's box shown by the look-up).
CKazFormWnd* FormArg(Descriptor* args, int index, HWND& formWindow) {
  // A null result has two causes. Callers tell them apart by formWindow: 0 means the argument gave
  // no form handle, nonzero means the window exists but has no form object.
  formWindow = GetFormHandleArg(args, index, true);
  return formWindow != 0 ? App().FormObject(formWindow) : nullptr;
}

// RDW_ERASE clears the background, so lines taken off the form's list disappear, and RDW_UPDATENOW
// paints before the call returns to the program.
void RedrawNow(HWND hwnd) {
  window::RedrawWindow(hwnd, nullptr, window::RDW_INVALIDATE | window::RDW_ERASE | window::RDW_UPDATENOW);
}

int32_t DrawLine(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t, const RtCallBackTable*) {
  int32_t result = 0;
  // When OpenFrame fails, its result goes straight back. Once it succeeds, the paths below must
  // reach EndFunctionCall before they return; the other entries here follow the same pattern.
  if (!OpenFrame(name, argc, args, initial, {0, 1, 1, 3, 3, 3, 3}, result)) return result;
  HWND formWindow = 0;
  CKazFormWnd* form = FormArg(args, 1, formWindow);
  if (formWindow == 0) {
    IntegerToArg(1, 0, -1, args, 0);
  } else if (form == nullptr) {
    App().ReportError("Cannot get access to form data in DrawLine");
    IntegerToArg(1, 0, -1, args, 0);
  } else {
    // The pen is the program's: the form keeps its handle and never deletes it.
    auto word = [&](int i) { return static_cast<int32_t>(static_cast<uint16_t>(ArgToUnsigned(args, i, 0))); };
    // Arguments 3 to 6 are cut to their low 16 bits and widened without sign: 65537 is stored as
    // 1, and no stored value is negative. Argument 2, the pen, keeps its full width.
    form->lines.push_back(FormLine{word(3), word(4), word(5), word(6), ArgToUnsigned(args, 2, 0)});
    RedrawNow(formWindow);
    IntegerToArg(0, 0, -1, args, 0);
  }
  EndFunctionCall();
  return 0;
}

int32_t DeleteLines(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                    const RtCallBackTable*) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1}, result)) return result;
  HWND formWindow = 0;
  CKazFormWnd* form = FormArg(args, 1, formWindow);
  if (formWindow == 0) {
    IntegerToArg(1, 0, -1, args, 0);
  } else if (form == nullptr) {
    // Answer 2 separates a window without a form object from a handle that was not accepted (1).
    // DrawLine answers 1 for both and reports the second.
    IntegerToArg(2, 0, -1, args, 0);
  } else {
    // Only the list is emptied. The pens named in it belong to the program, so none is deleted
    // here.
    form->lines.clear();
    RedrawNow(formWindow);
    IntegerToArg(0, 0, -1, args, 0);
  }
  EndFunctionCall();
  return 0;
}

// StartModal: a form that is not modal yet goes on the modal stack (1); otherwise 0.
int32_t StartModal(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                   const RtCallBackTable*) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1}, result)) return result;
  HWND formWindow = 0;
  CKazFormWnd* form = FormArg(args, 1, formWindow);
  // Testing form->modal first keeps a form from going on the stack twice. A handle that leads to
  // no form object also answers 0.
  int32_t answer = form != nullptr && form->modal == 0 ? App().PushModalWindow(formWindow) : 0;
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// EndModal: with a form, a modal one leaves the modal stack (1), any other answers 0; without
// one, every modal form leaves it.
int32_t EndModal(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                 const RtCallBackTable*) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, kOptional | 1}, result)) return result;
  int32_t answer = 0;
  // argc counts the answer slot at index 0 too, so a call without a form arrives with argc 1.
  if (argc < 2) {
    answer = App().ClearModalStack();
  } else {
    HWND formWindow = 0;
    CKazFormWnd* form = FormArg(args, 1, formWindow);
    answer = form != nullptr && form->modal != 0 ? App().PopModalWindow(formWindow) : 0;
  }
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// Puts the name of the form's designer version in argument 2. The answer is 1 on success and 0 on
// failure, the reverse of DrawLine and DeleteLines; on failure argument 2 is left as it was.
int32_t FormToKazVersion(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                         const RtCallBackTable*) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 6}, result)) return result;
  HWND formWindow = 0;
  CKazFormWnd* form = FormArg(args, 1, formWindow);
  if (form != nullptr) {
    StringToArg(FormVersionName(form->designerVersion), -1, args, 2, false, 0);
    IntegerToArg(1, 0, -1, args, 0);
  } else {
    IntegerToArg(0, 0, -1, args, 0);
  }
  EndFunctionCall();
  return 0;
}

// Wait cursors: SetWaitCursor, ClearWaitCursor and ResetWaitCursor.
void RestoreSavedCursor(CKazRuntimeApp& app) {
  // -1 marks "nothing saved", because 0 is a possible previous cursor. Going back to -1 afterwards
  // makes a second restore do nothing.
  if (app.savedCursor != -1) window::SetCursor(static_cast<window::HCURSOR>(app.savedCursor));
  app.savedCursor = -1;
}

// Nested wait cursors are counted: change is 1 to set, -1 to clear, 0 to reset. After two sets,
// the first clear only takes the count from 2 to 1; the second takes it to 0 and brings the saved
// cursor back.
int32_t WaitCursor(const char* name, uint16_t argc, Descriptor* args, int32_t initial, int change) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0}, result)) return result;
  CKazRuntimeApp& app = App();
  if (change > 0) {
    ++app.waitCursorCount;
    window::HCURSOR previous = window::SetCursor(window::LoadCursor(0, window::IDC_WAIT));
    // Only the outermost set saves the cursor. A nested one gets the wait cursor back as the
    // previous cursor, and saving that would lose the program's own.
    if (app.savedCursor == -1) app.savedCursor = previous;
  } else if (change < 0) {
    // The test also covers a clear without a set: the count stays at 0 instead of falling to -1,
    // which would make the next set and clear uneven.
    if (app.waitCursorCount <= 1) {
      app.waitCursorCount = 0;
      RestoreSavedCursor(app);
    } else {
      --app.waitCursorCount;
    }
  } else {
    // A reset ends the wait at whatever depth it has reached, so the program need not know how
    // many sets are open.
    app.waitCursorCount = 0;
    RestoreSavedCursor(app);
  }
  IntegerToArg(0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

int32_t SetWaitCursor(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                      const RtCallBackTable*) {
  return WaitCursor(name, argc, args, initial, 1);
}
int32_t ClearWaitCursor(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                        const RtCallBackTable*) {
  return WaitCursor(name, argc, args, initial, -1);
}
int32_t ResetWaitCursor(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                        const RtCallBackTable*) {
  return WaitCursor(name, argc, args, initial, 0);
}

// LoadBitmap and LoadIcon: a picture file along RUNPATH, 0 when it does not load.
int32_t LoadPicture(const char* name, uint16_t argc, Descriptor* args, int32_t initial, bool icon) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 6}, result)) return result;
  std::string file = ArgToString(args, 1, true, 0);
  window::HANDLE picture = 0;
  if (icon) {
    // Icons are searched along RUNPATH here, and a name that is not found is tried as given. For
    // bitmaps the name goes unchanged to LoadBitmapFile.
    std::string path = FindFileOnRunPath(file);
    picture = window::LoadImage(0, path.empty() ? file : path, window::IMAGE_ICON, 0, 0, window::LR_LOADFROMFILE);
  } else {
    picture = LoadBitmapFile(file);
  }
  UnsignedToArg(picture, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

int32_t LoadBitmap(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                   const RtCallBackTable*) {
  return LoadPicture(name, argc, args, initial, false);
}
int32_t LoadIcon(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t, const RtCallBackTable*) {
  return LoadPicture(name, argc, args, initial, true);
}

// GetFonts: the font family names (of one face, or all) into the program's 32-character items.
int32_t GetFonts(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t, const RtCallBackTable*) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 6, 5}, result)) return result;
  std::string face = ArgToString(args, 2, true, 0);
  auto* table = static_cast<uint8_t*>(args[3].address);
  // The division rounds down, so only whole items count: a table of 100 bytes holds 3 names and
  // its last 4 bytes stay untouched.
  const uint32_t capacity = args[3].length / 32;
  uint32_t stored = 0;
  // An empty table must be kept out, because the callback stores a name before it compares the
  // count with the capacity.
  if (capacity != 0) {
    window::EnumFontFamilies([&](const std::string& family) {
      // Returning true goes on to the next family without storing this one; an empty face lets
      // each family through.
      if (!face.empty() && strcasecmp(face.c_str(), family.c_str()) != 0) return true;
      StringToBuffer(family.substr(0, 32), table + static_cast<size_t>(stored) * 32, 32, true);
      // False ends the enumeration once the table is full: with a capacity of 3, the third name
      // makes stored 3 and stops it.
      return ++stored < capacity;
    });
  }
  IntegerToArg(static_cast<int32_t>(stored), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// AddControl: a control made at run time on a form, with the record of its class.
int32_t AddControl(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                   const RtCallBackTable*) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 6, 3, 3, 3, 3, 3}, result)) return result;
  CKazRuntimeApp& app = App();
  HWND formWindow = 0;
  CKazFormWnd* form = FormArg(args, 1, formWindow);
  // Writes the answer and closes the call in one step; the returns after this point go through it,
  // so neither can be forgotten.
  auto done = [&](HWND answer) {
    UnsignedToArg(answer, 0, -1, args, 0);
    EndFunctionCall();
    return 0;
  };
  if (formWindow == 0) return done(0);
  const std::string cls = ArgToString(args, 2, false, 0);
  const uint32_t style = ArgToUnsigned(args, 3, 0);
  // The program passes top before left, while CreateWindowEx below takes left first. Keep the two
  // orders apart when changing either.
  const int32_t top = ArgToInteger(args, 4, 0);
  const int32_t left = ArgToInteger(args, 5, 0);
  const int32_t width = ArgToInteger(args, 6, 0);
  const int32_t height = ArgToInteger(args, 7, 0);
  // A status bar has its own creation call and ignores the position and size arguments; CCS_BOTTOM
  // keeps it at the bottom edge of its parent.
  const bool statusBar = SameClass(cls, "msctls_statusbar32");
  HWND hwnd = statusBar ? window::CreateStatusWindow(style | window::CCS_BOTTOM, "", formWindow, 0)
                        : window::CreateWindowEx(0, cls, "", style, left, top, width, height, formWindow, 0);
  if (hwnd == 0) {
    app.ReportError("CreateWindow failed");
    return done(0);
  }
  app.createdWindows.push_back(hwnd);
  if (statusBar && form != nullptr) form->statusBar = hwnd;
  struct Row {
    const char* cls;
    Property kind;
    bool fontColour;
    bool threeD;
  };
  // The classes that get a record, with its property and whether it carries font and colour data
  // and the 3-D flag. A class not listed still makes a window, but without a record or a place in
  // the tab order.
  static constexpr Row kRows[] = {{"Edit", kEditBoxData, true, true},    {"Static", kStaticTextData, true, false},
                                  {"Button", kButtonData, true, false},  {"ComboBox", kComboBoxData, true, false},
                                  {"ListBox", kListBoxData, true, true}, {"ScrollBar", kScrollBarData, false, false}};
  const Row* row = nullptr;
  for (const Row& r : kRows) {
    if (SameClass(cls, r.cls)) row = &r;
  }
  // The window is kept and its handle answered even when there is no row or form object; only the
  // bookkeeping below is left out.
  if (row == nullptr || form == nullptr) return done(hwnd);
  std::unique_ptr<CKazStdCtlData> record;
  if (row->fontColour) {
    auto fc = std::make_unique<CKazFontColorData>();
    fc->threeD = row->threeD ? 1 : 0;
    record = std::move(fc);
  } else {
    record = std::make_unique<CKazStdCtlData>();
  }
  record->visibleState = (style & window::WS_VISIBLE) ? 1 : 0;
  app.AttachRecord(hwnd, row->kind, std::move(record));
  // Push buttons report one of these two codes. Check boxes, radio buttons and group boxes do not,
  // so they never become the default button here.
  if (row->kind == kButtonData && (window::SendMessage(hwnd, window::WM_GETDLGCODE, 0, 0) &
                                   (window::DLGC_DEFPUSHBUTTON | window::DLGC_UNDEFPUSHBUTTON)) != 0) {
    form->defaultButton = hwnd;
  }
  // The tab order and objectCounter grow together; DeleteControl relies on this when it takes a
  // control out again.
  form->tabOrder.push_back(hwnd);
  ++form->objectCounter;
  return done(hwnd);
}

// DeleteControl: the control leaves its form's tab order and is destroyed.
int32_t DeleteControl(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                      const RtCallBackTable*) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {1}, result)) return result;
  CKazRuntimeApp& app = App();
  // This entry has no answer slot: argument 0 is the control itself, and nothing is written back.
  // A handle of 0 leaves everything unchanged.
  HWND hwnd = GetControlHandleArg(args, 0);
  if (hwnd != 0) {
    CKazFormWnd* form = app.FormOfWindow(hwnd);
    if (form != nullptr) {
      auto slot = std::find(form->tabOrder.begin(), form->tabOrder.end(), hwnd);
      // The counter falls only for a control found in the tab order. One that AddControl made
      // without a record was never counted, so lowering it then would put the count out.
      if (slot != form->tabOrder.end()) {
        form->tabOrder.erase(slot);
        --form->objectCounter;
      }
    }
    // The list entry and the records go while the window still exists, and DestroyWindow comes
    // last, because a destroyed window's handle may later be given to a new one.
    std::erase(app.createdWindows, hwnd);
    ReleaseControlRecords(hwnd);
    window::DestroyWindow(hwnd);
  }
  EndFunctionCall();
  return 0;
}

// Ties each entry name to its function. The functions share one signature, which is why several
// have parameters they leave unnamed.
const BuiltEntry kFormEntries[] = {
    {"KF090", &ReadFormDefinitionEntry},
    {"KF0C3", &DrawLine},
    {"KF0C4", &DeleteLines},
    {"KF0E5", &FormToKazVersion},
    {"KF0C6", &SetWaitCursor},
    {"KF0C7", &ClearWaitCursor},
    {"KF0C8", &ResetWaitCursor},
    {"KF094", &LoadBitmap},
    {"KF0DD", &LoadIcon},
    {"KF092", &GetFonts},
    {"KF0C1", &AddControl},
    {"KF0C2", &DeleteControl},
    {"KF0A4", &StartModal},
    {"KF0A5", &EndModal},
};

}  // namespace

// The table has static storage, so what is returned stays valid, and std::size takes in a new row
// without another change.
BuiltEntries FormEntries() { return {kFormEntries, std::size(kFormEntries)}; }

}  // namespace zep::kaz
