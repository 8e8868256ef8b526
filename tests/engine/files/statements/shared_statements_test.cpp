// Several programs (processes) running OPEN EXTEND and WRITE on one line sequential file and
// one relative file at the same time, through the file statement layer: every WRITE lands at
// the end, each program's records keep its order, and each relative WRITE reports the record
// number it was given in the control block.
#include <map>
#include <string>
#include <vector>

#include "engine/files/statements/file_verbs.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/statements/cobol_file.h"
#include "tests/support/fap_client.h"
#include "tests/support/processes_together.h"

namespace zep::engine {
namespace {

using testing::CobolFile;
using testing::FapClient;
using testing::RunTogether;
using testing::ScratchDirectory;
using testing::StatementScope;
using namespace testing::cobol;

constexpr int kPrograms = 3, kRecords = 30;

const CobolFile::Description kLineFile{.fileType = 1, .maxRecord = 20, .flags = kDescVariable};
const CobolFile::Description kRelativeFile{
    .organisation = kOrgRelative, .access = kAccessSequential, .maxRecord = 20, .flags = kDescVariable};

std::string RecordOf(int program, int n) { return "P" + std::to_string(program) + "-" + std::to_string(n); }

// Reads the file to its end: each program's records must come in order, all of them.
void ExpectEveryRecordInOrder(CobolFile& file, const char* what) {
  ASSERT_EQ(file.Run(FileVerb::Open, kInput), 0u) << what;
  std::map<int, int> nextOf;
  int read = 0;
  FapStatus status = 0;
  while (read <= kPrograms * kRecords && (status = file.Run(FileVerb::ReadNext)) == 0) {
    std::string record = file.Record();
    int program = record.size() > 1 ? record[1] - '0' : -1;
    ASSERT_TRUE(program >= 0 && program < kPrograms) << what << ": " << record;
    EXPECT_EQ(record, RecordOf(program, nextOf[program]++)) << what;
    ++read;
  }
  EXPECT_EQ(StatusCharacters(status), "10") << what;
  EXPECT_EQ(file.Run(FileVerb::Close), 0u) << what;
  for (int program = 0; program < kPrograms; ++program) EXPECT_EQ(nextOf[program], kRecords) << what << " " << program;
}

TEST(SharedFileStatements, ProgramsExtendingOneLineFileAndOneRelativeFileTogetherLoseNoRecord) {
  InstallLocalFileServices();
  ScratchDirectory dir;
  const std::string linePath = dir.File("SHARED.TXT"), relativePath = dir.File("SHARED.REL");
  {
    FapClient client;
    StatementScope scope(client.Session(), kExecFlag1985);
    for (auto [description, path] : {std::pair{kLineFile, linePath}, std::pair{kRelativeFile, relativePath}}) {
      CobolFile file(description);
      file.Assign(path);
      ASSERT_EQ(file.Run(FileVerb::Open, kOutput), 0u);
      ASSERT_EQ(file.Run(FileVerb::Close), 0u);
    }
  }

  std::vector<int> statuses = RunTogether(kPrograms, [&](int program) {
    InstallLocalFileServices();
    FapClient client;
    StatementScope scope(client.Session(), kExecFlag1985);
    CobolFile line(kLineFile), relative(kRelativeFile);
    line.Assign(linePath);
    relative.Assign(relativePath);
    if (line.Run(FileVerb::Open, kExtend) != 0 || relative.Run(FileVerb::Open, kExtend) != 0) return 2;
    uint32_t lastNumber = 0;
    for (int n = 0; n < kRecords; ++n) {
      std::string data = RecordOf(program, n);
      for (CobolFile* file : {&line, &relative}) {
        file->Move(data);
        file->SetLength(static_cast<uint32_t>(data.size()));
        if (file->Run(FileVerb::Write) != 0) return 3;
      }
      // The number the relative WRITE was given: past this program's previous record.
      if (relative.RecordNumber() <= lastNumber) return 4;
      lastNumber = relative.RecordNumber();
    }
    return line.Run(FileVerb::Close) == 0 && relative.Run(FileVerb::Close) == 0 ? 0 : 5;
  });
  EXPECT_EQ(statuses, std::vector<int>(kPrograms, 0));

  FapClient client;
  StatementScope scope(client.Session(), kExecFlag1985);
  CobolFile line(kLineFile), relative(kRelativeFile);
  line.Assign(linePath);
  relative.Assign(relativePath);
  ExpectEveryRecordInOrder(line, "line file");
  ExpectEveryRecordInOrder(relative, "relative file");
  EXPECT_EQ(testing::ReadFileBytes(relativePath).size(), size_t{kPrograms * kRecords} * (20 + 4));
}

}  // namespace
}  // namespace zep::engine
