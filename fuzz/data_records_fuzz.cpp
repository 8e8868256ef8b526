// The records of a sequential or relative data file, read through the file manager's handlers.
// The first byte chooses the organisation (bit 0: relative), variable-length records (bit 1)
// and, for a sequential file, line or binary records (bit 2); the second the longest record
// (1 to 256 bytes); the rest is the file. It is opened for input and read to its end (at most
// 2,000 records) into a record area of exactly the longest record: every record read fits it.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/files/sequential/sequential_file.h"
#include "engine/host/local_file_services.h"
#include "tests/support/fap_client.h"

using namespace zep::engine;
using zep::engine::testing::FapClient;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallLocalFileServices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string path = [] {
    char name[] = "/tmp/zep-data-records-fuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return 0;
  const bool written = size == 2 || write(fd, data + 2, size - 2) == static_cast<ssize_t>(size - 2);
  close(fd);
  if (!written) return 0;
  const bool relative = data[0] & 1, variable = data[0] & 2;
  const uint32_t maximum = data[1] + 1u;
  const uint8_t organisation = relative ? FapOrg::Relative : FapOrg::Sequential;

  FapClient client;
  client.Request(FapFunc::Open).Int(FapField::Org, organisation).Text(FapField::File, path);
  client.OpenFlags(kOpnRead | kOpnSequential | kOpnMustExist | (variable ? kOpnVariableRecords : 0));
  client.Int(FapField::MaxRecLen, maximum);
  if (variable) client.Int(FapField::MinRecLen, 0);
  if (!relative) client.Int(FapField::FileType, (data[0] & 4) ? kSeqTypeBinary : kSeqTypeLine);
  if (client.Send() != 0) return 0;
  const uint32_t handle = client.Handle();
  std::vector<uint8_t> area(maximum);
  for (int n = 0; n < 2000; ++n) {
    client.Request(FapFunc::ReadNext).HandleField(handle).Int(FapField::RecLen, maximum);
    if (client.Send(area.data()) != 0) break;
    if (client.Integer(FapField::RecLen).value_or(0) > maximum) std::abort();
  }
  IgnoreStatus(client.Close(handle, organisation));
  return 0;
}
