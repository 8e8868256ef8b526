#pragma once
// A form holding one of every control, for the tests' pictures and for a person at the
// presenter: made on a parent window, with fixed ids and dates so that its picture is the
// same every time.
#include "platform/window/types.h"

namespace zep::window::demo {

enum ControlId {
  kName = 101, kNotes, kPassword, kOk, kCancel, kCheck, kRadioA, kRadioB, kGroup, kList, kCombo, kDropList,
  kScroll, kLabel, kProgress, kTrack, kSpinBuddy, kSpin, kTabs, kToolbar, kHeader, kPicker, kCalendar, kStatus,
  kAnimate, kFrame
};

// Makes the controls on parent (a top-level window of at least 760 x 560 client pixels).
void BuildControlsForm(HWND parent);

}  // namespace zep::window::demo
