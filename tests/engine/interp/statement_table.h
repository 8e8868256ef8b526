#pragma once
// One row of a statement table: the statements of a case (as its description) and the bytes of
// its result line.
#include <string>

struct StatementCase {
  const char* statement;
  std::string bytes;
  const char* differs;  // why this runtime's result differs from GnuCOBOL's, or nullptr
};
