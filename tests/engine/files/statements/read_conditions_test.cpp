// A READ that delivers a record with a condition (a line longer than the record area, cut to
// it) is a READ done: the record and its length are there, the record can be rewritten and
// reading goes on with the next record.
#include <string>

#include "engine/files/statements/file_verbs.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/statements/cobol_file.h"
#include "tests/support/fap_client.h"

namespace zep::engine {
namespace {

using testing::CobolFile;
using testing::FapClient;
using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::StatementScope;
using testing::WriteFileBytes;
using namespace testing::cobol;

TEST(ReadConditions, ALineCutToTheRecordAreaIsReadAndReadingGoesOn) {
  InstallLocalFileServices();
  ScratchDirectory dir;
  FapClient client;
  struct Case {
    bool convention1985;
    FapStatus cut;  // the status of the READ that cut the line
  };
  for (const Case& c : {Case{true, 1540 /* "04",6 */}, Case{false, 1687 /* "97",6 */}}) {
    StatementScope scope(client.Session(), c.convention1985 ? kExecFlag1985 : 0);
    const std::string path = dir.File(c.convention1985 ? "CUT85.TXT" : "CUT74.TXT");
    WriteFileBytes(path, "ABCDEFGHIJKLMNO\r\nSHORT\r\n");
    CobolFile file({.fileType = 1, .maxRecord = 10, .flags = kDescVariable});
    file.Assign(path);
    ASSERT_EQ(file.Run(FileVerb::Open, kInOut), 0u);
    EXPECT_EQ(file.Run(FileVerb::ReadNext), c.cut);
    EXPECT_EQ(file.Record(), "ABCDEFGHIJ");
    file.Move("abcdefghij");
    EXPECT_EQ(file.Run(FileVerb::Rewrite), 0u);  // the record read may be rewritten
    EXPECT_EQ(file.Run(FileVerb::ReadNext), 0u);
    EXPECT_EQ(file.Record(), "SHORT");
    EXPECT_EQ(StatusCharacters(file.Run(FileVerb::ReadNext)), "10");
    EXPECT_EQ(file.Run(FileVerb::Close), 0u);
    EXPECT_EQ(ReadFileBytes(path), "abcdefghijKLMNO\r\nSHORT\r\n");
  }
}

}  // namespace
}  // namespace zep::engine
