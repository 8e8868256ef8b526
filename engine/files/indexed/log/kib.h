#pragma once
// The key information block module: reads the KIB of the current indexed file into its IoKit
// and writes the IoKit back, with the duplicate KIBs of version-4 files. All operations act on
// the current physical file (CurrentIndexedPart()) through the block buffer pool.
#include <cstdint>

#include "engine/files/indexed/tree/format.h"

namespace zep::engine {

// Reads block 0's 256-byte header straight from the disk and decodes it (at OPEN, before the
// pool knows the block size).
FapStatus ReadKibHeader(IoKit* kit);
// Reads block 0's header and every key description into the kit of the current file (at
// OPEN, once the pool's block and positioning sizes are those of the header). Checksums of the KIB blocks are verified
// when `verifyChecksum` and the file has trailers.
FapStatus ReadKitFromFile(bool verifyChecksum);
// Walks the key descriptions from block 0 and rebuilds the key table. A key already in the
// table whose change counter on the disk is greater has its cached index blocks forgotten;
// a smaller one is 98,28.
FapStatus ReadKeyDescriptions(bool verifyChecksum);
// Re-reads the changeable header fields and the key descriptions (the file is open and
// locked): what MakeKitCurrent does when no log has to be recovered. With `keepImage`, a
// successful re-read keeps the KIB blocks as read and the kit as it left it, for
// KibUnchangedSinceReread; any re-read first forgets the image it replaces.
FapStatus RereadKit(bool verifyChecksum, bool keepImage = false);
// True when the kit is as the last re-read that kept an image left it and the KIB blocks on the
// disk are byte for byte that image (read straight from the file's mapping where it has one):
// a re-read would then change nothing, so the kit is current as it is. The file is locked.
// Also puts back the copy of block 0 that the re-read saved.
bool KibUnchangedSinceReread();
// Forgets the image kept by the last re-read (the kit or the KIB is about to change).
void ForgetKibImage(IndexedFilePart* part);

// Writes the kit to block 0 and its continuation blocks. Without `fullWrite`, when the key
// descriptions did not change (InxFlags bit kPfiKeyChanged clear) and block 0 was saved, only
// block 0 is written, and not at all when its header is unchanged. `duplicates` also writes
// the duplicate KIBs of a version-4 file when no logged operation is pending.
FapStatus WriteKitToKib(bool fullWrite, bool duplicates);
// Writes one KIB block held in a locked buffer (released in every case). With `compare`,
// block 0's header equal to the saved copy is not written. With `duplicate`, the duplicate
// block is written after it. KIB blocks are written with option 8, which marks the log image
// that ends a logged operation; a `loggedContinuation` block's image goes without it, at once.
FapStatus WriteKibBlock(bool compare, uint8_t* block, uint32_t blockNumber, bool duplicate,
                        bool loggedContinuation = false);
// Reads the change stamp straight from the disk: 98,57 when it differs from the kit's.
FapStatus VerifyKibUnchanged();

}  // namespace zep::engine
