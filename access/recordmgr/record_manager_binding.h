#pragma once
// Binds the record manager's call at run time: the library KV_RECORD_MANAGER names (a path, or
// a library name looked for beside the caller, then beside the program), else our own record
// manager found there.
#include <string>

#include "access/recordmgr/record_manager.h"

namespace zep::access {

struct RecordManagerBinding {
  RmCallFn call = nullptr;
  RmStopFn stop = nullptr;  // may be null: a library without it is not told
};

// Binds once per process (the library stays loaded). `anchor` is an address inside the
// caller's library, whose directory is searched first. False with the reason in *error.
bool BindRecordManager(const void* anchor, RecordManagerBinding* binding, std::string* error);

}  // namespace zep::access
