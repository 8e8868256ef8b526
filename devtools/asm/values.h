// VALUE clauses: the initial bytes of an item as its usage stores them.
#pragma once

#include "devtools/asm/model.h"

namespace kvasm::assembly {

// The item's VALUE as it.length bytes: a figurative constant, ALL literal, quoted text or number.
// A native binary value is little-endian when native_le is set (the data image's order), else
// big-endian as in value records.
Bytes EncodeValue(const Item& it, bool native_le);

}  // namespace kvasm::assembly
