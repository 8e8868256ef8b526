// DISPLAY field output and CONTROL phrases, run in-process through the opcode tables with a
// console sink that records what reaches the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/console_sink.h"
#include "engine/core/rsa.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcodes_display.h"
#include "engine/interp/operands.h"
#include "platform/com.h"

namespace zep::engine {
namespace {

// Feeds short byte programs to the opcode handlers and checks what arrives at a recording console
// sink or what the statement request block holds afterwards. A test points the sending operand at
// text or at a stored number, Run dispatches the bytes, and the handlers pass finished fields to
// the sink. The display state is global, so SetUp clears it, while within a test the request block
// carries over from one Run to the next.
class RecordingSink final : public platform::ComObject<IConsoleLvioSink> {
 public:
  platform::HRESULT LVIO(platform::BSTR* reg, platform::BSTR* data) override {
    LvioReg block;
    std::memcpy(&block, *reg, sizeof block);
    blocks.push_back(block);
    lines.emplace_back(*data, platform::SysStringByteLen(*data));
    return platform::S_OK;
  }
  // Each LVIO call appends to both vectors, so equal indexes belong to the same call until a test
  // clears one of them.
  std::vector<LvioReg> blocks;
  std::vector<std::string> lines;
};

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDisplayState();
    TheRsa() = Rsa{};
    sink_ = new RecordingSink();
    SetConsoleSink(sink_);
  }
  void TearDown() override {
    // Detached before Release, so that the display code is not left with a sink the fixture has
    // given up.
    SetConsoleSink(nullptr);
    sink_->Release();
  }
  void Run(std::vector<uint8_t> code) {
    // The RSA gets a raw pointer to these bytes, so they must outlive the handlers' use of them.
    code_ = std::move(code);
    Rsa& rsa = TheRsa();
    rsa.CodeBase = code_.data();
    rsa.CodeSize = static_cast<uint32_t>(code_.size());
    rsa.InstructionPointer = 0;
    // Handlers have to move InstructionPointer past their operands: in {99, 0x46, 50} the first
    // consumes 0x46, 50 is dispatched next, and the loop ends at 3.
    while (rsa.InstructionPointer < rsa.CodeSize) {
      NormalOpcodeTable().entries[code_[rsa.InstructionPointer]]();
    }
  }
  // The sending operand as alphanumeric text.
  void Send(const std::string& text) {
    // The operand stores an address, so the text is copied into the fixture before data() is
    // taken; the caller's string may be a temporary.
    text_ = text;
    OperandRegister& s = SendingOperand();
    s = OperandRegister{};
    s.address = reinterpret_cast<uint8_t*>(text_.data());
    s.length = static_cast<uint32_t>(text_.size());
  }
  // The sending operand as a signed display number (trailing combined sign).
  void SendNumber(const std::string& digits, int scale) {
    text_ = digits;
    OperandRegister& s = SendingOperand();
    s = OperandRegister{};
    s.address = reinterpret_cast<uint8_t*>(text_.data());
    s.length = static_cast<uint32_t>(text_.size());
    s.dataType = DataType::kTrailingSeparate;
    s.workCode = WorkCode::kNTS;
    // The last byte is the sign: "1250-" has 4 digits, and scale -2 makes it -12.50.
    s.digits = static_cast<int16_t>(text_.size() - 1);
    s.scale = static_cast<int16_t>(scale);
  }

  RecordingSink* sink_ = nullptr;
  std::vector<uint8_t> code_;
  std::string text_;
};

constexpr uint8_t kBegin = 99;
constexpr uint8_t kExecute = 50;

TEST_F(DisplayTest, ALineModeDisplayWithAdvancingSendsEachFieldAsALine) {
  Send("HELLO");
  // Flag word 0x46000000: new line, advancing, line mode.
  Run({kBegin, 0x46, kExecute});
  Send("WORLD");
  Run({kBegin, 0x46, kExecute});
  ASSERT_EQ(sink_->lines.size(), 2u);
  EXPECT_EQ(sink_->lines[0], "HELLO");
  EXPECT_EQ(sink_->lines[1], "WORLD");
  EXPECT_EQ(sink_->blocks[0].Length, 5);
}

TEST_F(DisplayTest, ConvertedNumbersShowSignDigitsAndDecimalPoint) {
  struct Case {
    const char* stored;  // digits and a trailing separate sign
    int scale;
    const char* shown;
  };
  const Case cases[] = {
      {"1250-", -2, "-12.50"}, {"0005+", -2, ".05"}, {"0000+", 0, "0"}, {"0000+", -2, ".00"}, {"0042+", 0, "42"},
  };
  for (const Case& c : cases) {
    sink_->lines.clear();
    SendNumber(c.stored, c.scale);
    // Flag word 0x01000000: CONVERT, a positioned field sent at once.
    Run({kBegin, 0x01, kExecute});
    ASSERT_EQ(sink_->lines.size(), 1u) << c.stored;
    std::string shown = sink_->lines[0];
    // Trims padding on the right only, so an unexpected leading blank still fails the comparison.
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, c.shown) << c.stored << " scale " << c.scale;
  }
}

TEST_F(DisplayTest, ControlPhrasesSetColoursPromptAndFlags) {
  // Without kExecute the statement stays open, and the phrases below change its request block.
  Run({kBegin, 0x46});
  Send("FCOLOR=RED, BCOLOR=BLUE, PROMPT=*");
  Run({164, 42});
  const LvioReg& r = StatementRequestBlock();
  // The foreground is the low byte (RED 2), the background the top byte (BLUE 5).
  EXPECT_EQ(r.ColorFlags & 0xFF, 2u);
  EXPECT_EQ(r.ColorFlags >> 24, 5u);
  EXPECT_EQ(r.PromptChar, '*');
  EXPECT_TRUE(r.Flags & 0x4) << "PROMPT sets the prompt bit";

  // Lower-case names, an unknown name and a bare FCOLOR must not stop the phrases after them from
  // taking effect.
  Send("reverse, nosuch=1, fcolor, SCREEN-COLUMNS=132, update-clear");
  Run({164, 42});
  EXPECT_TRUE(r.Flags & 0x40);
  EXPECT_EQ(r.ColorFlags & 0xFF, 8u) << "FCOLOR without a value is WHITE";
  EXPECT_EQ(r.ExtFlags & 0x600, 0x400u);
  EXPECT_TRUE(r.Flags & 0x8000) << "UPDATE-CLEAR implies UPDATE";

  Send("MASK=AB\\ C, SECURE");
  Run({164, 42});
  EXPECT_EQ(std::string(r.Mask, 5), "AB\\ C");
  EXPECT_EQ(r.Mask[5], ' ');
  EXPECT_EQ(r.SecureChar, '*');
}

}  // namespace
}  // namespace zep::engine
