// The 1985 file statuses of common statement roads, compared with those GnuCOBOL shows for the
// same statements. status_oracle.cbl runs the roads in COBOL; regenerate_statuses.sh records
// its output as gnucobol_statuses.inc, so the test does not need cobc. Here the same roads run
// through ExecuteFileVerb on control blocks describing the same files. Where this runtime's
// rules differ from GnuCOBOL, the table of known differences holds this runtime's status.
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/files/statements/file_verbs.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/statements/cobol_file.h"
#include "tests/support/fap_client.h"

namespace zep::engine {
namespace {

using testing::CobolFile;
using testing::FapClient;
using testing::StatementScope;
using namespace testing::cobol;
using testing::ScratchDirectory;

// The road name is the key that joins a row to the result stored by Show. The status is the two
// characters as text, so "04" and "00" are compared as strings.
struct RecordedStatus {
  const char* road;
  const char* status;
};
constexpr RecordedStatus kGnuCobolStatuses[] = {
#include "tests/engine/files/statements/gnucobol_statuses.inc"
};

// Roads where this runtime answers otherwise than GnuCOBOL, with this runtime's status.
struct KnownDifference {
  // Must match a recorded road letter for letter, because differences are looked up by this name.
  // The test fails for an entry whose road is not in the recorded table.
  const char* road;
  // The status this runtime must give. It also has to differ from the recorded one, or the test
  // reports that the entry no longer applies.
  const char* status;
  const char* why;
};
constexpr KnownDifference kKnownDifferences[] = {
    {"open-output-in-missing-directory", "35", "a path whose directory is missing is not found (GnuCOBOL answers 30)"},
    {"open-input-of-a-directory", "37", "a directory cannot be opened as a file (GnuCOBOL opens it)"},
    {"line-read-longer-than-record", "04",
     "a line longer than the record area is cut with the information status 04 (GnuCOBOL answers 00)"},
    {"relative-read-previous-after-open", "10",
     "READ PREVIOUS right after OPEN is before the first record (GnuCOBOL reads the last record)"},
    {"relative-read-previous-after-end", "00",
     "READ PREVIOUS after the AT END of READ NEXT reads the last record (GnuCOBOL answers 10)"},
    {"write-too-long", "44", "a record longer than the maximum is refused (GnuCOBOL writes the maximum)"},
    {"relative-delete-not-found", "23", "DELETE of an empty slot finds no record (GnuCOBOL answers 00)"},
    {"relative-delete-twice", "23", "DELETE of a deleted record finds no record (GnuCOBOL answers 00)"},
    {"relative-write-past-key-size", "24",
     "a record number that does not fit the RELATIVE KEY item is refused (GnuCOBOL writes it)"},
};

// Runs the roads of status_oracle.cbl in the same order on the same files.
class StatusRoads {
 public:
  // Two pairs of control blocks share a path: seq_ and odd_ use SEQ.DAT, line_ and wide_ use
  // LINE.TXT. One of each pair writes records of a length the other does not have, which is how
  // the partial record and the overlong line come about. opt_ gets no path here because
  // OptionalFiles assigns a new one for each group of roads.
  explicit StatusRoads(const ScratchDirectory& dir)
      : dir_(dir),
        seq_({}),
        odd_({.maxRecord = 13}),
        opt_({.flags = kDescOptional}),
        var_({.maxRecord = 10, .minRecord = 2, .flags = kDescVariable}),
        line_({.fileType = 1}),
        wide_({.fileType = 1, .maxRecord = 15, .flags = kDescVariable}),
        rel_({.organisation = kOrgRelative, .access = kAccessDynamic, .maxRecord = 8, .relativeKeyDigits = 4}),
        small_({.organisation = kOrgRelative, .access = kAccessSequential, .maxRecord = 8, .relativeKeyDigits = 1}) {
    seq_.Assign(dir.File("SEQ.DAT"));
    odd_.Assign(dir.File("SEQ.DAT"));
    var_.Assign(dir.File("VAR.DAT"));
    line_.Assign(dir.File("LINE.TXT"));
    wide_.Assign(dir.File("LINE.TXT"));
    rel_.Assign(dir.File("REL.DAT"));
    small_.Assign(dir.File("SMALL.DAT"));
  }

  // The order matters, because the methods share control blocks and files. NotOpen relies on
  // WrongModes having closed seq_ and rel_, and OpenAndCloseStates needs the SEQ.DAT that
  // WrongModes leaves behind. OpenAndCloseStates ends by closing seq_ WITH LOCK, so a new road
  // that opens seq_ has to come before it; the methods after it use only rel_ and small_.
  std::map<std::string, std::string> RunAll() {
    MissingFiles();
    UnusableNames();
    OptionalFiles();
    ReadingToTheEnd();
    LongLines();
    PartialRecord();
    RecordLengths();
    WrongModes();
    NotOpen();
    OpenAndCloseStates();
    RelativeRoads();
    RelativeKeyTooSmall();
    RelativePositions();
    return shown_;
  }

 private:
  // Keeps only the two status characters, so 1540 is stored as "04" and its detail part is not
  // compared. A road name used twice would keep just the later status.
  void Show(const std::string& road, FapStatus status) { shown_[road] = StatusCharacters(status); }

  // The names are put back at the end because seq_ and rel_ serve later methods too. MISSING.DAT
  // must not be created by any road here, or the next OPEN would find it.
  void MissingFiles() {
    seq_.Assign(dir_.File("MISSING.DAT"));
    Show("open-input-missing", seq_.Run(FileVerb::Open, kInput));
    Show("open-io-missing", seq_.Run(FileVerb::Open, kInOut));
    Show("open-extend-missing", seq_.Run(FileVerb::Open, kExtend));
    rel_.Assign(dir_.File("MISSING.DAT"));
    Show("relative-open-input-missing", rel_.Run(FileVerb::Open, kInput));
    Show("relative-open-io-missing", rel_.Run(FileVerb::Open, kInOut));
    seq_.Assign(dir_.File("SEQ.DAT"));
    rel_.Assign(dir_.File("REL.DAT"));
  }

  // Tries names whose trouble lies in the path itself: first a directory that does not exist, then
  // a name that is a directory.
  void UnusableNames() {
    seq_.Assign(dir_.File("NODIR/X.DAT"));
    Show("open-output-in-missing-directory", seq_.Run(FileVerb::Open, kOutput));
    Show("open-input-in-missing-directory", seq_.Run(FileVerb::Open, kInput));
    ::mkdir(dir_.File("ADIR").c_str(), 0755);
    seq_.Assign(dir_.File("ADIR"));
    // The status is kept because it decides whether a CLOSE is due. If the OPEN of the directory
    // did succeed, seq_ would stay open and the later roads on it would show the wrong statuses.
    FapStatus status = seq_.Run(FileVerb::Open, kInput);
    Show("open-input-of-a-directory", status);
    if (status == 0) IgnoreStatus(seq_.Run(FileVerb::Close));
    seq_.Assign(dir_.File("SEQ.DAT"));
  }

  // Each OPEN mode gets a file name of its own, so that a file created by one OPEN cannot make the
  // next road find its file present. With OPT1.DAT the READ and CLOSE are also shown, as they act
  // on a file that was opened while absent.
  void OptionalFiles() {
    opt_.Assign(dir_.File("OPT1.DAT"));
    Show("optional-open-input-missing", opt_.Run(FileVerb::Open, kInput));
    Show("optional-read-absent", opt_.Run(FileVerb::ReadNext));
    Show("optional-close-absent", opt_.Run(FileVerb::Close));
    opt_.Assign(dir_.File("OPT2.DAT"));
    Show("optional-open-io-missing", opt_.Run(FileVerb::Open, kInOut));
    IgnoreStatus(opt_.Run(FileVerb::Close));
    opt_.Assign(dir_.File("OPT3.DAT"));
    Show("optional-open-extend-missing", opt_.Run(FileVerb::Open, kExtend));
    IgnoreStatus(opt_.Run(FileVerb::Close));
  }

  // Writes a single record, so that the first READ delivers it, the second meets the end and the
  // third is a READ after the end has already been reported. The same three steps are then run on
  // a line sequential file.
  void ReadingToTheEnd() {
    Show("open-output", seq_.Run(FileVerb::Open, kOutput));
    seq_.Move("ONE");
    Show("write", seq_.Run(FileVerb::Write));
    IgnoreStatus(seq_.Run(FileVerb::Close));
    IgnoreStatus(seq_.Run(FileVerb::Open, kInput));
    Show("read", seq_.Run(FileVerb::ReadNext));
    Show("read-at-end", seq_.Run(FileVerb::ReadNext));
    Show("read-after-end", seq_.Run(FileVerb::ReadNext));
    IgnoreStatus(seq_.Run(FileVerb::Close));
    Show("open-extend", seq_.Run(FileVerb::Open, kExtend));
    IgnoreStatus(seq_.Run(FileVerb::Close));
    IgnoreStatus(line_.Run(FileVerb::Open, kOutput));
    line_.Move("AB");
    IgnoreStatus(line_.Run(FileVerb::Write));
    IgnoreStatus(line_.Run(FileVerb::Close));
    IgnoreStatus(line_.Run(FileVerb::Open, kInput));
    Show("line-read", line_.Run(FileVerb::ReadNext));
    Show("line-read-at-end", line_.Run(FileVerb::ReadNext));
    Show("line-read-after-end", line_.Run(FileVerb::ReadNext));
    IgnoreStatus(line_.Run(FileVerb::Close));
  }

  // Writes LINE.TXT through wide_, whose record area holds 15 characters, and reads it back
  // through line_, whose area is meant to be shorter than the first line. The second READ shows
  // that reading goes on after the cut line.
  void LongLines() {
    // The lines GnuCOBOL writes (it drops trailing spaces): one of 15 characters, one of 5.
    IgnoreStatus(wide_.Run(FileVerb::Open, kOutput));
    for (const std::string& text : {std::string("ABCDEFGHIJKLMNO"), std::string("SHORT")}) {
      wide_.Move(text);
      // wide_ has variable records, so the length is set for each line: 15 for the first and 5 for
      // the second. Without it the second WRITE would still carry the length of the first.
      wide_.SetLength(static_cast<uint32_t>(text.size()));
      IgnoreStatus(wide_.Run(FileVerb::Write));
    }
    IgnoreStatus(wide_.Run(FileVerb::Close));
    IgnoreStatus(line_.Run(FileVerb::Open, kInput));
    Show("line-read-longer-than-record", line_.Run(FileVerb::ReadNext));
    Show("line-read-after-longer", line_.Run(FileVerb::ReadNext));
    IgnoreStatus(line_.Run(FileVerb::Close));
  }

  // odd_ writes one record of 13 characters, and seq_ reads the same file with its own record
  // length. The 13 characters are meant to give seq_ one whole record and a shorter rest, after
  // which the third READ finds nothing more.
  void PartialRecord() {
    IgnoreStatus(odd_.Run(FileVerb::Open, kOutput));
    odd_.Move("ABCDEFGHIJKLM");
    IgnoreStatus(odd_.Run(FileVerb::Write));
    IgnoreStatus(odd_.Run(FileVerb::Close));
    IgnoreStatus(seq_.Run(FileVerb::Open, kInput));
    Show("read-whole-record", seq_.Run(FileVerb::ReadNext));
    Show("read-partial-last-record", seq_.Run(FileVerb::ReadNext));
    Show("read-after-partial-record", seq_.Run(FileVerb::ReadNext));
    IgnoreStatus(seq_.Run(FileVerb::Close));
  }

  // The limits of var_ are 2 and 10, so lengths 11 and 1 lie just outside them and 5 lies inside.
  void RecordLengths() {
    IgnoreStatus(var_.Run(FileVerb::Open, kOutput));
    var_.SetLength(11);
    Show("write-too-long", var_.Run(FileVerb::Write));
    var_.SetLength(1);
    Show("write-too-short", var_.Run(FileVerb::Write));
    var_.SetLength(5);
    var_.Move("FIVE5");
    Show("write-varying", var_.Run(FileVerb::Write));
    IgnoreStatus(var_.Run(FileVerb::Close));
    IgnoreStatus(var_.Run(FileVerb::Open, kInOut));
    IgnoreStatus(var_.Run(FileVerb::ReadNext));
    // Set after the READ, so that it is the length the REWRITE sees. Length 6 is within the limits
    // of 2 to 10, which leaves its difference from the record of 5 just read as the only thing in
    // question.
    var_.SetLength(6);
    Show("rewrite-other-length", var_.Run(FileVerb::Rewrite));
    IgnoreStatus(var_.Run(FileVerb::Close));
  }

  // Runs verbs against OPEN modes that do not allow them, closing and opening again between modes
  // so that each group starts from a known state.
  void WrongModes() {
    IgnoreStatus(seq_.Run(FileVerb::Open, kOutput));
    Show("read-when-output", seq_.Run(FileVerb::ReadNext));
    Show("rewrite-when-output", seq_.Run(FileVerb::Rewrite));
    // This record is needed further on: the READs under INPUT and I-O must have something to read
    // before the REWRITE roads.
    seq_.Move("ONE");
    IgnoreStatus(seq_.Run(FileVerb::Write));
    IgnoreStatus(seq_.Run(FileVerb::Close));
    IgnoreStatus(seq_.Run(FileVerb::Open, kInput));
    Show("write-when-input", seq_.Run(FileVerb::Write));
    IgnoreStatus(seq_.Run(FileVerb::ReadNext));
    Show("rewrite-when-input", seq_.Run(FileVerb::Rewrite));
    IgnoreStatus(seq_.Run(FileVerb::Close));
    IgnoreStatus(seq_.Run(FileVerb::Open, kExtend));
    Show("read-when-extend", seq_.Run(FileVerb::ReadNext));
    IgnoreStatus(seq_.Run(FileVerb::Close));
    IgnoreStatus(seq_.Run(FileVerb::Open, kInOut));
    Show("write-when-io", seq_.Run(FileVerb::Write));
    // Three REWRITEs that differ only in what came before: no READ since the OPEN, a READ directly
    // before, and a REWRITE that has already used up that READ.
    Show("rewrite-without-read", seq_.Run(FileVerb::Rewrite));
    IgnoreStatus(seq_.Run(FileVerb::ReadNext));
    Show("rewrite-after-read", seq_.Run(FileVerb::Rewrite));
    Show("rewrite-twice", seq_.Run(FileVerb::Rewrite));
    IgnoreStatus(seq_.Run(FileVerb::Close));
    IgnoreStatus(rel_.Run(FileVerb::Open, kInput));
    rel_.SetKey(1);
    Show("relative-delete-when-input", rel_.Run(FileVerb::DeleteKey));
    Show("relative-write-when-input", rel_.Run(FileVerb::WriteKey));
    IgnoreStatus(rel_.Run(FileVerb::Close));
    IgnoreStatus(rel_.Run(FileVerb::Open, kOutput));
    rel_.SetKey(1);
    Show("relative-start-when-output", rel_.Run(FileVerb::Start, kStartEqual));
    Show("relative-read-when-output", rel_.Run(FileVerb::ReadKey));
    Show("relative-delete-when-output", rel_.Run(FileVerb::DeleteKey));
    IgnoreStatus(rel_.Run(FileVerb::Close));
  }

  // Needs seq_ and rel_ closed but not locked, which is how WrongModes leaves them.
  void NotOpen() {
    Show("read-not-open", seq_.Run(FileVerb::ReadNext));
    Show("write-not-open", seq_.Run(FileVerb::Write));
    Show("rewrite-not-open", seq_.Run(FileVerb::Rewrite));
    Show("close-not-open", seq_.Run(FileVerb::Close));
    rel_.SetKey(1);
    Show("relative-start-not-open", rel_.Run(FileVerb::Start, kStartEqual));
    Show("relative-delete-not-open", rel_.Run(FileVerb::DeleteKey));
  }

  void OpenAndCloseStates() {
    IgnoreStatus(seq_.Run(FileVerb::Open, kInput));
    Show("open-when-open", seq_.Run(FileVerb::Open, kInput));
    Show("close", seq_.Run(FileVerb::Close));
    Show("close-when-closed", seq_.Run(FileVerb::Close));
    IgnoreStatus(seq_.Run(FileVerb::Open, kInput));
    // The lock is what the last road is about, and it is why no later method opens seq_ again.
    IgnoreStatus(seq_.Run(FileVerb::Close, kWithLock));
    Show("open-after-close-with-lock", seq_.Run(FileVerb::Open, kInput));
  }

  // Builds a file with records 3 and 1, leaving slot 2 empty and number 9 beyond the end; the
  // roads then use these numbers to reach each case. Record 3 is written first so that the WRITE
  // goes past the end of an empty file.
  void RelativeRoads() {
    IgnoreStatus(rel_.Run(FileVerb::Open, kOutput));
    rel_.SetKey(3);
    rel_.Move("THREE");
    Show("relative-write-beyond-end", rel_.Run(FileVerb::WriteKey));
    rel_.SetKey(1);
    rel_.Move("ONE");
    Show("relative-write", rel_.Run(FileVerb::WriteKey));
    Show("relative-write-duplicate", rel_.Run(FileVerb::WriteKey));
    rel_.SetKey(0);
    Show("relative-write-key-zero", rel_.Run(FileVerb::WriteKey));
    IgnoreStatus(rel_.Run(FileVerb::Close));
    IgnoreStatus(rel_.Run(FileVerb::Open, kInOut));
    rel_.SetKey(2);
    Show("relative-read-empty-slot", rel_.Run(FileVerb::ReadKey));
    rel_.SetKey(0);
    Show("relative-read-key-zero", rel_.Run(FileVerb::ReadKey));
    rel_.SetKey(9);
    Show("relative-read-beyond-end", rel_.Run(FileVerb::ReadKey));
    rel_.SetKey(9);
    Show("relative-rewrite-not-found", rel_.Run(FileVerb::RewriteKey));
    rel_.SetKey(2);
    Show("relative-delete-not-found", rel_.Run(FileVerb::DeleteKey));
    // Nothing lies below record 1, nothing above record 3, and slot 2 is empty, so these three
    // STARTs have no record to stop at.
    rel_.SetKey(1);
    Show("relative-start-lt-first", rel_.Run(FileVerb::Start, kStartLess));
    rel_.SetKey(3);
    Show("relative-start-gt-last", rel_.Run(FileVerb::Start, kStartGreater));
    rel_.SetKey(2);
    Show("relative-start-eq-empty", rel_.Run(FileVerb::Start, kStartEqual));
    // START not less than 2 skips the empty slot and stops at record 3. The READ NEXT that follows
    // depends on this position: it takes record 3, and the two after it run at and past the end.
    rel_.SetKey(2);
    Show("relative-start-ge-empty", rel_.Run(FileVerb::Start, kStartNotLess));
    Show("relative-read-next", rel_.Run(FileVerb::ReadNext));
    Show("relative-read-next-at-end", rel_.Run(FileVerb::ReadNext));
    Show("relative-read-next-after-end", rel_.Run(FileVerb::ReadNext));
    // The first DELETE removes record 1, so the second, with the same key, meets an empty slot and
    // must show 23.
    rel_.SetKey(1);
    IgnoreStatus(rel_.Run(FileVerb::ReadKey));
    Show("relative-delete", rel_.Run(FileVerb::DeleteKey));
    Show("relative-delete-twice", rel_.Run(FileVerb::DeleteKey));
    rel_.SetKey(3);
    IgnoreStatus(rel_.Run(FileVerb::ReadKey));
    Show("relative-rewrite", rel_.Run(FileVerb::RewriteKey));
    IgnoreStatus(rel_.Run(FileVerb::Close));
  }

  // With a RELATIVE KEY of one digit the highest number that fits is 9. The sequential WRITEs
  // number the records from 1, so the tenth would get number 10 and must be refused with 24. Only
  // the status of that last WRITE is shown, because each pass overwrites the one before.
  void RelativeKeyTooSmall() {
    IgnoreStatus(small_.Run(FileVerb::Open, kOutput));
    FapStatus status = 0;
    for (int n = 0; n < 10; ++n) {
      small_.Move("R");
      status = small_.Run(FileVerb::Write);
    }
    Show("relative-write-past-key-size", status);
    IgnoreStatus(small_.Run(FileVerb::Close));
  }

  // Uses a file of its own with records 2 and 4 only, so that there are gaps before, between and
  // after them. Record contents do not matter here, since only statuses are compared.
  void RelativePositions() {
    rel_.Assign(dir_.File("POS.DAT"));
    IgnoreStatus(rel_.Run(FileVerb::Open, kOutput));
    for (uint32_t n : {2u, 4u}) {
      rel_.SetKey(n);
      IgnoreStatus(rel_.Run(FileVerb::WriteKey));
    }
    IgnoreStatus(rel_.Run(FileVerb::Close));
    IgnoreStatus(rel_.Run(FileVerb::Open, kInput));
    Show("relative-read-previous-after-open", rel_.Run(FileVerb::ReadPrevious));
    IgnoreStatus(rel_.Run(FileVerb::Close));
    // Opened afresh so that the READ PREVIOUS above leaves no position behind for the START roads.
    IgnoreStatus(rel_.Run(FileVerb::Open, kInput));
    rel_.SetKey(9);
    Show("relative-start-gt-beyond-end", rel_.Run(FileVerb::Start, kStartGreater));
    Show("relative-read-next-after-failed-start", rel_.Run(FileVerb::ReadNext));
    // The nearest record below 3 is 2. READ NEXT takes it, and READ PREVIOUS then finds no record
    // before it, as slot 1 is empty.
    rel_.SetKey(3);
    Show("relative-start-lt", rel_.Run(FileVerb::Start, kStartLess));
    Show("relative-read-next-after-start-lt", rel_.Run(FileVerb::ReadNext));
    Show("relative-read-previous-before-first", rel_.Run(FileVerb::ReadPrevious));
    // The nearest record not above 9 is 4. READ NEXT takes it, the next one reaches the end, and
    // READ PREVIOUS from there must come back to record 4 with status 00.
    rel_.SetKey(9);
    Show("relative-start-le-beyond-end", rel_.Run(FileVerb::Start, kStartLessEqual));
    Show("relative-read-next-after-start-le", rel_.Run(FileVerb::ReadNext));
    Show("relative-read-next-past-last", rel_.Run(FileVerb::ReadNext));
    Show("relative-read-previous-after-end", rel_.Run(FileVerb::ReadPrevious));
    IgnoreStatus(rel_.Run(FileVerb::Close));
    rel_.Assign(dir_.File("REL.DAT"));
  }

  // Only a reference is held, so the directory must outlive this object.
  const ScratchDirectory& dir_;
  CobolFile seq_, odd_, opt_, var_, line_, wide_, rel_, small_;
  std::map<std::string, std::string> shown_;
};

// Compares the two tables in both directions, so that a road added on one side alone is reported
// instead of being passed over.
TEST(StatusOracle, EveryRoadShowsTheStatusGnuCobolShowsButForTheKnownDifferences) {
  InstallLocalFileServices();
  ScratchDirectory dir;
  FapClient client;
  // The 1985 convention; EXTEND does not create files.
  std::map<std::string, std::string> shown;
  {
    StatementScope scope(client.Session(), kExecFlag1985);
    shown = StatusRoads(dir).RunAll();
  }
  // The pointers refer to the constant table above, which lives as long as the program.
  std::map<std::string, const KnownDifference*> differences;
  for (const KnownDifference& d : kKnownDifferences) differences[d.road] = &d;
  std::set<std::string> recorded;
  for (const RecordedStatus& row : kGnuCobolStatuses) {
    recorded.insert(row.road);
    auto ours = shown.find(row.road);
    // A road missing here is a failure but does not stop the test, so the remaining rows are still
    // compared. The continue keeps the end iterator from being used below.
    if (ours == shown.end()) {
      ADD_FAILURE() << row.road << ": recorded from GnuCOBOL but not run here";
      continue;
    }
    auto difference = differences.find(row.road);
    if (difference == differences.end()) {
      EXPECT_EQ(ours->second, row.status) << row.road;
    } else {
      // A known difference has to hold on both sides. For relative-delete-twice this runtime must
      // show 23, and the recorded status must be something else; if both were 23, the entry would
      // have to go.
      EXPECT_EQ(ours->second, difference->second->status) << row.road << ": " << difference->second->why;
      EXPECT_NE(ours->second, row.status) << row.road << ": no longer differs from GnuCOBOL";
    }
  }
  for (const auto& [road, status] : shown) EXPECT_TRUE(recorded.count(road)) << road << ": not in the GnuCOBOL table";
  // Entries are otherwise found only through recorded roads, so a misspelt name would never be
  // looked up and would go unnoticed.
  for (const KnownDifference& d : kKnownDifferences) EXPECT_TRUE(recorded.count(d.road)) << d.road;
}

}  // namespace
}  // namespace zep::engine
