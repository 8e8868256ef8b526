// The parser: reads the source line by line (directives, data entries, labels, instructions and
// statement macros) into the unit's nests and programs.
#pragma once

#include <string>

#include "devtools/asm/model.h"

namespace kvasm::assembly {

// Parses the whole source into unit; throws FormatError("line N: message") on the first error.
void ParseSource(const std::string& source, Unit& unit);

}  // namespace kvasm::assembly
