/*
 * Binds the entries of the thin-client server add-on on demand and passes program calls to them.
 * One process-wide binding holds the finder, the entries and the interface version;
 * CallThinClientProgram binds first, then builds the call block on the stack and hands it over
 * with the data block. After a lookup that found nothing, the finder is not asked again until a
 * reset without keep, which installing a finder also does.
 */
#include "engine/base/thin_client.h"

#include <cstdio>
#include <cstring>

namespace zep::engine {

namespace {

constexpr size_t kRoutineNameLength = 80;
constexpr char kCallBlockVersion[] = "01000001";
constexpr uint32_t kMaxDataLength = 99999999;  // eight decimal digits

struct ThinClientBinding {
  ThinClientFinder finder = nullptr;
  bool lookUpAgain = true;
  bool addOnFound = false;
  ThinClientServerEntries entries;
  int32_t interfaceVersion = -1;
};

ThinClientBinding& Binding() {
  static ThinClientBinding binding;
  return binding;
}

}  // namespace

void SetThinClientFinder(ThinClientFinder finder) {
  Binding().finder = finder;
  ResetThinClientBinding(false);
}

void ResetThinClientBinding(bool keep) {
  ThinClientBinding& b = Binding();
  b.entries = ThinClientServerEntries{};
  if (!keep) {
    b.lookUpAgain = true;
    b.addOnFound = false;
    b.interfaceVersion = -1;
  }
}

bool BindThinClient(int32_t* interfaceVersion) {
  ThinClientBinding& b = Binding();
  ThinClientServerEntries found;
  if (b.lookUpAgain) {
    b.lookUpAgain = false;
    b.addOnFound = b.finder != nullptr && b.finder(&found);
  } else if (b.addOnFound && b.entries.callRemoteProgram == nullptr && b.finder != nullptr) {
    // The add-on was found earlier but its entries are empty, as after a reset with keep, so they
    // are fetched anew.
    b.addOnFound = b.finder(&found);
  }
  if (b.addOnFound && b.entries.callRemoteProgram == nullptr) {
    // Without the version entry the server counts as not bound.
    if (found.callRemoteProgram != nullptr && found.getInterfaceVersion != nullptr) {
      b.entries = found;
      b.interfaceVersion = found.getInterfaceVersion();
    }
  }
  if (interfaceVersion != nullptr) *interfaceVersion = b.interfaceVersion;
  return b.entries.callRemoteProgram != nullptr;
}

bool BuildThinClientCallBlock(const char* routineName, uint32_t dataLength, char* block) {
  if (dataLength > kMaxDataLength) return false;
  // The block is fixed-width text without a terminator; a name longer than 80 characters is cut.
  std::memset(block, ' ', kRoutineNameLength);
  const size_t nameLength = routineName != nullptr ? std::strlen(routineName) : 0;
  std::memcpy(block, routineName, nameLength < kRoutineNameLength ? nameLength : kRoutineNameLength);
  std::memcpy(block + 80, kCallBlockVersion, 8);
  char digits[16];
  // Zero-filled to eight digits: 1234 becomes 00001234. The limit check above keeps the text
  // within the eight characters copied.
  std::snprintf(digits, sizeof digits, "%08u", dataLength);
  std::memcpy(block + 88, digits, 8);
  std::memset(block + 96, '0', 16);
  return true;
}

int CallThinClientProgram(const char* routineName, void* dataBlock, uint32_t dataLength) {
  int32_t version = -1;
  if (!BindThinClient(&version)) return kThinClientNotBound;
  char block[kThinClientCallBlockSize];
  if (!BuildThinClientCallBlock(routineName, dataLength, block)) return kThinClientNotBound;
  return Binding().entries.callRemoteProgram(block, dataBlock);
}

}  // namespace zep::engine
