#pragma once
// The bracket every update of an indexed file goes through: the open mark before its first
// change (the open count, or the atomic log's operation) and the completion after it, which
// writes the key information, settles the atomic log, releases the record and file locks and
// records failures in the key information block. Acts on the current file and connector.
#include <cstdint>

#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/indexed/store/record_store.h"

namespace zep::engine {

// Start of an update, under the modify lock.
FapStatus MarkAutoFileOpen();

// WriteOperationComplete flags.
inline constexpr uint32_t kOperationModifiedFile = 0x01;

// End of an update (or of a CLOSE's completion): `record` is the record the operation worked
// on (block 0 when none), `status` its result. Answers the first failure, the operation's own
// status first; releases the modify lock.
FapStatus WriteOperationComplete(RecordAddress record, FapStatus status, uint32_t flags);

// Makes the connector current again: a block written through the atomic log may leave only
// its physical file current.
void ReselectConnector(IoLfdt* lfdt);

// Marks the current file damaged in memory; the completion writes the mark to the disk.
void MarkFileDamaged(FapStatus status);

}  // namespace zep::engine
