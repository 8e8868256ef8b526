// Assembled programs that print through zeprun: a report written to a printer file comes out
// as a PDF with its pages, lines and font; the P$ routines draw where their arguments say and
// fill their records; raw printers deliver the bytes unchanged; failures reach FILE STATUS.
// A local CUPS queue is used only where cupsd runs here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/print/pdf_probe.h"
#include "tests/support/run_program.h"
#include "tests/support/in_scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// Fontconfig keeps its font caches for the life of a sanitized zeprun.
const std::string kLeakOptions = std::string("LSAN_OPTIONS=suppressions=") + ZEP_PRINT_SOURCE + "/lsan.supp";

using zep::test::BinDir;

class PrintProgramTest : public zep::test::InScratchDirectory {
 protected:
  PrintProgramTest() : InScratchDirectory("print") {}
  void SetUp() override {
    if (!zep::test::HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils is not installed";
    InScratchDirectory::SetUp();
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  std::string Bytes(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  zep::test::ProgramResult Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{BinDir() + "/zeprun"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return zep::test::RunProgram(argv, {std::string("RUNPATH=") + ZEP_PRINT_PROGRAMS, kLeakOptions});
  }
  static std::vector<std::string> Lines(const std::string& out) { return zep::test::DisplayedLines(out); }
};

TEST_F(PrintProgramTest, AReportOnAPrinterFileComesOutAsPdfPages) {
  Write("print.cfg", "DEFINE-DEVICE DEVICE=REPORT PATH=\"report.pdf,\"\n");
  zep::test::ProgramResult r = Run({"REPORT", "C=print.cfg"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"OPEN  00", "WRITE 00", "CLOSE 00"}));
  std::vector<zep::test::PdfPage> pages = zep::test::ReadPdfPages((dir_ / "report.pdf").string());
  ASSERT_EQ(pages.size(), 3u);
  // 66 lines of 1/6 inch fill the first Letter page; the line numbers stand 5 characters of
  // 1/10 inch from the left edge.
  for (const auto& page : pages) {
    EXPECT_NEAR(page.width, 612, 0.5);
    EXPECT_NEAR(page.height, 792, 0.5);
  }
  const zep::test::PdfWord* first = zep::test::FindWord(pages[0], "01");
  const zep::test::PdfWord* last = zep::test::FindWord(pages[0], "66");
  ASSERT_TRUE(first && last);
  EXPECT_NEAR(last->yMin - first->yMin, 65 * 12, 0.5);
  EXPECT_NEAR(first->xMin, 5 * 7.2, 1.0);  // the glyph's box starts a little right of its cell
  EXPECT_EQ(zep::test::FindWord(pages[0], "67"), nullptr);
  ASSERT_NE(zep::test::FindWord(pages[1], "67"), nullptr);
  EXPECT_NEAR(zep::test::FindWord(pages[1], "67")->yMin, first->yMin, 0.1);
  ASSERT_NE(zep::test::FindWord(pages[1], "70"), nullptr);
  ASSERT_NE(zep::test::FindWord(pages[2], "SUMMARY"), nullptr);
  EXPECT_NEAR(zep::test::FindWord(pages[2], "SUMMARY")->yMin, first->yMin, 0.1);
  EXPECT_NE(zep::test::CommandOutput("pdffonts report.pdf").find("LiberationMono"), std::string::npos);
}

TEST_F(PrintProgramTest, APrinterThatCannotBeOpenedFailsTheOpen) {
  Write("print.cfg", "DEFINE-DEVICE DEVICE=REPORT PATH=\"no/such/dir/report.pdf,\"\n");
  zep::test::ProgramResult r = Run({"REPORT", "C=print.cfg"});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.err.find("I/O error 30, MS-Windows error 1801 on REPORT file REPORT."), std::string::npos) << r.err;
  // A symbolic link in the printer file's place is not followed: the file it names is kept.
  std::ofstream(dir_ / "victim.txt") << "keep";
  fs::create_symlink(dir_ / "victim.txt", dir_ / "report.pdf");
  Write("print.cfg", "DEFINE-DEVICE DEVICE=REPORT PATH=\"report.pdf,\"\n");
  r = Run({"REPORT", "C=print.cfg"});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.err.find("I/O error 30"), std::string::npos) << r.err;
  std::ifstream victim(dir_ / "victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
}

TEST_F(PrintProgramTest, PrinterRoutinesDrawWhereTheirArgumentsSayAndReportThePrinter) {
  Write("print.cfg", "DEFINE-DEVICE DEVICE=PAGE PATH=\"draw.pdf,\"\n");
  zep::test::ProgramResult r = Run({"PDRAW", "C=print.cfg"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // 2.5 cm and 1 cm at 300 pixels per inch (truncated), the position in inches, the default
  // font's metrics, its face, the resolution, slot 1, and the device definition.
  EXPECT_EQ(Lines(r.out),
            (std::vector<std::string>{"0000000295", "0000000118", "POS  1.50  2.00", "0000000050", "0000000030",
                                      "Liberation Mono", "0000000300", "01", "1", "draw.pdf", "N", "00"}));
  std::vector<zep::test::PdfPage> pages = zep::test::ReadPdfPages((dir_ / "draw.pdf").string());
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_NE(zep::test::FindWord(pages[0], "HEADING"), nullptr);
  const zep::test::PdfWord* total = zep::test::FindWord(pages[0], "Total");
  ASSERT_NE(total, nullptr);
  EXPECT_NEAR(total->xMin, 72, 1.0);  // one inch from the margins, on the baseline there
  EXPECT_LT(total->yMin, 72);
  EXPECT_GT(total->yMax, 72);
  // At the device's 300 pixels per inch: the frame around Total stands a quarter character (7
  // pixels) left of the text; the 1-inch box at 3 inches is filled with black lightened by 75
  // percent (191) inside a black outline.
  zep::test::GreyImage page = zep::test::RenderPage((dir_ / "draw.pdf").string(), 1, 300);
  ASSERT_EQ(page.width, 2550);
  EXPECT_LT(page.At(293, 290), 100);
  EXPECT_GT(page.At(285, 290), 250);
  EXPECT_NEAR(page.At(1050, 1050), 191, 1);
  EXPECT_LT(page.At(900, 1050), 100);
  EXPECT_GT(page.At(890, 1050), 250);
}

TEST_F(PrintProgramTest, RejectedPrinterRoutinesEndTheRunWithTheirError) {
  Write("print.cfg", "DEFINE-DEVICE DEVICE=PAGE PATH=\"errors.pdf,\"\n");
  const struct {
    const char* number;
    const char* text;
  } cases[] = {
      {"01", "Error: Lines-Per-Inch must be between 0 and 255.\nCalled from \"PERROR\" at 40:1."},
      {"02", "Error in number of arguments.\nCalled from \"PERROR\" at 40:1."},
      {"03", "Receiving field too small, need at least PIC 9(2)V9(2).\nIn Float to COBOL conversion."},
      {"04", "Error: Illegal value for Blue parameter.\nCalled from \"PERROR\" at 40:1."},
      {"05", "Error: Device command failed.\nCommand requires the printer to be open!"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{BinDir() + "/zeprun", "PERROR", "C=print.cfg"};
    zep::test::ProgramResult r = zep::test::RunProgram(
        argv,
        {std::string("RUNPATH=") + ZEP_PRINT_PROGRAMS, std::string("ZEP_CASE=") + c.number, "KV_DEVELOPMENT_MODE=Y"});
    EXPECT_EQ(r.exit_status, 1) << c.number << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.number << "\n" << r.err;
    EXPECT_EQ(r.out.find("AFTER"), std::string::npos) << c.number;
    if (std::string(c.number) != "05") {
      EXPECT_NE(r.out.find("BEFORE"), std::string::npos) << c.number;
    }
  }
}

TEST_F(PrintProgramTest, ARawPrinterTakesTheRecordBytesUnchanged) {
  Write("print.cfg", "DEFINE-DEVICE DEVICE=RAWP PATH=\"raw.prn,\" RAW=YES\n");
  zep::test::ProgramResult r = Run({"RAWPRINT", "C=print.cfg"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(Lines(r.out), std::vector<std::string>{"00"});
  EXPECT_EQ(Bytes("raw.prn"),
            "\x1b"
            "ELINE ONE\r\n\fLINE TWO\r");
}

// P$SetDialog's record gives every printer-mode value, whether its flag is marked or not; the
// marked flags alone become the mode's fields. P$GetDialog's record gives all of them back.
TEST_F(PrintProgramTest, ADialogRecordSetsEveryPrinterModeValue) {
  zep::test::ProgramResult r = Run({"PDIALOG"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"ORIENT 2 PAPER 9", "NAME ZEPDEV", "FLAGS YNNNNNNNNNNNNNNNN"}));
}

// A print server of its own for the test: cupsd on a socket in the scratch directory, with a
// raw queue ZEPTEST. Skipped where cupsd is not installed or does not start here.
class CupsQueueTest : public PrintProgramTest {
 protected:
  void SetUp() override {
    PrintProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!zep::test::HaveTool("cupsd") || !zep::test::HaveTool("lpadmin") || !zep::test::HaveTool("lpstat"))
      GTEST_SKIP() << "cupsd, lpadmin or lpstat is not installed (Debian packages cups-daemon, cups-client)";
    const std::string d = dir_.string();
    for (const char* sub : {"etc", "spool", "cache", "state", "log", "tmp"}) fs::create_directories(dir_ / sub);
    Write("etc/cupsd.conf", "Listen " + d +
                                "/cups.sock\nLogLevel warn\n<Location />\n  Order allow,deny\n"
                                "  Allow all\n</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                "  </Limit>\n</Policy>\n");
    Write("etc/cups-files.conf", "ServerRoot " + d + "/etc\nRequestRoot " + d + "/spool\nCacheDir " + d +
                                     "/cache\nStateDir " + d + "/state\nTempDir " + d + "/tmp\nErrorLog " + d +
                                     "/log/error_log\nAccessLog " + d + "/log/access_log\nFileDevice Yes\n");
    fs::permissions(dir_, fs::perms::all);
    for (const char* sub : {"spool", "cache", "state", "log", "tmp"}) fs::permissions(dir_ / sub, fs::perms::all);
    server_ = fork();
    if (server_ == 0) {
      execlp("cupsd", "cupsd", "-f", "-c", (d + "/etc/cupsd.conf").c_str(), "-s", (d + "/etc/cups-files.conf").c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    socket_ = d + "/cups.sock";
    for (int i = 0; i < 100 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(socket_)) GTEST_SKIP() << "cupsd does not start on this machine";
    if (Tool("lpadmin -p ZEPTEST -E -v file:///dev/null") != 0 || Tool("cupsaccept ZEPTEST") != 0)
      GTEST_SKIP() << "the print server refuses a queue on this machine";
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    PrintProgramTest::TearDown();
  }
  int Tool(const std::string& command) {
    return std::system(("CUPS_SERVER='" + socket_ + "' " + command + " >/dev/null 2>&1").c_str());
  }
  std::string ToolOutput(const std::string& command) {
    return zep::test::CommandOutput("CUPS_SERVER='" + socket_ + "' " + command + " 2>/dev/null");
  }
  zep::test::ProgramResult RunQueued(const std::string& program) {
    return zep::test::RunProgram(
        {BinDir() + "/zeprun", program, "C=print.cfg"},
        {std::string("RUNPATH=") + ZEP_PRINT_PROGRAMS, "CUPS_SERVER=" + socket_, kLeakOptions});
  }
  pid_t server_ = -1;
  std::string socket_;
};

TEST_F(CupsQueueTest, AReportBecomesAPdfJobOfTheQueueAndARefusingQueueFailsTheOpen) {
  Write("print.cfg", "DEFINE-DEVICE DEVICE=REPORT PATH=\"ZEPTEST,\"\n");
  zep::test::ProgramResult r = RunQueued("REPORT");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"OPEN  00", "WRITE 00", "CLOSE 00"}));
  EXPECT_NE(ToolOutput("lpstat -W all -o").find("ZEPTEST-1"), std::string::npos);
  // The job's document, as the queue keeps it: the report's three pages.
  std::string document;
  for (const auto& entry : fs::directory_iterator(dir_ / "spool"))
    if (entry.path().filename().string().rfind("d00001", 0) == 0) document = entry.path().string();
  ASSERT_FALSE(document.empty());
  EXPECT_EQ(zep::test::ReadPdfPages(document).size(), 3u);
  ASSERT_EQ(Tool("cupsreject ZEPTEST"), 0);
  r = RunQueued("REPORT");
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.err.find("I/O error 30, MS-Windows error 1801 on REPORT file REPORT."), std::string::npos) << r.err;
}

// Two printer files open at once on two queues: each queue's job holds its own file's text
// and nothing of the other's, both CLOSEs answer 00, and the printer information read while
// both are open names the current printer and leaves its job whole.
TEST_F(CupsQueueTest, TwoPrinterFilesOpenAtOnceKeepTheirOwnJobs) {
  ASSERT_EQ(Tool("lpadmin -p ZEPTWO -E -v file:///dev/null"), 0);
  ASSERT_EQ(Tool("cupsaccept ZEPTWO"), 0);
  Write("print.cfg", "DEFINE-DEVICE DEVICE=FIRST PATH=\"ZEPTEST,\"\nDEFINE-DEVICE DEVICE=SECOND PATH=\"ZEPTWO,\"\n");
  zep::test::ProgramResult r = RunQueued("TWOQUEUE");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(Lines(r.out),
            (std::vector<std::string>{"OPEN FIRST  00", "OPEN SECOND 00", "WRITE FIRST 00", "WRITE SECOND00",
                                      "PRINTER ZEPTWO", "CLOSE FIRST 00", "CLOSE SECOND00"}));
  // The queues' jobs, by the queue that holds each: job 1 on ZEPTEST, job 2 on ZEPTWO.
  const std::string jobs = ToolOutput("lpstat -W all -o");
  EXPECT_NE(jobs.find("ZEPTEST-1"), std::string::npos) << jobs;
  EXPECT_NE(jobs.find("ZEPTWO-2"), std::string::npos) << jobs;
  auto documentText = [&](const char* prefix) {
    for (const auto& entry : fs::directory_iterator(dir_ / "spool")) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) {
        return zep::test::CommandOutput("pdftotext '" + entry.path().string() + "' - 2>/dev/null");
      }
    }
    return std::string("(no document)");
  };
  const std::string first = documentText("d00001");
  const std::string second = documentText("d00002");
  EXPECT_NE(first.find("TEXT OF FIRST"), std::string::npos) << first;
  EXPECT_EQ(first.find("TEXT OF SECOND"), std::string::npos) << first;
  EXPECT_NE(second.find("TEXT OF SECOND"), std::string::npos) << second;
  EXPECT_EQ(second.find("TEXT OF FIRST"), std::string::npos) << second;
}

}  // namespace
