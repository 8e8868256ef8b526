// COBOL programs call the windowing entry points through the engine, the bridge add-on and
// the runtime's GUI thread, as a windowed application does. Without a display the runtime's
// message boxes are answered and written to standard error ("CAPTION: TEXT").
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tests/web/scratch_directory.h"

namespace {

using zep::test::BinDir;
using zep::test::DisplayedLines;
using zep::test::ProgramResult;
using zep::test::RunProgram;
using zep::web::testing::ReadFile;
using zep::web::testing::ScratchDirectory;

std::string Program(const std::string& name) { return std::string(ZEP_KAZ_PROGRAMS) + "/" + name + ".cob"; }

ProgramResult RunZeprun(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
  std::vector<std::string> argv{BinDir() + "/zeprun"};
  argv.insert(argv.end(), args.begin(), args.end());
  env.push_back("KV_LIBRARY_SUBDIR=KAZ");
  env.push_back(std::string("LSAN_OPTIONS=suppressions=") + ZEP_LSAN_SUPPRESSIONS);
  return RunProgram(argv, env);
}

// A settings file of its own for a run, so that no kazrt.ini beside the library is read.
std::string Settings(const ScratchDirectory& dir, const std::string& text) { return dir.Write("kazrt.ini", text); }

TEST(WindowingRuns, VersionNoOpAndStripTrailingAnswer) {
  ScratchDirectory dir;
  ProgramResult r = RunZeprun({Program("KAZVER")}, {"KAZ_RUNTIME_INI_PATH=" + Settings(dir, "")});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // "12.08" into the 8-character item (blank-filled), argument 1 = 0; NoOp writes nothing.
  EXPECT_EQ(DisplayedLines(r.out),
            (std::vector<std::string>{"VERSION [", "12.08", "] RC", "0000000000", "NOOP RC", "0000000005", "END"}));
  EXPECT_EQ(r.err.find("KAZ Runtime"), std::string::npos) << r.err;
}

TEST(WindowingRuns, ArgumentErrorsShowTheFatalBoxAndEndTheCall) {
  ScratchDirectory dir;
  std::string ini = Settings(dir, "");
  struct Case {
    const char* program;
    const char* text;
    const char* entry;
    const char* form = "";  // the last known form name
  } cases[] = {
      {"KAZARGS", "2 arguments needed, only 1 supplied", "KAZ function Version"},
      {"KAZKIND", "Argument number 1 is improperly declared.\n  It should be numeric", "KAZ function SetStripTrailing"},
      {"KAZMSGSZ", "GetMessage WIN-MSG-WS has wrong size", "KAZ function GetMessage"},
      {"KAZPAYSZ", "Argument number 4 is improperly declared.\n  It should be 309 bytes long",
       "KAZ function GetMessage"},
      {"KAZMULTR", "Argument number 4 is improperly declared.\n  It should be 799992 bytes long",
       "KAZ function AddMultipleStrings", "<Unknown>"},
      {"KAZPEEK", "TavCom is not available in this runtime yet", "KAZ function TavCom"},
  };
  for (const Case& c : cases) {
    ProgramResult r = RunZeprun({Program(c.program)}, {"KAZ_RUNTIME_INI_PATH=" + ini});
    std::string box = std::string("KAZ Runtime Fatal Error: ") + c.text + ".\n\nDetected in " + c.entry +
                      "\nLast known Form/Control name - " + c.form + "/<Unknown>.";
    EXPECT_NE(r.err.find(box), std::string::npos) << c.program << "\n" << r.err;
    // The entry's result 1 ends the run before the next statement.
    EXPECT_EQ(r.out.find("AFTER"), std::string::npos) << c.program;
    EXPECT_NE(r.exit_status, 0) << c.program;
  }
}

TEST(WindowingRuns, AProgramMakesFillsAndDestroysItsWindow) {
  ScratchDirectory dir;
  ProgramResult r = RunZeprun({Program("KAZWIN")}, {"KAZ_RUNTIME_INI_PATH=" + Settings(dir, "[KAZRT]\nUseOemConversion=TRUE\n")});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Two strings in the list box; the edit box's text (9 characters) read back by WM_GETTEXT;
  // the list box is type 8, "List Box" (8 characters); the box answers its one button (IDOK);
  // the window goes with its children.
  EXPECT_EQ(DisplayedLines(r.out),
            (std::vector<std::string>{"COUNT", "0000000002", "TEXT [", "Two pears", "]", "0000000009", "TYPE [",
                                      "List Box", "]", "0008", "", "0000000008", "BOX", "0000000001", "DESTROY",
                                      "0000000001"}));
  EXPECT_NE(r.err.find("Fruit: Two fruits are in the list"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("KAZ Runtime"), std::string::npos) << r.err;
}

// A program that opens the order-entry form (along RUNPATH), driven by the input script
// run.script of the directory, in development mode.
ProgramResult RunWithScript(const ScratchDirectory& dir, const std::string& program) {
  return RunZeprun({Program(program)}, {"KAZ_RUNTIME_INI_PATH=" + Settings(dir, "[KAZRT]\nDevelopmentMode=TRUE\n"),
                                        "RUNPATH=" + BinDir() + "/../examples",
                                        "ZEP_WINDOW_SCRIPT=" + dir.File("run.script"), "ZEP_WINDOW_PRESENTER=none"});
}

// The width and height a PNG's header gives.
std::pair<uint32_t, uint32_t> PictureSize(const std::string& png) {
  auto word = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) | static_cast<uint8_t>(png[at + 3]);
  };
  return png.size() >= 24 ? std::pair{word(16), word(20)} : std::pair{0u, 0u};
}

TEST(WindowingRuns, TheInputBoxTakesTheAnswerOrLeavesTheTextAsItWas) {
  ScratchDirectory dir;
  // The first box takes its initial text and two more words and Enter; the second is left
  // with Escape after typing; the third, placed and sized by the program, is answered with
  // its renamed accepting button (client point of the button at the box's top right).
  dir.Write("run.script",
            "waitwindow \"First customer\"\n"
            "key VK_END\n"
            "type  SMITH\n"
            "key VK_RETURN\n"
            "waitwindow \"Second customer\"\n"
            "type XYZ\n"
            "key VK_ESCAPE\n"
            "waitwindow \"Third customer\"\n"
            "type BOB\n"
            "snapshot \"Third customer\" third.png\n"
            "clickwin \"Third customer\" 250 20\n");
  ProgramResult r = RunWithScript(dir, "KAZINBOX");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  std::vector<std::string> lines = DisplayedLines(r.out);
  // A handle that names no form answers 0 and leaves the text; a cancelled box the same.
  EXPECT_EQ(lines, (std::vector<std::string>{"NO FORM", "0000000000", " [", "ANNA", "]", "FORM", lines.at(6),
                                             "FIRST", "0000000001", " [", "ANNA SMITH", "]", "SECOND", "0000000000",
                                             " [", "KEEP ME", "]", "THIRD", "0000000001", " [", "BOB", "]"}));
  EXPECT_NE(r.err.find("KAZ Runtime Developer Error: Invalid form handle.\n\nDetected in KAZ function InputBox"),
            std::string::npos)
      << r.err;
  // The third box has the outer size the program gave it.
  std::string picture = ReadFile(dir.File("third.png"));
  EXPECT_EQ(PictureSize(picture), (std::pair<uint32_t, uint32_t>{320, 140}));
  if (const char* keep = std::getenv("ZEP_KAZ_PICTURES")) zep::test::WriteFile(std::string(keep) + "/input-box.png", picture);
}

TEST(WindowingRuns, AProgramChangesTheItemsAndLayoutOfItsFormsControls) {
  ScratchDirectory dir;
  dir.Write("run.script",
            "waitwindow \"Items done\"\n"
            "snapshot \"Items done\" items.png\n"
            "close \"Items done\"\n");
  ProgramResult r = RunWithScript(dir, "KAZITEMS");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // Status 0 done, 1 refused. The list (Apples, Pears, Plums) gets Figs at its end and Kiwis
  // at the top, loses item 1 (Apples); item 9 does not exist. The combo box is cleared and
  // gets three strings at 0, 1 and 2; a count of 0 adds nothing. Edit boxes take no items.
  // GetNum: "42" is 42; "12A" stores 12 and answers 1; "1,234.5" (separator and point both
  // valid characters) is 1234.5. The texts of the form definition come back.
  EXPECT_EQ(DisplayedLines(r.out),
            (std::vector<std::string>{
                "ADD", "0000000000", "INSERT", "0000000000", "REMOVE", "0000000000", "REMOVE 9", "0000000001",
                "LIST COUNT", "0000000004", "LIST FIRST [", "Kiwis", "]", "LIST SECOND [", "Pears", "]", "CLEAR",
                "0000000000", "COMBO COUNT", "0000000000", "MULTIPLE", "0000000000", "", "0000", "", "0001", "",
                "0002", "COMBO SECOND [", "Sea", "]", "MULTIPLE NONE", "0000000000", "ADD TO EDIT", "0000000001",
                "CLEAR EDIT", "0000000001", "NUM", "0000000000", "", "000420", "NUM BAD", "0000000001", "",
                "000120", "NUM SEP", "0000000000", "", "012345", "NUM NONE", "0000000001", "INIT [", "Customer",
                "]", "INIT ALL [", "Deliver by", "]", "INIT CUST", "0000000000", "MOVE", "0000000000", "MOVE NONE",
                "0000000001", "REFRESH", "0000000000", "CLOSED"}));
  const std::string wrongClass = "KAZ Runtime Developer Error: Argument 1 must a handle of a Combo box or a List box.";
  EXPECT_NE(r.err.find(wrongClass + "\n\nDetected in KAZ function AddItem"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(wrongClass + "\n\nDetected in KAZ function Clear"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Invalid window handle.\n\nDetected in Internal function StdMove"), std::string::npos) << r.err;
  // The picture shows the list's four items and the moved OK button.
  std::string picture = ReadFile(dir.File("items.png"));
  EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
  if (const char* keep = std::getenv("ZEP_KAZ_PICTURES")) zep::test::WriteFile(std::string(keep) + "/items.png", picture);
}

TEST(WindowingRuns, AProgramReadsAndSetsPropertiesByName) {
  ScratchDirectory dir;
  dir.Write("run.script",
            "waitwindow \"Properties done\"\n"
            "snapshot \"Properties done\" props.png\n"
            "close \"Properties done\"\n");
  ProgramResult r = RunWithScript(dir, "KAZPROPS");
  // Two pairs on the label: the caption is set, CurSel is refused, and the last pair's status
  // stands. The array form sets the label's caption from an 8-character text and the list's
  // selection from an 8-byte binary 2. A handle type "XX" ends the run with the Fatal box.
  EXPECT_EQ(DisplayedLines(r.out),
            (std::vector<std::string>{"SET", "0000000001", "CAPTION", "0000000000", " [", "Buyer", "]", "CURSEL",
                                      "0000000000", "", "0001", "ARRAY", "0000000000", "CAPTION", "0000000000", " [",
                                      "Customer", "]", "CURSEL", "0000000000", "", "0002", "CLOSED"}))
      << r.err;
  EXPECT_NE(r.err.find("The property \"CurSel\" is invalid or cannot be set at runtime.\n\nDetected in Internal "
                       "function STDSetProp\nLast known Form/Control name - Order entry/LBL-CUST."),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("KAZ Runtime Fatal Error: Handle type for control 1 is not 'AX' or 'SC'.\n\nDetected in KAZ "
                       "function MultiControlSetProp"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.exit_status, 0);
  std::string picture = ReadFile(dir.File("props.png"));
  EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
  if (const char* keep = std::getenv("ZEP_KAZ_PICTURES")) zep::test::WriteFile(std::string(keep) + "/props.png", picture);
}

TEST(WindowingRuns, PeekMessageWithAnEmptyQueueAnswersZero) {
  ScratchDirectory dir;
  ProgramResult r = RunZeprun({Program("KAZPEEK")}, {"KAZ_RUNTIME_INI_PATH=" + Settings(dir, "")});
  std::vector<std::string> lines = DisplayedLines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out << r.err;
  EXPECT_EQ(lines[0], "PEEK");
  EXPECT_EQ(lines[1], "0000000000");
}

TEST(WindowingRuns, CharacterSetOfTheRunAgainstUseOemConversion) {
  ScratchDirectory dir;
  const char* mismatch = "KAZ Runtime Developer Error: UseOemConversion setting does not match the Cobol runtime's "
                         "native character set!\nContinuing execution assuming the Cobol runtime is ";
  struct Case {
    const char* switchText;
    const char* settings;
    const char* expected;  // null: no box
  } cases[] = {
      {"/CS_ANSI", "[KAZRT]\nDevelopmentMode=TRUE\nUseOemConversion=TRUE\n", "ANSI"},
      {"/CS_OEM", "[KAZRT]\nDevelopmentMode=TRUE\nUseOemConversion=FALSE\n", "OEM"},
      {"/CS_ANSI", "[KAZRT]\nDevelopmentMode=FALSE\nUseOemConversion=TRUE\n", nullptr},  // boxes of development mode only
      {"/CS_OEM", "[KAZRT]\nDevelopmentMode=TRUE\nUseOemConversion=TRUE\n", nullptr},
      {"/CS_ANSI", "[KAZRT]\nDevelopmentMode=T\n", nullptr},
  };
  for (const Case& c : cases) {
    ProgramResult r = RunZeprun({c.switchText, Program("KAZVER")}, {"KAZ_RUNTIME_INI_PATH=" + Settings(dir, c.settings)});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    if (c.expected != nullptr) {
      EXPECT_NE(r.err.find(std::string(mismatch) + c.expected + ".\n\nDetected in "), std::string::npos)
          << c.switchText << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err.find("KAZ Runtime"), std::string::npos) << c.switchText << " " << c.settings << "\n" << r.err;
    }
  }
  ProgramResult none = RunZeprun({"/CS_NONE", Program("KAZVER")},
                           {"KAZ_RUNTIME_INI_PATH=" + Settings(dir, "[KAZRT]\nDevelopmentMode=TRUE\n")});
  EXPECT_NE(none.err.find("The Cobol runtime's native character set is undetermined (NONE)!\nContinuing execution "
                          "assuming the Cobol runtime is OEM."),
            std::string::npos)
      << none.err;
}

TEST(WindowingRuns, TheLogWritesItsLinesAndArgumentDumps) {
  ScratchDirectory dir;
  std::string log = dir.File("kazrt.log");
  std::string ini = Settings(dir, "[KAZRT]\nLogFile=" + log + "\nLogLevel=2\n");
  ProgramResult r = RunZeprun({Program("KAZVER")}, {"KAZ_RUNTIME_INI_PATH=" + ini});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string text = ReadFile(log);
  const std::string time = "[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}";
  const std::string date = "[0-9]{2} [A-Z][a-z]+ [0-9]{4}";
  const std::string ptr = "[0-9A-F]{8,16}";
  std::string expected =
      "=====\r\nKaz Runtime log started at " + time + " on " + date + "\\.\r\n" +
      time + " KAZ function Version entry\r\n" +
      "  Calling Arguments: Name=\"KF0A7\", Args= 2, Initial=0\r\n" +
      "    Arg # 1 Ptr=" + ptr + " Size=   10 Type= 1 NSU  Digits= 10 Scale=  0\r\n" +
      "      Value = 7\r\n" +
      "    Arg # 2 Ptr=" + ptr + " Size=    8 Type=16 ANS  Digits=  0 Scale=  0\r\n" +
      "      Value = \"xxxxxxxx\"\n" +
      time + " KAZ function NoOp entry\r\n" +
      "  Calling Arguments: Name=\"KF0B8\", Args= 3, Initial=0\r\n" +
      "    Arg # 1 Ptr=" + ptr + " Size=   10 Type= 1 NSU  Digits= 10 Scale=  0\r\n" +
      "      Value = 5\r\n" +
      "    Arg # 2 Ptr=" + ptr + " Size=    8 Type=16 ANS  Digits=  0 Scale=  0\r\n" +
      "      Value = \"12.08\"\n" +
      "    Arg # 3 Ptr=" + ptr + " Size=    4 Type= 3 NTC  Digits=  4 Scale=  0\r\n" +
      "      Value = 0\r\n" +
      time + " KAZ function NoOp entry\r\n" +
      "  Calling Arguments: Name=\"KFTC0\", Args= 0, Initial=0\r\n" +
      time + " KAZ function SetStripTrailing entry\r\n" +
      "  Calling Arguments: Name=\"KF0D8\", Args= 1, Initial=0\r\n" +
      "    Arg # 1 Ptr=" + ptr + " Size=    4 Type= 3 NTC  Digits=  4 Scale=  0\r\n" +
      "      Value = 0\r\n" +
      time + " KAZ function SetStripTrailing entry\r\n" +
      "  Calling Arguments: Name=\"KF0D8\", Args= 1, Initial=-1\r\n" +
      "    Arg # 1 Ptr=" + ptr + " Size=    4 Type= 3 NTC  Digits=  4 Scale=  0\r\n" +
      "      Value = 1\r\n" +
      "Kaz Runtime log ended at " + time + " on " + date + "\\.\r\n=====\r\n";
  EXPECT_TRUE(std::regex_match(text, std::regex(expected))) << text;

  // Level 1: one line per call and no dumps; a log that cannot be opened stays silent.
  std::remove(log.c_str());
  ini = Settings(dir, "[KAZRT]\nLogFile=" + log + "\nLogLevel=1\n");
  r = RunZeprun({Program("KAZVER")}, {"KAZ_RUNTIME_INI_PATH=" + ini});
  text = ReadFile(log);
  EXPECT_NE(text.find(" KAZ function Version entry\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Calling Arguments"), std::string::npos);
  ini = Settings(dir, "[KAZRT]\nLogFile=" + dir.File("no/such/dir/kazrt.log") + "\nLogLevel=2\nDevelopmentMode=TRUE\n");
  r = RunZeprun({Program("KAZVER")}, {"KAZ_RUNTIME_INI_PATH=" + ini});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.err.find("KAZ Runtime Developer Error: Cannot open the log file; could be read-only or open by another "
                       "KAZ runtime."),
            std::string::npos)
      << r.err;
}

}  // namespace
