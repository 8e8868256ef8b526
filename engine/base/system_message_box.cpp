#include "engine/base/system_message_box.h"

#include "platform/message_box.h"

namespace zep::engine {

namespace {
MessageBoxPresenter presenter = ConsoleMessageBox;
}  // namespace

void SetMessageBoxPresenter(MessageBoxPresenter p) { presenter = p != nullptr ? p : ConsoleMessageBox; }

MessageBoxPresenter CurrentMessageBoxPresenter() { return presenter; }

int ShowSystemMessageBox(uint32_t style, const char* caption, const char* text) {
  return presenter(style, caption != nullptr ? caption : "", text != nullptr ? text : "");
}

int ConsoleMessageBox(uint32_t style, const char* caption, const char* text) {
  return platform::ShowMessageBox(style, caption != nullptr ? caption : "", text != nullptr ? text : "");
}

}  // namespace zep::engine
