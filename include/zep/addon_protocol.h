/* The add-on protocol: the exports the engine looks up by name in an add-on library (all of
 * them optional), their signatures, and the rows of an add-on's CALL-target table. An add-on
 * is a shared library placed in the engine's add-on directory (KVAUTOLD, or KV_LIBRARY_SUBDIR,
 * below the directory of libzepengine.so) or known to the engine by name; it calls into the
 * engine only through the call-back table it receives in KV_AddOnInit.
 *
 * Plain C, so that add-ons written in C include it as it is. An add-on marks its exports with
 * default visibility and C linkage (KV_ADDON_EXPORT). */
#ifndef ZEP_ADDON_PROTOCOL_H
#define ZEP_ADDON_PROTOCOL_H

#include <stdint.h>

#include "include/zep/rt_callback_table.h"

#ifdef __cplusplus
extern "C" {
#define KV_ADDON_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define KV_ADDON_EXPORT __attribute__((visibility("default")))
#endif

/* The runtime version an add-on must have been built for (its first five characters), and
 * the range of add-on interface versions this engine speaks. */
#define KV_RUNTIME_VERSION_TEXT "12.08"
#define KV_ADDON_INTERFACE_LOWEST 1
#define KV_ADDON_INTERFACE_HIGHEST 2

/* KV_AddOnFlags bits. */
#define KV_ADDON_FLAG_KIND9 0x1         /* alone: an add-on of kind 9 */
#define KV_ADDON_FLAG_THIN_CLIENT 0x3   /* both bits: the thin-client server */
#define KV_ADDON_FLAG_DEFERRED_INIT 0x4 /* initialised again just before the main program */
#define KV_ADDON_FLAG_NEVER_UNLOAD 0x8  /* the module is never freed */

/* The argument descriptor a CALL target receives, one per USING argument; the RETURNING
 * descriptor lies just before the array (entry -1). */
typedef struct KV_CobolDescriptor {
  void* address;
  uint32_t length;
  uint16_t type; /* descriptor work code; 32 = omitted */
  uint8_t digits;
  int8_t scale;
  const void* picture;
} KV_CobolDescriptor;

/* A CALL target of an add-on: (routine name, argument count, descriptors, initial flag: 0 on
 * the first call after loading or CANCEL, -1 afterwards, main window handle, call-back
 * table) -> 0 done; any other value ends the run. */
typedef int32_t (*KV_EntryFunction)(const char* name, uint16_t argumentCount, KV_CobolDescriptor* arguments,
                                    int32_t initial, uint32_t mainWindow, const RtCallBackTable* table);

/* A row of a CALL-target table; a row with a null name, function or export name ends it.
 * The routine that runs is the library's export named exportName. */
typedef struct KV_EntryPointRow {
  const char* name;
  KV_EntryFunction function;
  const char* exportName;
} KV_EntryPointRow;

/* The exports, by name. */
typedef const char* (*KV_AddOnRuntimeVersionCheckFn)(void);
typedef int32_t (*KV_AddOnVersionCheckFn)(const char* engineVersion, int32_t lowest, int32_t highest,
                                          int32_t* interfaceVersion);
typedef int32_t (*KV_AddOnInitFn)(int32_t argumentCount, char** arguments, const RtCallBackTable* table);
typedef void (*KV_AddOnCancelNonCOBOLProgramFn)(const char* programName);
typedef const KV_EntryPointRow* (*KV_EnumEntryPointsFn)(int32_t index);
typedef const char* (*KV_AddOnLoadMessageFn)(void);
typedef const char* (*KV_AddOnBannerFn)(void);
typedef uint32_t (*KV_AddOnFlagsFn)(void);
typedef void (*KV_AddOnTerminateFn)(void);
typedef uint8_t (*KV_AddOnUnloadFn)(void);

#define KV_EXPORT_RUNTIME_VERSION_CHECK "KV_AddOnRuntimeVersionCheck"
#define KV_EXPORT_VERSION_CHECK "KV_AddOnVersionCheck"
#define KV_EXPORT_INIT "KV_AddOnInit"
#define KV_EXPORT_CANCEL_NON_COBOL_PROGRAM "KV_AddOnCancelNonCOBOLProgram"
#define KV_EXPORT_ENTRY_POINTS "KV_EntryPoints" /* data: KV_EntryPointRow[] */
#define KV_EXPORT_ENUM_ENTRY_POINTS "KV_EnumEntryPoints"
#define KV_EXPORT_LOAD_MESSAGE "KV_AddOnLoadMessage"
#define KV_EXPORT_BANNER "KV_AddOnBanner"
#define KV_EXPORT_FLAGS "KV_AddOnFlags"
#define KV_EXPORT_TERMINATE "KV_AddOnTerminate"
#define KV_EXPORT_UNLOAD "KV_AddOnUnload"

/* The automatic-configuration add-on: a data export holding a pointer to a NULL-ended array
 * of configuration lines (or null). */
#define KV_EXPORT_BUILT_IN_CONFIG "BuiltInConfig"
typedef const char* const* KV_BuiltInConfig;

/* The message-control add-on. */
#define KV_EXPORT_MCS_INITIALIZE "OSMCSINITIALIZE"
#define KV_EXPORT_MCS "OSMCS"
typedef int32_t (*KV_McsInitializeFn)(void);
typedef int32_t (*KV_McsFn)(int32_t function, void* arguments);

#ifdef __cplusplus
}
#endif

#endif
