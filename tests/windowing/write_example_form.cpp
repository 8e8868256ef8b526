// Writes the order-entry form of the fixture builder as a .kfd file: the form the example
// program examples/orders.kvs opens (make run-form).
#include <cstdio>
#include <vector>

#include "tests/windowing/form_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_example_form FILE.kfd\n");
    return 2;
  }
  std::vector<uint8_t> bytes =
      zep::kaz::testing::WriteForm(zep::kaz::testing::OrderEntryForm(870), zep::kaz::testing::FormSource::kFile);
  FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "write_example_form: cannot write %s\n", argv[1]);
    return 1;
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
