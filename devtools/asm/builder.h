// The builder: lays out the items, code and tables of each nest of a parsed unit and writes the
// object file or library.
#pragma once

#include "devtools/asm/model.h"

namespace kvasm::assembly {

// The object file or library of a parsed unit; throws FormatError("line N: message") on the
// first error.
Bytes BuildUnit(Unit& unit);

}  // namespace kvasm::assembly
