/* The export through which the engine makes every CALL of a windowing entry name. It is C:
 * the engine calls it through a routine pointer of its own declaration, and a C function
 * carries no C++ type for the call checks to compare with that declaration. */
#include "addons/kazrt/kaz_bridge.h"

int32_t KazrtQueueCall(const char* name, uint16_t argumentCount, KV_CobolDescriptor* arguments, int32_t initial,
                       uint32_t reserved, const RtCallBackTable* table);

KV_ADDON_EXPORT int32_t QueueCallOnKazThread(const char* name, uint16_t argumentCount, KV_CobolDescriptor* arguments,
                                             int32_t initial, uint32_t reserved, const RtCallBackTable* table) {
  return KazrtQueueCall(name, argumentCount, arguments, initial, reserved, table);
}
