// The routine library in-process: the insertion texts, the argument description block, the
// argument functions, the receiving-field texts of the conversion functions, the C$ table's
// rows, and a damaged user memory block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/memory_cells.h"
#include "engine/base/messages.h"
#include "engine/builtins/c_routines.h"
#include "engine/builtins/routine_library.h"
#include "tests/engine/builtins/bridge_fixture.h"

namespace zep::test {
namespace {

using engine::CobolDescriptor;

// The cast copies nothing, so what an engine function stores through the reference shows in the
// ArgBlock. It rests on both descriptor types having the same layout: a field changed in one must
// change in the other.
CobolDescriptor& Engine(ZepCobolDescriptor& d) { return *reinterpret_cast<CobolDescriptor*>(&d); }

TEST(RoutineLibraryTest, InsertionTextsEndBeforeTheAreasLastByte) {
  const uint8_t area[] = {'A', 'B', 0, 'C', 0};
  const char* texts[9] = {};
  int count = 2;
  // The count goes in as the number of texts asked for and comes back as the number found. "AB"
  // ends at index 2, but the NUL after "C" is the area's last byte, so the second text does not
  // count.
  engine::SplitInsertionTexts(area, sizeof area, &count, texts);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(texts[0], "AB");
  const uint8_t three[] = {'x', 0, 0, 'y', 0, ' '};
  count = 5;
  // With a space as the last byte, the NULs at indexes 1, 2 and 4 each end a text: "x", "" and
  // "y", three of the five asked for.
  engine::SplitInsertionTexts(three, sizeof three, &count, texts);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(texts[1], "");
  EXPECT_STREQ(texts[2], "y");
  // Ten is one more than texts can hold, so the count comes back unchanged instead of being
  // lowered to the three texts present.
  count = 10;
  engine::SplitInsertionTexts(three, sizeof three, &count, texts);
  EXPECT_EQ(count, 10);  // left for the message service to refuse
}

TEST(RoutineLibraryTest, DescriptionBlocksOfTenThirtyFourAndFiftyEightBytes) {
  static const uint8_t kPicture[] = {0x01, 0xF8, 0x22, 0x33, 0xF8, 0x99};  // the terminator from the third byte
  ArgBlock b;
  const int edited = b.Add(0, 7, 5, -2, "", kPicture);
  for (uint32_t size : {10u, 34u, 58u}) {
    // Two bytes longer than the largest size, so that block[size] exists even for 58.
    std::vector<uint8_t> block(60, 0xEE);
    engine::FillArgumentDescription(block.data(), size, Engine(b.At(edited)));
    // The numbers are big-endian: the size 7 ends at byte 5, the digits 5 fill bytes 6 and 7, and
    // the scale -2 is 0xFFFE in bytes 8 and 9.
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 10),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 7, 0, 5, 0xFF, 0xFE}));
    EXPECT_EQ(block[size], 0xEE) << size;  // nothing written beyond the block
    if (size >= 34) {
      // A pointer item takes 24 bytes. The first follows the 10 fixed bytes and ends at 34, the
      // second ends at 58, which gives the three block sizes.
      const engine::PointerValue p = engine::ReadPointerItem(block.data() + 10);
      EXPECT_EQ(p.base, reinterpret_cast<uintptr_t>(b.At(edited).address));
      EXPECT_EQ(p.offset, 0u);
      EXPECT_EQ(p.size, 7u);
    }
    if (size == 58) {
      const engine::PointerValue p = engine::ReadPointerItem(block.data() + 34);
      EXPECT_EQ(p.base, reinterpret_cast<uintptr_t>(kPicture));
      // The 0xF8 at index 1 is passed over; the one at index 4 ends the picture and is counted,
      // hence 5 and not 6.
      EXPECT_EQ(p.size, 5u);
    }
  }
  // An alphanumeric edited picture ends at 0x0F; no picture gives a null pointer.
  static const uint8_t kText[] = {0x0F, 0x0F, 'X', 'X', 0x0F};
  const int text = b.Add(20, 4, 0, 0, "", kText);
  const int plain = b.Add(16, 4);
  std::vector<uint8_t> block(58);
  engine::FillArgumentDescription(block.data(), 58, Engine(b.At(text)));
  EXPECT_EQ(engine::ReadPointerItem(block.data() + 34).size, 5u);
  engine::FillArgumentDescription(block.data(), 58, Engine(b.At(plain)));
  // The block still holds the pointer to kText from the call before, so the 24 zeros show that a
  // missing picture is written as null and not merely skipped.
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 34, block.end()), std::vector<uint8_t>(24, 0));
}

TEST(RoutineLibraryTest, ArgumentFunctions) {
  ArgBlock b;
  const int decimals = b.Add(2, 4, 3, -2, "123-");  // -1.23
  const int big = b.Add(1, 12, 12, 0, "999999999999");
  const int text = b.Add(16, 8, 0, 0, "AB \t\r\n  ");
  // The bits are taken from the digits without the scale, -123, while the integer below applies
  // the scale and drops the fraction: -1.23 becomes -1.
  EXPECT_EQ(engine::ArgumentToBits(Engine(b.At(decimals))), static_cast<uint32_t>(-123));
  EXPECT_EQ(engine::ArgumentToInteger(Engine(b.At(decimals))), -1);
  // A value beyond 32 bits stops at the largest int32_t instead of wrapping round.
  EXPECT_EQ(engine::ArgumentToInteger(Engine(b.At(big))), 2147483647);
  EXPECT_EQ(engine::ArgumentToText(Engine(b.At(text))), "AB");
  // With two decimals 45 becomes the digits 4500, of which the three-digit item keeps 500. The
  // result is still 0, so the lost digit is not reported.
  EXPECT_EQ(engine::IntegerToArgument(Engine(b.At(decimals)), 45), 0u);
  EXPECT_EQ(b.Bytes(decimals), "500+");  // the MOVE rules: high-order digits dropped
}

// The development mode and the message display are global to the engine, so TearDown resets them
// for the tests that follow. It also ends the conversion that each test begins, even when an
// assertion leaves the test early.
class RoutineConversionTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    engine::DevelopmentModeFlag() = 1;
    engine::SetMessageLineDisplay([](const char*, size_t) {});
  }
  void TearDown() override {
    engine::EndRoutineConversion();
    engine::DevelopmentModeFlag() = 0;
    engine::SetMessageLineDisplay(nullptr);
    BridgeTest::TearDown();
  }
};

TEST_F(RoutineConversionTest, ReceivingFieldsThatAreTooSmall) {
  ArgBlock b;
  const int text = b.Add(16, 4);
  const int number = b.Add(1, 2, 2, -1);  // 9V9
  // The Routine calls below take only an argument number; the descriptors they work on are the
  // ones handed over here.
  ASSERT_TRUE(engine::BeginRoutineConversion("C$TEST", static_cast<uint16_t>(b.Count()), &Engine(*b.Args())));
  // The last argument is the size the field must have. Six does not fit in four, and the text is
  // refused whole, not cut, so the field keeps its spaces.
  EXPECT_FALSE(engine::RoutineSetString("ABCDEF", text, 6));
  EXPECT_EQ(
      engine::LastRoutineErrorText(),
      "Receiving field too small, need at least PIC X(6).\nIn String to COBOL conversion.\nCalled from \"\" at 0:0.");
  EXPECT_EQ(b.Bytes(text), "    ");
  EXPECT_TRUE(engine::RoutineSetString("AB", text, 4));
  EXPECT_EQ(b.Bytes(text), "AB  ");
  // The last two arguments are the integer and decimal places needed. The field has one of each,
  // so 2 and 1 fail here, and 1 and 2 fail further down.
  EXPECT_FALSE(engine::RoutineSetFloat(1.5f, number, 2, 1));
  EXPECT_EQ(engine::LastRoutineErrorText().substr(0, 67),
            "Receiving field too small, need at least PIC 9(2)V9(1).\nIn Float to");
  EXPECT_FALSE(engine::RoutineSetFloat(1.5f, number, 1, 2));
  EXPECT_TRUE(engine::RoutineSetFloat(1.5f, number, 1, 1));
  EXPECT_EQ(b.Bytes(number), "15");
  // Two digits would fill the item's two bytes, but only one of them stands before the decimal
  // point.
  EXPECT_FALSE(engine::RoutineSetInteger(12, number, 2, 0));
  EXPECT_EQ(engine::LastRoutineErrorText().substr(0, 82),
            "Receiving field too small, need at least PIC 9(2).\nIn Integer to COBOL conversion.");
  // The character is padded with NULs (the trailing pad given is 0).
  EXPECT_TRUE(engine::RoutineSetCharacter('Z', text));
  // The length is given because the string would otherwise end at the first NUL.
  EXPECT_EQ(b.Bytes(text), std::string("Z\0\0\0", 4));
  const int empty = b.Add(16, 0);
  EXPECT_FALSE(engine::RoutineSetCharacter('Z', empty));
  int32_t value = 0;
  EXPECT_TRUE(engine::RoutineArgInteger(9, 77, &value));  // absent: the default
  EXPECT_EQ(value, 77);
  EXPECT_FALSE(engine::RoutineArgIntegerRequired(9, &value));
  EXPECT_EQ(engine::LastRoutineErrorText().substr(0, 38), "Error in COBOL to Integer conversion.\n");
  // In development mode the bridge errors show their box.
  EXPECT_FALSE(CapturedBoxes().empty());
}

TEST_F(RoutineConversionTest, NoTextWithoutTheDevelopmentMode) {
  // SetUp has turned the mode on; it goes off here before the conversion begins.
  engine::DevelopmentModeFlag() = 0;
  ArgBlock b;
  const int text = b.Add(16, 2);
  ASSERT_TRUE(engine::BeginRoutineConversion("C$TEST", static_cast<uint16_t>(b.Count()), &Engine(*b.Args())));
  // Comparing with the text from before the call keeps the check valid whatever an earlier
  // conversion left there.
  const std::string before = engine::LastRoutineErrorText();
  EXPECT_FALSE(engine::RoutineSetString("ABC", text, 3));
  EXPECT_EQ(engine::LastRoutineErrorText(), before);
  EXPECT_TRUE(CapturedBoxes().empty());  // the bridge runs at the quiet level
}

TEST(CRoutineTableTest, FiftyFiveRowsInTheirOrder) {
  ASSERT_EQ(engine::CRoutineRowCount(), 55u);
  EXPECT_STREQ(engine::CRoutineRowName(0), "C$CARG");
  EXPECT_STREQ(engine::CRoutineRowName(7), "C$FILE.EXE");
  EXPECT_STREQ(engine::CRoutineRowName(28), "C$COMPILEPATTERN");
  EXPECT_STREQ(engine::CRoutineRowName(42), "C$Century");
  EXPECT_STREQ(engine::CRoutineRowName(54), "C$OVRelFile");
  // Registered: every row with a routine, without C$COMPILEPATTERN while no pattern compiler
  // is installed.
  std::vector<std::string> names;
  for (const engine::EntryTableRow* row = engine::CRoutineTable(); row->name != nullptr; ++row)
    names.push_back(row->name);
  // One fewer than the 55 rows counted above, as the row without an installed compiler is left
  // out. A row with a null name ends the table.
  EXPECT_EQ(names.size(), 54u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "C$COMPILEPATTERN"), 0);
  // Installing a compiler adds the row, but the table must be fetched again to see it.
  engine::SetPatternCompiler([](const char*, uint32_t, engine::PatternCompilation*) { return 10; });
  names.clear();
  for (const engine::EntryTableRow* row = engine::CRoutineTable(); row->name != nullptr; ++row)
    names.push_back(row->name);
  EXPECT_EQ(std::count(names.begin(), names.end(), "C$COMPILEPATTERN"), 1);
  engine::SetPatternCompiler(nullptr);
}

// Matches the exact spelling, including case, and gives null for a name that is not registered at
// the time of the call.
engine::EntryFunction RoutineNamed(const char* name) {
  for (const engine::EntryTableRow* row = engine::CRoutineTable(); row->name != nullptr; ++row) {
    if (std::strcmp(row->name, name) == 0) return row->function;
  }
  return nullptr;
}

TEST(CRoutineTableTest, ADamagedUserBlockIsRefused) {
  engine::InitMemoryCells();
  std::vector<std::string> lines;
  // A static pointer can be used in the lambda without a capture, so the lambda still converts to
  // a plain function pointer.
  static std::vector<std::string>* seen = nullptr;
  seen = &lines;
  engine::SetMessageLineDisplay([](const char* text, size_t n) { seen->emplace_back(text, n); });
  ArgBlock b;
  const int p = b.Add(25, 24, 0, 0, std::string(24, '\0'));
  // Must be added right after the pointer item: the call passes the descriptor at p with a count
  // of 2 and so reads this one as its neighbour.
  const int size = b.Add(1, 2, 2, 0, "16");
  engine::EntryFunction allocate = RoutineNamed("C$MEMORYALLOCATE");
  engine::EntryFunction deallocate = RoutineNamed("C$MEMORYDEALLOCATE");
  ASSERT_NE(allocate, nullptr);
  ASSERT_EQ(allocate("C$MEMORYALLOCATE", 2, &Engine(b.At(p)), 0), 0);
  const engine::PointerValue value = engine::ReadPointerItem(b.At(p).address);
  ASSERT_NE(value.base, 0u);
  EXPECT_EQ(engine::UserMemoryBlockCount(), 1u);
  // The block's data is 16 spaces; the cell's front guard lies before the list links.
  auto* data = reinterpret_cast<uint8_t*>(value.base);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 16), std::string(16, ' '));
  // Steps back over the list links in bytes, then over one whole MemoryCell, because the cast
  // comes before the subtraction.
  auto* cell = reinterpret_cast<engine::MemoryCell*>(data - sizeof(engine::ListItem)) - 1;
  std::memcpy(cell->frontGuard, "BASH", 4);
  EXPECT_EQ(deallocate("C$MEMORYDEALLOCATE", 1, &Engine(b.At(p)), 0), 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "C$MEMORYDEALLOCATE called with bashed user memory cell."),
            lines.end());
  // The display writes into the local vector through seen, so it must be removed before lines goes
  // out of scope.
  engine::SetMessageLineDisplay(nullptr);
  (void)size;
}

}  // namespace
}  // namespace zep::test
