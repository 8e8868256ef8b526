// Item tables and the Dope pool, with descriptor chains encoded by the assembler's own encoder
// (written independently of the engine), so that a misread element shows as a failing case.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "devtools/objfmt/descriptor.h"
#include "engine/base/memory_cells.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/core/run_state.h"
#include "engine/interp/descriptors.h"
#include "tests/engine/interp/interp_fixture.h"

namespace zep::engine {
namespace {

using kvasm::DescriptorSpec;
using kvasm::ItemBase;
namespace wc = kvasm::wc;

// Builds small descriptor areas in memory, turns them into a DopeTable and checks what
// GetItemDope, SelectOperandDope and FetchItemReference make of them. A test first adds its chains
// to area_, which yields item numbers, then calls Finish to build and select table 0, and after
// that sets the registers an item depends on and looks it up. Item addresses are compared with
// positions in data_ and literals_, which SetUp publishes through the Rsa. Tests that go on after
// an expected error call SetUp again, which cuts area_ back to item 0, so items must be added and
// Finish called anew.
class DescriptorTest : public InterpFixture {
 protected:
  void SetUp() override {
    InterpFixture::SetUp();
    data_.assign(512, 0);
    literals_ = std::vector<uint8_t>{'H', 'E', 'L', 'L', 'O', 0, 0, 0};
    area_ = {0, 0};  // item 0 names no descriptor
    Rsa& rsa = TheRsa();
    rsa.DataArea = data_.data();
    rsa.DataAreaEnd = data_.data() + data_.size();
    rsa.ResidentLiterals = literals_.data();
    rsa.ResidentLiteralsEnd = literals_.data() + literals_.size();
    rsa.OffsetRegister = 0;
    rsa.DependingCount = 0;
  }
  // Replaces the table without calling FreeDopeTable, so that TearDown is left with an empty one
  // to free.
  void OnRunEnded() override { table_ = DopeTable{}; }
  void TearDown() override {
    FreeDopeTable(table_);
    SelectDopeTable(0, nullptr);
    InterpFixture::TearDown();
  }

  uint32_t Add(const DescriptorSpec& spec) { return AddBytes(kvasm::EncodeDescriptor(spec)); }
  // An item number is the chain's byte offset divided by 2, so a chain has to start at an even
  // offset. A 5-byte chain added first is item 1 at bytes 2 to 6; one zero byte pads the area to
  // 8, and the next chain is item 4.
  uint32_t AddBytes(const std::vector<uint8_t>& bytes) {
    const uint32_t item = static_cast<uint32_t>(area_.size() / 2);
    area_.insert(area_.end(), bytes.begin(), bytes.end());
    if (area_.size() % 2) area_.push_back(0);
    return item;
  }
  // Call it after the last Add: the table is built for the size that area_ has now.
  void Finish() {
    ASSERT_TRUE(AllocateDopeTable(table_, area_.data(), static_cast<uint32_t>(area_.size())));
    SelectDopeTable(0, &table_);
  }

  static DescriptorSpec Data(uint8_t code, uint32_t offset, uint32_t length) {
    DescriptorSpec s;
    s.work_code = code;
    s.offset = offset;
    s.length = length;
    return s;
  }

  std::vector<uint8_t> data_;
  std::vector<uint8_t> literals_;
  std::vector<uint8_t> area_;
  DopeTable table_;
};

TEST_F(DescriptorTest, TypeElementsGiveTypeLengthAndAddress) {
  struct Case {
    const char* what;
    DescriptorSpec spec;
    DataType type;
    uint32_t length;
    uint32_t offset;
  };
  DescriptorSpec packed = Data(wc::NPS, 8, 3);
  packed.digits = 5;
  packed.scale = -2;
  DescriptorSpec literal;
  literal.base = ItemBase::ResidentLiteral;
  literal.work_code = wc::ANS;
  literal.length = 5;
  DescriptorSpec wide = Data(wc::ANS, 0, 300);
  const Case cases[] = {
      {"alphanumeric", Data(wc::ANS, 10, 20), DataType::kNonNumeric, 20, 10},
      {"group longer than 255 bytes", wide, DataType::kNonNumeric, 300, 0},
      {"packed signed", packed, DataType::kPackedSigned, 3, 8},
      {"binary big-endian", Data(wc::NBS, 4, 2), DataType::kBinarySigned, 2, 4},
      {"native binary", Data(wc::NBUN, 4, 4), DataType::kNativeUnsigned, 4, 4},
  };
  // The item numbers are kept because chains differ in length, so an item's number cannot be
  // worked out from its index in cases.
  std::vector<uint32_t> items;
  for (const Case& c : cases) items.push_back(Add(c.spec));
  const uint32_t literalItem = Add(literal);
  Finish();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Dope* d = GetItemDope(0, items[i]);
    EXPECT_EQ(d->dataType, cases[i].type) << cases[i].what;
    EXPECT_EQ(d->length, cases[i].length) << cases[i].what;
    EXPECT_EQ(d->address, data_.data() + cases[i].offset) << cases[i].what;
  }
  const Dope* p = GetItemDope(0, items[2]);
  EXPECT_EQ(p->digits, 5);
  EXPECT_EQ(p->scale, -2);
  // A numeric item is tied to a fixed register pair, here A1 and A4, and not to a register of its
  // own.
  EXPECT_EQ(p->firstAccumulator.accumulator, &TheAccumulators().a[1]);
  EXPECT_EQ(p->secondAccumulator.accumulator, &TheAccumulators().a[4]);
  const Dope* l = GetItemDope(0, literalItem);
  // The length of 5 stops before the three zero bytes that follow the text in literals_.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(l->address), l->length), "HELLO");
}

TEST_F(DescriptorTest, ItemZeroIsTheEmptyDope) {
  Finish();
  const uint8_t zero[2] = {0, 0};
  // The null result goes together with a CurrentDope that is set: it points to a Dope with a null
  // address and length 0, so it can be read without a null test.
  EXPECT_EQ(SelectOperandDope(zero), nullptr);
  EXPECT_EQ(TheRsa().CurrentDope->address, nullptr);
  EXPECT_EQ(TheRsa().CurrentDope->length, 0u);
}

TEST_F(DescriptorTest, TheSlotRotationEvictsTheOldestItemWhichIsRebuiltOnUse) {
  std::vector<uint32_t> items;
  // One item more than the pool holds, at offsets that stay inside the 512 bytes of data_.
  for (uint32_t i = 0; i < kDopePoolSize + 1; ++i) items.push_back(Add(Data(wc::ANS, i, 1)));
  Finish();
  // Starts the rotation from an empty pool, so that the first build takes slot 0 and the last one
  // comes round to it again.
  ClearDopePool();
  Dope* first = GetItemDope(0, items[0]);
  for (uint32_t i = 1; i < kDopePoolSize; ++i) GetItemDope(0, items[i]);
  EXPECT_EQ(table_.slots[items[0]], first) << "254 further builds keep the first";
  Dope* last = GetItemDope(0, items[kDopePoolSize]);
  EXPECT_EQ(last, first) << "the 256th build reuses slot 0";
  // Eviction also clears the table's pointer to the evicted item. Without that, the next lookup of
  // items[0] would return the Dope that now describes another item. A Dope pointer therefore holds
  // good only until the rotation reaches its slot.
  EXPECT_EQ(table_.slots[items[0]], nullptr);
  const Dope* again = GetItemDope(0, items[0]);
  EXPECT_EQ(again->address, data_.data());
}

TEST_F(DescriptorTest, SubscriptedItemsTakeTheOffsetRegisterAtEachUse) {
  DescriptorSpec s = Data(wc::ANS, 16, 4);
  s.subscripted = true;
  s.max_offset = 8;
  const uint32_t item = Add(s);
  Finish();
  Rsa& rsa = TheRsa();
  // The displacement is added to the item's own offset: 16 + 4 = 20. The lookup consumes the
  // register, leaving 0 there and the old value in SavedOffset, so the register has to be set
  // again before the next use.
  rsa.OffsetRegister = 4;
  EXPECT_EQ(GetItemDope(0, item)->address, data_.data() + 20);
  EXPECT_EQ(rsa.OffsetRegister, 0u);
  EXPECT_EQ(rsa.SavedOffset, 4u);
  // A displacement equal to max_offset is still accepted (16 + 8 = 24); 12 is the first multiple
  // of the entry length above it.
  rsa.OffsetRegister = 8;
  EXPECT_EQ(GetItemDope(0, item)->address, data_.data() + 24);
  rsa.OffsetRegister = 12;
  EXPECT_EQ(ErrorOf([&] { GetItemDope(0, item); }), DataReference(109));
  // A subscript of 0 gives a negative displacement: outside the storage, not above the maximum.
  SetUp();
  const uint32_t fresh = Add(s);
  Finish();
  // The unsigned register holds 0xFFFFFFFC. The error has to be 104 and not 109, even though 16 -
  // 4 = 12 would be a position inside data_.
  rsa.OffsetRegister = static_cast<uint32_t>(-4);
  EXPECT_EQ(ErrorOf([&] { GetItemDope(0, fresh); }), DataReference(104));
}

TEST_F(DescriptorTest, VariableLengthGroupsAcceptCountsFromMinimumToMaximum) {
  DescriptorSpec s = Data(wc::GRPV, 0, 0);
  // The length is computed from the count at lookup: 4 + 10 * 1 = 14 bytes for the minimum and 4 +
  // 10 * 5 = 54 for the maximum. The same item gives both, so a length from an earlier lookup must
  // not be reused.
  s.fixed_length = 4;
  s.min_count = 1;
  s.max_count = 5;
  s.entry_size = 10;
  const uint32_t item = Add(s);
  Finish();
  Rsa& rsa = TheRsa();
  for (uint32_t count : {1u, 5u}) {
    rsa.DependingCount = count;
    EXPECT_EQ(GetItemDope(0, item)->length, 4 + 10 * count);
  }
  for (uint32_t count : {0u, 6u}) {
    SetUp();
    const uint32_t fresh = Add(s);
    Finish();
    // Set after SetUp, which resets the count to 0; set earlier, the case of 6 would be tested as
    // 0.
    rsa.DependingCount = count;
    EXPECT_EQ(ErrorOf([&] { GetItemDope(0, fresh); }), DataReference(102)) << count;
  }
}

TEST_F(DescriptorTest, MalformedChainsAndReferencesAreInternalError8) {
  // The first byte of a chain holds the code in its upper five bits and the addressing mode in the
  // lower three. The last chain fills bytes 2 and 3 of the area, so it gets no padding and its
  // continuation would start exactly at the end.
  const std::vector<std::vector<uint8_t>> chains = {
      {static_cast<uint8_t>(wc::ANS << 3 | 7), 4, 0, 0},  // addressing mode 7
      {static_cast<uint8_t>(wc::ESCAPE << 3 | 6), 1},     // status register with [1] != 0
      {static_cast<uint8_t>(wc::PFX_EXTERNAL << 3), 1, static_cast<uint8_t>(wc::ANS << 3 | 1), 4, 0, 0},
      {static_cast<uint8_t>(wc::PTR << 3), 23, 0, 0},  // pointer of 23 bytes
      {static_cast<uint8_t>(wc::PFX_OFF24 << 3), 0},   // chain running off the area
  };
  for (size_t i = 0; i < chains.size(); ++i) {
    SetUp();
    const uint32_t item = AddBytes(chains[i]);
    Finish();
    EXPECT_EQ(ErrorOf([&] { GetItemDope(0, item); }), Internal(8)) << "chain " << i;
  }
  SetUp();
  Finish();
  // Item 1000 would start at byte 2000 of an area that is 2 bytes long.
  EXPECT_EQ(ErrorOf([&] { GetItemDope(0, 1000); }), Internal(8)) << "item beyond the table";
}

TEST_F(DescriptorTest, ItemsOutsideTheirAreaAreDataReferenceError104) {
  // The item would end at 500 + 20 = 520, past the 512 bytes of data_. Finish still succeeds, as
  // the range is checked when the item is looked up.
  const uint32_t beyond = Add(Data(wc::ANS, 500, 20));
  Finish();
  EXPECT_EQ(ErrorOf([&] { GetItemDope(0, beyond); }), DataReference(104));
}

TEST_F(DescriptorTest, ParametersComeFromTheCallersDescriptors) {
  DescriptorSpec s;
  s.base = ItemBase::Parameter;
  s.number = 0;
  s.work_code = wc::ANS;
  s.length = 3;
  s.offset = 2;
  const uint32_t first = Add(s);
  s.number = 1;
  const uint32_t second = Add(s);
  Finish();
  char text[8] = "ABCDEFG";
  ArgumentBlock block(1);
  block.list->arguments[0] = CobolDescriptor{text, 7, 16, 0, 0, nullptr};
  // The program declares two parameters while the block carries one argument, so number 1 is a
  // valid parameter without a descriptor behind it.
  TheItemContext().usingCount = 2;
  TheRsa().Arguments = block.list;
  const Dope* d = GetItemDope(0, first);
  EXPECT_EQ(d->address, reinterpret_cast<uint8_t*>(text) + 2);
  EXPECT_TRUE(d->flags & kDopeParameter);
  EXPECT_EQ(ErrorOf([&] { GetItemDope(0, second); }), DataReference(101)) << "a parameter the caller did not pass";
  // Cleared before block goes out of scope, so that the run state keeps no pointer to its list.
  TheRsa().Arguments = nullptr;
  TheItemContext().usingCount = 0;
}

// A parameter whose address range cannot be read (a page the process may not read) is data
// reference error 110, not a fault when the item is used.
TEST_F(DescriptorTest, AParameterThatCannotBeReadIsDataReferenceError110) {
  DescriptorSpec s;
  s.base = ItemBase::Based;  // a parameter item that programs may re-address
  s.number = 0;
  s.work_code = wc::ANS;
  s.length = 3;
  const uint32_t item = Add(s);
  Finish();
  const long page = sysconf(_SC_PAGESIZE);
  // PROT_NONE gives an address that is mapped but not readable. The argument's 16 bytes are enough
  // for the 3-byte item, so the length cannot be what is refused.
  void* unreadable = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);
  ArgumentBlock block(1);
  block.list->arguments[0] = CobolDescriptor{static_cast<char*>(unreadable), 16, 16, 0, 0, nullptr};
  TheItemContext().usingCount = 1;
  TheRsa().Arguments = block.list;
  EXPECT_EQ(ErrorOf([&] { GetItemDope(0, item); }), DataReference(110));
  TheRsa().Arguments = nullptr;
  TheItemContext().usingCount = 0;
  munmap(unreadable, static_cast<size_t>(page));
}

TEST_F(DescriptorTest, ItemReferencesNameTheirTable) {
  const uint32_t item = Add(Data(wc::ANS, 0, 1));
  Finish();
  const auto ref = kvasm::EncodeItemReference(0, item);
  EXPECT_EQ(ref.size(), 2u);
  std::vector<uint8_t> code = {151};
  code.insert(code.end(), ref.begin(), ref.end());
  code.push_back(151);
  code.push_back(0xC0);
  code.push_back(0x01);
  SetCode(code);
  EXPECT_EQ(FetchItemReference()->address, data_.data());
  // One opcode byte and two reference bytes are consumed, which leaves the pointer on the second
  // 151.
  EXPECT_EQ(TheRsa().InstructionPointer, 3u);
  EXPECT_EQ(ErrorOf([&] { FetchItemReference(); }), Internal(8)) << "top bits 1 1";
}

}  // namespace
}  // namespace zep::engine
