/*
 * Orders records by packing them into one memory block and sorting an array of their offsets. A
 * full block is written out as a sorted run, and runs are combined until few enough remain to be
 * merged while the caller reads. Calls run Begin, Add for each record, Finish once, then Next
 * until it answers 16. Rewind may restart the output, and Discard, which Begin and the destructor
 * also call, releases what a sort holds. A failing step returns its status at once and leaves the
 * cleanup to Discard.
 */
#include "engine/files/sort/sort_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/os_services.h"

namespace zep::engine {

namespace {

constexpr uint32_t kNodeOverhead = 19;  // per record of the configured memory, as the settings count it
// Begin refuses memory that holds fewer records than this, counted with the overhead above.
constexpr uint32_t kMinimumRecords = 10;
// Append flushes a work file's buffer before it would grow past this size.
constexpr uint32_t kWriteBuffer = 256 * 1024;
// Limits of one run's read buffer; OpenReaders goes above the maximum when the records are large.
constexpr uint64_t kReadBufferMin = 64 * 1024, kReadBufferMax = 4 * 1024 * 1024;

// Rounds up to a multiple of 4: 85 becomes 88, 88 stays 88.
uint32_t Align4(uint32_t n) { return (n + 3) & ~3u; }
// Copied bytewise because runs are packed without padding, so a length can sit at any address in a
// read buffer.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A work file that lost bytes it was given back is damaged.
constexpr FapStatus kStatusDamagedWorkFile = CLibraryStatus(EIO);

}  // namespace

// With 1,000,000 pages of 4096 bytes the cap is 2,048,000,000. When the system cannot tell its
// memory, the configured size is used uncapped.
uint64_t SortMemoryLimit(uint64_t configured) {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return configured;
  const uint64_t half = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2;
  return std::min(configured, half);
}

std::string SortTemporaryBase() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const char* value = nullptr;
    // A variable that is set but empty is passed over like one that is not set.
    if (OsGetEnv(name, &value) == 0 && value != nullptr && value[0] != '\0') return value;
  }
  return "/tmp";
}

// A work file of the private directory, appended through a buffer.
struct RecordSorter::WorkFile {
  OsFileParms parms;
  // Bytes already on disk, and so the offset of the next flush. The logical end of the file is
  // size + buffer.size().
  uint64_t size = 0;
  std::vector<uint8_t> buffer;

  // Appended bytes may stay in memory, so Flush must run before a reader opens the file. A record
  // larger than the buffer limit is still taken whole.
  FapStatus Append(const void* bytes, uint32_t n) {
    if (buffer.size() + n > kWriteBuffer) {
      if (FapStatus s = Flush(); s != 0) return s;
    }
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    buffer.insert(buffer.end(), p, p + n);
    return 0;
  }
  FapStatus Flush() {
    if (buffer.empty()) return 0;
    uint32_t length = static_cast<uint32_t>(buffer.size());
    const FapStatus s = OsDskWrite(&parms, size, buffer.data(), &length);
    if (s != 0) return s;
    // A short write is reported as a full disk; size stays as it was.
    if (length != buffer.size()) return CLibraryStatus(ENOSPC);
    size += length;
    buffer.clear();
    return 0;
  }
};

// Reads the records of one run back, through a buffer.
struct RecordSorter::RunReader {
  WorkFile* file = nullptr;
  // The file offset of the next byte to fetch, and the offset just past the run. Other runs may
  // follow in the same file.
  uint64_t position = 0, end = 0;
  std::vector<uint8_t> buffer;
  // The unread bytes of the buffer are those from `at` up to `have`.
  size_t at = 0, have = 0;
  const uint8_t* record = nullptr;  // the current record's data, null at the end of the run
  uint32_t length = 0;

  // Steps to the next stored record {length, data, sequence}. `record` points into the buffer, and
  // Fill moves the buffer's bytes, so an earlier pointer is void after this call.
  FapStatus Advance(uint32_t maxRecord, uint32_t sequenceSize) {
    record = nullptr;
    // Fill also answers false at the plain end of the run; bytes left between position and end
    // tell a failed read from that.
    if (have - at < 4 && !Fill(4)) return position < end ? kStatusDamagedWorkFile : kFapSuccess;
    if (have - at < 4) return 0;
    const uint32_t n = Load32(buffer.data() + at);
    // Checked before the length is used: OpenReaders sizes the buffer for records up to maxRecord,
    // so a larger value could never be filled.
    if (n > maxRecord) return kStatusDamagedWorkFile;
    const uint32_t total = 4 + n + sequenceSize;
    if (have - at < total && !Fill(total)) return kStatusDamagedWorkFile;
    if (have - at < total) return kStatusDamagedWorkFile;
    record = buffer.data() + at + 4;
    length = n;
    at += total;
    return 0;
  }
  // Makes at least `need` bytes available, unless the run ends first; false on a read failure.
  bool Fill(size_t need) {
    // Unread bytes move to the front to free the tail for reading; the two ranges may overlap,
    // hence memmove.
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
    at = 0;
    while (have < need && position < end) {
      // Reads as much as the buffer takes, not just `need`, but stops at the end of the run.
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(buffer.size() - have, end - position));
      // A read of no bytes counts as a failure, else this loop would not end.
      if (OsDskRead(&file->parms, position, buffer.data() + have, &n) != 0 || n == 0) return false;
      have += n;
      position += n;
    }
    return have >= need;
  }
};

// Defined here because the unique_ptr members need the complete WorkFile and RunReader types.
RecordSorter::RecordSorter() = default;
RecordSorter::~RecordSorter() { Discard(); }

// The keys are kept by pointer, so they must outlive the sort.
FapStatus RecordSorter::Begin(const SortKeys* keys, uint32_t maxRecord, uint64_t memorySize, unsigned workFiles) {
  Discard();
  usedWorkFiles_ = false;
  keys_ = keys;
  maxRecord_ = maxRecord;
  sequenceSize_ = keys->sequenceSize;
  workFiles_ = std::clamp(workFiles, 3u, 9u);
  // One work file is left free for the output of a merge: 5 files give a fan-in of 4.
  fanIn_ = workFiles_ - 1;
  const uint64_t memory = SortMemoryLimit(memorySize);
  // Records of 100 bytes with a 4-byte sequence count 123 bytes each: 256000 bytes hold 2081 of
  // them, while 1000 bytes hold 8 and are refused.
  const uint64_t node = uint64_t{maxRecord} + sequenceSize_ + kNodeOverhead;
  if (memory / node < kMinimumRecords) return kSortStatusNoMemory;
  // Offsets are 32 bits wide, so the area stays below 4 GiB. A multiple of 4 keeps the offset
  // table at its top aligned.
  areaSize_ = std::min<uint64_t>(memory, 0xFFFFFFF0u) & ~uint64_t{3};
  area_.reset(new (std::nothrow) uint8_t[areaSize_]);
  if (!area_) return kSortStatusNoMemory;
  return 0;
}

// Takes offsets into the area. On equal keys the lower offset, added earlier, goes first; this
// gives std::sort, which is not stable, the input order.
bool RecordSorter::Less(uint32_t a, uint32_t b) const {
  const uint8_t* base = area_.get();
  const int r = KeyCompare(*keys_, base + a + 4, Load32(base + a), base + b + 4, Load32(base + b));
  return r < 0 || (r == 0 && a < b);
}

FapStatus RecordSorter::Add(const uint8_t* record, uint32_t length) {
  if (length > maxRecord_) length = maxRecord_;
  // A record of 81 bytes with a 4-byte sequence takes 4 + 88 = 92 bytes.
  const uint32_t need = 4 + Align4(length + sequenceSize_);
  // The offsets of the stored records and of the new one must fit above the data, or the two ends
  // of the area would meet.
  if (used_ + need + 4 * (count_ + 1) > areaSize_) {
    if (FapStatus s = SpillArea(); s != 0) return s;
  }
  // Taken after a possible spill, which sets used_ back to 0.
  uint8_t* p = area_.get() + used_;
  Store32(p, length);
  std::memcpy(p + 4, record, length);
  if (sequenceSize_ != 0) {
    const uint32_t n = sequence_;
    // Big-endian, so that comparing bytes gives numeric order: 00 00 00 FF sorts before 00 00 01
    // 00.
    const uint8_t be[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n)};
    std::memcpy(p + 4 + length, be, 4);
  }
  ++sequence_;
  ++count_;
  // count_ is raised first: the first offset lands at areaSize_ - 4, the second at areaSize_ - 8.
  // The newest is lowest, which does not matter once the table is sorted.
  Store32(area_.get() + areaSize_ - 4 * count_, static_cast<uint32_t>(used_));
  used_ += need;
  return 0;
}

FapStatus RecordSorter::SortArea() {
  // Just the offsets move; the records stay where Add put them.
  auto* first = reinterpret_cast<uint32_t*>(area_.get() + areaSize_ - 4 * count_);
  std::sort(first, first + count_, [this](uint32_t a, uint32_t b) { return Less(a, b); });
  return 0;
}

FapStatus RecordSorter::NewWorkFile(unsigned* index) {
  if (directory_.empty()) {
    std::string pattern = SortTemporaryBase() + "/zep-sort-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, terminated
    // copy.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (::mkdtemp(text.data()) == nullptr) return CLibraryStatus(errno);
    directory_ = text.data();
  }
  // A work file is named after its slot, "SW$1" to "SW$<INTERMEDIATE-FILES>"; a slot is free
  // again once its file is dropped.
  unsigned slot = 0;
  while (slot < files_.size() && files_[slot]) ++slot;
  // Every slot is in use.
  if (slot >= workFiles_) return CLibraryStatus(EMFILE);
  auto file = std::make_unique<WorkFile>();
  file->parms.name = directory_ + "/SW$" + std::to_string(slot + 1);
  file->parms.access = kOsAccessReadWrite;
  if (FapStatus s = OsCreateNewFile(&file->parms); s != 0) return s;
  file->buffer.reserve(kWriteBuffer);
  usedWorkFiles_ = true;
  if (slot == files_.size()) files_.emplace_back();
  files_[slot] = std::move(file);
  *index = slot;
  return 0;
}

// The emptied slot stays in the vector, so the indexes that runs hold for other files remain
// right.
void RecordSorter::DropWorkFile(unsigned index) {
  if (index >= files_.size() || !files_[index]) return;
  WorkFile& f = *files_[index];
  OsClose(&f.parms);
  OsDeleteFile(&f.parms);
  files_[index].reset();
}

// Writes the sorted area as one run and empties it. Runs made from the input follow one another in
// a single work file; further files appear when runs are merged.
FapStatus RecordSorter::SpillArea() {
  if (count_ == 0) return 0;
  if (runs_.size() >= kSortMaxRuns) return kSortStatusTooManyRuns;
  IgnoreStatus(SortArea());
  unsigned index = 0;
  if (runs_.empty()) {
    if (FapStatus s = NewWorkFile(&index); s != 0) return s;
  } else {
    index = runs_.back().file;
  }
  WorkFile& f = *files_[index];
  // The run starts at the logical end, counting bytes not yet flushed: 262100 on disk and 500
  // buffered give offset 262600.
  Run run{index, f.size + f.buffer.size(), 0};
  const uint32_t* offsets = reinterpret_cast<const uint32_t*>(area_.get() + areaSize_ - 4 * count_);
  for (uint64_t i = 0; i < count_; ++i) {
    const uint8_t* p = area_.get() + offsets[i];
    // The padding that aligned the record in the area is not written.
    const uint32_t total = 4 + Load32(p) + sequenceSize_;
    if (FapStatus s = f.Append(p, total); s != 0) return s;
    run.bytes += total;
  }
  runs_.push_back(run);
  used_ = 0;
  count_ = 0;
  return 0;
}

FapStatus RecordSorter::OpenReaders(const std::vector<Run>& inputs) {
  readers_.clear();
  lastWinner_ = -1;
  // areaSize_ keeps its value after Finish frees the area. With 256000 bytes and 4 runs the share
  // is 51200, raised to 65536.
  const uint64_t share = std::clamp<uint64_t>(areaSize_ / (inputs.size() + 1), kReadBufferMin, kReadBufferMax);
  // Room for two of the largest records, so that Fill can always bring in a whole one.
  const uint64_t size = std::max<uint64_t>(share, 2 * (uint64_t{maxRecord_} + sequenceSize_ + 8));
  for (const Run& run : inputs) {
    auto reader = std::make_unique<RunReader>();
    reader->file = files_[run.file].get();
    reader->position = run.offset;
    reader->end = run.offset + run.bytes;
    reader->buffer.resize(size);
    // Loads the first record, which Pick expects to find. An empty run has none and is passed
    // over.
    if (FapStatus s = reader->Advance(maxRecord_, sequenceSize_); s != 0) return s;
    readers_.push_back(std::move(reader));
  }
  return 0;
}

int RecordSorter::Pick() {
  int best = -1;
  for (int i = 0; i < static_cast<int>(readers_.size()); ++i) {
    const RunReader& r = *readers_[i];
    if (r.record == nullptr) continue;
    // A strict comparison lets the earlier run win a tie, which keeps equal records in input order
    // across runs.
    if (best < 0 || KeyCompare(*keys_, r.record, r.length, readers_[best]->record, readers_[best]->length) < 0)
      best = i;
  }
  return best;
}

FapStatus RecordSorter::MergeInto(const std::vector<Run>& inputs, unsigned output, Run* result) {
  if (FapStatus s = OpenReaders(inputs); s != 0) return s;
  WorkFile& out = *files_[output];
  *result = Run{output, out.size + out.buffer.size(), 0};
  for (int w = Pick(); w >= 0; w = Pick()) {
    RunReader& r = *readers_[w];
    // The length lies just before the data, so the record is copied as stored. This must precede
    // Advance, which may move the buffer.
    const uint8_t* head = r.record - 4;
    const uint32_t total = 4 + r.length + sequenceSize_;
    if (FapStatus s = out.Append(head, total); s != 0) return s;
    result->bytes += total;
    if (FapStatus s = r.Advance(maxRecord_, sequenceSize_); s != 0) return s;
  }
  readers_.clear();
  return 0;
}

FapStatus RecordSorter::Finish(bool rewindable) {
  finished_ = true;
  // Nothing was spilled: Next serves the records straight from the area.
  if (runs_.empty()) {
    IgnoreStatus(SortArea());
    inMemory_ = true;
    outputAt_ = 0;
    return 0;
  }
  if (FapStatus s = SpillArea(); s != 0) return s;
  // The area's memory serves the read buffers from here on.
  area_.reset();
  // The readers fetch from disk, so buffered bytes must be there first.
  for (auto& f : files_) {
    if (f) {
      if (FapStatus s = f->Flush(); s != 0) return s;
    }
  }
  // With a fan-in of 4, 20 runs become 5 and then 2, which Next merges while reading. A rewindable
  // sort goes on to a single run.
  while (runs_.size() > fanIn_ || (rewindable && runs_.size() > 1)) {
    unsigned output = 0;
    if (FapStatus s = NewWorkFile(&output); s != 0) return s;
    std::vector<Run> next;
    for (size_t i = 0; i < runs_.size(); i += fanIn_) {
      // The last group may hold one run; it is copied all the same, since its file is dropped
      // after the pass.
      const std::vector<Run> group(runs_.begin() + static_cast<ptrdiff_t>(i),
                                   runs_.begin() + static_cast<ptrdiff_t>(std::min(runs_.size(), i + fanIn_)));
      Run merged;
      if (FapStatus s = MergeInto(group, output, &merged); s != 0) return s;
      next.push_back(merged);
    }
    if (FapStatus s = files_[output]->Flush(); s != 0) return s;
    // Inputs go after the whole pass, because several groups may read the same file.
    for (unsigned i = 0; i < files_.size(); ++i) {
      if (i != output) DropWorkFile(i);
    }
    runs_ = std::move(next);
  }
  return OpenReaders(runs_);
}

FapStatus RecordSorter::Next(const uint8_t** record, uint32_t* length) {
  if (inMemory_) {
    if (outputAt_ >= count_) return kSortStatusAtEnd;
    const uint32_t* offsets = reinterpret_cast<const uint32_t*>(area_.get() + areaSize_ - 4 * count_);
    const uint8_t* p = area_.get() + offsets[outputAt_++];
    *record = p + 4;
    *length = Load32(p);
    return 0;
  }
  // Before Finish there is no output.
  if (!finished_) return kSortStatusAtEnd;
  // The record handed out last lives in this reader's buffer, so the reader moves on now rather
  // than in the call that returned it.
  if (lastWinner_ >= 0) {
    if (FapStatus s = readers_[lastWinner_]->Advance(maxRecord_, sequenceSize_); s != 0) return s;
  }
  lastWinner_ = Pick();
  if (lastWinner_ < 0) return kSortStatusAtEnd;
  *record = readers_[lastWinner_]->record;
  *length = readers_[lastWinner_]->length;
  return 0;
}

FapStatus RecordSorter::Rewind() {
  if (inMemory_) {
    outputAt_ = 0;
    return 0;
  }
  return OpenReaders(runs_);
}

// Readers go before the files they point to, and files before the directory, since rmdir removes
// only an empty one. usedWorkFiles_ survives until the next Begin, while Records falls back to 0.
void RecordSorter::Discard() {
  readers_.clear();
  for (unsigned i = 0; i < files_.size(); ++i) DropWorkFile(i);
  files_.clear();
  if (!directory_.empty()) {
    ::rmdir(directory_.c_str());
    directory_.clear();
  }
  area_.reset();
  areaSize_ = used_ = count_ = 0;
  runs_.clear();
  finished_ = inMemory_ = false;
  outputAt_ = 0;
  sequence_ = 0;
  lastWinner_ = -1;
}

}  // namespace zep::engine
