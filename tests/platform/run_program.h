#pragma once
// Runs a program as a child process (fork and exec) and collects what it wrote.
#include <string>
#include <vector>

namespace zep::test {

struct ProgramResult {
  int exit_status = -1;  // -1 when the program did not end normally
  std::string out;
  std::string err;
};

// Runs argv[0] with the given arguments; extra_env entries ("NAME=value") are added to the
// environment of the child only. input is written to its standard input.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                         const std::string& input = "");

// The folder of the built programs (ZEP_BIN_DIR, else the working directory).
std::string BinDir();

// The lines of a program's output without their trailing blanks.
std::vector<std::string> DisplayedLines(const std::string& out);

}  // namespace zep::test
