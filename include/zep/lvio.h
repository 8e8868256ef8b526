#pragma once
// Terminal requests: every screen operation of the engine is one request code, a 132-byte
// request block, an optional data buffer and a result word, as the engine hands them to the
// host's console sink or terminal front end.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zep::engine {

// The 132-byte terminal request block (little-endian, as the terminal sides read it).
struct LvioReg {
  uint32_t Flags;
  uint32_t ExtFlags;
  uint32_t ColorFlags;
  uint16_t Special;
  uint16_t Line;
  uint16_t Column;
  uint16_t Length;
  uint16_t InputLength;
  uint16_t CursorOffset;
  uint8_t PromptChar;
  uint8_t ExceptionCode;
  uint16_t AuxCount;
  uint16_t ReturnColumn;
  uint8_t ScreenAction;
  uint8_t SecureChar;
  uint32_t Value32;
  char Mask[80];
  uint16_t Reserved116;
  uint8_t Reserved118;
  uint8_t Reserved119;
  uint32_t Reserved120[3];
};
static_assert(sizeof(LvioReg) == 132, "the terminal request block is 132 bytes");
static_assert(offsetof(LvioReg, Value32) == 32 && offsetof(LvioReg, Reserved116) == 116);

// Request codes.
enum LvioCode : uint32_t {
  kLvioField = 1,
  kLvioWindowCreate = 2,
  kLvioWindowRemove = 3,
  kLvioReserved = 4,
  kLvioDebuggerLine = 5,
  kLvioBannerEnd = 6,
  kLvioMessageLine = 7,
  kLvioResolveField = 8,
  kLvioOpenTerminal = 9,
  kLvioScreenSize = 10,
  kLvioCloseTerminal = 11,
  kLvioPrepareMessages = 12,
};

// Flags and ExtFlags bits the dispatcher itself tests.
inline constexpr uint32_t kLvioFlagInput = 0x2;
inline constexpr uint32_t kLvioFlagException = 0x1000000;
inline constexpr uint32_t kLvioExtScreenRead = 0x1000;
inline constexpr uint32_t kLvioExtAcceptMark = 0x2000;
// The Flags bits of a message line meant for standard error; without them (the configuration's
// ERROR-MESSAGE-DESTINATION=STANDARD-INPUT-OUTPUT) the line belongs to the standard
// input-output screen.
inline constexpr uint32_t kLvioFlagStandardError = 0x30000000;

// Dispatcher statuses.
inline constexpr uint32_t kLvioStatusOk = 0;
inline constexpr uint32_t kLvioStatusGone = 16;    // terminal answered 65535
inline constexpr uint32_t kLvioStatusBreak = 200;  // terminal answered 65534

inline void ClearLvioReg(LvioReg& reg) { std::memset(&reg, 0, sizeof reg); }

}  // namespace zep::engine
