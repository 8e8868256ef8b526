/* The interface of an external access-method library: the three exports the engine binds,
 * by ordinal, when EXTERNAL-ACCESS-METHOD names the library. Ordinals map to these names (an
 * export may also drop the "@N" suffix and then the leading "_": "_Method@16" is found as
 * "_Method" or "Method").
 *
 * Plain C, so that libraries written in C include it as it is. */
#ifndef ZEP_ACCESS_METHOD_H
#define ZEP_ACCESS_METHOD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KV_AM_EXPORT_INITIALIZE "_Initialize@8" /* ordinal 1 */
#define KV_AM_EXPORT_METHOD "_Method@16"        /* ordinal 2 */
#define KV_AM_EXPORT_TERMINATE "_Terminate@4"   /* ordinal 3 */

/* (handle to fill, options text) -> status: 0 with the new session's handle; 4240 when the
 * library is not ready, 1680 when its own set-up fails. The handle is set to 0 first. */
typedef uint32_t (*KV_AmInitializeFn)(uint32_t* handle, const char* options);
/* (handle, message buffer holding a request, buffer capacity, record area) -> status of the
 * call: 0 when the response was written in place of the request; 4240 for an unknown handle. */
typedef uint32_t (*KV_AmMethodFn)(uint32_t handle, uint8_t* buffer, uint16_t capacity, uint8_t* recordArea);
/* (handle) -> status (ignored): ends that session. */
typedef uint32_t (*KV_AmTerminateFn)(uint32_t handle);

#ifdef __cplusplus
}
#endif

#endif
