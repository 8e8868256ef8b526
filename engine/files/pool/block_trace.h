#pragma once
// The block-write trace: a memory area shared between processes (the POSIX shared memory
// object "KV_COBOL_Block_Write_File_Mapping"), in which every process that traces the module
// "BlockWrite" records each block of an indexed file with underfoots that it writes; the last
// process to leave prints it. All fields little-endian: "KVBW", processes attached, capacity,
// entries used, then 16-byte entries. The used count is taken with an atomic add and entries
// are written only below the capacity stored in the area; the mapping's size is the one the
// area's capacity gives.
#include <cstdint>

#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

inline constexpr char kBlockTraceName[] = "/KV_COBOL_Block_Write_File_Mapping";

// At InitBufferPool: opens the BlockWrite trace and, with a count above 0, attaches the area.
void BlockTraceSetUp();
// Attaches the area with the given capacity (creating it when absent); false when it cannot.
bool BlockTraceAttach(uint32_t capacity);
bool BlockTraceActive();
// Records one written block (its bytes, number, usable size and the write's status).
void BlockTraceRecord(const uint8_t* block, uint32_t blockNumber, uint32_t usableSize, FapStatus status);
// At FreeBufferPool: prints the area when this process is the last attached, then leaves.
void BlockTraceLeave();
// The area's counts as this process sees them (for diagnostics): false when not attached.
bool BlockTraceCounts(uint32_t* attached, uint32_t* capacity, uint32_t* used);

}  // namespace zep::engine
