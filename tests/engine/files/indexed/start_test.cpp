// START on keys with duplicates, leading parts of keys, start patterns, and the malformed
// requests of START and READ.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/pattern_engine.h"
#include "engine/files/indexed/operations.h"
#include "tests/engine/files/indexed/indexed_ops_fixture.h"

namespace zep::engine::testing {
namespace {

// Shared by the START tests: a small file whose alternate key has duplicates, and a helper that
// names the record a START leads to by the first letter of its prime key.
class StartTest : public IndexedOpsTest {
 protected:
  // Alternate values: P1 P2 (twice), then Q.
  uint32_t FileWithDuplicates() {
    // In alternate key order the entries are P1 (A), P2 (B), P2 (C), Q (D); the expected letters
    // in the tests follow from this order. The file is returned open INPUT, and the caller closes
    // it.
    uint32_t h = MustOpen(kKeyedOutput);
    for (auto [p, a] :
         std::vector<std::pair<const char*, const char*>>{{"A", "P1"}, {"B", "P2"}, {"C", "P2"}, {"D", "Q"}})
      EXPECT_EQ(Write(h, Rec(p, a)), 0u);
    EXPECT_EQ(Close(h), 0u);
    return MustOpen(kKeyedInput);
  }
  // Positions on the alternate key with the first `used` bytes of the value, then reads one record
  // forward. The prefix of the text returned tells a START that failed ("status") from a READ that
  // failed ("read").
  std::string FirstAfterStart(uint32_t h, uint32_t posFlg, const std::string& value, uint8_t used = 6) {
    if (FapStatus status = Start(h, 1, posFlg, value, used)) return "status " + std::to_string(status);
    std::string record;
    if (FapStatus status = ReadNext(h, &record)) return "read " + std::to_string(status);
    return record.substr(0, 1);
  }
};

// The high digit of the flags gives the relation and the low bits choose among duplicates. In the
// last case LT on P2 finds P1, which A alone holds. P15 is no key of the file: it sorts after P1
// and before P2, so GE moves up to P2 and the 0x04 bit then picks C.
TEST_F(StartTest, DuplicateOrderFlagsChooseTheFirstOrLastDuplicateOfTheKeyFound) {
  uint32_t h = FileWithDuplicates();
  struct Case {
    uint32_t posFlg;
    const char* value;
    const char* first;
  };
  const Case cases[] = {
      {0x20, "P2", "B"},          // EQ: the first duplicate
      {0x60, "P2", "B"},          // LE finds the key's first entry
      {0x60 | 0x02, "P2", "C"},   // LE, last duplicate of the key found
      {0x60 | 0x08, "P2", "B"},   // LE, first duplicate
      {0x40 | 0x08, "Q", "B"},    // LT finds C's P2; its first duplicate is B
      {0x20 | 0x02, "P2", "C"},   // EQ, last duplicate
      {0x30 | 0x04, "P15", "C"},  // GE finds P2: its last duplicate
      {0x40, "P2", "A"},
  };
  // All cases share one handle, so each START must replace the position the previous one left.
  for (const Case& c : cases) EXPECT_EQ(FirstAfterStart(h, c.posFlg, c.value), c.first) << std::hex << c.posFlg;
  EXPECT_EQ(Close(h), 0u);
}

TEST_F(StartTest, ADuplicateValueTakesPartInTheComparison) {
  uint32_t h = FileWithDuplicates();
  std::string record;
  // READ by the alternate key gives the record's duplicate value; START from it reads on.
  ASSERT_EQ(ReadKey(h, 1, "P2", &record), 0u);
  EXPECT_EQ(record.substr(0, 1), "B");
  std::optional<std::string> duplicate;
  {
    // The duplicate value comes from the response to the READ, so it is taken before the client
    // makes another request. It is copied because the field only points at its bytes.
    FapFieldValue field;
    ASSERT_TRUE(FapParseMessage(client_.Buffer(), kFapResponseType, client_.Capacity()));
    ASSERT_TRUE(FapGetField(FapField::DupPos, &field));
    ASSERT_EQ(field.length, 4u);
    duplicate = std::string(reinterpret_cast<char*>(field.value), 4);
  }
  std::string area = Rec("", "P2");
  // 0x10 asks for the first entry greater than the key. B's entry equals P2 with this duplicate
  // value, and C has the same key with a higher one, so C is found. Without the duplicate value
  // the comparison would pass over both and give D.
  client_.Request(FapFunc::PositionRandom).HandleField(h).Int(FapField::PosFlg, 0x10);
  client_.Bytes(FapField::KeyRef, IndexedKeyReference(1, {{6, 6}}));
  client_.Text(FapField::DupPos, *duplicate);
  ASSERT_EQ(client_.Send(reinterpret_cast<uint8_t*>(area.data())), 0u);
  ASSERT_EQ(ReadNext(h, &record), 0u);
  EXPECT_EQ(record.substr(0, 1), "C");
  client_.Request(FapFunc::PositionRandom).HandleField(h).Int(FapField::PosFlg, 0x10);
  client_.Bytes(FapField::KeyRef, IndexedKeyReference(1, {{6, 6}}));
  // A duplicate value of three bytes instead of four is refused as malformed.
  client_.Text(FapField::DupPos, "abc");
  EXPECT_EQ(client_.Send(reinterpret_cast<uint8_t*>(area.data())), FapStatusOf(90));
  EXPECT_EQ(Close(h), 0u);
}

// Only the bytes used are compared. With "P" and length 1, P1 and P2 count as equal: EQ takes the
// first of them, A, and GT passes over them to Q, which is D. Where no entry fits, START itself
// answers 23, so no READ follows.
TEST_F(StartTest, ALeadingPartOfTheKeyPositions) {
  uint32_t h = FileWithDuplicates();
  EXPECT_EQ(FirstAfterStart(h, 0x20, "P", 1), "A");
  EXPECT_EQ(FirstAfterStart(h, 0x10, "P", 1), "D");
  EXPECT_EQ(FirstAfterStart(h, 0x20, "R", 1), "status " + std::to_string(FapStatusOf(23)));
  EXPECT_EQ(FirstAfterStart(h, 0x10, "\xFF\xFF\xFF\xFF\xFF\xFF", 6), "status " + std::to_string(FapStatusOf(23)));
  EXPECT_EQ(Close(h), 0u);
}

// The pattern field is one byte of flags followed by a compiled pattern. These requests vary the
// field alone; the key, the value and the GE relation stay the same.
TEST_F(StartTest, StartPatterns) {
  uint32_t h = FileWithDuplicates();
  std::string area = Rec("", "P");
  auto start = [&](const std::string& pattern) {
    client_.Request(FapFunc::PositionRandom).HandleField(h).Int(FapField::PosFlg, 0x30);
    client_.Bytes(FapField::KeyRef, IndexedKeyReference(1, {{6, 6}}));
    client_.Text(FapField::StartPattern, pattern);
    return client_.Send(reinterpret_cast<uint8_t*>(area.data()));
  };
  // An empty field lacks even the flag byte.
  EXPECT_EQ(start(""), FapStatusOf(90));
  // Each of these flag bits is refused by itself, before the text behind it matters.
  for (char flag : {'\x02', '\x04', '\x08', '\x40'}) EXPECT_EQ(start(std::string(1, flag) + "P*"), FapStatusOf(90));
  EXPECT_EQ(start(std::string(1, '\x10')), FapStatusOf(23));  // no text: nothing can match
  EXPECT_EQ(start(std::string(1, '\x80')), 0u);               // inverted: everything matches
  // The text was not passed through CompilePattern, and START answers that with a status of its
  // own.
  EXPECT_EQ(start(std::string(1, '\x10') + "P*"), kStatusPatternNotCompiled);
  EXPECT_EQ(Close(h), 0u);
}

// START by pattern on the alternate key, then the records READ NEXT (or READ PREVIOUS) gives
// until it ends: the prime letters in order.
class StartPatternTest : public StartTest {
 protected:
  // In alternate key order the records are F, A, B, C, E, D: F's key begins with spaces, which
  // sort before P, and PX9 sorts between P2 and Q. The results of forward and backward reads are
  // read off this order.
  uint32_t PatternFile() {
    uint32_t h = MustOpen(kKeyedOutput);
    for (auto [p, a] : std::vector<std::pair<const char*, const char*>>{
             {"A", "P1"}, {"B", "P2"}, {"C", "P2"}, {"D", "Q"}, {"E", "PX9"}, {"F", "  P3"}})
      EXPECT_EQ(Write(h, Rec(p, a)), 0u);
    EXPECT_EQ(Close(h), 0u);
    return MustOpen(kKeyedInput);
  }
  // Compiles the pattern, puts the flag byte in front, positions with START and then reads in the
  // direction of `func`. A failed START returns its status as text. The reads must stop with
  // status 10, so another error on the way is not mistaken for the end of the file.
  std::string Selected(uint32_t h, uint32_t posFlg, const std::string& value, uint8_t flags, const char* pattern,
                       uint8_t func = FapFunc::ReadNext) {
    EXPECT_EQ(CompilePattern(pattern, std::string(pattern).size()), 0) << pattern;
    // The length is passed explicitly because a compiled pattern can hold zero bytes, at which a
    // plain C string would end.
    const std::string field = std::string(1, char(flags)) +
                              std::string(reinterpret_cast<const char*>(CompiledPattern()), CompiledPatternLength());
    std::string area = Rec("", value);
    client_.Request(FapFunc::PositionRandom).HandleField(h).Int(FapField::PosFlg, posFlg);
    client_.Bytes(FapField::KeyRef, IndexedKeyReference(1, {{6, 6}}));
    client_.Text(FapField::StartPattern, field);
    if (FapStatus status = client_.Send(reinterpret_cast<uint8_t*>(area.data())))
      return "start " + std::to_string(status);
    std::string letters, record;
    FapStatus status = 0;
    while ((status = ReadNext(h, &record, func)) == 0) letters += record.substr(0, 1);
    EXPECT_EQ(status, FapStatusOf(10)) << pattern;
    return letters;
  }
};

// The match has to cover the whole key, so trailing spaces decide between "ABC" and nothing in the
// first two cases. Inverting P\d with trailing spaces skipped leaves F, whose leading spaces still
// count, then E and D. Reading back from Q, P\d passes over D and E and gives C, B, A.
TEST_F(StartPatternTest, ReadsGiveOnlyTheRecordsWhoseKeyMatches) {
  uint32_t h = PatternFile();
  struct Case {
    uint32_t posFlg;
    const char* value;
    uint8_t flags;
    const char* pattern;
    uint8_t func;
    const char* records;
  };
  const Case cases[] = {
      {0x00, "", 0x20, "P\\d", FapFunc::ReadNext, "ABC"},    // trailing spaces skipped
      {0x00, "", 0x00, "P\\d", FapFunc::ReadNext, ""},       // the keys hold their spaces
      {0x00, "", 0x00, "P\\d *", FapFunc::ReadNext, "ABC"},  // ... which the pattern can match
      {0x00, "", 0x30, "P\\d", FapFunc::ReadNext, "FABC"},   // also leading spaces
      {0x00, "", 0xA0, "P\\d", FapFunc::ReadNext, "FED"},    // inverted
      {0x00, "", 0x21, "p\\d", FapFunc::ReadNext, "ABC"},    // caseless
      {0x00, "", 0x20, "p\\d", FapFunc::ReadNext, ""},       // not caseless
      {0x30, "P2", 0x20, "P\\d", FapFunc::ReadNext, "BC"},   // from the key found
      {0x30, "PX", 0x20, "P.*|Q", FapFunc::ReadNext, "ED"},
      {0x60, "Q", 0x20, "P\\d", FapFunc::ReadPrevious, "CBA"},    // backwards
      {0x70, "", 0x30, "[^Q]+", FapFunc::ReadPrevious, "ECBAF"},  // from the last record
  };
  for (const Case& c : cases)
    EXPECT_EQ(Selected(h, c.posFlg, c.value, c.flags, c.pattern, c.func), c.records)
        << c.pattern << " flags " << std::hex << int(c.flags);
  // A START without a pattern reads every record again.
  ASSERT_EQ(Start(h, 1, 0x00, ""), 0u);
  std::string record, letters;
  while (ReadNext(h, &record) == 0) letters += record.substr(0, 1);
  EXPECT_EQ(letters, "FABCED");
  // A compiled pattern that fails the check answers the pattern error.
  const std::string damaged = std::string(1, '\x20') + std::string("\0\0\x09\x0D", 4);
  std::string area = Rec("", "P");
  client_.Request(FapFunc::PositionRandom).HandleField(h).Int(FapField::PosFlg, 0x30);
  client_.Bytes(FapField::KeyRef, IndexedKeyReference(1, {{6, 6}}));
  client_.Text(FapField::StartPattern, damaged);
  EXPECT_EQ(client_.Send(reinterpret_cast<uint8_t*>(area.data())), PatternStatus(27));
  EXPECT_EQ(Close(h), 0u);
  // The buffers filled by CompilePattern are not tied to the file handle, so closing the file is
  // not enough to release them.
  FreePatternBuffers();
}

// A walk over thousands of keys the pattern skips, read under the file's read lock (no
// lock-free reads): the lock is given up and taken again on the way, and the walk still
// gives exactly the matching records, forwards and backwards.
TEST_F(StartPatternTest, LongSkipsUnderTheReadLockKeepTheirPlace) {
  // Zero is what rules out the lock-free reads here, and it is set before the file is opened.
  TheIndexedFileSettings().maximumIndivisibleTransferSize = 0;
  uint32_t h = MustOpen(kKeyedOutput);
  auto prime = [](int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%06d", n);
    return std::string(text);
  };
  std::string expected;
  for (int n = 0; n < 3200; ++n) {
    // The matches are the keys near the start, in the middle and at the very end of the prime key
    // range.
    const bool match = n == 5 || n == 1500 || n == 3199;
    // M sorts before N, so the three matches lead the alternate index and the 3197 others follow.
    // A forward walk gives its records first and then skips to the end; a backward walk skips the
    // 3197 keys before its first record.
    std::string alternate = (match ? "M" : "N") + prime(n).substr(1);
    // The last four digits of each match, joined: 0005, 1500 and 3199 make "000515003199".
    // Backwards the same groups come in reverse order.
    if (match) expected += prime(n).substr(2);
    ASSERT_EQ(Write(h, Rec(prime(n), alternate)), 0u);
  }
  EXPECT_EQ(Close(h), 0u);
  h = MustOpen(kKeyedInput);
  // The same steps as Selected, but it collects four digits for each record, since one letter
  // could not tell these records apart.
  auto walk = [&](uint32_t posFlg, uint8_t func) {
    EXPECT_EQ(CompilePattern("M.*", 3), 0);
    const std::string field =
        std::string(1, '\x20') + std::string(reinterpret_cast<const char*>(CompiledPattern()), CompiledPatternLength());
    std::string area = Rec("", "");
    client_.Request(FapFunc::PositionRandom).HandleField(h).Int(FapField::PosFlg, posFlg);
    client_.Bytes(FapField::KeyRef, IndexedKeyReference(1, {{6, 6}}));
    client_.Text(FapField::StartPattern, field);
    if (FapStatus status = client_.Send(reinterpret_cast<uint8_t*>(area.data())))
      return "start " + std::to_string(status);
    std::string found, record;
    FapStatus status = 0;
    while ((status = ReadNext(h, &record, func)) == 0) found += record.substr(2, 4);
    EXPECT_EQ(status, FapStatusOf(10));
    return found;
  };
  EXPECT_EQ(walk(0x00, FapFunc::ReadNext), expected);
  EXPECT_EQ(walk(0x70, FapFunc::ReadPrevious), "319915000005");
  EXPECT_EQ(Close(h), 0u);
  FreePatternBuffers();
}

// Each request has one fault and is otherwise complete. Record A exists, so a 90 cannot be
// confused with a record that is not found.
TEST_F(StartTest, MalformedRequestsAnswer90) {
  uint32_t h = FileWithDuplicates();
  std::string area = Rec("A", "");
  struct Case {
    const char* what;
    uint8_t func;
    bool recordLength;
    uint32_t length;
    // An empty reference means the key field is left out of the request, not sent empty.
    std::vector<uint8_t> reference;
  };
  const Case cases[] = {
      {"READ without the record length", FapFunc::ReadRandom, false, 0, IndexedKeyReference(0, {{0, 6}})},
      {"READ into more than 65535 bytes", FapFunc::ReadRandom, true, 65536, IndexedKeyReference(0, {{0, 6}})},
      {"READ by a leading part", FapFunc::ReadRandom, true, kIxRecord, IndexedKeyReference(0, {{0, 3}})},
      {"READ by a key that does not exist", FapFunc::ReadRandom, true, kIxRecord, IndexedKeyReference(2, {{0, 6}})},
      {"READ by a wrong offset", FapFunc::ReadRandom, true, kIxRecord, IndexedKeyReference(0, {{1, 6}})},
      {"READ by a reference of the wrong size", FapFunc::ReadRandom, true, kIxRecord, {0, 0, 0}},
      {"READ past the record area", FapFunc::ReadRandom, true, 4, IndexedKeyReference(0, {{0, 6}})},
      {"START without a reference", FapFunc::PositionRandom, false, 0, {}},
  };
  for (const Case& c : cases) {
    client_.Request(c.func).HandleField(h);
    if (c.recordLength) client_.Int(FapField::RecLen, c.length);
    // START gets its relation here so that the missing reference is its one fault; the request
    // after the loop has the reference and lacks the relation.
    if (c.func == FapFunc::PositionRandom) client_.Int(FapField::PosFlg, 0x20);
    if (!c.reference.empty()) client_.Bytes(FapField::KeyRef, c.reference);
    EXPECT_EQ(client_.Send(reinterpret_cast<uint8_t*>(area.data())), FapStatusOf(90)) << c.what;
  }
  client_.Request(FapFunc::PositionRandom).HandleField(h).Bytes(FapField::KeyRef, IndexedKeyReference(0, {{0, 6}}));
  EXPECT_EQ(client_.Send(reinterpret_cast<uint8_t*>(area.data())), FapStatusOf(90)) << "START without a relation";
  EXPECT_EQ(Close(h), 0u);
}

// 0x20 in the close flags removes the file from disk, and access() then fails for its path.
TEST_F(StartTest, CloseWithTheDeleteFlagRemovesTheFile) {
  uint32_t h = MustOpen(kKeyedOutput);
  EXPECT_EQ(client_.Request(FapFunc::Close)
                .Int(FapField::Org, FapOrg::Indexed)
                .HandleField(h)
                .Int(FapField::ClsFlg, 0x20)
                .Send(),
            0u);
  EXPECT_NE(::access(Path().c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zep::engine::testing
