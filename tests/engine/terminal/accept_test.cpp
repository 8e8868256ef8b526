// ACCEPT of single fields through a fake terminal front end that records the command records
// it receives and answers from a script; the numeric input parse as a table.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/config/config_settings.h"
#include "engine/core/console_sink.h"
#include "engine/core/rsa.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcodes_display.h"
#include "engine/interp/operands.h"
#include "engine/terminal/lvio.h"
#include "engine/terminal/numeric_input.h"
#include "include/zep/guife_frontend.h"

namespace zep::engine {
namespace {

// One scripted answer: the typed text, and changes a front end makes to the block.
struct Answer {
  std::string text;
  int inputLength = -1;  // -1: the text's length
  int length = -1;       // a Length the front end claims (-1: unchanged)
  int cursor = -1;
  uint16_t result = 0;
  bool silent = false;  // returns without answering
};

struct Sent {
  std::string command;
  std::vector<uint8_t> record;
  LvioReg Block() const {
    LvioReg r;
    std::memcpy(&r, record.data() + 2, sizeof r);
    return r;
  }
  std::string Data() const {
    return std::string(reinterpret_cast<const char*>(record.data()) + 2 + sizeof(LvioReg),
                       record.size() - 3 - sizeof(LvioReg));
  }
};

std::vector<Sent> sent;
std::deque<Answer> script;

int32_t FakeExec(const char* command, const void* data, uint32_t size, GuifeCompletionFn completion) {
  Sent s{command, std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size)};
  sent.push_back(s);
  LvioReg reg = s.Block();
  Answer a;
  if ((reg.Flags & 0x2) && !script.empty()) {
    a = script.front();
    script.pop_front();
  }
  if (a.silent) return 0;
  if (reg.Flags & 0x2) {
    reg.InputLength = static_cast<uint16_t>(a.inputLength >= 0 ? a.inputLength : static_cast<int>(a.text.size()));
    if (a.length >= 0) reg.Length = static_cast<uint16_t>(a.length);
    if (a.cursor >= 0) reg.CursorOffset = static_cast<uint16_t>(a.cursor);
  }
  std::vector<uint8_t> reply(2 + 150 + a.text.size() + 1, 0);
  const uint16_t n = 150;
  std::memcpy(reply.data(), &n, 2);
  std::memcpy(reply.data() + 2, &reg, sizeof reg);
  std::memcpy(reply.data() + 2 + 148, &a.result, 2);
  std::memcpy(reply.data() + 2 + 150, a.text.data(), a.text.size());
  completion(reply.data());
  return 0;
}
int32_t FakeCommand(const char*) { return 0; }
uintptr_t FakeWindow() { return 1; }
const GuifeFrontEnd kFake = {sizeof(GuifeFrontEnd), &FakeExec, &FakeCommand, &FakeWindow, nullptr};

class AcceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDisplayState();
    TheRsa() = Rsa{};
    SetConsoleSink(nullptr);
    SetGuifeFrontEnd(&kFake);
    sent.clear();
    script.clear();
  }
  void TearDown() override { SetGuifeFrontEnd(nullptr); }
  void Run(std::vector<uint8_t> code) {
    code_ = std::move(code);
    Rsa& rsa = TheRsa();
    rsa.CodeBase = code_.data();
    rsa.CodeSize = static_cast<uint32_t>(code_.size());
    rsa.InstructionPointer = 0;
    while (rsa.InstructionPointer < rsa.CodeSize) NormalOpcodeTable().entries[code_[rsa.InstructionPointer]]();
  }
  void Receive(size_t length, DataType type = DataType::kNonNumeric, int digits = 0, int scale = 0,
               WorkCode code = WorkCode::kANS) {
    item_.assign(length, '?');
    OperandRegister& r = ReceivingOperand();
    r = OperandRegister{};
    r.address = reinterpret_cast<uint8_t*>(item_.data());
    r.length = static_cast<uint32_t>(length);
    r.dataType = type;
    r.workCode = code;
    r.digits = static_cast<int16_t>(digits);
    r.scale = static_cast<int16_t>(scale);
  }
  // ACCEPT with the given begin flag word bytes.
  void Accept(std::vector<uint8_t> flagWord) {
    std::vector<uint8_t> code = {98};
    code.insert(code.end(), flagWord.begin(), flagWord.end());
    code.push_back(1);
    Run(code);
  }
  std::string item_;
  std::vector<uint8_t> code_;
};

const std::vector<uint8_t> kPositioned = {0x00};            // new line, no CONVERT
const std::vector<uint8_t> kConvert = {0x01};               // CONVERT
const std::vector<uint8_t> kLineMode = {0x80, 0x80, 0x20};  // line mode

TEST_F(AcceptTest, AnAlphanumericFieldIsReadAsOneInputRequestAndBlankFilled) {
  Receive(8);
  script.push_back({"ABC"});
  Accept(kPositioned);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, "KV$la");
  const LvioReg r = sent[0].Block();
  EXPECT_TRUE(r.Flags & 0x2);
  EXPECT_TRUE(r.Flags & 0x200000) << "every ACCEPT statement";
  EXPECT_EQ(r.Length, 8);
  EXPECT_EQ(sent[0].record.size(), 2u + 132 + 8 + 1);
  EXPECT_EQ(item_, "ABC     ");
}

// The prompt character of a field with PROMPT is RUN-ATTR ACCEPT-PROMPT-CHAR ("_" unless
// configured); a field without PROMPT shows blanks.
TEST_F(AcceptTest, APromptedFieldTakesTheConfiguredPromptCharacter) {
  const std::vector<uint8_t> prompted = {0x80, 0x81, 0x00};
  struct Case {
    std::vector<uint8_t> flagWord;
    uint8_t configured;
    uint8_t shown;
  };
  const Case cases[] = {{prompted, '_', '_'}, {prompted, '#', '#'}, {kPositioned, '#', ' '}};
  for (const Case& c : cases) {
    TheRunConfigSettings().acceptPromptChar = c.configured;
    sent.clear();
    Receive(4);
    script.push_back({"AB"});
    Accept(c.flagWord);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Block().PromptChar, c.shown) << c.configured;
  }
  TheRunConfigSettings().acceptPromptChar = '_';
}

TEST_F(AcceptTest, ConvertedNumericInputMatchesGnuCobolLineAccept) {
  // Results of GnuCOBOL 3's ACCEPT into PIC S9(3)V99 and PIC 9(4) for the same texts.
  struct Case {
    const char* typed;
    const char* stored;  // the item's digits, trailing separate sign
    bool exception;
  };
  const Case cases[] = {
      {"-12.5", "01250-", false}, {"12.345", "01234+", false}, {"+3", "00300+", false},
      {".05", "00005+", false},   {"12a", "01200+", true},     {"1.2.3", "00123+", true},
  };
  for (const Case& c : cases) {
    ResetDisplayState();
    sent.clear();
    Receive(6, DataType::kTrailingSeparate, 5, -2, WorkCode::kNTS);
    script.push_back({c.typed});
    Accept(kConvert);
    EXPECT_EQ(item_, c.stored) << c.typed;
    EXPECT_EQ((StatementRequestBlock().Flags & kLvioFlagException) != 0, c.exception) << c.typed;
    // The field is as wide as the digits, a point and a sign.
    EXPECT_EQ(sent.back().Block().Length, 7) << c.typed;
  }
}

TEST_F(AcceptTest, ConvertedInputIntoAnAlphanumericEditedItemIsDeEditedAgainstThePicture) {
  // PIC XX/XX0X: two data positions, "/", two data positions, "0", one data position.
  const uint8_t picture[] = {0x00, 0x07, 0x10, 0x0A, 0x10, 0x0B, 0x08, 0x07, 0x00};
  struct Case {
    const char* typed;
    const char* stored;
    bool exception;
  };
  const Case cases[] = {
      {"AB/CD0E", "AB/CD0E", false},  // insertion characters where the picture has them
      {"AB/CD", "AB/CD0 ", false},    // a short input: the rest of the data is blank
      {"ABXCD0E", "AB/CD0E", true},   // a data character where "/" belongs
  };
  for (const Case& c : cases) {
    ResetDisplayState();
    sent.clear();
    Receive(7, DataType::kNonNumeric, 0, 0, WorkCode::kANSE);
    ReceivingOperand().picture = picture;
    script.push_back({c.typed});
    Accept(kConvert);
    EXPECT_EQ(item_, c.stored) << c.typed;
    EXPECT_EQ((StatementRequestBlock().Flags & kLvioFlagException) != 0, c.exception) << c.typed;
  }
  // Without CONVERT the text is stored as typed.
  ResetDisplayState();
  Receive(7, DataType::kNonNumeric, 0, 0, WorkCode::kANSE);
  ReceivingOperand().picture = picture;
  script.push_back({"ABCDEFG"});
  Accept(kPositioned);
  EXPECT_EQ(item_, "ABCDEFG");
}

TEST_F(AcceptTest, LineModeFillsTheItemFromALineAndEndOfInputIsTheException) {
  Receive(5);
  script.push_back({"HI"});
  Accept(kLineMode);
  EXPECT_EQ(item_, "HI   ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].Block().Flags & 0x40000) << "line mode";

  // The terminal cannot read: with operand bit 0x4000000 (exception allowed) the ACCEPT ends
  // with exception 64; without it the status would end the run.
  script.push_back({"", 0, -1, -1, 65535});
  Accept({0x84, 0x80, 0x20});
  EXPECT_EQ(StatementRequestBlock().ExceptionCode, 64);
  EXPECT_TRUE(StatementRequestBlock().Flags & kLvioFlagException);
}

TEST_F(AcceptTest, RepliesAreBoundedByTheRequest) {
  // The front end claims more than it was asked for: a longer text, InputLength, Length and
  // CursorOffset beyond the field; none of it reaches past the 4-byte field.
  Receive(4);
  item_.append("####");  // guard bytes after the item
  ReceivingOperand().length = 4;
  script.push_back({"ABCDEFGHIJ", 200, 300, 400});
  Accept(kPositioned);
  EXPECT_EQ(item_, "ABCD####");
  const LvioReg& r = StatementRequestBlock();
  EXPECT_LE(r.InputLength, 4);
  EXPECT_LE(r.CursorOffset, 5);
}

TEST_F(AcceptTest, AFrontEndThatDoesNotAnswerIsAGoneTerminal) {
  Receive(4);
  script.push_back({"", -1, -1, -1, 0, true});
  Accept({0x04});  // exception allowed
  EXPECT_EQ(StatementRequestBlock().ExceptionCode, 64);
}

TEST_F(AcceptTest, TypeAheadBeyondTheFieldServesTheNextAccept) {
  // With Flags 0x20000 (kept from an earlier statement) and without 0x10000000 the read offers
  // the whole free buffer; what lies beyond the field waits for the next ACCEPT.
  Receive(3);
  script.push_back({"ABCDEF", -1});
  // Operand bits 17 and 18 set: no new line, so the buffer is kept between the statements.
  StatementRequestBlock().Flags |= 0x20000;
  Accept({0x80, 0x06});
  EXPECT_EQ(item_, "ABC");
  Accept({0x80, 0x06});
  EXPECT_EQ(item_, "DEF");
  EXPECT_EQ(sent.size(), 1u) << "the second field came from the input buffer";
}

TEST_F(AcceptTest, RunOptionsRemoveBeepBlinkReverseAndUnderline) {
  Receive(2);
  script.push_back({"X"});
  TheRsa().ExecFlags = 0x10 | 0x8 | 0x4 | 0x10000;
  // BEEP, REVERSE, BLINK.
  Accept({0x20 | 0x80, 0x18});
  const LvioReg r = sent.back().Block();
  EXPECT_EQ(r.Flags & (0x4000 | 0x40 | 0x20 | 0x8000000), 0u);
}

TEST_F(AcceptTest, HeldDisplayOutputIsSentBeforeTheKeyboardIsRead) {
  // DISPLAY without advancing in line mode holds its text.
  std::string prompt = "NAME:";
  OperandRegister& s = SendingOperand();
  s = OperandRegister{};
  s.address = reinterpret_cast<uint8_t*>(prompt.data());
  s.length = 5;
  Run({99, 0xC2, 0x00, 50});  // new line, line mode, no advancing
  EXPECT_TRUE(sent.empty());
  Receive(3);
  script.push_back({"BOB"});
  Accept(kLineMode);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Data(), "NAME:");
  EXPECT_FALSE(sent[0].Block().Flags & 0x2);
  EXPECT_EQ(item_, "BOB");
}

TEST(NumericInputTest, ParsesSignsPointsAndReportsTheFirstError) {
  struct Case {
    const char* text;
    bool negative;
    const char* digits;
    int scale;
    int error;
  };
  const Case cases[] = {
      {"-12.50", true, "1250", -2, 0}, {"12.5-", true, "125", -1, 0},   {"12.5-3", true, "125", -1, 56},
      {"1.2.3", false, "123", -2, 51}, {"+-5", false, "5", 0, 50},      {"100CR", true, "100", 0, 0},
      {"100DB", true, "100", 0, 0},    {"$1,234", false, "1234", 0, 0}, {"**12", false, "12", 0, 0},
      {"12*", false, "12", 0, 49},     {"1x", false, "1", 0, 49},       {"", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    const NumericInput r = ParseNumericInput(c.text, std::strlen(c.text), EditCharacterSet{});
    EXPECT_EQ(r.negative, c.negative) << c.text;
    EXPECT_EQ(std::string(r.digits, r.count), c.digits) << c.text;
    EXPECT_EQ(r.scale, c.scale) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
  // More than 30 integer digits: the last 30 stay, message 57.
  const std::string many = "1234567890123456789012345678901234";
  const NumericInput r = ParseNumericInput(many.data(), many.size(), EditCharacterSet{});
  EXPECT_EQ(std::string(r.digits, r.count), many.substr(4));
  EXPECT_EQ(r.error, 57);
  // A comma as the decimal point.
  EditCharacterSet european;
  european.decimalPoint = ',';
  european.digitSeparator = '.';
  const NumericInput e = ParseNumericInput("1.234,5", 7, european);
  EXPECT_EQ(std::string(e.digits, e.count), "12345");
  EXPECT_EQ(e.scale, -1);
}

}  // namespace
}  // namespace zep::engine
