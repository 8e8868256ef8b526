/*
 * Checks the codec that builds, changes and reads messages made of a type byte, a coded length and
 * a run of fields, each with tag, length and value. The codec keeps one current message:
 * beginning, taking or parsing selects the buffer, after which puts append to it and lookups
 * search it. Many tests compare exact bytes, since the layout is what the other side sees. Others
 * check that a refused call changes nothing, and that lookups in a message just built agree with
 * those after a parse of its bytes.
 */
#include "engine/files/protocol/fap_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zep::engine {
namespace {

using Bytes = std::vector<uint8_t>;

// The content bytes of the current message.
Bytes Content() {
  // The length coding takes 1, 3 or 7 bytes, so after the type byte the content starts at offset
  // 2, 4 or 8.
  const uint8_t* start = FapBuffer() + 1 + FapLengthCodingSize();
  return Bytes(start, start + FapContentLength());
}

// The codec's state outlives a test, so it is reset before each one; otherwise a lookup could
// still refer to the buffer of an earlier fixture.
class FapCodecTest : public ::testing::Test {
 protected:
  void SetUp() override { FapResetCodec(); }
  uint8_t buffer[512] = {};
};

TEST_F(FapCodecTest, BeginRequestWritesTypeAndThreeByteCoding) {
  ASSERT_TRUE(FapBeginRequest(buffer, 6));
  // 0xFF announces a two-byte length, low byte first. A new request uses this form even while
  // empty, so that content can grow past 254 bytes without being moved.
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 0xFF, 0, 0}));
  EXPECT_EQ(FapContentLength(), 0u);
  EXPECT_EQ(FapLengthCodingSize(), 3);
}

TEST_F(FapCodecTest, BeginRequestRefusesSmallBufferAndKeepsCurrentMessage) {
  ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
  ASSERT_TRUE(FapPutIntField(FapField::Func, 3));
  uint8_t small[5];
  EXPECT_FALSE(FapBeginRequest(small, sizeof small));
  EXPECT_EQ(FapLastError(), kFapStatusBufferTooSmall);
  // A refused begin must not switch messages: the earlier buffer stays current and its Func is
  // still readable.
  EXPECT_EQ(FapBuffer(), buffer);
  EXPECT_EQ(FapGetInteger(FapField::Func, 99), 3u);
}

struct IntegerWidthCase {
  uint32_t value;
  Bytes field;  // tag, length, value bytes
};

// The largest value of a width is not used in that width: 254 takes one byte but 255 takes two,
// and 65535 takes four. There is no three-byte form.
TEST_F(FapCodecTest, IntegerFieldsTakeTheSmallestAllowedWidth) {
  const IntegerWidthCase cases[] = {
      {0, {30, 1, 0}},
      {254, {30, 1, 254}},
      {255, {30, 2, 255, 0}},
      {65534, {30, 2, 0xFE, 0xFF}},
      {65535, {30, 4, 0xFF, 0xFF, 0, 0}},
      {0x12345678, {30, 4, 0x78, 0x56, 0x34, 0x12}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
    ASSERT_TRUE(FapPutIntField(FapField::RecLen, c.value));
    EXPECT_EQ(Content(), c.field) << c.value;
    // The default of 1 is none of the tested values, so a failed lookup cannot pass.
    EXPECT_EQ(FapGetInteger(FapField::RecLen, 1), c.value) << c.value;
  }
}

struct StatusCase {
  FapStatus status;
  Bytes wire;
};

// Ordinary statuses drop a zero high byte: 53 is one byte, while 4240 = 0x1090 is sent as 0x90
// 0x10. Statuses of class 30 take at least three bytes, zeros included, and a fourth when the last
// part exceeds 255: 300 = 0x012C becomes 0x2C 0x01.
TEST_F(FapCodecTest, StatusFieldsUseTheWireFormAndReadBack) {
  const StatusCase cases[] = {
      {0, {0x00}},
      {53, {0x35}},
      {4240, {0x90, 0x10}},
      {FapStatusOf(30, 0, 0), {0x30, 0x00, 0x00}},
      {FapStatusOf(30, 7, 5), {0x30, 0x07, 0x05}},
      {FapStatusOf(30, 7, 300), {0x30, 0x07, 0x2C, 0x01}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
    ASSERT_TRUE(FapPutStatusField(FapField::Err, c.status));
    // Err has tag 1, followed by the length of the value.
    Bytes expected = {1, static_cast<uint8_t>(c.wire.size())};
    expected.insert(expected.end(), c.wire.begin(), c.wire.end());
    EXPECT_EQ(Content(), expected) << c.status;
    FapStatus read = 1;
    ASSERT_TRUE(FapGetStatusField(FapField::Err, &read));
    EXPECT_EQ(read, c.status);
  }
}

TEST(FapStatusForms, ThreeFormsAgree) {
  // The first part is stored as two decimal digits in the low byte, the second in binary in the
  // high byte: 90 gives 0x90 = 144, and 16 * 256 + 144 = 4240. Likewise 35 gives 0x35 = 53.
  EXPECT_EQ(FapStatusOf(90, 16), 4240u);
  EXPECT_EQ(FapStatusOf(90, 16), 0x1090u);
  EXPECT_EQ(FapStatusOf(35), 53u);
  EXPECT_EQ(FormatFapStatus(4240), "90,16");
  EXPECT_EQ(FormatFapStatus(FapStatusOf(30, 0, 2)), "30,0,e2");
  EXPECT_EQ(FapStatusByteToDigits(0x93), 93u);
}

TEST_F(FapCodecTest, SetStatusResponseBuildsErrAndOptionalInfo) {
  struct Case {
    FapStatus status, info;
    Bytes content;
  } cases[] = {
      {0, 0, {1, 1, 0x00}},      {0, 7, {1, 1, 0x00, 2, 1, 0x07}}, {0, 0x0105, {1, 1, 0x00, 2, 2, 0x05, 0x01}},
      {0, 0x0100, {1, 1, 0x00}},  // info without a status byte is not sent
      {53, 7, {1, 1, 0x35}},      // info only with success
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
    // This field must be gone afterwards: a status response replaces the content instead of adding
    // to it.
    ASSERT_TRUE(FapPutField(FapField::File, 5, "ABCDE"));
    ASSERT_TRUE(FapSetStatusResponse(c.status, c.info));
    EXPECT_EQ(buffer[0], kFapResponseType);
    EXPECT_EQ(Content(), c.content);
  }
}

// Err alone makes 4 + 3 = 7 bytes, yet a buffer of exactly 7 is refused. The refusal comes before
// anything is written, so the type byte still says request.
TEST_F(FapCodecTest, SetStatusResponseNeedsRoomAboveContentPlusFour) {
  ASSERT_TRUE(FapBeginRequest(buffer, 7));  // content 3 needs capacity 8
  EXPECT_FALSE(FapSetStatusResponse(0, 0));
  EXPECT_EQ(FapLastError(), kFapStatusBufferTooSmall);
  EXPECT_EQ(buffer[0], kFapRequestType);
  ASSERT_TRUE(FapBeginRequest(buffer, 8));
  EXPECT_TRUE(FapSetStatusResponse(0, 0));
}

TEST_F(FapCodecTest, PutThatDoesNotFitLeavesMessageUnchanged) {
  ASSERT_TRUE(FapBeginRequest(buffer, 10));
  ASSERT_TRUE(FapPutIntField(FapField::Func, 1));  // 4 + 3 = 7 bytes
  // The whole buffer is saved, not just the message, so that a partly written field behind its end
  // would be noticed too.
  Bytes before(buffer, buffer + 10);
  EXPECT_FALSE(FapPutField(FapField::File, 2, "AB"));  // would need 11
  EXPECT_EQ(FapLastError(), kFapStatusBufferTooSmall);
  EXPECT_EQ(Bytes(buffer, buffer + 10), before);
  EXPECT_TRUE(FapPutField(FapField::File, 1, "A"));  // exactly 10
}

TEST_F(FapCodecTest, ValueOf65535BytesIsRefused) {
  std::vector<uint8_t> big(70000 + 16);
  ASSERT_TRUE(FapBeginRequest(big.data(), static_cast<uint32_t>(big.size())));
  // There is ample room in the buffer; the length itself is refused. 65534 is the largest value
  // length accepted here.
  EXPECT_FALSE(FapReserveField(FapField::Keys, 65535));
  EXPECT_NE(FapReserveField(FapField::Keys, 65534), nullptr);
}

TEST_F(FapCodecTest, ReceivedShortCodingWidensWhenContentPasses254) {
  // A received request with a one-byte length coding: Func=9, RecNum=5.
  Bytes message = {1, 6, 0, 1, 9, 31, 1, 5};
  std::memcpy(buffer, message.data(), message.size());
  ASSERT_TRUE(FapParseMessage(buffer, kFapRequestType, sizeof buffer));
  // Parsing keeps the coding that was received, so this message starts out with less headroom than
  // one begun locally.
  ASSERT_EQ(FapLengthCodingSize(), 1);
  std::vector<uint8_t> text(250, 'x');
  ASSERT_TRUE(FapPutField(FapField::File, static_cast<uint32_t>(text.size()), text.data()));
  EXPECT_EQ(FapLengthCodingSize(), 3);
  EXPECT_EQ(buffer[1], 0xFF);
  // 258 bytes no longer fit the one-byte form. Widening moves the content by two bytes, which is
  // why the two older fields are looked up again below.
  EXPECT_EQ(buffer[2] | buffer[3] << 8, 6 + 2 + 250);
  EXPECT_EQ(FapGetInteger(FapField::Func, 0), 9u);
  EXPECT_EQ(FapGetInteger(FapField::RecNum, 0), 5u);
  ASSERT_TRUE(FapParseMessage(buffer, kFapRequestType, sizeof buffer));
  FapFieldValue file;
  ASSERT_TRUE(FapGetField(FapField::File, &file));
  EXPECT_EQ(file.length, 250u);
}

TEST_F(FapCodecTest, ContentPassing65534WidensToSevenByteCoding) {
  std::vector<uint8_t> big(140000);
  ASSERT_TRUE(FapBeginRequest(big.data(), static_cast<uint32_t>(big.size())));
  ASSERT_TRUE(FapPutIntField(FapField::Func, 1));
  // Tag, 0xFF and two length bytes make a header of 4, so the content is now 3 + 4 + 65000 =
  // 65007, still within the three-byte coding.
  ASSERT_NE(FapReserveField(FapField::Keys, 65000), nullptr);
  EXPECT_EQ(FapLengthCodingSize(), 3);
  ASSERT_NE(FapReserveField(FapField::CodeSet, 1000), nullptr);
  EXPECT_EQ(FapLengthCodingSize(), 7);
  // Three bytes of 0xFF announce a four-byte length. The 1,004 bytes added bring the content to
  // 66,011, beyond 65,534, and the earlier fields move up by four bytes.
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 4), (Bytes{1, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(FapContentLength(), 3u + 4 + 65000 + 4 + 1000);
  EXPECT_EQ(FapGetInteger(FapField::Func, 0), 1u);
  ASSERT_TRUE(FapParseMessage(big.data(), kFapRequestType, static_cast<uint32_t>(big.size())));
  FapFieldValue codeSet;
  ASSERT_TRUE(FapGetField(FapField::CodeSet, &codeSet));
  EXPECT_EQ(codeSet.length, 1000u);
}

TEST_F(FapCodecTest, RemovedAndAddedFieldIsFoundAtItsNewPlace) {
  ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
  ASSERT_TRUE(FapPutIntField(FapField::Func, 9));
  ASSERT_TRUE(FapPutIntField(FapField::RecNum, 4));
  ASSERT_TRUE(FapPutIntField(FapField::RecLen, 80));
  // The parse builds an index of field positions, so the removal below has to correct or give up
  // positions behind the removed field.
  ASSERT_TRUE(FapParseMessage(buffer, kFapRequestType, sizeof buffer));
  ASSERT_TRUE(FapRemoveField(FapField::RecNum));
  EXPECT_FALSE(FapHasField(FapField::RecNum));
  EXPECT_FALSE(FapRemoveField(FapField::RecNum));
  EXPECT_EQ(FapGetInteger(FapField::RecLen, 0), 80u);
  ASSERT_TRUE(FapPutIntField(FapField::RecNum, 300));
  EXPECT_EQ(FapGetInteger(FapField::RecNum, 0), 300u);
  // The field added again stands at the end, not in its old place, and is now two bytes wide, as
  // 300 = 0x012C.
  EXPECT_EQ(Content(), (Bytes{0, 1, 9, 30, 1, 80, 31, 2, 0x2C, 0x01}));
}

// A message never returns to a shorter coding on removal: one byte stays one byte, and the
// three-byte form stays even when the content is empty.
TEST_F(FapCodecTest, RemoveKeepsTheLengthCodingSize) {
  Bytes message = {1, 6, 0, 1, 9, 31, 1, 5};
  std::memcpy(buffer, message.data(), message.size());
  ASSERT_TRUE(FapParseMessage(buffer, kFapRequestType, sizeof buffer));
  ASSERT_TRUE(FapRemoveField(FapField::Func));
  EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{1, 3, 31, 1, 5}));
  ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
  ASSERT_TRUE(FapPutIntField(FapField::Func, 9));
  ASSERT_TRUE(FapRemoveField(FapField::Func));
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 0xFF, 0, 0}));
}

TEST_F(FapCodecTest, IndexTakesTheLastDuplicateAndScanTheFirst) {
  // RecNum appears twice, first with value 1 and then with 2. Which one a lookup gives depends on
  // whether the message was just parsed or has been changed since.
  Bytes message = {1, 6, 31, 1, 1, 31, 1, 2};
  std::memcpy(buffer, message.data(), message.size());
  ASSERT_TRUE(FapParseMessage(buffer, kFapRequestType, sizeof buffer));
  EXPECT_EQ(FapGetInteger(FapField::RecNum, 0), 2u);
  ASSERT_TRUE(FapPutIntField(FapField::Func, 9));  // the index no longer describes it
  EXPECT_EQ(FapGetInteger(FapField::RecNum, 0), 1u);
}

// A message being built answers lookups as a scan of its bytes would: the first field of a
// tag, values written after their header was reserved, fields added across a widening of the
// message's own length coding, a removed field gone.
TEST_F(FapCodecTest, LookupsInABuiltMessageAgreeWithItsBytes) {
  ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
  ASSERT_TRUE(FapPutIntField(FapField::RecNum, 1));
  ASSERT_TRUE(FapPutIntField(FapField::RecNum, 2));
  EXPECT_EQ(FapGetInteger(FapField::RecNum, 0), 1u);
  // The value is filled in after the call, so the codec must read it from the buffer at lookup
  // time and not remember it from the reservation.
  uint8_t* reserved = FapReserveField(FapField::RecLen, 2);
  ASSERT_NE(reserved, nullptr);
  reserved[0] = 0x34;
  reserved[1] = 0x12;
  EXPECT_EQ(FapGetInteger(FapField::RecLen, 0), 0x1234u);
  // Removal takes out just the first field of the tag, which uncovers the second.
  ASSERT_TRUE(FapRemoveField(FapField::RecNum));
  EXPECT_EQ(FapGetInteger(FapField::RecNum, 0), 2u);
  const Bytes big(300, 'x');
  ASSERT_TRUE(FapPutField(FapField::File, static_cast<uint32_t>(big.size()), big.data()));
  ASSERT_TRUE(FapPutIntField(FapField::Func, 9));
  FapFieldValue file;
  ASSERT_TRUE(FapGetField(FapField::File, &file));
  EXPECT_EQ(Bytes(file.value, file.value + file.length), big);
  EXPECT_EQ(FapGetInteger(FapField::Func, 0), 9u);
  EXPECT_EQ(FapGetInteger(FapField::RecLen, 0), 0x1234u);
  // The same lookups after parsing the bytes.
  ASSERT_TRUE(FapParseMessage(buffer, kFapRequestType, sizeof buffer));
  EXPECT_EQ(FapGetInteger(FapField::Func, 0), 9u);
  EXPECT_EQ(FapGetInteger(FapField::RecLen, 0), 0x1234u);
  EXPECT_EQ(FapGetInteger(FapField::RecNum, 0), 2u);
}

TEST_F(FapCodecTest, AStatusResponseDescribesItsBuffer) {
  ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
  ASSERT_TRUE(FapPutIntField(FapField::Func, 9));
  // Buffer, capacity and type must all match: a request is not described as a response, and a
  // capacity one byte smaller is refused as well.
  EXPECT_FALSE(FapDescribesMessage(buffer, sizeof buffer, kFapResponseType));
  ASSERT_TRUE(FapSetStatusResponse(FapStatusOf(0x30, 2), 0));
  EXPECT_TRUE(FapDescribesMessage(buffer, sizeof buffer, kFapResponseType));
  EXPECT_FALSE(FapDescribesMessage(buffer, sizeof buffer - 1, kFapResponseType));
  FapStatus err = 0;
  ASSERT_TRUE(FapGetStatusField(FapField::Err, &err));
  // Saved before the buffer is used again, to be compared with the same status written through the
  // general field writer.
  const Bytes built(buffer, buffer + FapMessageSize());
  ASSERT_TRUE(FapParseMessage(buffer, kFapResponseType, sizeof buffer));
  FapStatus parsed = 0;
  ASSERT_TRUE(FapGetStatusField(FapField::Err, &parsed));
  EXPECT_EQ(err, parsed);
  // The same bytes as the general field writer gives.
  ASSERT_TRUE(FapBeginResponse());
  ASSERT_TRUE(FapPutStatusField(FapField::Err, FapStatusOf(0x30, 2)));
  EXPECT_EQ(Bytes(buffer, buffer + FapMessageSize()), built);
  ASSERT_TRUE(FapSetStatusResponse(0, 1687));
  EXPECT_EQ(FapGetInteger(FapField::Info, 0), 1687u);
  // 1687 is 0x0697, stored low byte first. Its low byte is not zero, so Info is sent.
  EXPECT_EQ(Content(), (Bytes{FapField::Err, 1, 0, FapField::Info, 2, 0x97, 0x06}));
}

struct ParseCase {
  const char* what;
  Bytes message;
  uint8_t expectedType;
  uint32_t capacity;  // 0: the message's own size
  bool parses;
};

// The fields must fill the length L exactly. With L = 3, a field {0, 2, ...} needs 4 bytes and
// runs over; with L = 4, a field of 3 bytes leaves a single byte that cannot be a field. A tag the
// codec does not know is no error, but its bytes count.
TEST_F(FapCodecTest, ParseChecksTypeLengthAndEveryField) {
  const ParseCase cases[] = {
      {"one-byte coding", {1, 3, 0, 1, 9}, 1, 0, true},
      {"three-byte coding", {1, 0xFF, 3, 0, 0, 1, 9}, 1, 0, true},
      {"seven-byte coding", {1, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 1, 9}, 1, 0, true},
      {"wrong type", {2, 3, 0, 1, 9}, 1, 0, false},
      {"empty content", {1, 0}, 1, 0, false},
      {"last field runs past L", {1, 3, 0, 2, 9, 0}, 1, 0, false},
      {"fields fall short of L", {1, 4, 0, 1, 9, 0}, 1, 0, false},
      {"L beyond the buffer", {1, 9, 0, 1, 9}, 1, 0, false},
      {"length coding cut off", {1, 0xFF, 3}, 1, 0, false},
      {"field coding cut off", {1, 3, 0, 0xFF, 1}, 1, 0, false},
      {"tag without length", {1, 1, 0}, 1, 0, false},
      {"field of seven-byte coding", {1, 10, 6, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'A', 'B'}, 1, 0, true},
      {"tag 70 skipped but counted", {1, 6, 70, 1, 0, 0, 1, 9}, 1, 0, true},
      {"capacity 1", {1}, 1, 0, false},
  };
  for (const auto& c : cases) {
    Bytes copy = c.message;
    // The exact size is used as capacity, so a length that points beyond the bytes given is
    // detected rather than covered by spare room.
    uint32_t capacity = c.capacity ? c.capacity : static_cast<uint32_t>(copy.size());
    EXPECT_EQ(FapParseMessage(copy.data(), c.expectedType, capacity), c.parses) << c.what;
  }
}

TEST_F(FapCodecTest, ParsedFieldsAreIndexedAndUnknownTagsSkipped) {
  Bytes message = {1, 12, 70, 1, 7, 0, 1, 9, 6, 4, 'F', 'I', 'L', 'E'};
  ASSERT_TRUE(FapParseMessage(message.data(), kFapRequestType, static_cast<uint32_t>(message.size())));
  EXPECT_EQ(FapGetInteger(FapField::Func, 0), 9u);
  FapFieldValue file;
  ASSERT_TRUE(FapGetField(FapField::File, &file));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.value), file.length), "FILE");
  EXPECT_FALSE(FapHasField(FapField::Org));
  // Tag 70 is present in the bytes but is not indexed, so it is reported as absent. The walk still
  // has to step over it to reach Func.
  EXPECT_FALSE(FapHasField(70));
}

TEST_F(FapCodecTest, LookupsAfterFailedParseStayInsideTheBuffer) {
  // The length says 200 in a message of 8 bytes, and the coding of the last field is cut off.
  // After the failed parse not even the intact Func may be found.
  Bytes message = {1, 200, 0, 1, 9, 31, 0xFF, 0x10};
  ASSERT_FALSE(FapParseMessage(message.data(), kFapRequestType, static_cast<uint32_t>(message.size())));
  EXPECT_FALSE(FapHasField(FapField::RecNum));
  EXPECT_FALSE(FapHasField(FapField::Func));
}

// Taking a built request without a parse must answer every lookup as the parse would: each
// case builds a message, then the lookups of tags 0 to 64 after FapTakeMessage are compared
// with those after FapParseMessage of a copy of the same bytes.
struct TakeCase {
  const char* what;
  // Leaves the message it built as the codec's current one; the test then takes it over without a
  // parse.
  void (*build)(uint8_t* buffer, uint32_t capacity);
  uint8_t expectedType;
  int capacityDelta;  // the capacity given to the take, relative to the one built with
};

// What one lookup returned. The position is kept as an offset, so that results from a buffer and
// from its copy can be compared.
struct Lookup {
  bool found = false;
  long offset = 0;  // of the value in its buffer
  uint32_t length = 0;
  uint32_t integer = 0;
  bool operator==(const Lookup&) const = default;
};

std::vector<Lookup> LookupsIn(const uint8_t* buffer) {
  std::vector<Lookup> lookups;
  // Goes one tag beyond the highest, so that the edge of the index is compared as well.
  for (uint32_t tag = 0; tag <= kFapHighestTag + 1; ++tag) {
    FapFieldValue field;
    Lookup lookup;
    lookup.found = FapGetField(static_cast<uint8_t>(tag), &field);
    // Filled in only when found; for an absent tag the entry keeps its zeros, whatever the lookup
    // left in field.
    if (lookup.found) lookup = Lookup{true, field.value - buffer, field.length, field.integer};
    lookups.push_back(lookup);
  }
  return lookups;
}

// The base for most cases: fields of 3, 6, 4 and 3 bytes, 16 bytes of content in all.
void BuildPlain(uint8_t* buffer, uint32_t capacity) {
  FapBeginRequest(buffer, capacity);
  FapPutIntField(FapField::Func, FapFunc::ReadNext);
  const uint8_t handle[4] = {1, 0, 0, 0};
  FapPutField(FapField::Handle, 4, handle);
  FapPutIntField(FapField::RecLen, 300);
  FapPutIntField(FapField::RdFlg, 0x82);
}
// While building, a lookup finds the first RecLen, 300; a parse keeps the last, 70000. The take
// has to change over to the parse's answer.
void BuildRepeatedTag(uint8_t* buffer, uint32_t capacity) {
  BuildPlain(buffer, capacity);
  FapPutIntField(FapField::RecLen, 70000);
}
// Moves RecLen behind RdFlg, so the order of the fields is no longer the order in which their tags
// were first written.
void BuildRemovedAndAdded(uint8_t* buffer, uint32_t capacity) {
  BuildPlain(buffer, capacity);
  FapRemoveField(FapField::RecLen);
  FapPutIntField(FapField::RecLen, 5);
}
void BuildReservedAndHighTag(uint8_t* buffer, uint32_t capacity) {
  BuildPlain(buffer, capacity);
  uint8_t* at = FapReserveField(FapField::KeyRef, 4);
  // The length is given explicitly because the value contains zero bytes, which would end a
  // string.
  std::memcpy(at, "\x00\x02\x00\x08", 4);
  FapPutIntField(70, 1);
}
void BuildLongField(uint8_t* buffer, uint32_t capacity) {
  BuildPlain(buffer, capacity);
  const Bytes text(400, 'n');
  FapPutField(FapField::File, static_cast<uint32_t>(text.size()), text.data());
}
// A parse refuses empty content, so the take must refuse it too.
void BuildEmpty(uint8_t* buffer, uint32_t capacity) { FapBeginRequest(buffer, capacity); }
void BuildThenRewriteLength(uint8_t* buffer, uint32_t capacity) {
  BuildPlain(buffer, capacity);
  // Byte 2 is the low byte of L. It drops from 16 to 14 while RdFlg occupies offsets 13 to 15, so
  // what the codec remembers no longer matches the buffer.
  buffer[2] = static_cast<uint8_t>(buffer[2] - 2);  // the last field now runs past L
}
// Changes the type behind the codec's back; the take must go by the byte in the buffer and not by
// what was built.
void BuildThenRewriteType(uint8_t* buffer, uint32_t capacity) {
  BuildPlain(buffer, capacity);
  buffer[0] = kFapResponseType;
}
// Combines a one-byte length coding with a RecNum given twice, the second one added after the
// parse.
void ReceivedShortCodingThenAppended(uint8_t* buffer, uint32_t capacity) {
  const Bytes message = {1, 6, 0, 1, 9, 31, 1, 1};
  std::memcpy(buffer, message.data(), message.size());
  FapParseMessage(buffer, kFapRequestType, capacity);
  FapPutIntField(FapField::RecNum, 2);
}
void StatusResponse(uint8_t* buffer, uint32_t capacity) {
  BuildPlain(buffer, capacity);
  FapSetStatusResponse(0, 7);
}

TEST_F(FapCodecTest, ATakenMessageReadsAsItsParse) {
  const TakeCase cases[] = {
      {"plain request", BuildPlain, kFapRequestType, 0},
      {"a tag twice: the parse keeps the last", BuildRepeatedTag, kFapRequestType, 0},
      {"a field removed and added", BuildRemovedAndAdded, kFapRequestType, 0},
      {"a reserved value and a tag above 64", BuildReservedAndHighTag, kFapRequestType, 0},
      {"a field of the 3-byte coding", BuildLongField, kFapRequestType, 0},
      {"an empty request", BuildEmpty, kFapRequestType, 0},
      {"the length rewritten in the buffer", BuildThenRewriteLength, kFapRequestType, 0},
      {"the type rewritten in the buffer", BuildThenRewriteType, kFapRequestType, 0},
      {"taken as a response", BuildPlain, kFapResponseType, 0},
      {"taken with another capacity", BuildPlain, kFapRequestType, -1},
      {"a received 1-byte coding with a field added", ReceivedShortCodingThenAppended, kFapRequestType, 0},
      {"a status response taken as one", StatusResponse, kFapResponseType, 0},
  };
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t capacity = sizeof buffer;
    const uint32_t takenCapacity = static_cast<uint32_t>(static_cast<int>(capacity) + c.capacityDelta);
    // Reset and cleared for each case, so that no index or leftover bytes from the previous one
    // can influence the result.
    FapResetCodec();
    std::memset(buffer, 0, sizeof buffer);
    c.build(buffer, capacity);
    uint8_t copy[sizeof buffer];
    // Copied before the take, because the append below changes the buffer and the parse needs the
    // bytes as they were built.
    std::memcpy(copy, buffer, sizeof buffer);

    // Drops an error left by the builder, so the check at the end sees what came after this point.
    FapClearError();
    const bool taken = FapTakeMessage(buffer, c.expectedType, takenCapacity);
    const std::vector<Lookup> afterTake = LookupsIn(buffer);
    // Read before the append, to be compared with the length right after the parse, where nothing
    // has been appended either.
    const uint32_t takenLength = FapContentLength();
    ASSERT_TRUE(FapPutIntField(FapField::LockTimeout, 3));  // an append after either joins alike
    const std::vector<Lookup> appendedAfterTake = LookupsIn(buffer);

    // Makes the copy the current message, so the lookups and the append from here on work on it.
    const bool parsed = FapParseMessage(copy, c.expectedType, takenCapacity);
    EXPECT_EQ(taken, parsed);
    EXPECT_EQ(takenLength, FapContentLength());
    EXPECT_EQ(afterTake, LookupsIn(copy));
    ASSERT_TRUE(FapPutIntField(FapField::LockTimeout, 3));
    EXPECT_EQ(appendedAfterTake, LookupsIn(copy));
    // A take or parse that answers false must not record an error; false is its whole report.
    EXPECT_EQ(FapLastError(), 0u);
  }
}

// The answers written in place (the common Err 0 alone among them) are indexed as a parse of
// their bytes indexes them, and a field a method appends to them joins that index.
TEST_F(FapCodecTest, AStatusResponseIsIndexedAsItsParse) {
  // Pairs of status and info: success alone, info that is dropped for its zero low byte, info of
  // one and of two bytes, info dropped because the status is an error, and a status of class 30
  // with a four-byte value.
  const FapStatus answers[][2] = {{0, 0}, {0, 0x0100}, {0, 7}, {0, 1687}, {53, 7}, {FapStatusOf(0x30, 2, 300), 0}};
  for (const auto& answer : answers) {
    SCOPED_TRACE(static_cast<uint32_t>(answer[0]));
    FapResetCodec();
    ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
    // Gives the index an entry that the status response must discard; a leftover Func would make
    // the comparison with the parse fail.
    ASSERT_TRUE(FapPutIntField(FapField::Func, FapFunc::ReadNext));
    ASSERT_TRUE(FapSetStatusResponse(answer[0], answer[1]));
    ASSERT_TRUE(FapDescribesMessage(buffer, sizeof buffer, kFapResponseType));
    ASSERT_TRUE(FapPutIntField(FapField::RecLen, 300));
    const std::vector<Lookup> built = LookupsIn(buffer);
    uint8_t copy[sizeof buffer];
    std::memcpy(copy, buffer, sizeof buffer);
    ASSERT_TRUE(FapParseMessage(copy, kFapResponseType, sizeof copy));
    EXPECT_EQ(built, LookupsIn(copy));
    EXPECT_EQ(FapGetInteger(FapField::RecLen, 0), 300u);
  }
}

// Bytes are read low byte first. A length of 0 gives 0, and of five bytes the first four count, so
// the fifth does not overflow the result.
TEST_F(FapCodecTest, IntegerReadsShortAndLongValues) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  EXPECT_EQ(FapReadInteger(bytes, 0), 0u);
  EXPECT_EQ(FapReadInteger(bytes, 3), 0x030201u);
  EXPECT_EQ(FapReadInteger(bytes, 5), 0x04030201u);
}

TEST_F(FapCodecTest, RejectRequestEmptiesIntoAResponse) {
  ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
  ASSERT_TRUE(FapPutIntField(FapField::Func, 18));
  ASSERT_TRUE(FapRejectRequest(kFapStatusProtocolError));
  ASSERT_TRUE(FapParseMessage(buffer, kFapResponseType, sizeof buffer));
  FapStatus status = 0;
  ASSERT_TRUE(FapGetStatusField(FapField::Err, &status));
  // 144 is 0x90, the byte that holds the digits 90. Func is gone, so the requester receives
  // nothing but the error.
  EXPECT_EQ(status, 144u);
  EXPECT_FALSE(FapHasField(FapField::Func));
}

}  // namespace
}  // namespace zep::engine
