// kvfcheck FILE [--dump] [--repair]: verifies an indexed file and reports each violation.
// An atomic file whose log holds operations not yet applied is read through its log, as the
// next open recovers it. --dump shows the file's structure; --repair applies such a pending
// log and resets a stale open count and the damaged flag, and writes a file whose index and
// records disagree anew from the records its data blocks hold. Exit status: 0 sound, 1 violations found, 2 usage error
// or a file that cannot be read or repaired.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/files/indexed/format_check.h"
#include "tools/kvfcheck/rebuild.h"

int main(int argc, char** argv) {
  using namespace zep::engine;
  std::string path;
  bool dump = false, repair = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump") == 0) {
      dump = true;
    } else if (std::strcmp(argv[i], "--repair") == 0) {
      repair = true;
    } else if (path.empty() && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: kvfcheck FILE [--dump] [--repair]\n");
    return 2;
  }
  IndexedFileCheck check = CheckIndexedFile(path, dump);
  if (dump) std::fputs(check.dump.c_str(), stdout);
  for (const std::string& note : check.notes) std::printf("%s: %s\n", path.c_str(), note.c_str());
  for (const std::string& problem : check.problems) std::printf("%s: %s\n", path.c_str(), problem.c_str());
  if (!check.headerRead) return 2;
  if (!check.problems.empty()) {
    if (check.kit.openCount) std::printf("%s: open count %u\n", path.c_str(), check.kit.openCount);
    if (!repair) return 1;
    // The index and the records disagree: the file is written anew from its records.
    RebuildResult rebuilt = RebuildIndexedFile(path);
    for (const std::string& dropped : rebuilt.dropped)
      std::printf("%s: record left out: %s\n", path.c_str(), dropped.c_str());
    if (!rebuilt.done) {
      std::printf("%s: not repaired: %s\n", path.c_str(), rebuilt.error.c_str());
      return 2;
    }
    IndexedFileCheck after = CheckIndexedFile(path, false);
    for (const std::string& problem : after.problems) std::printf("%s: %s\n", path.c_str(), problem.c_str());
    if (!after.problems.empty()) return 1;
    std::printf("%s: rebuilt with %u records\n", path.c_str(), rebuilt.records);
    return 0;
  }
  std::string error;
  if (repair && check.recoveryPending) {
    if (!RecoverPendingLog(path, &error)) {
      std::printf("%s: %s\n", path.c_str(), error.c_str());
      return 2;
    }
    std::printf("%s: logged operations applied\n", path.c_str());
    check = CheckIndexedFile(path, false);
    for (const std::string& problem : check.problems) std::printf("%s: %s\n", path.c_str(), problem.c_str());
    if (!check.problems.empty()) return 1;
  }
  bool stale = check.kit.openCount != 0 || (check.kit.kitFlags & kKitDamaged);
  if (stale && !repair) {
    if (check.kit.openCount) std::printf("%s: open count %u\n", path.c_str(), check.kit.openCount);
    if (check.kit.kitFlags & kKitDamaged) std::printf("%s: marked as damaged\n", path.c_str());
    return 1;
  }
  if (repair && stale) {
    if (!RepairIndexedFileHeader(path, &error)) {
      std::printf("%s: %s\n", path.c_str(), error.c_str());
      return 2;
    }
    std::printf("%s: open count and damaged flag reset\n", path.c_str());
    return 0;
  }
  if (check.recoveryPending && !repair) {
    std::printf("%s: sound once recovered\n", path.c_str());
    return 0;
  }
  std::printf("%s: sound\n", path.c_str());
  return 0;
}
