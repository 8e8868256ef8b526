// kvobjdump FILE.cob: lists an object program or library.
#include <fstream>
#include <iostream>
#include <iterator>

#include "devtools/dump/dumper.h"

// Exit status is 2 for wrong usage and 1 for an unreadable file or a FormatError.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kvobjdump FILE.cob\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "kvobjdump: cannot read " << argv[1] << "\n";
    return 1;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  kvasm::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    std::cout << kvasm::DumpObject(file);
  } catch (const kvasm::FormatError& e) {
    std::cout.flush();
    std::cerr << "kvobjdump: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
