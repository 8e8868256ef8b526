#pragma once
// Terminal requests: every screen operation of the engine is one request code, a 132-byte
// request block, an optional data buffer and a result word, routed by LvioDispatch.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/core/guife_frontend.h"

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

bool IsLvioInputRequest(uint32_t code, const LvioReg& reg);

// The name of the executing program that the console shows for a skipped ACCEPT; the host
// installs the loader's at start-up (without one the name is empty).
using ProgramNameSource = const char* (*)();
void SetProgramNameSource(ProgramNameSource source);

// The terminal front end a host handed over (engine/core/guife_frontend.h), or null; a table
// without its three functions is refused. Requests take the front end's route when no console
// sink is bound.
void SetGuifeFrontEnd(const GuifeFrontEnd* table);
const GuifeFrontEnd* GuifeFrontEndInUse();
// True when the front end is the route and reports a screen.
bool GuifePresent();
// Sends a command with its record (a 16-bit block size, the block, the data, a NUL) and, with
// `wait` or a block, waits for its answer; 65535 when none came or the screen went, else 0.
// Without a front end nothing is sent and 0 is answered.
uint32_t GuifeSendCommand(const char* command, const void* block, uint16_t blockSize, const void* data,
                          size_t dataLength, bool wait);

// The editor/debugger link's notices around every terminal request that takes input (the
// program waits for input, input ended); the host installs them.
struct LinkInputHooks {
  void (*begin)() = nullptr;
  void (*end)() = nullptr;
};
void SetLinkInputHooks(const LinkInputHooks& hooks);

// Performs one terminal request; returns the dispatcher status and stores the terminal's
// 16-bit result into *result when given.
uint32_t LvioDispatch(uint32_t code, void* data, LvioReg* reg, uint32_t* result);
// The same through the engine's own route only (the console sink or the terminal front end),
// never to a thin client.
uint32_t LvioLocalDispatch(uint32_t code, void* data, LvioReg* reg, uint32_t* result);

}  // namespace zep::engine
