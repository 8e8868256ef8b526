// The entries served by the part of the runtime that builds forms from form definitions, with the form and event
// functions.
#include <iterator>

#include "platform/window/caret.h"
#include "platform/window/gdi.h"
#include "platform/window/gdi_constants.h"
#include "platform/window/window_codes.h"
#include "windowing/entry_registry.h"
#include "windowing/form_builder.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

int32_t ReadFormDefinitionEntry(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                                const RtCallBackTable* table);

namespace {

// The form object of a form handle argument, or null (the handle's box shown by the look-up).
CKazFormWnd* FormArg(Descriptor* args, int index, HWND& formWindow) {
  formWindow = GetFormHandleArg(args, index, true);
  return formWindow != 0 ? App().FormObject(formWindow) : nullptr;
}

void RedrawNow(HWND hwnd) {
  window::RedrawWindow(hwnd, nullptr, window::RDW_INVALIDATE | window::RDW_ERASE | window::RDW_UPDATENOW);
}

int32_t DrawLine(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t, const RtCallBackTable*) {
  int32_t result = 0;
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
    IntegerToArg(2, 0, -1, args, 0);
  } else {
    form->lines.clear();
    RedrawNow(formWindow);
    IntegerToArg(0, 0, -1, args, 0);
  }
  EndFunctionCall();
  return 0;
}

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

const BuiltEntry kFormEntries[] = {
    {"KF090", &ReadFormDefinitionEntry},
    {"KF0C3", &DrawLine},
    {"KF0C4", &DeleteLines},
    {"KF0E5", &FormToKazVersion},
};

}  // namespace

BuiltEntries FormEntries() { return {kFormEntries, std::size(kFormEntries)}; }

}  // namespace zep::kaz
