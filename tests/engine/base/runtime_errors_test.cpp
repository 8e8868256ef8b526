/*
 * Checks how a 32-bit error status becomes message text, a traceback and an exit code. The low
 * byte of the status holds the type and the next byte the detail, from which insertion values 1
 * and 2 are made; value 3 is the location. Raising an error shows its message, walks the frame
 * stack outward with a traceback line for each caller, and ends by throwing RuntimeThreadExit. The
 * stack, the current program and the statement position are shared state, so they must be set
 * before the raise, and the captured lines are read after the catch.
 */
#include "engine/base/runtime_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/messages.h"
#include "message_capture.h"

namespace zep::engine {
namespace {

using testing::CapturedLines;
using testing::CaptureLine;
using testing::MessageTest;

// The values are the expected insertions 1 and 2. For several types the number is a base plus the
// detail: 0x04B0 has type 0xB0 and detail 4, which gives 200 + 4 = 204, and 0x04A8 gives 100 + 4 =
// 104.
struct TypeCase {
  uint32_t status;
  const char* value1;
  const char* value2;
  const char* errorCode;
};

TEST_F(MessageTest, ErrorTypeInsertionsNameTheTypeAndNumber) {
  // For I/O status 30 the upper 16 bits carry the system's error number and the detail selects
  // whose error it is: 0x00050C30 is MS-Windows error 5. Type 0xC8 is an operator termination with
  // detail 0, but sort-merge error 301 with detail 1.
  const TypeCase cases[] = {
      {0x0000, "I/O error", "", ""},
      {0x0135, "I/O error", "35,01", "35,01"},
      {0x0035, "I/O error", "35", "35"},
      {0x0A98, "I/O error", "98,10", "98,10"},  // detail in decimal for 98 and 23
      {0x0C23, "I/O error", "23,12", "23,12"},
      {0x00050C30, "I/O error", "30, MS-Windows error 5", "30, MS-Windows error 5"},
      {0x00071930, "I/O error", "30, ZEP Service error 7", "30, ZEP Service error 7"},
      {0x00091E30, "I/O error", "30, Unknown OS error 9", "30, Unknown OS error 9"},  // class 30
      {0x04B0, "procedure error", "204", "204"},
      {0x04A8, "data reference error", "104", "104"},
      {0x03A0, "internal error", "3", "3"},
      {0x00C0, "traceback", "", ""},
      {0x00C8, "operator requested termination", "", ""},
      {0x01C8, "sort-merge error", "301", "301"},
      {0x00D8, "complete", "", ""},
      {0x02E0, "configuration error", "402", "402"},
      {0x00E8, "fatal exception occurred", "", ""},
  };
  for (const TypeCase& c : cases) {
    ResetRuntimeErrorState();
    // Without this, the "3" of 0x03A0 could remain as value 2 for 0x00C0, which expects an empty
    // one.
    ClearInsertionValues();
    SetErrorTypeInsertions(c.status);
    EXPECT_STREQ(GetInsertionValue(1), c.value1) << std::hex << c.status;
    EXPECT_STREQ(GetInsertionValue(2), c.value2) << std::hex << c.status;
    EXPECT_EQ(ErrorCodeText(), c.errorCode) << std::hex << c.status;
  }
  EXPECT_TRUE(MessageReportingActive());
}

TEST_F(MessageTest, OperatorTerminationNamesTheSignal) {
  SetTerminationSignal(2);
  ClearInsertionValues();
  SetErrorTypeInsertions(0x00C8);
  EXPECT_STREQ(GetInsertionValue(1), "operator requested termination (signal 2)");
}

// A small CALL chain: MAIN calls SUB1, which calls SUB2, where the error happens.
class ErrorReportTest : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    main_.name = "MAIN";
    main_.path = "/app/main.cob";
    main_.programId = "MAIN";
    main_.hasLineInfo = true;
    main_.firstLine = 1;
    main_.objectCodeKnown = true;
    // Copies the settings of MAIN, so only the differences follow; a field added to main_ above
    // this line reaches both subprograms.
    sub1_ = main_;
    sub1_.name = "SUB1";
    sub1_.path = "/app/sub1.cob";
    sub1_.programId = "SUB1";
    sub1_.hasLineInfo = false;  // only object-code locations
    sub2_ = main_;
    sub2_.name = "SUB2";
    sub2_.path = "/app/sub2.cob";
    sub2_.programId = "SUB2";
    sub2_.firstLine = 100;
    sub2_.hasCompileInfo = true;
    sub2_.compileDate = "2024/01/02";
    sub2_.compileTime = "10:11:12";
  }

  // Callers are pushed outermost first, each with the location of its CALL. The running program is
  // not on the stack: its position comes from the RSA. Lines count from 0 relative to firstLine,
  // so MAIN's 41 is shown as 1 + 41 = 42 and SUB2's 20 as 100 + 20 = 120.
  void EnterChain() {
    ErrorFrameStack& stack = TheErrorFrameStack();
    stack.Push({&main_, CodeLocation{41, 0, 0, 0}});   // MAIN's CALL at line 42
    stack.Push({&sub1_, CodeLocation{0, 0, 3, 120}});  // SUB1's CALL in overlay 3
    stack.SetCurrentProgram(&sub2_);
    TheRsa().StatementLine = 20;
    TheRsa().StatementIndex = 1;
  }

  // Returns the exit code carried by the exception, or -1 if the raise came back without throwing,
  // which no expected code here should equal.
  int RaiseAndCatch(uint32_t status) {
    try {
      RaiseRuntimeError(status);
    } catch (const RuntimeThreadExit& exit) {
      return exit.exitCode;
    }
    return -1;
  }

  // Members rather than locals of EnterChain, because the frame stack and the current program
  // refer to them by address.
  ReportedProgram main_, sub1_, sub2_;
};

TEST_F(ErrorReportTest, ProcedureErrorIsReportedWithItsTraceback) {
  EnterChain();
  EXPECT_EQ(RaiseAndCatch(0x04B0), kExitRuntimeError);
  ASSERT_EQ(Lines().size(), 4u);
  // The message is too long for one line and is broken at a space, so joining both parts with a
  // space restores it.
  EXPECT_EQ(Lines()[0] + " " + Lines()[1],
            "ZEP Service procedure error 204 (program not found) at line 120+1 in program "
            "SUB2 (/app/sub2.cob) compiled 2024/01/02 10:11:12.");
  EXPECT_EQ(Lines()[2], "ZEP Service traceback at line 3/000120 in program SUB1.");
  EXPECT_EQ(Lines()[3], "ZEP Service traceback at line 42 in program MAIN.");
  // The report takes the frames off the stack as it shows them.
  EXPECT_EQ(TheErrorFrameStack().Depth(), 0u);
  EXPECT_TRUE(TheRsa().ExecFlags & kExecErrorReport);
  EXPECT_EQ(TerminationText().substr(0, 28), "ZEP Service procedure error ");
  EXPECT_EQ(ErrorCodeText(), "204");
  const TerminationInfo* info = GetTerminationInfo();
  EXPECT_EQ(info->exitCode, kExitRuntimeError);
  EXPECT_EQ(info->version, 1);
}

// Shows the lines, and raises data reference error 102 while the first traceback line is
// shown, as a failure during the unwinding would.
void RaiseDuringTheTraceback(const char* text, size_t length) {
  static bool raised = false;
  CaptureLine(text, length);
  // The flag is static and outlives a test, so the first line of a new report resets it.
  if (CapturedLines().size() == 1) raised = false;
  if (!raised && std::string(text, length).rfind("ZEP Service traceback", 0) == 0) {
    // Must be set before the raise: the nested report displays its lines through this same
    // function, and another traceback line would raise again.
    raised = true;
    RaiseRuntimeError(0x02A8);
  }
}

TEST_F(ErrorReportTest, AnErrorRaisedDuringTheReportJoinsTheTraceback) {
  EnterChain();
  SetMessageLineDisplay(RaiseDuringTheTraceback);
  EXPECT_EQ(RaiseAndCatch(0x04B0), kExitRuntimeError);
  ASSERT_EQ(Lines().size(), 4u);
  EXPECT_EQ(Lines()[2], "ZEP Service traceback at line 3/000120 in program SUB1.");
  // Shown at the return location of the next frame, MAIN's CALL; then the run ends.
  EXPECT_EQ(Lines()[3], "ZEP Service data reference error 102 at line 42 in program MAIN.");
  EXPECT_EQ(TheErrorFrameStack().Depth(), 0u);
}

TEST_F(ErrorReportTest, ReportWorksWithoutAnyProgram) {
  EXPECT_EQ(RaiseAndCatch(0x02A8), kExitRuntimeError);
  ASSERT_EQ(Lines().size(), 1u);
  // With no current program the location becomes a question mark and the name stays empty, but the
  // message is still shown.
  EXPECT_EQ(Lines()[0], "ZEP Service data reference error 102 at line ? in program .");
}

TEST_F(ErrorReportTest, OperatorTerminationEndsWith254) {
  EnterChain();
  EXPECT_EQ(RaiseAndCatch(0x00C8), kExitOperatorTermination);
  EXPECT_EQ(Lines()[0].rfind("ZEP Service operator requested termination at line 120+1", 0), 0u);
}

TEST_F(ErrorReportTest, InternalErrorRaisesTypeInternal) {
  try {
    RaiseInternalError(7);
    FAIL();
  } catch (const RuntimeThreadExit& exit) {
    EXPECT_EQ(exit.exitCode, kExitRuntimeError);
  }
  EXPECT_EQ(Lines().at(0), "ZEP Service internal error 7 at line ? in program .");
}

TEST_F(ErrorReportTest, LocationShowsSourceLineOrObjectOffset) {
  TheErrorFrameStack().SetCurrentProgram(&sub2_);
  // A source line is shown only if the program has line information, the line is not 0 and
  // kExecLineResumed is off. Otherwise the offset is shown in six digits, after the segment if
  // that is not 0: segment 4, offset 1234 gives 4/001234. Segment 255 or unknown object code gives
  // a question mark. The result is true only for a source line.
  struct Case {
    uint32_t flags;
    uint32_t line;
    uint16_t index;
    uint16_t segment;
    uint32_t offset;
    bool hasLines;
    bool codeKnown;
    const char* expected;
    bool sourceLine;
  } cases[] = {
      {0, 20, 0, 0, 0, true, true, "120", true},
      {0, 20, 2, 0, 0, true, true, "120+2", true},
      {kExecLineResumed, 20, 0, 0, 77, true, true, "000077", false},
      {0, 0, 0, 4, 1234, true, true, "4/001234", false},
      {0, 20, 0, 0, 5, false, true, "000005", false},
      {0, 20, 0, 255, 5, false, true, "?", false},
      {0, 20, 0, 0, 5, false, false, "?", false},
  };
  for (const Case& c : cases) {
    TheRsa().ExecFlags = c.flags;
    TheRsa().StatementLine = c.line;
    TheRsa().StatementIndex = c.index;
    TheRsa().CurrentSegment = c.segment;
    TheRsa().InstructionPointer = c.offset;
    sub2_.hasLineInfo = c.hasLines;
    sub2_.objectCodeKnown = c.codeKnown;
    EXPECT_EQ(SetLineInsertion(), c.sourceLine) << c.expected;
    EXPECT_STREQ(GetInsertionValue(3), c.expected);
  }
  // A saved location is shown once instead of the instruction pointer.
  sub2_.hasLineInfo = false;
  // The last row of the table left this false, which would give a question mark in place of an
  // offset.
  sub2_.objectCodeKnown = true;
  SetSavedErrorLocation(CodeLocation{0, 0, 2, 9});
  SetLineInsertion();
  EXPECT_STREQ(GetInsertionValue(3), "2/000009");
  // The saved location is used up, so this call falls back to segment 0 and offset 5, left in the
  // RSA by the last row.
  SetLineInsertion();
  EXPECT_STREQ(GetInsertionValue(3), "000005");
}

TEST_F(ErrorReportTest, FileIoErrorNamesTheFileAndEndsWith255) {
  EnterChain();
  // The slash in front makes 401 characters; its absence below shows that the path is cut at the
  // start and its end kept.
  const std::string longPath = "/" + std::string(400, 'p');
  try {
    ReportFileIoError(0x0135, "CUSTOMERS", longPath);
    FAIL();
  } catch (const RuntimeThreadExit& exit) {
    EXPECT_EQ(exit.exitCode, kExitInternalFailure);
  }
  // Message 22 with the last 319 characters of the path, shown in lines of at most 79.
  ASSERT_FALSE(Lines().empty());
  EXPECT_EQ(Lines()[0], "ZEP Service I/O error 35,01 on CUSTOMERS file");
  std::string rest;
  size_t i = 1;
  for (; i < Lines().size() && Lines()[i].rfind("ZEP Service I/O error at", 0) != 0; ++i) {
    rest += Lines()[i];
  }
  EXPECT_EQ(rest, std::string(319, 'p') + ".");
  // If the location message never came, the loop ran off the end, and indexing below would read
  // past the lines.
  ASSERT_LT(i, Lines().size());
  EXPECT_EQ(Lines()[i].rfind("ZEP Service I/O error at line 120+1 in program SUB2", 0), 0u);
  EXPECT_EQ(ErrorCodeText(), "35,01");
}

TEST_F(MessageTest, TerminationTextStopsTakingTextNear1023Characters) {
  const std::string chunk(1017, 'a');
  SaveTerminationText(chunk.data(), chunk.size());
  SaveTerminationText("bb", 2);  // 1017 < 1018: a line feed and both characters
  EXPECT_EQ(TerminationText().size(), 1020u);
  SaveTerminationText("cc", 2);  // full
  EXPECT_EQ(TerminationText().size(), 1020u);

  ResetRuntimeErrorState();
  const std::string most(1010, 'a');
  SaveTerminationText(most.data(), most.size());
  const std::string more(50, 'b');
  // Here the text itself is cut: 1010 characters, a line feed and 12 of the 50 make 1023.
  SaveTerminationText(more.data(), more.size());
  EXPECT_EQ(TerminationText().size(), 1023u);
}

TEST_F(ErrorReportTest, TracebackEntriesWalkOutwardAndStopAtTheFirstProgram) {
  EnterChain();
  const TracebackEntry* entry = GetTracebackEntry(1);
  EXPECT_STREQ(entry->programId, "SUB1");
  EXPECT_EQ(entry->entryNumber, 1u);
  EXPECT_EQ(entry->flags, 0);
  entry = GetTracebackEntry(2);
  EXPECT_STREQ(entry->programId, "MAIN");
  EXPECT_EQ(entry->flags, 0);
  // Asking beyond the chain returns the outermost program with its real entry number, 2. Only the
  // flag tells this from a direct request for entry 2.
  entry = GetTracebackEntry(5);
  EXPECT_STREQ(entry->programId, "MAIN");
  EXPECT_STREQ(entry->objectPath, "/app/main.cob");
  EXPECT_EQ(entry->entryNumber, 2u);
  EXPECT_EQ(entry->flags, kWalkStoppedAtFirst);

  const CallerInfo* caller = GetCallerInfo();
  EXPECT_STREQ(caller->programName, "SUB1");
  EXPECT_STREQ(caller->location, "3/000120");
  // SUB1 has no line information, so its location is an object offset and the flag says so.
  EXPECT_EQ(caller->flags, kCallerObjectLocation);
  // Unlike the error report, these lookups leave the running program and its position as they
  // were.
  EXPECT_EQ(TheErrorFrameStack().CurrentProgram(), &sub2_);  // state restored
  EXPECT_EQ(TheRsa().StatementLine, 20u);
}

TEST_F(MessageTest, ExternalMismatchDecodesTheBase40Name) {
  // "CUST-1" = C U S, T - 1 : words 3*1600+21*40+19 and 20*1600+38*40+28.
  const uint16_t words[] = {3 * 1600 + 21 * 40 + 19, 20 * 1600 + 38 * 40 + 28, 0, 5};
  uint8_t bytes[8];
  for (size_t i = 0; i < 4; ++i) {
    // Each word is stored high byte first, whatever the byte order of the machine: the first is
    // 5659, or 0x161B, and becomes 0x16, 0x1B.
    bytes[2 * i] = static_cast<uint8_t>(words[i] >> 8);
    bytes[2 * i + 1] = static_cast<uint8_t>(words[i] & 0xFF);
  }
  // The length counts words, not bytes: 4 for the 8 bytes. The mismatch comes back as a status
  // instead of ending the run by an exception.
  EXPECT_EQ(ReportExternalMismatch(2, bytes, 4), kStatusExternalMismatch);
  EXPECT_EQ(Lines().at(0), "COBOL EXTERNAL mismatch for file-name CUST-1.");
}

}  // namespace
}  // namespace zep::engine
