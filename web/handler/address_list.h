#pragma once
// The trace page's address list: the clients allowed to see a session's trace, kept as the
// address ranges of the debug address list.
#include <string_view>
#include <vector>

#include "web/handler/debug_tag.h"

namespace zep::web {

// A client's address (REMOTE_ADDR); an IPv4-mapped IPv6 address counts as its IPv4 address.
bool ParseClientAddress(std::string_view text, IpAddress* address);
// Whether the address lies in one of the ranges.
bool AddressListCovers(const std::vector<AddressRange>& list, const IpAddress& address);

// Entries "address" or "address-address" separated by ","; the list ends at the first entry
// that no "," follows. An entry that is no address traces why and ends the parsing (false);
// the ranges read before it stay. A range with a loopback end admits the other family's
// loopback address too.
bool ParseTraceAddressList(std::vector<AddressRange>* list, std::string_view text);

}  // namespace zep::web
