#pragma once
// The C$ screen and information routines: C$SCRD, C$SCWR, C$SHOW, C$FORGET, C$GETSYSINFO,
// C$GETKVINFO, C$GetKVDirs, C$GetGuiFontInfo and C$GetNativeCharset.
#include <cstdint>
#include <string>

#include "engine/core/dope.h"

namespace zep::engine {

// Facts of the engine that live above the built-in routines; the host installs the source.
struct EngineFacts {
  std::string clientModulePath, libraryModulePath, serverModulePath, registryKeyName;
  bool webServerRun = false;           // the host put the engine into web-server mode before start-up
  bool thinClientLoaded = false;       // a thin-client server add-on is loaded
  bool configurationAttached = false;  // configuration lines came from an attached configuration
  const void* guiFontBlock = nullptr;  // the call-back table's font-information slot
};
using EngineFactsSource = EngineFacts (*)();
void SetEngineFactsSource(EngineFactsSource source);

// The terminal's window, when a terminal front end is there to show it: false when none is.
using ShowWindowService = bool (*)(int32_t command);
void SetShowWindowService(ShowWindowService service);

// The runtime version text of the information record.
inline constexpr char kRuntimeVersionText[] = "12.08";

int32_t ScreenReadRoutine(const char* name, uint16_t count, CobolDescriptor* args, int32_t initial);
int32_t ScreenWriteRoutine(const char* name, uint16_t count, CobolDescriptor* args, int32_t initial);
int32_t ShowRoutine(const char* name, uint16_t count, CobolDescriptor* args, int32_t initial);
int32_t ForgetRoutine(const char* name, uint16_t count, CobolDescriptor* args, int32_t initial);
int32_t GetSysInfoRoutine(const char* name, uint16_t count, CobolDescriptor* args, int32_t initial);
int32_t GetKvInfoRoutine(const char* name, uint16_t count, CobolDescriptor* args, int32_t initial);
int32_t GetKvDirsRoutine(const char* name, uint16_t count, CobolDescriptor* args, int32_t initial);
int32_t GetGuiFontInfoRoutine(const char* name, uint16_t count, CobolDescriptor* args, int32_t initial);
int32_t GetNativeCharsetRoutine(const char* name, uint16_t count, CobolDescriptor* args, int32_t initial);

}  // namespace zep::engine
