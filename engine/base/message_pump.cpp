/*
 * Polls the thread's message queue once and raises the user break when a quit message arrives.
 */
#include "engine/base/message_pump.h"

#include "engine/base/os_services.h"
#include "platform/thread.h"

namespace zep::engine {

void OsPumpOneMessage() {
  platform::Message m;
  if (!platform::PeekMessage(m, true)) return;
  if (m.message == platform::WM_QUIT) OsRaiseBreak();
}

}  // namespace zep::engine
