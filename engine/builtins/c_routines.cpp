// The C$ routines: the caller's arguments and caller, user memory and compiled patterns,
// messages, the last file operation, environment and registry synonyms, code pages, bit
// operations, the century, the secure hash, waits, the development mode and the crash tests.
#include "engine/builtins/c_routines.h"

#include <pthread.h>
#include <setjmp.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/base/charsets.h"
#include "engine/base/memory_cells.h"
#include "engine/base/messages.h"
#include "engine/base/os_services.h"
#include "engine/base/sha1.h"
#include "engine/builtins/bridge.h"
#include "engine/builtins/c_file.h"
#include "engine/builtins/info_routines.h"
#include "engine/builtins/routine_library.h"
#include "engine/core/rsa.h"
#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/os/file_settings.h"
#include "engine/interp/arguments.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/opcodes_file.h"
#include "engine/interp/run_unit.h"

namespace zep::engine {

namespace {

using Args = CobolDescriptor*;

// Marks a list header as an ordinary user block; the list head carries kListHeadFlag instead.
constexpr uint16_t kUserBlockFlag = 2;
// An exclusive limit: a request of this size or more leaves the program's pointer null. It also
// leaves room to add the list header to the size in 32 bits without wrapping.
constexpr uint32_t kMaxUserBlock = 0x7FFFFFDB;
// Passed to ALLOCATE_MEMORY to tell the two sources of user blocks apart. Both kinds go into one
// list and are freed the same way.
constexpr uintptr_t kOwnerMemoryAllocate = 27;
constexpr uintptr_t kOwnerCompilePattern = 29;
// The error C$COMPILEPATTERN reports when the text compiled but no user block could be had for the
// result.
constexpr int kPatternMemoryError = 7;
// The longest wait C$DELAY accepts. In milliseconds it is 2,073,600,000, which still fits the
// 32-bit count given to OsDelay.
constexpr double kMaxDelaySeconds = 2073600.0;

// Null until SetPatternCompiler is called. CompilePatternRoutine calls it without a test, relying
// on CRoutineTable to withhold that routine's row while this is null.
PatternCompiler patternCompiler = nullptr;
// The members are tested for null before use, so without these services C$SETSYN does nothing and
// C$GETSYN answers spaces.
SynonymServices synonyms;

// ---- Common checks ----

// The direct pattern's start: the routine's view of its arguments and the count check.
bool Enter(const char* name, uint16_t count, Args args, int minimum, int maximum) {
  EnterRoutine(name, count, args);
  return CheckArgumentCount(minimum, maximum);
}

// Callers ask about positions past the count, such as index 2 of a two-argument C$GETENV, so a
// position that was not passed has to answer false before its descriptor is looked at.
bool Given(uint16_t count, Args args, unsigned i) { return ArgumentGiven(count, args, i); }

uint8_t* Bytes(const CobolDescriptor& d) { return static_cast<uint8_t*>(d.address); }

// The length must equal one of the listed values; a longer item is refused too. C$CARG and C$DARG
// rely on this because the length they pass on tells FillArgumentDescription how much it may
// write.
bool NonnumericOfLength(const CobolDescriptor& d, std::initializer_list<uint32_t> lengths) {
  if (!IsNonnumericArgument(d)) return false;
  for (uint32_t l : lengths) {
    if (d.length == l) return true;
  }
  return false;
}

// Copies a text into an item, cut to its length, the rest spaces.
void StoreText(const CobolDescriptor& d, const char* text, size_t n) {
  if (d.address == nullptr) return;
  // "ABCDEF" goes into a 4-byte item as "ABCD" and into an 8-byte item with two spaces after it.
  // An empty text therefore clears the item to spaces, which several routines use to reset their
  // results.
  const size_t copied = std::min<size_t>(n, d.length);
  std::memcpy(d.address, text, copied);
  std::memset(Bytes(d) + copied, ' ', d.length - copied);
}
void StoreText(const CobolDescriptor& d, const std::string& text) { StoreText(d, text.data(), text.size()); }

// The argument block with which the caller (the program that executed the CALL) was called.
ArgumentList* CallersOwnArguments() {
  // The current block belongs to the CALL of the C$ routine itself, so the block before it in the
  // chain is the one the calling program received. Null means there is no such block, and the
  // callers handle that.
  const ArgumentList* current = TheRsa().Arguments;
  return current != nullptr ? current->previous : nullptr;
}

const CobolDescriptor& OmittedDescriptor() {
  // Static, so that the reference stays valid after the return. It is what C$CARG and C$DARG
  // describe when they find no matching entry.
  static const CobolDescriptor omitted{nullptr, 0, kOmittedWorkCode, 0, 0, nullptr};
  return omitted;
}

// Entry n of an argument block: 0 the giving item, 1 to count the arguments.
const CobolDescriptor* BlockEntry(const ArgumentList* list, int32_t n) {
  // C$DARG and C$PARG pass a number straight from the program, so the range is checked here. With
  // a count of 2 the valid entries are 0, 1 and 2: the giving item, arguments[0] and arguments[1].
  if (list == nullptr || n < 0 || n > list->count) return nullptr;
  return n == 0 ? &list->returning : &list->arguments[n - 1];
}

// ---- Argument inquiry ----

int32_t Narg(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 1) || !IsNumericArgument(args[0])) return FailRoutine();
  const ArgumentList* own = CallersOwnArguments();
  // A program that has no argument block of its own gets 0, not a failure.
  IntegerToArgument(args[0], own != nullptr ? own->count : 0);
  return 0;
}

// Looks through the caller's own argument block for an entry that starts at the second argument's
// address, then reports Y or N and a description. The search begins with the giving item and stops
// at the first match. Lengths are not compared, so a group and its first field count as the same
// item.
int32_t Carg(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 3, 3) || args[0].length != 1 || !NonnumericOfLength(args[2], {10, 34, 58})) {
    return FailRoutine();
  }
  const ArgumentList* own = CallersOwnArguments();
  const CobolDescriptor* found = nullptr;
  for (int32_t n = 0; own != nullptr && n <= own->count && found == nullptr; ++n) {
    const CobolDescriptor* e = BlockEntry(own, n);
    if (e->address == args[1].address) found = e;
  }
  if (args[0].address != nullptr) *Bytes(args[0]) = found != nullptr ? 'Y' : 'N';
  // The description is written whether or not a match was found; without one it describes an
  // omitted argument, so nothing of an earlier call stays in the item.
  FillArgumentDescription(Bytes(args[2]), args[2].length, found != nullptr ? *found : OmittedDescriptor());
  return 0;
}

int32_t Darg(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 2, 2) || !IsNumericArgument(args[0]) || !NonnumericOfLength(args[1], {10, 34, 58})) {
    return FailRoutine();
  }
  // A number outside the caller's arguments is not an error: BlockEntry gives null and the program
  // receives the description of an omitted argument.
  const CobolDescriptor* e = BlockEntry(CallersOwnArguments(), ArgumentToInteger(args[0]));
  FillArgumentDescription(Bytes(args[1]), args[1].length, e != nullptr ? *e : OmittedDescriptor());
  return 0;
}

int32_t Parg(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 2, 2) || !IsNumericArgument(args[0]) || !IsPointerArgument(args[1])) {
    return FailRoutine();
  }
  // The pointer is nulled before the lookup, so a number out of range leaves a null pointer and
  // not the item's previous value.
  StorePointerValue(nullptr, 0, args[1].address);
  const CobolDescriptor* e = BlockEntry(CallersOwnArguments(), ArgumentToInteger(args[0]));
  if (e != nullptr) StorePointerValue(e->address, e->length, args[1].address);
  return 0;
}

// Tells the calling program who called it, with the line and statement of that CALL. It goes up
// two levels: the current block names the program that called this routine, and that program's own
// block names its caller.
int32_t Wru(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 3, 3) || !NonnumericOfLength(args[0], {30}) || !IsNumericArgument(args[1]) ||
      !IsNumericArgument(args[2])) {
    return FailRoutine();
  }
  const ArgumentList* current = TheRsa().Arguments;
  const ProgramEntry* caller = current != nullptr ? current->caller : nullptr;
  // Thirty question marks with line and statement 0 are the answer when the caller is not the main
  // program and its own caller cannot be found.
  std::string who(30, '?');
  int32_t line = 0, statement = 0;
  if (caller != nullptr && caller->Has(kEntryMainProgram)) {
    // The main program has no COBOL caller to name, so a fixed name is given, six characters and
    // 24 spaces to fill the 30-byte item, and the numbers stay 0.
    who = "KVEXEC" + std::string(24, ' ');
  } else if (const ArgumentList* own = CallersOwnArguments(); own != nullptr && own->caller != nullptr) {
    const ProgramEntry* calling = own->caller;
    std::string_view n = calling->Name();
    who = std::string(n.substr(0, 30));
    who.resize(30, ' ');
    line = static_cast<int32_t>(own->statementLine + (calling->loaded != nullptr ? calling->loaded->lineBase : 0));
    statement = own->statementIndex;
  }
  std::memcpy(args[0].address, who.data(), 30);
  IntegerToArgument(args[1], line);
  IntegerToArgument(args[2], statement);
  return 0;
}

// ---- User memory ----

ListItem& UserMemoryHead() {
  // The head of a circular list, linked to itself at first. The list is empty when head.next is
  // the head again, and the loops over it end on that test.
  static ListItem head{&head, &head, kListHeadFlag};
  return head;
}

// Gets a block with a ListItem header in front and returns the address just past the header. That
// address is what programs hold, so C$MEMORYDEALLOCATE finds a block by comparing it with item +
// 1. Returns null if the allocation fails, and the list is then unchanged.
uint8_t* AllocateUserBlock(uint32_t size, uintptr_t owner) {
  ListItem* block = nullptr;
  if (ALLOCATE_MEMORY(&block, static_cast<uint32_t>(sizeof(ListItem)) + size, owner) != 0 || block == nullptr) {
    return nullptr;
  }
  block->flags = kUserBlockFlag;
  ListInsertAfter(&UserMemoryHead(), block);
  auto* data = reinterpret_cast<uint8_t*>(block + 1);
  // The program sees fresh memory as spaces; the header before it is not touched.
  std::memset(data, ' ', size);
  return data;
}

int32_t MemoryAllocate(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 2, 2) || !IsPointerArgument(args[0]) || !IsNumericArgument(args[1])) {
    return FailRoutine();
  }
  // Nulled first, so that a size of zero or less, one at the limit or above, or a failed
  // allocation all leave a null pointer. The routine returns 0 in those cases as well, so the
  // program has to test the pointer.
  StorePointerValue(nullptr, 0, args[0].address);
  const int32_t size = ArgumentToInteger(args[1]);
  if (size > 0 && static_cast<uint32_t>(size) < kMaxUserBlock) {
    if (uint8_t* data = AllocateUserBlock(static_cast<uint32_t>(size), kOwnerMemoryAllocate)) {
      StorePointerValue(data, static_cast<uint32_t>(size), args[0].address);
    }
  }
  return 0;
}

int32_t MemoryDeallocate(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 1) || !IsPointerArgument(args[0])) return FailRoutine();
  const PointerValue p = ReadPointerItem(args[0].address);
  // Freeing a null pointer is accepted and does nothing, so a second call with the same pointer
  // item is harmless once the first has cleared it.
  if (p.base == 0) return 0;
  ListItem* head = &UserMemoryHead();
  for (ListItem* item = head->next; item != head; item = item->next) {
    // The base must be the exact start of a block in the list; an address inside a block does not
    // match. If the walk ends without a match, nothing is freed and the call still returns 0.
    if (reinterpret_cast<uintptr_t>(item + 1) != p.base) continue;
    // Unlinked before it is freed, because the links are stored in the block itself. If the free
    // then fails, the block is already off the list and FreeUserMemory will not meet it again.
    ListRemove(item);
    if (DEALLOCATE_MEMORY(item) != 0) {
      DisplayMessageText("C$MEMORYDEALLOCATE called with bashed user memory cell.");
      return FailRoutine();
    }
    // Clears just the pointer item passed in; copies of it that the program made elsewhere keep
    // the old address.
    std::memset(args[0].address, 0, kPointerItemLength);
    // Based and linkage items may still address the freed block, so their dopes are reset after
    // the free, in the second table too when it has slots.
    ExecContext& ctx = TheExecContext();
    ResetBasedDopes(ctx.table0);
    ResetLinkageDopes(ctx.table0);
    if (ctx.table1.slots != nullptr) {
      ResetBasedDopes(ctx.table1);
      ResetLinkageDopes(ctx.table1);
    }
    return 0;
  }
  return 0;
}

int32_t CompilePatternRoutine(const char* name, uint16_t count, Args args, int32_t) {
  // The giving item lies one descriptor before the first argument, so this routine depends on
  // being called with that layout.
  const CobolDescriptor& giving = args[-1];
  if (!Enter(name, count, args, 2, 5) || !IsPointerArgument(giving) || !IsNonnumericArgument(args[0]) ||
      !IsNumericArgument(args[1])) {
    return FailRoutine();
  }
  // The optional result items are checked before anything is stored, so a wrong type leaves the
  // giving pointer and the other results as they were.
  for (unsigned i = 2; i < count; ++i) {
    if (Given(count, args, i) && !IsNumericArgument(args[i])) return FailRoutine();
  }
  std::string text(static_cast<const char*>(args[0].address), args[0].length);
  // A nonzero second argument drops trailing spaces, so that "AB" in a 10-byte item compiles as
  // two characters. With zero the spaces are part of the pattern, and an item of spaces becomes an
  // empty text only when they are dropped.
  if (ArgumentToInteger(args[1]) != 0) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  StorePointerValue(nullptr, 0, giving.address);
  PatternCompilation result;
  int error = patternCompiler(text.data(), static_cast<uint32_t>(text.size()), &result);
  // The compiled pattern is copied into a user block, which the program may release with
  // C$MEMORYDEALLOCATE and which is otherwise freed at the end of the run. A compilation without
  // error but with an empty result leaves the pointer null and the error 0.
  if (error == 0 && result.pattern != nullptr && result.length > 0) {
    if (uint8_t* data = AllocateUserBlock(result.length, kOwnerCompilePattern)) {
      std::memcpy(data, result.pattern, result.length);
      StorePointerValue(data, result.length, giving.address);
    } else {
      error = kPatternMemoryError;
    }
  }
  // The positions mean something just for an error, so success reports both as 0 whatever the
  // compiler left in them.
  if (error == 0) result.errorPosition = result.startPosition = 0;
  if (Given(count, args, 2)) IntegerToArgument(args[2], error);
  if (Given(count, args, 3)) IntegerToArgument(args[3], static_cast<int32_t>(result.errorPosition));
  if (Given(count, args, 4)) IntegerToArgument(args[4], static_cast<int32_t>(result.startPosition));
  return 0;
}

// ---- Messages ----

std::string NulText(const CobolDescriptor& d) {
  // The text ends at the first NUL or at the item's length, whichever comes first, so an item
  // without a NUL is not read past its end. Trailing spaces are kept.
  const auto* p = static_cast<const char*>(d.address);
  return p != nullptr ? std::string(p, strnlen(p, d.length)) : std::string();
}

int32_t Dgm(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 7, 7) || !IsNumericArgument(args[0]) || !IsNumericArgument(args[1]) ||
      !IsNonnumericArgument(args[2]) || !IsNumericArgument(args[3]) || !IsNonnumericArgument(args[4]) ||
      !IsNumericArgument(args[5]) || !IsNonnumericArgument(args[6])) {
    return FailRoutine();
  }
  int n = ArgumentToInteger(args[5]);
  const char* texts[9] = {};
  // The program's count goes in by address and is used afterwards as the split left it, so the
  // message call below must come after this step.
  SplitInsertionTexts(Bytes(args[6]), args[6].length, &n, texts);
  const std::string facility = NulText(args[2]);
  uint32_t length = 0;
  const int status = OsGetMessage(&length, facility.c_str(), ArgumentToInteger(args[3]), args[4].length,
                                  static_cast<char*>(args[4].address), n, texts);
  // A failed message lookup is reported in the first argument; the routine itself still succeeds,
  // and failure of the call is kept for wrong arguments.
  IntegerToArgument(args[0], status);
  IntegerToArgument(args[1], static_cast<int32_t>(length));
  return 0;
}

int32_t Dim(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 6, 6) || !IsNumericArgument(args[0]) || !IsNumericArgument(args[1]) ||
      !IsNonnumericArgument(args[2]) || !IsNonnumericArgument(args[3]) || !IsNumericArgument(args[4]) ||
      !IsNonnumericArgument(args[5])) {
    return FailRoutine();
  }
  int n = ArgumentToInteger(args[4]);
  const char* texts[9] = {};
  SplitInsertionTexts(Bytes(args[5]), args[5].length, &n, texts);
  const std::string text = NulText(args[2]);
  uint32_t length = 0;
  // Works as C$DGM does, except that the message text comes from the program and not from a
  // facility and number. Its size is the NUL-ended length, separate from the size of the output
  // item.
  const int status = OsFormatMessage(&length, text.c_str(), args[3].length, static_cast<char*>(args[3].address),
                                     static_cast<uint32_t>(text.size()), n, texts);
  IntegerToArgument(args[0], status);
  IntegerToArgument(args[1], static_cast<int32_t>(length));
  return 0;
}

// ---- File information ----

int32_t Rerr(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 1) || !NonnumericOfLength(args[0], {4, 11})) return FailRoutine();
  const FapStatus status = TheLastFileOperation().status;
  // The status is packed: the low byte is the main code, the next byte the detail, and the bits
  // above 16 an extended number. A status of 0x00050030 splits into 0x30, 0 and 5.
  const unsigned s = status & 0xFF, d = (status >> 8) & 0xFF, e = status >> 16;
  char text[40];
  // The short form has no commas and room for one detail. Code 0x30 with extended number 5 gives
  // "3005"; codes 0x98 and 0x23 show the detail in decimal, the others in hexadecimal.
  if (args[0].length == 4) {
    if (s == 0x30)
      std::snprintf(text, sizeof text, "%02X%02d", s, e);
    else if (s == 0x98 || s == 0x23)
      std::snprintf(text, sizeof text, "%02X%02d", s, d);
    else
      std::snprintf(text, sizeof text, "%02X%02X", s, d);
  } else {
    // The long form fills 11 bytes at its longest: 0x30 with detail 0 and extended number 5 gives
    // "30,00,00005". Other codes leave the detail out when it is 0, and StoreText pads with
    // spaces.
    if (s == 0x30)
      std::snprintf(text, sizeof text, "%02X,%02d,%05d", s, d, e);
    else if (s == 0x98 || s == 0x23)
      std::snprintf(text, sizeof text, "%02X,%02d", s, d);
    else if (d != 0)
      std::snprintf(text, sizeof text, "%02X,%02X", s, d);
    else
      std::snprintf(text, sizeof text, "%02X", s);
  }
  StoreText(args[0], text, std::strlen(text));
  return 0;
}

int32_t GetLastFileName(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 2) || !IsNonnumericArgument(args[0]) || args[0].length == 0) return FailRoutine();
  const bool path = Given(count, args, 1);
  if (path && (!IsNonnumericArgument(args[1]) || args[1].length == 0)) return FailRoutine();
  // Both items are cleared before the test for a recorded operation, so a program that has done no
  // file operation yet reads spaces and not old contents.
  StoreText(args[0], "", 0);
  if (path) StoreText(args[1], "", 0);
  const LastFileOperation& last = TheLastFileOperation();
  if (!last.recorded) return 0;
  StoreText(args[0], last.declaredName);
  if (path) StoreText(args[1], last.openedName);
  return 0;
}

int32_t GetLastFileOp(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 3) || !IsNonnumericArgument(args[0])) return FailRoutine();
  for (unsigned i = 1; i < count; ++i) {
    if (Given(count, args, i) && !IsNumericArgument(args[i])) return FailRoutine();
  }
  const LastFileOperation& last = TheLastFileOperation();
  // With no operation recorded the name is spaces and the two numbers are 0, so old values in the
  // items cannot pass for a result.
  StoreText(args[0], last.recorded ? FileOperationName(last.operation) : "");
  if (Given(count, args, 1)) IntegerToArgument(args[1], last.recorded ? static_cast<int32_t>(last.line) : 0);
  if (Given(count, args, 2)) IntegerToArgument(args[2], last.recorded ? last.statement : 0);
  return 0;
}

// Checks its one argument and answers 0; no file state is consulted.
int32_t OsLockInfo(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 1) || !IsNumericArgument(args[0])) return FailRoutine();
  IntegerToArgument(args[0], 0);
  return 0;
}

int32_t OvRelFile(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 1) || !IsNumericArgument(args[0])) return FailRoutine();
  uint8_t& selection = TheFileSettings().relativeFormatSelection;
  // Set before the value is looked at, so a number that is not in the accepted list selects 2: 11
  // stays 11, while 5 gives 2.
  selection = 2;
  const int32_t v = ArgumentToInteger(args[0]);
  if (v == 0 || v == 1 || v == 2 || v == 11 || v == 12) selection = static_cast<uint8_t>(v);
  return 0;
}

// ---- Environment and synonyms ----

int32_t SetEnv(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 3) || !IsNonnumericArgument(args[0])) return FailRoutine();
  if (Given(count, args, 1) && !IsNonnumericArgument(args[1])) return FailRoutine();
  if (Given(count, args, 2) && !IsNumericArgument(args[2])) return FailRoutine();
  const std::string variable = ArgumentToText(args[0]);
  const std::string value = Given(count, args, 1) ? ArgumentToText(args[1]) : std::string();
  // An omitted value is passed as null and a given one as text, so OsSetEnv can tell the two cases
  // apart.
  const int status = OsSetEnv(variable.c_str(), Given(count, args, 1) ? value.c_str() : nullptr);
  if (Given(count, args, 2)) IntegerToArgument(args[2], status == 0 ? 0 : -1);
  return 0;
}

int32_t GetEnv(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 2, 3) || !IsNonnumericArgument(args[0]) || !IsNonnumericArgument(args[1])) {
    return FailRoutine();
  }
  if (Given(count, args, 2) && !IsNumericArgument(args[2])) return FailRoutine();
  const std::string variable = ArgumentToText(args[0]);
  const char* value = nullptr;
  // An unset variable and one with an empty value both fill the item with spaces; the optional
  // third argument, -1 or 0, is what tells them apart.
  const bool found = OsGetEnv(variable.c_str(), &value) == 0 && value != nullptr;
  StoreText(args[1], found ? value : "", found ? std::strlen(value) : 0);
  if (Given(count, args, 2)) IntegerToArgument(args[2], found ? 0 : -1);
  return 0;
}

// Used by the synonym routines to treat a blank optional argument as though it had been left out.
bool AllSpaces(const CobolDescriptor& d) { return CompareToFill(d.address, ' ', static_cast<int>(d.length)) == 0; }

int32_t SetSyn(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 3) || !IsNonnumericArgument(args[0])) return FailRoutine();
  for (unsigned i = 1; i < count; ++i) {
    if (Given(count, args, i) && !IsNonnumericArgument(args[i])) return FailRoutine();
  }
  const bool hasValue = Given(count, args, 1) && !AllSpaces(args[1]);
  const bool hasProgram = Given(count, args, 2) && !AllSpaces(args[2]);
  const std::string synonym = ArgumentToText(args[0]);
  const std::string value = hasValue ? ArgumentToText(args[1]) : std::string();
  const std::string program = hasProgram ? ArgumentToText(args[2]) : std::string();
  if (synonyms.set != nullptr) {
    // Null stands for a program or value that is missing or blank, so the service is not handed an
    // empty string in its place.
    synonyms.set(hasProgram ? program.c_str() : nullptr, synonym.c_str(), hasValue ? value.c_str() : nullptr);
  }
  if (synonyms.closeKeys != nullptr) synonyms.closeKeys();
  return 0;
}

int32_t GetSyn(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 2, 3) || !IsNonnumericArgument(args[0]) || !IsNonnumericArgument(args[1])) {
    return FailRoutine();
  }
  if (Given(count, args, 2) && !IsNonnumericArgument(args[2])) return FailRoutine();
  const bool hasProgram = Given(count, args, 2) && !AllSpaces(args[2]);
  const std::string synonym = ArgumentToText(args[0]);
  const std::string program = hasProgram ? ArgumentToText(args[2]) : std::string();
  StoreText(args[1], "", 0);
  const char* value =
      synonyms.get != nullptr ? synonyms.get(hasProgram ? program.c_str() : nullptr, synonym.c_str()) : nullptr;
  // The value is copied into the item before closeKeys runs, so the service's pointer is not used
  // after the keys are closed.
  if (value != nullptr) StoreText(args[1], value, std::strlen(value));
  if (synonyms.closeKeys != nullptr) synonyms.closeKeys();
  return 0;
}

// ---- Character sets ----

int32_t ConvertCodePage(const char* name, uint16_t count, Args args, bool toOem) {
  if (!Enter(name, count, args, 2, 3) || !IsNonnumericArgument(args[0]) || !IsNonnumericArgument(args[1])) {
    return FailRoutine();
  }
  const bool limited = Given(count, args, 2);
  if (limited && !IsNumericArgument(args[2])) return FailRoutine();
  // Converts the shortest of the two item lengths and the optional limit: 20, 12 and a limit of 5
  // give 5. The count is signed and 64 bits wide so that a negative limit stays negative and
  // converts nothing. No padding is added after the converted part.
  int64_t n = std::min(args[0].length, args[1].length);
  if (limited) n = std::min<int64_t>(n, ArgumentToInteger(args[2]));
  if (n >= 1) {
    const auto* source = static_cast<const char*>(args[0].address);
    auto* destination = static_cast<char*>(args[1].address);
    if (toOem)
      AnsiToOem(source, destination, static_cast<long>(n));
    else
      OemToAnsi(source, destination, static_cast<long>(n));
  }
  return 0;
}

int32_t AnsiToOemRoutine(const char* name, uint16_t count, Args args, int32_t) {
  return ConvertCodePage(name, count, args, true);
}
int32_t OemToAnsiRoutine(const char* name, uint16_t count, Args args, int32_t) {
  return ConvertCodePage(name, count, args, false);
}

// ---- Bit operations ----

enum class BitOp { kAnd, kOr, kXor, kComplement, kShiftLeft, kShiftRight };

// Serves the six bit routines, and the first operand's class picks the method. Numbers are worked
// on as 32 bits, with the result going to the giving item or, without one, back into the first
// operand. Character items are changed in place, byte by byte, and a giving item then receives a
// summary. Operand types are checked before anything is changed.
int32_t Logical(const char* name, uint16_t count, Args args, BitOp op) {
  // And, or and xor need at least two operands; the complement takes exactly one; a shift takes
  // the operand and an optional count.
  int minimum = 2, maximum = 65535;
  if (op == BitOp::kComplement) minimum = maximum = 1;
  if (op == BitOp::kShiftLeft || op == BitOp::kShiftRight) minimum = 1, maximum = 2;
  if (!Enter(name, count, args, minimum, maximum)) return FailRoutine();
  const CobolDescriptor& giving = args[-1];
  const bool givingPresent = !IsOmittedArgument(giving);
  if (givingPresent && !IsNumericArgument(giving)) return FailRoutine();
  const CobolDescriptor& first = args[0];
  const bool shift = op == BitOp::kShiftLeft || op == BitOp::kShiftRight;
  const bool numeric = IsNumericArgument(first);
  if (!numeric && !IsNonnumericArgument(first)) return FailRoutine();
  // The further operands: of the first one's class (a shift count is a number); omitted ones
  // are skipped.
  for (unsigned i = 1; i < count; ++i) {
    if (!Given(count, args, i)) continue;
    const bool ok = shift || numeric ? IsNumericArgument(args[i]) : IsNonnumericArgument(args[i]);
    if (!ok) return FailRoutine();
  }
  int32_t shiftCount = 1;
  // An omitted count shifts by 1, and a negative one becomes 0, which leaves the value unchanged.
  if (shift && Given(count, args, 1)) shiftCount = std::max(ArgumentToInteger(args[1]), 0);

  if (numeric) {
    uint32_t result = ArgumentToBits(first);
    for (unsigned i = 1; i < count && !shift; ++i) {
      if (!Given(count, args, i)) continue;
      const uint32_t v = ArgumentToBits(args[i]);
      if (op == BitOp::kAnd) result &= v;
      if (op == BitOp::kOr) result |= v;
      if (op == BitOp::kXor) result ^= v;
    }
    if (op == BitOp::kComplement) result = ~result;
    // Shifting a 32-bit value by 32 or more is undefined in C++, so the result is set to 0
    // explicitly.
    if (op == BitOp::kShiftLeft) result = shiftCount >= 32 ? 0 : result << shiftCount;
    // The value is unsigned, so zeros come in from the left and the sign is not kept: 0xFFFFFFF8
    // shifted by 1 becomes 0x7FFFFFFC.
    if (op == BitOp::kShiftRight) result = shiftCount >= 32 ? 0 : result >> shiftCount;
    IntegerToArgument(givingPresent ? giving : first, static_cast<int32_t>(result));
    return 0;
  }

  uint8_t* bytes = Bytes(first);
  const uint32_t n = first.length;
  if (op == BitOp::kComplement) {
    for (uint32_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(~bytes[k]);
  } else if (shift) {
    // The item is shifted as one long bit string with the first byte highest: whole bytes are
    // moved first, then the remaining 0 to 7 bits. A count of 12 is one byte and 4 bits, which
    // turns hex 12 34 56 into 45 60 00 to the left and 00 01 23 to the right.
    const uint32_t whole = static_cast<uint32_t>(shiftCount / 8);
    const unsigned bits = static_cast<unsigned>(shiftCount % 8);
    // Every bit is shifted out. This test also keeps n - whole below from wrapping, as both are
    // unsigned.
    if (whole >= n) {
      std::memset(bytes, 0, n);
    } else if (op == BitOp::kShiftLeft) {
      std::memmove(bytes, bytes + whole, n - whole);
      std::memset(bytes + n - whole, 0, whole);
      // Runs from the first byte on, so the byte to the right still has its old value when its
      // high bits are taken.
      for (uint32_t k = 0; bits != 0 && k < n; ++k) {
        const uint8_t next = k + 1 < n ? bytes[k + 1] : 0;
        bytes[k] = static_cast<uint8_t>((bytes[k] << bits) | (next >> (8 - bits)));
      }
    } else {
      std::memmove(bytes + whole, bytes, n - whole);
      std::memset(bytes, 0, whole);
      // Runs from the last byte back, for the same reason: the byte to the left must not have been
      // shifted yet when its low bits are taken.
      for (uint32_t k = n; bits != 0 && k-- > 0;) {
        const uint8_t previous = k > 0 ? bytes[k - 1] : 0;
        bytes[k] = static_cast<uint8_t>((bytes[k] >> bits) | (previous << (8 - bits)));
      }
    }
  } else {
    for (unsigned i = 1; i < count; ++i) {
      if (!Given(count, args, i)) continue;
      const uint8_t* other = Bytes(args[i]);
      const uint32_t m = args[i].length;
      for (uint32_t k = 0; k < n; ++k) {
        // A shorter operand acts as if filled up with zero bytes, so and clears the rest while or
        // and xor leave it. Bytes of an operand beyond the first one's length are ignored.
        if (k >= m) {
          if (op == BitOp::kAnd) bytes[k] = 0;
          continue;
        }
        if (op == BitOp::kAnd) bytes[k] &= other[k];
        if (op == BitOp::kOr) bytes[k] |= other[k];
        if (op == BitOp::kXor) bytes[k] ^= other[k];
      }
    }
  }
  if (givingPresent) {
    // The giving item receives the or of the result's bytes, so it is 0 exactly when the whole
    // result is zero: bytes 00 12 01 give hex 13, which is 19.
    uint8_t any = 0;
    for (uint32_t k = 0; k < n; ++k) any |= bytes[k];
    IntegerToArgument(giving, any);
  }
  return 0;
}

// The entry table calls its routines through one signature that has no place for the operation, so
// each operation has a small entry of its own.
int32_t LogicalAnd(const char* n, uint16_t c, Args a, int32_t) { return Logical(n, c, a, BitOp::kAnd); }
int32_t LogicalOr(const char* n, uint16_t c, Args a, int32_t) { return Logical(n, c, a, BitOp::kOr); }
int32_t LogicalXor(const char* n, uint16_t c, Args a, int32_t) { return Logical(n, c, a, BitOp::kXor); }
int32_t LogicalComplement(const char* n, uint16_t c, Args a, int32_t) { return Logical(n, c, a, BitOp::kComplement); }
int32_t LogicalShiftLeft(const char* n, uint16_t c, Args a, int32_t) { return Logical(n, c, a, BitOp::kShiftLeft); }
int32_t LogicalShiftRight(const char* n, uint16_t c, Args a, int32_t) { return Logical(n, c, a, BitOp::kShiftRight); }

// ---- Date and hash ----

int32_t Century(const char* name, uint16_t count, Args args, int32_t) {
  if (!Enter(name, count, args, 1, 1)) return FailRoutine();
  const CobolDescriptor& d = args[0];
  if ((d.type != static_cast<uint16_t>(WorkCode::kANS) && d.type != static_cast<uint16_t>(WorkCode::kNSU)) ||
      d.length < 2 || d.address == nullptr) {
    return FailRoutine();
  }
  int64_t seconds = 0;
  int hundredths = 0;
  if (OSSECONDS(&seconds, &hundredths) != 0) return FailRoutine();
  // The date offset is added before the conversion to local time, so the century follows the
  // shifted date near a change of century.
  const time_t when = static_cast<time_t>(seconds + OsDateOffset());
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return FailRoutine();
  // tm_year counts from 1900, so 125 is the year 2025, and 2025 / 100 gives 20. The remainder by
  // 100 keeps the result to two digits.
  const int century = ((local.tm_year + 1900) / 100) % 100;
  uint8_t* bytes = Bytes(d);
  bytes[0] = static_cast<uint8_t>('0' + century / 10);
  bytes[1] = static_cast<uint8_t>('0' + century % 10);
  std::memset(bytes + 2, ' ', d.length - 2);
  return 0;
}

int32_t SecureHash(const char* name, uint16_t count, Args args, int32_t) {
  const CobolDescriptor& giving = args[-1];
  // With nowhere to put the digest there is nothing to do, so this returns success before the
  // arguments are checked.
  if (IsOmittedArgument(giving)) return 0;
  if (!Enter(name, count, args, 1, 2) || !IsNonnumericArgument(giving) || giving.length != kSha1DigestSize ||
      !IsNonnumericArgument(args[0])) {
    return FailRoutine();
  }
  uint64_t length = args[0].length;
  if (Given(count, args, 1)) {
    if (!IsNumericArgument(args[1])) return FailRoutine();
    const int32_t given = ArgumentToInteger(args[1]);
    // The optional length may shorten the hashed part, down to nothing, but may not reach past the
    // item; such a call fails and is not cut to fit.
    if (given < 0 || static_cast<uint64_t>(given) > args[0].length) return FailRoutine();
    length = static_cast<uint64_t>(given);
  }
  static const uint8_t kEmpty[1] = {0};
  const void* data = args[0].address != nullptr ? args[0].address : kEmpty;
  // The length is passed in bits, so 3 bytes are 24. If the hash cannot be computed, the giving
  // item is set to zero bytes and the call still succeeds.
  if (ComputeSha1(data, length * 8, Bytes(giving)) != 0) std::memset(giving.address, 0, kSha1DigestSize);
  return 0;
}

// ---- Run control ----

int32_t SetDevelopmentMode(const char* name, uint16_t count, Args args, bool on) {
  if (!BeginRoutineConversion(name, count, args) || !CheckArgumentCount(0, 0)) return FailRoutine();
  DevelopmentModeFlag() = on ? 1 : 0;
  DiagnosticMode(on ? 1 : 65535);
  EndRoutineConversion();
  return 0;
}

int32_t SetDevelopmentModeRoutine(const char* n, uint16_t c, Args a, int32_t) {
  return SetDevelopmentMode(n, c, a, true);
}
int32_t ClearDevelopmentModeRoutine(const char* n, uint16_t c, Args a, int32_t) {
  return SetDevelopmentMode(n, c, a, false);
}

int32_t Delay(const char* name, uint16_t count, Args args, int32_t) {
  float seconds = 0;
  if (!BeginRoutineConversion(name, count, args) || !CheckArgumentCount(0, 2) || !RoutineArgFloat(0, 1.0, &seconds)) {
    return FailRoutine();
  }
  double wait = seconds;
  // NaN fails every comparison and would slip past the limit, so it is tested by name; it waits
  // the maximum time, as do values above the limit. Without this the conversion to an unsigned
  // integer below could go out of range.
  if (std::isnan(wait) || wait >= kMaxDelaySeconds) wait = kMaxDelaySeconds;
  // A negative wait is no wait.
  if (wait < 0) wait = 0;
  // Adding 0.5 rounds to the nearest millisecond: 0.0006 seconds waits 1 ms, and 0.0004 seconds
  // waits 0.
  const auto milliseconds = static_cast<uint32_t>(wait * 1000 + 0.5);
  const int interrupted = OsDelay(milliseconds);
  if (Given(count, args, 1) && !RoutineSetInteger(interrupted, 1, 1, 0)) return FailRoutine();
  EndRoutineConversion();
  return 0;
}

// The command words, each character stored with the offset subtracted.
constexpr int kWordOffset = 7;
// The position of a word is the case number in CrashRuntime's switch, so the order here and the
// cases there must change together.
constexpr const char* kScrambledWords[4] = {
    ":<<>LLOBHE:MBHG",  // reading an invalid address
    "P:BM?HK;K>:D",     // waiting for the user break
    "E:LM?BE>LEHM",     // the last file slot
    "=>;N@;K>:D",       // a debugger break
};

// The access violation of the first crash-test word: a read of a page that no access is
// allowed to, under a fault handler of its own for just that read, so that the routine then
// rejects the call instead of ending the process.
sigjmp_buf* volatile probeJump = nullptr;
// Set before probeJump, so that whenever the handler sees a jump target it also has the right
// thread to compare with.
pthread_t probeThread;

void ProbeFault(int signal) {
  // A jump is valid just on the stack that called sigsetjmp, so other threads must not take it.
  // The signal number is not zero, so sigsetjmp returns nonzero and the faulting read is not tried
  // again.
  if (probeJump != nullptr && pthread_equal(pthread_self(), probeThread)) siglongjmp(*probeJump, signal);
  // A fault of another thread meanwhile: the default action when it happens again.
  std::signal(signal, SIG_DFL);
}

void ReadInvalidAddress() {
  const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  void* region = mmap(nullptr, size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Without the page there is no read, but the caller still rejects the call, so the program sees
  // the same outcome.
  if (region == MAP_FAILED) return;
  struct sigaction action = {}, previousSegv = {}, previousBus = {};
  action.sa_handler = ProbeFault;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &previousSegv);
  // SIGBUS is caught as well, because some systems report a forbidden access with that signal.
  sigaction(SIGBUS, &action, &previousBus);
  sigjmp_buf jump;
  // The 1 saves the signal mask, and the jump restores it. The signal is blocked while its handler
  // runs, and leaving by a jump without this would keep it blocked in the thread.
  if (sigsetjmp(jump, 1) == 0) {
    probeThread = pthread_self();
    probeJump = &jump;
    // The access is volatile so that the compiler cannot drop a read whose value is not used.
    [[maybe_unused]] const uint8_t value = *static_cast<volatile const uint8_t*>(region);
  }
  // Reached both after the jump and if the read returns. The target is cleared while this frame
  // still exists, since a later jump to it would land in a function that has returned; then the
  // earlier handlers go back.
  probeJump = nullptr;
  sigaction(SIGSEGV, &previousSegv, nullptr);
  sigaction(SIGBUS, &previousBus, nullptr);
  munmap(region, size_t(page));
}

std::string Unscramble(const char* word) {
  std::string text = word;
  for (char& c : text) c = static_cast<char>(c + kWordOffset);
  return text;
}

int32_t CrashRuntime(const char* name, uint16_t count, Args args, int32_t) {
  char* keyword = nullptr;
  if (!BeginRoutineConversion(name, count, args) || !CheckArgumentCount(1, 1) ||
      !RoutineArgStringRequired(0, &keyword)) {
    return FailRoutine();
  }
  const std::string given = keyword != nullptr ? keyword : "";
  int chosen = -1;
  for (int i = 0; i < 4 && chosen < 0; ++i) {
    const std::string word = Unscramble(kScrambledWords[i]);
    // A word matches as a prefix, ignoring case, so trailing text after it does no harm. An empty
    // keyword is shorter than the words and matches none.
    if (given.size() >= word.size() && strncasecmp(given.c_str(), word.c_str(), word.size()) == 0) chosen = i;
  }
  // The command words act only in development mode.
  if (chosen < 0 || !DevelopmentModeOn()) {
    // An unknown word and a known word outside development mode end the same way: success, with
    // nothing done.
    EndRoutineConversion();
    return 0;
  }
  switch (chosen) {
    case 0:
      ReadInvalidAddress();
      return FailRoutine();
    case 1:
      // Waits in steps of 100 ms until OsDelay reports an interruption, so the loop has no time
      // limit of its own.
      while (!OsDelay(100)) {
      }
      return FailRoutine();
    case 2:
      // Slots count from 0, so with a count of 8 the last one is 7.
      SetShareSlotOffset(FileProcessCount() - 1);
      break;
    default:
      // Without a debugger the default action of SIGTRAP ends the process; under one, the routine
      // goes on from here and returns normally.
      std::raise(SIGTRAP);
      break;
  }
  EndRoutineConversion();
  return 0;
}

// ---- The table ----

struct CRow {
  const char* name;
  EntryFunction function;  // null: not built here (the row is not registered)
};

// C$COMPILEPATTERN is registered once a pattern compiler is installed.
const CRow kCTable[] = {
    {"C$CARG", Carg},
    {"C$DARG", Darg},
    {"C$CONVERTANSITOOEM", AnsiToOemRoutine},
    {"C$CONVERTOEMTOANSI", OemToAnsiRoutine},
    {"C$DGM", Dgm},
    {"C$DIM", Dim},
    {"C$FILE", CFileRoutine},
    {"C$FILE.EXE", CFileRoutine},
    {"C$FORGET", ForgetRoutine},
    {"C$NARG", Narg},
    {"C$OSLOCKINFO", OsLockInfo},
    {"C$GETLASTFILENAME", GetLastFileName},
    {"C$GETLASTFILEOP", GetLastFileOp},
    {"C$PARG", Parg},
    {"C$RERR", Rerr},
    {"C$SCRD", ScreenReadRoutine},
    {"C$SCWR", ScreenWriteRoutine},
    {"C$SETENV", SetEnv},
    {"C$GETENV", GetEnv},
    {"C$GETSYSINFO", GetSysInfoRoutine},
    {"C$GETKVINFO", GetKvInfoRoutine},
    {"C$DELAY", Delay},
    {"C$SHOW", ShowRoutine},
    {"C$WRU", Wru},
    {"C$SETDEVELOPMENTMODE", SetDevelopmentModeRoutine},
    {"C$CLEARDEVELOPMENTMODE", ClearDevelopmentModeRoutine},
    {"C$MEMORYALLOCATE", MemoryAllocate},
    {"C$MEMORYDEALLOCATE", MemoryDeallocate},
    {"C$COMPILEPATTERN", CompilePatternRoutine},
    {"C$KVPMOUSE", NullRoutine},
    {"C$BITMAP", NullRoutine},
    {"C$GUICFG", NullRoutine},
    {"C$MBAR", NullRoutine},
    {"C$RBMENU", NullRoutine},
    {"C$SBAR", NullRoutine},
    {"C$TBAR", NullRoutine},
    {"C$TBAREN", NullRoutine},
    {"C$TBARSEQ", NullRoutine},
    {"C$TITLE", NullRoutine},
    {"C$PLAYSOUND", NullRoutine},
    {"C$SETSYN", SetSyn},
    {"C$GETSYN", GetSyn},
    {"C$Century", Century},
    {"C$LogicalAnd", LogicalAnd},
    {"C$LogicalComplement", LogicalComplement},
    {"C$LogicalOr", LogicalOr},
    {"C$LogicalShiftLeft", LogicalShiftLeft},
    {"C$LogicalShiftRight", LogicalShiftRight},
    {"C$LogicalXor", LogicalXor},
    {"C$SecureHash", SecureHash},
    {"C$GetKVDirs", GetKvDirsRoutine},
    {"C$GetGuiFontInfo", GetGuiFontInfoRoutine},
    {"C$GetNativeCharset", GetNativeCharsetRoutine},
    {"C$CrashRuntime", CrashRuntime},
    {"C$OVRelFile", OvRelFile},
};
constexpr unsigned kCRows = sizeof kCTable / sizeof kCTable[0];
// Adding or removing a row stops the build until this number is changed with it.
static_assert(kCRows == 55);

}  // namespace

const EntryTableRow* CRoutineTable() {
  // One static array, with an extra place for the end row, is filled again on each call. Callers
  // share it, so a pointer from an earlier call shows the newer contents.
  static EntryTableRow rows[kCRows + 1];
  unsigned n = 0;
  for (const CRow& row : kCTable) {
    if (row.function == nullptr) continue;
    if (row.function == CompilePatternRoutine && patternCompiler == nullptr) continue;
    rows[n++] = EntryTableRow{row.name, row.function};
  }
  // The loader's rows end with a null name. It is written after the last row kept, because skipped
  // rows make the used part shorter than the array.
  rows[n] = EntryTableRow{nullptr, nullptr};
  return rows;
}

// Counts the rows of the source table, including one that CRoutineTable may leave out, so it can
// be higher than the number registered.
unsigned CRoutineRowCount() { return kCRows; }
const char* CRoutineRowName(unsigned i) { return i < kCRows ? kCTable[i].name : nullptr; }

// Has to be called before CRoutineTable builds its rows, or C$COMPILEPATTERN is missing from them.
void SetPatternCompiler(PatternCompiler compiler) { patternCompiler = compiler; }
void SetSynonymServices(const SynonymServices& services) { synonyms = services; }

void FreeUserMemory() {
  ListItem* head = &UserMemoryHead();
  // Takes the first item each time and does not step along the list, because the item's links go
  // away with its memory. As the item is unlinked before the free, a failed free shows a message
  // and the loop still comes to an end.
  while (head->next != head) {
    ListItem* item = head->next;
    ListRemove(item);
    if (DEALLOCATE_MEMORY(item) != 0) {
      DisplayMessageText("Deallocation error for user memory cell obtained with C$MEMORYALLOCATE.");
    }
  }
}

// Counts blocks from both C$MEMORYALLOCATE and C$COMPILEPATTERN by walking the list; no separate
// counter is kept.
unsigned UserMemoryBlockCount() {
  unsigned n = 0;
  ListItem* head = &UserMemoryHead();
  for (ListItem* item = head->next; item != head; item = item->next) ++n;
  return n;
}

}  // namespace zep::engine
