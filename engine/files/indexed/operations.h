#pragma once
// The request handlers of the indexed organisation (organisation 6): CLOSE, DELETE, START,
// READ, REWRITE, UNLOCK and WRITE, and the table that registers them with OPEN. Each works on
// the current request and connector and answers in the same message.
#include <cstdint>

#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

FapStatus KvIClose(uint8_t* recordArea);
FapStatus KvIDRandom(uint8_t* recordArea);
FapStatus KvIDLast(uint8_t* recordArea);
FapStatus KvIPRandom(uint8_t* recordArea);
FapStatus KvIRRandom(uint8_t* recordArea);
FapStatus KvIRNext(uint8_t* recordArea);
FapStatus KvIRPrevious(uint8_t* recordArea);
FapStatus KvIRwRandom(uint8_t* recordArea);
FapStatus KvIRwLast(uint8_t* recordArea);
FapStatus KvIUnlock(uint8_t* recordArea);
FapStatus KvIWRandom(uint8_t* recordArea);
FapStatus KvIWNext(uint8_t* recordArea);
FapStatus KvIEstablish(uint8_t* recordArea);
FapStatus KvIRelease(uint8_t* recordArea);

// Status of a START whose pattern fails: the pattern engine's error code as the detail; a
// compiled pattern that fails the check is error 27.
constexpr FapStatus PatternStatus(int error) { return FapStatusOf(23, uint32_t(error)); }
inline constexpr FapStatus kStatusPatternNotCompiled = PatternStatus(27);

void RegisterIndexedFileMethod();

}  // namespace zep::engine
