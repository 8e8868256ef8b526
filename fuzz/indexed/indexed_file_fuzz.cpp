// Fuzz target: the input is a whole indexed file. It is checked from the disk, then read as
// the engine reads an open file: the KIB through the pool, then each key's entries in both
// directions. Every count, offset and length comes from the input; none may be used unchecked.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/base/memory_cells.h"
#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/log/kib.h"
#include "engine/files/indexed/tree/tree_search.h"
#include "engine/files/pool/block_pool.h"

using namespace zep::engine;

namespace {

// Each input replaces the contents of one temporary file, which is checked by path before the
// engine's own structures are built around it. The entry point then sets up memory cells, pool,
// open file and PFDT in turn, going deeper only while each step returns 0, and undoes them in
// reverse. ScanKeys works on the current PFDT's indexed part, so it runs only after the kit has
// been read.
void ScanKeys() {
  IoKit& kit = CurrentIndexedPart()->kit;
  for (uint32_t k = 0; k < kit.keys.size(); ++k) {
    if (!SelectKey(k)) return;
    for (uint8_t start : {kPositionBeforeStart, kPositionPastEnd}) {
      KeyPosition position;
      position.state = start;
      // Damaged links could lead round in a circle, so each direction stops after 200 steps.
      for (int steps = 0; steps < 200; ++steps) {
        SearchRequest request;
        request.mode = kRelGreater;
        FapStatus status = start == kPositionBeforeStart ? NextByKey(&request, &position)
                                                         : PreviousByKey(&request, &position, nullptr);
        if (status) break;
        // Carries the entry just found into the next step; otherwise the search would start again
        // from the same place.
        TakeKeyPosition(request, &position);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once per process; only the name is kept, and each run truncates the file so no tail of a
  // longer input remains.
  static std::string path = [] {
    char name[] = "/tmp/zep-indexed-fuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  int fd = open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  close(fd);
  CheckIndexedFile(path, true);

  InitMemoryCells();
  if (InitBufferPool(16 * 1024) == 0) {
    OsFileParms file;
    file.name = path;
    file.access = kOsAccessRead;
    if (OsOpenFile(&file) == 0) {
      SetCurrentPfdt(nullptr);
      if (IoPfdtCreate(file, 0, 100, kOrganisationIndexed) == 0) {
        IoPfdt* pfdt = CurrentPfdt();
        pfdt->organisation = kOrganisationIndexed;
        pfdt->flags |= kPfFileAssignedExclusive | kPfBlockAddressed;
        pfdt->org = std::make_unique<IndexedFilePart>();
        // Supplies only the sizes for the buffers below; ScanKeys uses the kit inside the indexed
        // part.
        IoKit kit;
        if (ReadKibHeader(&kit) == 0) {
          pfdt->buffers.blockSize = kit.blockSize;
          pfdt->buffers.positioningSize = kit.positionBlockSize;
          pfdt->buffers.usableBlockSize = kit.UsableBlockSize();
          pfdt->buffers.inxFlags = kit.HasTrailer() ? kPfiHasUnderfoot : 0;
          if (SetFileBufferLimits(3) == 0 && ReadKitFromFile(true) == 0) ScanKeys();
        }
        // Buffers go first, while the PFDT they belong to and its file still exist.
        DiscardPfdtBuffers();
        OsClose(&pfdt->os);
        IoPfdtFree();
      } else {
        // No PFDT was created, so the file is closed through the local parameters instead of
        // pfdt->os.
        OsClose(&file);
      }
    }
    FreeBufferPool();
  }
  TermMemoryCells();
  return 0;
}
