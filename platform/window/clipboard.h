#pragma once
// The clipboard: one text shared by every window of the process (UTF-8, the layer's own
// text). A presenter that joins it to the desktop's clipboard installs hooks: the set hook
// hears every new text, the get hook may answer the desktop's newer one.
#include <functional>
#include <string>

namespace zep::window {

void SetClipboardText(const std::string& text);
// The text, or an empty one when the clipboard holds none.
std::string GetClipboardText();

struct ClipboardHooks {
  std::function<void(const std::string&)> set;
  std::function<bool(std::string&)> get;
};
void SetClipboardHooks(ClipboardHooks hooks);

}  // namespace zep::window
