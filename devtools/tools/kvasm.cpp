// kvasm FILE.kvs -o FILE.cob: assembles an object program or library.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "devtools/asm/assembler.h"

// Exit status is 2 for a wrong command line and 1 for a file or format error.
int main(int argc, char** argv) {
  std::string input, output;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An -o in last place has no value and falls through to be treated as a file name. When -o is
    // repeated, the last one counts.
    if (a == "-o" && i + 1 < argc)
      output = argv[++i];
    else if (input.empty())
      input = a;
    else {
      std::cerr << "kvasm: unexpected argument " << a << "\n";
      return 2;
    }
  }
  if (input.empty() || output.empty()) {
    std::cerr << "usage: kvasm FILE.kvs -o FILE.cob\n";
    return 2;
  }
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << "kvasm: cannot read " << input << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    kvasm::Bytes object = kvasm::Assemble(text.str(), input);
    // Opened only after Assemble has returned, so a source that fails with FormatError leaves an
    // existing output file as it was.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(object.data()), static_cast<std::streamsize>(object.size()));
    if (!out) {
      std::cerr << "kvasm: cannot write " << output << "\n";
      return 1;
    }
  } catch (const kvasm::FormatError& e) {
    std::cerr << "kvasm: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
