// Terminal requests of a thin-client session against a fake thin client: the byte-exact
// "KVG$WindowManager" records it receives, the quick-check table ahead of the first field,
// answers read back into the caller's block, and oversized answers bounded by the request.
#include "engine/terminal/thin_client_lvio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/os_services.h"
#include "engine/base/thin_client.h"
#include "engine/core/console_sink.h"
#include "engine/terminal/lvio.h"

namespace zep::engine {
namespace {

// Sends terminal requests through LvioDispatch to a fake client installed by way of the finder
// hook, and checks both the bytes the client gets and what comes back to the caller. The fake logs
// each call, then fails it or lets a test's answer function alter the record in place, and the
// dispatcher reads that same buffer back. The log, version, failure code and answer function are
// globals which SetUp restores, so tests change them after it has run.
struct Call {
  std::string routine;
  std::vector<uint8_t> data;
};
std::vector<Call> calls;
// Read on each version query: 4 gets the quick-check table, 3 does not, and 1 leaves the request
// to the local route.
int32_t version = 4;
// What the fake client does to a window-manager record before it answers.
void (*answer)(uint8_t* record, size_t size) = nullptr;
int failWith = 0;

int FakeCall(const char* block, void* data) {
  // The call block is text without terminators: the routine name is blank-padded to 80 bytes, and
  // the data length is 8 decimal characters at offset 88.
  std::string name(block, 80);
  name.erase(name.find_last_not_of(' ') + 1);
  const size_t length = std::strtoul(std::string(block + 88, 8).c_str(), nullptr, 10);
  auto* bytes = static_cast<uint8_t*>(data);
  // Copied before answer runs, so the log shows what was sent and not the altered reply.
  calls.push_back({name, std::vector<uint8_t>(bytes, bytes + length)});
  if (failWith != 0) return failWith;
  if (name == "KVG$WindowManager" && answer != nullptr) answer(bytes, length);
  return 0;
}
int32_t FakeVersion() { return version; }
bool FakeFinder(ThinClientServerEntries* entries) {
  entries->callRemoteProgram = &FakeCall;
  entries->getInterfaceVersion = &FakeVersion;
  return true;
}

class ThinClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    answer = nullptr;
    failWith = 0;
    version = 4;
    SetConsoleSink(nullptr);
    SetThinClientFinder(&FakeFinder);
    // Makes the next session start anew, so that each test sees whether the table precedes its
    // first field.
    ResetThinClientTerminal();
    OsClearBreak();
  }
  void TearDown() override {
    SetThinClientFinder(nullptr);
    OsClearBreak();
  }
};

// Multi-byte values have distinct bytes, so a swapped or misplaced one shows up in the record.
LvioReg Block() {
  LvioReg reg;
  ClearLvioReg(reg);
  reg.Flags = 0x12345678;
  reg.ExtFlags = 0x9ABC;
  reg.Line = 3;
  reg.Column = 7;
  reg.PromptChar = '_';
  reg.AuxCount = 0x0102;
  reg.Value32 = 0x0A0B0C0D;
  std::memset(reg.Mask, ' ', sizeof reg.Mask);
  reg.Mask[0] = 'M';
  reg.Reserved120[0] = 0x11223344;
  return reg;
}

TEST_F(ThinClientTest, TheRecordCarriesTheBlockInTheClientsByteOrder) {
  LvioReg reg = Block();
  char text[] = "HELLO";
  reg.Length = 5;
  uint32_t result = 0;
  EXPECT_EQ(LvioDispatch(kLvioField, text, &reg, &result), 0u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].routine, "KVG$PassQuickCheckTable") << "interface version 4 gets the table first";
  // A four-byte count followed by 256 table bytes.
  EXPECT_EQ(calls[0].data.size(), 260u);
  EXPECT_EQ(calls[0].data[2], 1) << "u32 256, big-endian";
  const std::vector<uint8_t>& r = calls[1].data;
  EXPECT_EQ(calls[1].routine, "KVG$WindowManager");
  // 153 is a 17-byte head, the 132-byte block and a four-byte data length at offset 149; the text
  // follows.
  ASSERT_EQ(r.size(), 153u + 5);
  const std::vector<uint8_t> head = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 132};
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 17), head);
  // Flags 0x12345678 as its low half, then its high half, each big-endian.
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 17, r.begin() + 21), (std::vector<uint8_t>{0x56, 0x78, 0x12, 0x34}));
  EXPECT_EQ(r[17 + 14], 0);  // Line, big-endian
  EXPECT_EQ(r[17 + 15], 3);
  // Block fields lie at 17 plus their offset in the block, so PromptChar at 24 is found at 41.
  EXPECT_EQ(r[41], '_');
  EXPECT_EQ(r[43], 0x01);
  EXPECT_EQ(r[44], 0x02);
  // Unlike Flags, this 32-bit value is sent in plain big-endian order, without exchanging its
  // halves.
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 49, r.begin() + 53), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(r[53], 'M');
  // The reserved words go in the engine's own order.
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 137, r.begin() + 141), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 149, r.begin() + 153), (std::vector<uint8_t>{0, 0, 0, 5}));
  EXPECT_EQ(std::string(r.begin() + 153, r.end()), "HELLO");

  // Later requests go without the table; one without data is 153 bytes.
  LvioReg open = Block();
  LvioDispatch(kLvioOpenTerminal, nullptr, &open, &result);
  LvioDispatch(kLvioField, text, &reg, &result);
  // Two calls from the first field and one for each later request; a repeated table would make
  // five.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].data.size(), 153u);
}

TEST_F(ThinClientTest, InterfaceVersionThreeGetsNoQuickCheckTable) {
  version = 3;
  LvioReg reg = Block();
  uint32_t result = 0;
  LvioDispatch(kLvioMessageLine, nullptr, &reg, &result);
  LvioDispatch(kLvioField, nullptr, &reg, &result);
  // A table call would make it three.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].routine, "KVG$WindowManager");
}

TEST_F(ThinClientTest, AnswersComeBackAndOversizedOnesAreBounded) {
  // Offsets follow the record layout: 17 starts the block, 149 the data length and 153 the data.
  // For Length just the high byte is overwritten, so the 00 04 that was sent comes back as 0x7F04.
  answer = [](uint8_t* r, size_t size) {
    r[7] = 9;        // result word
    r[11] = 0;       // status
    r[17 + 14] = 0;  // Line 12
    r[17 + 15] = 12;
    r[17 + 20] = 0xFF;  // InputLength 0xFFFF
    r[17 + 21] = 0xFF;
    r[17 + 18] = 0x7F;  // Length 0x7FFF
    r[17 + 22] = 0x10;  // CursorOffset 0x1000
    r[149] = 0x7F;      // data length far beyond the buffer
    // Stays within the size that was sent, so the fake itself never writes past the record.
    for (size_t i = 153; i < size; ++i) r[i] = 'Z';
  };
  LvioReg reg = Block();
  reg.Flags = 0x2;
  reg.Length = 4;
  char field[8] = "abcdefg";
  uint32_t result = 0;
  EXPECT_EQ(LvioDispatch(kLvioField, field, &reg, &result), 0u);
  EXPECT_EQ(result, 9u);
  EXPECT_EQ(reg.Line, 12);
  // Length keeps the requested 4 despite the larger claim, and InputLength is cut from 0xFFFF to
  // that length. The cursor may stand at most one past the field, hence 5.
  EXPECT_EQ(reg.Length, 4);
  EXPECT_EQ(reg.InputLength, 4);
  EXPECT_LE(reg.CursorOffset, 5);
  EXPECT_EQ(std::string(field), "ZZZZefg") << "nothing beyond the four bytes sent";
}

TEST_F(ThinClientTest, AFailedCallIsAnOperatorBreak) {
  // Applies to every routine, including the table that a version 4 session sends ahead of its
  // first field.
  failWith = 1;
  LvioReg reg = Block();
  const LvioReg before = reg;
  uint32_t result = 0;
  EXPECT_EQ(LvioDispatch(kLvioField, nullptr, &reg, &result), kThinClientCallFailed);
  EXPECT_EQ(std::memcmp(&reg, &before, sizeof reg), 0) << "nothing is copied back";
  EXPECT_EQ(OsBreakRequested(), 1);
}

TEST_F(ThinClientTest, WithoutAServerOrBelowVersionTwoTheLocalRouteServes) {
  // The finder still succeeds, so it is the version alone that keeps the request away from the
  // client.
  version = 1;
  LvioReg reg = Block();
  uint32_t result = 0;
  EXPECT_EQ(LvioDispatch(kLvioField, nullptr, &reg, &result), 0u);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace zep::engine
