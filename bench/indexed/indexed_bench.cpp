// The indexed-file workload of run_indexed.sh, for the engine's indexed files (through the file
// manager, as the file statements send their requests) and for SQLite (C API, a WITHOUT ROWID
// table with the same prime key and an index for the alternate key, journal mode WAL).
//
//   bench_indexed engine|sqlite N DIR [DURABILITY] [PHASES]
//
// DURABILITY: engine: buffered (default), locked (buffered, every OPEN WITH LOCK), atomic
// (ENABLE-ATOMIC-IO), atomic-forced (with FORCE-CLOSED); sqlite: off (default), normal, full
// (PRAGMA synchronous), each phase one transaction, or off-each: synchronous=OFF with every
// operation a transaction of its own (autocommit), as each operation of a shared open is. PHASES: a comma list of insert, read,
// start, scan, rewrite, delete (default all, in that order); seqinsert in the list makes the
// inserts go in ascending key order (the phase is then named seqinsert); existing in the list
// (engine only) skips the inserts and works on the file DIR already holds from an earlier run
// with the same N, so that one phase can run alone (as the system call counts of run_table.sh do).
//
// Records are 100 bytes: the prime key (10 digits), the alternate key with duplicates (10
// digits, N / 10 values) and 80 bytes of filler. The i-th insert writes key (i * 7919) mod N
// (key i for seqinsert);
// reads and rewrites take (i * 104729 + 12345) mod N, STARTs (i * 104729 + 1) mod N and deletes
// (i * 104729 + 777) mod N, for i below N / 2 (STARTs: N / 20, each followed by 10 READ NEXT).
// Prints one line per phase, "PHASE OPERATIONS SECONDS ERRORS" (the engine then "mapped_copies
// PHASE COUNT": the blocks the phase copied out of the file's read mapping, reads that make no
// system call, and "mapped_writes PHASE COUNT": the writes copied into it), then
// "bytes_per_record X".
// Measurements only: nothing here is asserted.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/files/os/os_file.h"
#include "engine/host/local_file_services.h"
#include "platform/process.h"
#include "tests/engine/files/indexed/bench_records.h"
#include "tests/engine/files/indexed/indexed_driver.h"

namespace {

using namespace zep::engine;
using namespace zep::engine::testing;

constexpr uint32_t kRecordSize = kBenchRecordSize;

uint64_t FileBytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// One side of the benchmark: each phase answers the operations done and the errors met.
struct Side {
  virtual ~Side() = default;
  virtual bool Insert(uint64_t k) = 0;
  virtual bool Read(uint64_t k) = 0;
  virtual uint32_t StartAndRead10(uint64_t k) = 0;  // records read
  virtual uint64_t Scan() = 0;                      // records read
  virtual bool Rewrite(uint64_t k) = 0;
  virtual bool Delete(uint64_t k) = 0;
  virtual void BeginPhase(bool update) = 0;
  virtual void EndPhase() = 0;
  virtual uint64_t BytesOnDisk() = 0;
  // Blocks copied so far out of a mapping of a file (reads that make no system call); -1: none kept.
  virtual int64_t MappedBlockCopies() { return -1; }
  virtual int64_t MappedWrites() { return -1; }
};

class EngineSide : public Side {
 public:
  // The local file services must be installed before the client's session is established.
  EngineSide(const std::string& dir, uint64_t n, uint32_t forceFlags, bool withLock, bool existing)
      : path_(dir + "/BENCH.IDX"), n_(n), withLock_(withLock), created_(existing) {
    IxFileDescription d;
    d.minimumRecord = d.maximumRecord = kRecordSize;
    d.keys = {IndexedKey{{{0, 10}}, false}, IndexedKey{{{10, 10}}, true}};
    if (forceFlags != 0) d.forceFlags = forceFlags;
    connector_ = std::make_unique<IndexedConnector>(client_, d);
  }
  void BeginPhase(bool update) override {
    uint32_t flags = (!created_ ? kKeyedOutput : update ? kKeyedInOut : kKeyedInput) | (withLock_ ? kOpnWithLock : 0);
    created_ = true;
    IndexedResult r = connector_->Open(path_, flags);
    if (r.status != 0) std::fprintf(stderr, "engine: OPEN answers %s\n", FormatFapStatus(r.status).c_str());
  }
  void EndPhase() override { IgnoreStatus(connector_->Close()); }
  // Records are made in one record area, and reads go into another, as a program keeps its own.
  bool Insert(uint64_t k) override {
    FillBenchRecord(k, n_, false, record_.data());
    return connector_->WriteFrom(&record_, kRecordSize) == 0;
  }
  bool Read(uint64_t k) override { return connector_->ReadByKeyInto(0, Digits10(k), &area_) == 0; }
  uint32_t StartAndRead10(uint64_t k) override {
    if (connector_->StartFrom(0, IxRelation::GreaterEqual, Digits10(k), &area_) != 0) return 0;
    uint32_t read = 0;
    for (int i = 0; i < 10; ++i) read += connector_->ReadNextInto(&area_) == 0;
    return read;
  }
  uint64_t Scan() override {
    uint64_t read = 0;
    while (connector_->ReadNextInto(&area_) == 0) ++read;
    return read;
  }
  bool Rewrite(uint64_t k) override {
    FillBenchRecord(k, n_, true, record_.data());
    return connector_->RewriteFrom(&record_, kRecordSize) == 0;
  }
  bool Delete(uint64_t k) override {
    FillBenchRecord(k, n_, false, record_.data());
    return connector_->DeleteFrom(&record_, kRecordSize) == 0;
  }
  uint64_t BytesOnDisk() override { return FileBytes(path_); }
  int64_t MappedBlockCopies() override { return static_cast<int64_t>(OsMappedReads() - OsMappedReadsInPlace()); }
  int64_t MappedWrites() override { return static_cast<int64_t>(OsMappedWrites()); }

 private:
  std::string path_;
  uint64_t n_;
  bool withLock_;
  bool created_;
  FapClient client_;
  std::unique_ptr<IndexedConnector> connector_;
  std::string area_;                                    // the record area of the reads
  std::string record_ = std::string(kRecordSize, ' ');  // the record area of the updates
};

class SqliteSide : public Side {
 public:
  SqliteSide(const std::string& dir, uint64_t n, const std::string& synchronous, bool transactionPerPhase)
      : path_(dir + "/bench.db"), n_(n), transactionPerPhase_(transactionPerPhase) {
    ::unlink(path_.c_str());
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) Die("open");
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=" + synchronous);
    Exec("CREATE TABLE t(k TEXT PRIMARY KEY, a TEXT NOT NULL, d TEXT NOT NULL) WITHOUT ROWID");
    Exec("CREATE INDEX t_a ON t(a)");
    insert_ = Prepare("INSERT INTO t VALUES(?1, ?2, ?3)");
    read_ = Prepare("SELECT a, d FROM t WHERE k = ?1");
    start_ = Prepare("SELECT k, a, d FROM t WHERE k >= ?1 ORDER BY k LIMIT 10");
    scan_ = Prepare("SELECT k, a, d FROM t ORDER BY k");
    rewrite_ = Prepare("UPDATE t SET a = ?2, d = ?3 WHERE k = ?1");
    delete_ = Prepare("DELETE FROM t WHERE k = ?1");
  }
  ~SqliteSide() override {
    for (sqlite3_stmt* s : {insert_, read_, start_, scan_, rewrite_, delete_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void BeginPhase(bool) override {
    if (transactionPerPhase_) Exec("BEGIN");
  }
  void EndPhase() override {
    if (transactionPerPhase_) Exec("COMMIT");
  }
  bool Insert(uint64_t k) override { return Change(insert_, k, false); }
  bool Read(uint64_t k) override { return Rows(read_, Digits10(k), 1) == 1; }
  uint32_t StartAndRead10(uint64_t k) override { return static_cast<uint32_t>(Rows(start_, Digits10(k), 10)); }
  uint64_t Scan() override { return Rows(scan_, "", ~0ULL); }
  bool Rewrite(uint64_t k) override { return Change(rewrite_, k, true); }
  bool Delete(uint64_t k) override {
    sqlite3_bind_text(delete_, 1, Digits10(k).c_str(), -1, SQLITE_TRANSIENT);
    bool done = sqlite3_step(delete_) == SQLITE_DONE && sqlite3_changes(db_) == 1;
    sqlite3_reset(delete_);
    return done;
  }
  uint64_t BytesOnDisk() override {
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return FileBytes(path_) + FileBytes(path_ + "-wal");
  }

 private:
  [[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, db_ ? sqlite3_errmsg(db_) : "");
    std::exit(2);
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Die(sql.c_str());
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Die(sql);
    return s;
  }
  // The record of key k, made in one record area as the engine's side makes it, bound in its
  // three columns.
  bool Change(sqlite3_stmt* s, uint64_t k, bool rewritten) {
    FillBenchRecord(k, n_, rewritten, record_);
    sqlite3_bind_text(s, 1, record_, 10, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, record_ + 10, 10, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, record_ + 20, kRecordSize - 20, SQLITE_TRANSIENT);
    bool done = sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db_) == 1;
    sqlite3_reset(s);
    return done;
  }
  // Steps through at most `limit` rows, touching each column as a program reads the record.
  uint64_t Rows(sqlite3_stmt* s, const std::string& key, uint64_t limit) {
    if (!key.empty()) sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    uint64_t rows = 0;
    char record[kRecordSize + 1];
    while (rows < limit && sqlite3_step(s) == SQLITE_ROW) {
      int columns = sqlite3_column_count(s);
      for (int c = 0, at = 0; c < columns; ++c) {
        int size = sqlite3_column_bytes(s, c);
        if (at + size <= static_cast<int>(kRecordSize)) std::memcpy(record + at, sqlite3_column_text(s, c), size);
        at += size;
      }
      ++rows;
    }
    sqlite3_reset(s);
    return rows;
  }

  std::string path_;
  uint64_t n_;
  bool transactionPerPhase_;
  sqlite3* db_ = nullptr;
  char record_[kRecordSize];
  sqlite3_stmt *insert_ = nullptr, *read_ = nullptr, *start_ = nullptr, *scan_ = nullptr, *rewrite_ = nullptr,
               *delete_ = nullptr;
};

void RunPhase(Side& side, const std::string& name, bool update, const std::function<void(uint64_t*, uint64_t*)>& body) {
  const int64_t copiesBefore = side.MappedBlockCopies(), writesBefore = side.MappedWrites();
  side.BeginPhase(update);
  uint64_t operations = 0, errors = 0;
  auto t0 = std::chrono::steady_clock::now();
  body(&operations, &errors);
  side.EndPhase();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s %llu %.6f %llu\n", name.c_str(), static_cast<unsigned long long>(operations), seconds,
              static_cast<unsigned long long>(errors));
  if (copiesBefore >= 0)
    std::printf("mapped_copies %s %lld\n", name.c_str(),
                static_cast<long long>(side.MappedBlockCopies() - copiesBefore));
  if (writesBefore >= 0)
    std::printf("mapped_writes %s %lld\n", name.c_str(), static_cast<long long>(side.MappedWrites() - writesBefore));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_indexed engine|sqlite N DIR [DURABILITY] [PHASES]\n");
    return 2;
  }
  std::string kind = argv[1];
  uint64_t n = std::strtoull(argv[2], nullptr, 10);
  std::string dir = argv[3];
  std::string durability = argc > 4 ? argv[4] : "";
  std::string phases = argc > 5 ? argv[5] : "insert,read,start,scan,rewrite,delete";
  if (n < 20) return 2;

  auto wanted = [&](const char* phase) {
    return ("," + phases + ",").find(std::string(",") + phase + ",") != std::string::npos;
  };
  const bool existing = wanted("existing");
  std::unique_ptr<Side> side;
  if (kind == "engine") {
    // The heap as zeprun sets it for the programs it runs.
    zep::platform::KeepHeapForReuse();
    InstallLocalFileServices();
    uint32_t force = durability == "atomic" ? 0x4000 : durability == "atomic-forced" ? 0x4040 : 0;
    side = std::make_unique<EngineSide>(dir, n, force, durability == "locked", existing);
  } else if (kind == "sqlite" && !existing) {
    const bool each = durability == "off-each";
    side = std::make_unique<SqliteSide>(dir, n, durability.empty() || each ? "OFF" : durability, !each);
  } else {
    return 2;
  }
  uint64_t half = n / 2, starts = n / 20;
  uint64_t bytes = 0;
  const bool ascending = wanted("seqinsert");
  if (!existing)
    RunPhase(*side, ascending ? "seqinsert" : "insert", true, [&](uint64_t* ops, uint64_t* errors) {
      for (uint64_t i = 0; i < n; ++i) (side->Insert(ascending ? i : i * 7919 % n) ? *ops : *errors) += 1;
    });
  bytes = side->BytesOnDisk();
  if (wanted("read"))
    RunPhase(*side, "read", false, [&](uint64_t* ops, uint64_t* errors) {
      for (uint64_t i = 0; i < half; ++i) (side->Read((i * 104729 + 12345) % n) ? *ops : *errors) += 1;
    });
  if (wanted("start"))
    RunPhase(*side, "start", false, [&](uint64_t* ops, uint64_t*) {
      for (uint64_t i = 0; i < starts; ++i) *ops += side->StartAndRead10((i * 104729 + 1) % n);
    });
  if (wanted("scan")) RunPhase(*side, "scan", false, [&](uint64_t* ops, uint64_t*) { *ops = side->Scan(); });
  if (wanted("rewrite"))
    RunPhase(*side, "rewrite", true, [&](uint64_t* ops, uint64_t* errors) {
      for (uint64_t i = 0; i < half; ++i) (side->Rewrite((i * 104729 + 12345) % n) ? *ops : *errors) += 1;
    });
  if (wanted("delete"))
    RunPhase(*side, "delete", true, [&](uint64_t* ops, uint64_t* errors) {
      for (uint64_t i = 0; i < half; ++i) (side->Delete((i * 104729 + 777) % n) ? *ops : *errors) += 1;
    });
  std::printf("bytes_per_record %.1f\n", static_cast<double>(bytes) / static_cast<double>(n));
  return 0;
}
