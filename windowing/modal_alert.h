#pragma once
// What a click into a form blocked by a modal form does to the modal one: a beep, and its
// window flashed six times with 100 ms between two flashes. Tests put a recorder in its place.
#include <functional>

#include "platform/window/types.h"

namespace zep::kaz {

using ModalAlert = std::function<void(window::HWND modal)>;
// Installs the alert (empty: the beep and flashes again).
void SetModalAlert(ModalAlert alert);
void AlertModal(window::HWND modal);

// The runtime's beeps (a refused character); tests put a recorder in their place.
using BeepRecorder = std::function<void(uint32_t type)>;
void SetBeepRecorder(BeepRecorder recorder);
void MessageBeep(uint32_t type);

}  // namespace zep::kaz
