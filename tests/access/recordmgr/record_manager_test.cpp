// The record manager through its call, as the adapter and C$BCALL use it: files of several
// key shapes created from specifications, the Gets in both directions and their key-only
// forms, positions that survive updates, duplicates in insertion order, locks and exclusive
// opens between two position blocks (two open file descriptions, as two processes have),
// owner names, and Stat giving back the specification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/recordmgr/record_manager.h"
#include "tests/web/scratch_directory.h"

extern "C" int16_t RecordManagerCall(uint16_t, void*, void*, uint16_t*, void*, uint8_t, int8_t);

namespace {

using Bytes = std::vector<uint8_t>;
using zep::web::testing::ScratchDirectory;

struct SegmentSpec {
  uint16_t position;  // from 1
  uint16_t length;
  uint16_t flags;
  uint8_t nullValue = 0;
};

Bytes Spec(uint16_t recordLength, unsigned keys, const std::vector<SegmentSpec>& segments, bool variable = false,
           const Bytes& table = {}) {
  Bytes spec(RM_SPEC_HEADER, 0);
  spec[0] = static_cast<uint8_t>(recordLength);
  spec[1] = static_cast<uint8_t>(recordLength >> 8);
  spec[2] = 0x00;
  spec[3] = 0x02;
  spec[4] = static_cast<uint8_t>(keys);
  spec[10] = variable ? RM_FILE_VARIABLE : 0;
  for (const SegmentSpec& s : segments) {
    uint8_t b[RM_SPEC_SEGMENT] = {};
    b[0] = static_cast<uint8_t>(s.position);
    b[2] = static_cast<uint8_t>(s.length);
    b[4] = static_cast<uint8_t>(s.flags);
    b[11] = s.nullValue;
    spec.insert(spec.end(), b, b + RM_SPEC_SEGMENT);
  }
  if (!table.empty()) {
    spec.push_back(0xAC);
    const char name[] = "UPPER   ";
    spec.insert(spec.end(), name, name + 8);
    spec.insert(spec.end(), table.begin(), table.end());
  }
  return spec;
}

// One open file: its position block and the last call's outputs.
class File {
 public:
  int Call(int op, std::string data = "", std::string key = "", int keyNumber = 0) {
    data_ = Bytes(data.begin(), data.end());
    data_.resize(std::max<size_t>(data_.size(), 64), 0);
    length_ = static_cast<uint16_t>(data.size());
    if (op % 50 >= RM_GET_EQUAL && op % 50 <= RM_GET_LAST) length_ = 64;
    key_.assign(key.begin(), key.end());
    key_.resize(255, 0);
    return RecordManagerCall(static_cast<uint16_t>(op), block_, data_.data(), &length_, key_.data(), 255,
                             static_cast<int8_t>(keyNumber));
  }
  int Create(const std::string& name, const Bytes& spec, int keyNumber = -1) {
    data_ = spec;
    length_ = static_cast<uint16_t>(spec.size());
    key_.assign(name.begin(), name.end());
    key_.resize(255, 0);
    return RecordManagerCall(RM_CREATE, block_, data_.data(), &length_, key_.data(), 255,
                             static_cast<int8_t>(keyNumber));
  }
  int Open(const std::string& name, int mode = RM_MODE_NORMAL, const std::string& owner = "") {
    return Call(RM_OPEN, owner + std::string(1, '\0'), name, mode);
  }
  std::string Data() const { return std::string(data_.begin(), data_.begin() + length_); }
  std::string Key(size_t n) const { return std::string(key_.begin(), key_.begin() + n); }
  uint32_t Position() {
    uint32_t at = 0;
    if (Call(RM_GET_POSITION, std::string(4, '\0')) == 0) std::memcpy(&at, data_.data(), 4);
    return at;
  }
  int Direct(uint32_t at, int keyNumber, int bias = 0) {
    std::string buffer(64, '\0');
    std::memcpy(buffer.data(), &at, 4);
    return Call(RM_GET_DIRECT + bias, buffer, "", keyNumber);
  }
  const Bytes& Raw() const { return data_; }

 private:
  uint8_t block_[RM_POSITION_BLOCK_SIZE] = {};
  Bytes data_;
  Bytes key_;
  uint16_t length_ = 0;
};

// Reads a file along a key with Get First / Get Next (or Get Last / Get Previous), giving
// the records' first `width` bytes.
std::vector<std::string> Walk(File& f, int keyNumber, bool forward, size_t width) {
  std::vector<std::string> seen;
  int status = f.Call(forward ? RM_GET_FIRST : RM_GET_LAST, "", "", keyNumber);
  while (status == 0) {
    seen.push_back(f.Data().substr(0, width));
    status = f.Call(forward ? RM_GET_NEXT : RM_GET_PREVIOUS, "", f.Key(255), keyNumber);
  }
  EXPECT_EQ(status, RM_END_OF_FILE);
  return seen;
}

// Records of 8 bytes: an id (1-2) and a value (3-8), keyed by shapes of the value.
TEST(RecordManagerTest, KeyShapesOrderTheRecords) {
  Bytes upper(256);
  for (int b = 0; b < 256; ++b) upper[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
  struct Case {
    const char* what;
    std::vector<SegmentSpec> segments;  // key 0 is the id; key 1 the shape under test
    Bytes table;
    std::vector<std::string> order;  // ids along key 1
  } cases[] = {
      {"ascending, duplicates in insertion order",
       {{1, 2, 0}, {3, 6, RM_KEY_DUPLICATES}},
       {},
       {"04", "01", "03", "05", "02"}},
      {"descending", {{1, 2, 0}, {3, 6, RM_KEY_DUPLICATES | RM_KEY_DESCENDING}}, {}, {"02", "05", "01", "03", "04"}},
      {"an equal first segment, a descending second",
       {{1, 2, 0}, {8, 1, RM_KEY_DUPLICATES | RM_KEY_SEGMENTED}, {3, 5, RM_KEY_DUPLICATES | RM_KEY_DESCENDING}},
       {},
       {"02", "05", "01", "03", "04"}},
      {"an alternate collating sequence that ignores case",
       {{1, 2, 0}, {3, 6, RM_KEY_DUPLICATES | RM_KEY_ALTERNATE}},
       upper,
       {"04", "01", "02", "03", "05"}},
      {"a null key leaves blank values out",
       {{1, 2, 0}, {3, 6, RM_KEY_DUPLICATES | RM_KEY_NULL, ' '}},
       {},
       {"01", "03", "05", "02"}},
  };
  const char* records[] = {"01APPLE ", "02apple ", "03APPLE ", "04      ", "05BERRY "};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    const std::string name = dir.File("shape.dat");
    File f;
    ASSERT_EQ(f.Create(name, Spec(8, 2, c.segments, false, c.table)), 0);
    ASSERT_EQ(f.Open(name), 0);
    for (const char* r : records) ASSERT_EQ(f.Call(RM_INSERT, r, "", 0), 0) << r;
    EXPECT_EQ(Walk(f, 1, true, 2), c.order);
    std::vector<std::string> backwards(c.order.rbegin(), c.order.rend());
    EXPECT_EQ(Walk(f, 1, false, 2), backwards);
    EXPECT_EQ(Walk(f, 0, true, 2), (std::vector<std::string>{"01", "02", "03", "04", "05"}));
    EXPECT_EQ(f.Call(RM_CLOSE), 0);
  }
}

TEST(RecordManagerTest, GetsByRelationAndTheirKeyOnlyForms) {
  ScratchDirectory dir;
  const std::string name = dir.File("rel.dat");
  File f;
  ASSERT_EQ(f.Create(name, Spec(6, 1, {{1, 2, 0}})), 0);
  ASSERT_EQ(f.Open(name), 0);
  for (const char* r : {"20TWEN", "10TEN ", "30THIR"}) ASSERT_EQ(f.Call(RM_INSERT, r, "", 0), 0);
  struct Case {
    int op;
    const char* key;
    int status;
    const char* found;  // the key returned, "" when none
  } cases[] = {
      {RM_GET_EQUAL, "20", 0, "20"},          {RM_GET_EQUAL, "25", RM_KEY_NOT_FOUND, ""},
      {RM_GET_GREATER, "20", 0, "30"},        {RM_GET_GREATER, "30", RM_END_OF_FILE, ""},
      {RM_GET_GREATER_OR_EQUAL, "15", 0, "20"}, {RM_GET_LESS, "20", 0, "10"},
      {RM_GET_LESS, "10", RM_END_OF_FILE, ""}, {RM_GET_LESS_OR_EQUAL, "25", 0, "20"},
      {RM_GET_FIRST, "", 0, "10"},            {RM_GET_LAST, "", 0, "30"},
  };
  for (const Case& c : cases) {
    for (bool keyOnly : {false, true}) {
      SCOPED_TRACE(std::to_string(c.op) + " " + c.key + (keyOnly ? " key only" : ""));
      EXPECT_EQ(f.Call(c.op + (keyOnly ? RM_KEY_ONLY : 0), "", c.key, 0), c.status);
      if (c.status != 0) continue;
      EXPECT_EQ(f.Key(2), c.found);
      // The record itself comes only with the full form; the key-only form reads nothing.
      EXPECT_EQ(f.Data().substr(0, 2), keyOnly ? "" : c.found);
      // Either way the cursor stands there: Get Next goes on from it.
      const int next = f.Call(RM_GET_NEXT, "", f.Key(2), 0);
      if (std::string(c.found) == "30") {
        EXPECT_EQ(next, RM_END_OF_FILE);
      } else {
        EXPECT_EQ(next, 0);
        EXPECT_GT(f.Key(2), c.found);
      }
    }
  }
  EXPECT_EQ(f.Call(RM_GET_EQUAL, "", "20", 5), RM_INVALID_KEY_NUMBER);
  EXPECT_EQ(f.Call(RM_INSERT, "20AGAI", "", 0), RM_DUPLICATE_KEY);
}

TEST(RecordManagerTest, PositionsSurviveUpdatesAndDeletes) {
  ScratchDirectory dir;
  const std::string name = dir.File("pos.dat");
  File f;
  ASSERT_EQ(f.Create(name, Spec(6, 2, {{1, 2, 0}, {3, 4, RM_KEY_DUPLICATES | RM_KEY_MODIFIABLE}})), 0);
  ASSERT_EQ(f.Open(name), 0);
  for (const char* r : {"01AAAA", "02BBBB", "03AAAA"}) ASSERT_EQ(f.Call(RM_INSERT, r, "", 0), 0);
  ASSERT_EQ(f.Call(RM_GET_EQUAL, "", "02", 0), 0);
  const uint32_t second = f.Position();
  ASSERT_NE(second, 0u);
  // An update that changes the duplicates key keeps the position; the record joins the end of
  // its new value's duplicates.
  ASSERT_EQ(f.Call(RM_UPDATE, "02AAAA", "", 0), 0);
  ASSERT_EQ(f.Direct(second, 1), 0);
  EXPECT_EQ(f.Data(), "02AAAA");
  EXPECT_EQ(Walk(f, 1, true, 2), (std::vector<std::string>{"01", "03", "02"}));
  // The prime key is not modifiable.
  ASSERT_EQ(f.Call(RM_GET_EQUAL, "", "01", 0), 0);
  EXPECT_EQ(f.Call(RM_UPDATE, "09AAAA", "", 0), RM_KEY_NOT_MODIFIABLE);
  // A deleted record's position is no longer valid, and Get Next goes on after it.
  ASSERT_EQ(f.Call(RM_GET_EQUAL, "", "02", 0), 0);
  ASSERT_EQ(f.Call(RM_GET_FIRST, "", "", 0), 0);
  ASSERT_EQ(f.Call(RM_DELETE), 0);
  EXPECT_EQ(f.Call(RM_GET_NEXT, "", "", 0), 0);
  EXPECT_EQ(f.Data(), "02AAAA");
  ASSERT_EQ(f.Call(RM_GET_EQUAL, "", "03", 0), 0);
  const uint32_t third = f.Position();
  ASSERT_EQ(f.Call(RM_DELETE), 0);
  EXPECT_EQ(f.Direct(third, 0), RM_INVALID_RECORD_ADDRESS);
  EXPECT_EQ(f.Call(RM_UPDATE, "03CCCC", "", 0), RM_INVALID_POSITIONING);
  // A new record never takes a freed position.
  ASSERT_EQ(f.Call(RM_INSERT, "04DDDD", "", 0), 0);
  EXPECT_GT(f.Position(), third);
}

TEST(RecordManagerTest, LocksAndExclusiveOpensBetweenTwoOpens) {
  ScratchDirectory dir;
  const std::string name = dir.File("locks.dat");
  File a, b;
  ASSERT_EQ(a.Create(name, Spec(6, 1, {{1, 2, 0}})), 0);
  ASSERT_EQ(a.Open(name), 0);
  ASSERT_EQ(b.Open(name), 0);
  for (const char* r : {"01ONE ", "02TWO "}) ASSERT_EQ(a.Call(RM_INSERT, r, "", 0), 0);
  // A single no-wait lock: the other open cannot lock, change or delete the record, but reads it.
  ASSERT_EQ(a.Call(RM_GET_EQUAL + RM_LOCK_SINGLE_NOWAIT, "", "01", 0), 0);
  EXPECT_EQ(b.Call(RM_GET_EQUAL + RM_LOCK_SINGLE_NOWAIT, "", "01", 0), RM_RECORD_LOCKED);
  EXPECT_EQ(b.Call(RM_GET_EQUAL + RM_LOCK_MULTIPLE_NOWAIT, "", "01", 0), RM_RECORD_LOCKED);
  ASSERT_EQ(b.Call(RM_GET_EQUAL, "", "01", 0), 0);
  EXPECT_EQ(b.Call(RM_UPDATE, "01UNO ", "", 0), RM_RECORD_LOCKED);
  EXPECT_EQ(b.Call(RM_DELETE), RM_RECORD_LOCKED);
  // A second single lock releases the first.
  ASSERT_EQ(a.Call(RM_GET_EQUAL + RM_LOCK_SINGLE_NOWAIT, "", "02", 0), 0);
  EXPECT_EQ(b.Call(RM_GET_EQUAL + RM_LOCK_SINGLE_NOWAIT, "", "01", 0), 0);
  EXPECT_EQ(b.Call(RM_UNLOCK, "", "", 0), 0);
  // Multiple locks stay until Unlock -1 (one, by position) or -2 (all).
  ASSERT_EQ(a.Call(RM_GET_EQUAL + RM_LOCK_MULTIPLE_NOWAIT, "", "01", 0), 0);
  const uint32_t first = a.Position();
  ASSERT_EQ(a.Call(RM_GET_EQUAL + RM_LOCK_MULTIPLE_NOWAIT, "", "02", 0), 0);
  EXPECT_EQ(b.Call(RM_GET_EQUAL + RM_LOCK_SINGLE_NOWAIT, "", "01", 0), RM_RECORD_LOCKED);
  EXPECT_EQ(b.Call(RM_GET_EQUAL + RM_LOCK_SINGLE_NOWAIT, "", "02", 0), RM_RECORD_LOCKED);
  std::string at(4, '\0');
  std::memcpy(at.data(), &first, 4);
  ASSERT_EQ(a.Call(RM_UNLOCK, at, "", -1), 0);
  EXPECT_EQ(b.Call(RM_GET_EQUAL + RM_LOCK_SINGLE_NOWAIT, "", "01", 0), 0);
  EXPECT_EQ(b.Call(RM_GET_EQUAL + RM_LOCK_SINGLE_NOWAIT, "", "02", 0), RM_RECORD_LOCKED);
  ASSERT_EQ(a.Call(RM_UNLOCK, "", "", -2), 0);
  EXPECT_EQ(b.Call(RM_GET_EQUAL + RM_LOCK_SINGLE_NOWAIT, "", "02", 0), 0);
  // An exclusive open waits for no one: it fails while the file is open elsewhere, and then
  // keeps every other open out.
  File c;
  EXPECT_EQ(c.Open(name, RM_MODE_EXCLUSIVE), RM_INCOMPATIBLE_MODE);
  ASSERT_EQ(a.Call(RM_CLOSE), 0);
  ASSERT_EQ(b.Call(RM_CLOSE), 0);
  ASSERT_EQ(c.Open(name, RM_MODE_EXCLUSIVE), 0);
  EXPECT_EQ(a.Open(name), RM_INCOMPATIBLE_MODE);
  ASSERT_EQ(c.Call(RM_CLOSE), 0);
  // Read-only opens change nothing.
  ASSERT_EQ(a.Open(name, RM_MODE_READ_ONLY), 0);
  EXPECT_EQ(a.Call(RM_INSERT, "03THR ", "", 0), RM_ACCESS_DENIED);
}

TEST(RecordManagerTest, CreateStatOwnerAndBadInput) {
  ScratchDirectory dir;
  const std::string name = dir.File("own.dat");
  const Bytes spec = Spec(10, 1, {{1, 4, 0}}, true);
  File f;
  ASSERT_EQ(f.Create(name, spec), 0);
  EXPECT_EQ(f.Create(name, spec), RM_FILE_EXISTS);
  ASSERT_EQ(f.Open(name), 0);
  ASSERT_EQ(f.Call(RM_STAT, std::string(200, '\0')), 0);
  EXPECT_EQ(f.Data(), std::string(spec.begin(), spec.end()));
  EXPECT_EQ(f.Call(RM_STAT, std::string(10, '\0')), RM_DATA_BUFFER_TOO_SHORT);
  // Variable-length records keep their length; one shorter than the fixed part is refused.
  ASSERT_EQ(f.Call(RM_INSERT, "K001FIXED+VARIABLE", "", 0), 0);
  ASSERT_EQ(f.Call(RM_GET_EQUAL, "", "K001", 0), 0);
  EXPECT_EQ(f.Data(), "K001FIXED+VARIABLE");
  EXPECT_EQ(f.Call(RM_INSERT, "K002", "", 0), RM_DATA_BUFFER_TOO_SHORT);
  ASSERT_EQ(f.Call(RM_SET_OWNER, std::string("SECRET\0", 7), "SECRET", 0), 0);
  ASSERT_EQ(f.Call(RM_CLOSE), 0);
  EXPECT_EQ(f.Open(name, RM_MODE_NORMAL, "WRONG"), RM_INVALID_OWNER);
  EXPECT_EQ(f.Open(name, RM_MODE_NORMAL, "SECRET"), 0);
  ASSERT_EQ(f.Call(RM_CLOSE), 0);
  // Specifications that describe no file, files that are not ours, names that name nothing.
  File g;
  EXPECT_NE(g.Create(dir.File("bad.dat"), Spec(10, 1, {{8, 4, 0}})), 0);  // past the record
  EXPECT_NE(g.Create(dir.File("bad.dat"), Spec(10, 2, {{1, 4, 0}})), 0);  // a key missing
  EXPECT_NE(g.Create(dir.File("bad.dat"), Spec(10, 1, {{1, 4, RM_KEY_ALTERNATE}})), 0);  // no table
  EXPECT_EQ(g.Open(dir.File("missing.dat")), RM_FILE_NOT_FOUND);
  dir.Write("text.dat", "not a file of ours");
  EXPECT_EQ(g.Open(dir.File("text.dat")), RM_IO_ERROR);
  EXPECT_EQ(g.Call(RM_GET_FIRST), RM_FILE_NOT_OPEN);
}

}  // namespace
