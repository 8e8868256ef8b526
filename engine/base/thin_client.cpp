#include "engine/base/thin_client.h"

// Placeholder bodies; the binding follows.
namespace zep::engine {
void SetThinClientFinder(ThinClientFinder) {}
void ResetThinClientBinding(bool) {}
bool BindThinClient(int32_t* interfaceVersion) { *interfaceVersion = -1; return false; }
bool BuildThinClientCallBlock(const char*, uint32_t, char*) { return false; }
int CallThinClientProgram(const char*, void*, uint32_t) { return kThinClientNotBound; }
}  // namespace zep::engine
