// The Btrieve adapter's record operations: START, random and sequential reads in both
// directions, WRITE, REWRITE, DELETE and UNLOCK on an open file, with the COBOL semantics the
// record manager does not give by itself (a START that reads nothing, READ NEXT and READ
// PREVIOUS that go on correctly after other programs changed the file, the duplicate-key
// info, locks held for one operation only).
#include <algorithm>
#include <cstring>

#include "access/btrieve/adapter.h"
#include "include/zep/fap_message.h"

namespace zep::access::btrieve {

namespace {

namespace Field = engine::FapField;

// Each operation in RecordRequest needs two of these bits at once, one for the action and one for
// the way of access: a READ NEXT needs kPermRead and kPermSequential.
constexpr uint32_t kPermRead = engine::kOpnRead;
constexpr uint32_t kPermWrite = engine::kOpnWrite;
constexpr uint32_t kPermRewrite = engine::kOpnRewrite;
constexpr uint32_t kPermDelete = engine::kOpnDelete;
constexpr uint32_t kPermSequential = engine::kOpnSequential;
constexpr uint32_t kPermRandom = engine::kOpnRandom;

// Both statuses mean that a stored position can no longer be used. ReadSequential then turns to
// Recover, and Locate looks the record up by its primary key instead.
bool Gone(int s) { return s == RM_INVALID_RECORD_ADDRESS || s == 82; }
bool LockConflict(int s) { return s == RM_RECORD_LOCKED || s == RM_FILE_LOCKED; }

// What a file operation works with besides the file: the request and buffers for records.
struct Work {
  // One Work lives for one request. What must outlast it, such as the position state and the lists
  // of locks, is kept in the BtrieveFile.
  Request& request;
  BtrieveFile& file;
  Bytes record;     // the record read
  Bytes neighbour;  // records looked at around it
  int bias = 0;     // lock bias of the operation's reads
  // Set by ReadLockOf alone, so the locks of DELETE and REWRITE are held for one operation only.
  bool keep = false;
  bool cursorMoved = false;
};

// Joins the segments in their order: segments (0,4) and (10,2) give six bytes. There is no length
// check here, so the memory at record must reach the end of the key's last segment.
Bytes KeyOf(const CobolKey& key, const uint8_t* record) {
  Bytes value;
  for (const Segment& s : key.segments) value.insert(value.end(), record + s.offset, record + s.offset + s.length);
  return value;
}

// The key of a record the record manager returned, as far as the record reaches.
Bytes KeyOf(const CobolKey& key, const Bytes& record) {
  Bytes value;
  for (const Segment& s : key.segments) {
    // Bytes past the end of the record count as zero. A segment at offset 8 with length 4 in a
    // 10-byte record gives two record bytes and two zeros, so the value always has the full key
    // length.
    for (size_t i = s.offset; i < size_t{s.offset} + s.length; ++i) value.push_back(i < record.size() ? record[i] : 0);
  }
  return value;
}

// The length asked for, held between 4 and the file's maximum (itself raised to 4 if smaller).
// With a maximum of 200, a request for 80 gives 80, one for 500 gives 200, and one for 2 gives 4.
uint16_t ReadLength(const Work& w) {
  uint32_t length = std::min<uint32_t>(w.file.maxLength, w.request.Integer(Field::RecLen, w.file.maxLength));
  return static_cast<uint16_t>(std::max<uint32_t>(length, 4));
}

// A Get on the current key: into the record buffer, or the neighbour buffer when `look`.
// The call (with the key found) is left in *call.
uint32_t Get(Work& w, int op, const Bytes& value, int bias, bool look, Call* call) {
  // The two buffers keep a look at a neighbour from overwriting the record that is about to be
  // answered.
  Bytes& buffer = look ? w.neighbour : w.record;
  buffer.assign(std::max<uint32_t>(w.file.maxLength, 4), 0);
  const CobolKey& key = w.file.keys[w.file.currentKey];
  *call = Call{};
  // The lock is asked for by adding its bias to the operation code; a bias of 0 reads without a
  // lock. Start adds RM_KEY_ONLY to op in the same manner.
  call->op = static_cast<uint16_t>(op + bias);
  call->data = buffer.data();
  call->dataLength = look ? static_cast<uint16_t>(buffer.size()) : ReadLength(w);
  // Operations that go on from the cursor or to an end of the file pass an empty value, and the
  // key buffer stays zeroed.
  if (!value.empty()) std::memcpy(call->key, value.data(), std::min<size_t>(value.size(), sizeof call->key));
  call->keyLength = static_cast<uint8_t>(std::max<uint32_t>(key.length, 1));
  call->keyNumber = key.btrieveKey;
  uint32_t status = BtrieveCall(w.request, &w.file, *call, bias == RM_LOCK_MULTIPLE_WAIT);
  // A record longer than the buffer still counts as read, cut off at the buffer's end, because a
  // program may ask for less than the whole record.
  if (call->status == RM_DATA_BUFFER_TOO_SHORT) status = 0;
  // From here on the size of the buffer is the length of the data returned; FinishRead answers
  // with it and KeyOf relies on it.
  if (status == 0) buffer.resize(call->dataLength);
  // A read of the record itself leaves the cursor on it; looking elsewhere moves it.
  w.cursorMoved = look;
  return status;
}

// Takes the key from the call's key buffer, not from the data, so it also works after a key-only
// operation. The call must have succeeded, and on the key that is still the current one.
Bytes FoundKey(const Work& w, const Call& call) {
  const CobolKey& key = w.file.keys[w.file.currentKey];
  return Bytes(call.key, call.key + key.length);
}

// Get Pos'n: the position of the record last reached, 0 when it failed.
uint32_t PositionOf(Work& w) {
  // This asks about the cursor, so it must be called before any other call moves it. Callers take
  // 0 to mean that the position is unknown.
  uint8_t position[4] = {};
  Call call;
  call.op = RM_GET_POSITION;
  call.data = position;
  call.dataLength = 4;
  if (BtrieveCall(w.request, &w.file, call, false) != 0) return 0;
  uint32_t at = 0;
  std::memcpy(&at, position, 4);
  return at;
}

// Get Direct at a position on the current key, into the neighbour buffer unless `intoRecord`.
uint32_t GetDirect(Work& w, uint32_t position, int bias, bool intoRecord, Call* call) {
  Bytes& buffer = intoRecord ? w.record : w.neighbour;
  buffer.assign(std::max<uint32_t>(w.file.maxLength, 4), 0);
  // Get Direct takes the position in the first four bytes of the data buffer and then puts the
  // record over it, which is why the buffer never has fewer than four bytes.
  std::memcpy(buffer.data(), &position, 4);
  *call = Call{};
  call->op = static_cast<uint16_t>(RM_GET_DIRECT + bias);
  call->data = buffer.data();
  call->dataLength = static_cast<uint16_t>(intoRecord ? std::max<uint16_t>(ReadLength(w), 4) : buffer.size());
  call->keyLength = 255;
  // The key number makes the given key the path for the Get Next or Get Previous that may follow.
  call->keyNumber = w.file.keys[w.file.currentKey].btrieveKey;
  uint32_t status = BtrieveCall(w.request, &w.file, *call, bias == RM_LOCK_MULTIPLE_WAIT);
  if (call->status == RM_DATA_BUFFER_TOO_SHORT) status = 0;
  if (status == 0) buffer.resize(call->dataLength);
  w.cursorMoved = false;
  return status;
}

bool Kept(const BtrieveFile& f, uint32_t position) {
  return std::find(f.keptLocks.begin(), f.keptLocks.end(), position) != f.keptLocks.end();
}

// Notes a lock already obtained; it makes no call itself. Kept locks stay until UNLOCK or a DELETE
// of the record, the others until the next request for the file, when ReleaseSingleLocks drops
// them.
void TakeLock(Work& w, uint32_t position) {
  // PositionOf gives 0 when it fails, and 0 also marks a free slot, so it cannot be noted as a
  // lock.
  if (position == 0) return;
  if (w.keep) {
    if (!Kept(w.file, position)) w.file.keptLocks.push_back(position);
  } else {
    for (uint32_t& slot : w.file.singleLocks) {
      if (slot == 0 || slot == position) {
        slot = position;
        return;
      }
    }
  }
}

// The read flags: the lock bias (0 without a lock); false for a flag not supported.
bool ReadLockOf(Work& w, uint32_t flags) {
  if (flags & 0x04) return false;
  // With 0x80 the bias stays 0 and no lock is taken. Without it a read locks: flags 0x00 wait for
  // the lock and hold it for one operation, flags 0x0A do not wait and keep it.
  if (flags & 0x80) return true;
  w.keep = (flags & 0x08) != 0;
  w.bias = (flags & 0x02) ? RM_LOCK_MULTIPLE_NOWAIT : RM_LOCK_MULTIPLE_WAIT;
  return true;
}

// The state a file falls back to when its current record is lost.
State LostState(const BtrieveFile& f) {
  // A unique key can go on from its saved value alone. With duplicates that value fits several
  // records, so Recover also needs the positions of the neighbours.
  return f.keys[f.currentKey].duplicates ? State::kLostDuplicates : State::kLostUnique;
}

// Puts the record read into the record area and answers as a read does.
uint32_t FinishRead(Work& w, bool random) {
  BtrieveFile& f = w.file;
  const CobolKey& key = f.keys[f.currentKey];
  // The lock is noted first, while the cursor is still on the record just read; the looks at
  // neighbours below move it.
  if (w.bias != 0) TakeLock(w, PositionOf(w));
  const uint32_t wanted = w.request.Integer(Field::RecLen, f.maxLength);
  const size_t n = std::min<size_t>(w.record.size(), wanted);
  if (w.request.recordArea != nullptr && n != 0) std::memcpy(w.request.recordArea, w.record.data(), n);
  const uint32_t length = static_cast<uint32_t>(w.record.size());
  Bytes lengthField(2);
  lengthField[0] = static_cast<uint8_t>(length);
  lengthField[1] = static_cast<uint8_t>(length >> 8);
  w.request.answer.push_back({Field::RecLen, lengthField});
  f.state = State::kCurrent;
  f.savedKey = KeyOf(key, w.record);
  // A record outside the file's length limits is still delivered with status 0; only the info
  // tells the program.
  if (length < f.minLength) w.request.info = 0x0597;
  if (length > f.maxLength) w.request.info = 0x0697;
  f.previousDuplicate.reset();
  f.nextDuplicate.reset();
  f.currentPosition = PositionOf(w);
  f.positionKnown = f.currentPosition != 0;
  // Finds the duplicates on either side of the record while it still exists. Recover needs them if
  // the record is later deleted or changed.
  if (key.duplicates && f.positionKnown) {
    Call call;
    const Bytes none;
    // A random read comes from Get Equal, which gives the first of several duplicates, so there is
    // none before it to look for.
    if (!random) {
      if (Get(w, RM_GET_PREVIOUS, none, 0, true, &call) == 0 && FoundKey(w, call) == f.savedKey) {
        f.previousDuplicate = PositionOf(w);
        // One step back was taken, so one step forward returns to the current record before the
        // look at its successor.
        IgnoreStatus(Get(w, RM_GET_NEXT, none, 0, true, &call));
      } else {
        // The step back left this key value or found nothing, so the current record is the first
        // with this value and Get Equal leads back to it.
        IgnoreStatus(Get(w, RM_GET_EQUAL, f.savedKey, 0, true, &call));
      }
    }
    if (Get(w, RM_GET_NEXT, none, 0, true, &call) == 0 && FoundKey(w, call) == f.savedKey) {
      // Info 2 tells the program that a further record with the same key follows.
      w.request.info = 2;
      f.nextDuplicate = PositionOf(w);
    }
    // Returns the cursor to the current record. If the record has gone or changed its key in the
    // meantime, the read still succeeds, but the next sequential read has to recover.
    if (GetDirect(w, f.currentPosition, 0, false, &call) != 0 || KeyOf(key, w.neighbour) != f.savedKey) {
      f.state = LostState(f);
    }
  }
  // The primary key is saved whichever key was read by: DELETE and REWRITE of the last record read
  // compare with it or search by it.
  f.savedPrimary = KeyOf(f.keys[0], w.record);
  f.recordRead = true;
  return 0;
}

uint32_t ReadAnswer(Work& w, uint32_t status, bool forward, bool random) {
  if (status == 0) return FinishRead(w, random);
  // The record manager's status is in the upper half of the status word: Unmapped(18) is
  // 0x00120630, and shifting right by 16 gives 18 again.
  const int s = static_cast<int>(status >> 16);
  // The state is left as it was, so a sequential read that met a lock can simply be repeated.
  if (LockConflict(s)) return kLocked;
  if (random) {
    w.file.state = State::kNone;
    return s == RM_KEY_NOT_FOUND || s == RM_END_OF_FILE ? kNotFound : status;
  }
  if (s == RM_END_OF_FILE) {
    // The end reached is remembered, so that a read in the other direction starts with the last or
    // the first record.
    w.file.state = forward ? State::kPastEnd : State::kBeforeStart;
    return kEndOfFile;
  }
  w.file.state = State::kNone;
  return status;
}

// Goes back to the current record after other calls moved the record manager's cursor.
uint32_t Resume(Work& w) {
  // Without a known position this answers as if the record had gone, which sends ReadSequential
  // into Recover.
  if (!w.file.positionKnown) return Unmapped(RM_INVALID_RECORD_ADDRESS);
  Call call;
  return GetDirect(w, w.file.currentPosition, 0, false, &call);
}

// Recovery of a lost position (Part of READ NEXT and READ PREVIOUS).
uint32_t Recover(Work& w, bool forward) {
  BtrieveFile& f = w.file;
  Call call;
  const Bytes none;
  if (!f.keys[f.currentKey].duplicates) {
    // The lost record's key belonged to it alone, so the next record in either direction is the
    // nearest one beyond the saved value.
    return Get(w, forward ? RM_GET_GREATER : RM_GET_LESS, f.savedKey, w.bias, false, &call);
  }
  const std::optional<uint32_t>& from = forward ? f.previousDuplicate : f.nextDuplicate;
  const std::optional<uint32_t>& other = forward ? f.nextDuplicate : f.previousDuplicate;
  if (!from) return Get(w, forward ? RM_GET_GREATER_OR_EQUAL : RM_GET_LESS, f.savedKey, w.bias, false, &call);
  // Steps off from the duplicate behind the lost record, seen from the direction of reading. With
  // duplicates A, B and C and B deleted, READ NEXT goes to A, and Get Next from there gives C.
  uint32_t status = GetDirect(w, *from, 0, false, &call);
  if (status == 0) {
    // The duplicate behind now has another key value, so a step from it would go on at a wrong
    // place in the file.
    if (KeyOf(f.keys[f.currentKey], w.neighbour) != f.savedKey) return kPositionLost;
    return Get(w, forward ? RM_GET_NEXT : RM_GET_PREVIOUS, none, w.bias, false, &call);
  }
  if (!Gone(static_cast<int>(status >> 16))) return status;
  if (!other) return kNoPosition;
  // The duplicate behind has gone too, but the one ahead is the very record wanted, so it is read
  // directly into the record buffer.
  return GetDirect(w, *other, w.bias, true, &call);
}

uint32_t ReadSequential(Work& w, bool forward) {
  BtrieveFile& f = w.file;
  Call call;
  const Bytes none;
  uint32_t status = 0;
  switch (f.state) {
    case State::kAtKey:
      // START read no record, so the record is searched for again by the saved key, and changes
      // made by other programs since then are taken into account.
      status = Get(w, RM_GET_GREATER_OR_EQUAL, f.savedKey, w.bias, false, &call);
      if (!forward) {
        // The saved key may have been deleted. If START found M and Get Greater Or Equal now gives
        // P, reading backward must take the record before P.
        if (status == 0 && FoundKey(w, call) != f.savedKey) {
          status = Get(w, RM_GET_PREVIOUS, none, w.bias, false, &call);
        } else if (status != 0 && (status >> 16) == RM_END_OF_FILE) {
          status = Get(w, RM_GET_LAST, none, w.bias, false, &call);
        }
      }
      break;
    case State::kAtKeyLast:
      // Finds the last record with the saved key by going to the first one beyond it and one step
      // back. This first look takes no lock, as that record is not the one wanted.
      status = Get(w, RM_GET_GREATER, f.savedKey, 0, true, &call);
      if (status == 0) {
        status = Get(w, RM_GET_PREVIOUS, none, w.bias, false, &call);
        // Nothing with the saved key is left, and the step back reached a smaller key. Reading
        // forward must not deliver that one, so it goes on beyond the saved key.
        if (forward && status == 0 && FoundKey(w, call) != f.savedKey) {
          status = Get(w, RM_GET_GREATER, f.savedKey, w.bias, false, &call);
        }
      } else if ((status >> 16) == RM_END_OF_FILE) {
        status = Get(w, RM_GET_LAST, none, w.bias, false, &call);
        // No key lies beyond the saved one and the last record has a smaller key, so nothing is
        // left ahead and this is the end of the file.
        if (forward && status == 0 && FoundKey(w, call) != f.savedKey) status = Unmapped(RM_END_OF_FILE);
      }
      break;
    case State::kCurrent:
      // A step needs the cursor on the current record, so it is put back first if an earlier
      // operation moved it.
      status = w.cursorMoved ? Resume(w) : 0;
      if (status == 0) status = Get(w, forward ? RM_GET_NEXT : RM_GET_PREVIOUS, none, w.bias, false, &call);
      if (status != 0 && Gone(static_cast<int>(status >> 16))) status = Recover(w, forward);
      break;
    case State::kLostUnique:
      status = Get(w, forward ? RM_GET_GREATER : RM_GET_LESS, f.savedKey, w.bias, false, &call);
      break;
    case State::kLostDuplicates:
      status = Recover(w, forward);
      break;
    case State::kPastEnd:
      // The state stays at past the end, so a READ PREVIOUS after this error still gives the last
      // record.
      if (forward) return kNoPosition;
      status = Get(w, RM_GET_LAST, none, w.bias, false, &call);
      break;
    case State::kBeforeStart:
      if (!forward) return kNoPosition;
      status = Get(w, RM_GET_FIRST, none, w.bias, false, &call);
      break;
    case State::kNone:
      return kNoPosition;
  }
  // Both are statuses of the adapter with no record-manager status in the upper half, so
  // ReadAnswer could not interpret them.
  if (status == kPositionLost || status == kNoPosition) {
    f.state = State::kNone;
    return status;
  }
  return ReadAnswer(w, status, forward, false);
}

// The key description (field 32): the key's index, and its value from the record area.
bool KeyDescription(Work& w, size_t* keyIndex, Bytes* value, bool* full) {
  const Bytes* d = w.request.Field(Field::KeyRef);
  // The field holds the key's index and then three bytes for each segment: the offset, low byte
  // first, and the length. The bytes 00 0A 00 05 name key 0 with a segment of 5 bytes at offset
  // 10.
  if (d == nullptr || d->empty() || (d->size() - 1) % 3 != 0) return false;
  const size_t k = (*d)[0];
  if (k >= w.file.keys.size()) return false;
  const CobolKey& key = w.file.keys[k];
  const size_t count = (d->size() - 1) / 3;
  if (count == 0 || count > key.segments.size()) return false;
  value->clear();
  uint32_t length = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t offset = static_cast<uint16_t>((*d)[1 + 3 * i] | (*d)[2 + 3 * i] << 8);
    const uint8_t segmentLength = (*d)[3 + 3 * i];
    const Segment& s = key.segments[i];
    if (offset != s.offset) return false;
    // Only the last segment given may be shorter than defined, since a partial key must be an
    // unbroken beginning of the whole key. For segments of 4 and 6 bytes, lengths 4 and 2 are
    // accepted, 3 and 6 are not.
    if (segmentLength > s.length || (i + 1 < count && segmentLength != s.length) || segmentLength == 0) return false;
    if (w.request.recordArea == nullptr || offset + segmentLength > w.file.maxLength) return false;
    value->insert(value->end(), w.request.recordArea + offset, w.request.recordArea + offset + segmentLength);
    length += segmentLength;
  }
  *keyIndex = k;
  *full = length == key.length;
  return true;
}

bool BeginsWith(const Bytes& found, const Bytes& part) {
  return found.size() >= part.size() && std::equal(part.begin(), part.end(), found.begin());
}

uint32_t Start(Work& w) {
  BtrieveFile& f = w.file;
  // Cleared first, so a START that fails leaves no position and a following sequential read
  // answers kNoPosition.
  f.state = State::kNone;
  const Bytes* flags = w.request.Field(Field::PosFlg);
  if (flags == nullptr) return kUnsupported;
  const uint32_t positionFlags = w.request.Integer(Field::PosFlg);
  if (positionFlags & 0x0E) return kUnsupported;
  const uint32_t relation = positionFlags & 0x70;
  size_t k = 0;
  Bytes part;
  bool full = false;
  if (!KeyDescription(w, &k, &part, &full)) return kUnsupported;
  f.currentKey = k;
  const CobolKey& key = f.keys[k];
  Bytes value = part;
  // A partial key is filled up to full length. For greater-than the high byte is used: AB in a
  // four-byte key becomes AB FF FF, so Get Greater passes the keys that begin with AB. The other
  // relations fill with the low byte to come before them.
  value.resize(key.length, relation == 0x10 ? f.highByte : f.lowByte);
  Call call;
  const Bytes none;
  const int only = RM_KEY_ONLY;
  uint32_t status = 0;
  State state = State::kAtKey;
  switch (relation) {
    case 0x00:
      status = Get(w, RM_GET_FIRST + only, value, 0, true, &call);
      break;
    case 0x10:
      status = Get(w, RM_GET_GREATER + only, value, 0, true, &call);
      break;
    case 0x20:
      if (full) {
        status = Get(w, RM_GET_EQUAL + only, value, 0, true, &call);
      } else {
        status = Get(w, RM_GET_GREATER_OR_EQUAL + only, value, 0, true, &call);
        // The nearest key at or above the filled value need not begin with the part given, and for
        // equality it must.
        if (status == 0 && !BeginsWith(FoundKey(w, call), part)) return kNotFound;
      }
      break;
    case 0x30:
      status = Get(w, RM_GET_GREATER_OR_EQUAL + only, value, 0, true, &call);
      break;
    case 0x40:
    case 0x60:
      // With a whole unique key a single call finds the one record that fits, and its key alone
      // fixes the position.
      if (full && !key.duplicates) {
        status = Get(w, (relation == 0x40 ? RM_GET_LESS : RM_GET_LESS_OR_EQUAL) + only, value, 0, true, &call);
        break;
      }
      state = State::kAtKeyLast;
      status = Get(w, RM_GET_GREATER_OR_EQUAL + only, value, 0, true, &call);
      if (status != 0 && (status >> 16) == RM_END_OF_FILE) {
        status = Get(w, RM_GET_LAST + only, none, 0, true, &call);
      } else if (status == 0 && relation == 0x60 && BeginsWith(FoundKey(w, call), part)) {
        state = State::kAtKey;
      } else if (status == 0) {
        // The record found is the first at or above the value, so the one before it is the last
        // below. For less-than AB, the search may find AB01 and the step back AA99.
        status = Get(w, RM_GET_PREVIOUS + only, none, 0, true, &call);
      }
      break;
    case 0x70:
      state = State::kAtKeyLast;
      status = Get(w, RM_GET_LAST + only, none, 0, true, &call);
      break;
    default:
      return kUnsupported;
  }
  if (status != 0) {
    const int s = static_cast<int>(status >> 16);
    if (s == RM_KEY_NOT_FOUND || s == RM_END_OF_FILE) return kNotFound;
    if (LockConflict(s)) return kLocked;
    return status;
  }
  f.savedKey = FoundKey(w, call);
  f.state = state;
  // No record was read, and the position still stored belongs to an earlier one, so it must not be
  // used any more.
  f.positionKnown = false;
  return 0;
}

uint32_t ReadRandom(Work& w) {
  BtrieveFile& f = w.file;
  f.state = State::kNone;
  size_t k = 0;
  Bytes value;
  bool full = false;
  if (!KeyDescription(w, &k, &value, &full)) return kUnsupported;
  f.currentKey = k;
  // A partial key is filled with the low byte and then has to match exactly; unlike START, a
  // random read does not search by prefix.
  value.resize(f.keys[k].length, f.lowByte);
  Call call;
  return ReadAnswer(w, Get(w, RM_GET_EQUAL, value, w.bias, false, &call), true, true);
}

uint32_t WriteStatus(int s) {
  switch (s) {
    case RM_DUPLICATE_KEY:
      return kDuplicate;
    case 18:
      return kDiskFull;
    case RM_ACCESS_DENIED:
      return kAccessDenied;
    default:
      return Unmapped(s);
  }
}

uint32_t LengthCheck(const Work& w, uint32_t length) {
  // The limits themselves are allowed. The results are complete statuses that Write and Rewrite
  // return unchanged.
  if (length > w.file.maxLength) return 0x0497;
  if (length < w.file.minLength) return 0x0397;
  return 0;
}

// Whether another record has the key value of a key with duplicates (info 2).
uint32_t DuplicateInfo(Work& w, size_t k, const Bytes& value, bool* exists) {
  // Get works on the file's current key, so that is exchanged for this one call and put back
  // before anything else looks at it. The cursor is moved all the same, which Get notes.
  const size_t saved = w.file.currentKey;
  w.file.currentKey = k;
  Call call;
  uint32_t status = Get(w, RM_GET_EQUAL + RM_KEY_ONLY, value, 0, true, &call);
  w.file.currentKey = saved;
  *exists = status == 0;
  const int s = static_cast<int>(status >> 16);
  return status == 0 || s == RM_KEY_NOT_FOUND || s == RM_END_OF_FILE ? 0 : status;
}

uint32_t Write(Work& w, bool next) {
  BtrieveFile& f = w.file;
  f.recordRead = false;
  if (w.request.recordArea == nullptr) return kUnsupported;
  const uint32_t length = w.request.Integer(Field::RecLen, f.maxLength);
  const uint8_t* record = w.request.recordArea;
  const Bytes primary = KeyOf(f.keys[0], record);
  // Sequential writes must come in ascending order of the primary key, compared byte by byte.
  // After 0100 a write of 0099 is refused, and a second 0100 passes only if the primary key allows
  // duplicates. The first write has nothing to compare with.
  if (next && f.wrote && !(primary > f.lastWrittenPrimary || (f.primaryDuplicates && primary == f.lastWrittenPrimary))) {
    return kKeySequence;
  }
  if (uint32_t status = LengthCheck(w, length)) return status;
  // This has to be asked before the insert, as afterwards the new record itself would be found.
  for (size_t k = 0; k < f.keys.size(); ++k) {
    if (!f.keys[k].duplicates) continue;
    bool exists = false;
    if (uint32_t status = DuplicateInfo(w, k, KeyOf(f.keys[k], record), &exists)) return status;
    if (exists) w.request.info = 2;
  }
  Bytes data(record, record + length);
  // Shorter records are filled with zeros to four bytes; the length check above was made with the
  // length the program gave.
  if (data.size() < 4) data.resize(4, 0);
  Call call;
  uint32_t status = 0;
  // Only a locked record is tried again, five times in all; other failures end the loop at once.
  for (int attempt = 0; attempt < 5; ++attempt) {
    call = Call{};
    call.op = RM_INSERT;
    call.data = data.data();
    call.dataLength = static_cast<uint16_t>(data.size());
    // Key number -1 asks the record manager to leave the cursor where it is. Otherwise the insert
    // moves it, which is noted below so that the next sequential read returns to its record first.
    call.keyNumber = f.engine61 ? static_cast<int8_t>(-1) : f.keys[0].btrieveKey;
    status = BtrieveCall(w.request, &f, call, false);
    if (call.status != RM_RECORD_LOCKED) break;
  }
  if (!f.engine61) w.cursorMoved = true;
  if (status != 0) return WriteStatus(call.status);
  if (next) {
    // Noted only after success, so a refused record does not raise the limit for the next one.
    f.lastWrittenPrimary = primary;
    f.wrote = true;
  }
  return 0;
}

// Finds and locks the record a DELETE or REWRITE changes; its position in *position and the
// record as it stands in the neighbour buffer.
uint32_t Locate(Work& w, bool last, const Bytes& primary, int bias, uint32_t* position) {
  BtrieveFile& f = w.file;
  Call call;
  const size_t savedKey = f.currentKey;
  // If the record wanted is the one last read, its stored position leads straight to it. With
  // duplicate primary keys only this tells it from others with the same key.
  if ((last || (f.recordRead && primary == f.savedPrimary)) && f.positionKnown) {
    const uint32_t at = f.currentPosition;
    // A lock the program already keeps is not asked for again.
    uint32_t status = GetDirect(w, at, Kept(f, at) ? 0 : bias, false, &call);
    if (status == 0) {
      *position = at;
      if (!Kept(f, at)) TakeLock(w, at);
      return 0;
    }
    const int s = static_cast<int>(status >> 16);
    if (LockConflict(s)) return kLocked;
    if (!Gone(s)) return status;
  }
  // Get and GetDirect use the current key, so the primary key is set for the search, and every way
  // out below has to put the old one back.
  f.currentKey = 0;
  uint32_t status = Get(w, RM_GET_EQUAL, primary, 0, true, &call);
  if (status != 0) {
    f.currentKey = savedKey;
    const int s = static_cast<int>(status >> 16);
    if (s == RM_KEY_NOT_FOUND || s == RM_END_OF_FILE) return kNotFound;
    if (LockConflict(s)) return kLocked;
    return status;
  }
  const uint32_t at = PositionOf(w);
  if (!Kept(f, at)) {
    // The search by key took no lock. Now that the position is known, the record is read again
    // with the lock, unless that lock is already kept.
    status = GetDirect(w, at, bias, false, &call);
    if (status != 0) {
      f.currentKey = savedKey;
      const int s = static_cast<int>(status >> 16);
      if (Gone(s)) return kNotFound;
      if (LockConflict(s)) return kLocked;
      return status;
    }
    TakeLock(w, at);
  }
  f.currentKey = savedKey;
  w.cursorMoved = true;
  *position = at;
  return 0;
}

// A set 0x02 bit makes a locked record fail at once with kLocked instead of being waited for.
int ChangeBias(const Request& request, uint8_t tag) {
  return (request.Integer(tag) & 0x02) ? RM_LOCK_MULTIPLE_NOWAIT : RM_LOCK_MULTIPLE_WAIT;
}

// The neighbour positions keep naming the records around the current one.
void ForgetNeighbour(BtrieveFile& f, uint32_t position) {
  // A duplicate that has been deleted must not remain as a starting point for Recover.
  if (f.previousDuplicate == position) f.previousDuplicate.reset();
  if (f.nextDuplicate == position) f.nextDuplicate.reset();
}

uint32_t Delete(Work& w, bool last) {
  BtrieveFile& f = w.file;
  if (last && !f.recordRead) return kNoPreviousRead;
  if (!last && w.request.recordArea == nullptr) return kUnsupported;
  // For the last record read, the saved key is used, so the program may have changed the record
  // area since the read.
  const Bytes primary = last ? f.savedPrimary : KeyOf(f.keys[0], w.request.recordArea);
  uint32_t position = 0;
  if (uint32_t status = Locate(w, last, primary, ChangeBias(w.request, Field::UpdFlg), &position)) return status;
  Call call;
  call.op = RM_DELETE;
  call.keyNumber = f.keys[f.currentKey].btrieveKey;
  uint32_t status = BtrieveCall(w.request, &f, call, false);
  w.cursorMoved = true;
  f.keptLocks.erase(std::remove(f.keptLocks.begin(), f.keptLocks.end(), position), f.keptLocks.end());
  for (uint32_t& slot : f.singleLocks) slot = slot == position ? 0 : slot;
  if (status != 0) return call.status == RM_ACCESS_DENIED ? kAccessDenied : status;
  // The saved key and the neighbours are kept when the current record is deleted, so READ NEXT
  // goes on after the gap.
  if (f.positionKnown && position == f.currentPosition) {
    f.positionKnown = false;
    if (f.state == State::kCurrent) f.state = LostState(f);
  }
  ForgetNeighbour(f, position);
  f.recordRead = false;
  return 0;
}

uint32_t Rewrite(Work& w, bool last) {
  BtrieveFile& f = w.file;
  if (w.request.recordArea == nullptr) return kUnsupported;
  const uint8_t* record = w.request.recordArea;
  const Bytes primary = KeyOf(f.keys[0], record);
  if (last) {
    if (!f.recordRead) return kNoPreviousRead;
    // A sequential REWRITE must not change the primary key of the record read.
    if (primary != f.savedPrimary) return kKeySequence;
  }
  const uint32_t length = w.request.Integer(Field::RecLen, f.maxLength);
  if (uint32_t status = LengthCheck(w, length)) return status;
  uint32_t position = 0;
  if (uint32_t status = Locate(w, last, primary, ChangeBias(w.request, Field::RwrFlg), &position)) return status;
  // Copied because DuplicateInfo reads into the neighbour buffer and would overwrite the old
  // record.
  const Bytes old = w.neighbour;
  const bool current = f.positionKnown && position == f.currentPosition;
  bool currentKeyChanged = false;
  bool checked = false;
  for (size_t k = 0; k < f.keys.size(); ++k) {
    const Bytes before = KeyOf(f.keys[k], old);
    const Bytes after = KeyOf(f.keys[k], record);
    // An unchanged key needs no check, and a search for it would find this very record and report
    // a duplicate that does not exist.
    if (before == after) continue;
    if (current && k == f.currentKey) currentKeyChanged = true;
    if (!f.keys[k].duplicates) continue;
    bool exists = false;
    checked = true;
    if (uint32_t status = DuplicateInfo(w, k, after, &exists)) return status;
    if (exists) w.request.info = 2;
  }
  Call call;
  if (checked) {
    // The record manager changes the record it last reached.
    if (uint32_t status = GetDirect(w, position, 0, false, &call)) return status;
  }
  Bytes data(record, record + length);
  if (data.size() < 4) data.resize(4, 0);
  call = Call{};
  call.op = RM_UPDATE;
  call.data = data.data();
  call.dataLength = static_cast<uint16_t>(data.size());
  call.keyNumber = f.engine61 ? static_cast<int8_t>(-1) : current ? f.keys[f.currentKey].btrieveKey : f.keys[0].btrieveKey;
  uint32_t status = BtrieveCall(w.request, &f, call, false);
  w.cursorMoved = !current;
  if (status != 0) return WriteStatus(call.status);
  // The saved key still holds the old value, so sequential reading goes on from the record's
  // former place and not from where the new key put it.
  if (currentKeyChanged && f.state == State::kCurrent) f.state = LostState(f);
  return 0;
}

uint32_t UnlockAll(Work& w) {
  BtrieveFile& f = w.file;
  // Without a noted lock the record manager is not called at all.
  const bool held = f.singleLocks[0] != 0 || f.singleLocks[1] != 0 || !f.keptLocks.empty();
  if (!held) return 0;
  f.keptLocks.clear();
  f.singleLocks = {};
  Call call;
  call.op = RM_UNLOCK;
  // Key number -2 releases all record locks of the file at once, whereas -1 in ReleaseSingleLocks
  // releases the one at the given position.
  call.keyNumber = -2;
  return BtrieveCall(w.request, &f, call, false);
}

// All the bits asked for must be present, not just one of them.
bool Permitted(const BtrieveFile& f, uint32_t bits) { return (f.permissions & bits) == bits; }

}  // namespace

void ReleaseSingleLocks(Request& request, BtrieveFile& file) {
  for (uint32_t& slot : file.singleLocks) {
    if (slot == 0) continue;
    // A position that is also in the kept list stays locked; only its slot is freed.
    if (!Kept(file, slot)) {
      uint8_t position[4];
      std::memcpy(position, &slot, 4);
      Call call;
      call.op = RM_UNLOCK;
      call.data = position;
      call.dataLength = 4;
      call.keyNumber = -1;
      IgnoreStatus(BtrieveCall(request, &file, call, false));
    }
    slot = 0;
  }
}

uint32_t RecordRequest(Request& request, BtrieveFile& file) {
  // Comes before everything else, so the lock of the previous operation ends even if this request
  // is then refused.
  ReleaseSingleLocks(request, file);
  Work w{request, file, {}, {}};
  // Every operation but a read leaves the record manager's cursor where it put it.
  w.cursorMoved = file.cursorMoved;
  const bool primaryDuplicates = file.primaryDuplicates;
  uint32_t status = 0;
  switch (request.code) {
    case 7:
      if (!Permitted(file, kPermRead | kPermSequential)) return kNotAllowed;
      status = Start(w);
      break;
    case 9:
      if (!Permitted(file, kPermRead | kPermRandom)) return kNotAllowed;
      if (!ReadLockOf(w, request.Integer(Field::RdFlg))) return kUnsupported;
      status = ReadRandom(w);
      break;
    case 10:
    case 18:
      if (!Permitted(file, kPermRead | kPermSequential)) return kNotAllowed;
      if (!ReadLockOf(w, request.Integer(Field::RdFlg))) return kUnsupported;
      status = ReadSequential(w, request.code == 10);
      break;
    case 15:
      if (!Permitted(file, kPermWrite | kPermSequential)) return kNotAllowed;
      status = Write(w, true);
      break;
    case 14:
      if (!Permitted(file, kPermWrite | kPermRandom)) return kNotAllowed;
      status = Write(w, false);
      break;
    case 6:
      if (!Permitted(file, kPermDelete | kPermSequential)) return kNotAllowed;
      status = Delete(w, true);
      break;
    case 5:
      // A random DELETE or REWRITE names its record by the primary key alone, which does not tell
      // duplicates apart, so both are refused on such files.
      if (!Permitted(file, kPermDelete | kPermRandom) || primaryDuplicates) return kNotAllowed;
      status = Delete(w, false);
      break;
    case 12:
      if (!Permitted(file, kPermRewrite | kPermSequential)) return kNotAllowed;
      status = Rewrite(w, true);
      break;
    case 11:
      if (!Permitted(file, kPermRewrite | kPermRandom) || primaryDuplicates) return kNotAllowed;
      status = Rewrite(w, false);
      break;
    case 13:
      status = UnlockAll(w);
      break;
    default:
      return kUnsupported;
  }
  // Carried over to the next request, where ReadSequential decides by it whether to return to the
  // current record. The refusals above leave early, before the operation has moved the cursor.
  file.cursorMoved = w.cursorMoved;
  return status;
}

}  // namespace zep::access::btrieve
