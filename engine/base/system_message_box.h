#pragma once
// The message box of the engine when neither an add-on nor the host takes it: shown by the
// presenter a terminal front end installs (engine/host WireEngine), and until one does by the
// console stand-in, which writes the caption and the text as one line on standard error and
// answers as the runtime thread's dialog-suppression hook says (else with the default button).
#include <cstdint>

namespace zep::engine {

using MessageBoxPresenter = int (*)(uint32_t style, const char* caption, const char* text);

// Null brings the console stand-in back.
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
MessageBoxPresenter CurrentMessageBoxPresenter();

// Shows the box through the presenter; the button chosen (0: the box was not shown).
int ShowSystemMessageBox(uint32_t style, const char* caption, const char* text);

// The console stand-in.
int ConsoleMessageBox(uint32_t style, const char* caption, const char* text);

}  // namespace zep::engine
