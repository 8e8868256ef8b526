// kvasm: assembles the line-oriented object-program language into an object file or library.
// The language is described in docs/object-format.md.
#pragma once

#include <string>

#include "devtools/objfmt/bytes.h"

namespace kvasm {

// Assembles source text; throws FormatError("NAME:LINE: message") on the first error.
Bytes Assemble(const std::string& source, const std::string& source_name = "<input>");

}  // namespace kvasm
