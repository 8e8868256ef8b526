#pragma once
// The add-on loader: loads the known add-ons and those of the add-on directory at start-up,
// checks their versions through the add-on protocol (addon_protocol.h), initialises them with
// the runtime call-back table, lists their banners and load messages, lets CANCEL and the
// CALL registration reach them, and terminates and unloads them in reverse order at the end
// of the run. Runtime thread only.
//
// The add-on directory lies below the directory of the engine's own image (never the current
// directory or the host's argument 0). A library file, or the directory holding it, that users
// other than its owner may write is refused with the dynamic-library error report.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/zep/addon_protocol.h"
#include "platform/dynlib.h"

namespace zep::engine {

// Record states.
inline constexpr uint32_t kAddOnRequired = 0x01;
inline constexpr uint32_t kAddOnLoaded = 0x02;
inline constexpr uint32_t kAddOnAttempted = 0x04;
inline constexpr uint32_t kAddOnHasEntryTable = 0x08;
inline constexpr uint32_t kAddOnClaimed = 0x10;
inline constexpr uint32_t kAddOnTerminated = 0x40;

// Kinds.
inline constexpr uint32_t kAddOnKindMessageControl = 5;
inline constexpr uint32_t kAddOnKindAutoConfig = 6;
inline constexpr uint32_t kAddOnKindFlagged = 9;
inline constexpr uint32_t kAddOnKindDirectory = 10;
inline constexpr uint32_t kAddOnKindThinClient = 11;

// The engine's product mask.
inline constexpr uint32_t kEngineProductMask = 0x20;

// LoadAddOn results.
inline constexpr int kAddOnLoadOk = 0;
inline constexpr int kAddOnNotFound = 1;
inline constexpr int kAddOnNoMemory = 2;
inline constexpr int kAddOnFailed = 3;

// A module handle as the loader hands it out (0 = none).
using AddOnModule = platform::DynamicLibrary*;

struct AddOnRecord {
  std::string fileName;
  std::string modulePath;  // of the loaded module, "" before loading
  uint32_t productMask = 0;
  uint32_t kind = 0;
  std::string subdirectory;  // below the engine's directory, "" for none
  uint32_t state = 0;
  std::unique_ptr<platform::DynamicLibrary> module;
  KV_AddOnInitFn init = nullptr;
  KV_AddOnCancelNonCOBOLProgramFn cancel = nullptr;
  std::optional<std::string> banner;
  std::optional<std::string> loadMessage;
  uint32_t flags = 0;
  int32_t interfaceVersion = KV_ADDON_INTERFACE_HIGHEST;
};

// Dynamic-library error kinds.
enum class DynamicLibraryErrorKind { kLoadLibrary, kGetProcAddress };

// The add-on directory for an engine directory: that directory, '/', and KV_LIBRARY_SUBDIR
// or "KVAUTOLD".
std::string AddOnDirectory(const std::string& engineDirectory);
// The directory of the engine's own image.
std::string EngineImageDirectory();

// Pass 1 stores the product mask and the arguments (handed to every KV_AddOnInit) and copies
// the known add-ons when asked; pass 2 scans the add-on directory. Both then load every
// pending record. False when a required add-on failed (its path in *failingPath).
bool LoadAddOns(uint32_t productMask, bool includeKnown, int pass, const std::vector<std::string>& arguments,
                const std::string& engineDirectory, std::string* failingPath);
// Loads one add-on. `record` is the index of its record, or null / npos for one to append
// (its index is then stored). kAddOn* result.
int LoadAddOn(bool wantTexts, const std::string& fileName, uint32_t kind, const std::string& path, bool required,
              size_t* record);

// An export of a loaded module; a missing one is reported when asked.
void* AddOnGetProcAddress(AddOnModule module, const char* name, bool report);

bool InitDeferredAddOns();
void UnloadAddOn(AddOnModule module, bool unload);
void UnloadAllAddOns();

// Look-ups.
AddOnModule FindAddOnByKind(uint32_t kind);
AddOnModule FindAddOnByFlags(uint32_t mask);
// The next record from *index on that is loaded and not claimed (its index is stored);
// null when there is none.
const AddOnRecord* NextLoadedAddOn(size_t* index);
void ClaimAddOnModule(AddOnModule module);
bool IsAddOnModuleClaimed(AddOnModule module);
void CancelAddOnProgram(AddOnModule module, const char* programName);
// The record holding a module, or null.
const AddOnRecord* AddOnRecordOf(AddOnModule module);

// The records (for the listings and tests).
const std::vector<AddOnRecord>& AddOnTable();
// Set by any failed version check; start-up then ends with 250.
bool AddOnVersionMismatch();

void ListAddOnBanners();
void ListLoadedAddOns(bool verbose);

// The attached configuration: the automatic-configuration add-on's lines, else a copy of the
// host's. Null when there is none.
const char* const* GetAttachedConfiguration();
void ReleaseAttachedConfiguration(const char* const* lines);
// True when the lines GetAttachedConfiguration last handed out are the add-on's.
bool AttachedConfigurationFromAddOn();
// Why the host's configuration was not handed out at the last call (kAttachedRefused*).
int AttachedConfigurationRefusal();

// Installs the loader's services where the lower layers reach them: the start-up
// registration of add-on entry points, CANCEL, the thin-client binding and the call-back
// table for native routines.
void InstallAddOnServices();

// The message-control add-on's entries; 0 without the add-on or the export.
int32_t McsInitialize();
int32_t McsCall(int32_t function, void* arguments);

void ReportDynamicLibraryError(DynamicLibraryErrorKind kind, const std::string& name, const char* exportName,
                               bool show);

// Forgets every record and the loader's state (a new run in the process, tests).
void ResetAddOnLoader();

}  // namespace zep::engine
