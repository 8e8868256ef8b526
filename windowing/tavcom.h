#pragma once
// The screen-panel routine KAZTAVCOM: programs written for the character-screen panel library
// drive a form with one-letter commands in a command record, and wait for the user's input,
// which comes back in the same record. Function keys map to panel key codes through the
// settings file's section "KVTavlinFunctionKeys".
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/types.h"

namespace zep::kaz {

// A command record (the routine's second argument): every offset is checked against its
// length; what lies beyond reads as 0 and is not written.
class PanelRecord {
 public:
  PanelRecord(uint8_t* data, uint32_t length) : data_(data), length_(length) {}
  char Code() const { return length_ > 0 ? static_cast<char>(data_[0]) : '\0'; }
  uint16_t Get16(uint32_t offset) const;
  void Put16(uint32_t offset, uint16_t value);
  void PutByte(uint32_t offset, uint8_t value);
  // The text from offset to its zero byte, or to the record's end.
  std::string TextAt(uint32_t offset) const;
  // The bytes from offset, at most n (fewer at the record's end).
  std::string BytesAt(uint32_t offset, uint32_t n) const;
  // Stores text space-filled to n bytes at offset (never past the record's end).
  void PutText(uint32_t offset, const std::string& text, uint32_t n);
  uint32_t Length() const { return length_; }

 private:
  uint8_t* data_;
  uint32_t length_;
};

class CKazTavlinState {
 public:
  struct Key {
    std::string name;
    int32_t code = 0;
  };
  // Runs one command; false for an unknown function code (the caller reports it).
  bool Execute(PanelRecord& record);
  void GetInput(PanelRecord& record);
  // The panel code of a key (virtual key in the low word, the key message's scan-code bits in
  // the high word), or 0.
  int32_t FunctionKeyCode(uint32_t keyData);
  void LoadFunctionKeys();
  window::HWND ControlWindow(const PanelRecord& record) const;
  uint16_t ControlNumber(window::HWND window) const;
  window::HWND GetPanelForm() const;

  std::vector<Key> keys;
  bool loaded = false;
  window::HWND lastFocusedControl = 0;
  window::HWND currentPanelForm = 0;
};

// The table's lines as entries: the key name before "=", the run of digits that starts the
// value; lines without either are left out. No lines give the ten default entries.
std::vector<CKazTavlinState::Key> ParseFunctionKeys(const std::vector<std::string>& lines);

// The runtime's own name of a virtual key ("" for keys named by nothing), or null when the key
// has none and goes by its Windows name.
const char* PanelKeyName(int virtualKey);

}  // namespace zep::kaz
