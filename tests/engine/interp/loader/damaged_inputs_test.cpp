// zeprun and kvreg on inputs that are damaged or are not regular files: object files with a
// damaged segment row or a CALL that fails, FIFOs, directories and /dev/zero in the place of
// the object file, a configuration file and a registry file, and a registry store with a very
// deep chain of keys. Each is refused or runs, at once, never a crash or a wait.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

using zep::test::BinDir;

class DamagedInputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    fs::create_directories(dir_ / "registry");
    ASSERT_EQ(::mkfifo((dir_ / "FIFO.COB").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir_ / "fifo.cfg").c_str(), 0600), 0);
    fs::create_directories(dir_ / "DIR.COB");
    fs::create_directories(dir_ / "dir.cfg");
  }
  std::vector<std::string> Env() const { return {"ZEP_REGISTRY_DIR=" + (dir_ / "registry").string()}; }
  zep::test::ProgramResult Zeprun(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{BinDir() + "/zeprun"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return zep::test::RunProgram(argv, Env());
  }

  zep::test::ScratchDirectory scratch_{"damaged-inputs"};
  fs::path dir_ = scratch_.path();
};

// A segment row damaged beyond the segment buffer no longer sizes the item table: the program
// runs its resident and overlaid segments to the end. A CALL ending in an internal error ends
// the run with its report and exit code.
TEST_F(DamagedInputsTest, DamagedObjectFilesRunOrEndWithTheirError) {
  const std::string fixtures = ZEP_DAMAGED_FIXTURES;
  zep::test::ProgramResult r = Zeprun({fixtures + "/damaged-segment-row.COB"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "OVERLAY\nRESIDENT\nINDEPENDENT\nAFTER PERFORM\n");
  r = Zeprun({fixtures + "/call-error-leak.COB"});
  EXPECT_NE(r.exit_status, -1);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.err.find("internal error 9"), std::string::npos) << r.err;
}

// A FIFO (with no writer), a directory and a device in the place of the main program or of a
// configuration file are refused at once: "program not found", or the configuration error.
TEST_F(DamagedInputsTest, SpecialFilesInThePlaceOfStartUpFilesAreRefusedAtOnce) {
  for (const std::string& object :
       {(dir_ / "FIFO.COB").string(), (dir_ / "DIR.COB").string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(object);
    zep::test::ProgramResult r = Zeprun({object});
    EXPECT_EQ(r.exit_status, 252) << r.err;
    EXPECT_NE(r.err.find("program not found"), std::string::npos) << r.err;
  }
  const std::string program = std::string(ZEP_DAMAGED_FIXTURES) + "/damaged-segment-row.COB";
  for (const std::string& config :
       {(dir_ / "fifo.cfg").string(), (dir_ / "dir.cfg").string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(config);
    zep::test::ProgramResult r = Zeprun({program, "C=" + config});
    EXPECT_NE(r.exit_status, -1);
    EXPECT_NE(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out.find("OVERLAY"), std::string::npos);
  }
}

// A registry file that is a FIFO or a directory is refused as damaged without waiting; a store
// with a chain of keys deeper than a key path may be is refused with the line that says so.
TEST_F(DamagedInputsTest, RegistryFilesThatCannotBeReadSafelyAreRefused) {
  const fs::path machine = dir_ / "registry" / "machine.reg";
  const std::vector<std::string> export_machine{BinDir() + "/kvreg", "export", "HKLM"};
  ASSERT_EQ(::mkfifo(machine.c_str(), 0600), 0);
  zep::test::ProgramResult r = zep::test::RunProgram(export_machine, Env());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  fs::remove(machine);
  fs::create_directories(machine);
  r = zep::test::RunProgram(export_machine, Env());
  EXPECT_EQ(r.exit_status, 1);
  fs::remove(machine);

  std::string deep = "[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < 100000; ++i) deep += "\\k";
  std::ofstream(machine) << "Windows Registry Editor Version 5.00\n\n" << deep << "]\n\"v\"=\"x\"\n";
  r = zep::test::RunProgram(export_machine, Env());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("deeper than 512 keys"), std::string::npos) << r.err;
  // The deepest path allowed exports whole.
  deep = "[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < 512; ++i) deep += "\\k";
  std::ofstream(machine) << "Windows Registry Editor Version 5.00\n\n" << deep << "]\n\"v\"=\"x\"\n";
  r = zep::test::RunProgram(export_machine, Env());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find(deep + "]"), std::string::npos);
}

}  // namespace
