// Validation of what was typed into a screen field, against the field's flags and its item.
#include <gtest/gtest.h>

#include "engine/interp/opcodes_screen.h"

namespace zep::engine {
namespace {

TEST(ScreenValidationTest, MessagesFollowTheFieldAndItsItem) {
  ScreenItemShape text;
  ScreenItemShape alphabetic;
  alphabetic.alphabetic = true;
  ScreenItemShape amount;  // S9(3)V99
  amount.numeric = true;
  amount.isSigned = true;
  amount.digits = 5;
  amount.scale = -2;
  ScreenItemShape count;  // 9(2)
  count.numeric = true;
  count.digits = 2;
  constexpr uint16_t kRequired = 0x800;
  constexpr uint16_t kFull = 0x400;
  struct Case {
    const char* typed;
    uint16_t flags;
    ScreenItemShape shape;
    int message;
  };
  const Case cases[] = {
      {"____", kRequired, text, 52}, {"AB__", kFull, text, 53}, {"ABCD", kFull, text, 0}, {"AB1_", 0, alphabetic, 48},
      {"AB C", 0, alphabetic, 0},    {"12x__", 0, amount, 49},  {"-1.5_", 0, amount, 0},  {"1.234", 0, amount, 55},
      {"1234_", 0, amount, 54},      {"0012_", 0, amount, 0},   {"+5", 0, count, 58},     {"1-2", 0, count, 56},
      {"1..2", 0, amount, 51},       {"+-1", 0, amount, 50},    {"__", 0, count, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateScreenField(c.typed, c.flags, c.shape, '.'), c.message) << c.typed;
  }
  // With another prompt character its positions count as empty, and "_" as typed.
  EXPECT_EQ(ValidateScreenField("####", kRequired, text, '.', '#'), 52);
  EXPECT_EQ(ValidateScreenField("12##", 0, count, '.', '#'), 0);
  EXPECT_EQ(ValidateScreenField("1_##", 0, count, '.', '#'), 49);
  EXPECT_EQ(ScreenFieldEntry("x #_#", '#'), "x  _");
  // More than 30 integer digits.
  EXPECT_EQ(ValidateScreenField(std::string(31, '1'), 0, amount, '.'), 57);
}

}  // namespace
}  // namespace zep::engine
