#pragma once
// A screen-panel request as a panel runtime lays it out: the function letter, blanks, and the
// fields set at their offsets (numbers 16-bit, high byte first).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zep::guife::testing {

struct Request {
  std::vector<uint8_t> bytes;
  Request(char letter, size_t size) : bytes(size, ' ') { bytes[0] = static_cast<uint8_t>(letter); }
  Request& Number(size_t at, uint16_t v) {
    bytes[at] = static_cast<uint8_t>(v >> 8);
    bytes[at + 1] = static_cast<uint8_t>(v);
    return *this;
  }
  Request& Byte(size_t at, uint8_t v) {
    bytes[at] = v;
    return *this;
  }
  Request& Text(size_t at, const std::string& text) {
    std::memcpy(bytes.data() + at, text.data(), text.size());
    return *this;
  }
  uint16_t NumberAt(size_t at) const { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); }
};

}  // namespace zep::guife::testing
