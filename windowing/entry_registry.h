#pragma once
// The entry functions the runtime serves, one table per area of the runtime. The entry-point
// table (entry_points.cpp) takes each entry's function from the first area table that names it;
// an entry no table names answers with the not-yet box. Each area keeps its table in a file of
// its own, so that the areas grow apart.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "include/zep/addon_protocol.h"
#include "windowing/frame.h"
#include "windowing/kazmfcrt.h"

namespace zep::kaz {

struct BuiltEntry {
  const char* entry;  // "KF093"
  KV_EntryFunction function;
};

struct BuiltEntries {
  const BuiltEntry* rows;
  size_t count;
};

BuiltEntries FormEntries();      // forms from form definitions, form and event functions (form_entries.cpp)
BuiltEntries InputEntries();     // keyboard, focus, modal forms, colours (input_entries.cpp)
BuiltEntries FunctionEntries();  // API wrappers, window and control functions, properties (function_entries.cpp)
BuiltEntries ActiveXEntries();   // ActiveX controls (activex_entries.cpp)

// Names the entry from its row of the entry-name table, for its boxes and its log lines.
const EntryName& Named(const char* entry, uint16_t argumentCount, Descriptor* arguments, int32_t initial,
                       const std::vector<uint16_t>& kinds);

// Opens an entry's frame: its names and log lines, BeginFunctionCall and the argument check.
// False when the call ends there, with the frame's result (0 when no context could be opened,
// 1 when the arguments do not fit). A true answer is closed with EndFunctionCall.
bool OpenFrame(const char* entry, uint16_t argc, Descriptor* args, int32_t initial, const std::vector<uint16_t>& kinds,
               int32_t& result);

}  // namespace zep::kaz
