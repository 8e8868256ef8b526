#pragma once
// Address lists: client addresses (IPv4 and IPv6, with an optional "%scope") kept as ranges,
// the trace page's list of the clients allowed to see it, and their text forms.
#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zep::web {

struct IpAddress {
  std::array<uint8_t, 16> bytes{};  // network order; IPv4 as 12 zero bytes and its 4 bytes
  uint32_t scope = 0;
  auto operator<=>(const IpAddress&) const = default;
  // The first 12 bytes zero and neither :: nor ::1.
  bool IsIpv4() const;
};

struct AddressRange {
  IpAddress low, high;  // both inclusive
};

// Reads an address after optional spaces: a run of hexadecimal digits, dots and colons, then
// an optional "%" and decimal scope. Dotted decimal is IPv4, anything else IPv6 text. The
// cursor moves past what was read; false (cursor unchanged) when it is no address.
bool ReadIpAddress(std::string_view& cursor, IpAddress* address);
// The address of a text such as REMOTE_ADDR; an IPv4-mapped IPv6 address counts as IPv4.
bool ParseIpAddress(std::string_view text, IpAddress* address);

bool IsAddressInRange(const AddressRange& range, const IpAddress& address);
// Whether the address lies in one of the ranges.
bool AddressListCovers(const std::vector<AddressRange>& list, const IpAddress& address);

// Entries "address" or "address-address" separated by ","; the list ends at the first entry
// that no "," follows. An entry that is no address traces why and ends the parsing (false);
// the ranges read before it stay. A range with a loopback end admits the other family's
// loopback address too.
bool ParseTraceAddressList(std::vector<AddressRange>* list, std::string_view text);

std::string FormatAddress(const IpAddress& address, bool withScope);
// The low address, or "low-high"; "" for a range of :: to ::.
std::string FormatAddressRange(const AddressRange& range);

}  // namespace zep::web
