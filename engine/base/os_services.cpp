#include "engine/base/os_services.h"

#include <cstdlib>

// Placeholder bodies; the operating-system services follow.
namespace zep::engine {
int OsGetEnv(const char* name, const char** value) { *value = std::getenv(name); if (*value && **value) return 0; *value = nullptr; return -1; }
int OsSetEnv(const char*, const char*) { return -1; }
void OsClearEnvOverlay() {}
std::string OsGetTempDirectory() { return "\\"; }
uint32_t OsBuildPathName(const char*, size_t, char* buffer, size_t bufferSize, bool, int, int) { if (bufferSize) buffer[0] = 0; return kStatusNameTooLong; }
void SetInterruptHooks(const InterruptHooks&) {}
void OsRaiseBreak() {}
void OsClearBreak() {}
int OsBreakRequested() { return 0; }
bool OsValidPointer(const void*, long, bool) { return true; }
void OsSetRuntimeDirectory(const std::string&) {}
const std::string& OsRuntimeDirectory() { static std::string d; return d; }
void OsSetHostModuleDirectory(const std::string&) {}
void* OsLoadLibrary(const char*, int* error) { *error = 2; return nullptr; }
void* OsGetProcAddress(void*, const char*) { return nullptr; }
int OSSECONDS(int64_t* seconds, int* hundredths) { *seconds = 0; *hundredths = 0; return 0; }
void OsInitDateOffset() {}
int64_t OsDateOffset() { return 0; }
uint32_t OsGetDateTime(char*) { return 0; }
int OsDelay(uint32_t) { return 0; }
}  // namespace zep::engine
