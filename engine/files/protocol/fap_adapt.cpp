/*
 * Rewrites the current message in place so that sides with different protocol versions can
 * understand each other. The tables pair a function code and a version with a numbered action;
 * FapApplyAdaptRules walks the rows of one code and RunAction edits fields or rejects.
 * FapAdaptRequest handles requests, and a rejection replaces the request in the buffer with an
 * error response. FapAdaptResponse first converts the form of a permanent error, then applies its
 * own table.
 */
#include "engine/files/protocol/fap_adapt.h"

namespace zep::engine {
namespace {

// Rows must stay sorted by rising code and, within a code, by falling version, because the walk
// only moves forward and stops at the first row that does not apply. A row applies to peers below
// its version: an Open from version 4 runs actions 15, 13, 10 and 9, then stops at the first
// version 4 row.
constexpr FapAdaptRule kRequestRules[] = {
    {FapFunc::Open, 8, 15},
    {FapFunc::Open, 6, 13},
    {FapFunc::Open, 5, 10},
    {FapFunc::Open, 5, 9},
    {FapFunc::Open, 4, 2},
    {FapFunc::Open, 4, 3},
    {FapFunc::Open, 4, 4},
    {FapFunc::Open, 4, 5},
    {FapFunc::Open, 3, 6},
    {FapFunc::DeleteRandom, 6, 13},
    {FapFunc::DeleteLast, 6, 13},
    {FapFunc::PositionRandom, 9, 16},
    {FapFunc::PositionRandom, 6, 13},
    {FapFunc::PositionRandom, 5, 12},
    {FapFunc::PositionRandom, 4, 7},
    {FapFunc::ReadRandom, 6, 13},
    {FapFunc::ReadRandom, 5, 11},
    {FapFunc::ReadNext, 6, 13},
    {FapFunc::ReadNext, 5, 11},
    {FapFunc::RewriteRandom, 6, 13},
    {FapFunc::RewriteLast, 6, 13},
    {FapFunc::WriteRandom, 6, 13},
    {FapFunc::WriteNext, 6, 13},
    {FapFunc::WriteNext, 3, 8},
    {FapFunc::Establish, 6, 13},
    {FapFunc::ReadPrevious, 6, 13},
    {FapFunc::ReadPrevious, 5, 11},
    {FapFunc::ReadPrevious, 4, 1},
    {kFapRuleTableEnd, 0, 0},
};

// Responses are looked up under code 0, whatever request they answer.
constexpr FapAdaptRule kResponseRules[] = {
    {0, 7, 14},
    {0, 6, 13},
    {kFapRuleTableEnd, 0, 0},
};

void RemoveEvery(uint8_t tag) {
  // One call removes a single field, so a repeated tag needs the loop.
  while (FapRemoveField(tag)) {
  }
}

void RemoveRange(uint8_t first, uint8_t last) {
  // The counter is wider than a tag, so a last of 255 cannot wrap round and loop for ever.
  for (uint32_t tag = first; tag <= last; ++tag) RemoveEvery(static_cast<uint8_t>(tag));
}

// A one-byte code 3 becomes 2 (a block value is left alone).
void DowngradeOneByteCode(uint8_t tag) {
  FapFieldValue field;
  if (FapGetField(tag, &field) && field.length == 1 && field.value[0] == 3) field.value[0] = 2;
}

bool IntegerField(uint8_t tag, uint32_t* value) {
  FapFieldValue field;
  if (!FapGetField(tag, &field)) return false;
  *value = field.integer;
  return true;
}

bool KeysHaveNewSegmentFlags() {
  FapFieldValue keys;
  if (!FapGetField(FapField::Keys, &keys)) return false;
  // Entries are four bytes with the flags in the second, so a value of 8 bytes has bytes 1 and 5
  // tested; an empty value has none.
  for (uint32_t at = 0; at + 1 < keys.length; at += 4) {
    if (keys.value[at + 1] & 0x30) return true;
  }
  return false;
}

bool ReadFlagsUnknown(uint32_t code) {
  uint32_t flags = 0;
  if (!IntegerField(FapField::RdFlg, &flags)) return false;
  // Bit 0x08 is accepted only together with 0x80, and bit 0x04 only on a random read: 0x84 passes
  // there but rejects a ReadNext.
  if ((flags & 0x08) && !(flags & 0x80)) return true;
  return code != FapFunc::ReadRandom && (flags & 0x04);
}

bool PositionOptionsUnknown() {
  uint32_t flags = 0;
  if (!IntegerField(FapField::PosFlg, &flags)) return false;
  uint32_t relation = flags & 0x70;
  // Relations 0x00 and 0x70, traced as First and Last, are refused along with any of the bits
  // 0x0E; 0x20 alone passes.
  return (flags & 0x0E) != 0 || relation == 0x00 || relation == 0x70;
}

// Runs one action; true when it rejects the request.
bool RunAction(uint8_t action, uint32_t code) {
  uint32_t value = 0;
  switch (action) {
    case 1:
      return true;
    case 2:
      RemoveEvery(FapField::DescriptionByte);
      return false;
    case 3:
      DowngradeOneByteCode(FapField::CollSeq);
      return false;
    case 4:
      DowngradeOneByteCode(FapField::CodeSet);
      return false;
    case 5:
      if (IntegerField(FapField::FileType, &value) && value == 3) RemoveEvery(FapField::FileType);
      return false;
    case 6: {
      FapFieldValue open;
      if (IntegerField(FapField::Org, &value) && (value == FapOrg::Relative || value == FapOrg::Indexed) &&
          FapGetField(FapField::OpnFlg, &open) && open.length > 0) {
        // Clears the bit inside the message itself; the length test above keeps this from writing
        // into the next field.
        open.value[0] &= static_cast<uint8_t>(~0x20);
      }
      return false;
    }
    case 7:
      return IntegerField(FapField::PosFlg, &value) && (value & 0x40);
    case 8:
      return IntegerField(FapField::Org, &value) && value == FapOrg::Relative;
    case 9:
      RemoveRange(FapField::BlkBufs, FapField::FileVersion);
      return false;
    case 10:
      return KeysHaveNewSegmentFlags();
    case 11:
      return ReadFlagsUnknown(code);
    case 12:
      return PositionOptionsUnknown();
    case 13:
      RemoveRange(FapField::FileVersion, FapField::RecCount);
      return false;
    case 14: {
      FapStatus status = 0;
      if (FapGetStatusField(FapField::Err, &status) && status == kFapStatusFoundElsewhere) {
        // Removed and put again rather than patched, since the encoded status can change length;
        // the new Err goes to the end of the message.
        RemoveEvery(FapField::Err);
        FapPutStatusField(FapField::Err, kFapStatusNotFound);
      }
      return false;
    }
    case 15:
      // A value of 5 becomes 2, while 3 is left as it is.
      if (IntegerField(FapField::FileVersion, &value) && value >= 4) {
        RemoveEvery(FapField::FileVersion);
        FapPutIntField(FapField::FileVersion, 2);
      }
      return false;
    case 16:
      return FapHasField(FapField::StartPattern);
    default:
      return false;
  }
}

}  // namespace

const FapAdaptRule* FapRequestRules() { return kRequestRules; }
const FapAdaptRule* FapResponseRules() { return kResponseRules; }

uint8_t FapNextAdaptRule(const FapAdaptRule** cursor, uint32_t code, uint32_t version) {
  const FapAdaptRule* row = *cursor;
  while (row->code != kFapRuleTableEnd && row->code < code) ++row;
  *cursor = row;
  // Versions fall within a code, so the first row at or below the given version ends the search.
  // The result 0 means no more rules, which is why no row may use 0 as its action.
  if (row->code != code || version >= row->version) return 0;
  *cursor = row + 1;
  return row->action;
}

bool FapApplyAdaptRules(const FapAdaptRule* table, uint32_t code, uint32_t version) {
  const FapAdaptRule* cursor = table;
  while (uint8_t action = FapNextAdaptRule(&cursor, code, version)) {
    // The first rejection ends the walk, as the buffer then holds a response and later actions
    // would edit that instead.
    if (RunAction(action, code)) {
      FapRejectRequest(kFapStatusProtocolError);
      return true;
    }
  }
  return false;
}

bool FapAdaptRequest(uint32_t code, uint32_t peerVersion) {
  return FapApplyAdaptRules(kRequestRules, code, peerVersion);
}

void FapAdaptResponse(uint32_t requesterVersion, uint32_t responderVersion) {
  if (requesterVersion == responderVersion) return;
  FapFieldValue err;
  if (FapGetField(FapField::Err, &err) && err.length > 0 && err.value[0] == kFapPermanentError) {
    // Read before the field is removed, because err.value points into the buffer that the removal
    // shifts.
    FapStatus status = FapReadStatus(err.value, err.length);
    if (requesterVersion < 5 && responderVersion >= 5) {
      // Before version 5 the system error code travels in the detail byte.
      uint8_t old[2] = {kFapPermanentError, static_cast<uint8_t>(FapSystemError(status))};
      RemoveEvery(FapField::Err);
      FapPutField(FapField::Err, 2, old);
    } else if (requesterVersion >= 5 && responderVersion < 5) {
      RemoveEvery(FapField::Err);
      // The reverse step moves the old detail byte into the system error: 30 05 becomes 30 00 05.
      FapPutStatusField(FapField::Err, MakeFapStatus(kFapPermanentError, 0, FapStatusDetail(status)));
    }
  }
  // The result can be ignored because neither response action rejects.
  FapApplyAdaptRules(kResponseRules, 0, requesterVersion);
}

}  // namespace zep::engine
