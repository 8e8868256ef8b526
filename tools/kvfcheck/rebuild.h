#pragma once
// What kvfcheck changes in an indexed file through the file manager: the recovery of a pending
// atomic log, and the rebuild of a file whose index and records disagree (a new file with the
// same attributes and keys is written with every record the data blocks hold, and then takes
// the place of the old one).
#include <string>
#include <vector>

#include "engine/files/indexed/tree/format.h"
#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

// Recovers the logged operations of an atomic file as a program's next OPEN does, with the
// same code: an OPEN I-O with the file's own record sizes and keys (`kit`, as its KIB gives
// them), which recovers the log, and its CLOSE, which applies what is left. The status of the
// first request that failed, or 0.
FapStatus RecoverThroughOpen(const std::string& path, const IoKit& kit);

struct RebuildResult {
  bool done = false;
  std::string error;                 // when not done
  unsigned records = 0;              // written to the new file
  std::vector<std::string> dropped;  // records left out, each with the reason
};

RebuildResult RebuildIndexedFile(const std::string& path);

}  // namespace zep::engine
