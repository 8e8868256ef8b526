// Random sequences of WRITE, REWRITE, DELETE, START, READ by key, READ NEXT and READ PREVIOUS
// on an indexed file with three keys (the prime key, an alternate key with duplicates and a
// split alternate key without), compared after every step with the in-memory model, and the
// file verified from the disk every few hundred steps and at the end.
//
// The runs are seeded; a failure prints the seed, the step and the operations before it.
// ZEP_INDEXED_MODEL_STEPS sets the number of steps (longer runs), ZEP_INDEXED_MODEL_SEED a seed
// to replay.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/open.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/indexed_model.h"

namespace zep::engine {
namespace {

using namespace testing;

// Record layout: prime key 0-39, group key 40-69 (duplicates), unique key 70-109 and 130-145.
constexpr uint32_t kMaximumRecord = 220;
constexpr uint32_t kKeysEnd = 146;
constexpr uint32_t kPrimeLength = 40, kGroupLength = 30, kUniqueLength = 56;
constexpr uint32_t kPrimeDomain = 4000, kGroupDomain = 24, kUniqueDomain = 20000;

IxFileDescription Description(bool variable, bool dataCompression, bool keyCompression, uint32_t version,
                              uint32_t blockSize, uint32_t fileFlags) {
  IxFileDescription d;
  d.blockSize = blockSize;
  if (fileFlags != 0) d.forceFlags = fileFlags;
  d.variable = variable;
  d.maximumRecord = kMaximumRecord;
  d.minimumRecord = variable ? kKeysEnd : kMaximumRecord;
  d.keys = {IndexedKey{{{0, kPrimeLength}}, false}, IndexedKey{{{40, kGroupLength}}, true},
            IndexedKey{{{70, 40}, {130, 16}}, false}};
  d.dataCompression = dataCompression;
  d.keyCompression = keyCompression;
  d.fileVersion = version;
  return d;
}

std::string Digits(uint32_t n, int width) {
  std::string s = std::to_string(n);
  return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

// A key value of `length` bytes from a number: a letter, the digits, then a tail that is
// spaces (the pad character), a run of one letter, or mixed letters, so that compressed keys
// share prefixes and drop pads in varied ways.
std::string KeyValue(char lead, uint32_t n, int digits, uint32_t length) {
  std::string key = lead + Digits(n, digits);
  switch (n % 3) {
    case 0:
      break;
    case 1:
      key += std::string(6 + n % 7, static_cast<char>('A' + n % 26));
      break;
    default:
      for (uint32_t i = 0; key.size() < length - 2 && i < 20; ++i)
        key += static_cast<char>('a' + (n * 7 + i * 13) % 26);
      break;
  }
  key.resize(length, ' ');
  return key;
}
std::string PrimeKey(uint32_t n) { return KeyValue('P', n, 6, kPrimeLength); }
std::string GroupKey(uint32_t g) { return KeyValue('G', g * 3, 2, kGroupLength); }  // g * 3: all spaces after
std::string UniqueKey(uint32_t u) { return KeyValue('U', u, 7, kUniqueLength); }

struct Config {
  const char* name;
  bool variable;
  bool dataCompression;
  bool keyCompression;
  uint32_t version;
  bool exclusive;           // OPEN WITH LOCK: no operating-system record locks
  uint32_t blockSize;       // small, so that blocks split and merge often
  uint64_t seed;            // of the run in CI
  uint32_t fileFlags = 0;   // file flags of OPEN (ENABLE-ATOMIC-IO 0x4000)
  uint64_t ciSteps = 4000;  // steps when ZEP_INDEXED_MODEL_STEPS does not say
};

const Config kConfigs[] = {
    {"FixedPlain", false, false, false, 0, true, 512, 1001},
    {"FixedDataCompressed", false, true, false, 0, true, 512, 1002},
    {"FixedKeyCompressed", false, false, true, 4, true, 512, 1003},
    {"FixedBothCompressed", false, true, true, 4, false, 1024, 1004},
    {"VariablePlain", true, false, false, 4, true, 512, 1005},
    {"VariableDataCompressed", true, true, false, 0, false, 1024, 1006},
    {"VariableKeyCompressed", true, false, true, 0, true, 512, 1007},
    {"VariableBothCompressed", true, true, true, 4, true, 512, 1008},
    // Atomic updates: every operation goes through the log area and its map.
    {"FixedAtomic", false, true, true, 4, true, 512, 1009, 0x4000, 2000},
    {"VariableAtomic", true, true, false, 4, true, 1024, 1010, 0x4000, 2000},
    // Shared atomic files: every request recovers the log another connector may have written.
    {"SharedAtomic", true, true, false, 4, false, 1024, 1010, 0x4000, 2000},
    {"SharedAtomicPlain", false, false, false, 4, false, 512, 1010, 0x4000, 2000},
};

void PrintTo(const Config& config, std::ostream* out) { *out << config.name; }

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string Describe(const IndexedResult& r) {
  std::ostringstream out;
  out << "status " << FormatFapStatus(r.status) << " info " << r.info;
  if (r.duplicate) out << " dup " << *r.duplicate;
  if (!r.record.empty()) out << " record[" << r.record.size() << "] '" << Printable(r.record) << "'";
  return out.str();
}

class ModelRun {
 public:
  ModelRun(const Config& config, uint64_t seed, const std::string& path)
      : config_(config),
        seed_(seed),
        path_(path),
        description_(Description(config.variable, config.dataCompression, config.keyCompression, config.version,
                                 config.blockSize, config.fileFlags)),
        connector_(client_, description_),
        model_(description_),
        rng_(seed) {}

  // Runs `steps` random operations with a disk check every `checkEvery`; false after the
  // first difference (reported as a test failure).
  bool Run(uint64_t steps, uint64_t checkEvery) {
    IndexedResult created = connector_.Open(path_, kKeyedOutput | kOpnWithLock);
    if (created.status != 0) return Fail("OPEN OUTPUT", "status 00", Describe(created));
    if (connector_.Close() != 0) return Fail("CLOSE", "status 00", "failed");
    if (!Reopen()) return false;
    for (step_ = 0; step_ < steps; ++step_) {
      if (!Step()) return false;
      if (checkEvery != 0 && (step_ + 1) % checkEvery == 0 && !CheckDisk()) return false;
    }
    for (uint32_t k = 0; k < description_.keys.size(); ++k)
      if (!Scan(k, true) || !Scan(k, false)) return false;
    return CheckDisk();
  }

 private:
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }

  bool Fail(const std::string& what, const std::string& expected, const std::string& actual) {
    std::ostringstream out;
    out << "config " << config_.name << " seed " << seed_ << " (replay: ZEP_INDEXED_MODEL_SEED=" << seed_ << "), step "
        << step_ << ": " << what << "\n  expected: " << expected << "\n  actual:   " << actual
        << "\n  operations before it (oldest first):";
    for (const std::string& line : history_) out << "\n    " << line;
    ADD_FAILURE() << out.str();
    return false;
  }

  // The kind of an operation for the summary: its first word, with its second for reads, START
  // and the updates of the record last read.
  static std::string KindOf(const std::string& what) {
    std::istringstream words(what);
    std::string first, second;
    words >> first >> second;
    for (const char* qualifier : {"NEXT", "PREVIOUS", "last", "key", "forwards", "backwards"})
      if (second == qualifier) return first + " " + second;
    return first;
  }

  // Compares the answer of the file manager with the model's.
  bool Same(const std::string& what, const IndexedResult& expected, const IndexedResult& actual, bool read) {
    history_.push_back(what + " -> " + FormatFapStatus(actual.status));
    ++tally_[KindOf(what) + " " + FormatFapStatus(actual.status)];
    if (history_.size() > 40) history_.pop_front();
    bool same = expected.status == actual.status && (expected.status != 0 || expected.info == actual.info);
    if (same && read && expected.status == 0)
      same = expected.record == actual.record && expected.duplicate == actual.duplicate;
    return same || Fail(what, Describe(expected), Describe(actual));
  }

  bool Reopen() {
    IndexedResult opened = connector_.Open(path_, kKeyedInOut | (config_.exclusive ? kOpnWithLock : 0));
    model_.Reopen();
    if (opened.status != 0) return Fail("OPEN I-O", "status 00", Describe(opened));
    if (opened.recordCount && *opened.recordCount != model_.size())
      return Fail("OPEN I-O record count", std::to_string(model_.size()), std::to_string(*opened.recordCount));
    return true;
  }

  // Closes the file, verifies it from the disk, and opens it again.
  bool CheckDisk() {
    if (FapStatus closed = connector_.Close()) return Fail("CLOSE", "status 00", FormatFapStatus(closed));
    IndexedFileCheck check = CheckIndexedFile(path_, false);
    std::string problems;
    for (const std::string& p : check.problems) problems += "\n    " + p;
    if (!problems.empty()) return Fail("disk check", "no problems", problems);
    if (check.kit.numberOfRecords != model_.size())
      return Fail("disk check: records", std::to_string(model_.size()), std::to_string(check.kit.numberOfRecords));
    for (uint64_t entries : check.entriesPerKey)
      if (entries != model_.size())
        return Fail("disk check: index entries", std::to_string(model_.size()), std::to_string(entries));
    history_.push_back("-- closed, checked and reopened --");
    for (const IoKitKey& key : check.kit.keys) deepest_ = std::max<uint32_t>(deepest_, key.levels);
    largest_ = std::max(largest_, model_.size());
    return Reopen();
  }

  // A record with the given keys: its length (variable files) and filler are random, with runs
  // of spaces, zeros, nulls and repeated letters for the compression.
  std::string MakeRecord(uint32_t prime, uint32_t group, uint32_t unique) {
    uint32_t length = description_.variable ? kKeysEnd + Below(kMaximumRecord - kKeysEnd + 1) : kMaximumRecord;
    std::string record;
    while (record.size() < length) {
      static const char kRunBytes[] = {' ', '0', '\0', 'x'};
      uint32_t n = 1 + Below(30);
      if (Chance(50))
        record.append(n, kRunBytes[Below(4)]);
      else
        for (uint32_t i = 0; i < n; ++i) record += static_cast<char>(0x21 + Below(90));
    }
    record.resize(length);
    record.replace(0, kPrimeLength, PrimeKey(prime));
    record.replace(40, kGroupLength, GroupKey(group));
    std::string u = UniqueKey(unique);
    record.replace(70, 40, u.substr(0, 40));
    record.replace(130, 16, u.substr(40));
    return record;
  }
  // The prime key of a record of the model (most of the time) or of any number.
  std::string SomePrimeKey(uint32_t existingPercent) {
    if (model_.size() > 0 && Chance(existingPercent)) return KeyValueOf(description_.keys[0], RandomRecord());
    return PrimeKey(Below(kPrimeDomain));
  }
  std::string RandomRecord() {
    std::vector<std::string> all = model_.InKeyOrder(0);
    return all[Below(static_cast<uint32_t>(all.size()))];
  }
  uint32_t NumberOf(const std::string& key) {
    return static_cast<uint32_t>(std::strtoul(key.substr(1, 7).c_str(), nullptr, 10));
  }

  // A record for an update: keys changed or taken from other records as the dice say.
  std::string VariantOf(const std::string& primeKey) {
    uint32_t prime = NumberOf(primeKey);
    uint32_t group = Below(kGroupDomain), unique = Below(kUniqueDomain);
    if (model_.Has(primeKey)) {
      const std::string& old = model_.Record(primeKey);
      if (Chance(50)) group = NumberOf(KeyValueOf(description_.keys[1], old)) / 3;
      if (Chance(60)) unique = NumberOf(KeyValueOf(description_.keys[2], old));
    }
    if (model_.size() > 0 && Chance(8)) unique = NumberOf(KeyValueOf(description_.keys[2], RandomRecord()));  // 22
    return MakeRecord(prime, group, unique);
  }
  std::string WrongLength(std::string record) {
    if (description_.variable && Chance(50))
      record.resize(kKeysEnd - 1 - Below(10));
    else
      record.resize(kMaximumRecord + 1 + Below(10), 'z');
    return record;
  }

  std::string KeyOfSomeRecord(uint32_t k) {
    if (model_.size() > 0 && Chance(70)) return KeyValueOf(description_.keys[k], RandomRecord());
    switch (k) {
      case 0:
        return PrimeKey(Below(kPrimeDomain));
      case 1:
        return GroupKey(Below(kGroupDomain));
      default:
        return UniqueKey(Below(kUniqueDomain));
    }
  }
  std::optional<uint32_t> SomeDuplicate(const std::string& key) {
    if (Chance(50)) return Below(nextDuplicateHint_ + 2);
    std::vector<std::string> all = model_.InKeyOrder(0);
    for (const std::string& r : all)
      if (KeyValueOf(description_.keys[1], r) == key && Chance(40))
        return model_.DuplicateOf(KeyValueOf(description_.keys[0], r), 1);
    return Below(nextDuplicateHint_ + 2);
  }

  bool DoWrite() {
    std::string record = MakeRecord(Below(kPrimeDomain), Below(kGroupDomain), Below(kUniqueDomain));
    if (model_.size() > 0 && Chance(8)) {  // the unique key of another record: 22
      std::string other = RandomRecord();
      record.replace(70, 40, other.substr(70, 40));
      record.replace(130, 16, other.substr(130, 16));
    }
    if (Chance(2)) record = WrongLength(record);
    ++nextDuplicateHint_;
    return Same("WRITE " + Printable(record.substr(0, 12)), model_.Write(record), connector_.Write(record), false);
  }
  bool DoRewrite() {
    if (model_.HasCurrentRecord() && Chance(30)) {
      std::string record = VariantOf(model_.LastReadPrime());
      ++nextDuplicateHint_;
      return Same("REWRITE last read " + Printable(record.substr(0, 12)), model_.Rewrite(record),
                  connector_.Rewrite(record, true), false);
    }
    std::string record = VariantOf(SomePrimeKey(85));
    if (Chance(2)) record = WrongLength(record);
    ++nextDuplicateHint_;
    return Same("REWRITE " + Printable(record.substr(0, 12)), model_.Rewrite(record), connector_.Rewrite(record),
                false);
  }
  bool DoDelete() {
    if (model_.HasCurrentRecord() && Chance(30)) {
      std::string prime = model_.LastReadPrime();
      return Same("DELETE last read " + Printable(prime.substr(0, 12)), model_.Delete(prime),
                  connector_.Delete(std::string(), true), false);
    }
    std::string prime = SomePrimeKey(85);
    std::string area = MakeRecord(NumberOf(prime), 0, 0);
    return Same("DELETE " + Printable(prime.substr(0, 12)), model_.Delete(prime), connector_.Delete(area), false);
  }
  bool DoStart() {
    static const uint8_t kRelations[] = {IxRelation::First,        IxRelation::Greater, IxRelation::Equal,
                                         IxRelation::GreaterEqual, IxRelation::Less,    IxRelation::LessEqual,
                                         IxRelation::Last};
    uint32_t k = Below(3);
    uint8_t relation = kRelations[Below(7)];
    std::string key = KeyOfSomeRecord(k);
    if (Chance(30)) key.resize(1 + Below(static_cast<uint32_t>(key.size())));
    std::optional<uint32_t> duplicate;
    bool wholeGroupKey =
        k == 1 && key.size() == kGroupLength && relation != IxRelation::First && relation != IxRelation::Last;
    if (wholeGroupKey && Chance(25))
      duplicate = SomeDuplicate(key);
    else if (wholeGroupKey && Chance(30))
      relation |= Chance(50) ? IxRelation::FirstDuplicate : IxRelation::LastDuplicate;
    std::ostringstream what;
    what << "START key " << k << " relation 0x" << std::hex << int{relation} << std::dec << " '" << Printable(key)
         << "'";
    if (duplicate) what << " dup " << *duplicate;
    return Same(what.str(), model_.Start(k, relation, key, duplicate), connector_.Start(k, relation, key, duplicate),
                false);
  }
  bool DoReadByKey() {
    uint32_t k = Below(3);
    std::string key = KeyOfSomeRecord(k);
    std::optional<uint32_t> duplicate;
    if (k == 1 && Chance(25)) duplicate = SomeDuplicate(key);
    std::string what = "READ key " + std::to_string(k) + " '" + Printable(key) + "'" +
                       (duplicate ? " dup " + std::to_string(*duplicate) : "");
    return Same(what, model_.ReadByKey(k, key, duplicate), connector_.ReadByKey(k, key, duplicate), true);
  }
  bool DoReadOn(bool next) {
    for (uint32_t n = 1 + Below(8); n > 0; --n) {
      IndexedResult expected = next ? model_.ReadNext() : model_.ReadPrevious();
      if (!Same(next ? "READ NEXT" : "READ PREVIOUS", expected,
                next ? connector_.ReadNext() : connector_.ReadPrevious(), true))
        return false;
      if (expected.status != 0) break;
    }
    return true;
  }

  bool Step() {
    // Phases of 1000 steps: growing, churning, shrinking, so that blocks split and merge again.
    uint32_t phase = static_cast<uint32_t>(step_ / 1000 % 3);
    static const uint32_t kWeights[3][7] = {
        // write rewrite delete start read-key next previous
        {40, 10, 5, 10, 10, 15, 10},
        {15, 20, 15, 10, 15, 15, 10},
        {3, 10, 45, 10, 10, 12, 10},
    };
    uint32_t total = 0;
    for (uint32_t w : kWeights[phase]) total += w;
    uint32_t pick = Below(total), op = 0;
    while (pick >= kWeights[phase][op]) pick -= kWeights[phase][op++];
    switch (op) {
      case 0:
        return DoWrite();
      case 1:
        return DoRewrite();
      case 2:
        return DoDelete();
      case 3:
        return DoStart();
      case 4:
        return DoReadByKey();
      case 5:
        return DoReadOn(true);
      default:
        return DoReadOn(false);
    }
  }

  // Every record in the order of key k, forwards from START first or backwards from START last.
  bool Scan(uint32_t k, bool forwards) {
    std::string key(KeyLengthOf(description_.keys[k]), ' ');
    uint8_t relation = forwards ? IxRelation::First : IxRelation::Last;
    std::string what = std::string(forwards ? "scan forwards" : "scan backwards") + " key " + std::to_string(k);
    if (!Same(what + ": START", model_.Start(k, relation, key, {}), connector_.Start(k, relation, key, {}), false))
      return false;
    for (size_t n = 0; n <= model_.size(); ++n) {
      IndexedResult expected = forwards ? model_.ReadNext() : model_.ReadPrevious();
      IndexedResult actual = forwards ? connector_.ReadNext() : connector_.ReadPrevious();
      if (!Same(what + ": READ", expected, actual, true)) return false;
      if (expected.status != 0) return true;
    }
    return Fail(what, "the end after every record", "more records");
  }

  Config config_;
  uint64_t seed_;
  std::string path_;
  IxFileDescription description_;
  FapClient client_;
  IndexedConnector connector_;
  IndexedModel model_;
  std::mt19937_64 rng_;
  uint64_t step_ = 0;
  uint32_t nextDuplicateHint_ = 0;
  std::deque<std::string> history_;
  std::map<std::string, uint64_t> tally_;  // operations by kind and status
  uint32_t deepest_ = 0;                   // most index levels met at a check
  size_t largest_ = 0;                     // most records met at a check

 public:
  // What the run did, for the test's output.
  std::string Summary() const {
    std::ostringstream out;
    out << config_.name << ": at most " << largest_ << " records, " << deepest_ << " index levels;";
    for (const auto& [what, n] : tally_) out << " " << what << " x" << n << ";";
    return out.str();
  }
};

class IndexedModelTest : public ::testing::TestWithParam<Config> {
 protected:
  void SetUp() override { InstallLocalFileServices(); }
  ExactBlockSizes blockSizes_;
  ScratchDirectory dir_;
};

TEST_P(IndexedModelTest, RandomOperationsAgreeWithTheModel) {
  const Config& config = GetParam();
  uint64_t seed = EnvNumber("ZEP_INDEXED_MODEL_SEED", 0);
  if (seed == 0) seed = config.seed;
  uint64_t steps = EnvNumber("ZEP_INDEXED_MODEL_STEPS", config.ciSteps);
  ModelRun run(config, seed, dir_.File("MODEL.IDX"));
  EXPECT_TRUE(run.Run(steps, 500)) << "seed " << seed;
  std::printf("%s\n", run.Summary().c_str());
}

INSTANTIATE_TEST_SUITE_P(Configurations, IndexedModelTest, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zep::engine
