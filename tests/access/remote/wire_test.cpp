// The connection's bytes: frame prefixes and the checks of received frames, the run-length
// compression and the table scramble, each against the forms the protocol fixes.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "access/remote/wire.h"

namespace {

using namespace zep::access::remote;

// Feeds hand-worked byte sequences to the wire functions and compares the results exactly, so
// these tests pin the format itself and not just agreement between the two directions. Run-length
// coding, the frame prefix and the scramble are first tested alone. The conversion tests then take
// whole frames through ConvertOutgoing and ConvertIncoming, where the prefix stays readable and
// the flags choose what happens to the body. Failures are checked by their exact code, wrapped by
// AdapterStatus or NetworkStatus.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// One input with its only accepted encoding; the label names the row in a failure's trace.
struct CompressCase {
  const char* what;
  std::vector<uint8_t> input;
  std::vector<uint8_t> compressed;
};

TEST(CompressRunsTest, EachItemKindHasTheControlByteOfItsRange) {
  // The control byte carries both kind and count. Blanks use 126 + count for 2 to 65, zeros 190 +
  // count for 2 to 21, NULs end at 231 for 21, and other equal bytes use 229 + count for 3 to 26,
  // followed by the byte. Below 128 it is a literal's length. So 70 blanks give 191 (65) and 131
  // (5).
  const std::vector<CompressCase> cases = {
      {"70 blanks: 65 and 5", std::vector<uint8_t>(70, ' '), {191, 131}},
      {"A A B stays literal", Bytes("AAB"), {3, 'A', 'A', 'B'}},
      {"A A A B is a run and a literal", Bytes("AAAB"), {232, 'A', 1, 'B'}},
      {"two blanks are a run", Bytes("  "), {128}},
      {"21 zeros is the longest zero run", std::vector<uint8_t>(21, '0'), {211}},
      {"22 zeros", std::vector<uint8_t>(22, '0'), {211, 1, '0'}},
      {"21 NULs", std::vector<uint8_t>(21, 0), {231}},
      {"26 equal bytes", std::vector<uint8_t>(26, 'x'), {255, 'x'}},
      {"27 equal bytes", std::vector<uint8_t>(27, 'x'), {255, 'x', 1, 'x'}},
      {"a literal stops before a pair of zeros", Bytes("AB00"), {2, 'A', 'B', 192}},
  };
  for (const CompressCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out;
    ASSERT_TRUE(CompressRuns(c.input.data(), c.input.size(), &out, 1000));
    EXPECT_EQ(out, c.compressed);
    std::vector<uint8_t> back;
    // Expanding the encoder's output must restore the input; a result of 0 means success.
    EXPECT_EQ(ExpandRuns(out.data(), out.size(), &back, 1000), 0u);
    EXPECT_EQ(back, c.input);
  }
}

TEST(CompressRunsTest, LiteralsHoldAtMost127BytesAndTheOutputItsCapacity) {
  std::vector<uint8_t> input(300);
  // The values wrap from 255 to 0 at index 256, which still leaves neighbours different, so no run
  // can form.
  std::iota(input.begin(), input.end(), 0);  // no two equal neighbours
  std::vector<uint8_t> out;
  ASSERT_TRUE(CompressRuns(input.data(), input.size(), &out, 1000));
  // 300 bytes split into literals of 127, 127 and 46, each with one control byte, which gives 303
  // and puts the control bytes at 0, 128 and 256.
  ASSERT_EQ(out.size(), 303u);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[128], 127);
  EXPECT_EQ(out[256], 46);
  // One byte less than the 303 needed must fail.
  EXPECT_FALSE(CompressRuns(input.data(), input.size(), &out, 302));
}

// Malformed input and a lack of room have separate results. Two control bytes of 191 ask for 130
// blanks, too many for 100, while a single one fills a capacity of 65 exactly.
TEST(ExpandRunsTest, DamagedOrTooLargeBodiesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    size_t capacity;
    uint32_t result;
  } cases[] = {
      {"control byte 0", {0}, 10, kExpandMalformed},
      {"literal past the end", {5, 'a', 'b'}, 10, kExpandMalformed},
      {"run byte missing", {232}, 10, kExpandMalformed},
      {"runs larger than the buffer", {191, 191}, 100, kExpandTooSmall},
      {"literal larger than the buffer", {4, 'a', 'b', 'c', 'd'}, 3, kExpandTooSmall},
      {"fits exactly", {191}, 65, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out;
    EXPECT_EQ(ExpandRuns(c.input.data(), c.input.size(), &out, c.capacity), c.result);
    // The limit holds on failure too: output produced before the error may not exceed the
    // capacity.
    EXPECT_LE(out.size(), c.capacity);
  }
}

// The length includes the prefix. A second byte up to 254 is the body length; 255 moves it to the
// next two bytes, low byte first, and 0xFFFF there moves it to four more. So 0, 0, 1, 0 is 65536,
// plus 8 for the prefix. An incomplete prefix reports the code of the form it has reached so far.
TEST(FrameLengthTest, EveryPrefixFormGivesItsFrameLength) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool complete;
    uint64_t length;
    uint32_t prefix;
    uint32_t shortCode;
  } cases[] = {
      {{2}, false, 0, 0, kCodeShortPrefix2},
      {{2, 0}, true, 2, 2, 0},
      {{2, 254}, true, 256, 2, 0},
      {{2, 255, 0}, false, 0, 0, kCodeShortPrefix4},
      {{2, 255, 0x34, 0x12}, true, 0x1234 + 4, 4, 0},
      {{2, 255, 0xFE, 0xFF}, true, 65534 + 4, 4, 0},
      {{2, 255, 0xFF, 0xFF, 1, 0, 0}, false, 0, 0, kCodeShortPrefix8},
      {{2, 255, 0xFF, 0xFF, 0, 0, 1, 0}, true, 65536 + 8, 8, 0},
  };
  for (const Case& c : cases) {
    uint64_t length = 0;
    uint32_t prefix = 0, shortCode = 0;
    EXPECT_EQ(FrameLength(c.bytes.data(), c.bytes.size(), &length, &prefix, &shortCode), c.complete);
    if (c.complete) {
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(prefix, c.prefix);
    } else {
      EXPECT_EQ(shortCode, c.shortCode);
    }
  }
}

TEST(FrameAssemblerTest, ReceivedPiecesMustMakeExactlyOneFrameWithinTheBuffer) {
  // A frame of 6 bytes: type 2, length 4, field 1 = 0 (3 bytes) and one more byte.
  const std::vector<uint8_t> frame = {2, 4, 1, 1, 0, 9};
  {
    SCOPED_TRACE("one byte at a time");
    FrameAssembler a(100);
    // Zero means no error so far, not a finished frame, so even the first byte, too short for a
    // prefix, returns it.
    for (uint8_t b : frame) EXPECT_EQ(a.Add(&b, 1), 0u);
    EXPECT_TRUE(a.Complete());
    EXPECT_EQ(a.Data(), frame);
  }
  {
    SCOPED_TRACE("two frames at once");
    std::vector<uint8_t> two = frame;
    two.insert(two.end(), frame.begin(), frame.end());
    FrameAssembler a(100);
    EXPECT_EQ(a.Add(two.data(), two.size()), AdapterStatus(kCodeLengthMismatch));
  }
  {
    SCOPED_TRACE("a prefix announcing more than the buffer");
    const std::vector<uint8_t> big = {2, 255, 0x00, 0x10};
    FrameAssembler a(100);
    // The announced length is 0x1000 + 4 = 4100, over the limit of 100, so the frame is refused
    // from its prefix, before any body arrives.
    EXPECT_EQ(a.Add(big.data(), big.size()), AdapterStatus(kCodeLengthMismatch));
  }
  {
    // The status depends on how much has arrived: no bytes, then three of a four-byte prefix, then
    // five bytes of a frame whose complete prefix announces 9 + 4 = 13.
    SCOPED_TRACE("closed in mid-frame and before the prefix");
    FrameAssembler a(100);
    EXPECT_EQ(a.ClosedNow(), AdapterStatus(kCodeShortPrefix2));
    const std::vector<uint8_t> part = {2, 255, 9};
    EXPECT_EQ(a.Add(part.data(), part.size()), 0u);
    EXPECT_EQ(a.ClosedNow(), AdapterStatus(kCodeShortPrefix4));
    const std::vector<uint8_t> rest = {0, 1};
    EXPECT_EQ(a.Add(rest.data(), rest.size()), 0u);
    EXPECT_EQ(a.ClosedNow(), NetworkStatus(kCodeZeroLengthData));
  }
}

// Since 167 is odd, the 256 entries are all different, so a lookup at a wrong index gives a wrong
// mask and cannot pass unnoticed.
ScrambleTable TestTable() {
  ScrambleTable t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>((i * 167 + 13) & 0xFF);
  return t;
}

TEST(ScrambleTest, EachByteIsMaskedByTheTableAtTheChainedIndex) {
  const ScrambleTable t = TestTable();
  std::vector<uint8_t> data = {0x10, 0x20, 0x30};
  // The last argument starts the chain. Each next index mixes in the plain byte and its position,
  // so unscrambling must go from the front with the same start value, recovering one byte before
  // it can find the next mask.
  ScrambleData(t, data.data(), data.size(), 5);
  // Worked by hand: chain 5, then 5^0x10^0 = 0x15, then 0x15^0x20^1 = 0x34.
  EXPECT_EQ(data, (std::vector<uint8_t>{static_cast<uint8_t>(0x10 ^ t[5]), static_cast<uint8_t>(0x20 ^ t[0x15]),
                                        static_cast<uint8_t>(0x30 ^ t[0x34])}));
  UnscrambleData(t, 5, data.data(), data.size());
  EXPECT_EQ(data, (std::vector<uint8_t>{0x10, 0x20, 0x30}));
}

TEST(ConversionTest, FramesSurviveTheWayOutAndBackInEveryPrefixForm) {
  const ScrambleTable t = TestTable();
  // These sizes need the 2-, 4- and 8-byte prefixes respectively.
  for (size_t body : {10u, 300u, 70000u}) {
    // The elements of a braced list must share one type, hence the casts to int beside the OR,
    // which is already int.
    for (int f : {int{kConvertCompress}, int{kConvertScramble}, kConvertCompress | kConvertScramble}) {
      const uint8_t flags = static_cast<uint8_t>(f);
      SCOPED_TRACE(std::to_string(body) + " bytes, flags " + std::to_string(flags));
      std::vector<uint8_t> frame(8);
      // The vector starts with room for the widest prefix and is cut to the width PutPrefix
      // returns, so the body follows directly.
      frame.resize(PutPrefix(1, body, 1, frame.data()));
      // One x and six blanks repeat, so compression turns every full group of 7 bytes into 3: a
      // literal of one and a blank run.
      for (size_t i = 0; i < body; ++i) frame.push_back(static_cast<uint8_t>(i % 7 == 0 ? 'x' : ' '));
      std::vector<uint8_t> wire, back;
      ASSERT_EQ(ConvertOutgoing(flags, t, frame, 200000, &wire), 0u);
      if (flags & kConvertCompress) {
        EXPECT_LT(wire.size(), frame.size());
      }
      ASSERT_EQ(ConvertIncoming(flags, t, wire, 200000, &back), 0u);
      // The prefix keeps its width where the length allows it.
      EXPECT_EQ(back, frame);
    }
  }
}

TEST(ConversionTest, AReceivedBodyThatExpandsPastTheBufferFails) {
  const ScrambleTable t = TestTable();
  // The prefix is consistent, 3 body bytes in a frame of 5, but they expand to 3 times 65 = 195
  // blanks, over the limit of 100.
  const std::vector<uint8_t> wire = {2, 3, 191, 191, 191};
  std::vector<uint8_t> out;
  EXPECT_EQ(ConvertIncoming(kConvertCompress, t, wire, 100, &out), AdapterStatus(kCodeConversionOverflow));
  // The body starts with control byte 0, which no item uses.
  const std::vector<uint8_t> bad = {2, 2, 0, 1};
  EXPECT_EQ(ConvertIncoming(kConvertCompress, t, bad, 100, &out), AdapterStatus(kCodeBadCompressedData));
}

// EPIPE and ECONNRESET share 10054, so the mapping cannot be reversed. NetworkStatus puts the
// error number in the upper 16 bits: 10054 is 0x2746, above a low half of 0x1530.
TEST(SocketErrorTest, ErrnoValuesBecomeThePlatformsSocketErrorNumbers) {
  EXPECT_EQ(SocketErrorOf(ECONNRESET), 10054u);
  EXPECT_EQ(SocketErrorOf(ECONNABORTED), 10053u);
  EXPECT_EQ(SocketErrorOf(ENETRESET), 10052u);
  EXPECT_EQ(SocketErrorOf(ECONNREFUSED), 10061u);
  EXPECT_EQ(SocketErrorOf(ETIMEDOUT), 10060u);
  EXPECT_EQ(SocketErrorOf(EPIPE), 10054u);
  EXPECT_EQ(NetworkStatus(10054), 0x27461530u);
}

}  // namespace
