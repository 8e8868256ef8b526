// Feeds arbitrary request bytes to an established file session. No local method is
// registered, so every OPEN ends in the session layer's own answers: name handling, path
// search, handle checks and version adaptation must stay inside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/files/protocol/fap_message.h"
#include "engine/files/session/file_sessions.h"
#include "engine/files/session/local_dispatch.h"

using namespace zep::engine;

namespace {

uint32_t EstablishedSession(uint32_t version) {
  static uint32_t sessions[10] = {};
  uint32_t& session = sessions[version % 10];
  if (session != 0) return session;
  for (uint8_t org : {FapOrg::Sequential, FapOrg::Relative, FapOrg::Indexed, FapOrg::ProgramFile}) {
    RegisterLocalMethod(org, nullptr);
  }
  session = FmAllocateSession();
  uint8_t buffer[64];
  FapBeginRequest(buffer, sizeof buffer);
  FapPutIntField(FapField::Func, FapFunc::Establish);
  FapPutIntField(FapField::FapVersion, version % 10);
  IgnoreStatus(FmProcessRequest(session, nullptr, buffer, sizeof buffer, nullptr));
  return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t session = EstablishedSession(data[0]);
  size_t spare = data[1];
  std::vector<uint8_t> buffer(data + 2, data + size);
  buffer.resize(buffer.size() + spare);
  uint8_t record[64] = {};
  IgnoreStatus(FmProcessRequest(session, record, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                "/nonexistent-a;\"/nonexistent;b\";"));
  return 0;
}
