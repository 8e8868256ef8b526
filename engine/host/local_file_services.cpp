/*
 * Plugs the local buffer pool, the four file access methods and the interrupt check into the
 * layers that call them.
 */
#include "engine/host/local_file_services.h"

#include "engine/files/indexed/operations.h"
#include "engine/files/os/byte_range_lock.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/program/program_file.h"
#include "engine/files/relative/relative_file.h"
#include "engine/files/sequential/sequential_file.h"
#include "engine/files/session/file_sessions.h"

namespace zep::engine {

void InstallLocalFileServices() {
  FmBufferPoolHooks pool;
  // Both hooks are filled in before the set is handed over, so creating and freeing stay a
  // matching pair.
  pool.create = InitBufferPool;
  pool.free = FreeBufferPool;
  FmSetBufferPoolHooks(pool);
  RegisterProgramFileMethod();
  RegisterSequentialFileMethod();
  RegisterRelativeFileMethod();
  RegisterIndexedFileMethod();
  SetLockWaitInterruptCheck(FmCheckInterrupt);
}

}  // namespace zep::engine
