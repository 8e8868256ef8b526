#pragma once
// External access-method libraries: the process-wide table of loaded libraries (256 entries;
// an entry's number counted from 1 is the adapter number a session's slot holds), loading
// and binding the libraries that an establish request's AmList names, passing requests to
// them and unloading them (include/zep/access_method.h is the libraries' side).
//
// A library name is looked for, as a shared library (x.dll is libx.so, then x.so), in the
// runtime directory (else the executable's), the host module's directory and the directories
// of RUNPATH, never in the current directory or along the system's own search; a name with a
// directory is looked for there only. Runtime thread only.
#include <cstdint>
#include <string>

#include "engine/files/protocol/fap_message.h"
#include "engine/files/session/file_sessions.h"

namespace zep::engine {

inline constexpr uint32_t kAccessMethodTableSize = 256;

// Loads the AmList entries into consecutive slots, at most `slotCapacity` (an entry beyond
// them is not loaded; the trace names it). *loaded = the libraries loaded. The status of the
// last entry's attempt, a library that was not found counting as 0.
FapStatus OsLoadAccessMethods(const uint8_t* amList, uint32_t length, FmMethodSlot* slots, uint32_t slotCapacity,
                              uint32_t* loaded);
// Loads and binds one library and initialises it with the options; *adapter = its number.
// *notFound when the file or one of its exports is missing.
FapStatus OsLoadAccessMethod(const std::string& name, const std::string& options, uint8_t* adapter, bool* notFound);
// The library's method result; 4240 for an adapter number that names no loaded library.
FapStatus OsCallAccessMethod(uint8_t adapter, uint8_t* buffer, uint32_t capacity, uint8_t* recordArea);
// Terminates and frees the library; its terminate result (0 for a bad number).
FapStatus OsUnloadAccessMethod(uint8_t adapter);
// Entries of the table in use (the highest used entry + 1).
uint32_t AccessMethodTableCount();
// Set once a library whose name begins "KVTCP" or "KVSPX" has been loaded.
bool RemoteAccessMethodLoaded();

// Installs the table's services in the session layer.
void InstallAccessMethodLibraries();

}  // namespace zep::engine
