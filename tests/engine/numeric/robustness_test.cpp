// Every converter, the add-immediate path and the class test over random bytes and random
// item shapes: a clear fault or a value, never a read or write outside the item (the
// sanitizer build checks the bounds).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/numeric/add_immediate.h"
#include "engine/numeric/class_test.h"
#include "engine/numeric/convert.h"
#include "engine/numeric/edit.h"
#include "tests/engine/numeric/numeric_test_util.h"

namespace zep::engine {
namespace {

TEST(NumericRobustnessTest, RandomItemsNeverLeaveTheirBytes) {
  std::mt19937 random(7);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  PointerValue pointer;
  for (int round = 0; round < 20000; ++round) {
    auto type = static_cast<DataType>(pick(0, 40));
    auto length = static_cast<uint32_t>(pick(0, 40));
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(pick(0, 255));
    // Bytes that look valid half of the time, so that long values are built too.
    if (pick(0, 1) == 0) {
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(pick(0, 1) ? '0' + pick(0, 9) : pick(0, 0x99));
    }
    Dope dope = test::MakeDope(type, bytes.data(), length, pick(-2, 80), pick(-40, 40));
    dope.firstAccumulator.pointer = &pointer;
    NumericAccumulator a;
    NumericFault load = LoadNumeric(a, dope);
    if (load == NumericFault::kNone) {
      EXPECT_LE(a.count, kMaxLimbs);
      EXPECT_GE(a.count, 2);
      NumericAccumulator sum = a;
      NumAdd(sum, a);
      NumMultiply(sum, a);
      NumDivide(sum, a, -5);
      NumSizeError(sum, dope);
      IgnoreFault(StoreNumeric(sum, dope));
    }
    NumericAccumulator work;
    AddImmediate(dope, pick(-128, 127), work);
    NumericClassTest(bytes.data(), length, type, pick(0, 1) == 1);
  }
}

TEST(NumericRobustnessTest, RandomPicturesAreRejectedOrEditedWithinTheItem) {
  std::mt19937 random(11);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> picture(static_cast<size_t>(pick(1, 12)));
    for (uint8_t& b : picture) b = static_cast<uint8_t>(pick(0, 255));
    auto length = static_cast<uint32_t>(pick(0, 20));
    int digits = pick(0, 20);
    picture[0] = 0;
    if (picture.size() > 1) picture[1] = static_cast<uint8_t>(length);
    if (ValidateEditPicture(picture.data(), picture.size(), length, digits) != NumericFault::kNone) {
      continue;
    }
    std::vector<uint8_t> text(length, ' ');
    Dope dope = test::MakeDope(DataType::kNumericEdited, text.data(), length, digits, pick(-5, 5));
    dope.picture.picture = picture.data();
    NumericAccumulator a = test::Parse("-12345.678");
    EXPECT_EQ(StoreNumeric(a, dope), NumericFault::kNone)
        << test::ToHex(picture.data(), picture.size()) << " digits " << digits;
    EXPECT_EQ(LoadNumeric(a, dope), NumericFault::kNone);
  }
}

}  // namespace
}  // namespace zep::engine
