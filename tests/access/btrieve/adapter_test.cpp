// The Btrieve adapter in-process, as the engine's file session drives it: requests built with
// the file access protocol's codec go to its Method export, and a record manager that records
// each call stands behind it, so that the calls it makes for a request are seen as well as its
// answers.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "access/recordmgr/record_manager.h"
#include "include/zep/access_method.h"
#include "engine/files/protocol/fap_message.h"
#include "tests/web/scratch_directory.h"

namespace {

namespace Field = zep::engine::FapField;
using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAreArray;
using zep::web::testing::ScratchDirectory;

struct Library {
  KV_AmInitializeFn initialize = nullptr;
  KV_AmMethodFn method = nullptr;
  KV_AmTerminateFn terminate = nullptr;
  RmCallFn manager = nullptr;
  Library() {
    // Every call the adapter makes goes through the recording record manager.
    setenv(RM_LIBRARY_VARIABLE, ZEP_RMPROXY, 1);
    setenv("ZEP_RMPROXY_TARGET", ZEP_RECORD_MANAGER, 1);
    void* adapter = dlopen(ZEP_ADAPTER, RTLD_NOW | RTLD_LOCAL);
    initialize = reinterpret_cast<KV_AmInitializeFn>(dlsym(adapter, "_Initialize"));
    method = reinterpret_cast<KV_AmMethodFn>(dlsym(adapter, "_Method"));
    terminate = reinterpret_cast<KV_AmTerminateFn>(dlsym(adapter, "_Terminate"));
    void* records = dlopen(ZEP_RECORD_MANAGER, RTLD_NOW | RTLD_LOCAL);
    manager = reinterpret_cast<RmCallFn>(dlsym(records, RM_EXPORT_CALL));
  }
};

Library& Lib() {
  static Library library;
  return library;
}

Bytes Int(uint32_t value, size_t width) {
  Bytes b(width);
  for (size_t i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  return b;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Answer {
  uint32_t result = 0;  // of Method
  uint32_t status = 0xFFFFFFFF;
  uint32_t info = 0;
  std::map<uint8_t, Bytes> fields;
};

using Fields = std::vector<std::pair<uint8_t, Bytes>>;

Answer Send(uint32_t handle, const Bytes& code, const Fields& fields, uint8_t* record = nullptr) {
  std::vector<uint8_t> buffer(4096);
  zep::engine::FapBeginRequest(buffer.data(), static_cast<uint32_t>(buffer.size()));
  zep::engine::FapPutField(Field::Func, static_cast<uint32_t>(code.size()), code.data());
  for (const auto& [tag, value] : fields) {
    zep::engine::FapPutField(tag, static_cast<uint32_t>(value.size()), value.data());
  }
  Answer a;
  a.result = Lib().method(handle, buffer.data(), static_cast<uint16_t>(buffer.size()), record);
  if (zep::engine::FapParseMessage(buffer.data(), zep::engine::kFapResponseType, static_cast<uint32_t>(buffer.size()))) {
    zep::engine::FapForEachField([&](uint8_t tag, const zep::engine::FapFieldValue& f) {
      a.fields[tag] = Bytes(f.value, f.value + f.length);
      return true;
    });
    a.status = zep::engine::FapGetInteger(Field::Err, 0xFFFFFFFF);
    a.info = zep::engine::FapGetInteger(Field::Info, 0);
  }
  return a;
}
Answer Send(uint32_t handle, uint8_t code, const Fields& fields, uint8_t* record = nullptr) {
  return Send(handle, Bytes{code}, fields, record);
}

uint32_t NewSession() {
  uint32_t handle = 0;
  EXPECT_EQ(Lib().initialize(&handle, ""), 0u);
  const Answer a = Send(handle, 16, {{Field::CollSeq, {2}}, {Field::FapVersion, {9}}, {Field::SesOption, {1}}});
  EXPECT_EQ(a.status, 0u);
  return handle;
}

constexpr uint32_t kDynamicInOut = 0xFC00;  // read, write, rewrite, delete; sequential, random

// An indexed OPEN of records of `length` bytes with the key segments (length, flags, offset).
Answer Open(uint32_t handle, const std::string& name, uint32_t length, const Bytes& keys,
            uint32_t flags = kDynamicInOut, uint32_t minimum = 0) {
  return Send(handle, 1,
              {{Field::Org, {6}},
               {Field::File, Text(name)},
               {Field::OpnFlg, Int(flags, 3)},
               {Field::MaxRecLen, Int(length, 2)},
               {Field::MinRecLen, Int(minimum, 2)},
               {Field::Keys, keys}});
}

// The record manager's calls since the log was last read: "operation key-number status".
class CallLog {
 public:
  explicit CallLog(const ScratchDirectory& dir) : path_(dir.File("calls.log")) {
    setenv("ZEP_RMPROXY_LOG", path_.c_str(), 1);
  }
  std::vector<std::string> Take() {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::ofstream(path_, std::ios::trunc);
    return lines;
  }

 private:
  std::string path_;
};

TEST(BtrieveAdapterTest, HandlesSessionsAndRefusedRequests) {
  uint32_t first = 0, second = 0, third = 0;
  ASSERT_EQ(Lib().initialize(&first, "/A=N"), 0u);
  ASSERT_EQ(Lib().initialize(&second, nullptr), 0u);
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(second, 3u);
  EXPECT_EQ(Lib().terminate(first), 0u);
  EXPECT_EQ(Lib().terminate(second), 0u);
  EXPECT_EQ(Lib().terminate(second), 4240u);
  uint8_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Lib().method(second, untouched, sizeof untouched, nullptr), 4240u);
  EXPECT_EQ(untouched[0], 1);
  ASSERT_EQ(Lib().initialize(&third, ""), 0u);
  EXPECT_EQ(third, 2u);

  struct Case {
    const char* what;
    Bytes code;
    Fields fields;
    uint32_t status;
  } beforeEstablish[] = {
      {"an open", {1}, {{Field::Org, {6}}}, 1680},
      {"an establish of collating sequence 0", {16}, {{Field::CollSeq, {0}}, {Field::FapVersion, {9}}, {Field::SesOption, {1}}}, 1680},
      {"an establish of version 4", {16}, {{Field::CollSeq, {2}}, {Field::FapVersion, {4}}, {Field::SesOption, {1}}}, 1680},
      {"a request code of two bytes", {1, 0}, {}, 144},
  };
  for (const Case& c : beforeEstablish) {
    SCOPED_TRACE(c.what);
    const Answer a = Send(third, c.code, c.fields);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(a.status, c.status);
  }
  Answer established = Send(third, 16, {{Field::CollSeq, {2}}, {Field::FapVersion, {9}}, {Field::SesOption, {1}}});
  EXPECT_EQ(established.status, 0u);
  EXPECT_EQ(established.fields[Field::FapVersion], Bytes{6});
  EXPECT_EQ(established.fields[Field::SesOption], Bytes{1});
  const Case afterEstablish[] = {
      {"a second establish", {16}, {{Field::CollSeq, {2}}, {Field::FapVersion, {9}}, {Field::SesOption, {1}}}, 1680},
      {"request 19", {19}, {}, 144},
      {"request 2", {2}, {}, 144},
      {"a read of no file", {10}, {{Field::Handle, Int(77, 4)}}, 144},
      {"a relative file", {1}, {{Field::Org, {4}}, {Field::File, Text("x.rel")}}, 53},
  };
  for (const Case& c : afterEstablish) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Send(third, c.code, c.fields).status, c.status);
  }
  EXPECT_EQ(Send(third, 17, {}).status, 0u);
  EXPECT_EQ(Lib().terminate(third), 0u);
}

// The OPEN's checks of the program's description, each with its status word.
TEST(BtrieveAdapterTest, OpenChecksTheDescription) {
  ScratchDirectory dir;
  const uint32_t session = NewSession();
  struct Case {
    const char* what;
    uint32_t length;
    uint32_t minimum;
    uint32_t flags;
    Bytes keys;
    uint32_t status;
  } cases[] = {
      {"a segment at 10 of 6 bytes in records of 12", 12, 0, kDynamicInOut, {6, 0, 10, 0}, 0x5094},
      {"a second key starting past the record", 12, 0, kDynamicInOut, {4, 0, 0, 0, 2, 0, 12, 0}, 0x4094 + 0x100},
      {"a continuation on the last segment", 12, 0, kDynamicInOut, {4, 0x20, 0, 0}, 0x3094},
      {"no key", 12, 0, kDynamicInOut, {}, 0x5F94},
      {"a key field not of 4-byte segments", 12, 0, kDynamicInOut, {4, 0, 0}, 0x5F94},
      {"fixed records of two lengths", 12, 8, kDynamicInOut, {4, 0, 0, 0}, 0x2294},
      {"variable records whose smallest is the largest", 12, 12, kDynamicInOut | 0x400000, {4, 0, 0, 0}, 0x2294},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Open(session, dir.File("checks.dat"), c.length, c.keys, c.flags, c.minimum).status, c.status);
  }
  // A fixed record of 5000 bytes does not fit a page: the file is made variable-length with a
  // fixed part of 4082 bytes.
  const Answer big = Open(session, dir.File("big.dat"), 5000, {4, 0, 0, 0});
  ASSERT_EQ(big.status, 0u);
  EXPECT_EQ(big.info, 5u);  // created by this OPEN
  uint8_t block[RM_POSITION_BLOCK_SIZE] = {};
  std::string name = dir.File("big.dat");
  uint8_t key[256] = {};
  std::memcpy(key, name.c_str(), name.size() + 1);
  uint8_t owner[1] = {0};
  uint16_t length = 1;
  ASSERT_EQ(Lib().manager(RM_OPEN, block, owner, &length, key, 255, 0), 0);
  uint8_t spec[512] = {};
  length = sizeof spec;
  ASSERT_EQ(Lib().manager(RM_STAT, block, spec, &length, key, 255, 0), 0);
  EXPECT_EQ(spec[0] | spec[1] << 8, 4082);
  EXPECT_EQ(spec[10] & (RM_FILE_VARIABLE | RM_FILE_TRUNCATE), RM_FILE_VARIABLE | RM_FILE_TRUNCATE);
  Lib().manager(RM_CLOSE, block, nullptr, &length, key, 255, 0);
  // The same file opened again with other keys: its keys are checked against the program's.
  EXPECT_EQ(Send(session, 3, {{Field::Handle, big.fields.at(Field::Handle)}}).status, 0u);
  EXPECT_EQ(Open(session, dir.File("big.dat"), 5000, {4, 0, 4, 0}).status, 0x4039u);
  EXPECT_EQ(Open(session, dir.File("big.dat"), 5000, {6, 0, 0, 0}).status, 0x5039u);
  EXPECT_EQ(Open(session, dir.File("big.dat"), 5000, {4, 0x10, 0, 0}).status, 0x3039u);
  const Answer again = Open(session, dir.File("big.dat"), 5000, {4, 0, 0, 0});
  EXPECT_EQ(again.status, 0u);
  EXPECT_EQ(again.info, 0u);
  // A file that must exist and does not.
  EXPECT_EQ(Open(session, dir.File("none.dat"), 12, {4, 0, 0, 0}, kDynamicInOut | 0x100).status, 53u);
  EXPECT_EQ(Lib().terminate(session), 0u);
}

// Records A, B, B, C on a key with duplicates: the calls of each READ NEXT are those the
// adapter's rules prescribe (the first record of a value is found again with Get = before
// looking ahead; a following duplicate gives info 2; the record is fetched again by its
// position at the end).
TEST(BtrieveAdapterTest, ReadNextOverDuplicatesMakesThePrescribedCalls) {
  ScratchDirectory dir;
  CallLog log(dir);
  const uint32_t session = NewSession();
  const Answer open = Open(session, dir.File("dups.dat"), 5, {4, 0, 0, 0, 1, 0x10, 4, 0});
  ASSERT_EQ(open.status, 0u);
  const Bytes handle = open.fields.at(Field::Handle);
  uint8_t record[8] = {};
  for (const char* r : {"K001A", "K002B", "K003B", "K004C"}) {
    std::memcpy(record, r, 5);
    ASSERT_EQ(Send(session, 14, {{Field::Handle, handle}, {Field::RecLen, {5}}}, record).status, 0u);
  }
  log.Take();
  std::memcpy(record, "    B", 5);
  const Answer start = Send(session, 7, {{Field::Handle, handle}, {Field::PosFlg, {0x30}}, {Field::KeyRef, {1, 4, 0, 1}}},
                            record);
  ASSERT_EQ(start.status, 0u);
  EXPECT_THAT(log.Take(), ElementsAreArray({"59 1 0"}));
  struct Step {
    const char* record;
    uint32_t info;
    std::vector<std::string> calls;
  } steps[] = {
      // Get >=; Get Pos'n; Get Prev finds A; Get = back to the first B; Get Next finds B.
      {"K002B", 2, {"9 1 0", "22 0 0", "7 1 0", "5 1 0", "6 1 0", "22 0 0", "23 1 0"}},
      // Get Next; Get Prev finds the first B; Get Next back; Get Next finds C.
      {"K003B", 0, {"6 1 0", "22 0 0", "7 1 0", "22 0 0", "6 1 0", "6 1 0", "23 1 0"}},
      // Get Next; Get Prev finds B; Get = back to C; nothing follows.
      {"K004C", 0, {"6 1 0", "22 0 0", "7 1 0", "5 1 0", "6 1 9", "23 1 0"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.record);
    std::memset(record, ' ', sizeof record);
    const Answer a = Send(session, 10, {{Field::Handle, handle}, {Field::RdFlg, {0x80}}, {Field::RecLen, {5}}}, record);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.info, s.info);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 5), s.record);
    EXPECT_THAT(log.Take(), ElementsAreArray(s.calls));
  }
  const Answer end = Send(session, 10, {{Field::Handle, handle}, {Field::RdFlg, {0x80}}, {Field::RecLen, {5}}}, record);
  EXPECT_EQ(end.status, 16u);
  EXPECT_EQ(Send(session, 10, {{Field::Handle, handle}, {Field::RdFlg, {0x80}}, {Field::RecLen, {5}}}, record).status,
            150u);
  EXPECT_EQ(Send(session, 18, {{Field::Handle, handle}, {Field::RdFlg, {0x80}}, {Field::RecLen, {5}}}, record).status,
            0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 5), "K004C");
  EXPECT_EQ(Lib().terminate(session), 0u);
}

// START by each relation on a unique key (10, 20, 30), then READ NEXT: the record it reaches.
TEST(BtrieveAdapterTest, StartByEachRelation) {
  ScratchDirectory dir;
  const uint32_t session = NewSession();
  const Answer open = Open(session, dir.File("start.dat"), 4, {2, 0, 0, 0});
  ASSERT_EQ(open.status, 0u);
  const Bytes handle = open.fields.at(Field::Handle);
  uint8_t record[4] = {};
  for (const char* r : {"20BB", "10AA", "30CC"}) {
    std::memcpy(record, r, 4);
    ASSERT_EQ(Send(session, 15, {{Field::Handle, handle}, {Field::RecLen, {4}}}, record).status,
              std::string(r) == "10AA" ? 33u : 0u);
  }
  std::memcpy(record, "10AA", 4);
  ASSERT_EQ(Send(session, 14, {{Field::Handle, handle}, {Field::RecLen, {4}}}, record).status, 0u);
  // DELETE and REWRITE of the last record read need a read first.
  EXPECT_EQ(Send(session, 6, {{Field::Handle, handle}}, record).status, 67u);
  EXPECT_EQ(Send(session, 12, {{Field::Handle, handle}, {Field::RecLen, {4}}}, record).status, 67u);
  struct Case {
    uint8_t relation;
    const char* key;  // one or two characters: a partial or full key
    uint32_t status;
    const char* next;  // the READ NEXT's record, "" when not read
  } cases[] = {
      {0x00, "99", 0, "10AA"},  {0x10, "20", 0, "30CC"}, {0x20, "20", 0, "20BB"}, {0x20, "25", 35, ""},
      {0x20, "3", 0, "30CC"},   {0x20, "4", 35, ""},     {0x30, "15", 0, "20BB"}, {0x40, "20", 0, "10AA"},
      {0x60, "25", 0, "20BB"},  {0x40, "2", 0, "10AA"},  {0x60, "2", 0, "20BB"},  {0x70, "00", 0, "30CC"},
      {0x50, "20", 144, ""},    {0x32, "20", 144, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.relation) + " " + c.key);
    std::memset(record, ' ', sizeof record);
    std::memcpy(record, c.key, std::strlen(c.key));
    const uint8_t length = static_cast<uint8_t>(std::strlen(c.key));
    const Answer a = Send(session, 7, {{Field::Handle, handle}, {Field::PosFlg, {c.relation}}, {Field::KeyRef, {0, 0, 0, length}}},
                          record);
    EXPECT_EQ(a.status, c.status);
    if (*c.next == '\0') continue;
    const Answer n = Send(session, 10, {{Field::Handle, handle}, {Field::RdFlg, {0x80}}, {Field::RecLen, {4}}}, record);
    EXPECT_EQ(n.status, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 4), c.next);
  }
  // A key description that is not the key's: another offset, a longer segment, no key 3.
  for (const Bytes& description : {Bytes{0, 1, 0, 2}, Bytes{0, 0, 0, 3}, Bytes{3, 0, 0, 2}, Bytes{0, 0, 0}}) {
    EXPECT_EQ(Send(session, 7, {{Field::Handle, handle}, {Field::PosFlg, {0x30}}, {Field::KeyRef, description}}, record)
                  .status,
              144u);
  }
  EXPECT_EQ(Lib().terminate(session), 0u);
}

// The open modes: an exclusive OPEN (WITH LOCK) keeps other sessions out (93,2), option L=D
// refuses it and L=I ignores it; M=R opens read-only, so records cannot be written (90,7).
TEST(BtrieveAdapterTest, OpenModesFromTheProgramAndTheOptions) {
  ScratchDirectory dir;
  const std::string name = dir.File("modes.dat");
  uint8_t record[4] = {'1', '0', 'A', 'A'};
  const Bytes key = {2, 0, 0, 0};
  struct Case {
    const char* options;
    uint32_t flags;
    uint32_t open;        // the first session's OPEN
    uint32_t otherOpen;   // a second session's OPEN of the same file meanwhile
    uint32_t write;       // a WRITE through the first session
  } cases[] = {
      {"", kDynamicInOut | 0x80, 0, 659, 0},
      {"/L=D", kDynamicInOut | 0x80, 0x6394, 0, 0},
      {"/L=I", kDynamicInOut | 0x80, 0, 0, 0},
      {"M=R", kDynamicInOut, 0, 0, 1936},
  };
  // The file exists before each case.
  const uint32_t maker = NewSession();
  const Answer made = Open(maker, name, 4, key);
  ASSERT_EQ(made.status, 0u);
  EXPECT_EQ(Send(maker, 3, {{Field::Handle, made.fields.at(Field::Handle)}}).status, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    uint32_t session = 0;
    ASSERT_EQ(Lib().initialize(&session, c.options), 0u);
    ASSERT_EQ(Send(session, 16, {{Field::CollSeq, {2}}, {Field::FapVersion, {9}}, {Field::SesOption, {1}}}).status, 0u);
    const Answer first = Open(session, name, 4, key, c.flags);
    EXPECT_EQ(first.status, c.open);
    const Answer other = Open(maker, name, 4, key);
    EXPECT_EQ(other.status, c.otherOpen);
    if (other.status == 0) Send(maker, 3, {{Field::Handle, other.fields.at(Field::Handle)}});
    if (first.status == 0) {
      const Bytes handle = first.fields.at(Field::Handle);
      record[1] = static_cast<uint8_t>(record[1] + 1);
      EXPECT_EQ(Send(session, 14, {{Field::Handle, handle}, {Field::RecLen, {4}}}, record).status, c.write);
    }
    EXPECT_EQ(Lib().terminate(session), 0u);
  }
  EXPECT_EQ(Lib().terminate(maker), 0u);
}

}  // namespace
