// The C$ screen and information routines in-process: the records of 160, 206, 486, 2048 and
// 84 bytes checked byte by byte, the native character set, the refused shapes, and C$SCWR's
// runs, fill characters and statuses against a recording console sink that acts as a 25 x 80
// screen (and without a screen).
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/charsets.h"
#include "engine/base/os_services.h"
#include "engine/builtins/info_routines.h"
#include "engine/core/console_sink.h"
#include "engine/interp/loader/loader.h"
#include "engine/terminal/lvio.h"
#include "platform/com.h"
#include "tests/engine/builtins/bridge_fixture.h"

namespace zep::test {
namespace {

using engine::CobolDescriptor;
using engine::LvioReg;

// Type codes for the items handed to a routine: 16 is alphanumeric, 22 a group and 11 a number,
// which also needs a digit count. The refusal checks turn on them, since the same bytes under
// another code can be turned down.
constexpr uint16_t kAns = 16, kGrp = 22, kNbs = 11;

// High byte first, the order the records hold their numbers in. Building from a character list
// keeps zero bytes: Be16(12) is the two bytes 0 and 12, not an empty text. Anything above 16 bits
// is dropped.
std::string Be16(uint32_t v) { return std::string{char(v >> 8), char(v)}; }
std::string Be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// Appending n spaces before cutting makes the result exactly n bytes for any input, so a value
// longer than its field is cut instead of shifting the fields after it.
std::string Padded(const std::string& s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }

// Calls the routine straight through its entry point, with no program or CALL opcode between. The
// answer is the routine's own result: the tests expect 0 for an accepted call and 1 for a refused
// one.
int32_t Invoke(engine::EntryFunction f, ArgBlock& b) {
  return f("C$TEST", uint16_t(b.Count()), reinterpret_cast<CobolDescriptor*>(b.Args()), 0);
}

// The facts source and the native character set belong to the whole process, so a test that
// changes them would alter the next one. TearDown puts them back even when an ASSERT has left the
// test body early.
class InfoRoutinesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    engine::SetEngineFactsSource(nullptr);
    engine::NativeCharacterSet() = engine::kCharsetOem;
  }
};

TEST_F(InfoRoutinesTest, SystemInformationRecord) {
  ArgBlock b;
  const int r = b.Add(kGrp, 160);
  ASSERT_EQ(Invoke(engine::GetSysInfoRoutine, b), 0);
  const std::string rec = b.Bytes(r);
  const engine::StationInfo& info = engine::OsStationInfo();
  // Offsets that result from the widths: system name 0, versions 20 and 22, computer 24, processor
  // 44, user 64, user id 84, group name 88, group id 108, station 112, process id 132, the "Y"
  // 136, then 23 blanks up to 160.
  std::string expected = Padded(info.systemName, 20) + Be16(info.majorVersion) + Be16(info.minorVersion) +
                         Padded(info.computerName, 20) + Padded(info.processorName, 20) + Padded(info.userName, 20);
  expected += Be32(info.userId) + Padded(info.groupName, 20) + Be32(info.groupId) + Padded(info.stationId, 20) +
              Be32(uint32_t(::getpid())) + "Y" + std::string(23, ' ');
  EXPECT_EQ(rec, expected);
  // The expected record takes the system name from the same source as the routine, so a wrong name
  // there would pass the comparison above. This pins the text itself.
  EXPECT_EQ(rec.substr(0, 12), "64-Bit Linux");
  // Only a group of exactly 160 bytes.
  ArgBlock wrong;
  wrong.Add(kGrp, 159);
  EXPECT_EQ(Invoke(engine::GetSysInfoRoutine, wrong), 1);
  ArgBlock text;
  // The right size under the wrong type: 160 alphanumeric bytes are refused too.
  text.Add(kAns, 160);
  EXPECT_EQ(Invoke(engine::GetSysInfoRoutine, text), 1);
}

TEST_F(InfoRoutinesTest, RuntimeInformationRecordOfBothLengths) {
  // Both flags are set so that the record has something other than "N" to show. The lambda
  // captures nothing and builds fresh facts at each call.
  engine::SetEngineFactsSource([] {
    engine::EngineFacts facts;
    facts.webServerRun = true;
    facts.configurationAttached = true;
    return facts;
  });
  ::unsetenv("KV_NO_WINDOW_MANAGER");
  for (uint32_t length : {206u, 486u}) {
    ArgBlock b;
    // The '#' filling proves that the routine writes the whole record: a byte it left alone would
    // still be '#' and break the comparison.
    const int r = b.Add(kGrp, length, 0, 0, std::string(length, '#'));
    ASSERT_EQ(Invoke(engine::GetKvInfoRoutine, b), 0);
    const std::string rec = b.Bytes(r);
    // The fixed part ends at offset 174: three numbers to 6, version text to 14, blanks to 32,
    // four zero bytes to 36, blanks to 82, system name to 96, blanks to 162, the number 9 to 164
    // and "GUI" to 174.
    std::string expected = Be16(12) + Be16(8) + Be16(0) + Padded("12.08", 8) + std::string(18, ' ') +
                           std::string(4, '\0') + std::string(30, ' ') + std::string(16, ' ') +
                           Padded("64-Bit Linux", 14) + std::string(66, ' ') + Be16(9) + Padded("GUI", 10);
    // Thirteen one-byte flags from offset 174, with "Y" at 174, 175 and 185, then 19 blanks that
    // bring the record to 206.
    expected += "YYNNNNNNNNNYN" + std::string(19, ' ');
    // Empty for the short record; the long one carries 280 more blanks and no further data.
    expected += std::string(length - 206, ' ');
    EXPECT_EQ(rec, expected) << length;
  }
  ArgBlock wrong;
  // 300 lies between the two accepted lengths, so a check for "at least 206" would wrongly let it
  // through.
  wrong.Add(kGrp, 300);
  EXPECT_EQ(Invoke(engine::GetKvInfoRoutine, wrong), 1);
}

TEST_F(InfoRoutinesTest, RuntimeInformationFlagsOfRegisteredFacilities) {
  // Facilities are single bits, combined here in one call. The positions named below count from 0,
  // so the nine bytes taken from 176 show "Y" at 177, 180 and 183.
  engine::MarkFacility(engine::kFacilityPelmar | engine::kFacilityKorb | engine::kFacilityCgi);
  ArgBlock b;
  const int r = b.Add(kGrp, 206);
  ASSERT_EQ(Invoke(engine::GetKvInfoRoutine, b), 0);
  // Registration is process-wide, so it is undone as soon as the record is filled; the check below
  // reads the bytes already in the argument block.
  engine::ForgetFacilities();
  // 177 a PELMAR library, 178 remote file access (none), 180 KORB, 182 RPC (none), 183 CGI.
  EXPECT_EQ(b.Bytes(r).substr(176, 9), "NYNNYNNYN");
}

TEST_F(InfoRoutinesTest, DirectoryRecord) {
  engine::SetEngineFactsSource([] {
    engine::EngineFacts facts;
    facts.clientModulePath = "/opt/client";
    facts.libraryModulePath = "/opt/library";
    // Longer than its 256-byte field on purpose: the record must hold exactly 256 of the 300
    // characters, with no terminator and nothing spilling into the next field.
    facts.serverModulePath = std::string(300, 's');
    facts.registryKeyName = "KV/COBOL";
    return facts;
  });
  ::setenv("RUNPATH", "/a;/b", 1);
  ArgBlock b;
  // This record comes back through the giving item, which the argument block addresses as index
  // -1, not through a numbered argument.
  b.SetGiving(kGrp, 2048);
  ASSERT_EQ(Invoke(engine::GetKvDirsRoutine, b), 0);
  const std::string rec = b.Bytes(-1);
  // readlink writes no terminating NUL. The zeroed buffer and the size one short of it guarantee
  // one, so the conversion to a string below ends where the path does.
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string directory(exe);
  // Cuts at the last slash and drops the slash too: "/x/bin/test" becomes "/x/bin".
  directory.resize(directory.rfind('/'));
  // Seven values over eight 256-byte slots: the 512 blanks fill two of them, which puts the
  // registry key at 1536 and the RUNPATH value at 1792.
  EXPECT_EQ(rec, Padded(directory, 256) + Padded("/opt/client", 256) + Padded("/opt/library", 256) +
                     std::string(256, 's') + std::string(512, ' ') + Padded("KV/COBOL", 256) + Padded("/a;/b", 256));
  ::unsetenv("RUNPATH");
  ArgBlock wrong;
  wrong.SetGiving(kGrp, 2047);
  EXPECT_EQ(Invoke(engine::GetKvDirsRoutine, wrong), 1);
}

// A font block as the front end publishes it: counter, the second font, the first font.
std::vector<uint8_t> FontBlock(uint32_t counter, uint32_t copy) {
  // Numbers are copied in the machine's own byte order, unlike the record, where they must appear
  // high byte first. Bytes not set here stay zero, which also ends the two font names.
  std::vector<uint8_t> block(96, 0);
  std::memcpy(&block[0], &counter, 4);
  block[4] = 7;
  std::memcpy(&block[5], "Courier New", 11);
  const uint32_t secondSize = 10, firstSize = 12;
  std::memcpy(&block[40], &secondSize, 4);
  block[44] = 2;  // pitch bits: 2
  block[45] = 1;  // bold
  block[47] = 1;  // OEM
  block[48] = 1;  // fixed pitch
  std::memcpy(&block[49], "Arial", 5);
  std::memcpy(&block[84], &firstSize, 4);
  block[89] = 1;  // first font italic
  block[90] = 3;
  // The last word repeats the counter at the start. The test treats equal values as a finished
  // block and different ones as a block still being written.
  std::memcpy(&block[92], &copy, 4);
  return block;
}

// Gives the block a lifetime beyond the test body and lets the capture-free facts lambda reach it.
// The lambda asks for data() at each call, so assigning a new block is enough to publish it.
std::vector<uint8_t>& Font() {
  static std::vector<uint8_t> block;
  return block;
}

TEST_F(InfoRoutinesTest, GuiFontInformation) {
  // Returns the status from the giving item and hands the record out through the pointer. Inside
  // it EXPECT is used, because ASSERT returns without a value and cannot stand in a lambda that
  // returns one.
  auto call = [](std::string* record) {
    ArgBlock b;
    b.SetGiving(kNbs, 4);
    b.At(-1).digits = 9;
    const int r = b.Add(kGrp, 84, 0, 0, std::string(84, '#'));
    EXPECT_EQ(Invoke(engine::GetGuiFontInfoRoutine, b), 0);
    *record = b.Bytes(r);
    return b.Value(-1, 0);
  };
  std::string record;
  // Statuses tell the cases apart: 2 for no block, 1 for a block whose counters disagree, 0 for a
  // good one. In both failures the record is blanked, never left with its '#' bytes.
  EXPECT_EQ(call(&record), 2);  // no font block
  EXPECT_EQ(record, std::string(84, ' '));
  engine::SetEngineFactsSource([] {
    engine::EngineFacts facts;
    facts.guiFontBlock = Font().data();
    return facts;
  });
  Font() = FontBlock(5, 4);  // a writer that never finishes
  EXPECT_EQ(call(&record), 1);
  EXPECT_EQ(record, std::string(84, ' '));
  Font() = FontBlock(5, 5);
  EXPECT_EQ(call(&record), 0);
  // The first font leads here although the block stores the second one first. The style bytes come
  // in pairs, first font then second: " B" says only the second is bold, "I " only the first is
  // italic.
  EXPECT_EQ(record, Padded("Arial", 32) + Padded("Courier New", 32) + Be32(12) + Be32(10) + " B" + "I " + Be16(3) +
                        Be16(7) + Be16(2) + "O" + "F");
}

TEST_F(InfoRoutinesTest, NativeCharacterSet) {
  struct Case {
    uint16_t set;
    const char* name;
    int64_t codePage;
  };
  // Sets without a code page of their own in this table, EBCDIC and NONE, must answer 0, not keep
  // the previous number.
  const Case cases[] = {{engine::kCharsetAnsi, "ANSI", 1252},
                        {engine::kCharsetOem, "OEM", 437},
                        {4, "EBCDIC", 0},
                        {engine::kCharsetNone, "NONE", 0}};
  for (const Case& c : cases) {
    engine::NativeCharacterSet() = c.set;
    ArgBlock b;
    const int name = b.Add(kAns, 8, 0, 0, "########");
    const int page = b.Add(kNbs, 4, 9, 0);
    ASSERT_EQ(Invoke(engine::GetNativeCharsetRoutine, b), 0);
    EXPECT_EQ(b.Bytes(name), Padded(c.name, 8));
    EXPECT_EQ(b.Value(page, 0), c.codePage);
  }
  // The code page argument may be left out, and a name item shorter than the name takes its first
  // bytes: "ANSI" in two bytes is "AN".
  ArgBlock shortName;
  const int name = shortName.Add(kAns, 2, 0, 0, "##");
  engine::NativeCharacterSet() = engine::kCharsetAnsi;
  ASSERT_EQ(Invoke(engine::GetNativeCharsetRoutine, shortName), 0);
  EXPECT_EQ(shortName.Bytes(name), "AN");
}

// A 25 x 80 screen: answers the size query and records every write.
class ScreenSink final : public platform::ComObject<engine::IConsoleLvioSink> {
 public:
  platform::HRESULT LVIO(platform::BSTR* reg, platform::BSTR* data) override {
    LvioReg block;
    // Copied out because the register block arrives as raw string bytes. The incoming string must
    // hold at least a whole LvioReg.
    std::memcpy(&block, *reg, sizeof block);
    const std::string bytes(*data, platform::SysStringByteLen(*data));
    // No data, no length and no flags together mark the size query. It is answered but not
    // recorded, so the tests can take an empty list of writes as "nothing reached the screen".
    if (bytes.empty() && block.Length == 0 && block.Flags == 0) {
      block.Line = 25;
      block.Column = 80;
    } else {
      // Recorded before the answer fields are filled in, so the tests see the block as the routine
      // sent it.
      writes.push_back({block, bytes});
      block.AuxCount = block.Line;
      block.ReturnColumn = uint16_t(block.Column + block.Length);
    }
    // The register block is passed in and out: the old string is freed and a new one takes its
    // place, which the caller then owns. The contents were copied above, so freeing first loses
    // nothing.
    platform::SysFreeString(*reg);
    *reg = platform::SysAllocStringByteLen(reinterpret_cast<const char*>(&block), sizeof block);
    return platform::S_OK;
  }
  struct Write {
    LvioReg reg;
    std::string data;
  };
  std::vector<Write> writes;
};

class ScreenWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = new ScreenSink();
    engine::SetConsoleSink(sink_);
  }
  void TearDown() override {
    // The engine is detached before the fixture gives up its reference, so it is not left pointing
    // at a sink that Release may destroy.
    engine::SetConsoleSink(nullptr);
    sink_->Release();
  }
  // C$SCWR with a control block of `blockLength` bytes (line, column, count), the text and,
  // when given, the attribute string and table; the block afterwards.
  std::string Write(uint32_t blockLength, uint16_t line, uint16_t column, uint16_t count, const std::string& text,
                    const std::string* attributes = nullptr, const std::string* table = nullptr) {
    ArgBlock b;
    // Five words: the first two zero, line at offset 4, column at 6, count at 8. A 14-byte block
    // adds status at 10 and detail at 12; a 10-byte block has room for neither.
    std::string block = Be16(0) + Be16(0) + Be16(line) + Be16(column) + Be16(count);
    block.resize(blockLength, '\0');
    const int c = b.Add(kAns, blockLength, 0, 0, block);
    b.Add(kAns, uint32_t(text.size()), 0, 0, text);
    // Attributes and table go together: passing the first without the second would dereference a
    // null pointer. The call therefore has two or four arguments.
    if (attributes != nullptr) {
      b.Add(kAns, uint32_t(attributes->size()), 0, 0, *attributes);
      b.Add(kAns, uint32_t(table->size()), 0, 0, *table);
    }
    // The call itself succeeds even when the write is turned down; such errors are reported in the
    // control block.
    EXPECT_EQ(Invoke(engine::ScreenWriteRoutine, b), 0);
    return b.Bytes(c);
  }
  // Needs a block of at least 12 bytes, and Detail one of 14. The casts to uint8_t keep a byte
  // above 127 from being sign-extended into the high half.
  static uint16_t Status(const std::string& block) { return uint16_t(uint8_t(block[10]) << 8 | uint8_t(block[11])); }
  static uint16_t Detail(const std::string& block) { return uint16_t(uint8_t(block[12]) << 8 | uint8_t(block[13])); }
  ScreenSink* sink_ = nullptr;
};

TEST_F(ScreenWriteTest, RunsFillsAndStatuses) {
  // A line below the screen: status 3 with the number of lines, nothing written.
  std::string block = Write(14, 30, 1, 0, "ABC");
  EXPECT_EQ(Status(block), 3);
  EXPECT_EQ(Detail(block), 25);
  EXPECT_TRUE(sink_->writes.empty());
  // Runs of attribute numbers: "ABC" with entry 1, "DEF" with entry 2.
  const std::string attributes = std::string{1, 0, 0, 2, 2, 0};
  // Each entry is five bytes: two colour characters, a 16-bit word of bits and a fill character. A
  // zero in the attribute string continues the run before it, so 1,0,0 covers "ABC" and 2,2,0
  // covers "DEF".
  const std::string table =
      std::string("2") + "4" + Be16(0x01) + " " + std::string("7") + std::string(1, '\0') + Be16(0x04) + " ";
  block = Write(14, 5, 10, 0, "ABCDEF", &attributes, &table);
  EXPECT_EQ(Status(block), 0);
  ASSERT_EQ(sink_->writes.size(), 2u);
  EXPECT_EQ(sink_->writes[0].data, "ABC");
  EXPECT_EQ(sink_->writes[0].reg.Line, 5);
  EXPECT_EQ(sink_->writes[0].reg.Column, 10);
  // Each colour digit is stored plus one, the first in the low byte and the background in the top
  // byte: "2" gives 3 and "4" gives 5. Entry 2 has "7" and a NUL, hence 8 with no background part.
  EXPECT_EQ(sink_->writes[0].reg.ColorFlags, (5u << 24) | 3u);  // "2" green, "4" blue background
  EXPECT_EQ(sink_->writes[0].reg.Flags & 0x1000, 0x1000u);
  EXPECT_EQ(sink_->writes[1].data, "DEF");
  // The second run starts where the first ended: column 10 plus 3 characters.
  EXPECT_EQ(sink_->writes[1].reg.Column, 13);
  EXPECT_EQ(sink_->writes[1].reg.ColorFlags, 8u);
  EXPECT_EQ(sink_->writes[1].reg.Flags & 0x40, 0x40u);
  EXPECT_EQ(sink_->writes[1].reg.Special, 0xFFFF);
  sink_->writes.clear();
  // A count beyond the text: the text, then spaces.
  block = Write(10, 1, 1, 10, "ABCD");
  ASSERT_EQ(sink_->writes.size(), 2u);
  EXPECT_EQ(sink_->writes[0].data, "ABCD");
  // Only the first Length bytes count, so the data is compared over those six and may be longer.
  // Six is the count of 10 less the four characters of text.
  EXPECT_EQ(sink_->writes[1].data.substr(0, 6), "      ");
  EXPECT_EQ(sink_->writes[1].reg.Length, 6);
  sink_->writes.clear();
  // Bit 0x20 writes the fill character whatever the text.
  const std::string star = std::string{1, 1, 1};
  const std::string fill = std::string("  ") + Be16(0x20) + "*";
  block = Write(14, 2, 2, 0, "abc", &star, &fill);
  ASSERT_EQ(sink_->writes.size(), 1u);
  EXPECT_EQ(sink_->writes[0].data.substr(0, 3), "***");
  EXPECT_EQ(sink_->writes[0].reg.Length, 3);
  sink_->writes.clear();
  // Table length not a multiple of 5: status 5 detail 1, nothing written.
  const std::string six(6, ' ');
  block = Write(14, 1, 1, 0, "abc", &star, &six);
  EXPECT_EQ(Status(block), 5);
  EXPECT_EQ(Detail(block), 1);
  EXPECT_TRUE(sink_->writes.empty());
  // An attribute number beyond the table: status 20 with the number, written without attributes.
  const std::string nine = std::string{9, 9};
  block = Write(14, 1, 1, 0, "xy", &nine, &fill);
  EXPECT_EQ(Status(block), 20);
  EXPECT_EQ(Detail(block), 9);
  ASSERT_EQ(sink_->writes.size(), 1u);
  EXPECT_EQ(sink_->writes[0].data, "xy");
  // A bad colour character: status 21; a nonzero first word: status 1.
  const std::string badColour = std::string("9") + " " + Be16(0) + " ";
  const std::string one = std::string{1};
  EXPECT_EQ(Status(Write(14, 1, 1, 0, "x", &one, &badColour)), 21);
  ArgBlock b;
  // Built by hand because Write puts zero in the first word. Twelve bytes leave room for the
  // status but not for the detail.
  const int c = b.Add(kAns, 12, 0, 0, Be16(1) + std::string(10, '\0'));
  b.Add(kAns, 1, 0, 0, "x");
  EXPECT_EQ(Invoke(engine::ScreenWriteRoutine, b), 0);
  EXPECT_EQ(Status(b.Bytes(c)), 1);
  // Refused shapes: three arguments, an odd control block.
  ArgBlock three;
  three.Add(kAns, 8);
  three.Add(kAns, 1);
  three.Add(kAns, 1);
  // A refused shape makes the call answer 1, unlike the errors above, which leave the call at 0
  // and set a status.
  EXPECT_EQ(Invoke(engine::ScreenWriteRoutine, three), 1);
  ArgBlock odd;
  odd.Add(kAns, 9);
  odd.Add(kAns, 1);
  EXPECT_EQ(Invoke(engine::ScreenWriteRoutine, odd), 1);
}

TEST(ScreenWithoutTerminalTest, NoScreenAnswersAsThePartSays) {
  // Set explicitly so that the result does not depend on which tests ran before.
  engine::SetConsoleSink(nullptr);
  // C$SCWR: the screen size cannot be obtained.
  ArgBlock b;
  const int c = b.Add(kAns, 14, 0, 0, Be16(0) + Be16(0) + Be16(1) + Be16(1) + std::string(6, '\0'));
  b.Add(kAns, 3, 0, 0, "abc");
  EXPECT_EQ(Invoke(engine::ScreenWriteRoutine, b), 0);
  // Status 6 with detail 0, read from offset 10, where the control block keeps the two words.
  EXPECT_EQ(b.Bytes(c).substr(10, 4), Be16(6) + Be16(0));
  // C$SCRD: the buffer's first bytes become spaces; C$SHOW and C$FORGET do nothing.
  ArgBlock r;
  const int buffer = r.Add(kAns, 6, 0, 0, "ABCDEF");
  const int length = r.Add(kNbs, 4, 9, 0);
  // The length argument limits the blanking: with 4, the first four of six bytes are cleared and
  // "EF" stays.
  r.SetValue(length, 4, 0);
  EXPECT_EQ(Invoke(engine::ScreenReadRoutine, r), 0);
  EXPECT_EQ(r.Bytes(buffer), "    EF");
  // The buffer must be alphanumeric (a group counts as one): a numeric one is a rejection and
  // keeps its bytes.
  struct BufferCase {
    uint16_t workCode;
    uint8_t digits;
    int32_t result;
    const char* after;
  } buffers[] = {{kAns, 0, 0, "      "}, {kGrp, 0, 0, "      "}, {1, 6, 1, "123456"}, {kNbs, 9, 1, "123456"}};
  // Without a length argument the whole buffer is blanked. The bytes are the same in each case, so
  // only the type code and digits decide the outcome.
  for (const BufferCase& c : buffers) {
    ArgBlock one;
    const int at = one.Add(c.workCode, 6, c.digits, 0, "123456");
    EXPECT_EQ(Invoke(engine::ScreenReadRoutine, one), c.result) << c.workCode;
    EXPECT_EQ(one.Bytes(at), c.after) << c.workCode;
  }
  ArgBlock show;
  const int command = show.Add(kNbs, 4, 9, 0);
  show.SetValue(command, 1, 0);
  EXPECT_EQ(Invoke(engine::ShowRoutine, show), 0);
  ArgBlock forget;
  EXPECT_EQ(Invoke(engine::ForgetRoutine, forget), 0);
  // The same block with one argument added: the routine accepts none, so this call is refused.
  forget.Add(kNbs, 4, 9, 0);
  EXPECT_EQ(Invoke(engine::ForgetRoutine, forget), 1);
}

}  // namespace
}  // namespace zep::test
