// The control classes are there from the library's start, as the platform's are.
#include <mutex>

#include "platform/window/control_base.h"

namespace zep::window {

void InitCommonControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    detail::RegisterButtonClass();
    detail::RegisterStaticClass();
    detail::RegisterEditClass();
    detail::RegisterListBoxClasses();
    detail::RegisterComboBoxClass();
    detail::RegisterScrollBarClass();
    detail::RegisterCommonControlClasses();
  });
}

bool InitCommonControlsEx(uint32_t) {
  InitCommonControls();
  return true;
}

namespace {
const bool registered = (InitCommonControls(), true);
}  // namespace

}  // namespace zep::window
