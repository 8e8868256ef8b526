/*
 * Holds the 272-byte attribute table and the key records, and classifies keys from both. The
 * constructor sets defaults that serve until LoadAttributeTable replaces the whole table;
 * LoadKeyTable likewise replaces the whole key list.
 */
#include "guife/term_info.h"

#include <cstring>

#include "guife/code_pages.h"

namespace zep::guife {

TermInfo::TermInfo() {
  std::memset(table_, 0, sizeof table_);
  // Class bit 4 lets printable ASCII pass as data before a table has arrived.
  for (int c = 32; c <= 126; ++c) table_[c] = 4;
  table_[256] = 8;
  table_[257] = 9;
  const int32_t columns = 80;
  const int32_t rows = 25;
  std::memcpy(table_ + 260, &columns, 4);
  std::memcpy(table_ + 264, &rows, 4);
  table_[268] = 1;
  table_[271] = kConvertOemToAnsi;
}

int32_t TermInfo::Columns() const {
  int32_t v = 0;
  std::memcpy(&v, table_ + 260, 4);
  return v;
}

int32_t TermInfo::Rows() const {
  int32_t v = 0;
  std::memcpy(&v, table_ + 264, 4);
  return v;
}

bool TermInfo::LoadAttributeTable(const uint8_t* table, size_t size) {
  if (table == nullptr || size < kAttributeTableSize) return false;
  std::memcpy(table_, table, kAttributeTableSize);
  if (ConversionFlags() & kConvertFull) SetFullOemAnsiConversion(true);
  const uint8_t euro = EuroFlags();
  // A code that its flag bit does not announce is passed as -1.
  SetEuroCodePair((euro & 1) != 0, (euro & 4) ? EuroAnsiCode() : -1, (euro & 2) ? EuroOemCode() : -1);
  return true;
}

void TermInfo::LoadKeyTable(const uint8_t* records, size_t size) {
  keys_.clear();
  if (records == nullptr) return;
  const size_t count = size / kKeyRecordSize;
  keys_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* r = records + i * kKeyRecordSize;
    // The key code is high byte first, and bytes 10 to 13 are not in the entry's order: r[12] is
    // valueA and r[11] the character.
    keys_[i] = {static_cast<uint16_t>(r[0] * 256 + r[1]), r[10], r[12], r[11], r[13]};
  }
}

bool TermInfo::TranslateKey(uint16_t& keyCode, uint8_t& character, uint8_t& kind, uint8_t& valueA,
                            uint8_t& valueB) const {
  kind = 0;
  // A data character skips the key table, so valueA and valueB keep what the caller put there.
  if (table_[character] & 4) {
    kind = kKeyData;
    return true;
  }
  // Character 13, for example, also matches an entry with code 0xFF0D.
  const uint16_t asCharacter = static_cast<uint16_t>(character | 0xFF00);
  for (const TermKeyEntry& e : keys_) {
    if (e.keyCode == keyCode || e.keyCode == asCharacter) {
      kind = e.kind;
      valueA = e.valueA;
      valueB = e.valueB;
      character = e.character;
      return true;
    }
  }
  keyCode = 0;
  return false;
}

}  // namespace zep::guife
