// Program character tables and code sets kept in the file's table blocks.
#include <string>
#include <vector>

#include "tests/engine/files/indexed/indexed_ops_fixture.h"

namespace zep::engine::testing {
namespace {

// A translation that swaps two characters, with its inverse for every value (n = 255).
std::vector<uint8_t> SwapTable(uint8_t a, uint8_t b) {
  // After 30 zero bytes come the table and its inverse. A swap undoes itself, so both passes write
  // the same 256 bytes.
  std::vector<uint8_t> table(30, 0);
  for (int pass = 0; pass < 2; ++pass)
    for (int c = 0; c < 256; ++c) table.push_back(static_cast<uint8_t>(c == a ? b : c == b ? a : c));
  return table;  // 30 + 256 + 256 = 542 bytes
}

// A code set for keys that sorts digits after letters.
std::vector<uint8_t> DigitsLastCodeSet() {
  // The digits move up by 0x80, so '0' (0x30) becomes 0xB0, above 'Z' (0x5A). The table is 30 +
  // 256 = 286 bytes.
  std::vector<uint8_t> table(30, 0);
  for (int c = 0; c < 256; ++c) table.push_back(static_cast<uint8_t>(c >= '0' && c <= '9' ? c + 0x80 : c));
  return table;
}

class Tables : public IndexedOpsTest {
 protected:
  // A null pointer leaves its field out of the request, which differs from sending a table. A
  // failed open sets the handle to 0.
  FapStatus OpenWith(uint32_t opnFlg, uint32_t* h, const std::vector<uint8_t>* collating,
                     const std::vector<uint8_t>* codeSet) {
    BuildOpen("ix.dat", opnFlg, {}, client_);
    if (collating) client_.Bytes(FapField::CollSeq, *collating);
    if (codeSet) client_.Bytes(FapField::CodeSet, *codeSet);
    FapStatus status = client_.Send();
    *h = status == 0 ? client_.Handle() : 0;
    return status;
  }
};

TEST_F(Tables, AProgramTableTranslatesRecordsBothWaysAndStaysWithTheFile) {
  const std::vector<uint8_t> swap = SwapTable('A', 'Z');
  uint32_t h = 0;
  ASSERT_EQ(OpenWith(kKeyedOutput, &h, &swap, nullptr), 0u);
  for (const char* p : {"A", "M", "Y"}) ASSERT_EQ(Write(h, Rec(p, "k")), 0u);
  ASSERT_EQ(Close(h), 0u);
  ExpectFileClean();
  const std::string image = ReadFileBytes(Path());
  // The record must not appear in the file as the program wrote it, since its A is stored as Z.
  EXPECT_EQ(image.find(Rec("A", "k")), std::string::npos);
  // Without field 19 the file's own table is used: A is stored as Z and sorts last.
  ASSERT_EQ(OpenWith(kKeyedInput, &h, nullptr, nullptr), 0u);
  std::vector<std::string> order;
  // Stored order is M, Y, Z; the scan hands Z back as A, so A comes last.
  for (const std::string& r : Scan(h)) order.push_back(r.substr(0, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"M", "Y", "A"}));
  std::string record;
  EXPECT_EQ(ReadKey(h, 0, "A", &record), 0u);
  EXPECT_EQ(record, Rec("A", "k"));
  EXPECT_EQ(Close(h), 0u);
}

TEST_F(Tables, AStoredCodeSetOrdersKeysAndMustMatchLaterOpens) {
  const std::vector<uint8_t> codeSet = DigitsLastCodeSet();
  uint32_t h = 0;
  ASSERT_EQ(OpenWith(kKeyedOutput, &h, nullptr, &codeSet), 0u);
  for (const char* p : {"1", "B", "A"}) ASSERT_EQ(Write(h, Rec(p, "k")), 0u);
  ASSERT_EQ(Close(h), 0u);
  ExpectFileClean();
  ASSERT_EQ(OpenWith(kKeyedInput, &h, nullptr, &codeSet), 0u);
  std::vector<std::string> order;
  for (const std::string& r : Scan(h)) order.push_back(r.substr(0, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "1"}));
  std::string record;
  EXPECT_EQ(ReadKey(h, 0, "1", &record), 0u);
  EXPECT_EQ(Close(h), 0u);
  std::vector<uint8_t> other = codeSet;
  // One changed entry, behind the 30-byte head, is enough for the open to answer 39.
  other[30 + 'Q'] = 'R';
  EXPECT_EQ(OpenWith(kKeyedInput, &h, nullptr, &other), FapStatusOf(39, 8));
  // The one-byte field is also refused, as it does not match the stored set.
  const std::vector<uint8_t> none{0};
  EXPECT_EQ(OpenWith(kKeyedInput, &h, nullptr, &none), FapStatusOf(39, 8));
}

TEST_F(Tables, MalformedTableFieldsAreRefused) {
  uint32_t h = 0;
  // The code set is one byte short of 286. The second number of status 94 names the field at
  // fault: 39 for the collating table, 40 for the code set.
  const std::vector<uint8_t> shortTable(100, 0), badChoice{7}, badCodeSet(285, 0);
  EXPECT_EQ(OpenWith(kKeyedOutput, &h, &shortTable, nullptr), FapStatusOf(94, 39));
  EXPECT_EQ(OpenWith(kKeyedOutput, &h, &badChoice, nullptr), FapStatusOf(94, 39));
  EXPECT_EQ(OpenWith(kKeyedOutput, &h, nullptr, &badCodeSet), FapStatusOf(94, 40));
  const std::vector<uint8_t> swap = SwapTable('A', 'B'), ebcdic{4};
  // The swap form of table is accepted by itself in the first test, so the 40 here falls on the
  // one-byte code set sent beside it.
  EXPECT_EQ(OpenWith(kKeyedOutput, &h, &swap, &ebcdic), FapStatusOf(94, 40));
}

}  // namespace
}  // namespace zep::engine::testing
