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
 * screen. All three are called on the engine's runtime thread only.
 *
 * ExecTavlinCommand, when the table is large enough to hold it and it is not null, takes the
 * screen-panel requests programs send through the engine's GuifeDllExecTavlinCommand (the
 * command text, the sender's block and its length; the block is written back in place) and
 * answers the panel engine's result. */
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
  int32_t (*ExecTavlinCommand)(const char* command, const void* data, uint32_t length);
} GuifeFrontEnd;

#ifdef __cplusplus
}
#endif
