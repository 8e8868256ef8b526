// kvfcheck FILE [--dump] [--repair]: verifies an indexed file and reports each violation.
// An atomic file whose log holds operations not yet applied is judged as the engine's next
// OPEN leaves it: a copy of it is recovered by the engine's own OPEN and CLOSE and checked.
// --dump shows the file's structure; --repair recovers such a log in the file itself, resets a
// stale open count and the damaged flag, and writes a file whose index and records disagree
// anew from the records its data blocks hold. Exit status: 0 sound, 1 violations found, 2
// usage error or a file that cannot be read or repaired.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/files/indexed/format_check.h"
#include "tools/kvfcheck/rebuild.h"

namespace {

// A private copy of a file in the temporary directory, removed with the object.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(const std::string& from) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvfcheck-XXXXXX").string();
    int to = ::mkstemp(pattern.data());
    if (to < 0) return;
    path_ = pattern;
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    bool copied = in >= 0;
    char buffer[65536];
    for (ssize_t got; copied && (got = ::read(in, buffer, sizeof buffer)) != 0;)
      copied = got > 0 && ::write(to, buffer, static_cast<size_t>(got)) == got;
    if (in >= 0) ::close(in);
    copied = ::close(to) == 0 && copied;
    if (!copied) {
      ::unlink(path_.c_str());
      path_.clear();
    }
  }
  ~TemporaryCopy() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;
  // Empty when the copy could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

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
  auto report = [&](const IndexedFileCheck& found) {
    if (dump) std::fputs(found.dump.c_str(), stdout);
    for (const std::string& note : found.notes) std::printf("%s: %s\n", path.c_str(), note.c_str());
    for (const std::string& problem : found.problems) std::printf("%s: %s\n", path.c_str(), problem.c_str());
  };
  report(check);
  bool recovered = false;
  if (check.headerRead && check.recoveryPending) {
    // One recovery, the engine's: in the file itself for a repair, else in a copy.
    std::optional<TemporaryCopy> copy;
    if (!repair) copy.emplace(path);
    const std::string& recovering = repair ? path : copy->path();
    if (recovering.empty()) {
      std::printf("%s: no copy of the file can be made to recover\n", path.c_str());
      return 2;
    }
    if (FapStatus status = RecoverThroughOpen(recovering, check.kit)) {
      // The next OPEN answers the same: the file is damaged, and a repair rebuilds it from the
      // records of its home blocks.
      std::printf("%s: the pending log cannot be recovered: status %s\n", path.c_str(),
                  FormatFapStatus(status).c_str());
      if (!repair) return 1;
      IndexedCheckOptions options;
      options.homeBlocks = true;
      check = CheckIndexedFile(path, options);
      if (check.problems.empty()) check.problems.push_back("the pending log cannot be recovered");
      for (const std::string& problem : check.problems) std::printf("%s: %s\n", path.c_str(), problem.c_str());
    } else {
      recovered = true;
      check = CheckIndexedFile(recovering, dump);
      report(check);
    }
  }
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
  if (repair && recovered) std::printf("%s: logged operations applied\n", path.c_str());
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
  if (recovered && !repair) {
    std::printf("%s: sound once recovered\n", path.c_str());
    return 0;
  }
  std::printf("%s: sound\n", path.c_str());
  return 0;
}
