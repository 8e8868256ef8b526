// zeprun's terminal front end in line mode: the command records it decodes, what it writes
// and reads on its streams, and the replies it gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hosting/zeprun/screen_terminal.h"
#include "hosting/zeprun/terminal_frontend.h"

namespace zep::zeprun {
namespace {

// Lays out a command record as the decoder takes it: a 2-byte length of the register block in the
// host's byte order, the block's raw bytes, the data, and one zero byte. The vector starts
// zero-filled and is one byte longer than its contents, so that last zero needs no write.
std::vector<uint8_t> Record(const engine::LvioReg& reg, const std::string& data) {
  std::vector<uint8_t> r(2 + sizeof reg + data.size() + 1, 0);
  const uint16_t n = sizeof reg;
  std::memcpy(r.data(), &n, 2);
  std::memcpy(r.data() + 2, &reg, sizeof reg);
  std::memcpy(r.data() + 2 + sizeof reg, data.data(), data.size());
  return r;
}

struct Streams {
  explicit Streams(const std::string& input) : text(input.empty() ? std::string(1, '\0') : input) {
    in = fmemopen(text.data(), input.size(), "r");
    out = open_memstream(&outText, &outSize);
    err = open_memstream(&errText, &errSize);
  }
  // The memory streams are closed before their buffers are freed, because fclose still flushes
  // into outText and errText and may move them.
  ~Streams() {
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    std::free(outText);
    std::free(errText);
  }
  // open_memstream brings outText and outSize up to date only on a flush or close, so the flush
  // must come before they are read. The text is everything written since the start, not just what
  // is new.
  std::string Out() {
    std::fflush(out);
    return std::string(outText, outSize);
  }
  std::string Err() {
    std::fflush(err);
    return std::string(errText, errSize);
  }
  // The input stream reads straight from this string, so it must stay unchanged and alive until
  // the destructor has closed that stream.
  std::string text;
  FILE* in = nullptr;
  FILE* out = nullptr;
  FILE* err = nullptr;
  char* outText = nullptr;
  size_t outSize = 0;
  char* errText = nullptr;
  size_t errSize = 0;
};

// The block is cleared first, so every test starts from the same state and sets only the fields it
// is about. Callers add Value32 or ExtFlags to the returned copy.
engine::LvioReg Block(uint32_t flags, uint16_t length, uint16_t line = 1) {
  engine::LvioReg reg;
  engine::ClearLvioReg(reg);
  reg.Flags = flags;
  reg.Length = length;
  reg.Line = line;
  reg.Column = 1;
  return reg;
}

TEST(FrontEndTest, CommandRecordsDecodeOnlyWhenWhole) {
  const engine::LvioReg reg = Block(0x1, 5);
  std::vector<uint8_t> record = Record(reg, "HELLO");
  FrontEndRequest request;
  ASSERT_TRUE(DecodeLvioCommand("KV$la", record.data(), static_cast<uint32_t>(record.size()), request));
  EXPECT_EQ(request.code, 1u);
  EXPECT_EQ(request.data, "HELLO");
  // The same record again, but with only its first 100 bytes declared, which must be refused as
  // incomplete.
  EXPECT_FALSE(DecodeLvioCommand("KV$la", record.data(), 100, request));
  EXPECT_FALSE(DecodeLvioCommand("KV$lz", record.data(), static_cast<uint32_t>(record.size()), request));
  EXPECT_FALSE(DecodeLvioCommand("KV$QT", record.data(), static_cast<uint32_t>(record.size()), request));
  // A window request carries the 152-byte block.
  EXPECT_FALSE(DecodeLvioCommand("KV$lb", record.data(), static_cast<uint32_t>(record.size()), request));
}

TEST(FrontEndTest, LineModeWritesFieldsAsLinesAndMessageLinesToStandardError) {
  Streams s("");
  LineTerminal t(s.in, s.out, s.err);
  FrontEndRequest request;
  FrontEndReply reply;
  std::vector<uint8_t> record = Record(Block(0x1001, 5), "HELLO");
  ASSERT_TRUE(DecodeLvioCommand("KV$la", record.data(), static_cast<uint32_t>(record.size()), request));
  EXPECT_EQ(t.Perform(request, reply), 0);
  // A request that only erases shows nothing.
  record = Record(Block(0x1101, 0), "");
  ASSERT_TRUE(DecodeLvioCommand("KV$la", record.data(), static_cast<uint32_t>(record.size()), request));
  EXPECT_EQ(t.Perform(request, reply), 0);
  // A message line as the engine sends it: with the standard-error bits 0x30000000.
  record = Record(Block(0x30101100, 4, 0xFFFF), "NOTE");
  ASSERT_TRUE(DecodeLvioCommand("KV$lg", record.data(), static_cast<uint32_t>(record.size()), request));
  EXPECT_EQ(t.Perform(request, reply), 0);
  // Without them (ERROR-MESSAGE-DESTINATION=STANDARD-INPUT-OUTPUT) it belongs to the screen.
  record = Record(Block(0x101100, 4, 0xFFFF), "SEEN");
  ASSERT_TRUE(DecodeLvioCommand("KV$lg", record.data(), static_cast<uint32_t>(record.size()), request));
  EXPECT_EQ(t.Perform(request, reply), 0);
  // The streams are compared once, after all four requests, so a stray blank line from the erasing
  // request or a message sent to both streams would show up here too.
  EXPECT_EQ(s.Out(), "HELLO\nSEEN\n");
  EXPECT_EQ(s.Err(), "NOTE\n");
}

// With a field length of 4, "ABCDEFG" gives "ABCD", and the rest of that line is dropped, not kept
// for the next input, which gets "XY". The short line is not padded: its InputLength is 2. A third
// request finds the input used up and returns 65535.
TEST(FrontEndTest, LineModeReadsOneLinePerInputAndEndsAtEndOfInput) {
  Streams s("ABCDEFG\r\nXY\n");
  LineTerminal t(s.in, s.out, s.err);
  const engine::LvioReg reg = Block(0x2, 4);
  std::vector<uint8_t> record = Record(reg, std::string(4, ' '));
  FrontEndRequest request;
  ASSERT_TRUE(DecodeLvioCommand("KV$la", record.data(), static_cast<uint32_t>(record.size()), request));
  const char* expected[] = {"ABCD", "XY"};
  for (const char* text : expected) {
    FrontEndReply reply;
    EXPECT_EQ(t.Perform(request, reply), 0);
    engine::LvioReg back;
    std::memcpy(&back, reply.image, sizeof back);
    EXPECT_EQ(reply.text, text);
    EXPECT_EQ(back.InputLength, std::strlen(text));
  }
  FrontEndReply reply;
  EXPECT_EQ(t.Perform(request, reply), 65535);
}

// An ACCEPT with a time-out (Flags 0x40000000, Value32 in hundredths of a second) on a pipe:
// with nothing typed it ends with exception 99 and the exception bit; a line typed in time is
// read as without a time-out.
TEST(FrontEndTest, LineModeInputEndsAtItsTimeOut) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* in = fdopen(fds[0], "r");
  ASSERT_NE(in, nullptr);
  // Without buffering, stdio cannot draw typed bytes out of the pipe into memory of its own, where
  // a wait on the descriptor would not see them.
  std::setvbuf(in, nullptr, _IONBF, 0);
  Streams s("");
  LineTerminal t(in, s.out, s.err);
  struct Case {
    const char* typed;
    uint32_t hundredths;
    const char* text;
    uint8_t exception;
  };
  // The limits are 0, 10 ms, 0 and 30 s. The lines are written before the request, so "ABC" is
  // found even with no time to wait, and "XY" does not use up its 30 seconds.
  const Case cases[] = {{"", 0, "", 99}, {"", 1, "", 99}, {"ABC\n", 0, "ABC", 0}, {"XY\n", 3000, "XY", 0}};
  for (const Case& c : cases) {
    const ssize_t n = static_cast<ssize_t>(std::strlen(c.typed));
    if (n != 0) {
      ASSERT_EQ(write(fds[1], c.typed, n), n);
    }
    // 0x40000002 joins the time-out bit to the 0x2 that the plain inputs in the other tests use.
    engine::LvioReg reg = Block(0x40000002, 8);
    reg.Value32 = c.hundredths;
    std::vector<uint8_t> record = Record(reg, std::string(8, ' '));
    FrontEndRequest request;
    ASSERT_TRUE(DecodeLvioCommand("KV$la", record.data(), static_cast<uint32_t>(record.size()), request));
    FrontEndReply reply;
    // Running out of time still returns 0, unlike end of input; only the block tells the two
    // outcomes apart.
    EXPECT_EQ(t.Perform(request, reply), 0) << c.typed;
    engine::LvioReg back;
    std::memcpy(&back, reply.image, sizeof back);
    EXPECT_EQ(reply.text, c.text);
    EXPECT_EQ(back.InputLength, std::strlen(c.text));
    EXPECT_EQ(back.ExceptionCode, c.exception) << c.typed;
    EXPECT_EQ((back.Flags & 0x1000000) != 0, c.exception != 0) << c.typed;
  }
  // The write end stays open until here, since closing it earlier would turn "nothing typed yet"
  // into end of input. The fclose also closes fds[0], which fdopen handed over to the stream.
  close(fds[1]);
  std::fclose(in);
}

TEST(FrontEndTest, LineModeScreenReadsAreBlankAndTakeNoInput) {
  Streams s("TYPED\n");
  LineTerminal t(s.in, s.out, s.err);
  engine::LvioReg reg = Block(0x200000, 6);
  reg.ExtFlags = engine::kLvioExtScreenRead;
  std::vector<uint8_t> record = Record(reg, std::string(6, ' '));
  FrontEndRequest request;
  ASSERT_TRUE(DecodeLvioCommand("KV$la", record.data(), static_cast<uint32_t>(record.size()), request));
  FrontEndReply reply;
  EXPECT_EQ(t.Perform(request, reply), 0);
  EXPECT_EQ(reply.text, std::string(6, ' '));
  // The line typed is still there for the next ACCEPT.
  record = Record(Block(0x2, 5), std::string(5, ' '));
  ASSERT_TRUE(DecodeLvioCommand("KV$la", record.data(), static_cast<uint32_t>(record.size()), request));
  FrontEndReply input;
  EXPECT_EQ(t.Perform(request, input), 0);
  EXPECT_EQ(input.text, "TYPED");
  EXPECT_EQ(s.Out(), "");
}

TEST(FrontEndTest, TheScreenSizeComesFromTheGeometry) {
  Streams s("");
  LineTerminal t(s.in, s.out, s.err);
  t.SetGeometry(30, 100);
  std::vector<uint8_t> record = Record(Block(0, 0, 0), "");
  FrontEndRequest request;
  ASSERT_TRUE(DecodeLvioCommand("KV$lj", record.data(), static_cast<uint32_t>(record.size()), request));
  FrontEndReply reply;
  t.Perform(request, reply);
  engine::LvioReg back;
  std::memcpy(&back, reply.image, sizeof back);
  EXPECT_EQ(back.Line, 30);
  EXPECT_EQ(back.Column, 100);
  EXPECT_EQ(s.Out(), "");
}

TEST(FrontEndTest, KeysAreFoundByModifierAndKeyCode) {
  // Three entries of 18 bytes: modifier at offset 0, key code at offset 1, and the result at
  // offsets 10 to 13, lowest byte first. The third entry stays zero.
  std::vector<uint8_t> table(3 * 18, 0);
  // F1 (virtual key 0x70) raises exception 1; Ctrl+X (0x20, 'X') is the action 13.
  table[0] = 0;
  table[1] = 0x70;
  table[10] = 0x0C;
  table[13] = 1;
  table[18] = 0x20;
  table[19] = 'X';
  table[28] = 0x02;
  table[30] = 13;
  // Bytes 0C 00 00 01 read as 0x0100000C. In the second entry, which starts at 18, bytes 02 00 0D
  // 00 read as 0x000D0002, with the action 13 in the upper half.
  EXPECT_EQ(LookUpKey(table, {0, 0x70}), 0x0100000Cu);
  EXPECT_EQ(LookUpKey(table, {0x20, 'X'}), 0x000D0002u);
  // A key that no entry holds gives 0.
  EXPECT_EQ(LookUpKey(table, {0, 0x71}), 0u);
}

}  // namespace
}  // namespace zep::zeprun
