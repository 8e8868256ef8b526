#pragma once
// The terminal tables the engine sends once the front end has started: the attribute table
// ("KV$TA": character classes, default colours, screen size, euro and conversion flags) and the
// input table ("KV$TI": 18-byte key records), and the key translation built on them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zep::guife {

inline constexpr size_t kAttributeTableSize = 272;
inline constexpr size_t kKeyRecordSize = 18;

// Conversion flag bits (byte 271).
inline constexpr uint8_t kConvertFull = 1;
inline constexpr uint8_t kConvertAnsiToOemForOemFont = 2;
inline constexpr uint8_t kConvertOemToAnsi = 4;

// Kind bits of a key-table entry.
inline constexpr uint8_t kKeyData = 0x1;
inline constexpr uint8_t kKeyAction = 0x2;
inline constexpr uint8_t kKeyTerminate = 0x4;
inline constexpr uint8_t kKeyException = 0x8;

struct TermKeyEntry {
  uint16_t keyCode = 0;
  uint8_t kind = 0;
  uint8_t valueA = 0;
  uint8_t character = 0;
  uint8_t valueB = 0;
};

class TermInfo {
 public:
  TermInfo();
  // The record after its 16-bit head length: 272 bytes (a shorter one is refused).
  bool LoadAttributeTable(const uint8_t* table, size_t size);
  // T bytes of 18-byte records; a trailing partial record is ignored.
  void LoadKeyTable(const uint8_t* records, size_t size);
  // Known keys answer true: a character that passes through (kind 1), or the first table entry
  // whose key code is the code or the character + 0xFF00. An unknown key's code becomes 0.
  bool TranslateKey(uint16_t& keyCode, uint8_t& character, uint8_t& kind, uint8_t& valueA, uint8_t& valueB) const;

  uint8_t CharacterClass(uint8_t c) const { return table_[c]; }
  uint8_t BackgroundIndex() const { return table_[256]; }
  uint8_t ForegroundIndex() const { return table_[257]; }
  int32_t Columns() const;
  int32_t Rows() const;
  uint8_t EuroFlags() const { return table_[268]; }
  uint8_t EuroOemCode() const { return table_[269]; }
  uint8_t EuroAnsiCode() const { return table_[270]; }
  uint8_t ConversionFlags() const { return table_[271]; }
  const std::vector<TermKeyEntry>& Keys() const { return keys_; }

 private:
  uint8_t table_[kAttributeTableSize];
  std::vector<TermKeyEntry> keys_;
};

}  // namespace zep::guife
