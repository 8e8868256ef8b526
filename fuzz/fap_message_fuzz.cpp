// Feeds arbitrary bytes to the file access protocol parser, then queries, edits and
// version-adapts the message, all of which must stay inside the buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/files/protocol/fap_adapt.h"
#include "engine/files/protocol/fap_message.h"

using namespace zep::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses spare room after the message, so that edits can grow it.
  size_t spare = data[0];
  std::vector<uint8_t> buffer(data + 1, data + size);
  size_t messageSize = buffer.size();
  buffer.resize(messageSize + spare);
  uint32_t capacity = static_cast<uint32_t>(buffer.size());
  uint8_t type = messageSize > 0 && buffer[0] == kFapResponseType ? kFapResponseType : kFapRequestType;

  bool parsed = FapParseMessage(buffer.data(), type, capacity);
  for (uint32_t tag = 0; tag <= kFapHighestTag; ++tag) {
    FapFieldValue field;
    if (FapGetField(static_cast<uint8_t>(tag), &field)) {
      uint8_t sum = 0;
      for (uint32_t i = 0; i < field.length; ++i) sum = static_cast<uint8_t>(sum ^ field.value[i]);
      volatile uint8_t sink = sum;
      (void)sink;
    }
    FapStatus status = 0;
    FapGetStatusField(static_cast<uint8_t>(tag), &status);
  }
  FapForEachField([](uint8_t, const FapFieldValue& field) {
    volatile uint8_t sink = field.length ? field.value[field.length - 1] : 0;
    (void)sink;
    return true;
  });
  if (!parsed) return 0;
  uint32_t version = (spare % 10);
  if (type == kFapRequestType) {
    FapAdaptRequest(FapGetInteger(FapField::Func, 0), version);
  } else {
    FapAdaptResponse(version, 9);
  }
  FapParseMessage(buffer.data(), type, capacity);
  FapRemoveField(static_cast<uint8_t>(spare % 65));
  FapPutIntField(static_cast<uint8_t>(spare % 65), static_cast<uint32_t>(size) * 977u);
  FapPutStatusField(FapField::Err, FapStatusOf(30, 1, static_cast<uint32_t>(size)));
  FapSetStatusResponse(static_cast<FapStatus>(size), spare);
  return 0;
}
