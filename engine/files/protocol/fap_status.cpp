/*
 * Formats a status as two hexadecimal digits and a decimal detail, so 9108 gives 94,35; a system
 * error other than zero follows as e and its number.
 */
#include "engine/files/protocol/fap_status.h"

#include <cstdio>

namespace zep::engine {

std::string FormatFapStatus(FapStatus status) {
  char text[32];
  uint8_t statusByte = FapStatusByte(status);
  if (FapSystemError(status) != 0) {
    std::snprintf(text, sizeof text, "%X%X,%u,e%u", statusByte >> 4, statusByte & 0x0F, FapStatusDetail(status),
                  FapSystemError(status));
  } else {
    std::snprintf(text, sizeof text, "%X%X,%u", statusByte >> 4, statusByte & 0x0F, FapStatusDetail(status));
  }
  return text;
}

}  // namespace zep::engine
