/*
 * Runs the interactive debugger at statement borders and program exits. The statement hook records
 * the position, counts steps and lets StopCheck test host requests, traps and breakpoints; a
 * reason to stop opens CommandLoop, which prompts, dispatches one-letter commands and returns when
 * the program is to go on. The state is one shared Debugger object, whose stop bits carry both the
 * reasons for a stop and the stepping asked for. Text goes to a linked debugger front end when
 * there is one, otherwise to the terminal through a reused request block. DbgInitialize must
 * prepare this state before the hook first stops.
 */
#include "engine/debugger/debugger.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/messages.h"
#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/debugger_flags.h"
#include "engine/debugger/dapo_link.h"
#include "engine/debugger/debugger_session.h"
#include "engine/debugger/link_transport.h"
#include "engine/interp/call.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/loader/program.h"
#include "engine/interp/opcode_numbers.h"
#include "engine/interp/opcodes_display.h"
#include "engine/terminal/lvio.h"

namespace zep::engine {

namespace {

using namespace DbgStop;

constexpr uint32_t kExecNoScreenBits = 0x2;  // ExecFlags bit that keeps the line's screen bits off
constexpr uint32_t kExecStopRunUnderWay = 0x0200;
constexpr uint32_t kExecErrorUnderWay = 0x0400;

// LvioReg Flags of the debugger's requests.
constexpr uint32_t kFlagsOutput = 0x2100;
constexpr uint32_t kFlagsEndOfLine = 0x402;
constexpr uint32_t kFlagsInput = 0x201406;
constexpr uint32_t kFlagsSetup = 0x30000000;
constexpr uint32_t kFlagStatement = 0x100000;
constexpr uint32_t kFlagAcceptStatement = 0x200000;

constexpr int kMsgCommandError = 44;
constexpr int kMsgIndexError = 45;
constexpr int kMsgLineUnknown = 46;
constexpr uint32_t kStatusOperator = 200;

constexpr size_t kProgramNameLength = 30;
constexpr uint32_t kLinkedLineWidth = 512;
constexpr uint32_t kTerminalLineWidth = 79;
constexpr uint32_t kMaxPositionLine = 131071;

// A breakpoint: line, statement and program, with its remaining pass count.
constexpr uint16_t kBreakOneTime = 0x20;
// Set when a breakpoint stops the program and cleared by the command loop, which lists marked
// breakpoints at a trap stop and removes those that are also one-time.
constexpr uint16_t kBreakReached = 0x40;
// Line, statement and program together identify a breakpoint; pass and flags are its changing
// state.
struct Breakpoint {
  uint32_t line = 0;
  uint8_t statement = 0;
  std::string program;  // 30 characters, blank-padded, upper case
  uint16_t pass = 1;
  uint16_t flags = 0;
};

struct Debugger {
  bool setUp = false;
  // Reasons for the current stop together with the step masks that DbgStatementHook compares with
  // each statement's own mask.
  uint32_t stop = 0;
  // Matching statements left in the step, counting the one that stops.
  uint32_t steps = 1;
  // Terminal line for debugger output; 0 means no fixed line.
  uint16_t displayLine = 0;
  uint32_t width = kTerminalLineWidth;
  // Prompt text under construction. Item commands share it through DbgLine.
  std::string line;
  LvioReg reg{};
  // The message ShowError writes for a failed command; reset to the general one before each
  // command.
  int message = kMsgCommandError;
  // True once the linked front end has been shown the present position, so that repeated prompts
  // do not send it again.
  bool positionMark = false;
  std::vector<Breakpoint> breakpoints;
  DbgInstrumentationHooks instrumentation;
};

Debugger& D() {
  static Debugger d;
  return d;
}

bool Linked() { return DapoLinked() && TheLinkTransport() != nullptr; }
bool DebuggerActive() { return (TheRsa().ExecFlags & kExecDebugger) != 0; }

// ---- The current position ----

LoadedProgram* HeaderProgram(ProgramEntry* entry) {
  // A contained program may have no loaded image of its own; the nearest enclosing one then
  // supplies the header.
  for (ProgramEntry* p = entry; p != nullptr; p = p->parent) {
    if (p->loaded != nullptr) return p->loaded;
  }
  return nullptr;
}

uint32_t LineBase() {
  LoadedProgram* loaded = HeaderProgram(DbgCurrentProgram());
  return loaded != nullptr ? loaded->lineBase : 0;
}

std::string ProgramName(ProgramEntry* entry) {
  if (entry == nullptr) return {};
  std::string name(entry->Name());
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  return name;
}

std::string PaddedName(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Cuts longer names as well as padding shorter ones, so stored and looked-up names have equal
  // length.
  name.resize(kProgramNameLength, ' ');
  return name;
}

bool LineUnknown() { return (TheRsa().ExecFlags & kExecStatementResumed) != 0; }

void AppendLocation(std::string& out, uint32_t line, unsigned statement) {
  out += std::to_string(line);
  if (statement != 0) out += "+" + std::to_string(statement);
}

void AppendMessage(std::string& out, int number) {
  uint32_t length = 0;
  const char* text = nullptr;
  // Drops values stored for an earlier message, so they cannot turn up in this one. If the fetch
  // fails, nothing is appended.
  ClearInsertionValues();
  if (FetchRunMessageOrError(number, 0, &length, &text) == 0 && text != nullptr) out.append(text, length);
}

// ---- Ending the run ----

[[noreturn]] void EndRun(uint32_t status) {
  // Deactivating first keeps the error exit that may follow from opening the command loop again.
  if (DebuggerActive()) DbgDeactivate();
  FatalRuntimeError(status);
}

// ---- Line output and input ----

void StartRequest(LvioReg& r) {
  // The request block is reused, so leftovers of the last request are cleared here. Flags and Line
  // are left for the caller to set.
  r.ColorFlags = 0;
  r.Column = 0;
  r.Length = 0;
  r.InputLength = 0;
  r.CursorOffset = 0;
}

// Sends one request; the dispatcher's status, or 200 for a break noticed after it.
uint32_t Request(LvioReg& r, void* data) {
  uint32_t result = 0;
  uint32_t status = LvioDispatch(kLvioDebuggerLine, data, &r, &result);
  // The statement flag goes out with the first request after a statement and is dropped here, so
  // later requests at the same stop go without it.
  r.Flags &= ~kFlagStatement;
  if (status == 0 && OsBreakRequested()) status = kStatusOperator;
  return status;
}

uint16_t ScreenLine() { return D().displayLine == 0 ? 255 : D().displayLine; }

// The line as one output line: 0, or the status of the failure.
uint32_t OutputText(std::string_view text) {
  Debugger& d = D();
  if (Linked()) {
    const int status = DapoDisplayText(text.data(), static_cast<uint32_t>(text.size()), 1);
    return status == 0 && !OsBreakRequested() ? 0 : kStatusOperator;
  }
  LvioReg& r = d.reg;
  StartRequest(r);
  // Keeps the setup and statement bits and replaces the others, which would still describe the
  // previous request.
  r.Flags = (r.Flags & (kFlagsSetup | kFlagStatement)) | kFlagsOutput;
  r.Line = ScreenLine();
  // Text beyond the width is cut on the terminal; a linked front end gets it whole. The copy gives
  // the dispatcher a buffer it may write to.
  std::string data(text.substr(0, d.width));
  r.Length = static_cast<uint16_t>(data.size());
  return Request(r, data.data());
}

uint32_t EndOfLine() {
  Debugger& d = D();
  if (Linked()) {
    const int status = DapoDisplayText(nullptr, 0, 0);
    return status == 0 && !OsBreakRequested() ? 0 : kStatusOperator;
  }
  // Without a fixed line there is no rest of the line to finish.
  if (d.displayLine == 0) return 0;
  LvioReg& r = d.reg;
  StartRequest(r);
  r.Flags = (r.Flags & (kFlagsSetup | kFlagStatement)) | kFlagsEndOfLine;
  r.Line = ScreenLine();
  r.Column = static_cast<uint16_t>(d.width);
  return Request(r, nullptr);
}

uint32_t WriteLineStatus(std::string_view text) {
  uint32_t status = OutputText(text);
  if (status == 0) status = EndOfLine();
  return status;
}

// Outputs the line buffer as the prompt and reads the command behind it into *command.
uint32_t ReadCommand(std::string* command) {
  Debugger& d = D();
  // Cutting the prompt to one less than the width leaves at least one position for input: at width
  // 79, a prompt of 20 leaves 59, and one of 100 is cut to 78 and leaves 1.
  const std::string prompt = d.line.substr(0, d.width - 1);
  const uint32_t room = d.width - static_cast<uint32_t>(prompt.size());
  std::string field(room, ' ');
  if (Linked()) {
    if (DapoDisplayText(prompt.data(), static_cast<uint32_t>(prompt.size()), 1) != 0) return kStatusOperator;
    uint32_t length = room;
    if (DapoAcceptText(nullptr, 0, field.data(), &length, room) != 0 || OsBreakRequested()) return kStatusOperator;
    field.resize(length);
    command->assign(field);
    return 0;
  }
  if (const uint32_t status = OutputText(prompt); status != 0) return status;
  LvioReg& r = d.reg;
  StartRequest(r);
  r.Flags = (r.Flags & (kFlagsSetup | kFlagStatement)) | kFlagsInput;
  r.PromptChar = ' ';
  r.Line = ScreenLine();
  r.Length = static_cast<uint16_t>(room);
  uint32_t status = Request(r, field.data());
  if (status != 0) return status;
  // The reported length is held to the size of the field, since it is used below as a position in
  // it.
  const size_t typed = std::min<size_t>(r.InputLength, room);
  // Without the input flag the same block becomes an output request for the write below.
  r.Flags &= ~kLvioFlagInput;
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(typed), field.end(), ' ');
  // The field is written once more, as typed.
  r.Length = static_cast<uint16_t>(room);
  status = Request(r, field.data());
  r.Flags &= ~kFlagAcceptStatement;
  if (status != 0) return status;
  command->assign(field, 0, typed);
  return 0;
}

// ---- Position reports ----

ProgramEntry* Outermost(ProgramEntry* entry) {
  while (entry != nullptr && entry->parent != nullptr && entry->Has(kEntryContained)) entry = entry->parent;
  return entry;
}

// 0 when reported (or nothing to report), else -1.
int ReportPosition() {
  Debugger& d = D();
  // A position already sent, or a line that is not known, counts as success because nothing needs
  // sending.
  if (d.positionMark || LineUnknown()) return 0;
  ProgramEntry* current = DbgCurrentProgram();
  if (current == nullptr || HeaderProgram(current) == nullptr) return -1;
  // Added in 64 bits, so a large base cannot wrap round and slip under the limit.
  const uint64_t line = uint64_t{LineBase()} + TheRsa().StatementLine;
  if (line > kMaxPositionLine) return -1;
  const std::string name = ProgramName(Outermost(current));
  return DapoShowPosition(name.data(), static_cast<uint32_t>(name.size()), static_cast<uint32_t>(line),
                          TheRsa().StatementIndex, 0) == 0
             ? 0
             : -1;
}

// ---- Resuming ----

void Resume() {
  Debugger& d = D();
  DbgResetItemOffset();
  if (Linked()) {
    // The next stop is then reported afresh, even if it falls on the same line.
    d.positionMark = false;
    if (DapoEnterDebugger(0) != 0) EndRun(kStatusOperator);
  }
  ProgramEntry* current = DbgCurrentProgram();
  // At a stop for an exit, or after a refused resume position, leaving the main program also ends
  // debugging.
  if ((d.stop & (kErrorExit | kStopRun | kBadResume)) && DebuggerActive() && current != nullptr &&
      current->Has(kEntryMainProgram)) {
    DbgDeactivate();
  }
}

// ---- The command line ----

struct Scan {
  std::string_view text;
  size_t at = 0;
  bool AtEnd() const { return at >= text.size(); }
  // Returns upper case, so command letters and program names may be typed in either case; the end
  // of the text reads as a null character.
  char Peek() const { return AtEnd() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(text[at]))); }
  void SkipBlanks() {
    while (!AtEnd() && text[at] == ' ') ++at;
  }
  bool OnlyBlanksLeft() {
    // Looks ahead with a copy of the position, so the scan does not move.
    size_t probe = at;
    while (probe < text.size() && text[probe] == ' ') ++probe;
    return probe >= text.size();
  }
};

// A decimal number ended by one of the stop characters or the end of the line; blanks inside
// are skipped. False on any other character, or when no digit was read.
bool ReadNumber(Scan& s, const char* stops, uint64_t maximum, uint64_t* value) {
  uint64_t v = 0;
  bool any = false;
  while (!s.AtEnd()) {
    const char c = s.Peek();
    // Skipping blanks between digits means that "1 2" is read as 12.
    if (c == ' ') {
      ++s.at;
      continue;
    }
    // The stop character stays unread, so the caller can see which one ended the number.
    if (std::strchr(stops, c) != nullptr) break;
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps v from overflowing: the largest maximum passed is UINT32_MAX,
    // and ten times that still fits 64 bits.
    if (v > maximum) return false;
    any = true;
    ++s.at;
  }
  *value = v;
  return any;
}

struct Location {
  uint32_t line = 0;
  uint8_t statement = 0;
  std::string program;  // padded
  uint16_t count = 1;
};

// line[+statement][,[program-name][,count]]
bool ReadLocation(Scan& s, Location* location) {
  uint64_t v = 0;
  if (!ReadNumber(s, ",+", UINT32_MAX, &v)) return false;
  location->line = static_cast<uint32_t>(v);
  if (s.Peek() == '+') {
    ++s.at;
    if (!ReadNumber(s, ",", 255, &v)) return false;
    location->statement = static_cast<uint8_t>(v);
  }
  std::string name;
  if (s.Peek() == ',') {
    ++s.at;
    s.SkipBlanks();
    while (!s.AtEnd() && s.Peek() != ',') {
      // Characters past the thirtieth are read but not kept.
      if (name.size() < kProgramNameLength) name.push_back(s.Peek());
      ++s.at;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (s.Peek() == ',') {
      ++s.at;
      if (!ReadNumber(s, "", 65535, &v)) return false;
      location->count = static_cast<uint16_t>(v);
    }
  }
  if (!s.AtEnd()) return false;
  location->program = PaddedName(name.empty() ? ProgramName(DbgCurrentProgram()) : name);
  return true;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The pointer leads into the breakpoint vector and is good only until a breakpoint is added or
// removed.
Breakpoint* FindBreakpoint(uint32_t line, uint8_t statement, const std::string& program) {
  for (Breakpoint& b : D().breakpoints) {
    if (b.line == line && b.statement == statement && SameName(b.program, program)) return &b;
  }
  return nullptr;
}

void SetBreakpoint(const Location& at, bool oneTime) {
  // Setting a place a second time renews its pass count instead of adding another entry.
  Breakpoint* b = FindBreakpoint(at.line, at.statement, at.program);
  if (b == nullptr) {
    D().breakpoints.push_back(Breakpoint{at.line, at.statement, at.program, at.count, 0});
    // Taken after the insertion, which may move the vector's storage.
    b = &D().breakpoints.back();
  }
  b->pass = at.count;
  if (oneTime) b->flags |= kBreakOneTime;
}

std::string BreakpointText(const Breakpoint& b) {
  std::string text;
  AppendLocation(text, b.line, b.statement);
  std::string name = b.program;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  text += " " + name + " " + std::to_string(b.pass);
  return text;
}

void WriteOrEnd(std::string_view text) {
  if (const uint32_t status = WriteLineStatus(text); status != 0) EndRun(status);
}

// ---- Commands ----

int CommandA(Scan& s) {
  // A bare A resumes; with a location it first sets a breakpoint that the command loop removes
  // once it has been reached.
  if (s.OnlyBlanksLeft()) return kDbgResume;
  Location at;
  if (!ReadLocation(s, &at)) return kDbgFailed;
  SetBreakpoint(at, true);
  return kDbgResume;
}

int CommandB(Scan& s) {
  // A bare B lists the breakpoints; otherwise it sets one and stays at the prompt.
  if (s.OnlyBlanksLeft()) {
    for (const Breakpoint& b : D().breakpoints) WriteOrEnd(BreakpointText(b));
    return kDbgStay;
  }
  Location at;
  if (!ReadLocation(s, &at)) return kDbgFailed;
  SetBreakpoint(at, false);
  return kDbgStay;
}

int CommandC(Scan& s) {
  auto& list = D().breakpoints;
  // A bare C clears the whole list, while a location that matches no breakpoint is an error.
  if (s.OnlyBlanksLeft()) {
    list.clear();
    return kDbgStay;
  }
  Location at;
  if (!ReadLocation(s, &at)) return kDbgFailed;
  Breakpoint* b = FindBreakpoint(at.line, at.statement, at.program);
  if (b == nullptr) return kDbgFailed;
  // The distance from the start of the storage turns the found pointer into an iterator.
  list.erase(list.begin() + (b - list.data()));
  return kDbgStay;
}

int CommandD(Scan& s) { return DbgCommandDisplay(s.text, s.at); }
int CommandM(Scan& s) { return DbgCommandModify(s.text, s.at); }
int CommandT(Scan& s) { return DbgCommandTrap(s.text, s.at); }
int CommandU(Scan& s) { return DbgCommandUntrap(s.text, s.at); }

int CommandE(Scan&) {
  DbgDeactivate();
  return kDbgResume;
}

int CommandL(Scan& s) {
  uint64_t n = 0;
  if (!ReadNumber(s, "", 255, &n)) return kDbgFailed;
  // On a link the number is checked but has no effect.
  if (!Linked()) D().displayLine = static_cast<uint16_t>(n);
  return kDbgStay;
}

int CommandQ(Scan&) {
  Debugger& d = D();
  if (DebuggerActive()) DbgDeactivate();
  // Returning to the program is enough here, as at an exit stop the run is already ending; from an
  // ordinary stop StopRun has to end it.
  if (d.stop & (kErrorExit | kStopRun | kBadResume)) return kDbgResume;
  if (Linked() && DapoEnterDebugger(0) != 0) FatalRuntimeError(kStatusOperator);
  StopRun();
}

bool IsStatementOpcode(uint8_t opcode) {
  return (opcode >= Opcode::kLineP16 && opcode <= Opcode::kLineIdx16) || opcode == Opcode::kWide;
}

int CommandR(Scan& s) {
  Debugger& d = D();
  // A bare R goes on from the present position, which is refused while kBadResume says that it
  // does not begin a statement.
  if (s.OnlyBlanksLeft()) return (d.stop & kBadResume) ? kDbgFailed : kDbgResume;
  auto refuse = [&] {
    if (Linked() && DapoEnterDebugger(0) != 0) EndRun(kStatusOperator);
    return kDbgFailed;
  };
  uint64_t first = 0;
  // "3/100" means segment 3, offset 100. A lone "100" is an offset with segment 0, which the test
  // further down takes as the present segment if that one is resident.
  if (!ReadNumber(s, "/", 0xFFFFFF, &first)) return refuse();
  uint64_t segment = 0;
  uint64_t offset = first;
  if (s.Peek() == '/') {
    ++s.at;
    segment = first;
    if (segment > 127 || !ReadNumber(s, "", 0xFFFFFF, &offset)) return refuse();
  }
  // A stop at an exit (SR, ER) cannot resume elsewhere; a failed R before can.
  if (!s.AtEnd() || (d.stop & (kErrorExit | kStopRun))) return refuse();
  ExecContext& x = TheExecContext();
  Rsa& rsa = TheRsa();
  if (segment != 0 && segment > x.segmentCount) return refuse();
  const bool current = segment == rsa.CurrentSegment || (segment == 0 && IsResidentSegment(rsa.CurrentSegment));
  if (current) {
    if (offset >= rsa.CodeSize) return refuse();
  } else {
    // CodeSize belongs to the segment in place, so the change must come before the offset can be
    // tested against it.
    ChangeSegment(static_cast<uint32_t>(segment << kSegmentShift | offset), 0);
    if (offset >= rsa.CodeSize) return refuse();
  }
  rsa.InstructionPointer = static_cast<uint32_t>(offset);
  if (!IsStatementOpcode(rsa.CodeBase[offset])) {
    // The instruction pointer has already been moved, so this bit makes a bare R fail instead of
    // running from the middle of an instruction.
    d.stop |= kBadResume;
    return kDbgFailed;
  }
  d.stop &= ~kBadResume;
  // The stored line belongs to the old position; with this flag set, LineUnknown makes prompts
  // show a message instead.
  rsa.ExecFlags |= kExecStatementResumed;
  return kDbgResume;
}

int CommandS(Scan& s) {
  Debugger& d = D();
  s.SkipBlanks();
  // A following P or S narrows the step to statements whose mask has that bit; a plain S takes
  // kStepAll.
  uint32_t mask = kStepAll;
  if (s.Peek() == 'P') {
    mask = kStepP;
    ++s.at;
  } else if (s.Peek() == 'S') {
    mask = kStepX;
    ++s.at;
  }
  uint64_t n = 0;
  if (!s.OnlyBlanksLeft() && !ReadNumber(s, "", 65535, &n)) return kDbgFailed;
  // A missing count and a count of 0 both mean one step.
  d.steps = n == 0 ? 1 : static_cast<uint32_t>(n);
  d.stop |= mask;
  return kDbgResume;
}

int CommandV(Scan& s) {
  Debugger& d = D();
  if (!Linked()) return kDbgFailed;
  if (s.OnlyBlanksLeft()) {
    // Clearing the mark makes the command loop show the stopped position again before its next
    // prompt, for instance after V with a location has shown another place.
    d.positionMark = false;
    return kDbgStay;
  }
  Location at;
  if (!ReadLocation(s, &at)) return kDbgFailed;
  std::string name = at.program;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return DapoShowPosition(name.data(), static_cast<uint32_t>(name.size()), at.line, at.statement, 1) == 0 ? kDbgStay
                                                                                                          : kDbgFailed;
}

struct CommandRow {
  char letter;
  int (*handler)(Scan&);
};
// Handlers answer kDbgResume to leave the loop or kDbgStay to prompt again; any other result shows
// the current message. A letter not in this table fails in the same way.
constexpr CommandRow kCommands[] = {{'A', CommandA}, {'B', CommandB}, {'C', CommandC}, {'D', CommandD}, {'E', CommandE},
                                    {'L', CommandL}, {'M', CommandM}, {'Q', CommandQ}, {'R', CommandR}, {'S', CommandS},
                                    {'T', CommandT}, {'U', CommandU}, {'V', CommandV}};

void ShowError() {
  Debugger& d = D();
  // For an index error the text already in the line is kept and the message follows it.
  if (d.message != kMsgIndexError) d.line.clear();
  AppendMessage(d.line, d.message);
  if (WriteLineStatus(d.line) != 0) EndRun(0);
  d.line.clear();
}

// ---- The command loop ----

void CommandLoop() {
  Debugger& d = D();
  d.line.clear();
  if (d.stop & kTrap) {
    // Traps and reached breakpoints are listed before their marks are cleared below, or the list
    // would come out empty.
    DbgListTraps(true);
    for (const Breakpoint& b : d.breakpoints) {
      if (b.flags & kBreakReached) WriteOrEnd(BreakpointText(b));
    }
    d.line = "DT ";
  }
  if (d.stop & kBreakpoint) d.line += "BP ";
  if (d.stop & kStepDone) d.line += "ST ";
  if (d.stop & kStopRun) d.line += "SR ";
  if (d.stop & kErrorExit) d.line += "ER ";
  if ((d.stop & kHostBreak) && !(d.stop & 0x0F8)) d.line += "BF ";
  d.steps = 1;
  DbgClearTrapMarks();
  auto& list = d.breakpoints;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const Breakpoint& b) { return (b.flags & kBreakOneTime) && (b.flags & kBreakReached); }),
             list.end());
  // The remaining marks are dropped, so the next stop lists just what it reached itself.
  for (Breakpoint& b : list) b.flags &= ~kBreakReached;

  for (;;) {
    // A break left pending would make the next output report status 200 and so end the run.
    OsClearBreak();
    if (Linked() && !d.positionMark) {
      if (ReportPosition() != 0) EndRun(kStatusOperator);
      d.positionMark = true;
    }
    if (LineUnknown()) {
      AppendMessage(d.line, kMsgLineUnknown);
    } else {
      AppendLocation(d.line, LineBase() + TheRsa().StatementLine, TheRsa().StatementIndex);
    }
    d.line += " " + ProgramName(DbgCurrentProgram()) + " C? ";
    std::string command;
    if (const uint32_t status = ReadCommand(&command); status != 0) EndRun(status);
    Scan s{command, 0};
    s.SkipBlanks();
    // An empty command line prompts again and changes nothing.
    if (s.AtEnd()) {
      d.line.clear();
      continue;
    }
    {
      // Reasons for an ordinary stop are spent once a command is given; the exit and bad-resume
      // bits stay because Q, R and Resume still test them.
      d.stop &= kErrorExit | kStopRun | kBadResume;
      d.message = kMsgCommandError;
      const char letter = s.Peek();
      ++s.at;
      int result = kDbgFailed;
      for (const CommandRow& row : kCommands) {
        if (row.letter == letter) {
          d.line.clear();
          result = row.handler(s);
          break;
        }
      }
      if (result == kDbgResume) {
        Resume();
        return;
      }
      if (result != kDbgStay) ShowError();
    }
    d.stop &= 0x1C7;
    if (d.stop & (kStepX | kStepP | kStepAll)) {
      Resume();
      return;
    }
    d.line.clear();
  }
}

void StopCheck() {
  Debugger& d = D();
  // The host's request of a stop, made from its own thread, is taken here.
  d.stop |= DebuggerFlagWord().exchange(0, std::memory_order_relaxed) & kDebugStopAtNextStatement;
  // Traps are tested before breakpoints and do not cut the check short, so one stop can report
  // both.
  if (DbgCheckTraps()) d.stop |= kTrap;
  const uint32_t line = LineBase() + TheRsa().StatementLine;
  const std::string program = PaddedName(ProgramName(DbgCurrentProgram()));
  if (Breakpoint* b = FindBreakpoint(line, static_cast<uint8_t>(TheRsa().StatementIndex), program)) {
    // The count tells at which pass to stop. With 3, the first pass leaves 2 and the second leaves
    // 1, both without stopping; the third leaves 0 and stops. From then on the 0 stops at each
    // pass.
    const uint16_t c = b->pass;
    bool stops = true;
    if (c != 0) {
      b->pass = static_cast<uint16_t>(c - 1);
      if (c != 1) stops = false;
    }
    if (stops) {
      d.stop |= kBreakpoint;
      b->flags |= kBreakReached;
    }
  }
  if (d.stop & (kStepDone | kTrap | kBreakpoint | kHostBreak)) CommandLoop();
}

void ExitCheck(uint32_t reason) {
  Rsa& rsa = TheRsa();
  if ((rsa.ExecFlags & (kExecDebugger | kExecInstrumentation)) == 0) return;
  D().stop |= reason;
  // The flag is cleared after the flush, so a second exit notice does not flush again.
  if (rsa.ExecFlags & kExecInstrumentation) {
    if (D().instrumentation.flush != nullptr) D().instrumentation.flush();
    rsa.ExecFlags &= ~kExecInstrumentation;
  }
  ProgramEntry* current = DbgCurrentProgram();
  if (DebuggerActive() && current != nullptr && current->loaded != nullptr) CommandLoop();
}

// A program is left: with STOP RUN under way the debugger stops there, and so it does during
// an error report.
void ProgramLeft() {
  const uint32_t flags = TheRsa().ExecFlags;
  // Tested first, so an error during STOP RUN is reported as an error exit.
  if (flags & kExecErrorUnderWay) {
    DbgNotifyErrorExit();
  } else if (flags & kExecStopRunUnderWay) {
    DbgNotifyProgramExit();
  }
}

}  // namespace

// ---- What the item commands share ----

std::string& DbgLine() { return D().line; }
uint32_t DbgLineWidth() { return D().width; }
void DbgSetMessage(int number) { D().message = number; }
bool DbgWriteLine(std::string_view text) { return WriteLineStatus(text) == 0; }
void DbgEndRunAfterOutput() { EndRun(kStatusOperator); }
ProgramEntry* DbgCurrentProgram() { return TheRunUnit().current; }

// ---- Entry points ----

void DbgInitialize() {
  Debugger& d = D();
  ClearLvioReg(d.reg);
  if (!(TheRsa().ExecFlags & kExecNoScreenBits)) d.reg.Flags |= kFlagsSetup;
  d.line.clear();
  DbgResetItemOffset();
  // Asks for a single step, so the first statement that matches the mask stops and prompts.
  d.stop = kStepAll;
  d.steps = 1;
  const LinkTransport* t = TheLinkTransport();
  // The link is tested first, which also guarantees that t is not null when it is used.
  d.width = Linked() && t->HostSink() ? kLinkedLineWidth : kTerminalLineWidth;
  d.displayLine = Linked() ? 1 : 0;
  d.positionMark = false;
  d.setUp = true;
}

void DbgStatementHook(unsigned stepMask, char kindLetter, uint32_t line, unsigned statement) {
  Rsa& rsa = TheRsa();
  // Stored before anything else, because the position reports, StopCheck and the prompt read the
  // line and statement from here.
  rsa.StatementLine = line;
  rsa.StatementIndex = static_cast<uint16_t>(statement & 0xFF);
  Debugger& d = D();
  if ((rsa.ExecFlags & kExecInstrumentation) && d.instrumentation.statement != nullptr) {
    d.instrumentation.statement(kindLetter);
  }
  if (!DebuggerActive()) return;
  d.reg.Flags |= kFlagStatement;
  // A statement outside the step does not use up the count, but traps, breakpoints and host
  // requests can still stop at it.
  if ((stepMask & d.stop) == 0) {
    StopCheck();
    return;
  }
  // With 3 steps, the first two matching statements each write a "TR" line and lower the count to
  // 2 and then 1; the third ends the step and stops.
  if (d.steps >= 2) {
    --d.steps;
    OsClearBreak();
    if (Linked()) {
      // Each traced statement is a new position, so the mark is dropped to let the report go out.
      d.positionMark = false;
      if (ReportPosition() != 0) EndRun(kStatusOperator);
    }
    std::string text = "TR ";
    if (LineUnknown()) {
      AppendMessage(text, kMsgLineUnknown);
    } else {
      AppendLocation(text, LineBase() + line, statement & 0xFF);
    }
    text += " " + ProgramName(DbgCurrentProgram());
    // A break or failed write during tracing ends the step and leads to a prompt instead of ending
    // the run.
    if (WriteLineStatus(text) != 0) d.stop |= kStepDone;
  } else {
    d.steps = 0;
    d.stop |= kStepDone;
  }
  StopCheck();
}

void DbgNotifyProgramExit() { ExitCheck(kStopRun); }
void DbgNotifyErrorExit() { ExitCheck(kErrorExit); }

void DbgDeactivate() {
  Debugger& d = D();
  // Cleared before SelectOpcodeTable, so that the choice of table can take account of it;
  // DbgEnterFromTerminal sets the flag in the same order.
  TheRsa().ExecFlags &= ~kExecDebugger;
  d.breakpoints.clear();
  d.breakpoints.shrink_to_fit();
  DbgFreeItemState();
  SelectOpcodeTable();
}

void DbgEndOfRun() {
  Debugger& d = D();
  // Releases the memory and resets the stop state; unlike DbgDeactivate, it leaves the execution
  // flags and the opcode table alone.
  d.breakpoints.clear();
  d.breakpoints.shrink_to_fit();
  d.line.clear();
  d.line.shrink_to_fit();
  d.stop = 0;
  d.setUp = false;
  DbgFreeItemState();
}

void DbgEnterFromTerminal() {
  TheRsa().ExecFlags |= kExecDebugger;
  SelectOpcodeTable();
  DbgInitialize();
}

void InstallDebuggerHooks() {
  // Connects the debugger to the interpreter: statements, a terminal request to start debugging
  // and the leaving of a program each get their own entry.
  SetStatementHook(DbgStatementHook);
  SetTerminalDebuggerRequestHook(DbgEnterFromTerminal);
  SetProgramLeaveHook(ProgramLeft);
}

// Either hook may be null; the callers here test before calling.
void SetDbgInstrumentationHooks(const DbgInstrumentationHooks& hooks) { D().instrumentation = hooks; }

uint32_t DbgStopReasons() { return D().stop; }
uint32_t DbgStepCount() { return D().steps; }

}  // namespace zep::engine
