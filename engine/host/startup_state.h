#pragma once
// The engine's start-up state: written by the embedding setters, by _rtcom_WinMain and by the
// runtime thread's first steps, in that order, one thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/thread.h"

namespace zep::engine {

inline constexpr size_t kDapoSessionNameMax = 14;

struct StartupState {
  uintptr_t moduleHandle = 0;  // identifies this load of the engine
  std::string commandLine;     // as passed to _rtcom_WinMain
  int showCommand = 0;
  platform::ThreadId guiThreadId = 0;
  platform::ThreadId runtimeThreadId = 0;
  platform::Event* guiAnswerEvent = nullptr;
  platform::Event* initCompleteEvent = nullptr;
  uint32_t dialogSuppressionMethod = 1;
  bool commandLineTranslated = false;
  std::string dapoSessionName;
  bool dapoSessionRequested = false;
  bool dapoModeD = false;
  bool dapoModeC = false;
  bool runCancelled = false;
  // Runtime thread's arguments: [0] is the client module path.
  std::vector<std::string> arguments;
  // Filled by SplitModulePath.
  std::string executableDirectory;
  std::string programBaseName;
};

StartupState& Startup();

// Splits a module path into the executable directory and the program base name (without its
// extension): the cut is at the last '\' or '/', or after the last ':' when there is neither.
void SplitModulePath(const std::string& path);

// Removes a leading character-set switch (and the white space around it) and returns the
// selected native character set, OEM without a switch.
uint16_t TakeCharacterSetSwitch(std::string& line);

// The GUI thread's message pump: runs until the thread has ended, forwarding every quit
// message (the user break among them) to it.
void PumpUntilThreadEnds(platform::Thread& thread);

// Runs the engine on the calling thread (the body of _rtcom_WinMain).
int RunEngine(const char* commandLine, int showCommand);

// "kv%04X" of the module handle, bounded to the session name's room.
std::string DefaultDapoSessionName(uintptr_t moduleHandle);

}  // namespace zep::engine
