// A writer of a shared indexed file takes the guard byte above the lock limit before its file
// lock: while another process holds that byte the WRITE waits, and it goes through once the
// byte is free. (Readers test the same byte before they lock, so that a waiting writer holds
// new readers back.)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/files/indexed/tree/format.h"
#include "engine/files/os/byte_range_lock.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/indexed_model.h"

namespace zep::engine {
namespace {

using namespace testing;

IxFileDescription GuardedFile() {
  IxFileDescription d;
  d.minimumRecord = d.maximumRecord = 20;
  d.keys = {IndexedKey{{{0, 8}}, false}};
  return d;
}

TEST(WriterGuardTest, AWriteWaitsWhileTheGuardByteIsHeldElsewhere) {
  ScratchDirectory dir;
  const std::string path = dir.File("guarded.dat");
  const std::string released = dir.File("released");
  InstallLocalFileServices();
  FapClient client;
  IndexedConnector file(client, GuardedFile());
  ASSERT_EQ(file.Open(path, kKeyedOutput).status, 0u);
  ASSERT_EQ(file.Write("AAAAAAAAfirst-record").status, 0u);
  ASSERT_EQ(file.Close(), 0u);
  ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);

  // A process holds the guard byte of a new file (lock limit 2^31 - 2), marks that it lets
  // go, then ends (its lock goes with it).
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    OsFileParms holding;
    holding.name = path;
    holding.access = kOsAccessReadWrite;
    const char answer =
        OsOpenFile(&holding) == 0 && OsLockRange(&holding, 0, kSmallFileLockLimit + 1, 1) == 0 ? 'L' : 'F';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(3);
    ::usleep(400 * 1000);
    ::close(::open(released.c_str(), O_CREAT | O_WRONLY, 0600));
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = '?';
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'L');

  EXPECT_EQ(file.Write("BBBBBBBBsecond-recrd").status, 0u);
  EXPECT_EQ(::access(released.c_str(), F_OK), 0) << "the WRITE went through while the guard byte was held";
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(file.ReadByKey(0, "BBBBBBBB").status, 0u);
  EXPECT_EQ(file.Close(), 0u);
}

}  // namespace
}  // namespace zep::engine
