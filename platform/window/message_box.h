#pragma once
// MessageBox as a real window with its own message loop. Before the loop runs, the responder
// is asked: without one installed, the box is written to standard error and answers as the
// platform's headless box does (its default button, or as the thread's dialog hook decides),
// so a service never waits on a box. A responder that answers 0 leaves the box to its input
// (the input driver, the presenter's person).
#include <functional>
#include <string>

#include "platform/message_box.h"
#include "platform/window/types.h"

namespace zep::window {

struct MessageBoxCall {
  HWND box = 0;
  HWND owner = 0;
  std::string caption;
  std::string text;
  uint32_t style = 0;
  int defaultAnswer = 0;
};

using MessageBoxResponder = std::function<int(const MessageBoxCall&)>;

// Installs the responder for every thread (empty: the headless answer again).
void SetMessageBoxResponder(MessageBoxResponder responder);

// The responder that leaves every box to its input: installed by a presenter that shows the
// boxes to a person.
int LeaveBoxToInput(const MessageBoxCall&);

int MessageBox(HWND owner, const std::string& text, const std::string& caption, uint32_t style);

// The box's button ids in their order on the box, for a style.
std::vector<int> MessageBoxButtons(uint32_t style);

}  // namespace zep::window
