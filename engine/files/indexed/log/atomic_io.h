#pragma once
// The atomic-I/O log of an indexed file over the block buffer pool: operation boundaries, the
// log map blocks, application of logged operations to their home blocks, and recovery when
// the KIB is made current. All operations act on the current physical file.
//
// Ordering of the writes, so that a crash at any point leaves whole operations:
// - the home KIB first records that operations are logged when the first operation after an
//   empty log begins: block 0 is written in place with LogState 2 and the (still empty) log
//   fields before any image; recovery of such a KIB scans the ring for what followed;
// - while an operation runs, its blocks go to the log area (the block pool redirects them) and
//   are written at its end, each once, before block 0's image, which ends the operation; an
//   operation that had to write one of its images twice makes its images durable first;
// - the map blocks are written after the images they name;
// - barrier 1 (fdatasync): images and map are durable before any home block is overwritten;
// - barrier 2 (fdatasync): home blocks are durable before the KIB returns to LogState 1; when
//   the log is applied at the end of an update, this is the barrier that makes the duplicate
//   KIBs durable before block 0 is written in place (block 0's image is not applied then: the
//   KIT written after it supersedes it), so that an update applied at once waits three times
//   (images, home blocks with duplicates, the commit), not four.
// Recovery uses a map read from the disk only when every image it names checks out, and
// otherwise rebuilds it from the ring, which stops at the first image that does not.
//
// Invariants of the log's header and its writes (numbered on from the map's L1 to L4 in
// logged_block_map.h; the sanitizer and fuzz builds check them with ZEP_INVARIANT):
//   L5  The log header: LogState is one of 0 to 3, and above 0 only in a file with a log area
//       (WriteKitToKib).
//   L6  Before its end is written, an operation's images are sound as L2 and L3 say, all of
//       them numbered ThisLogOperationNumber, which NextLogOperationNumber then passes by one
//       (EndLoggedOperation).
//   L7  After the log is applied the log is empty: the map holds no entries, LogState is 1,
//       FirstUsedLogAreaBlock is NextAvailableLogAreaBlock and FirstLogOperationNumber is
//       NextLogOperationNumber (CompleteLoggedOperations).
//   L8  The KIB copies: the duplicate KIBs are written only while no logged operation is
//       pending (LogState 0 or 1), so that they always describe an empty log (WriteDuplicateKib;
//       with the log active they reach the disk before block 0 is written in place,
//       WriteDuplicatesDurably).
#include <cstdint>

#include "engine/files/indexed/log/logged_block_map.h"
#include "engine/files/indexed/tree/format.h"

namespace zep::engine {

// InxFlags bit: the current update has begun its logged operation.
inline constexpr uint8_t kPfiOperationBegun = 0x20;

// At OPEN of a version-4 file with ENABLE-ATOMIC-IO and a log area: gives the file its map.
FapStatus OpenAtomicLog();
// At the last close of the physical file.
void CloseAtomicLog();
// The log is in use for the current file: it has a log area and a map.
bool AtomicLogActive();

// Before the first block change of an update (and before the KIT is written to the log).
FapStatus BeginLoggedOperation();
// Blocks one operation may need, kept in the map.
uint16_t EstimateOperationBlocks();

// Steps 1-3 of the end of an update (the file lock is held). `loggedNothing` tells the caller
// to write the KIT in place as without a log.
FapStatus EndLoggedOperation(bool forceClosed, bool* loggedNothing);
// Step 4, after the record locks were settled: applies the log when LogState is 3, then writes
// the KIT in place with its duplicates and flushes (committing when `commit`).
FapStatus ApplyLoggedOperationsIfDue(bool commit);

FapStatus WriteLoggedOperationsMap();
// Applies every logged image to its home block (LogState 3 and a map). Every image is read and
// checked (trailer and checksum) before the first home block is written. With `kitFollows`
// the caller writes the KIT in full with its duplicates next: block 0's image is then left to
// that write, and the barrier before its block 0 makes the home blocks durable.
FapStatus CompleteLoggedOperations(bool kitFollows = false);

// A KIB block of a file with an atomic log fails its checksum: a crash tore a write of it in
// place. Every road makes the duplicate KIB run durable before block 0 is overwritten, so
// the KIB blocks are restored in place from it, block 0 with LogState "operations logged":
// the recovery that follows scans the ring for the operations logged since and applies the
// complete ones. 98,62 when the file has no atomic log, may not be written, or its duplicates
// are not sound. The caller holds the file for modification.
FapStatus RestoreTornKib();

// Something may have changed the kit apart from the log: the next MakeKitCurrent reads it.
void ForgetKitInStep();

// Recovery at MakeKitCurrent (the file lock is held): reads block 0 from its home, digests the
// log, applies it when LogState 3 and `heldForModification`, and refreshes the kit.
FapStatus RecoverLoggedOperations(bool heldForModification);

}  // namespace zep::engine
