/*
 * Routes a file request to the local method registered for a file organisation, using the
 * organisation to pick a table and the request code to pick a routine in it. Callers enter with an
 * organisation code through CallLocalMethod, or through a per-organisation dispatcher obtained
 * from LocalDispatcherFor; both paths meet in DispatchAt. The registered tables are shared state,
 * looked up anew on every request, so a registration affects dispatchers already handed out.
 */
#include "engine/files/session/local_dispatch.h"

namespace zep::engine {
namespace {

// Indexed by organisation code / 2 - 1.
const LocalMethodTable* registered[4] = {};

// Accepts 2, 4, 6 and 8 only: 6 gives 6 / 2 - 1 = slot 2, while 0, 5 or 10 gives -1.
int TableSlot(uint32_t organisation) {
  if (organisation == 0 || organisation > 8 || organisation % 2 != 0) return -1;
  return static_cast<int>(organisation / 2 - 1);
}

// The request through the table in `slot` (from TableSlot).
FapStatus DispatchAt(int slot, uint32_t code, uint8_t* recordArea) {
  // Must precede the lookup below, where code is used as an index.
  if (code >= FapFunc::Count) return RejectUnsupportedRequest(recordArea);
  const LocalMethodTable* table = registered[slot];
  if (table == nullptr) {
    // An organisation without a method has nothing to establish or release.
    if (code == FapFunc::Establish || code == FapFunc::Release) return FapAnswer(0);
    return RejectUnsupportedRequest(recordArea);
  }
  LocalMethodRoutine routine = table->routines[code];
  if (routine == nullptr) return RejectUnsupportedRequest(recordArea);
  // The hooks run only around a routine that exists; afterRequest sees the status but cannot
  // change it.
  if (table->beforeRequest != nullptr) table->beforeRequest(code, recordArea);
  FapStatus status = routine(recordArea);
  if (table->afterRequest != nullptr) table->afterRequest(code, status);
  return status;
}

// Precondition: the organisation has a slot, because DispatchAt indexes with it unchecked.
FapStatus Dispatch(uint8_t organisation, uint32_t code, uint8_t* recordArea) {
  return DispatchAt(TableSlot(organisation), code, recordArea);
}

}  // namespace

FapStatus CallLocalMethod(uint32_t organisation, uint32_t code, uint8_t* recordArea) {
  const int slot = TableSlot(organisation);
  if (slot < 0) return RejectUnsupportedRequest(recordArea);
  return DispatchAt(slot, code, recordArea);
}

// Keeps the pointer, not a copy, so the table must outlive its registration. A later call replaces
// the earlier table, null removes it, and an invalid organisation is ignored.
void RegisterLocalMethod(uint8_t organisation, const LocalMethodTable* table) {
  int slot = TableSlot(organisation);
  if (slot >= 0) registered[slot] = table;
}

const LocalMethodTable* RegisteredLocalMethod(uint8_t organisation) {
  int slot = TableSlot(organisation);
  return slot >= 0 ? registered[slot] : nullptr;
}

FapStatus RejectUnsupportedRequest(uint8_t*) { return FapAnswer(kFapStatusUnsupported); }

FapStatus SeqMethodDispatch(uint32_t code, uint8_t* recordArea) {
  return Dispatch(FapOrg::Sequential, code, recordArea);
}
FapStatus RelMethodDispatch(uint32_t code, uint8_t* recordArea) { return Dispatch(FapOrg::Relative, code, recordArea); }
FapStatus InxMethodDispatch(uint32_t code, uint8_t* recordArea) { return Dispatch(FapOrg::Indexed, code, recordArea); }
FapStatus PgmMethodDispatch(uint32_t code, uint8_t* recordArea) {
  return Dispatch(FapOrg::ProgramFile, code, recordArea);
}

// The array order must match TableSlot's numbering. A dispatcher is returned even when no table is
// registered; null means an invalid code.
LocalMethodDispatcher LocalDispatcherFor(uint32_t organisation) {
  static constexpr LocalMethodDispatcher kDispatchers[4] = {SeqMethodDispatch, RelMethodDispatch, InxMethodDispatch,
                                                            PgmMethodDispatch};
  int slot = TableSlot(organisation);
  return slot >= 0 ? kDispatchers[slot] : nullptr;
}

}  // namespace zep::engine
