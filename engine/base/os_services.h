#pragma once
// The engine's operating-system layer: environment variables through the engine's own overlay,
// path names with environment-variable resolution, the user break, library loading along the
// runtime's search order, the clock with its test offset, and delays that keep messages
// flowing. Runtime thread only, except where noted.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dynlib.h"

namespace zep::engine {

// ---- Environment ----
// The process environment is never changed while the engine runs: changes go into the
// engine's overlay, which OsGetEnv reads before the process environment.

// 0 and *value = the text when the variable exists and is not empty, else -1 and null. The
// text stays valid until the next OsGetEnv.
int OsGetEnv(const char* name, const char** value);
// Sets the variable in the overlay; a null value hides it (OsGetEnv then answers -1). A name
// that is empty or holds '=' gives -1.
int OsSetEnv(const char* name, const char* value);
// Drops every overlay entry (for a new run in-process and tests).
void OsClearEnvOverlay();
// The environment a child process gets: the process environment with the overlay applied,
// as "NAME=value" entries.
std::vector<std::string> OsChildEnvironment();

// ---- Path names ----

// Resolution rules for the leading and later names of a path.
inline constexpr int kResolveNever = 0;
inline constexpr int kResolveAlways = 1;
// Any other rule is an escape character of "!@#$%^&": a name starting with it is resolved.

inline constexpr uint32_t kStatusNameTooLong = 53;

// The temporary directory: TMP, else TEMP, else "\".
std::string OsGetTempDirectory();
// Opens an output file the engine writes (a log, a trace, a printer's file) for writing,
// created when absent and either appended to or emptied; a symbolic link in its place is not
// followed. The descriptor (close-on-exec), or -1 with errno set.
int OsOpenOutputFile(const std::string& path, bool append);
// Builds a path name from `name` (length characters) into the buffer (NUL-ended), resolving
// names by the rules. 0, or 53 when the result does not fit (cut, NUL-ended).
uint32_t OsBuildPathName(const char* name, size_t length, char* buffer, size_t bufferSize, bool inTemporaryDirectory,
                         int leadingRule, int subsequentRule);

// ---- User break ----

// Services of the file sessions that the user break reaches; the session layer installs them.
struct InterruptHooks {
  void (*signalInterrupt)() = nullptr;  // mark every session interrupted
  void (*clearInterrupt)() = nullptr;   // clear the marks
  bool (*anyInterrupted)() = nullptr;   // is a session marked interrupted?
  void (*pumpOneMessage)() = nullptr;   // dispatch one window message of the runtime thread
};
void SetInterruptHooks(const InterruptHooks& hooks);

// Sets the user-break flag and marks the sessions interrupted. Safe from any thread.
void OsRaiseBreak();
void OsClearBreak();
// 1 when a user break is pending.
int OsBreakRequested();

// True when the range may be read (or written); a null address or a length below 1 is valid.
bool OsValidPointer(const void* address, long length, bool forWriting);

// ---- Libraries ----

// The runtime directory of the call-back table's data slot (empty by default) and the
// directory of the host module that started the engine.
void OsSetRuntimeDirectory(const std::string& directory);
std::string OsRuntimeDirectory();
// The pointer the call-back table's runtime-directory slot designates; a host or add-on may
// point it at another directory, which the library search then tries first.
const char** OsRuntimeDirectorySlot();
void OsSetHostModuleDirectory(const std::string& directory);
std::string OsHostModuleDirectory();

// Loads a shared library along the runtime's search order: a bare name from the runtime
// directory (else the executable's), the host module's directory, the system's search and
// the directories of RUNPATH; a name starting with ".\" from the current directory; any other
// name as given. Null and *error (the last attempt's) when every attempt fails. Exports are
// then looked up with DynamicLibrary::Symbol.
std::unique_ptr<platform::DynamicLibrary> OsLoadLibrary(const char* name, uint32_t* error);

// Clears bit 0x4 of the word and answers 144 ("not supported"): the feature is absent here.
uint32_t OsClearFileFlag(uint32_t* flags);

// Shows a message box that closes itself after the time-out (0: no time-out); the button
// pressed, or 0 when the time-out closed it.
int OsTimedMessageBox(const char* text, const char* caption, uint32_t style, uint32_t timeoutMs);

// ---- Station and system information ----

struct StationInfo {
  std::string userName;
  std::string computerName;
  std::string systemName;                       // the operating system, as the verbose banner shows it
  uint32_t platformKind = 0;                    // 1: the one kind this system runs on (the NT-family value)
  bool ignoreGlobalResources = false;           // KV_IGNORE_GLOBAL_RESOURCES set and not empty
  std::string processorName;                    // the machine's processor architecture
  std::string groupName;                        // GROUP, else the process's group
  std::string stationId;                        // STATION, else "CON"
  uint32_t userId = 0;                          // USERID, else the process's user id
  uint32_t groupId = 0;                         // GROUPID, else the process's group id
  uint16_t majorVersion = 0, minorVersion = 0;  // of the operating-system release
};

// Counts one use of the operating-system layer and gathers the information at the first use.
// 0 on success; a failure code has a low byte other than 0 (the system error in bits 8-15).
uint32_t OsGetStationInfo();
const StationInfo& OsStationInfo();

// ---- Clock ----

inline constexpr size_t kDateTimeRecordSize = 25;
inline constexpr uint32_t kStatusClockFailure = 1444656;  // file status 30, class 11, code 22

int OSSECONDS(int64_t* seconds, int* hundredths);
// A clock that stands still at the given time, for tests: set here or by ZEP_FIXED_CLOCK
// ("YYYYMMDDhhmmsscc", local time), read at the first reading of the clock.
void OsSetFixedClock(int64_t seconds, int hundredths);
void OsClearFixedClock();
// Reads KV_Y2K ("year,month,day,hour,minute,second") once; a valid time not earlier than now
// becomes the offset added to the clock.
void OsInitDateOffset();
int64_t OsDateOffset();
// Fills the 25-character date-time record.
uint32_t OsGetDateTime(char* record);

// ---- Waits ----

// 0 when the time has passed, 1 when a user break or a session interrupt ended the wait.
int OsDelay(uint32_t milliseconds);

}  // namespace zep::engine
