#pragma once
// The dynamic symbol table of a library as readelf lists it (readelf --dyn-syms -W): the
// independent oracle of the tests of the exported-function reader and of native libraries.
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace zep::test {

struct ReadelfSymbol {
  std::string type, bind, visibility, section, name;  // section "UND": not defined here
};

// The rows in the order readelf lists them (the ordinal order); none when it cannot run.
inline std::vector<ReadelfSymbol> ReadelfDynamicSymbols(const std::string& path) {
  std::vector<ReadelfSymbol> symbols;
  std::istringstream lines(CommandOutput("readelf --dyn-syms -W '" + path + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string num, value, size;
    ReadelfSymbol s;
    if (!(in >> num >> value >> size >> s.type >> s.bind >> s.visibility >> s.section >> s.name)) continue;
    if (num.empty() || num.back() != ':') continue;
    symbols.push_back(s);
  }
  return symbols;
}

}  // namespace zep::test
