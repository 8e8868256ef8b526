#pragma once
// Binding of the thin-client server add-on and the call block it takes. Until the add-on
// loader can find the server, no server is bound and calls answer 4.
#include <cstddef>
#include <cstdint>

namespace zep::engine {

inline constexpr size_t kThinClientCallBlockSize = 112;
inline constexpr int kThinClientNotBound = 4;

// The thin-client server's exports.
using CallRemoteProgramFn = int (*)(const char* callBlock, void* dataBlock);
using GetThinClientInterfaceVersionFn = int32_t (*)();
struct ThinClientServerEntries {
  CallRemoteProgramFn callRemoteProgram = nullptr;
  GetThinClientInterfaceVersionFn getInterfaceVersion = nullptr;
};

// Finds the loaded thin-client server add-on (add-on flags 3) and its exports; false when it
// is not loaded. The add-on loader installs it; by default there is none.
using ThinClientFinder = bool (*)(ThinClientServerEntries* entries);
void SetThinClientFinder(ThinClientFinder finder);

// Forgets the bound entries; unless keep is set, the next bind looks the add-on up again and
// the interface version becomes -1.
void ResetThinClientBinding(bool keep);
// True when CallRemoteProgram is bound; *interfaceVersion = the client's version (-1 unknown).
bool BindThinClient(int32_t* interfaceVersion);
// Builds the 112-character call block: routine name blank-padded to 80, "01000001", the data
// length in 8 digits, 16 '0's. False when the length does not fit in 8 digits.
bool BuildThinClientCallBlock(const char* routineName, uint32_t dataLength, char* block);
// Calls a client routine; the answer comes back in the data block. 4 when no server is bound.
int CallThinClientProgram(const char* routineName, void* dataBlock, uint32_t dataLength);

}  // namespace zep::engine
