// The exports of the remote file client library, bound by the engine as an external access
// method (engine/core/access_method.h): Initialize, Method and Terminate.
#include <cstdint>

#include "access/remote/client.h"
#include "include/zep/access_method.h"

namespace {

using namespace zep::access::remote;

constexpr uint32_t kStatusBadHandle = 4240;

// The process is ending: the servers are told that their sessions end.
__attribute__((destructor)) void ReleaseAtExit() { DestroyAllHandles(); }

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t Initialize(uint32_t* handle, const char* options) {
  (void)options;
  *handle = 0;
  if (HandleCount() == 0) StartClient();
  return CreateHandle(handle);
}

extern "C" __attribute__((visibility("default"))) uint32_t Method(uint32_t handle, uint8_t* message,
                                                                  uint16_t capacity, uint8_t* recordArea) {
  if (!HandleExists(handle)) return kStatusBadHandle;
  ProcessRequest(handle, message, capacity, recordArea);
  return 0;
}

extern "C" __attribute__((visibility("default"))) uint32_t Terminate(uint32_t handle) {
  if (!DestroyHandle(handle)) return kStatusBadHandle;
  if (HandleCount() == 0) StopClient();
  return 0;
}
