#pragma once
// The engine's terminal dispatcher: routes each terminal request (include/zep/lvio.h) to the
// host's console sink, the terminal front end or a thin client.
#include <cstddef>
#include <cstdint>

#include "include/zep/guife_frontend.h"
#include "include/zep/lvio.h"

namespace zep::engine {

bool IsLvioInputRequest(uint32_t code, const LvioReg& reg);

// The name of the executing program that the console shows for a skipped ACCEPT; the host
// installs the loader's at start-up (without one the name is empty).
using ProgramNameSource = const char* (*)();
void SetProgramNameSource(ProgramNameSource source);

// The terminal front end a host handed over (include/zep/guife_frontend.h), or null; a table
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
