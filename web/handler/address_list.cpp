/*
 * Turns text into addresses and inclusive ranges, tests whether an address falls in such a list,
 * and turns ranges back into text. Both families share one 16-byte form, so a single comparison
 * serves IPv4 and IPv6. ReadIpAddress is the cursor-based reader under both ParseIpAddress, which
 * wants the whole text to be one address, and ParseTraceAddressList, which walks a comma-separated
 * list. The list parser appends to what the caller already holds and then adds the matching
 * loopback entries for its own additions.
 */
#include "web/handler/address_list.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "web/handler/trace_buffer.h"

namespace zep::web {

namespace {

bool IsAddressChar(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':'; }

bool IsLoopback(const IpAddress& address) {
  if (address.IsIpv4()) return address.bytes[12] == 127;
  IpAddress one;
  one.bytes[15] = 1;
  return address.bytes == one.bytes;
}

IpAddress Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress address;
  address.bytes[12] = a, address.bytes[13] = b, address.bytes[14] = c, address.bytes[15] = d;
  return address;
}

// After each range with a loopback end, the loopback address of the other family.
void MirrorLoopback(std::vector<AddressRange>* list, size_t from) {
  // The size is taken before anything is appended, so the mirrored entries are not themselves
  // mirrored and the loop ends.
  size_t end = list->size();
  for (size_t i = from; i < end; ++i) {
    // A copy, not a reference: push_back below may move the vector's storage.
    const AddressRange range = (*list)[i];
    bool v4 = (range.low.IsIpv4() && IsLoopback(range.low)) || (range.high.IsIpv4() && IsLoopback(range.high));
    bool v6 = (!range.low.IsIpv4() && IsLoopback(range.low)) || (!range.high.IsIpv4() && IsLoopback(range.high));
    if (v4) {
      IpAddress one;
      one.bytes[15] = 1;
      list->push_back({one, one});
    } else if (v6) {
      list->push_back({Ipv4(127, 0, 0, 1), Ipv4(127, 0, 0, 1)});
    }
  }
}

}  // namespace

bool IpAddress::IsIpv4() const {
  for (int i = 0; i < 12; ++i)
    if (bytes[i] != 0) return false;
  uint32_t tail = static_cast<uint32_t>(bytes[12]) << 24 | bytes[13] << 16 | bytes[14] << 8 | bytes[15];
  return tail > 1;
}

// Works on a copy of the cursor and fills a local address, so a failure at any step leaves both
// arguments untouched.
bool ReadIpAddress(std::string_view& cursor, IpAddress* address) {
  std::string_view at = cursor;
  while (!at.empty() && at.front() == ' ') at.remove_prefix(1);
  size_t length = 0;
  while (length < at.size() && IsAddressChar(at[length])) ++length;
  // 45 characters is the longest text form of an IPv6 address, the one with an embedded dotted
  // IPv4 part.
  if (length == 0 || length > 45) return false;
  std::string text(at.substr(0, length));
  IpAddress parsed;
  if (text.find(':') == std::string::npos) {
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
    std::memcpy(parsed.bytes.data() + 12, &v4, 4);
  } else {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    std::memcpy(parsed.bytes.data(), &v6, 16);
  }
  at.remove_prefix(length);
  if (!at.empty() && at.front() == '%') {
    size_t digits = 1;
    uint64_t scope = 0;
    // Accumulation stops once the scope passes 32 bits, so a long run of digits cannot overflow
    // the 64-bit sum; the check below then rejects it.
    while (digits < at.size() && std::isdigit(static_cast<unsigned char>(at[digits])) && scope <= UINT32_MAX)
      scope = scope * 10 + static_cast<uint64_t>(at[digits++] - '0');
    if (digits == 1 || scope > UINT32_MAX) return false;
    parsed.scope = static_cast<uint32_t>(scope);
    at.remove_prefix(digits);
  }
  *address = parsed;
  cursor = at;
  return true;
}

// The text may have spaces around the address but nothing else. When other text follows, the
// result is false although *address has already been written.
bool ParseIpAddress(std::string_view text, IpAddress* address) {
  if (!ReadIpAddress(text, address)) return false;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (!text.empty()) return false;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(address->bytes.data(), kMapped, 12) == 0) std::memset(address->bytes.data(), 0, 12);
  return true;
}

// The comparison goes byte by byte and then by scope, so at equal bytes a scoped address sorts
// above an unscoped one. A range whose low end is above its high end admits nothing.
bool IsAddressInRange(const AddressRange& range, const IpAddress& address) {
  return range.low <= address && address <= range.high;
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
    // Kept for the trace, which shows the text from the start of the failing entry to the end of
    // the list.
    std::string_view entry = cursor;
    AddressRange range;
    if (!ReadIpAddress(cursor, &range.low)) {
      TracePrintf("The format of the IP restriction \"%s\" is invalid: %s\n", std::string(entry).c_str(),
                  "Unrecognized format");
      ok = false;
      break;
    }
    range.high = range.low;
    while (!cursor.empty() && cursor.front() == ' ') cursor.remove_prefix(1);
    if (!cursor.empty() && cursor.front() == '-') {
      cursor.remove_prefix(1);
      if (!ReadIpAddress(cursor, &range.high)) {
        TracePrintf("The format of the IP restriction \"%s\" is invalid: %s\n", std::string(entry).c_str(),
                    "Unrecognized format");
        ok = false;
        break;
      }
      while (!cursor.empty() && cursor.front() == ' ') cursor.remove_prefix(1);
    }
    list->push_back(range);
    // After a comma another entry is required, so a trailing comma leads to the failure branch on
    // the next pass.
    if (cursor.empty() || cursor.front() != ',') break;
    cursor.remove_prefix(1);
  }
  // Runs after a failure too, since the ranges read before the bad entry stay in the list.
  MirrorLoopback(list, from);
  return ok;
}

std::string FormatAddress(const IpAddress& address, bool withScope) {
  char text[INET6_ADDRSTRLEN + 16] = "";
  if (address.IsIpv4()) {
    ::inet_ntop(AF_INET, address.bytes.data() + 12, text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
  }
  std::string out = text;
  if (withScope && address.scope != 0) out += "%" + std::to_string(address.scope);
  return out;
}

std::string FormatAddressRange(const AddressRange& range) {
  // The comparison includes the scope, so a range of ::%1 to ::%1 is still printed.
  IpAddress none;
  if (range.low == none && range.high == none) return "";
  if (range.low == range.high) return FormatAddress(range.low, true);
  return FormatAddress(range.low, true) + "-" + FormatAddress(range.high, true);
}

}  // namespace zep::web
