// A file from outside whose key information gives a shortest record that ends before its prime
// key: a WRITE of such a short record takes the key's missing bytes as zeros, never bytes past
// the record it was given (the sanitizer build checks the reads), and the record reads back
// as written.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/files/indexed/tree/format.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/indexed_model.h"

namespace zep::engine {
namespace {

using namespace testing;

TEST(ShortMinimumTest, AWriteShorterThanTheKeyTakesZerosForItsMissingBytes) {
  ScratchDirectory dir;
  const std::string path = dir.File("short.dat");
  InstallLocalFileServices();
  FapClient client;
  IxFileDescription d;
  d.minimumRecord = 12;
  d.maximumRecord = 200;
  d.variable = true;
  d.keys = {IndexedKey{{{0, 12}}, false}};
  IndexedConnector file(client, d);
  ASSERT_EQ(file.Open(path, kKeyedOutput).status, 0u);
  ASSERT_EQ(file.Write("KEY000000001 first").status, 0u);
  ASSERT_EQ(file.Close(), 0u);

  // The shortest record becomes 4 bytes in block 0 of the key information.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const uint8_t shortest[2] = {0, 4};
  ASSERT_EQ(::pwrite(fd, shortest, 2, kib::kMinimumRecordSize), 2);
  ::close(fd);

  IxFileDescription opened = d;
  opened.minimumRecord = 0;  // the file's own
  IndexedConnector reopened(client, opened);
  ASSERT_EQ(reopened.Open(path, kKeyedInOut).status, 0u);
  ASSERT_EQ(reopened.Write("KEY0").status, 0u);
  IndexedResult read = reopened.ReadByKey(0, std::string("KEY0") + std::string(8, '\0'));
  EXPECT_EQ(read.status, 0u);
  EXPECT_EQ(read.record, "KEY0");
  EXPECT_EQ(reopened.Close(), 0u);
}

}  // namespace
}  // namespace zep::engine
