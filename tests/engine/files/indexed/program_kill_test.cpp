// An assembled program updating an indexed file (WRITE, REWRITE and DELETE through all three
// keys), killed with SIGKILL at seeded random points, without the atomic log and with it.
// Without it, after each kill: the next OPEN either answers 98,2 or finds a file that passes the
// check; `kvfcheck --repair` leaves a sound file; and the file holds the records of the
// operations up to the last acknowledged one or a few past it, never fewer. With it, on the
// file as the kill left it: kvfcheck finds it sound, `kvfcheck --repair` leaves exactly the
// records a program's next OPEN reads, and those are whole operations, every acknowledged one
// among them. ZEP_CRASH_KILLS sets the number of kills (scripts/crash-run --program runs
// hundreds), ZEP_CRASH_SEED the seed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/files/indexed/format_check.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/indexed_driver.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace zep::engine {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr int kOperations = 600;
constexpr uint32_t kRecordLength = 48;

using zep::test::BinDir;
unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : fallback;
}

struct Operation {
  char kind;           // 'W', 'R' or 'D'
  std::string record;  // the whole record (D: only its prime key counts)
};
using Records = std::map<std::string, std::string>;  // by prime key

// The formatted fields take 43 bytes; the rest of the record is spaces (never the bytes after
// the text's end, which could break the program's literal or differ from what it stores).
std::string Record(unsigned key, unsigned group, unsigned unique, unsigned op) {
  char text[64];
  std::snprintf(text, sizeof text, "K%05uG%05uU%07uop %-20u", key, group, unique, op);
  std::string record(text);
  record.resize(kRecordLength, ' ');
  return record;
}

// The operations, each valid in the state the ones before it leave.
std::vector<Operation> MakeWorkload(std::mt19937& random) {
  std::vector<Operation> ops;
  std::vector<unsigned> live;
  unsigned next = 1;
  for (int i = 0; i < kOperations; ++i) {
    unsigned roll = random() % 10;
    if (live.size() < 20 || roll < 6) {
      unsigned key = next++;
      live.push_back(key);
      ops.push_back({'W', Record(key, key % 7, static_cast<unsigned>(i), static_cast<unsigned>(i))});
    } else if (roll < 9) {
      unsigned key = live[random() % live.size()];
      ops.push_back(
          {'R', Record(key, static_cast<unsigned>(random() % 7), static_cast<unsigned>(i), static_cast<unsigned>(i))});
    } else {
      size_t at = random() % live.size();
      ops.push_back({'D', Record(live[at], 0, 0, 0)});
      live.erase(live.begin() + static_cast<long>(at));
    }
  }
  return ops;
}

Records StateAfter(const std::vector<Operation>& ops, size_t count) {
  Records state;
  for (size_t i = 0; i < count; ++i) {
    const std::string key = ops[i].record.substr(0, 6);
    if (ops[i].kind == 'D')
      state.erase(key);
    else
      state[key] = ops[i].record;
  }
  return state;
}

// The first few records in which `found` differs from `expected`, for a failure message.
std::string Differences(const Records& found, const Records& expected) {
  std::string text;
  int shown = 0;
  auto note = [&](const std::string& line) {
    if (shown++ < 6) text += "\n  " + line;
  };
  for (const auto& [key, record] : expected) {
    auto at = found.find(key);
    if (at == found.end())
      note("missing: " + record);
    else if (at->second != record)
      note("holds " + at->second + " for " + record);
  }
  for (const auto& [key, record] : found)
    if (!expected.count(key)) note("extra: " + record);
  if (shown > 6) text += "\n  and " + std::to_string(shown - 6) + " more";
  return text;
}

// The program: creates the file, opens it I-O (shared) and plays the operations, displaying
// "<kind><status>" after each.
std::string ProgramText(const std::vector<Operation>& ops) {
  std::ostringstream p;
  p << ".program KILLME\n.data\n01 REC PIC X(48).\n01 REC-KEY REDEFINES REC PIC X(6).\n"
    << "01 LOG.\n   05 LOG-TAG PIC X.\n   05 LOG-FS PIC XX.\n01 FS PIC XX.\n"
    << ".file ITEMS org=indexed access=dynamic record=REC assign=\"KILL.IDX\" status=FS keys=0:6|6:6d|12:8\n"
    << ".procedure\n    MOD 4\n    OPEN ITEMS\n    FILE ITEMS\n    VERB 0\n    MOD 2\n    OPEN ITEMS\n";
  for (const Operation& op : ops) {
    p << "    MOVE \"" << op.record << "\" TO REC\n";
    p << "    PERFORM " << (op.kind == 'W' ? "DO-WRITE" : op.kind == 'R' ? "DO-REWRITE" : "DO-DELETE") << "\n";
  }
  p << "    FILE ITEMS\n    VERB 0\n    STOP RUN\n"
    << "SHOW:\n    MOVE FS TO LOG-FS\n    DISPLAY LOG\n    ENDRANGE SHOW\n"
    << "DO-WRITE:\n    FILE ITEMS\n    LOADR REC\n    RECLEN\n    VERB 22\n    MOVE \"W\" TO LOG-TAG\n"
    << "    PERFORM SHOW\n    ENDRANGE DO-WRITE\n"
    << "DO-REWRITE:\n    FILE ITEMS\n    LOADR REC\n    RECLEN\n    VERB 14\n    MOVE \"R\" TO LOG-TAG\n"
    << "    PERFORM SHOW\n    ENDRANGE DO-REWRITE\n"
    << "DO-DELETE:\n    FILE ITEMS\n    VERB 4\n    MOVE \"D\" TO LOG-TAG\n    PERFORM SHOW\n    ENDRANGE "
       "DO-DELETE\n.end\n";
  return p.str();
}

IxFileDescription Description() {
  IxFileDescription d;
  d.maximumRecord = d.minimumRecord = kRecordLength;
  d.keys = {IndexedKey{{{0, 6}}, false}, IndexedKey{{{6, 6}}, true}, IndexedKey{{{12, 8}}, false}};
  return d;
}

class ProgramKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallLocalFileServices();
    ASSERT_FALSE(scratch_.path().empty());
  }

  // Runs the program (with the configuration file `config`, when given) until `acks` operations
  // are acknowledged (all of them when it gets there first), kills it, and answers the
  // acknowledged count.
  size_t RunAndKill(const std::string& object, const std::string& config, size_t acks, unsigned delayMicroseconds) {
    int out[2];
    if (::pipe(out) != 0) return 0;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
      ::close(out[0]);
      ::close(out[1]);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      std::string zeprun = BinDir() + "/zeprun";
      std::string configOption = "C=" + config;
      ::execl(zeprun.c_str(), zeprun.c_str(), object.c_str(), config.empty() ? nullptr : configOption.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    size_t seen = 0;
    std::string line;
    char c;
    while (seen < acks && ::read(out[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      // Each operation shows its status: 00, or 02 for a duplicate alternate key, acknowledges it.
      if (line.size() >= 3 && line[1] == '0')
        ++seen;
      else if (refused_.empty())
        refused_ = line;
      line.clear();
    }
    if (delayMicroseconds) ::usleep(delayMicroseconds);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    return seen;
  }

  // Every record of the file by prime key, as a program reads it after an OPEN I-O.
  static Records ReadRecords(const std::string& path, FapStatus* opened) {
    FapClient client;
    IndexedConnector file(client, Description());
    Records found;
    *opened = file.Open(path, kKeyedInOut).status;
    if (*opened != 0) return found;
    std::string low(6, '\0');
    if (file.Start(0, IxRelation::First, low).status == 0)
      for (IndexedResult r = file.ReadNext(); r.status == 0; r = file.ReadNext())
        found[r.record.substr(0, 6)] = r.record;
    EXPECT_EQ(file.Close(), 0u);
    return found;
  }

  // The program assembled in the scratch directory; its object file's path.
  std::string Assemble(const std::vector<Operation>& ops) {
    const std::string source = (dir_ / "killme.kvs").string(), object = (dir_ / "KILLME.COB").string();
    std::ofstream(source) << ProgramText(ops);
    zep::test::ProgramResult assembled = zep::test::RunProgram({BinDir() + "/kvasm", source, "-o", object});
    EXPECT_EQ(assembled.exit_status, 0) << assembled.err;
    return object;
  }

  zep::test::ScratchDirectory scratch_{"kill"};
  fs::path dir_ = scratch_.path();
  std::string refused_;  // the first status line that did not acknowledge its operation
};

// The first n >= acked for which `found` is the state after n operations, or -1.
long MatchingState(const Records& found, const std::vector<Operation>& ops, size_t acked) {
  for (size_t n = acked; n <= ops.size(); ++n)
    if (found == StateAfter(ops, n)) return static_cast<long>(n);
  return -1;
}

// The kills of one seeded stream are dealt out round by round to a few cases, so that they
// spread over the cores; every case draws the whole stream, so the kill points do not depend
// on how many cases there are.
constexpr unsigned kKillParts = 3;

class ProgramKillParts : public ProgramKillTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ProgramKillParts, KilledWritersLeaveASoundOrAMarkedFileAndRepairKeepsEveryAcknowledgedUpdate) {
  ExactBlockSizes blockSizes;
  const unsigned kills = EnvNumber("ZEP_CRASH_KILLS", 30);
  std::mt19937 random(EnvNumber("ZEP_CRASH_SEED", 20261215));
  const std::vector<Operation> ops = MakeWorkload(random);
  const std::string object = Assemble(ops);
  const std::string path = (dir_ / "KILL.IDX").string();
  unsigned marked = 0, opened = 0;
  for (unsigned round = 0; round < kills; ++round) {
    const size_t target = 1 + random() % ops.size();
    const auto delay = static_cast<unsigned>(random() % 300);
    if (round % kKillParts != GetParam()) continue;
    SCOPED_TRACE("kill " + std::to_string(round));
    fs::remove(path);
    size_t acked = RunAndKill(object, "", target, delay);
    ASSERT_TRUE(fs::exists(path));
    ASSERT_TRUE(refused_.empty()) << "an operation was refused: " << refused_;
    ASSERT_LE(acked, ops.size());

    // The next OPEN: a status, or a file that passes the check.
    FapClient client;
    IndexedConnector file(client, Description());
    FapStatus status = file.Open(path, kKeyedInOut).status;
    if (status == 0) {
      ++opened;
      EXPECT_EQ(file.Close(), 0u);
      std::vector<std::string> problems = CheckIndexedFile(path, false).problems;
      ASSERT_TRUE(problems.empty()) << "opened without a status, then: " << problems.front();
    } else {
      ASSERT_EQ(status, FapStatusOf(98, 2));
      ++marked;
    }

    // The repair, then the records: those of the first `n` operations, n >= acked.
    zep::test::ProgramResult repaired = zep::test::RunProgram({BinDir() + "/kvfcheck", path, "--repair"});
    ASSERT_EQ(repaired.exit_status, 0) << repaired.out;
    IndexedFileCheck check = CheckIndexedFile(path, false);
    ASSERT_TRUE(check.problems.empty()) << check.problems.front();
    ASSERT_EQ(check.kit.openCount, 0u);
    ASSERT_FALSE(check.kit.kitFlags & kKitDamaged);
    FapStatus reopened = 0;
    const Records found = ReadRecords(path, &reopened);
    ASSERT_EQ(reopened, 0u) << FormatFapStatus(reopened);
    ASSERT_GE(MatchingState(found, ops, acked), 0)
        << acked << " operations acknowledged; the file holds " << found.size()
        << " records; against the state after them:" << Differences(found, StateAfter(ops, acked));
  }
  std::printf("program kill test, part %u of %u of %u kills: %u next opens answered 98,2, %u opened a sound file\n",
              GetParam() + 1, kKillParts, kills, marked, opened);
}

TEST_P(ProgramKillParts, KilledAtomicWritersLeaveFilesThatTheRepairRecoversAsTheNextOpenDoes) {
  ExactBlockSizes blockSizes;
  // Each atomic update waits for the disk: fewer kills by default (a pending log is left by most).
  const unsigned kills = EnvNumber("ZEP_CRASH_KILLS", 12);
  std::mt19937 random(EnvNumber("ZEP_CRASH_SEED", 20261217));
  const std::vector<Operation> ops = MakeWorkload(random);
  const std::string object = Assemble(ops);
  const std::string config = (dir_ / "atomic.cfg").string();
  std::ofstream(config) << "RUN-INDEX-FILES ENABLE-ATOMIC-IO=YES\n";
  const std::string path = (dir_ / "KILL.IDX").string(), next = (dir_ / "NEXT.IDX").string();
  unsigned pending = 0;
  for (unsigned round = 0; round < kills; ++round) {
    const size_t target = 1 + random() % ops.size();
    const auto delay = static_cast<unsigned>(random() % 300);
    if (round % kKillParts != GetParam()) continue;
    SCOPED_TRACE("kill " + std::to_string(round));
    fs::remove(path);
    size_t acked = RunAndKill(object, config, target, delay);
    ASSERT_TRUE(fs::exists(path));
    ASSERT_TRUE(refused_.empty()) << "an operation was refused: " << refused_;
    IndexedFileCheck left = CheckIndexedFile(path, false);
    ASSERT_TRUE(left.kit.kitFlags & kKitAtomicIo);
    if (left.recoveryPending) ++pending;

    // What the next OPEN reads, in a copy: whole operations, every acknowledged one among them.
    fs::copy_file(path, next, fs::copy_options::overwrite_existing);
    FapStatus opened = 0;
    const Records recovered = ReadRecords(next, &opened);
    ASSERT_EQ(opened, 0u) << FormatFapStatus(opened);
    ASSERT_GE(MatchingState(recovered, ops, acked), 0)
        << acked << " operations acknowledged; the next open reads " << recovered.size()
        << " records; against the state after them:" << Differences(recovered, StateAfter(ops, acked));

    // The check judges the file as that OPEN leaves it, and leaves it as it is.
    const std::string bytes = ReadFileBytes(path);
    zep::test::ProgramResult checked = zep::test::RunProgram({BinDir() + "/kvfcheck", path});
    EXPECT_EQ(checked.exit_status, 0) << checked.out;
    EXPECT_EQ(ReadFileBytes(path), bytes);

    // The repair leaves a sound file with exactly those records.
    zep::test::ProgramResult repaired = zep::test::RunProgram({BinDir() + "/kvfcheck", path, "--repair"});
    ASSERT_EQ(repaired.exit_status, 0) << repaired.out;
    IndexedFileCheck check = CheckIndexedFile(path, false);
    ASSERT_TRUE(check.problems.empty()) << check.problems.front();
    ASSERT_FALSE(check.recoveryPending);
    const Records found = ReadRecords(path, &opened);
    ASSERT_EQ(opened, 0u) << FormatFapStatus(opened);
    ASSERT_TRUE(found == recovered) << repaired.out
                                    << "the repaired file against the next open's:" << Differences(found, recovered);
  }
  std::printf("atomic program kill test, part %u of %u of %u kills: %u left a pending log\n", GetParam() + 1, kKillParts,
              kills, pending);
}

INSTANTIATE_TEST_SUITE_P(Parts, ProgramKillParts, ::testing::Range(0u, kKillParts));

// A file such a kill left (its home KIB in LogState 2 with log fields that say the log is
// empty, the operations that followed in the ring): the check finds it sound without changing
// it, and the repair leaves the records the next OPEN reads.
TEST_F(ProgramKillTest, TheFileOfAKilledAtomicWriterRepairsToTheNextOpensRecords) {
  ExactBlockSizes blockSizes;
  const std::string path = (dir_ / "ATOMIC.IDX").string(), next = (dir_ / "NEXT.IDX").string();
  fs::copy_file(fs::path(ZEP_DAMAGED_FIXTURES) / "after-kill-atomic.IDX", path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  fs::copy_file(path, next);
  ASSERT_TRUE(CheckIndexedFile(path, false).recoveryPending);
  FapStatus opened = 0;
  const Records recovered = ReadRecords(next, &opened);
  ASSERT_EQ(opened, 0u) << FormatFapStatus(opened);
  ASSERT_FALSE(recovered.empty());

  const std::string bytes = ReadFileBytes(path);
  zep::test::ProgramResult checked = zep::test::RunProgram({BinDir() + "/kvfcheck", path});
  EXPECT_EQ(checked.exit_status, 0) << checked.out;
  EXPECT_NE(checked.out.find("sound once recovered"), std::string::npos) << checked.out;
  EXPECT_EQ(ReadFileBytes(path), bytes);

  zep::test::ProgramResult repaired = zep::test::RunProgram({BinDir() + "/kvfcheck", path, "--repair"});
  ASSERT_EQ(repaired.exit_status, 0) << repaired.out;
  EXPECT_NE(repaired.out.find("logged operations applied"), std::string::npos) << repaired.out;
  IndexedFileCheck check = CheckIndexedFile(path, false);
  EXPECT_TRUE(check.problems.empty()) << check.problems.front();
  EXPECT_FALSE(check.recoveryPending);
  const Records found = ReadRecords(path, &opened);
  ASSERT_EQ(opened, 0u) << FormatFapStatus(opened);
  EXPECT_TRUE(found == recovered) << "the repaired file against the next open's:" << Differences(found, recovered);
}

}  // namespace
}  // namespace zep::engine
