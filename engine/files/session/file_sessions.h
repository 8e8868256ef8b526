#pragma once
// File sessions and request routing: the single entry through which every file request of
// the engine passes.
//
// A requester allocates a session, establishes it with an Estb request, then sends requests
// (FapMessage) with its session handle to FmProcessRequest. An OPEN is resolved to a method
// (an external access method of the session, or the local method of the file's
// organisation) and a complete name, with a search along the given path list; the response
// carries a 4-byte Handle that designates the open-file record, and every later request for
// the file goes to the method that opened it. Responses are adapted to the requester's
// protocol version.
//
// Everything runs on the runtime thread, except FmSignalInterrupt, which any thread may call.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/protocol/fap_message.h"

namespace zep::engine {

inline constexpr uint32_t kFmMaxMethodSlots = 16;
inline constexpr uint32_t kFmMaxNameLength = 260;

// Session flags.
inline constexpr uint16_t kFmSessionInUse = 0x1;
inline constexpr uint16_t kFmSessionEstablished = 0x2;
inline constexpr uint16_t kFmSessionInterrupted = 0x4;
inline constexpr uint16_t kFmSessionExpandedPathSearch = 0x8;

struct FmMethodSlot {
  uint8_t adapter = 0;  // 0: empty; else the access-method library's number, from 1
  uint32_t version = 0;
  uint16_t flags = 0;  // bit 0: the method's CREATE-FILES option
};

struct FmSession {
  uint32_t version = 0;  // the requester's protocol version; 0 until established
  uint16_t flags = 0;
  uint8_t collatingSequence = 0;
  uint8_t sessionOption = 0;
  uint32_t slotCount = 0;
  FmMethodSlot slots[kFmMaxMethodSlots];
  uint32_t bufferPoolSize = 0;
};

// ---- The session API ----

// The handle of a new session in use (flags 1 and 8), or 0.
uint32_t FmAllocateSession();
// 0, or 4240 for a bad handle.
FapStatus FmSetBufferPoolSize(uint32_t handle, uint32_t size);
FapStatus FmSetExpandedPathSearch(uint32_t handle, bool on);
// Answers the request in the buffer. Result: 4240 for a bad handle; 144 when the buffer does
// not hold a well-formed request or Func is missing or above 255 (no response is built);
// otherwise the codec's error (0, or 2448 when a response did not fit). The search path is a
// list of directories separated by ';' (OPEN only; may be null). A request the codec has just
// built in this buffer is taken with the codec's index of its fields, without a new parse: a
// caller that builds a request must not change its bytes afterwards except through the codec
// (bytes written otherwise are parsed only when the header bytes differ from the built ones).
FapStatus FmProcessRequest(uint32_t handle, uint8_t* recordArea, uint8_t* buffer, uint32_t capacity,
                           const char* searchPath);
// Releases the session: closes its files, releases and unloads its access methods. 0 or 4240.
FapStatus FmCloseSession(uint32_t handle);
void FmCloseAllSessions();

// Marks the established sessions interrupted. Safe from any thread (an atomic flag).
void FmSignalInterrupt();
void FmClearInterrupt();
// True when an established session is marked interrupted; otherwise dispatches one pending
// message of the runtime thread and answers false.
bool FmCheckInterrupt();

// The engine's own session, through which the file statements send their requests: set by the
// host when it establishes the session and cleared when it closes it (0 = none).
void FmSetRuntimeSession(uint32_t handle);
uint32_t RuntimeFileSession();

// The session of a handle, or null (for diagnostics and tests).
const FmSession* FmSessionOf(uint32_t handle);
// The number of files open through all sessions.
size_t FmOpenFileCount();

// While request counting is on: word 0 is the array's length; word Func counts requests.
// The words are updated atomically (others may read them while the session counts).
void FmSetRequestTally(uint32_t* tally);

// ---- Routing settings (RUN-FILES-ATTR); the disable mask is in FileSettings ----
inline constexpr uint32_t kLocalMethodDisableAlways = 0x01;
inline constexpr uint32_t kLocalMethodDisableUncNames = 0x02;
inline constexpr uint32_t kLocalMethodDisableIndexed = 0x04;
inline constexpr uint32_t kLocalMethodDisableRelative = 0x08;
inline constexpr uint32_t kLocalMethodDisableSequential = 0x10;
inline constexpr uint32_t kLocalMethodDisableProgram = 0x20;
inline constexpr uint32_t kLocalMethodDisableUnqualified = 0x40;

inline constexpr uint16_t kSkipCwdNo = 0;
inline constexpr uint16_t kSkipCwdUnqualifiedName = 1;
inline constexpr uint16_t kSkipCwdNotFullPathname = 2;
// SKIP-INITIAL-CWD-SEARCH.
void FmSetSkipInitialCwdSearch(uint16_t mode);

// ---- Services the session layer drives ----

// The block buffer pool: created with the recorded size when the first session is
// established, freed when the last one is released. Installed by the pool's module.
struct FmBufferPoolHooks {
  FapStatus (*create)(uint32_t size) = nullptr;
  void (*free)() = nullptr;
};
void FmSetBufferPoolHooks(const FmBufferPoolHooks& hooks);

// External access-method libraries. The library loader installs these; until then no
// session has external methods and AmList is ignored.
struct FmAccessMethodHooks {
  // Loads the AmList entries into consecutive slots; *loaded = the number of libraries
  // loaded (at most the slots given). The status of the last entry's attempt.
  FapStatus (*load)(const uint8_t* amList, uint32_t length, FmMethodSlot* slots, uint32_t slotCapacity,
                    uint32_t* loaded) = nullptr;
  // Passes the message in the buffer to the library; the response replaces it.
  FapStatus (*call)(uint8_t adapter, uint8_t* buffer, uint32_t capacity, uint8_t* recordArea) = nullptr;
  void (*unload)(uint8_t adapter) = nullptr;
};
void FmSetAccessMethodHooks(const FmAccessMethodHooks& hooks);

}  // namespace zep::engine
