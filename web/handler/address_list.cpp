#include "web/handler/address_list.h"

#include <cctype>
#include <cstring>
#include <string>

#include "web/handler/trace_buffer.h"

namespace zep::web {

namespace {

bool IsAddressChar(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':'; }

// The address at the cursor after optional spaces (with its "%scope"); the cursor moves past
// it. False, the cursor unchanged, when there is none.
bool ReadIpAddress(std::string_view& cursor, IpAddress* address) {
  std::string_view at = cursor;
  while (!at.empty() && at.front() == ' ') at.remove_prefix(1);
  size_t length = 0;
  while (length < at.size() && IsAddressChar(at[length])) ++length;
  if (length < at.size() && at[length] == '%') {
    ++length;
    while (length < at.size() && std::isdigit(static_cast<unsigned char>(at[length]))) ++length;
  }
  if (length == 0 || !ParseIpAddress(at.substr(0, length), address)) return false;
  cursor = at.substr(length);
  return true;
}

IpAddress Loopback(bool v4) {
  IpAddress address;
  if (v4) address.bytes[12] = 127;
  address.bytes[15] = 1;
  return address;
}

bool IsLoopback(const IpAddress& address) {
  for (int i = 0; i < 12; ++i)
    if (address.bytes[i] != 0) return false;
  return address.bytes[12] == 127 || address == Loopback(false);
}

}  // namespace

bool ParseClientAddress(std::string_view text, IpAddress* address) {
  if (!ParseIpAddress(text, address)) return false;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(address->bytes.data(), kMapped, 12) == 0) std::memset(address->bytes.data(), 0, 12);
  return true;
}

bool AddressListCovers(const std::vector<AddressRange>& list, const IpAddress& address) {
  for (const AddressRange& range : list)
    if (IsAddressInRange(range, address)) return true;
  return false;
}

bool ParseTraceAddressList(std::vector<AddressRange>* list, std::string_view text) {
  const size_t from = list->size();
  std::string_view cursor = text;
  bool ok = true;
  for (;;) {
    std::string_view entry = cursor;
    AddressRange range;
    bool read = ReadIpAddress(cursor, &range.low);
    range.high = range.low;
    if (read) {
      while (!cursor.empty() && cursor.front() == ' ') cursor.remove_prefix(1);
      if (!cursor.empty() && cursor.front() == '-') {
        cursor.remove_prefix(1);
        read = ReadIpAddress(cursor, &range.high);
        while (!cursor.empty() && cursor.front() == ' ') cursor.remove_prefix(1);
      }
    }
    if (!read) {
      TracePrintf("The format of the IP restriction \"%s\" is invalid: %s\n", std::string(entry).c_str(),
                  "Unrecognized format");
      ok = false;
      break;
    }
    list->push_back(range);
    if (cursor.empty() || cursor.front() != ',') break;
    cursor.remove_prefix(1);
  }
  // A loopback end admits the other family's loopback address too.
  for (size_t i = from, end = list->size(); i < end; ++i) {
    const AddressRange range = (*list)[i];
    for (const IpAddress& side : {range.low, range.high}) {
      if (!IsLoopback(side)) continue;
      IpAddress other = Loopback(side == Loopback(false));
      list->push_back({other, other});
      break;
    }
  }
  return ok;
}

}  // namespace zep::web
