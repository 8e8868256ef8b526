#pragma once
// The service request routines (Z$ table): a service program reads its request, writes its
// response and sets its session's time-outs through the host's call-backs, reached through
// the runtime call-back table's ISAPI wrappers.
#include "engine/interp/loader/loader.h"
#include "include/zep/rt_callback_table.h"

namespace zep::engine {

// The Z$ table as it is registered.
const EntryTableRow* ZRoutineTable();

// The call-back table whose ISAPI wrappers the routines call; installed at start-up. Without
// one every routine gives status 80.
void SetServiceCallBackTable(const RtCallBackTable* table);

}  // namespace zep::engine
