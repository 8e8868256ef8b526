#pragma once
// The key codes of the window's keys as the terminal tables name them: the modifier byte above
// the virtual key, and typed characters as their own codes.
#include <cstdint>

namespace zep::guife {

// The modifier byte of a key code: Shift 0x40, Ctrl 0x20, Alt 0x30, added up (the keys held
// when the current message was made).
uint32_t Modifiers();

// Keys whose press types a character that WM_CHAR brings.
bool TypesCharacter(uint32_t vk);

// The key code of a typed character: control characters as Ctrl and their letter (the terminal
// input table names them so), Escape as its key, others as 0xFF00 + the character.
uint32_t CharacterKeyCode(uint8_t c);

}  // namespace zep::guife
