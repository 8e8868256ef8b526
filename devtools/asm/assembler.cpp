/*
 * Parses the source into a unit and builds its bytes, putting the source name in front of any
 * FormatError message.
 */
#include "devtools/asm/assembler.h"

#include "devtools/asm/builder.h"
#include "devtools/asm/parser.h"

namespace kvasm {

Bytes Assemble(const std::string& source, const std::string& source_name) {
  try {
    assembly::Unit unit;
    assembly::ParseSource(source, unit);
    return assembly::BuildUnit(unit);
  } catch (const FormatError& e) {
    throw FormatError(source_name + ": " + e.what());
  }
}

}  // namespace kvasm
