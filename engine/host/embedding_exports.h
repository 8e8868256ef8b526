/*
 * Pairs the function-pointer types of the engine's exports with the strings a host looks them up
 * by. A host resolves a name, casts the address to the type declared here and calls through it.
 * Nothing checks that cast, so a changed signature needs its type and its name changed together.
 */
#pragma once
// The engine's embedding exports as a host sees them: the names it looks up in
// libzepengine.so and their signatures. Included by the engine and by its hosts.
#include <cstdint>

#include "engine/core/console_sink.h"
#include "platform/thread.h"

namespace zep::engine::exports {

using SetTextFn = const char* (*)(const char*);
using SetAttachedConfigurationFn = const void* (*)(const void*);
using SetInitEventCompletePtrFn = platform::Event* const* (*)(platform::Event* const*);
using SetFlagsFn = uint32_t (*)(uint32_t set, uint32_t clear);
using SetSuppressGuifeFlagFn = int (*)(int);
using SetConsoleSinkStreamFn = platform::IStream* (*)(platform::IStream*);
using WinMainFn = int (*)(uintptr_t instance, uintptr_t previousInstance, const char* commandLine, int showCommand);

// In the export names the number after @ follows the 32-bit stdcall convention, four bytes for
// each parameter: two give SetFlags@8, four give WinMain@16.
inline constexpr char kEngineLibrary[] = "zepengine.dll";
inline constexpr char kWinMain[] = "_rtcom_WinMain@16";
inline constexpr char kSetInitEventCompletePtr[] = "_rtcom_SetInitEventCompletePtr@4";
// This name and the three module pathnames below share SetTextFn.
inline constexpr char kSetRegistryKeyName[] = "_rtcom_SetRegistryKeyName@4";
inline constexpr char kSetClientModulePathname[] = "_rtcom_SetClientModulePathname@4";
inline constexpr char kSetServerModulePathname[] = "_rtcom_SetServerModulePathname@4";
inline constexpr char kSetLibraryModulePathname[] = "_rtcom_SetLibraryModulePathname@4";
inline constexpr char kSetAttachedConfiguration[] = "_rtcom_SetAttachedConfiguration@4";
inline constexpr char kSetFlags[] = "_rtcom_SetFlags@8";
inline constexpr char kSetSuppressGuifeFlag[] = "_com_SetSuppressGuifeFlag@4";
inline constexpr char kSetConsoleSinkStream[] = "_com_SetIConsoleLvioSinkCOMInterfaceStream@4";

}  // namespace zep::engine::exports
