// Fuzz target: the input is a whole indexed file, opened through the file manager as a program
// opens it (OPEN INPUT with the key list the file's own key information describes) and read
// record by record by every key: START first and READ NEXT, START last and READ PREVIOUS, and
// READ by key of each record's keys. Then OPEN I-O rewrites and deletes the first record.
// Every count, offset and length comes from the input: a damaged file answers a status, never
// a crash or a read outside a block.
//
// Seeds: ZEP_INDEXED_SEEDS=DIR fuzz_indexed_open writes a few small sound files into DIR
// (fixed and variable records, compression on and off, three keys) and ends.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/open.h"
#include "engine/host/local_file_services.h"
#include "tests/engine/files/indexed/indexed_driver.h"

using namespace zep::engine;
using namespace zep::engine::testing;

namespace {

constexpr int kMaximumReads = 300;

// The description a program with the file's own attributes gives at OPEN.
bool DescriptionOf(const IoKit& kit, IxFileDescription* d) {
  if (kit.keys.empty() || kit.maximumRecordSize == 0 || kit.maximumRecordSize > 4096) return false;
  d->maximumRecord = kit.maximumRecordSize;
  d->minimumRecord = kit.minimumRecordSize;
  d->variable = kit.minimumRecordSize < kit.maximumRecordSize;
  d->dataCompression = kit.dataCompression == 2;
  d->keyCompression = kit.keyCompression == 2;
  d->keys.clear();
  for (const IoKitKey& key : kit.keys) {
    IndexedKey k;
    k.duplicates = key.AllowsDuplicates();
    for (uint32_t s = 0; s < key.segmentCount; ++s) {
      size_t at = key.firstSegment + s;
      if (at >= kit.segments.size()) return false;
      const KeySegment& segment = kit.segments[at];
      if (segment.offset > 0xFFFF || segment.length == 0 || segment.length > 0xFF) return false;
      k.segments.push_back({static_cast<uint16_t>(segment.offset), static_cast<uint8_t>(segment.length)});
    }
    d->keys.push_back(k);
  }
  return true;
}

void ReadEveryWay(IndexedConnector& file) {
  const IxFileDescription& d = file.description();
  std::vector<std::string> records;
  for (uint32_t k = 0; k < d.keys.size(); ++k) {
    std::string low(KeyLengthOf(d.keys[k]), '\0');
    if (file.Start(k, IxRelation::First, low).status == 0)
      for (int n = 0; n < kMaximumReads; ++n) {
        IndexedResult r = file.ReadNext();
        if (r.status != 0) break;
        if (k == 0 && r.record.size() == d.maximumRecord) records.push_back(r.record);
      }
    if (file.Start(k, IxRelation::Last, low).status == 0)
      for (int n = 0; n < kMaximumReads && file.ReadPrevious().status == 0; ++n) {
      }
  }
  for (const std::string& record : records)
    for (uint32_t k = 0; k < d.keys.size(); ++k) file.ReadByKey(k, KeyValueOf(d.keys[k], record));
}

void WriteSeeds(const std::string& dir) {
  struct Seed {
    const char* name;
    bool variable, dataCompression, keyCompression;
    uint32_t version;
  };
  const Seed seeds[] = {{"fixed-plain", false, false, false, 0},
                        {"fixed-compressed", false, true, true, 4},
                        {"variable-plain", true, false, false, 4},
                        {"variable-compressed", true, true, true, 0}};
  for (const Seed& s : seeds) {
    IxFileDescription d;
    d.maximumRecord = 60;
    d.minimumRecord = s.variable ? 40 : 60;
    d.variable = s.variable;
    d.keys = {IndexedKey{{{0, 8}}, false}, IndexedKey{{{8, 6}}, true}, IndexedKey{{{14, 10}, {30, 10}}, false}};
    d.dataCompression = s.dataCompression;
    d.keyCompression = s.keyCompression;
    d.blockSize = 512;
    d.fileVersion = s.version;
    FapClient client;
    IndexedConnector file(client, d);
    if (file.Open(dir + "/" + s.name, kKeyedOutput | kOpnWithLock).status != 0) continue;
    for (int n = 0; n < 40; ++n) {
      char text[80];
      std::snprintf(text, sizeof text, "K%07dG%05dU%09d    %-10d      0000    ", n * 7 % 40, n % 5, n * 13, n);
      std::string record(text);
      record.resize(s.variable ? 40 + n % 21 : 60, ' ');
      file.Write(record);
    }
    IgnoreStatus(file.Close());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallLocalFileServices();
  TheIndexedFileSettings().minimumBlockSize = 0;
  TheIndexedFileSettings().roundToNiceBlockSize = false;
  if (const char* dir = std::getenv("ZEP_INDEXED_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = [] {
    char name[] = "/tmp/zep-indexed-open-fuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  int fd = open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return 0;
  bool written = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (!written) return 0;

  IndexedFileCheck check = CheckIndexedFile(path, false);
  IxFileDescription description;
  if (!check.headerRead || !DescriptionOf(check.kit, &description)) return 0;
  FapClient client;
  IndexedConnector file(client, description);
  if (file.Open(path, kKeyedInput).status == 0) {
    ReadEveryWay(file);
    IgnoreStatus(file.Close());
  }
  if (file.Open(path, kKeyedInOut | kOpnWithLock).status == 0) {
    std::string low(KeyLengthOf(description.keys[0]), '\0');
    if (file.Start(0, IxRelation::First, low).status == 0) {
      IndexedResult first = file.ReadNext();
      if (first.status == 0) {
        file.Rewrite(first.record);
        file.Delete(first.record);
      }
    }
    IgnoreStatus(file.Close());
  }
  return 0;
}
