// The order-entry example as a person uses it: zeprun runs the assembled COBOL program, which
// opens its form from orders.kfd along RUNPATH and loops on GetMessage; the window layer's
// input script types into the form, clicks its buttons and closes it; the program's output
// says what it received. The snapshot the script takes is kept (ZEP_KAZ_PICTURES).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace {

using zep::test::BinDir;
using zep::test::DisplayedLines;
using zep::test::ProgramResult;
using zep::test::ReadFile;
using zep::test::RunProgram;
using zep::test::ScratchDirectory;

TEST(FormRuns, TheOrderEntryProgramHandlesClicksThroughGetMessage) {
  ScratchDirectory dir;
  // Client points of the form (its layout is the fixture builder's order-entry form).
  dir.Write("run.script",
            "waitwindow \"Order entry\"\n"
            "clickwin \"Order entry\" 200 21\n"  // the customer box
            "type ANNA SMITH\n"
            "clickwin \"Order entry\" 270 243\n"  // OK
            "clickwin \"Order entry\" 270 243\n"  // OK again
            "clickwin \"Order entry\" 360 243\n"  // Cancel
            "clickwin \"Order entry\" 60 150\n"   // Gift wrap off
            "snapshot \"Order entry\" order-entry.png\n"
            "close \"Order entry\"\n");
  std::string ini = dir.Write("kazrt.ini", "");
  std::vector<std::string> env{"KV_LIBRARY_SUBDIR=KAZ",
                               "RUNPATH=" + BinDir() + "/../examples",
                               "ZEP_WINDOW_SCRIPT=" + dir.File("run.script"),
                               "ZEP_WINDOW_PRESENTER=none",
                               "KAZ_RUNTIME_INI_PATH=" + ini,
                               std::string("LSAN_OPTIONS=suppressions=") + ZEP_LSAN_SUPPRESSIONS};
  ProgramResult r = RunProgram({BinDir() + "/zeprun", BinDir() + "/../examples/ORDERS.cob"}, env);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(DisplayedLines(r.out), (std::vector<std::string>{"FORM OPEN", "ORDER PLACED", "0001", "ORDER PLACED",
                                                             "0002", "CANCELLED", "CLOSED", "ORDERS", "0002"}))
      << r.out;
  EXPECT_EQ(r.err.find("KAZ Runtime"), std::string::npos) << r.err;  // no box
  std::string picture = ReadFile(dir.File("order-entry.png"));
  EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
  if (const char* keep = std::getenv("ZEP_KAZ_PICTURES")) {
    zep::test::WriteFile(std::string(keep) + "/order-entry-run.png", picture);
  }
}

}  // namespace
