/* The binding between the windowing bridge add-on (libkazrt.so) and the windowing runtime
 * (libkazmfcrt.so) it loads on its GUI thread: the call block that carries one COBOL call to
 * the GUI thread, the thread message that posts it, and the runtime's exports with their
 * signatures. Both sides include this header. */
#ifndef ZEP_ADDONS_KAZRT_KAZ_BRIDGE_H
#define ZEP_ADDONS_KAZRT_KAZ_BRIDGE_H

#include <stdint.h>

#include "include/zep/addon_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The runtime version both libraries must agree on, and the bridge's load message. */
#define KAZ_RUNTIME_VERSION "12.08"
#define KAZ_LOAD_MESSAGE "Kaz Runtime (v12.08/r13791)"

/* Thread message posted to the GUI thread: wParam = the call's manual-reset event (a
 * zep::platform::Event*), lParam = the CallBlock. */
#define WM_APP_KAZ_FUNCTION_CALL 0x812C

/* One pending cross-thread call. The GUI thread writes only the result. */
typedef struct CallBlock {
  KV_EntryFunction entryFunction;
  const char* name;
  int32_t argumentCount;
  KV_CobolDescriptor* arguments;
  int32_t initialFlag;
  uint32_t reserved;
  const RtCallBackTable* table;
  int32_t result;
  uint8_t busy;
} CallBlock;

/* The runtime's exports, bound by name. */
#define KAZ_EXPORT_DLL_VERSION_CHECK "DllVersionCheck"
#define KAZ_EXPORT_ENTRY_POINTS "EntryPoints" /* data: KV_EntryPointRow[], ended by a zero row */
#define KAZ_EXPORT_THREAD_CONTINUATION "KazThreadContinuation"
#define KAZ_EXPORT_ADDON_INIT "AddOnInit"

typedef int32_t (*KazDllVersionCheckFn)(const char* version);
typedef int32_t (*KazThreadContinuationFn)(void* parameter);
typedef int32_t (*KazAddOnInitFn)(int32_t reserved, intptr_t mode, const RtCallBackTable* table, int32_t thinClient);

/* The number of windowing entry names and their order. */
#define KAZ_ENTRY_COUNT 218

#ifdef __cplusplus
}
#endif

#endif
