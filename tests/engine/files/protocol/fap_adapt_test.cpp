/*
 * Checks how messages are changed when the two sides speak different interface versions. A test
 * builds a request or response in the codec's current message, calls FapAdaptRequest or
 * FapAdaptResponse, and reads the same message back, because adaptation edits it in place.
 * FapAdaptRequest returns true when the request cannot be expressed for the given version; the
 * message has then become an error response. FapAdaptResponse takes the version of the receiver
 * first and that of the answering side second.
 */
#include "engine/files/protocol/fap_adapt.h"

#include <gtest/gtest.h>

#include <vector>

namespace zep::engine {
namespace {

// Holds the buffer that the codec works on. The codec keeps its current message outside the
// fixture, so SetUp has to reset it and point it at this buffer.
class FapAdaptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FapResetCodec();
    ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
  }
  // The start value 0xDEAD matches no status expected here, so a missing Err field cannot look
  // like a correct answer.
  static FapStatus Err() {
    FapStatus status = 0xDEAD;
    EXPECT_TRUE(FapGetStatusField(FapField::Err, &status));
    return status;
  }
  // Err is read only after a true result: an accepted request has no Err field, and looking for it
  // would fail the expectation inside Err().
  static bool Rejected(bool result) { return result && Err() == kFapStatusProtocolError; }
  uint8_t buffer[1024] = {};
};

// Builds an OPEN for an indexed file with more fields than older versions know. keyFlags is the
// one byte that differs between callers.
void PutOpenForIndexed(uint8_t keyFlags) {
  FapPutIntField(FapField::Func, FapFunc::Open);
  FapPutIntField(FapField::Org, FapOrg::Indexed);
  // Bit 0x20 of the first byte is EXTEND, which some versions lose; see the flag cases below.
  const uint8_t opnFlg[3] = {0x21, 0x01, 0x00};
  FapPutField(FapField::OpnFlg, 3, opnFlg);
  const uint8_t keys[8] = {4, 0x00, 0, 0, 6, keyFlags, 4, 0};
  FapPutField(FapField::Keys, 8, keys);
  FapPutIntField(FapField::FileVersion, 4);
  FapPutIntField(FapField::RecCount, 1);
  FapPutIntField(FapField::BlkBufs, 10);
  FapPutIntField(FapField::ForceFlags, 0x20);
  const uint8_t description = 7;
  FapPutField(FapField::DescriptionByte, 1, &description);
  FapPutIntField(FapField::CollSeq, 3);
  FapPutIntField(FapField::CodeSet, 3);
  FapPutIntField(FapField::FileType, 3);
}

TEST_F(FapAdaptTest, OpenForVersion3MethodLosesEveryNewerField) {
  PutOpenForIndexed(0);
  // False means that the request goes on to the method, shortened but not refused.
  ASSERT_FALSE(FapAdaptRequest(FapFunc::Open, 3));
  for (uint8_t tag : {FapField::FileVersion, FapField::RecCount, FapField::BlkBufs, FapField::ForceFlags,
                      FapField::DescriptionByte, FapField::FileType}) {
    EXPECT_FALSE(FapHasField(tag)) << int(tag);
  }
  // These two are lowered from 3 to 2 rather than removed. The default of 0 would show up if a
  // field had gone.
  EXPECT_EQ(FapGetInteger(FapField::CollSeq, 0), 2u);
  EXPECT_EQ(FapGetInteger(FapField::CodeSet, 0), 2u);
  FapFieldValue open;
  ASSERT_TRUE(FapGetField(FapField::OpnFlg, &open));
  EXPECT_EQ(open.value[0], 0x21);                                        // EXTEND kept for version 3
  ASSERT_TRUE(FapParseMessage(buffer, kFapRequestType, sizeof buffer));  // still well formed
}

// Between the two extremes: version 7 keeps the field but gets 2 instead of 4, whereas version 3
// does not get it at all.
TEST_F(FapAdaptTest, FileVersionIsLoweredForVersion7) {
  PutOpenForIndexed(0);
  ASSERT_FALSE(FapAdaptRequest(FapFunc::Open, 7));
  EXPECT_EQ(FapGetInteger(FapField::FileVersion, 0), 2u);
  EXPECT_TRUE(FapHasField(FapField::RecCount));
}

TEST_F(FapAdaptTest, OpenWithNewKeyFlagsIsRejectedBelowVersion5) {
  PutOpenForIndexed(0x10);
  EXPECT_TRUE(Rejected(FapAdaptRequest(FapFunc::Open, 4)));
  // The first byte shows that the rejection has overwritten the request with a response in the
  // same buffer.
  EXPECT_EQ(buffer[0], kFapResponseType);
}

// Clearing EXTEND turns 0x21 into 0x01. It takes both conditions: a sequential file keeps the bit
// for version 2, and an indexed one keeps it from version 3 on.
TEST_F(FapAdaptTest, ExtendIsClearedForRelativeAndIndexedOnlyBelowVersion3) {
  struct Case {
    uint8_t org;
    uint32_t version;
    uint8_t expectedFlags;
  } cases[] = {{FapOrg::Indexed, 2, 0x01},
               {FapOrg::Relative, 2, 0x01},
               {FapOrg::Sequential, 2, 0x21},
               {FapOrg::Indexed, 3, 0x21}};
  for (const auto& c : cases) {
    ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
    FapPutIntField(FapField::Func, FapFunc::Open);
    FapPutIntField(FapField::Org, c.org);
    const uint8_t opnFlg[3] = {0x21, 0, 0};
    FapPutField(FapField::OpnFlg, 3, opnFlg);
    ASSERT_FALSE(FapAdaptRequest(FapFunc::Open, c.version));
    FapFieldValue open;
    ASSERT_TRUE(FapGetField(FapField::OpnFlg, &open));
    EXPECT_EQ(open.value[0], c.expectedFlags) << int(c.org) << " v" << c.version;
  }
}

// One request with at most one extra field. flagTag may also name a field that is no flag, such as
// Org or StartPattern.
struct RejectCase {
  const char* what;
  uint8_t code;
  uint8_t flagTag;  // 0: none
  uint32_t flags;
  uint32_t version;
  bool rejected;
};

// The cases come in pairs around a limit, either of version or of value. Flag 0x04 is refused for
// read next but passes for read random, so the function code matters as well as the flag.
TEST_F(FapAdaptTest, RecordRequestsRejectedByVersion) {
  const RejectCase cases[] = {
      {"read previous for version 3", FapFunc::ReadPrevious, 0, 0, 3, true},
      {"read previous for version 4", FapFunc::ReadPrevious, FapField::RdFlg, 0x00, 4, false},
      {"read previous, flag 0x08 alone", FapFunc::ReadPrevious, FapField::RdFlg, 0x08, 4, true},
      {"read next, flag 0x04", FapFunc::ReadNext, FapField::RdFlg, 0x04, 4, true},
      {"read random, flag 0x04", FapFunc::ReadRandom, FapField::RdFlg, 0x04, 4, false},
      {"read random, flags 0x88", FapFunc::ReadRandom, FapField::RdFlg, 0x88, 4, false},
      {"start Last for version 4", FapFunc::PositionRandom, FapField::PosFlg, 112, 4, true},
      {"start LT for version 4", FapFunc::PositionRandom, FapField::PosFlg, 64, 4, false},
      {"start LT for version 3", FapFunc::PositionRandom, FapField::PosFlg, 64, 3, true},
      {"start GE with option bits", FapFunc::PositionRandom, FapField::PosFlg, 48 | 2, 4, true},
      {"start First for version 5", FapFunc::PositionRandom, FapField::PosFlg, 0, 5, false},
      {"start with pattern for version 8", FapFunc::PositionRandom, FapField::StartPattern, 1, 8, true},
      {"start with pattern for version 9", FapFunc::PositionRandom, FapField::StartPattern, 1, 9, false},
      {"write next to relative, version 2", FapFunc::WriteNext, FapField::Org, 4, 2, true},
      {"write next to indexed, version 2", FapFunc::WriteNext, FapField::Org, 6, 2, false},
      {"write next to relative, version 3", FapFunc::WriteNext, FapField::Org, 4, 3, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
    FapPutIntField(FapField::Func, c.code);
    // Tag 0 can stand for "none" because it is the tag of Func, which has just been written.
    if (c.flagTag) FapPutIntField(c.flagTag, c.flags);
    bool result = FapAdaptRequest(c.code, c.version);
    EXPECT_EQ(result, c.rejected) << c.what;
    if (c.rejected) {
      EXPECT_EQ(Err(), kFapStatusProtocolError) << c.what;
    }
  }
}

TEST_F(FapAdaptTest, NextRuleWalksOnlyTheCodesRulesAboveTheVersion) {
  const FapAdaptRule* cursor = FapRequestRules();
  std::vector<int> actions;
  // Each call moves the cursor past the rule it returns, and 0 ends the walk. Rules for other
  // codes, or for versions that 5 already satisfies, must be passed over without being returned.
  while (uint8_t action = FapNextAdaptRule(&cursor, FapFunc::PositionRandom, 5)) {
    actions.push_back(action);
  }
  EXPECT_EQ(actions, (std::vector<int>{16, 13}));
}

TEST_F(FapAdaptTest, NotFoundElsewhereReachesOldRequesterAsNotFound) {
  FapSetStatusResponse(kFapStatusFoundElsewhere, 0);
  FapAdaptResponse(6, 9);
  EXPECT_EQ(Err(), kFapStatusNotFound);
  // The status is set again because the first adaptation replaced it in the message.
  FapSetStatusResponse(kFapStatusFoundElsewhere, 0);
  FapAdaptResponse(7, 9);
  EXPECT_EQ(Err(), kFapStatusFoundElsewhere);
}

// Covers both directions. Going to version 4, the three wire bytes 0x30 0x00 0x02 shrink to 0x30
// 0x02, losing the middle byte; coming from version 4, they grow back with a 0 in the middle.
TEST_F(FapAdaptTest, PermanentErrorChangesFormAcrossVersion5) {
  FapSetStatusResponse(FapStatusOf(30, 0, 2), 0);
  FapAdaptResponse(4, 9);
  FapFieldValue err;
  ASSERT_TRUE(FapGetField(FapField::Err, &err));
  ASSERT_EQ(err.length, 2u);
  EXPECT_EQ(err.value[0], 0x30);
  EXPECT_EQ(err.value[1], 0x02);

  FapSetStatusResponse(0, 0);
  // The Err just written has to go first, or the old-form field would be a second Err behind it.
  FapRemoveField(FapField::Err);
  const uint8_t old[2] = {0x30, 0x05};
  FapPutField(FapField::Err, 2, old);
  FapAdaptResponse(9, 4);
  EXPECT_EQ(Err(), FapStatusOf(30, 0, 5));
}

// The counters are dropped while Err stays, so the older requester still learns the result.
TEST_F(FapAdaptTest, ResponseForVersion5LosesIndexedCounters) {
  FapSetStatusResponse(0, 0);
  FapPutIntField(FapField::RecCount, 12);
  FapPutIntField(FapField::DupFlag, 4);
  FapAdaptResponse(5, 9);
  EXPECT_FALSE(FapHasField(FapField::RecCount));
  EXPECT_FALSE(FapHasField(FapField::DupFlag));
  EXPECT_EQ(Err(), 0u);
}

}  // namespace
}  // namespace zep::engine
