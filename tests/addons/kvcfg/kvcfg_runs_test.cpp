// libkvcfg.so beside the engine gives a run the configuration of zepengine.cfg beside the
// runtime (the runtime directory and product name of the call-back table), as a user installs
// it: each case copies zeprun, the engine and the add-on into a directory of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/web/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using zep::web::testing::ScratchDirectory;

struct Case {
  const char* what;
  std::optional<std::string> file;  // zepengine.cfg, none when absent
  int exitStatus;
  const char* listed;          // the add-on's line of the loaded-library list
  const char* secondListed;    // the line after it, "" for none
  bool messagesOnOutput;       // the engine's message lines went to standard output
  const char* report;          // a part of the configuration error report, "" for none
};

TEST(AutomaticConfigurationTest, TheFileBesideTheRuntimeIsTheAttachedConfiguration) {
  const std::string destination = "RUN-ATTR ERROR-MESSAGE-DESTINATION=STANDARD-INPUT-OUTPUT\n";
  const Case cases[] = {
      {"no file", std::nullopt, 0, "No Automatic Configuration File (v12.08/r13791)", "", false, ""},
      {"an empty file", std::string(), 0, "Found Automatic Configuration File (v12.08/r13791)", "", false, ""},
      {"a statement", destination, 0, "Found Automatic Configuration File (v12.08/r13791)", "", true, ""},
      {"a first-line comment", "/* site settings\n" + destination, 0, "Found Automatic Configuration File",
       "        /* site settings", true, ""},
      {"lines ended by CR LF", "RUN-ATTR ERROR-MESSAGE-DESTINATION=STANDARD-INPUT-OUTPUT\r\n", 0,
       "Found Automatic Configuration File (v12.08/r13791)", "", true, ""},
      {"a damaged statement", std::string("/* bad\nRUN-ATTR NOSUCH=1\n"), 251, "", "", false,
       "configuration error 404 at record number 1 in automatic\nconfiguration file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    ::chmod(dir.path().c_str(), 0755);
    for (const char* file : {"zeprun", "libzepengine.so", "libzep_platform.so"}) {
      fs::copy_file(zep::test::BinDir() + "/" + file, dir.File(file));
    }
    fs::copy_file(ZEP_KVCFG_LIBRARY, dir.File("libkvcfg.so"));
    if (c.file) dir.Write("zepengine.cfg", *c.file);
    const zep::test::ProgramResult r =
        zep::test::RunProgram({dir.File("zeprun"), "HELLO"},
                              {"KV_DYNAMIC_LIBRARY_TRACE=1", std::string("RUNPATH=") + ZEP_EXAMPLES});
    EXPECT_EQ(r.exit_status, c.exitStatus) << r.err;
    const std::string all = r.out + r.err;
    if (*c.listed != '\0') {
      const std::string line = std::string("    %EXEDIR%/libkvcfg.so - ") + c.listed + "\n" + c.secondListed;
      EXPECT_THAT(all, HasSubstr(line));
    }
    if (*c.report != '\0') {
      EXPECT_THAT(r.err, HasSubstr(c.report));
    }
    if (c.exitStatus == 0) {
      EXPECT_THAT(r.out, HasSubstr("HELLO, WORLD\n"));
      const std::string completion = "ZEP Service complete at line 000009 in program HELLO";
      EXPECT_THAT(c.messagesOnOutput ? r.out : r.err, HasSubstr(completion)) << r.out;
      EXPECT_THAT(c.messagesOnOutput ? r.err : r.out, Not(HasSubstr(completion)));
    }
  }
}

// A configuration file named on the command line (C=) replaces the attached one.
TEST(AutomaticConfigurationTest, AConfigurationNamedOnTheCommandLineReplacesIt) {
  ScratchDirectory dir;
  ::chmod(dir.path().c_str(), 0755);
  for (const char* file : {"zeprun", "libzepengine.so", "libzep_platform.so"}) {
    fs::copy_file(zep::test::BinDir() + "/" + file, dir.File(file));
  }
  fs::copy_file(ZEP_KVCFG_LIBRARY, dir.File("libkvcfg.so"));
  dir.Write("zepengine.cfg", "RUN-ATTR NOSUCH=1\n");
  const std::string given = dir.Write("given.cfg", "RUN-ATTR ERROR-MESSAGE-DESTINATION=STANDARD-INPUT-OUTPUT\n");
  const zep::test::ProgramResult r =
      zep::test::RunProgram({dir.File("zeprun"), "HELLO", "C=" + given}, {std::string("RUNPATH=") + ZEP_EXAMPLES});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("ZEP Service complete at line 000009 in program HELLO"));
}

}  // namespace
