#pragma once
// The windowing runtime library's exports (bound by name by the windowing bridge) and its
// entry-point table: every windowing entry name with its function's name and kind.
#include <cstdint>
#include <string>

#include "addons/kazrt/kaz_bridge.h"

#define KAZ_EXPORT extern "C" __attribute__((visibility("default")))

KAZ_EXPORT int32_t DllVersionCheck(const char* version);
KAZ_EXPORT int32_t AddOnInit(int32_t reserved, intptr_t mode, const RtCallBackTable* table, int32_t thinClient);
KAZ_EXPORT int32_t KazThreadContinuation(void* parameter);
// The 218 rows {entry name, function, 0}, ended by a zero row.
KAZ_EXPORT KV_EntryPointRow EntryPoints[KAZ_ENTRY_COUNT + 1];

namespace zep::kaz {

enum class EntryKind { kWindowsApi, kKaz, kActiveX };

struct EntryName {
  const char* entry;     // "KF000"
  const char* function;  // "AppendMenu"
  EntryKind kind;
};
// The table's names in table order (KAZ_ENTRY_COUNT rows).
const EntryName* EntryNames();
// The row of an entry name (exact comparison), or null.
const EntryName* FindEntryName(const char* entry);
const char* KindText(EntryKind kind);

// Start-up and end of the runtime on the thread that loads it (the GUI thread): the
// application object's InitInstance and the get-message hook; ExitInstance.
bool LoadRuntime(const std::string& libraryDirectory);
void UnloadRuntime();
// Started by KazThreadContinuation before the GUI loop, when the shared library installs it:
// the presenter that shows the runtime's windows to a person (none in the test archive).
extern bool (*ThePresenterStart)();

}  // namespace zep::kaz
