#pragma once
// The OPEN's description of an indexed file against the key information table: the kit of a
// new file built from the request, and an existing file's kit checked against the request.
#include <cstdint>
#include <optional>

#include "engine/files/indexed/attributes.h"
#include "engine/files/indexed/tree/format.h"

namespace zep::engine {

inline constexpr FapStatus kStatusBadCompressionValue = FapStatusOf(98, 36);

// The settings a new file takes when its kit leaves them 0 (fields 45-48).
struct NewFileSettings {
  uint32_t fileFlags = 0;  // FORCE-* and ENABLE-ATOMIC-IO bits of field 48
  uint8_t dataCompression = 2;
  uint8_t keyCompression = 2;
  uint32_t allocationIncrement = 8;
  const uint8_t* translation = nullptr;  // the connector's table (512 bytes), when it has one
  const uint8_t* codeSet = nullptr;      // the file's code-set table (256 bytes), when it has one
};

// Fills the kit of a new file from the validated request: flags, record attributes, key table
// and versions.
void BuildKeyTable(const InxOpenContext& context, const NewFileSettings& settings, IoKit* kit);

// The request's keys against the kit's key table; statuses carry the key number.
FapStatus CompareKeyTable(const InxOpenContext& context, const IoKit& kit);

// An existing file against the request, in order: versions (94,104; *inputOnly when the
// update version is too high), record sizes (39,3, 39,9), compression values (98,36), a
// requested block size (94,37, 39,5), then the key table.
FapStatus CheckInxCompatibility(const InxOpenContext& context, const InxOpenRequest& request, const IoKit& kit,
                                bool* inputOnly);

}  // namespace zep::engine
