#pragma once
/* The terminal front end a host hands the engine (the counterpart of the GUI front end's
 * module): the engine sends it the same GuifeCommand texts and records as to the GUI front
 * end's window ("KV$l" + letter with the LVIO record, "KV$QT", "KV$BT", "KV$TA", "KV$TI",
 * "KV$PIR") and reads its answers back through the completion call-back.
 *
 * ExecAsyncCommand receives the command text, the record and its size in bytes, and the
 * completion call-back; the front end calls the call-back exactly once, before it returns, with
 * its reply record: a 16-bit image size n, n bytes of image, then NUL-terminated text. A front
 * end that returns without answering is taken as a window that has gone. ExecCommand sends a
 * command without data and answer. GetWindowHandle answers non-zero while the front end has a
 * screen. All three are called on the engine's runtime thread only. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*GuifeCompletionFn)(const void* reply);

typedef struct GuifeFrontEnd {
  uint32_t Size; /* sizeof(GuifeFrontEnd) */
  int32_t (*ExecAsyncCommand)(const char* command, const void* data, uint32_t size, GuifeCompletionFn completion);
  int32_t (*ExecCommand)(const char* command);
  uintptr_t (*GetWindowHandle)(void);
} GuifeFrontEnd;

#ifdef __cplusplus
}
#endif
