/*
 * Turns each file statement into a request built field by field on a FapClient, sends it and
 * returns the status, so that a test states only keys, records and results. An IndexedShape feeds
 * BuildOpen, which Open and MustOpen go through, and the handle they yield goes into the later
 * requests. Helpers that take `on` can run on a second client; the rest use the fixture's own.
 * Scan chains Start and ReadNext, while ExpectFileClean needs no handle and examines the file by
 * its path.
 */
#pragma once
// Indexed files driven through the file manager as a program's file statements drive them:
// 20-byte records with a 6-byte prime key at 0 and an alternate key at 6 (6 bytes, with
// duplicates unless the test asks otherwise).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/open.h"
#include "engine/files/open/common_open.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/support/fap_client.h"
#include "tests/support/open_modes.h"

namespace zep::engine::testing {

using namespace OpenModes;

inline constexpr uint32_t kIxRecord = 20;
// The default read flag of ReadKey and ReadNext; a test that passes 0 instead sends no RdFlg field
// at all.
inline constexpr uint8_t kRdNoLock = 0x80;

// A plain number left at 0 is not sent, so a shape cannot ask for an explicit 0 there; the
// optional members can. The default shape sends just its keys and a maximum of 20.
struct IndexedShape {
  // Each key is a list of {offset, length} segments and a duplicates flag. Rec, ReadKey and Start
  // assume offsets 0 and 6 whatever stands here, so other keys need requests built to match.
  std::vector<IndexedKey> keys = {{{{0, 6}}, false}, {{{6, 6}}, true}};
  uint32_t maximum = kIxRecord;
  std::optional<uint32_t> minimum;
  uint32_t version = 0;
  uint32_t fileFlags = 0;
  uint32_t dataCompression = 0;
  uint32_t keyCompression = 0;
  std::optional<uint32_t> blockSize;  // field 12 (characters)
};

class IndexedOpsTest : public ::testing::Test {
 protected:
  // The settings outlive the fixture, so each test starts from the defaults, then drops the
  // minimum and the rounding to work with small blocks such as 512 bytes.
  void SetUp() override {
    TheIndexedFileSettings() = IndexedFileSettings{};
    TheIndexedFileSettings().minimumBlockSize = 0;
    TheIndexedFileSettings().roundToNiceBlockSize = false;
  }
  void TearDown() override { TheIndexedFileSettings() = IndexedFileSettings{}; }

  std::string Path(const std::string& name = "ix.dat") const { return dir_.File(name); }

  // Returns the client unsent so that a caller can append fields first, as the EBCDIC test does
  // with CollSeq.
  FapClient& BuildOpen(const std::string& name, uint32_t opnFlg, const IndexedShape& shape, FapClient& client) {
    client.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Indexed).Text(FapField::File, Path(name));
    // Presence counts, not value: a minimum of 0 still asks for variable records.
    client.OpenFlags(opnFlg | (shape.minimum ? kOpnVariableRecords : 0));
    client.Int(FapField::MaxRecLen, shape.maximum);
    if (shape.minimum) client.Int(FapField::MinRecLen, *shape.minimum);
    client.Bytes(FapField::Keys, IndexedKeyList(shape.keys));
    // Without this field OPEN chooses the version: the default keys give 0, a prime key split into
    // {0, 3} and {14, 3} gives 2.
    if (shape.version) client.Int(FapField::FileVersion, shape.version);
    if (shape.fileFlags) client.Int(FapField::ForceFlags, shape.fileFlags);
    if (shape.dataCompression) client.Int(FapField::DataComp, shape.dataCompression);
    if (shape.keyCompression) client.Int(FapField::KeyComp, shape.keyCompression);
    if (shape.blockSize) client.Int(FapField::MaxBlkLen, *shape.blockSize);
    return client;
  }
  FapStatus Open(uint32_t opnFlg, uint32_t* handle, const IndexedShape& shape = {}, const std::string& name = "ix.dat",
                 FapClient* on = nullptr) {
    FapClient& client = on ? *on : client_;
    BuildOpen(name, opnFlg, shape, client);
    // The handle is taken only after status 0; otherwise the caller gets 0, not a leftover value.
    FapStatus status = client.Send();
    *handle = status == 0 ? client.Handle() : 0;
    return status;
  }
  uint32_t MustOpen(uint32_t opnFlg, const IndexedShape& shape = {}, const std::string& name = "ix.dat") {
    uint32_t handle = 0;
    // ASSERT_EQ cannot be used in a function that returns a value, so after a failed open the test
    // runs on with handle 0.
    EXPECT_EQ(Open(opnFlg, &handle, shape, name), 0u);
    return handle;
  }
  FapStatus Close(uint32_t handle, FapClient* on = nullptr) {
    return (on ? *on : client_).Close(handle, FapOrg::Indexed);
  }

  // A record: prime key, alternate key, filler.
  static std::string Rec(const std::string& prime, const std::string& alternate, const std::string& rest = "",
                         uint32_t length = kIxRecord) {
    // Each resize pads or cuts: Rec("A", "1") is A and 5 blanks, 1 and 5 blanks, then 8 dots. A
    // length below 12 would cut into the alternate key.
    std::string r = prime;
    r.resize(6, ' ');
    std::string a = alternate;
    a.resize(6, ' ');
    r += a + rest;
    r.resize(length, '.');
    return r;
  }

  // The record is taken by value because Send gets a mutable pointer to it. RecLen is the string's
  // size, so a variable-length record is made through Rec's length.
  FapStatus Write(uint32_t handle, std::string record, uint8_t func = FapFunc::WriteRandom, FapClient* on = nullptr) {
    FapClient& client = on ? *on : client_;
    client.Request(func).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(record.size()));
    return client.Send(reinterpret_cast<uint8_t*>(record.data()));
  }
  FapStatus Rewrite(uint32_t handle, std::string record, uint8_t func = FapFunc::RewriteRandom) {
    client_.Request(func).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(record.size()));
    return client_.Send(reinterpret_cast<uint8_t*>(record.data()));
  }
  FapStatus Delete(uint32_t handle, std::string record, uint8_t func = FapFunc::DeleteRandom) {
    client_.Request(func).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(record.size()));
    return client_.Send(reinterpret_cast<uint8_t*>(record.data()));
  }
  // READ by key of reference `keyNumber` (whole key) with the key value placed in the record.
  FapStatus ReadKey(uint32_t handle, uint8_t keyNumber, const std::string& value, std::string* record,
                    uint8_t rdFlg = kRdNoLock, FapClient* on = nullptr) {
    FapClient& client = on ? *on : client_;
    // Blanks after a short value match Rec's padding, so "A" finds Rec("A", "1"). Any key number
    // but 0 goes to offset 6.
    std::string area(capacity_, ' ');
    area.replace(keyNumber == 0 ? 0 : 6, value.size(), value);
    client.Request(FapFunc::ReadRandom).HandleField(handle).Int(FapField::RecLen, capacity_);
    client.Bytes(FapField::KeyRef,
                 IndexedKeyReference(keyNumber, {{static_cast<uint16_t>(keyNumber == 0 ? 0 : 6), 6}}));
    if (rdFlg) client.Int(FapField::RdFlg, rdFlg);
    // The record is set whatever the status, cut to the RecLen the client then holds, or empty
    // without one.
    FapStatus status = client.Send(reinterpret_cast<uint8_t*>(area.data()));
    *record = area.substr(0, client.Integer(FapField::RecLen).value_or(0));
    return status;
  }
  FapStatus ReadNext(uint32_t handle, std::string* record, uint8_t func = FapFunc::ReadNext, uint8_t rdFlg = kRdNoLock,
                     FapClient* on = nullptr) {
    FapClient& client = on ? *on : client_;
    // The fill differs from Rec's blanks and dots, so bytes the read did not deliver stand out.
    std::string area(capacity_, '#');
    client.Request(func).HandleField(handle).Int(FapField::RecLen, capacity_);
    if (rdFlg) client.Int(FapField::RdFlg, rdFlg);
    FapStatus status = client.Send(reinterpret_cast<uint8_t*>(area.data()));
    *record = area.substr(0, client.Integer(FapField::RecLen).value_or(0));
    return status;
  }
  // START on key `keyNumber` with relation `posFlg` and the key value (or the first `used`
  // bytes of it).
  FapStatus Start(uint32_t handle, uint8_t keyNumber, uint32_t posFlg, const std::string& value, uint8_t used = 6) {
    std::string area(kIxRecord, ' ');
    area.replace(keyNumber == 0 ? 0 : 6, value.size(), value);
    client_.Request(FapFunc::PositionRandom).HandleField(handle).Int(FapField::PosFlg, posFlg);
    // `used` is independent of the value's size: "AB" with 6 compares against AB and 4 blanks,
    // with 2 against AB alone.
    client_.Bytes(FapField::KeyRef,
                  IndexedKeyReference(keyNumber, {{static_cast<uint16_t>(keyNumber == 0 ? 0 : 6), used}}));
    return client_.Send(reinterpret_cast<uint8_t*>(area.data()));
  }
  // Every record in the order of a key, by READ NEXT from a START at the first record.
  std::vector<std::string> Scan(uint32_t handle, uint8_t keyNumber = 0) {
    // This moves the handle's position, so a test in the middle of a READ NEXT sequence must START
    // again afterwards. Reading stops at the first nonzero status, whichever it is.
    std::vector<std::string> records;
    const FapStatus started = Start(handle, keyNumber, 0x00, "");
    if (started == FapStatusOf(23)) return records;  // an empty file
    EXPECT_EQ(started, 0u);
    std::string record;
    while (ReadNext(handle, &record) == 0) records.push_back(record);
    return records;
  }
  void ExpectFileClean(const std::string& name = "ix.dat") {
    IndexedFileCheck check = CheckIndexedFile(Path(name), false);
    EXPECT_TRUE(check.headerRead);
    // Each problem becomes its own failure, so one run shows them all.
    for (const std::string& problem : check.problems) ADD_FAILURE() << problem;
  }

  // The services are installed before the first session is established, so that it gets a
  // block buffer pool.
  struct Services {
    Services() { InstallLocalFileServices(); }
  } services_;
  ScratchDirectory dir_;
  // Members are constructed in declaration order and destroyed in reverse: this must stay below
  // services_, and it goes before the scratch directory does.
  FapClient client_;
  // A larger shape.maximum does not raise this; the test must set it too. Start keeps its 20-byte
  // area.
  uint32_t capacity_ = kIxRecord;  // the record area of READs
};

}  // namespace zep::engine::testing
