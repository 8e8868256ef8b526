#pragma once
// Removal of entries from the current key's index tree; the shape checks after every change
// (root collapse, merge and evening out of underfull blocks) live with it.
#include <cstdint>
#include <string>

#include "engine/files/indexed/tree/tree_insert.h"

namespace zep::engine {

// Removes the record's entry of the current key (value in `key`); 98,21 when the entry for
// the key does not name the record. With `kept` (FindEqualKeyEntry) the search starts at the
// kept leaf when it still stands.
FapStatus DeleteKeyEntry(uint32_t recordBlock, uint8_t recordNumber, const uint8_t* duplicate, const std::string& key,
                         KeptKeyEntry* kept = nullptr);

// A block other than the root is underfull when 2 x (used - 10) <= U - X - 10, X the largest
// entry of its level.
bool IsUnderfull(uint32_t usedLength, bool leaf);

}  // namespace zep::engine
