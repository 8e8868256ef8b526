#pragma once
// The rebuild of an indexed file whose index and records disagree: a new file with the same
// attributes and keys is written, through the file manager, with every record the data blocks
// hold, and then takes the place of the old one.
#include <string>
#include <vector>

namespace zep::engine {

struct RebuildResult {
  bool done = false;
  std::string error;                 // when not done
  unsigned records = 0;              // written to the new file
  std::vector<std::string> dropped;  // records left out, each with the reason
};

RebuildResult RebuildIndexedFile(const std::string& path);

}  // namespace zep::engine
