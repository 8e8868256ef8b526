/* The C$BCALL routine's exports, in C: the engine calls an add-on routine through the C type
 * of the add-on protocol, which a C function has exactly. The work is BcallRoutine's
 * (bcall.cpp). */
#include "include/zep/addon_protocol.h"

int32_t BcallRoutine(const char* name, uint16_t count, KV_CobolDescriptor* arguments, int32_t initial,
                     uint32_t mainWindow, const RtCallBackTable* table);

KV_ADDON_EXPORT int32_t CqBTRV(const char* name, uint16_t count, KV_CobolDescriptor* arguments, int32_t initial,
                               uint32_t mainWindow, const RtCallBackTable* table) {
  return BcallRoutine(name, count, arguments, initial, mainWindow, table);
}

/* The routine's other names, as the engine may bind them. */
KV_ADDON_EXPORT int32_t BTRV(const char*, uint16_t, KV_CobolDescriptor*, int32_t, uint32_t, const RtCallBackTable*)
    __attribute__((alias("CqBTRV")));
KV_ADDON_EXPORT int32_t KVXBTRV(const char*, uint16_t, KV_CobolDescriptor*, int32_t, uint32_t, const RtCallBackTable*)
    __attribute__((alias("CqBTRV")));
KV_ADDON_EXPORT int32_t KV8XBTRV(const char*, uint16_t, KV_CobolDescriptor*, int32_t, uint32_t, const RtCallBackTable*)
    __attribute__((alias("CqBTRV")));
KV_ADDON_EXPORT int32_t CdollarBCALL(const char*, uint16_t, KV_CobolDescriptor*, int32_t, uint32_t,
                                     const RtCallBackTable*) __asm__("C$BCALL") __attribute__((alias("CqBTRV")));

KV_ADDON_EXPORT const KV_EntryPointRow KV_EntryPoints[] = {
    {"C$BCALL", &CqBTRV, "CqBTRV"},
    {"BTRV", &CqBTRV, "CqBTRV"},
    {"KVXBTRV", &CqBTRV, "CqBTRV"},
    {"KV8XBTRV", &CqBTRV, "CqBTRV"},
    {0, 0, 0},
};
