// Two processes take turns on one shared indexed file with atomic updates. The home KIB is not
// rewritten for every logged operation, so a connector whose last operation left the log as the
// home KIB now describes it must still see what the other process logged since.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/files/indexed/format_check.h"
#include "engine/host/local_file_services.h"
#include "tests/engine/files/indexed/log/crash_workload.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using namespace testing;

std::string RecordOf(unsigned prime) { return CrashRecordOf(prime, prime % 5, 0, prime % 1000); }

// One byte through a pipe: the turn passes to the other process.
void Pass(int fd) {
  char go = 1;
  if (::write(fd, &go, 1) != 1) ::_exit(3);
}
bool Await(int fd) {
  char go = 0;
  return ::read(fd, &go, 1) == 1;
}

TEST(SharedLogTest, AConnectorSeesWhatAnotherProcessLoggedAfterItsOwnLastOperation) {
  InstallLocalFileServices();
  CrashDirectory dir;
  const std::string path = dir.File("turns.dat");
  const IxFileDescription description = CrashFile(true);
  ASSERT_EQ(MakeCrashFile(CrashWorkload{description, {RecordOf(100001)}, {}, {}}, path), 0u);

  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);
    if (!Await(toChild[0])) ::_exit(4);
    FapClient client;
    IndexedConnector file(client, description);
    // Its first request brings the home KIB up to the parent's last operation.
    if (file.Open(path, kKeyedInOut).status != 0) ::_exit(kChildOpenFailed);
    for (unsigned prime : {200001u, 200002u, 200003u})
      if (file.Write(RecordOf(prime)).status != 0) ::_exit(kChildOperationFailed);
    Pass(toParent[1]);
    if (!Await(toChild[0])) ::_exit(4);
    if (file.ReadByKey(0, RecordOf(100002).substr(0, 6)).status != 0) ::_exit(kChildOperationFailed);
    ::_exit(file.Close() == 0 ? 0 : kChildCloseFailed);
  }

  FapClient client;
  IndexedConnector file(client, description);
  ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
  ASSERT_EQ(file.Write(RecordOf(100002)).status, 0u);
  Pass(toChild[1]);
  ASSERT_TRUE(Await(toParent[0]));
  // The child's records, and an operation of this connector that must not overwrite them.
  for (unsigned prime : {200001u, 200002u, 200003u})
    EXPECT_EQ(file.ReadByKey(0, RecordOf(prime).substr(0, 6)).status, 0u) << prime;
  ASSERT_EQ(file.Write(RecordOf(100003)).status, 0u);
  Pass(toChild[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << status;

  FapStatus scanStatus = 0;
  auto scans = ScanEveryKey(file, &scanStatus);
  ASSERT_EQ(scanStatus, 0u) << FormatFapStatus(scanStatus);
  std::vector<std::string> expected;
  for (unsigned prime : {100001u, 100002u, 100003u, 200001u, 200002u, 200003u}) expected.push_back(RecordOf(prime));
  EXPECT_EQ(scans[0], expected);
  ASSERT_EQ(file.Close(), 0u);
  std::vector<std::string> problems = CheckIndexedFile(path, false).problems;
  EXPECT_TRUE(problems.empty()) << problems.front();
}

}  // namespace
}  // namespace zep::engine
