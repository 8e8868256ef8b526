// The printer device in-process: printers opened on PDF files, records written through
// WriteDC with their control characters and escape sequences, the device commands, raw mode
// and the failures of a job; the PDFs are read back with Poppler's tools (300 pixels per inch
// on the device are 0.24 points in the PDF).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/thin_client.h"
#include "engine/files/os/os_file.h"
#include "engine/print/printer_device.h"
#include "tests/engine/print/pdf_probe.h"
#include "tests/support/scratch_directory.h"

// Fontconfig keeps its font caches for the life of the process.
// The leak checker reads this hook from the executable: it must be visible.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace zep::engine {
namespace {

namespace fs = std::filesystem;
constexpr double kPt = 72.0 / 300;  // points per device pixel
constexpr uint32_t kEscapes = kDeviceFlagDefined | kDeviceFlagEscapes;

class PrinterDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("pdftotext") || !test::HaveTool("pdftoppm")) GTEST_SKIP() << "poppler-utils is not installed";
    ASSERT_FALSE(scratch_.path().empty());
    ResetPrinterDevices();
  }
  void TearDown() override {
    ResetPrinterDevices();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  uint32_t Open(const std::string& name, uint32_t flags = kEscapes) {
    uint32_t handle = 0;
    uint8_t deviceClass = 0;
    EXPECT_EQ(OsOpenPrinterDevice(Path(name) + ",", flags, 4, &handle, &deviceClass), 1) << TakeText();
    EXPECT_EQ(deviceClass, kDeviceClassPrinter);
    return handle;
  }
  static uint8_t Write(uint32_t handle, std::string text, uint8_t positioned = 0) {
    uint16_t length = static_cast<uint16_t>(text.size());
    return WriteDC(handle, reinterpret_cast<uint8_t*>(text.data()), &length, kDeviceClassPrinter, positioned);
  }
  static std::string TakeText() {
    const char* text = TakeDeviceErrorText();
    return text ? text : "";
  }
  static uint8_t Command(int32_t code, DeviceRequest* r) { return ExecuteDeviceCommand(code, r); }
  std::string Bytes(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  zep::test::ScratchDirectory scratch_{"print"};
  fs::path dir_ = scratch_.path();
};

// The device default font: 10 characters per inch and 6 lines per inch, fixed pitch.
TEST_F(PrinterDeviceTest, RecordsLandOnTheLinesOfTheDefaultFont) {
  uint32_t h = Open("lines.pdf", kDeviceFlagDefined);
  EXPECT_EQ(Write(h, "ABC\r\n"), 1);
  EXPECT_EQ(Write(h, "DEF GHI\r"), 1);  // a trailing carriage return does nothing
  EXPECT_EQ(Write(h, "\nJKL"), 1);
  ASSERT_EQ(DcClose(h, kDeviceClassPrinter), 1) << TakeText();
  auto pages = test::ReadPdfPages(Path("lines.pdf"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].width, 612, 0.5);
  EXPECT_NEAR(pages[0].height, 792, 0.5);
  const test::PdfWord* abc = test::FindWord(pages[0], "ABC");
  const test::PdfWord* def = test::FindWord(pages[0], "DEF");
  const test::PdfWord* ghi = test::FindWord(pages[0], "GHI");
  const test::PdfWord* jkl = test::FindWord(pages[0], "JKL");
  ASSERT_TRUE(abc && def && ghi && jkl);
  EXPECT_NEAR(abc->xMin, 0, 1);
  EXPECT_NEAR(def->yMin - abc->yMin, 12, 0.1);  // one line: 1/6 inch
  EXPECT_NEAR(jkl->yMin - def->yMin, 12, 0.1);
  EXPECT_NEAR(ghi->xMin - def->xMin, 4 * 30 * kPt, 0.6);  // 10 characters per inch
  EXPECT_NE(test::CommandOutput("pdffonts '" + Path("lines.pdf") + "'").find("LiberationMono"), std::string::npos);
}

// The default font's metrics give 30 pixels a character at 300 pixels per inch: a full line
// of 80 characters ends at 8 inches, and a character keeps the column the metrics give it,
// within one pixel.
TEST_F(PrinterDeviceTest, CharactersStandOnTheCellGridOfTheMetrics) {
  uint32_t h = Open("grid.pdf", kDeviceFlagDefined);
  std::string digits;
  for (int i = 0; i < 8; ++i) digits += "1234567890";
  EXPECT_EQ(Write(h, digits + "\r\n"), 1);
  EXPECT_EQ(Write(h, "A" + std::string(39, ' ') + "M" + std::string(38, ' ') + "Z\r\n"), 1);
  ASSERT_EQ(DcClose(h, kDeviceClassPrinter), 1) << TakeText();
  auto pages = test::ReadPdfPages(Path("grid.pdf"));
  ASSERT_EQ(pages.size(), 1u);
  struct Case {
    const char* word;
    int firstColumn;  // 1-based
    int lastColumn;
  };
  const Case cases[] = {{digits.c_str(), 1, 80}, {"A", 1, 1}, {"M", 41, 41}, {"Z", 80, 80}};
  for (const Case& c : cases) {
    const test::PdfWord* w = test::FindWord(pages[0], c.word);
    ASSERT_NE(w, nullptr) << c.word;
    EXPECT_NEAR(w->xMin, (c.firstColumn - 1) * 30 * kPt, kPt) << c.word;
    EXPECT_NEAR(w->xMax, c.lastColumn * 30 * kPt, kPt) << c.word;
  }
}

TEST_F(PrinterDeviceTest, EscapeSequencesAndShiftCharactersAct) {
  uint32_t h = Open("escapes.pdf");
  // Line spacing 3 lines per inch: 100 pixels (24 points) a line.
  EXPECT_EQ(Write(h,
                  "\x1b&l\x03"
                  "DONE\nTWO\n"),
            1);
  // A negative line spacing is taken as 0 (the font's line height).
  EXPECT_EQ(Write(h,
                  "\x1b&l\xfd"
                  "DTHREE\nFOUR"),
            1);
  // Expanded print doubles the cell; the next line is in the default font again.
  EXPECT_EQ(Write(h,
                  "\n\x0e"
                  "WW"
                  "\nNN"),
            1);
  // Compressed print; tab stops every 8 characters; a tab width of 0 (a NUL byte, kept with
  // PrinterEnableNulls) moves one character on.
  ThePrinterProperties().enableNulls = true;
  EXPECT_EQ(Write(h, std::string("\n\x0f"
                                 "CC\n"
                                 "A\tB\n\x1b&k\x00HX\tY",
                                 17)),
            1);
  ThePrinterProperties().enableNulls = false;
  // Left margin 5 characters from the next line on; reset (ESC E) clears it for the next line.
  EXPECT_EQ(Write(h,
                  "\n\x1b&a\x05L\nMARGIN\n\x1b"
                  "E\nRESET"),
            1);
  ASSERT_EQ(DcClose(h, kDeviceClassPrinter), 1) << TakeText();
  auto pages = test::ReadPdfPages(Path("escapes.pdf"));
  ASSERT_EQ(pages.size(), 1u);
  const test::PdfPage& p = pages[0];
  auto word = [&](const char* t) {
    const test::PdfWord* w = test::FindWord(p, t);
    EXPECT_NE(w, nullptr) << t;
    static const test::PdfWord none{0, 0, 0, 0, ""};
    return w ? *w : none;
  };
  EXPECT_NEAR(word("TWO").yMin - word("ONE").yMin, 24, 0.1);
  EXPECT_NEAR(word("THREE").yMin - word("TWO").yMin, 24, 0.1);  // the advance before the change
  EXPECT_NEAR(word("FOUR").yMin - word("THREE").yMin, 12, 0.1);
  EXPECT_NEAR(word("WW").xMax - word("WW").xMin, 2 * word("NN").xMax - 2 * word("NN").xMin, 1.5);
  EXPECT_GT(word("WW").yMax - word("WW").yMin, 1.8 * (word("NN").yMax - word("NN").yMin));
  EXPECT_LT(word("CC").xMax - word("CC").xMin, 0.7 * (word("NN").xMax - word("NN").xMin));
  EXPECT_NEAR(word("B").xMin, 8 * 30 * kPt, 0.6);
  EXPECT_NEAR(word("Y").xMin, 2 * 30 * kPt, 0.6);
  EXPECT_NEAR(word("MARGIN").xMin, 5 * 30 * kPt, 0.6);
  EXPECT_NEAR(word("RESET").xMin, 0, 0.6);
}

TEST_F(PrinterDeviceTest, EscapeSequencesDisabledPrintAsTextAndNulsAsSpaces) {
  uint32_t h = Open("plain.pdf", kDeviceFlagDefined);
  std::string record("A\0B\tC", 5);
  EXPECT_EQ(Write(h, record), 1);
  ASSERT_EQ(DcClose(h, kDeviceClassPrinter), 1);
  auto pages = test::ReadPdfPages(Path("plain.pdf"));
  ASSERT_EQ(pages.size(), 1u);
  const test::PdfWord* b = test::FindWord(pages[0], "B");
  ASSERT_NE(b, nullptr);
  EXPECT_NEAR(b->xMin, 2 * 30 * kPt, 0.6);  // the NUL printed as a space
}

TEST_F(PrinterDeviceTest, PagesBreakAtFormFeedsAndBelowThePageAndTakeTheNewOrientation) {
  uint32_t h = Open("pages.pdf");
  std::string text = "TOP\n";
  for (int i = 0; i < 65; ++i) text += "L\n";  // 66 lines fill a page of 11 inches
  text += "SECOND\f\x1b&l\x01OTHIRD\fLANDSCAPE";
  EXPECT_EQ(Write(h, text), 1);
  ASSERT_EQ(DcClose(h, kDeviceClassPrinter), 1) << TakeText();
  auto pages = test::ReadPdfPages(Path("pages.pdf"));
  ASSERT_EQ(pages.size(), 4u);
  ASSERT_NE(test::FindWord(pages[1], "SECOND"), nullptr);
  EXPECT_NEAR(test::FindWord(pages[1], "SECOND")->yMin, test::FindWord(pages[0], "TOP")->yMin, 0.1);
  EXPECT_NEAR(pages[2].width, 612, 0.5);  // the orientation applies from the next page
  EXPECT_NEAR(pages[3].width, 792, 0.5);
  EXPECT_NEAR(pages[3].height, 612, 0.5);
  ASSERT_NE(test::FindWord(pages[3], "LANDSCAPE"), nullptr);
}

TEST_F(PrinterDeviceTest, CommandsAreCheckedAgainstTheCurrentPrinter) {
  DeviceRequest r;
  struct Case {
    int32_t code;
    uint8_t result;
    const char* text;
  };
  for (const Case& c :
       {Case{1, 0, "Command requires the printer to be open!"}, Case{46, 0, "Command requires the printer to be open!"},
        Case{9, 1, nullptr}, Case{8, 1, nullptr}, Case{45, 1, nullptr}}) {
    EXPECT_EQ(Command(c.code, &r), c.result) << c.code;
    std::string text = TakeText();
    EXPECT_EQ(text, c.text ? c.text : "") << c.code;
  }
  for (int32_t slot : {0, 11, 3}) {
    r.slot = slot;
    EXPECT_EQ(Command(20, &r), 0);
    EXPECT_EQ(TakeText(), "Invalid printer handle!");
    EXPECT_EQ(TakeDeviceErrorText(), nullptr);  // taken once
  }
  uint32_t h = Open("cmds.pdf");
  EXPECT_EQ(Command(46, &r), 1);
  r.words[0] = 1500, r.words[1] = 2000, r.words[3] = 0, r.words[4] = 0;  // inches, absolute
  ASSERT_EQ(Command(30, &r), 1);
  r.words[0] = r.words[1] = 0;
  ASSERT_EQ(Command(31, &r), 1);
  EXPECT_EQ(r.words[0], 1500);
  EXPECT_EQ(r.words[1], 2000);
  r.words[3] = 3;  // characters: whole cells
  ASSERT_EQ(Command(31, &r), 1);
  EXPECT_EQ(r.words[0], 450 / 30);
  EXPECT_EQ(r.words[1], 600 / 50);
  ASSERT_EQ(Command(14, &r), 1);
  EXPECT_EQ(r.capabilities[4], 2550);
  EXPECT_EQ(r.capabilities[5], 3300);
  EXPECT_EQ(r.capabilities[8], 300);
  ASSERT_EQ(Command(26, &r), 1);
  EXPECT_EQ(r.flagA, 1);
  EXPECT_EQ(r.metrics.aveCharWidth, 30);
  EXPECT_EQ(r.metrics.height + r.metrics.externalLeading, 50);
  r.factor = 2.0f;
  ASSERT_EQ(Command(23, &r), 1);
  ASSERT_EQ(Command(26, &r), 1);
  EXPECT_EQ(r.metrics.aveCharWidth, 60);
  r.factor = 1.0f;
  ASSERT_EQ(Command(23, &r), 1);
  ASSERT_EQ(Command(26, &r), 1);
  EXPECT_EQ(r.metrics.aveCharWidth, 30);
  r.factor = -1.65f;
  ASSERT_EQ(Command(23, &r), 1);
  ASSERT_EQ(Command(26, &r), 1);
  EXPECT_EQ(r.metrics.aveCharWidth, 18);  // 30 / 1.65 truncated
  ASSERT_EQ(Command(19, &r), 1);
  EXPECT_EQ(r.slot, 1);
  EXPECT_EQ(r.deviceHandle, h);
  ASSERT_EQ(DcClose(h, kDeviceClassPrinter), 1);
}

// The printer information (command 15) of a printer that the print server does not know, as a
// file is: the command succeeds with every text empty and every value 0, whatever the block
// held before.
TEST_F(PrinterDeviceTest, PrinterInformationOfAnUnknownPrinterIsEmpty) {
  uint32_t h = Open("info.pdf");
  DeviceRequest r;
  for (auto& text : r.info) std::memset(text, 'x', sizeof text - 1);
  for (int32_t& value : r.infoValues) value = 7;
  ASSERT_EQ(Command(15, &r), 1) << TakeText();
  for (int i = 0; i < 11; ++i) EXPECT_STREQ(r.info[i], "") << "text " << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.infoValues[i], 0) << "value " << i;
  ASSERT_EQ(DcClose(h, kDeviceClassPrinter), 1) << TakeText();
}

TEST_F(PrinterDeviceTest, BoxesLinesAndBitmapsAreDrawnWhereTheCommandsSay) {
  // A 2 x 2 bitmap of 24 bits, rows bottom-up: black and white below, white and black above.
  std::string bmp = "BM";
  auto put32 = [&bmp](uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto put16 = [&bmp](uint16_t v) {
    bmp.push_back(static_cast<char>(v));
    bmp.push_back(static_cast<char>(v >> 8));
  };
  put32(70), put32(0), put32(54), put32(40), put32(2), put32(2), put16(1), put16(24), put32(0), put32(16);
  put32(0), put32(0), put32(0), put32(0);
  bmp += std::string("\x00\x00\x00\xff\xff\xff\x00\x00", 8);
  bmp += std::string("\xff\xff\xff\x00\x00\x00\x00\x00", 8);
  std::ofstream(dir_ / "check.bmp", std::ios::binary) << bmp;
  uint32_t h = Open("draw.pdf");
  DeviceRequest r;
  // A filled box of 1 inch at (1 inch, 1 inch), grey fill.
  r.words[0] = 1000, r.words[1] = 1000, r.words[2] = 0, r.words[3] = 0, r.words[4] = 1000, r.words[5] = 1000,
  r.words[6] = 0, r.flagA = 1;
  r.words[0] = 128 | 128 << 8 | 128 << 16;
  ASSERT_EQ(Command(44, &r), 1);
  r.words[0] = 1000;
  ASSERT_EQ(Command(37, &r), 1);
  // The bitmap at (3 inches, 1 inch), 1 inch wide: the height follows the aspect ratio.
  std::string file = Path("check.bmp");
  r = DeviceRequest{};
  r.words[0] = 3000, r.words[1] = 1000, r.words[4] = 1000, r.text = file.c_str();
  ASSERT_EQ(Command(36, &r), 1) << TakeText();
  r.words[0] = r.words[1] = 0;
  ASSERT_EQ(Command(31, &r), 1);
  EXPECT_EQ(r.words[0], 4000);  // the position is the bitmap's lower right corner
  EXPECT_EQ(r.words[1], 2000);
  std::string missing = Path("missing.bmp");
  r.text = missing.c_str();
  EXPECT_EQ(Command(36, &r), 0);
  EXPECT_EQ(TakeText().rfind("LoadImage failed (LastError = 2).\n", 0), 0u);
  ASSERT_EQ(DcClose(h, kDeviceClassPrinter), 1);
  test::GreyImage page = test::RenderPage(Path("draw.pdf"), 1, 100);
  ASSERT_EQ(page.width, 850);
  EXPECT_EQ(page.At(150, 150), 128);  // the box's fill
  EXPECT_LT(page.At(100, 150), 60);   // its outline
  EXPECT_GT(page.At(50, 150), 250);   // outside
  EXPECT_LT(page.At(325, 175), 30);   // the bitmap's black quarter, lower left
  EXPECT_GT(page.At(375, 175), 225);  // white, lower right
  EXPECT_LT(page.At(375, 125), 30);   // black, upper right
}

TEST_F(PrinterDeviceTest, RawModeDeliversTheBytesUnchangedAndRefusesDrawing) {
  DeviceRequest r;
  ASSERT_EQ(Command(0, &r), 1);
  uint32_t h = Open("job.raw", kDeviceFlagDefined);
  EXPECT_EQ(DeviceIsRawMode(h, kDeviceClassPrinter), 1);
  const std::string bytes(
      "\x1b"
      "E\0\r\n\fraw\x0e",
      10);
  uint32_t length = static_cast<uint32_t>(bytes.size());
  EXPECT_EQ(DeviceWritePrinter(h, kDeviceClassPrinter, reinterpret_cast<const uint8_t*>(bytes.data()), &length), 0u);
  EXPECT_EQ(Command(21, &r), 0);
  EXPECT_EQ(TakeText(), "Command not allowed in raw mode!");
  EXPECT_EQ(Command(0, &r), 0);
  EXPECT_EQ(TakeText(), "Command not allowed in raw mode!");
  EXPECT_EQ(Command(14, &r), 1);
  ASSERT_EQ(DcClose(h, kDeviceClassPrinter), 1);
  EXPECT_EQ(Bytes("job.raw"), bytes);
  EXPECT_EQ(DeviceIsRawMode(h, kDeviceClassPrinter), 0);  // closed
  EXPECT_EQ(DeviceIsRawMode(h, 1), 0);                    // not a printer
}

TEST_F(PrinterDeviceTest, AFailedJobIsReportedAtTheWriteOrTheClose) {
  uint32_t handle = 0;
  uint8_t deviceClass = 0;
  EXPECT_EQ(OsOpenPrinterDevice(Path("no/such/dir/x.pdf"), kDeviceFlagDefined, 4, &handle, &deviceClass), 0);
  EXPECT_NE(TakeText().find("No such file or directory"), std::string::npos);
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(OsOpenPrinterDevice("/dev/full", kDeviceFlagDefined, 4, &handle, &deviceClass), 1);
  std::string text;
  for (int i = 0; i < 400; ++i) text += "A LINE OF A LONG REPORT\n";
  uint32_t status = 0;
  for (int i = 0; i < 20 && status == 0; ++i) {
    uint32_t length = static_cast<uint32_t>(text.size());
    status = DeviceWritePrinter(handle, kDeviceClassPrinter, reinterpret_cast<const uint8_t*>(text.data()), &length);
  }
  if (status == 0) {
    EXPECT_EQ(DcClose(handle, kDeviceClassPrinter), 0);  // the document is written at its end
  } else {
    EXPECT_EQ(status, kDeviceStatusPrinterWrite);
    EXPECT_EQ(DcClose(handle, kDeviceClassPrinter), 0);
  }
  EXPECT_NE(TakeText().find("No space left on device"), std::string::npos);
}

// The thin client's printers: the device requests as the client receives them.
std::vector<std::pair<std::string, std::string>> clientCalls;
int RecordClientCall(const char* callBlock, void* data) {
  std::string name(callBlock, 80);
  name.erase(name.find_last_not_of(' ') + 1);
  const uint32_t length = static_cast<uint32_t>(std::stoul(std::string(callBlock + 88, 8)));
  auto* bytes = static_cast<uint8_t*>(data);
  clientCalls.emplace_back(name, std::string(reinterpret_cast<char*>(bytes), length));
  if (name == "DC$Open") {
    // The client's answer: another name, device kind 3, its handle, a confirmed dialog.
    std::memset(bytes + 4, 0, 260);
    std::memcpy(bytes + 4, "CLIENT PRN", 10);
    bytes[264] = 0, bytes[265] = 0, bytes[266] = 0, bytes[267] = 3;
    bytes[272] = 0, bytes[273] = 0, bytes[274] = 0x12, bytes[275] = 0x34;
    bytes[278] = 0, bytes[279] = 0, bytes[280] = 0, bytes[281] = 1;
    bytes[283] = 1;
  } else if (name == "DC$Write") {
    bytes[10] = 1;
  } else if (name == "DC$GetRawMode") {
    bytes[6] = 1;
  }
  return 0;
}
bool FindClient(ThinClientServerEntries* entries) {
  entries->callRemoteProgram = RecordClientCall;
  entries->getInterfaceVersion = [] { return int32_t{2}; };
  return true;
}

TEST_F(PrinterDeviceTest, ClientPrintersAreReachedThroughDeviceRequests) {
  clientCalls.clear();
  SetThinClientFinder(FindClient);
  ResetThinClientBinding(false);
  InstallPrinterDevice();
  DeviceRecord device{"PRINTER2", "<DYNRP>", kDeviceKindPlain, kDeviceFlagDefined | kDeviceFlagRemote};
  OsFileParms file;
  bool isDevice = false;
  std::vector<DeviceRecord> table{device};
  SetDeviceTable(&table);
  ASSERT_EQ(OsOpenByName("PRINTER2", &file, &isDevice), 0u);
  EXPECT_EQ(file.kind, kDeviceClassClientPrinter);
  EXPECT_EQ(file.printerHandle, 0x1234u);
  EXPECT_EQ(file.name, "CLIENT PRN");
  EXPECT_EQ(file.printerDeviceKind, 3u);
  EXPECT_EQ(file.printerDialogResult, 1u);
  std::string text(100, 'x');
  uint32_t length = 100;
  EXPECT_EQ(OsDskWrite(&file, 0, text.data(), &length), 0u);
  EXPECT_EQ(DeviceIsRawMode(file.printerHandle, kDeviceClassClientPrinter), 1);
  EXPECT_EQ(OsClose(&file), 0u);
  SetDeviceTable(nullptr);
  SetThinClientFinder(nullptr);
  ResetThinClientBinding(false);
  ASSERT_EQ(clientCalls.size(), 4u);
  EXPECT_EQ(clientCalls[0].first, "DC$Open");
  // 285 bytes and the device string: name size 260, the name, kind, flags, the rest zero,
  // then the device string and its NUL.
  const std::string& open = clientCalls[0].second;
  ASSERT_EQ(open.size(), 285u + 7);
  EXPECT_EQ(open.substr(0, 4), std::string("\0\0\x01\x04", 4));
  EXPECT_EQ(open.substr(4, 9), std::string("PRINTER2\0", 9));
  EXPECT_EQ(open.substr(264, 4), std::string("\0\0\0\x01", 4));  // kind: a plain device
  EXPECT_EQ(open.substr(268, 4), std::string("\x88\0\0\0", 4));  // defined, remote
  EXPECT_EQ(open.substr(272, 5), std::string(5, '\0'));
  EXPECT_EQ(open.substr(278, 6), std::string(6, '\0'));
  EXPECT_EQ(open.substr(284), std::string("<DYNRP>\0", 8));
  EXPECT_EQ(clientCalls[0].second[277], 2);  // OEM text: code-page code 2
  EXPECT_EQ(clientCalls[1].first, "DC$Write");
  ASSERT_EQ(clientCalls[1].second.size(), 111u);
  EXPECT_EQ(clientCalls[1].second.substr(0, 11), std::string("\0\0\x12\x34\0\x64\x08\0\0\0\0", 11));
  EXPECT_EQ(clientCalls[1].second.substr(11), text);
  EXPECT_EQ(clientCalls[2].first, "DC$GetRawMode");
  EXPECT_EQ(clientCalls[2].second, std::string("\0\0\x12\x34\x08\0\0", 7));
  EXPECT_EQ(clientCalls[3].first, "DC$Close");
  EXPECT_EQ(clientCalls[3].second, std::string("\0\0\x12\x34\x08", 5));
}

}  // namespace
}  // namespace zep::engine
