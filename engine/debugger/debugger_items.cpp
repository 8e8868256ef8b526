// The item commands of the debugger: until the symbol and item support is built in, D, M, T
// and U answer "Command Error" and no trap is ever set.
#include "engine/debugger/debugger_session.h"

namespace zep::engine {

int DbgCommandDisplay(std::string_view, size_t) { return kDbgFailed; }
int DbgCommandModify(std::string_view, size_t) { return kDbgFailed; }
int DbgCommandTrap(std::string_view, size_t) { return kDbgFailed; }
int DbgCommandUntrap(std::string_view, size_t) { return kDbgFailed; }
bool DbgCheckTraps() { return false; }
void DbgListTraps(bool) {}
void DbgClearTrapMarks() {}
void DbgFreeItemState() {}
void DbgResetItemOffset() {}

}  // namespace zep::engine
