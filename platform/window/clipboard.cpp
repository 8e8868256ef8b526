/*
 * Keeps the process's clipboard text and hooks in function-local statics behind one mutex. Both
 * accessors copy the hook under the lock and call it after releasing it, so a hook may itself use
 * the clipboard without deadlock. A get hook that returns false leaves the stored text as the
 * answer.
 */
#include "platform/window/clipboard.h"

#include <mutex>

namespace zep::window {

namespace {
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
std::string& Text() {
  static std::string text;
  return text;
}
ClipboardHooks& Hooks() {
  static ClipboardHooks hooks;
  return hooks;
}
}  // namespace

void SetClipboardText(const std::string& text) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> guard(Lock());
    Text() = text;
    hook = Hooks().set;
  }
  if (hook) hook(text);
}

std::string GetClipboardText() {
  std::function<bool(std::string&)> hook;
  {
    std::lock_guard<std::mutex> guard(Lock());
    hook = Hooks().get;
  }
  std::string desktop;
  if (hook && hook(desktop)) {
    std::lock_guard<std::mutex> guard(Lock());
    Text() = desktop;
  }
  std::lock_guard<std::mutex> guard(Lock());
  return Text();
}

void SetClipboardHooks(ClipboardHooks hooks) {
  std::lock_guard<std::mutex> guard(Lock());
  Hooks() = std::move(hooks);
}

}  // namespace zep::window
