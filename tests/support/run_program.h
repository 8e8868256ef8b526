#pragma once
// Runs a program as a child process (fork and exec) and collects what it wrote; runs a shell
// command and reads its output.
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

// What the shell command wrote to its standard output (empty when it could not be started);
// the command's exit status in *status when asked for (-1 when it did not end normally).
std::string CommandOutput(const std::string& command, int* status = nullptr);

// The SHA-1 digest sha1sum prints for the bytes, 40 hex digits (empty when it cannot run): an
// oracle for the engine's own digests.
std::string Sha1sumHex(const std::string& bytes);

// Whether the tool is installed (found on PATH).
bool HaveTool(const std::string& tool);

// The folder of the built programs (ZEP_BIN_DIR, else the working directory).
std::string BinDir();

// The lines of a program's output without their trailing blanks.
std::vector<std::string> DisplayedLines(const std::string& out);

}  // namespace zep::test
