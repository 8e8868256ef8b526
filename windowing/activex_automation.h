#pragma once
// The automation layer as the windowing runtime uses it: its names under `ax`, and the few
// conversions the ActiveX functions share (program text in the ANSI code page to and from OLE
// strings, the value a by-reference slot points at).
#include <string>
#include <string_view>

#include "platform/automation/connection.h"
#include "platform/automation/control_loader.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/ole_control.h"
#include "platform/automation/persist.h"
#include "platform/automation/picture.h"
#include "platform/automation/variant.h"

namespace zep::kaz {

namespace ax = platform::automation;

inline constexpr platform::IID kIidNull{};
inline constexpr uint32_t kLocaleSystemDefault = ax::LOCALE_SYSTEM_DEFAULT;

// A key argument of an event as an integer: through VT_I4, else VT_I2 (sign-extended); 0 when
// neither converts.
int32_t KeyArgumentValue(const ax::VARIANT& argument);

}  // namespace zep::kaz
