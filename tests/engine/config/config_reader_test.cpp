// The configuration reader and its records against configuration texts: fixture files and the
// settings they leave, and bad statements with the status, record number and column of the
// error.
#include "engine/config/config_reader.h"
#include "engine/files/session/file_sessions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/charsets.h"
#include "engine/base/diagnostic_log.h"
#include "engine/base/memory_cells.h"
#include "engine/base/os_services.h"
#include "engine/config/config_records.h"
#include "engine/config/config_settings.h"
#include "engine/config/exec_flags.h"
#include "engine/config/option_records.h"
#include "engine/core/attached_configuration.h"
#include "engine/core/rsa.h"
#include "engine/files/indexed/open.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/os/os_file.h"
#include "engine/files/sort/sort_settings.h"
#include "engine/files/statements/file_verbs.h"
#include "engine/host/runtime_init.h"
#include "engine/numeric/numeric_state.h"
#include "tests/support/scratch_directory.h"

namespace zep::engine {
namespace {

std::string Fixture(const std::string& name) { return std::string(ZEP_CONFIG_FIXTURES) + "/" + name; }

// The attached configuration a test hands the reader: NUL-separated lines.
std::string attachedBytes;
// While this is false TestAttached returns null, which means that there is no attached
// configuration, whatever attachedBytes still holds.
bool attachedSet = false;
int attachedRefusal = kAttachedAccepted;
std::vector<std::string> attachedLines;
// The pointers handed to the reader point into the strings of attachedLines. Both vectors live at
// namespace scope so that the array stays valid after TestAttached returns, until its next call
// rebuilds it.
std::vector<const char*> attachedArray;
// Counts how often the reader gave an array back, so that a test can check that this also happens
// when the lines were not used.
int released = 0;
const char* const* TestAttached() {
  if (!attachedSet) return nullptr;
  attachedLines.clear();
  attachedArray.clear();
  // Splits the bytes at each NUL. The last line needs none: its end is then the end of the bytes,
  // and the step past it finishes the loop. A NUL at the very end adds no empty line.
  for (size_t at = 0; at < attachedBytes.size();) {
    size_t end = attachedBytes.find('\0', at);
    if (end == std::string::npos) end = attachedBytes.size();
    attachedLines.push_back(attachedBytes.substr(at, end - at));
    at = end + 1;
  }
  // The pointers are taken in a second pass, once the vector has stopped growing. Growth moves the
  // strings, and a short string keeps its characters inside the object, so a pointer taken earlier
  // could dangle.
  for (const std::string& line : attachedLines) attachedArray.push_back(line.c_str());
  // The null pointer ends the list, since the array is returned without a length.
  attachedArray.push_back(nullptr);
  return attachedArray.data();
}
// There is nothing to free because the vectors own the storage, so the call is only counted.
void TestRelease(const char* const*) { ++released; }
int TestRefusal() { return attachedRefusal; }

// Calls ReadConfiguration in the test's own process and then looks at the settings it left. Those
// live in process-wide objects, so SetUp and TearDown put them back around each test, and Fresh
// does part of that between readings within one test. Read turns its file names into C= and X=
// options, ReadText first writes the text to a file, and both leave the details of a failure in
// error_.
class ConfigReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The calls that return a status give 0 for success. A failed ASSERT in SetUp keeps the test
    // body from running on a half-built session.
    ASSERT_EQ(InitMemoryCells(), 0u);
    TheRsa() = Rsa{};
    RuntimeOptions() = RuntimeOptionSettings{};
    TheSortSettings() = SortSettings{};
    attachedSet = false;
    attachedRefusal = kAttachedAccepted;
    released = 0;
    // After the session starts: starting it wires the engine, which installs the loader's source.
    ASSERT_EQ(StartFileSession(4096), 0u);
    AttachedConfiguration() = AttachedConfigurationSource{TestAttached, TestRelease, nullptr, TestRefusal};
    // With an empty path ReadText would write to /test.cfg in the root directory.
    ASSERT_FALSE(scratch_.path().empty());
  }
  void TearDown() override {
    // The session is closed first and the memory cells go last, the reverse of SetUp. Emptying the
    // attached source in between keeps these test functions from being called by whatever runs
    // later in the same process.
    CloseFileSession();
    FreeRuntimeOptions();
    ResetConfiguredSettings();
    AttachedConfiguration() = AttachedConfigurationSource{};
    TermMemoryCells();
  }

  // Reads with a C= file (and an X= file when given).
  bool Read(const std::string& overriding, const std::string& supplement = "") {
    // An empty name adds no option at all, so Read("") stands for a command line without C=.
    if (!overriding.empty()) AddOptionEntry(overriding.size(), kOptConfigFile, overriding.c_str(), false);
    if (!supplement.empty()) AddOptionEntry(supplement.size(), kOptSupplementalConfig, supplement.c_str(), false);
    // Cleared before each reading, so that a check never sees the details of an earlier failure.
    error_ = ConfigurationError{};
    return ReadConfiguration(RuntimeFileSession(), nullptr, &error_);
  }
  // Writes a text into the scratch directory and reads it as the C= file.
  bool ReadText(const std::string& text) {
    // The name is the same for each text and the file is overwritten. The temporary stream closes
    // it before Read opens it.
    const std::string path = dir_ + "/test.cfg";
    std::ofstream(path, std::ios::binary) << text;
    return Read(path);
  }
  // A fresh start between readings: no option given on the command line.
  void Fresh() {
    // The options are freed before the structure that refers to them is overwritten. The file
    // layer settings are not touched here: a test that needs their defaults calls
    // ResetConfiguredSettings as well.
    FreeRuntimeOptions();
    RuntimeOptions() = RuntimeOptionSettings{};
    TheSortSettings() = SortSettings{};
    TheRsa() = Rsa{};
  }
  // The status as the report shows it (4nn).
  uint32_t Shown() const { return 400 + (error_.status >> 8); }

  zep::test::ScratchDirectory scratch_{"config"};
  // Initialised from scratch_, so it has to be declared after it: members are initialised in the
  // order of their declaration.
  std::string dir_ = scratch_.path();
  ConfigurationError error_;
};

TEST_F(ConfigReaderTest, CommentsAndContinuationLinesJoinIntoStatements) {
  ASSERT_TRUE(Read(Fixture("layout.cfg"))) << error_.status << " " << error_.statement;
  // The size is stored together with a flag bit that marks it as given, so the expected value
  // needs both parts.
  EXPECT_EQ(TheSortSettings().memorySize, 100000u | kSortSizeGiven);
  EXPECT_EQ(TheFileStatementSettings().blockSize[kSettingsIndexed], 2048u);
  // A size that was not configured stays an empty optional, which is distinct from a configured 0.
  EXPECT_FALSE(TheFileStatementSettings().blockSize[kSettingsRelative].has_value());
  EXPECT_EQ(TheIndexedFileSettings().minimumBlockSize, 512u);
  EXPECT_FALSE(TheIndexedFileSettings().roundToNiceBlockSize);
  EXPECT_TRUE(TheRsa().ExecFlags & kExecFlagNoBlink);
  EXPECT_EQ(TheNumericState().run_options.decimal_point, ',');
  EXPECT_EQ(TheNumericState().run_options.comma, '.');
  // The setting is more than the two characters: a flag for each has to be set too. Comparing the
  // masked word with the whole mask demands both bits, where a plain truth test would be content
  // with one.
  EXPECT_EQ(TheRsa().ExecFlags & (kExecEditDecimal | kExecEditComma), kExecEditDecimal | kExecEditComma);
}

TEST_F(ConfigReaderTest, ARecordOverThreeLinesCountsOnce) {
  ASSERT_FALSE(Read(Fixture("continued_error.cfg")));
  // Shown takes the part of the status above its low byte and adds 400, so a status of 0x0900
  // reads as 409.
  EXPECT_EQ(Shown(), 409u);
  // The number counts statements and not lines of the file. The statement and the column likewise
  // refer to the joined text, not to the line on which the value stood.
  EXPECT_EQ(error_.recordNumber, 3u);
  EXPECT_EQ(error_.type, kConfigTypeOverrideFile);
  EXPECT_EQ(error_.statement, "RUN-SORT INTERMEDIATE-FILES=10");
  EXPECT_EQ(error_.column, 28u);  // the value
}

TEST_F(ConfigReaderTest, FileRecordsSetTheFileLayersSettings) {
  ASSERT_TRUE(Read(Fixture("files.cfg"))) << error_.status << " " << error_.statement;
  const FileStatementSettings& st = TheFileStatementSettings();
  EXPECT_EQ(st.blockSize[kSettingsSequential], 1024u);
  EXPECT_EQ(st.blockSize[kSettingsIndexed], 1024u);
  EXPECT_FALSE(st.blockSize[kSettingsRelative].has_value());
  EXPECT_EQ(st.blockingBuffers[kSettingsSequential], 12u);
  EXPECT_EQ(st.blockingBuffers[kSettingsRelative], 2u);
  EXPECT_EQ(st.blockingBuffers[kSettingsIndexed], 12u);
  const FileSettings& f = TheFileSettings();
  EXPECT_EQ(f.bufferPoolSize, 256u);
  EXPECT_EQ(f.fileProcessCount, 8u);
  EXPECT_EQ(LockBaseOf(f.fileLockLimit), 2147483605u);
  // Two units of 2 to the power of 30, less 2, which is 2147483646.
  EXPECT_EQ(f.largeFileLockLimit, 2u * 1073741824u - 2);
  EXPECT_EQ(f.largerFileLockLimit, 2u * 1073741824u - 2);
  EXPECT_EQ(f.localMethodDisableMask, 0x08u);
  EXPECT_TRUE(f.expandedPathSearch);
  EXPECT_EQ(f.resolveLeadingName, '$');
  EXPECT_EQ(f.resolveSubsequentNames, kResolveAlways);
  EXPECT_EQ(st.fatalLockTimeout, 30u);
  EXPECT_EQ(st.useProcedureLockTimeout, 5u);
  EXPECT_TRUE(TheFileOpcodeSettings().continueWithoutUse);
  EXPECT_TRUE(f.forceUserModeSingle);
  EXPECT_TRUE(TheRsa().ExecFlags & kExecFlagKeepFloppyOpen);
  EXPECT_EQ(f.extendedCharsInFileNames, 3u);
  EXPECT_TRUE(f.allowExtendedCharsInFileNames);
  EXPECT_EQ(f.skipInitialCwdSearch, 2u);
  EXPECT_EQ(st.allocationIncrement, 16u);
  EXPECT_EQ(st.dataCompression, 1u);
  EXPECT_EQ(st.keyCompression, 2u);
  EXPECT_TRUE(st.forceFlagsGiven);
  // The two bits are collected in one mask, 0x4008, and the exact comparison also fails if a
  // further bit is set.
  EXPECT_EQ(st.forceFlags, 0x08u | 0x4000u);
  EXPECT_EQ(st.fileVersion, 3u);
  EXPECT_TRUE(f.verifyFileIntegrity);
  EXPECT_EQ(st.defaultType, 2u);
  // The closing 0 is appended by the reader to mark the end of the stops.
  EXPECT_EQ(st.tabStops, (std::vector<uint8_t>{4, 10, 20, 0}));
  EXPECT_EQ(f.deviceSlewingReserve, 10u);
}

TEST_F(ConfigReaderTest, DevicesAndAccessMethodsAreCollectedInOrder) {
  ASSERT_TRUE(Read(Fixture("devices.cfg"))) << error_.status << " " << error_.statement;
  struct Case {
    const char* name;
    const char* path;
    uint32_t kind;
    uint32_t flags;
  } cases[] = {
      {"PRINTER", "<DEFLT>", kDeviceKindPlain, 0x80000000u},  {"PRINTER2", "<DYNRP>", kDeviceKindPlain, 0x88000000u},
      {"PRINTER3", "<DYNLP>", kDeviceKindPlain, 0x80000000u}, {"LPT1", "LPT2", kDeviceKindPlain, 0xA0000000u},
      {"PIPE1", "sort -r", kDeviceKindPipe, 0x84000000u},
  };
  for (const Case& c : cases) {
    // Devices are looked up by name, so the result does not depend on the order of this table.
    const DeviceRecord* device = FindDevice(c.name);
    ASSERT_NE(device, nullptr) << c.name;
    EXPECT_EQ(device->name, c.name);
    EXPECT_EQ(device->path, c.path) << c.name;
    EXPECT_EQ(device->kind, c.kind) << c.name;
    EXPECT_EQ(device->flags, c.flags) << c.name;
  }
  // The configured table replaces the built-in one.
  EXPECT_EQ(FindDevice("PRINTER5"), nullptr);
  // Each name and each option text follows its length in two bytes, high byte first: 6 for REMOTE,
  // 7 for "-h host", 4 for BTRV and 0 where no options were given. The pieces holding NUL bytes
  // need an explicit count, or the string would end at the first one. BTRV is kept apart because
  // its B is a hexadecimal digit and would be taken into the \x04 before it.
  const std::string expected = std::string("\0\0\0\x06", 4) + "REMOTE" + std::string("\0\x07", 2) + "-h host" +
                               std::string("\0\x01\0\x04", 4) + "BTRV" + std::string("\0\0", 2);
  const std::vector<uint8_t>& list = TheFileSettings().accessMethodList;
  EXPECT_EQ(std::string(list.begin(), list.end()), expected);
}

TEST_F(ConfigReaderTest, WithoutDefineDeviceTheBuiltInTableStays) {
  // The text is valid but has no DEFINE-DEVICE record, so the lookup below has to find an entry
  // that no configuration supplied.
  ASSERT_TRUE(ReadText("RUN-ATTR BLINK=NO\n"));
  const DeviceRecord* printer = FindDevice("PRINTER5");
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer->path, ",LPT5");
}

TEST_F(ConfigReaderTest, PrintRecordsSetThePrintFlagWord) {
  ASSERT_TRUE(Read(Fixture("print.cfg"))) << error_.status << " " << error_.statement;
  const FileStatementSettings& st = TheFileStatementSettings();
  EXPECT_EQ(st.columns, 132u);
  EXPECT_EQ(st.lines, 66u);
  EXPECT_EQ(st.wrapColumn, 100u);
  // 0x10 line feed, 0x100 of TOP-OF-FORM-AT-CLOSE, 0x80 exact wrap, 0x04 the character set.
  EXPECT_EQ(st.printFlags, 0x10u | 0x100u | 0x80u | 0x04u);
  EXPECT_EQ(TheFileOpcodeSettings().linagePagesPerPhysicalPage, 2u);
  EXPECT_TRUE(TheFileOpcodeSettings().linageTopOfForm);
}

TEST_F(ConfigReaderTest, OptionRecordsAndTheOthers) {
  ASSERT_TRUE(Read(Fixture("options.cfg"))) << error_.status << " " << error_.statement;
  // Compared as a whole word: two bits set and no others.
  EXPECT_EQ(TheRunConfigSettings().loggingMask, 0x500u);
  const uint32_t flags = TheRsa().ExecFlags;
  EXPECT_TRUE(flags & kExecFlagNoBanner);
  EXPECT_TRUE(flags & kExecFlagM);
  EXPECT_TRUE(flags & kExecFlagVerbose);
  EXPECT_EQ(RuntimeOptions().bufferSize, 2048u);
  EXPECT_EQ(RuntimeOptions().fillCharacter, '0');
  OptionEntry* library = FindRuntimeOption(kOptConfigLibrary);
  ASSERT_NE(library, nullptr);
  // The payload is read by its stored length, so the test does not assume that it ends with a NUL.
  EXPECT_EQ(std::string(library->payload, library->length), "MYLIB");
  OptionEntry* path = FindRuntimeOption(0x100);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path->payload, path->length), "/opt/libs");
  OptionEntry* main = FindRuntimeOption(kOptMainProgram);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(std::string(main->payload, main->length), "FIRSTPROG");
  // The extension is kept with its dot and in upper case, ready to be put behind a program name.
  EXPECT_EQ(TheRunConfigSettings().objectExtension, ".OBJ");
  const RunConfigSettings& intl = TheRunConfigSettings();
  EXPECT_EQ(intl.windowsNativeCharset, kCharsetAnsi);
  EXPECT_EQ(intl.euroCodepointOem, 0xD5u);
  // This value lies outside the 0 to 255 that the keyword accepts, so it cannot have come from the
  // configuration.
  EXPECT_EQ(intl.euroCodepointAnsi, 65535u);
  EXPECT_EQ(intl.oemAnsiTranslations, 2u);
  EXPECT_EQ(intl.euroSupportEnable, 0u);
  // WINDOWS-NATIVE-CHARSET=ANSI marks the print character set.
  EXPECT_EQ(TheFileStatementSettings().printFlags, 0x08u);
}

TEST_F(ConfigReaderTest, CommandLineOptionsWinOverTheirKeywords) {
  // These assignments put the engine into the state that command line options would have left. The
  // configuration below is still read and accepted, but its values must not replace them.
  RuntimeOptions().bufferSize = 100;
  RuntimeOptions().fillCharacter = '*';
  // The fill character needs a mark of its own, since no character value could mean that none was
  // given. The sort size carries its mark as a bit inside the number.
  RuntimeOptions().fillCharacterGiven = true;
  TheSortSettings().memorySize = 5000 | kSortSizeGiven;
  TheRsa().ExecFlags |= kExecFlagNoBanner;
  ASSERT_TRUE(ReadText("RUN-OPTION B=2048 F=X K=DISPLAY\nRUN-SORT MEMORY-SIZE=9999\n"));
  EXPECT_EQ(RuntimeOptions().bufferSize, 100u);
  EXPECT_EQ(RuntimeOptions().fillCharacter, '*');
  EXPECT_EQ(TheSortSettings().memorySize, 5000u | kSortSizeGiven);
  // K=DISPLAY asks for the banner, yet the flag that suppresses it has to stay set.
  EXPECT_TRUE(TheRsa().ExecFlags & kExecFlagNoBanner);
}

TEST_F(ConfigReaderTest, ValuesAndTheirForms) {
  // Hexadecimal is written with 0x in front or h behind, so 0x100 and 100h are both 256, while a
  // number with both marks is refused. For a character setting a single digit is the character
  // itself, so 7 gives '7', but 44 is a code and gives the comma. Inside quotes a doubled quote
  // stands for one.
  struct Case {
    const char* text;
    // Lambdas without a capture convert to this plain function pointer, which lets one table read
    // settings of different types. Each brings its value to 32 bits, and the case with two
    // settings packs them as tens and units: 21 means 2 for the exception handling and 1 for the
    // file mode.
    uint32_t (*read)();
    // For tab stops this is the length of the list. Three stops give 4 entries because of the
    // closing 0, a single 0 gives 1, and 25 stops give 25, so a full list gets no extra entry.
    uint32_t expected;
  } cases[] = {
      {"RUN-FILES-ATTR BUFFER-POOL-SIZE=0x100", [] { return TheFileSettings().bufferPoolSize; }, 256},
      {"RUN-FILES-ATTR BUFFER-POOL-SIZE=100h", [] { return TheFileSettings().bufferPoolSize; }, 256},
      {"RUN-FILES-ATTR BUFFER-POOL-SIZE=256", [] { return TheFileSettings().bufferPoolSize; }, 256},
      {"RUN-FILES-ATTR BUFFER-POOL-SIZE=0X1FFh", [] { return TheFileSettings().bufferPoolSize; }, 0},
      {"RUN-ATTR EDIT-DECIMAL=44", [] { return uint32_t(uint8_t(TheNumericState().run_options.decimal_point)); }, ','},
      {"RUN-ATTR EDIT-DECIMAL=7", [] { return uint32_t(uint8_t(TheNumericState().run_options.decimal_point)); }, '7'},
      {"RUN-ATTR EDIT-DECIMAL=0x2C", [] { return uint32_t(uint8_t(TheNumericState().run_options.decimal_point)); },
       ','},
      {"RUN-ATTR EDIT-DOLLAR='''' ", [] { return uint32_t(uint8_t(TheNumericState().run_options.currency)); }, '\''},
      {"RUN-ATTR ACCEPT-PROMPT-CHAR=\"*\"", [] { return uint32_t{TheRunConfigSettings().acceptPromptChar}; }, '*'},
      {"RUN-ATTR BEEP=NO", [] { return TheRsa().ExecFlags & 0x800010u; }, 0x10},
      {"RUN-ATTR BEEP=FORCED-ACCEPT", [] { return TheRsa().ExecFlags & 0x800010u; }, 0x800000},
      {"RUN-ATTR BEEP=NO BEEP=YES", [] { return TheRsa().ExecFlags & 0x800010u; }, 0},
      {"RUN-ATTR BLINK=NO BLINK=YES", [] { return TheRsa().ExecFlags & kExecFlagNoBlink; }, 0},
      {"RUN-ATTR ERROR-MESSAGE-DESTINATION=STANDARD-INPUT-OUTPUT", [] { return TheRsa().ExecFlags & 0x2u; }, 2},
      {"RUN-ATTR EXCEPTION-HANDLING=NONE FILE-MODE=BINARY",
       [] { return uint32_t{TheRunConfigSettings().exceptionHandling} * 10 + TheRunConfigSettings().fileMode; }, 21},
      {"RUN-ATTR SCROLL-SCREEN-AT-TERMINATION=NO",
       [] { return uint32_t{TheRunConfigSettings().scrollScreenAtTermination}; }, 0},
      {"RUN-OPTION LOG-PATH='/tmp/zep logs'",
       [] { return uint32_t(TheRunConfigSettings().logPath == "/tmp/zep logs"); }, 1},
      {"RUN-OPTION ENABLE-LOGGING=ALL", [] { return TheRunConfigSettings().loggingMask; }, 0x0FFFFFFF},
      {"RUN-SEQ-FILES TAB-STOPS=0", [] { return uint32_t(TheFileStatementSettings().tabStops.size()); }, 1},
      {"RUN-SEQ-FILES TAB-STOPS=8,16,24", [] { return uint32_t(TheFileStatementSettings().tabStops.size()); }, 4},
      {"RUN-SEQ-FILES TAB-STOPS=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25",
       [] { return uint32_t(TheFileStatementSettings().tabStops.size()); }, 25},
      {"RUN-REL-FILES BLOCK-SIZE=4096",
       [] { return TheFileStatementSettings().blockSize[kSettingsRelative].value_or(0); }, 4096},
      {"EXTENSION-NAMES OBJECT=.", [] { return uint32_t(TheRunConfigSettings().objectExtension.size()); }, 0},
      {"RUN-FILES-ATTR FILE-LOCK-LIMIT=1000000", [] { return uint32_t(TheFileSettings().fileLockLimit); }, 1000000},
  };
  for (const Case& c : cases) {
    // The flag word has to start from zero, or a bit set by one BEEP case would show up in the
    // next.
    Fresh();
    // The number with both the 0x and the h is the one text here that must be refused. Its
    // expected value is never compared.
    const bool parses = std::string(c.text).find("0X1FFh") == std::string::npos;
    EXPECT_EQ(ReadText(std::string(c.text) + "\n"), parses) << c.text << " " << error_.status;
    if (parses) {
      EXPECT_EQ(c.read(), c.expected) << c.text;
    }
  }
}

// Bad statements: the status shown, and the column of the error in the statement.
constexpr uint32_t kAnyColumn = UINT32_MAX;  // a statement-level error: no column to check

TEST_F(ConfigReaderTest, BadStatementsGiveTheirStatusAndColumn) {
  // The status tells the kinds of error apart. In TAB-STOPS=8,16=24 the second '=' stands where a
  // separator belongs, which is 402 at that sign. In 8,16;24 the semicolon does not separate, so
  // "16;24" is one bad value, which is 409 at its start.
  struct Case {
    std::string text;
    uint32_t shown;
    // Counted from 0 and usually the start of the offending value. With 26 tab stops the values
    // begin in column 24, the nine single digits take 18 characters with their commas and the next
    // sixteen take 48, so the one too many starts in column 90. Where two keywords exclude each
    // other, as RAW and PIPE do, the value of the later one is marked.
    uint32_t column;
  } cases[] = {
      {"RUN-SORT=", 402, 8},
      {"RUN-SORT INTERMEDIATE-FILES=10", 409, 28},
      {"RUN-FILES-ATTR BLOCK-SIZE=512,1024", 402, 29},
      {"RUN-SEQ-FILES TAB-STOPS=8,16=24", 402, 28},
      {"RUN-SEQ-FILES TAB-STOPS=8,16;24", 409, 26},
      {"NO-SUCH-RECORD X=1", 404, 0},
      {"RUN-ATTR NOSUCH=1", 404, 9},
      {"RUN-ATTR", 404, 8},
      {"RUN-ATTR BLINK:NO", 402, 16},  // no '=' after the keyword: the token ends the statement
      {"RUN-ATTR BLINK=", 409, 15},
      {"RUN-ATTR BLINK=MAYBE", 409, 15},
      {"RUN-OPTION ENABLE-LOGGING=FILE-OPEN,", 407, 36},
      {"RUN-OPTION ENABLE-LOGGING=FILE-OPEN,NOPE", 409, 36},
      {"RUN-INDEX-FILES DEFAULT-FILE-VERSION-NUMBER=1", 409, 44},
      {"RUN-SEQ-FILES TAB-STOPS=10,10", 409, 27},
      {"RUN-SEQ-FILES TAB-STOPS=10,5", 409, 27},
      {"RUN-SEQ-FILES TAB-STOPS=10,0", 409, 27},
      {"RUN-SEQ-FILES TAB-STOPS=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26", 407, 90},
      {"EXTENSION-NAMES OBJECT=ABCD", 409, 23},
      {"EXTENSION-NAMES OBJECT=A:B", 409, 23},
      {"DEFINE-DEVICE DEVICE=TAPE1 PATH=\\\\.\\TAPE0 TAPE=YES RAW=YES", 409, 55},
      {"DEFINE-DEVICE DEVICE=P1 PATH=X RAW=YES PIPE=YES", 409, 44},
      {"DEFINE-DEVICE DEVICE=P1 PATH=X ESCAPE-SEQUENCES=YES RAW=YES", 409, 56},
      {"DEFINE-DEVICE DEVICE=X", 407, kAnyColumn},
      {"DEFINE-DEVICE DEVICE=X DEVICE=Y PATH=Z", 407, 23},
      {"DEFINE-DEVICE DEVICE=X PATH=Y RAW=PERHAPS", 409, 34},
      {"DEFINE-DEVICE DEVICE=X PATH=Y,Z", 409, 28},
      {"EXTERNAL-ACCESS-METHOD OPTIONS=A", 407, kAnyColumn},
      {"EXTERNAL-ACCESS-METHOD NAME=A NAME=B", 407, 30},
      {"EXTERNAL-ACCESS-METHOD NAME=A,B", 402, 29},
      {"RUN-OPTION L=" + std::string(261, 'L'), 409, 13},
      {"RUN-OPTION LOG-PATH=A,B", 402, 21},
      {"RUN-OPTION MAIN-PROGRAM=''", 409, 24},
      {"RUN-OPTION L=\"\"", 409, 13},
      {"RUN-ATTR EDIT-DECIMAL=256", 409, 22},
      {"RUN-ATTR EDIT-DECIMAL='44'", 409, 22},
      {"RUN-ATTR BLINK=" + std::string(161, 'N'), 409, 15},
      {"RUN-FILES-ATTR BUFFER-POOL-SIZE=4294967296", 409, 32},
      {"RUN-FILES-ATTR BUFFER-POOL-SIZE=0x100000000", 409, 32},
      {"RUN-FILES-ATTR BUFFER-POOL-SIZE=12x", 409, 32},
      {"RUN-FILES-ATTR RESOLVE-LEADING-NAME=*", 409, 36},
      {"RUN-ATTR " + std::string(300, 'X') + "\n& " + std::string(300, 'Y'), 411, 0},
  };
  for (const Case& c : cases) {
    Fresh();
    EXPECT_FALSE(ReadText(c.text + "\n")) << c.text;
    EXPECT_EQ(Shown(), c.shown) << c.text;
    // The last text has lines of 309 and 302 characters, which fit the line buffer one by one but
    // not as one joined statement. It is reported without a record number, and as the text here
    // still holds the line break and the '&', comparing it with the reported statement would make
    // no sense.
    if (c.shown == 411) {
      EXPECT_EQ(error_.recordNumber, 0u) << c.text;
      continue;
    }
    // Each remaining text is a single statement, so its number is 1.
    EXPECT_EQ(error_.recordNumber, 1u) << c.text;
    if (c.column != kAnyColumn) {
      EXPECT_EQ(error_.column, c.column) << c.text;
    }
    EXPECT_EQ(error_.statement, c.text) << c.text;
  }
}

// Every number keyword accepts its range and refuses the values just outside it.
TEST_F(ConfigReaderTest, NumberKeywordsKeepToTheirRanges) {
  struct Range {
    const char* record;
    const char* keyword;
    // The bounds are 64 bits wide so that adding 1 to a maximum cannot wrap in the test itself.
    uint64_t minimum;
    uint64_t maximum;
  } ranges[] = {
      {"RUN-OPTION", "B", 1, 65280},
      {"RUN-SORT", "INTERMEDIATE-FILES", 3, 9},
      {"RUN-SORT", "MEMORY-SIZE", 0, 2147483647},
      {"INTERNATIONALIZATION", "EURO-CODEPOINT-ANSI", 0, 255},
      {"INTERNATIONALIZATION", "EURO-CODEPOINT-OEM", 0, 255},
      {"RUN-FILES-ATTR", "BLOCKING-BUFFERS", 3, 99},
      {"RUN-FILES-ATTR", "BLOCK-SIZE", 256, 65489},
      {"RUN-FILES-ATTR", "BUFFER-POOL-SIZE", 1, 10000000},
      {"RUN-FILES-ATTR", "FATAL-RECORD-LOCK-TIMEOUT", 0, 65535},
      {"RUN-FILES-ATTR", "FILE-PROCESS-COUNT", 8, 16384},
      {"RUN-FILES-ATTR", "FILE-LOCK-LIMIT", 1, 2147483646},
      {"RUN-FILES-ATTR", "LARGE-FILE-LOCK-LIMIT", 1, 1048576},
      {"RUN-FILES-ATTR", "USE-PROCEDURE-RECORD-LOCK-TIMEOUT", 0, 65535},
      {"RUN-INDEX-FILES", "ALLOCATION-INCREMENT", 1, 9999},
      {"RUN-INDEX-FILES", "MAXIMUM-INDIVISIBLE-TRANSFER-SIZE", 0, 65536},
      {"RUN-INDEX-FILES", "BLOCKING-BUFFERS", 3, 255},
      {"RUN-INDEX-FILES", "BLOCK-SIZE", 256, 65489},
      {"RUN-INDEX-FILES", "DEFAULT-FILE-VERSION-NUMBER", 2, 4},
      {"RUN-INDEX-FILES", "MINIMUM-BLOCK-SIZE", 256, 4096},
      {"RUN-REL-FILES", "BLOCKING-BUFFERS", 1, 99},
      {"RUN-REL-FILES", "BLOCK-SIZE", 0, 65489},
      {"RUN-SEQ-FILES", "BLOCKING-BUFFERS", 1, 99},
      {"RUN-SEQ-FILES", "BLOCK-SIZE", 0, 65489},
      {"RUN-SEQ-FILES", "DEVICE-SLEWING-RESERVE", 10, 999},
      {"RUN-SEQ-FILES", "TAB-STOPS", 0, 255},
      {"PRINT-ATTR", "COLUMNS", 1, 65280},
      {"PRINT-ATTR", "LINES", 1, 65535},
      {"PRINT-ATTR", "WRAP-COLUMN", 1, 65280},
      {"PRINT-ATTR", "LINAGE-PAGES-PER-PHYSICAL-PAGE", 0, 255},
  };
  for (const Range& r : ranges) {
    const std::string head = std::string(r.record) + " " + r.keyword + "=";
    // Both ends belong to the range, so each has to be accepted.
    for (uint64_t value : {r.minimum, r.maximum}) {
      Fresh();
      EXPECT_TRUE(ReadText(head + std::to_string(value) + "\n")) << head << value << " " << error_.status;
    }
    // A minimum of 0 has no neighbour below: the unsigned subtraction would wrap to a huge number
    // and test the upper bound again. The file version number is left out here, and its value of 1
    // is refused among the bad statements above.
    if (r.minimum > 0 && std::string(r.keyword) != "DEFAULT-FILE-VERSION-NUMBER") {
      Fresh();
      EXPECT_FALSE(ReadText(head + std::to_string(r.minimum - 1) + "\n")) << head << r.minimum - 1;
      EXPECT_EQ(Shown(), 409u) << head << r.minimum - 1;
    }
    Fresh();
    EXPECT_FALSE(ReadText(head + std::to_string(r.maximum + 1) + "\n")) << head << r.maximum + 1;
    EXPECT_EQ(Shown(), 409u) << head << r.maximum + 1;
  }
}

// Every keyword that takes a value name accepts its names and refuses another.
TEST_F(ConfigReaderTest, NamedValuesAreCheckedAgainstTheirTables) {
  // Only acceptance is checked here, not the effect of a value. A name missing from the reader's
  // tables, or one spelled differently there, shows up as a 409.
  struct Named {
    const char* record;
    const char* keyword;
    std::vector<const char*> names;
  } keywords[] = {
      {"RUN-ATTR", "ACCEPT-FIELD-FROM-SCREEN", {"NO", "YES"}},
      {"RUN-ATTR", "ACCEPT-INTENSITY", {"HIGH", "LOW"}},
      {"RUN-ATTR", "BEEP", {"YES", "NO", "FORCED-ACCEPT"}},
      {"RUN-ATTR", "BLINK", {"YES", "NO"}},
      {"RUN-ATTR", "DISPLAY-INTENSITY", {"HIGH", "LOW"}},
      {"RUN-ATTR", "ERROR-MESSAGE-DESTINATION", {"STANDARD-ERROR", "STANDARD-INPUT-OUTPUT"}},
      {"RUN-ATTR", "EXCEPTION-HANDLING", {"TRY-FINALLY", "TRY-EXCEPT", "NONE"}},
      {"RUN-ATTR", "FILE-MODE", {"TEXT", "BINARY", "NONE"}},
      {"RUN-ATTR", "REVERSE", {"YES", "NO"}},
      {"RUN-ATTR", "SCROLL-SCREEN-AT-TERMINATION", {"NO", "YES"}},
      {"RUN-ATTR", "STRIP-LIKE-PATTERN-TRAILING-SPACES", {"YES", "NO"}},
      {"RUN-ATTR", "TAB", {"NO", "YES"}},
      {"RUN-ATTR", "UNDERLINE", {"YES", "NO"}},
      {"RUN-OPTION", "K", {"DISPLAY", "SUPPRESS"}},
      {"RUN-OPTION", "M", {"1", "2"}},
      {"RUN-OPTION", "V", {"DISPLAY", "SUPPRESS"}},
      {"RUN-OPTION",
       "ENABLE-LOGGING",
       {"LOG-ALL", "ALL", "TERMINATION", "PERM-OS-ERRORS", "98-ERRORS", "FILE-OPEN", "OTHER-OPEN", "FILE-CLOSE",
        "OTHER-CLOSE", "TERMINAL-INFO", "ATOMIC-IO", "SUB-CALLS"}},
      {"INTERNATIONALIZATION", "EURO-SUPPORT-ENABLE", {"NO", "YES"}},
      {"INTERNATIONALIZATION", "OEM-ANSI-TRANSLATIONS", {"MICROSOFT", "REVERSIBLE"}},
      {"INTERNATIONALIZATION", "WINDOWS-NATIVE-CHARSET", {"ANSI", "OEM", "NONE"}},
      {"RUN-FILES-ATTR",
       "DISABLE-LOCAL-ACCESS-METHOD",
       {"ALWAYS", "UNC-NAMES", "INX-ORG", "REL-ORG", "SEQ-ORG", "PGM-ORG", "UNQUALIFIED-NAMES", "KV-SPECIAL-1",
        "KV-SPECIAL-2", "KV-SPECIAL-3", "KV-SPECIAL-4", "KV-SPECIAL-5"}},
      {"RUN-FILES-ATTR", "ENABLE-LOCAL-ACCESS-METHOD", {"ALWAYS", "INX-ORG"}},
      {"RUN-FILES-ATTR", "EXPANDED-PATH-SEARCH", {"NO", "YES"}},
      {"RUN-FILES-ATTR", "KEEP-FLOPPY-OPEN", {"NO", "YES"}},
      {"RUN-FILES-ATTR", "RESOLVE-LEADING-NAME", {"ALWAYS", "NEVER", "!", "@", "#", "$", "%", "^", "&"}},
      {"RUN-FILES-ATTR", "RESOLVE-SUBSEQUENT-NAMES", {"ALWAYS", "NEVER", "!"}},
      {"RUN-FILES-ATTR", "SKIP-INITIAL-CWD-SEARCH", {"NO", "UNQUALIFIED-NAME", "NOT-FULL-PATHNAME"}},
      {"RUN-FILES-ATTR", "DEFAULT-USE-PROCEDURE", {"CONTINUE", "TERMINATE"}},
      {"RUN-FILES-ATTR", "ALLOW-EXTENDED-CHARS-IN-FILENAMES", {"NO", "YES", "ANSI", "OEM"}},
      {"RUN-FILES-ATTR", "ENABLE-OLD-DOS-FILENAME-HANDLING", {"NO", "YES"}},
      {"RUN-FILES-ATTR", "FORCE-USER-MODE", {"MULTI", "SINGLE"}},
      {"RUN-INDEX-FILES", "DATA-COMPRESSION", {"YES", "NO"}},
      {"RUN-INDEX-FILES", "KEY-COMPRESSION", {"YES", "NO"}},
      {"RUN-INDEX-FILES", "FORCE-CLOSED", {"NO", "YES"}},
      {"RUN-INDEX-FILES", "FORCE-DATA", {"NO", "YES"}},
      {"RUN-INDEX-FILES", "FORCE-DISK", {"NO", "YES"}},
      {"RUN-INDEX-FILES", "FORCE-INDEX", {"NO", "YES"}},
      {"RUN-INDEX-FILES", "ENABLE-ATOMIC-IO", {"NO", "YES"}},
      {"RUN-INDEX-FILES", "ROUND-TO-NICE-BLOCK-SIZE", {"NO", "YES"}},
      {"RUN-INDEX-FILES", "USE-LARGE-FILE-LOCK-LIMIT", {"NO", "YES"}},
      {"RUN-INDEX-FILES", "VERIFY-FILE-INTEGRITY", {"NO", "YES"}},
      {"RUN-INDEX-FILES", "PREVENT-WRITE-STARVATION", {"NO", "YES"}},
      {"RUN-REL-FILES", "USE-LARGE-FILE-LOCK-LIMIT", {"NO", "YES"}},
      {"RUN-SEQ-FILES", "DEFAULT-TYPE", {"BINARY", "LINE"}},
      {"RUN-SEQ-FILES", "USE-LARGE-FILE-LOCK-LIMIT", {"NO", "YES"}},
      {"PRINT-ATTR", "AUTO-LINE-FEED", {"NO", "YES"}},
      {"PRINT-ATTR", "FORM-FEED-AVAILABLE", {"YES", "NO"}},
      {"PRINT-ATTR", "TOP-OF-FORM-AT-CLOSE", {"NO", "RAW-ONLY", "NOT-RAW", "ALL", "YES"}},
      {"PRINT-ATTR", "WRAP-MODE", {"NEXT", "EXACT"}},
      {"PRINT-ATTR", "LINAGE-INITIAL-FORM-POSITION", {"PAGE-BODY-LINE-1", "TOP-OF-FORM"}},
  };
  for (const Named& k : keywords) {
    const std::string head = std::string(k.record) + " " + k.keyword + "=";
    for (const char* name : k.names) {
      // Puts back the configured settings before each reading, so a value is not read on top of
      // those left by the one before. The option structure and the flag word are not reset in this
      // loop.
      ResetConfiguredSettings();
      EXPECT_TRUE(ReadText(head + name + "\n")) << head << name << " " << error_.status;
      // Names are matched without regard to case.
      std::string lower = name;
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which a plain char can hold. Digits and signs such as '$' pass through unchanged.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ResetConfiguredSettings();
      EXPECT_TRUE(ReadText(head + lower + "\n")) << head << lower;
    }
    ResetConfiguredSettings();
    EXPECT_FALSE(ReadText(head + "BOGUS\n")) << head;
    // The 409 also proves that the keyword itself is known, since an unknown one gives 404.
    EXPECT_EQ(Shown(), 409u) << head;
  }
}

TEST_F(ConfigReaderTest, IgnoredKeywordsAndRecordsAreAccepted) {
  // These keywords take a value that no table would contain. Some of the records have no
  // KEYWORD=value part, and KVROSTAR stands quite alone, whereas a bare RUN-ATTR is an error.
  ASSERT_TRUE(ReadText(
      "RUN-ATTR POP-UP-WINDOWS=ANY\nRUN-OPTION O=ANY\nRUN-INDEX-FILES ATOMIC-TRANSFER-SIZE=ANY\n"
      "RUN-FILES-ATTR FILE-HANDLE-LIMIT=ANY HARD-DISK-LETTER=C\nCOMPILER-OPTION ANY thing\nTERM-UNIT X\n"
      "KVROSTAR\nTERM-ATTR PASS-THRU-ESCAPE=ANY SCREEN-CONTENT-OPTIMIZE=ANY ALWAYS-USE-CURSOR-POSITIONING=ANY\n"));
}

TEST_F(ConfigReaderTest, MissingFileAndEmptySources) {
  // Nothing was read, so the record number stays 0, but the type still says which of the sources
  // failed. Fresh is not called before the next readings, so the test also relies on this file
  // name not counting in them.
  EXPECT_FALSE(Read(dir_ + "/absent.cfg"));
  EXPECT_EQ(Shown(), 410u);
  EXPECT_EQ(error_.recordNumber, 0u);
  EXPECT_EQ(error_.type, kConfigTypeOverrideFile);
  // No source at all is no error.
  EXPECT_TRUE(Read(""));
  // A file of comments and blank lines holds no statement.
  EXPECT_TRUE(ReadText("/* nothing */\n\n   \n"));
}

TEST_F(ConfigReaderTest, SupplementFollowsTheOverridingFileAndCountsItsOwnRecords) {
  ASSERT_TRUE(Read(Fixture("overriding.cfg"), Fixture("supplement.cfg")));
  EXPECT_TRUE(TheRsa().ExecFlags & kExecFlagNoBlink);
  EXPECT_EQ(TheSortSettings().intermediateFiles, 6u);  // the supplement came second
  // Needed because the first reading succeeded and left its options and settings behind.
  Fresh();
  ASSERT_FALSE(Read(Fixture("overriding.cfg"), Fixture("supplement_error.cfg")));
  EXPECT_EQ(error_.type, kConfigTypeSupplementFile);
  // Counted within the supplement alone; the records of the overriding file before it do not add
  // to the number.
  EXPECT_EQ(error_.recordNumber, 2u);
  EXPECT_EQ(Shown(), 409u);
}

TEST_F(ConfigReaderTest, AttachedConfigurationIsReadUnlessAFileOverridesIt) {
  attachedSet = true;
  // The count is given because the text holds a NUL, at which a plain literal would end: 29
  // characters, the NUL and 17 more make 47.
  attachedBytes = std::string("RUN-SORT\tINTERMEDIATE-FILES=8\0RUN-ATTR BLINK=NO", 47);
  ASSERT_TRUE(Read("")) << error_.status;
  EXPECT_EQ(TheSortSettings().intermediateFiles, 8u);  // a tab is a blank in attached lines
  EXPECT_TRUE(TheRsa().ExecFlags & kExecFlagNoBlink);
  EXPECT_EQ(released, 1);

  // With C= the attached configuration is not read (but given back); X= still follows.
  Fresh();
  // The same file serves as C= and as X=, so neither sets the blink flag. If it were set below,
  // the attached lines would have been read after all.
  ASSERT_TRUE(Read(Fixture("supplement.cfg"), Fixture("supplement.cfg")));
  EXPECT_EQ(TheSortSettings().intermediateFiles, 6u);
  EXPECT_FALSE(TheRsa().ExecFlags & kExecFlagNoBlink);
  // The array has to be given back even though the overriding file kept it from being read.
  EXPECT_EQ(released, 2);

  // The attached configuration followed by a supplement.
  Fresh();
  // The attached lines are still those from the start of the test. The supplement's 6 replaces
  // their 8, while the blink setting, which it does not mention, stays.
  ASSERT_TRUE(Read("", Fixture("supplement.cfg")));
  EXPECT_EQ(TheSortSettings().intermediateFiles, 6u);
  EXPECT_TRUE(TheRsa().ExecFlags & kExecFlagNoBlink);

  // An error in it is reported against the attached configuration.
  Fresh();
  attachedBytes = std::string("RUN-ATTR BLINK=NO\0RUN-ATTR BLINK=X", 34);
  ASSERT_FALSE(Read(""));
  EXPECT_EQ(error_.type, kConfigTypeBuiltin);
  EXPECT_EQ(error_.recordNumber, 2u);
  EXPECT_EQ(error_.statement, "RUN-ATTR BLINK=X");

  // From the automatic-configuration add-on it is reported as such.
  Fresh();
  // The bytes and the error are the same as before, and only the reported type may change.
  // TearDown replaces the whole source, so this function does not reach another test.
  AttachedConfiguration().fromAddOn = [] { return true; };
  ASSERT_FALSE(Read(""));
  EXPECT_EQ(error_.type, kConfigTypeAutomatic);
}

// A line longer than the reader's line buffer (510 characters in a file, 509 in an attached
// configuration) is never read in part: the statement it belongs to is too long (411), reported
// with that statement's number and its text up to the cut, the marker where the cut fell.
TEST_F(ConfigReaderTest, ALineTooLongForTheLineBufferIsReportedWithItsRecord) {
  // Builds a line of exactly the given length by widening the gap between two settings. The length
  // must be at least 47, the sum of 27 and 20 for the two parts, or the unsigned subtraction would
  // wrap.
  const auto line = [](size_t length) {
    // The setting lies at the end of the line, past the blanks.
    const std::string head = "RUN-SORT MEMORY-SIZE=100000";
    const std::string tail = "INTERMEDIATE-FILES=4";
    return head + std::string(length - head.size() - tail.size(), ' ') + tail;
  };
  struct Case {
    std::string text;
    bool attached;
    uint32_t recordNumber;  // 0: the text is read whole
    // Runs of blanks shrink to one and trailing blanks go. A line of 511 is cut after 510
    // characters and loses just the 4 at its end. In a line of 600 the second setting starts after
    // 580 characters, beyond the cut, so only the first is left.
    std::string kept;       // the statement as far as it was read
  } cases[] = {
      {line(510), false, 0, ""},
      // One character more: the last digit is cut.
      {line(511), false, 1, "RUN-SORT MEMORY-SIZE=100000 INTERMEDIATE-FILES="},
      {line(600), false, 1, "RUN-SORT MEMORY-SIZE=100000"},
      {"RUN-ATTR BLINK=NO\n" + line(600), false, 2, "RUN-SORT MEMORY-SIZE=100000"},
      {"RUN-ATTR BLINK=NO\n" + line(600) + "\nRUN-ATTR BEEP=NO", false, 2, "RUN-SORT MEMORY-SIZE=100000"},
      {"RUN-ATTR BLINK=NO\n& " + line(598), false, 1, "RUN-ATTR BLINK=NO RUN-SORT MEMORY-SIZE=100000"},
      {line(509), true, 0, ""},
      {line(510), true, 1, "RUN-SORT MEMORY-SIZE=100000 INTERMEDIATE-FILES="},
      {std::string("RUN-ATTR BLINK=NO\0", 18) + line(600), true, 2, "RUN-SORT MEMORY-SIZE=100000"},
  };
  for (const Case& c : cases) {
    Fresh();
    attachedSet = c.attached;
    // Set for the file cases too, where it has no effect because attachedSet is false.
    attachedBytes = c.text;
    const bool read = c.attached ? Read("") : ReadText(c.text + "\n");
    ASSERT_EQ(read, c.recordNumber == 0) << c.text.size() << " " << c.attached << " " << error_.status;
    if (read) {
      // The digit 4 is the last character of the line, so finding it in the settings proves that
      // the line was read to its end.
      EXPECT_EQ(TheSortSettings().intermediateFiles, 4u) << c.text.size();
      continue;
    }
    EXPECT_EQ(Shown(), 411u) << c.text.size();
    EXPECT_EQ(error_.recordNumber, c.recordNumber) << c.text.size() << " " << c.attached;
    EXPECT_EQ(error_.type, c.attached ? kConfigTypeBuiltin : kConfigTypeOverrideFile);
    EXPECT_EQ(error_.statement, c.kept) << c.text.size();
    // The marker belongs just behind the last character that was kept, so the column equals the
    // length of the shortened statement.
    EXPECT_EQ(error_.column, c.kept.size()) << c.text.size();
  }
}

// A host's configuration that the source refused as malformed is an error of the attached
// configuration, not an absent one.
TEST_F(ConfigReaderTest, MalformedAttachedConfigurationIsAnError) {
  struct Case {
    int refusal;
    uint32_t shown;
  } cases[] = {{kAttachedRefusedNotEnded, 409}, {kAttachedRefusedTooLong, 411}};
  for (const Case& c : cases) {
    Fresh();
    // TestAttached still returns null here, just as it does when there is no attached
    // configuration. The reader can tell the two apart only by the refusal, and without that
    // question it would go on as if nothing had been attached.
    attachedRefusal = c.refusal;
    EXPECT_FALSE(Read(""));
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_EQ(error_.recordNumber, 0u);
    EXPECT_EQ(error_.type, kConfigTypeBuiltin);
  }
}

TEST_F(ConfigReaderTest, ControlCharacterNames) {
  struct Case {
    const char* name;
    // NUL has the valid code 0, so an unknown name is answered with -1, which is no character
    // code. Numbered names run on from the first: WF1 is 112 and WF23, 22 further, is 134.
    int code;
  } cases[] = {{"NUL", 0},     {"ESC", 27},    {"SP", 32},         {"DEL", 127},  {"WSFT", 16},
               {"WF1", 112},   {"WF23", 134},  {"NKP0", 96},       {"NKP.", 110}, {"KB`~", 192},
               {"KB\\|", 220}, {"OEM_8", 223}, {"OEM_CLEAR", 254}, {"BOGUS", -1}};
  for (const Case& c : cases) EXPECT_EQ(CfgControlCharacter(c.name), c.code) << c.name;
}

}  // namespace
}  // namespace zep::engine
