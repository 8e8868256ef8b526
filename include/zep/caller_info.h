/* The caller record that the call-back table's GetCallerInfo slot returns: where the routine
 * now running was called from, for the routine's own reports. Its layout is an interface
 * format for add-ons built separately.
 *
 * Plain C, so that add-ons written in C include it as it is. */
#ifndef ZEP_CALLER_INFO_H
#define ZEP_CALLER_INFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RT_CALLER_OBJECT_LOCATION 0x8000 /* location is an object-code offset, not a line */
#define RT_CALLER_CONTAINED_PROGRAM 0x4000

typedef struct RtCallerInfo {
  uint16_t version; /* 2 */
  uint16_t flags;
  const char* location;
  const char* programName;
  const char* programPath;
  const char* compileDateTime;
  const char* programId; /* 30 characters, trailing blanks as NULs */
} RtCallerInfo;

/* The GetCallerInfo slot's signature: it returns the RtCallerInfo. */
typedef const void* (*RtGetCallerInfoFn)(void);

#ifdef __cplusplus
}
#endif

#endif
