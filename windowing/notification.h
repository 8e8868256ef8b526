#pragma once
// The notification header a control sends with WM_NOTIFY (lParam points to it while the
// message is handled), and the tab control's key notification that extends it.
#include <cstdint>

#include "platform/window/types.h"

namespace zep::kaz {

struct NotificationHeader {
  window::HWND hwndFrom = 0;
  uint64_t idFrom = 0;
  int32_t code = 0;
};

struct TabKeyNotification : NotificationHeader {
  uint16_t vkey = 0;
  uint32_t flags = 0;
};

}  // namespace zep::kaz
