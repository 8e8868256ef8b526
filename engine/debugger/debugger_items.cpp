// The item commands of the debugger (D, M, T, U) and its data traps, over the run unit's item
// context (engine/debugger/debug_items.h).
#include <cstring>
#include <vector>

#include "engine/base/internal_failure.h"
#include "engine/debugger/debug_items.h"
#include "engine/debugger/debug_symbols.h"
#include "engine/debugger/debugger_session.h"
#include "engine/interp/loader/program.h"

namespace zep::engine {

namespace {

constexpr int kMsgRefersToConstant = 117;

// A data trap: the item as it was named, the program it belongs to, the command text when it
// was named symbolically, and the value it had when it was last shown.
struct Trap {
  DbgItem item;
  ProgramEntry* program = nullptr;
  // Stays empty for an item that was not named symbolically, and the listing then writes no
  // heading line before the value.
  std::string text;
  std::vector<uint8_t> saved;
  // Set by DbgCheckTraps, read by DbgListTraps to decide whether to save the value again, and
  // cleared only by DbgClearTrapMarks.
  bool changed = false;
};

// One list shared by the trap commands, the check and the cleanup. New traps go at the end, so the
// listing shows them in the order they were set.
std::vector<Trap>& Traps() {
  static std::vector<Trap> traps;
  return traps;
}

// An item of display type kDbgIxn is compared over 4 bytes whatever its length field says.
uint32_t SavedLength(const DbgItem& item) { return item.displayType == kDbgIxn ? 4 : item.length; }

// With a null address the buffer keeps its zeros. DbgCheckTraps skips such an item, so it never
// counts as changed.
void SaveValue(Trap& t) {
  const uint32_t n = SavedLength(t.item);
  t.saved.assign(n, 0);
  if (t.item.address != nullptr && n != 0) std::memcpy(t.saved.data(), t.item.address, n);
}

bool WriteLine(void*, std::string_view line) { return DbgWriteLine(line); }

// Shows the item as D does; a line that cannot be written ends the run.
bool Show(DbgItemContext& ctx) {
  if (DbgDisplayItem(ctx, WriteLine, nullptr)) return true;
  return false;
}

// Walks a circular list whose head is a sentinel, going depth first into the programs contained in
// each entry. The wanted pointer is only compared, never dereferenced, so it may belong to a
// program that is gone.
bool InList(const ListItem* head, const ProgramEntry* wanted) {
  for (const ListItem* at = head->next; at != nullptr && at != head; at = at->next) {
    const ProgramEntry* e = EntryFromLinks(const_cast<ListItem*>(at));
    if (e == wanted) return true;
    if (InList(&e->containedHead, wanted)) return true;
  }
  return false;
}

// The program is still one of the run unit's and active.
bool ProgramActive(const ProgramEntry* program) {
  // The order matters: Has reads the entry, so it may run only once the list walk has found the
  // pointer.
  return program != nullptr && InList(&TheRunUnit().programs, program) && program->Has(kEntryActive);
}

// Runs an item command; a symbol table that does not hold together ends the run.
template <typename F>
int Guarded(F body) {
  try {
    return body();
  } catch (const DbgInternalFailure&) {
    ReportInternalFailure(__FILE__, __LINE__);
  }
}

// Passes on the message that the failed parse, display or modify step left in the context.
int Fail(const DbgItemContext& ctx) {
  DbgSetMessage(ctx.message);
  return kDbgFailed;
}

}  // namespace

int DbgCommandDisplay(std::string_view command, size_t position) {
  return Guarded([&] {
    DbgItemContext& ctx = TheDbgItemContext();
    ctx.lineWidth = DbgLineWidth();
    DbgScanner s{command, position};
    bool symbolic = false;
    const DbgParseResult r = DbgParseItem(ctx, s, DbgItemForm::kDisplay, &symbolic);
    // A missing argument fails without setting a message here, unlike a failed parse.
    if (r == DbgParseResult::kNoArgument) return kDbgFailed;
    if (r == DbgParseResult::kFailed) return Fail(ctx);
    return Show(ctx) ? kDbgStay : Fail(ctx);
  });
}

int DbgCommandModify(std::string_view command, size_t position) {
  return Guarded([&] {
    DbgItemContext& ctx = TheDbgItemContext();
    DbgScanner s{command, position};
    bool symbolic = false;
    const DbgParseResult r = DbgParseItem(ctx, s, DbgItemForm::kModify, &symbolic);
    if (r == DbgParseResult::kNoArgument) return kDbgFailed;
    if (r == DbgParseResult::kFailed) return Fail(ctx);
    return DbgModifyItem(ctx, s) ? kDbgStay : Fail(ctx);
  });
}

int DbgCommandTrap(std::string_view command, size_t position) {
  return Guarded([&] {
    DbgItemContext& ctx = TheDbgItemContext();
    ctx.lineWidth = DbgLineWidth();
    DbgScanner s{command, position};
    bool symbolic = false;
    const DbgParseResult r = DbgParseItem(ctx, s, DbgItemForm::kDisplay, &symbolic);
    if (r == DbgParseResult::kNoArgument) {
      // T without an argument lists the traps instead of setting one.
      DbgListTraps(false);
      return kDbgStay;
    }
    if (r == DbgParseResult::kFailed) return Fail(ctx);
    const DbgItem& item = ctx.current;
    if (item.flags & (kDbgItemConstant | kDbgItemComputed)) {
      DbgSetMessage(kMsgRefersToConstant);
      return kDbgFailed;
    }
    ProgramEntry* program = DbgCurrentProgram();
    auto& traps = Traps();
    for (auto t = traps.begin(); t != traps.end(); ++t) {
      // Offset, base number and program identify a trap; length does not. Trapping 4 bytes and
      // then 8 bytes at the same place leaves one trap, the 8-byte one, moved to the end of the
      // list.
      if (t->item.offset == item.offset && t->item.baseNumber == item.baseNumber && t->program == program) {
        traps.erase(t);
        break;
      }
    }
    Trap trap;
    trap.item = item;
    trap.program = program;
    if (symbolic) {
      // Keeps the argument without its outer blanks: for "T  COUNT " with position 1, start moves
      // to 3 and end to 8, giving "COUNT".
      size_t start = position;
      while (start < command.size() && command[start] == ' ') ++start;
      size_t end = command.size();
      while (end > start && command[end - 1] == ' ') --end;
      trap.text.assign(command.substr(start, end - start));
    }
    SaveValue(trap);
    traps.push_back(std::move(trap));
    return kDbgStay;
  });
}

int DbgCommandUntrap(std::string_view command, size_t position) {
  return Guarded([&] {
    DbgItemContext& ctx = TheDbgItemContext();
    DbgScanner s{command, position};
    bool symbolic = false;
    const DbgParseResult r = DbgParseTrapKey(ctx, s, &symbolic);
    auto& traps = Traps();
    if (r == DbgParseResult::kNoArgument) {
      // U without an argument removes the traps of every program, not just the current one.
      traps.clear();
      return kDbgStay;
    }
    if (r == DbgParseResult::kFailed) return Fail(ctx);
    const DbgItem& item = ctx.current;
    if (item.flags & (kDbgItemConstant | kDbgItemComputed)) {
      DbgSetMessage(kMsgRefersToConstant);
      return kDbgFailed;
    }
    ProgramEntry* program = DbgCurrentProgram();
    for (auto t = traps.begin(); t != traps.end(); ++t) {
      if (t->item.offset == item.offset && t->item.baseNumber == item.baseNumber && t->program == program) {
        traps.erase(t);
        return kDbgStay;
      }
    }
    // No trap matched; the command fails without setting a message here.
    return kDbgFailed;
  });
}

bool DbgCheckTraps() {
  auto& traps = Traps();
  bool any = false;
  for (auto t = traps.begin(); t != traps.end();) {
    // Drops the trap before its address is read, since the storage of a program that is no longer
    // active may not be valid.
    if (!ProgramActive(t->program)) {
      t = traps.erase(t);
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(t->saved.size());
    if (t->item.address != nullptr && n != 0 && std::memcmp(t->item.address, t->saved.data(), n) != 0) {
      // The loop goes on after a hit so that each changed trap gets its mark. The saved value
      // stays as it was, so the difference is found again at later checks until a listing saves
      // the new value.
      t->changed = true;
      any = true;
    }
    ++t;
  }
  return any;
}

void DbgListTraps(bool) {
  Guarded([&] {
    DbgItemContext& ctx = TheDbgItemContext();
    ctx.lineWidth = DbgLineWidth();
    // The listing borrows the context's current item to show each trap, so the operator's item is
    // kept here and put back at the end.
    const DbgItem kept = ctx.current;
    for (Trap& t : Traps()) {
      if (!t.text.empty() && !DbgWriteLine(t.text)) DbgEndRunAfterOutput();
      ctx.current = t.item;
      if (!Show(ctx)) DbgEndRunAfterOutput();
      // The value just shown becomes the new basis for comparison: if 5 was saved and 7 is shown,
      // the next check reports a change only when the item differs from 7.
      if (t.changed) SaveValue(t);
    }
    ctx.current = kept;
    return 0;
  });
}

void DbgClearTrapMarks() {
  for (Trap& t : Traps()) t.changed = false;
}

void DbgFreeItemState() {
  auto& traps = Traps();
  traps.clear();
  // clear() alone keeps the vector's capacity, and this static list lives until the process ends.
  traps.shrink_to_fit();
  DbgFreeSymbolBuffers();
}

void DbgResetItemOffset() { TheDbgItemContext().current.offset = 0; }

}  // namespace zep::engine
