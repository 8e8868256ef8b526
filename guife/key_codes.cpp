/*
 * Maps held modifiers, virtual keys and typed bytes to key codes, keeping no state of its own.
 */
#include "guife/key_codes.h"

#include "platform/window/keys.h"
#include "platform/window/window.h"

namespace zep::guife {

using namespace zep::window;

namespace {
bool Down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }
}  // namespace

uint32_t Modifiers() {
  // Added rather than ORed: Ctrl with Alt gives 0x50, where OR would give 0x30, the code of Alt
  // alone.
  uint32_t m = 0;
  if (Down(VK_SHIFT)) m += 0x40;
  if (Down(VK_CONTROL)) m += 0x20;
  if (Down(VK_MENU)) m += 0x30;
  return m;
}

bool TypesCharacter(uint32_t vk) {
  return vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE || vk == VK_SPACE ||
         (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || (vk >= 0xBA && vk <= 0xC0) ||
         (vk >= 0xDB && vk <= 0xDF) || (vk >= VK_NUMPAD0 && vk <= VK_DIVIDE && vk != VK_SEPARATOR);
}

uint32_t CharacterKeyCode(uint8_t c) {
  // Byte 1 becomes 0x2041; bytes 16 to 18 are left out, so 16 becomes 0xFF10.
  if ((c >= 1 && c <= 15) || (c >= 19 && c <= 26)) return 0x2000u | (0x40u + c);
  if (c == 27) return VK_ESCAPE;
  return 0xFF00u | c;
}

}  // namespace zep::guife
