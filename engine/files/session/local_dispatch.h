#pragma once
// Local access method dispatch: one dispatcher per file organisation, each with a table of
// routines indexed by request code 0 to 18.
//
// An organisation module (program files, relative, indexed, sequential) fills a
// LocalMethodTable with its routines and registers it once, before the first file session
// is established (RegisterLocalMethod). A routine works on the current FapMessage, which
// holds the parsed request, and on the current descriptors that the session layer made
// current; it leaves the response in the same buffer (FapSetStatusResponse and puts) and
// returns the status it answered.
//
// Codes 19 and above and every empty slot are answered 1168 (RejectUnsupportedRequest). An
// organisation with no table registered answers its Estb and RSes with 0 and everything
// else with 1168.
#include <cstdint>

#include "engine/files/protocol/fap_message.h"

namespace zep::engine {

using LocalMethodRoutine = FapStatus (*)(uint8_t* recordArea);

struct LocalMethodTable {
  const char* name = "";  // the organisation, for diagnostics
  LocalMethodRoutine routines[FapFunc::Count] = {};
  // Optional, called around each routine with the request code (the indexed method makes its
  // key table current and traces there); null when the organisation needs none.
  void (*beforeRequest)(uint32_t code, uint8_t* recordArea) = nullptr;
  void (*afterRequest)(uint32_t code, FapStatus status) = nullptr;
};

// Installs (or, with null, removes) the table of an organisation (2, 4, 6 or 8). Tests
// register their own tables; the table must outlive every session.
void RegisterLocalMethod(uint8_t organisation, const LocalMethodTable* table);
const LocalMethodTable* RegisteredLocalMethod(uint8_t organisation);

// Answers the current request with 1168 and returns it.
FapStatus RejectUnsupportedRequest(uint8_t* recordArea);

FapStatus SeqMethodDispatch(uint32_t code, uint8_t* recordArea);
FapStatus RelMethodDispatch(uint32_t code, uint8_t* recordArea);
FapStatus InxMethodDispatch(uint32_t code, uint8_t* recordArea);
FapStatus PgmMethodDispatch(uint32_t code, uint8_t* recordArea);

// Calls the dispatcher of the organisation code; an organisation without one (not 2, 4, 6 or
// 8) is answered 1168.
FapStatus CallLocalMethod(uint32_t organisation, uint32_t code, uint8_t* recordArea);

// The dispatcher of an organisation code (2, 4, 6, 8), or null when it has none.
using LocalMethodDispatcher = FapStatus (*)(uint32_t code, uint8_t* recordArea);
LocalMethodDispatcher LocalDispatcherFor(uint32_t organisation);

}  // namespace zep::engine
