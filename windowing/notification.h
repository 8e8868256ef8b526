#pragma once
// The notification header a control sends with WM_NOTIFY (lParam points to it while the
// message is handled) is the window layer's; the tab control's key notification extends it.
#include <cstdint>

#include "platform/window/controls.h"

namespace zep::kaz {

using NotificationHeader = window::NMHDR;

struct TabKeyNotification : NotificationHeader {
  uint16_t vkey = 0;
  uint32_t flags = 0;
};

}  // namespace zep::kaz
