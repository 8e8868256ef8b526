#pragma once
// The object-program loader: finds programs by name among the run unit's entries or as object
// files and libraries along RUNPATH (read through program-file requests of the runtime's file
// session), checks their headers, loads their parts into memory, registers contained programs
// and library members, and reports why candidates failed. Runtime thread only.
//
// Object files are outside input: every size, offset, count and record number read from one
// is checked against the areas it addresses before use; damage gives a load status, never a
// read or write outside the program's blocks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/protocol/fap_status.h"
#include "engine/interp/loader/program.h"

namespace zep::engine {

// ---- Statuses (program-load errors are type 176, internal errors type 160) ----
// Load statuses are FapStatus values: a file status of a program-file request passes through as
// it is.
constexpr FapStatus LoadErrorStatus(uint32_t number) { return number << 8 | 176; }
constexpr FapStatus InternalErrorStatus(uint32_t number) { return number << 8 | 160; }

inline constexpr FapStatus kLoadEmptyName = LoadErrorStatus(2);             // 688
inline constexpr FapStatus kLoadLibraryByFileName = LoadErrorStatus(3);     // 944
inline constexpr FapStatus kLoadNotFound = LoadErrorStatus(4);              // 1200
inline constexpr FapStatus kLoadActiveProgram = LoadErrorStatus(5);         // 1456
inline constexpr FapStatus kLoadNonCobolMain = LoadErrorStatus(6);          // 1712
inline constexpr FapStatus kLoadNoMemory = LoadErrorStatus(7);              // 1968
inline constexpr FapStatus kLoadNoCandidate = LoadErrorStatus(13);          // 3504
inline constexpr FapStatus kLoadMissingRecord = LoadErrorStatus(14);        // 3760
inline constexpr FapStatus kLoadExternalMismatch = LoadErrorStatus(16);     // 4272
inline constexpr FapStatus kLoadExternalNoMemory = LoadErrorStatus(18);     // 4784
inline constexpr FapStatus kLoadAddOnFailed = LoadErrorStatus(23);          // 5936
inline constexpr FapStatus kLoadBadObjectHeader = LoadErrorStatus(25);      // 6576
inline constexpr FapStatus kLoadBadProgramHeader = LoadErrorStatus(26);     // 6832
inline constexpr FapStatus kLoadEmptyLibrary = LoadErrorStatus(29);         // 7472
inline constexpr FapStatus kLoadProgramSizeZero = LoadErrorStatus(30);      // 7856
inline constexpr FapStatus kLoadDirectorySum = LoadErrorStatus(31);         // 7984
inline constexpr FapStatus kLoadUnknownEntryType = LoadErrorStatus(32);     // 8368
inline constexpr FapStatus kLoadUnsupportedVersion = LoadErrorStatus(33);   // 8624
inline constexpr FapStatus kLoadNoObjectFile = LoadErrorStatus(34);         // 8880
inline constexpr FapStatus kLoadOddArgumentArea = InternalErrorStatus(32);  // 8352
inline constexpr FapStatus kLoadDataShift = InternalErrorStatus(36);        // 9376
inline constexpr FapStatus kLoadRequestFailed = 144;                        // file status 90

inline constexpr uint32_t kMaxProgramNameLength = 260;
inline constexpr unsigned kLoadErrorSlots = 5;

// ---- Services of the activation and file layers that loading drives ----
// Installed by the interpreter's module; a null service is skipped (tests of the loader alone).
struct ProgramServices {
  // Makes the entry the executing program (all its bases from its ProgramHeader).
  void (*activate)(ProgramEntry* entry) = nullptr;
  // Binds the program's EXTERNAL files and its USE declaratives; 0 or a load status.
  FapStatus (*bindExternalFiles)(ProgramEntry* entry) = nullptr;
  void (*bindUseDeclaratives)(ProgramEntry* entry) = nullptr;
  // Makes a loaded program current again (PrepareProgramEntry of a loaded entry).
  void (*reactivate)(ProgramEntry* entry) = nullptr;
  // Closes the program's open files before its image is freed.
  void (*closeProgramFiles)(ProgramEntry* entry) = nullptr;
  // The image is being freed: what the activation layer shows of it (the error report) goes.
  void (*imageFreed)(ProgramEntry* entry) = nullptr;
};
void SetProgramServices(const ProgramServices& services);

// ---- The program file (one open at a time) ----

// The file session the loader's requests go to (the runtime's session; 0 = none).
void SetProgramFileSession(uint32_t handle);
uint32_t ProgramFileSession();

// Applicability of a candidate name: a COBOL object file or a library of native routines.
inline constexpr uint8_t kApplicabilityObject = 1;
inline constexpr uint8_t kApplicabilityNative = 2;

// Opens the named program file along RUNPATH; *opened tells whether it was found. 0 with
// nothing opened means "not found".
FapStatus OpenProgramFile(const char* name, size_t length, bool* opened);
// Reads n bytes from the current record on; the record number advances. 0 or a status.
FapStatus ReadProgramFile(uint32_t n, uint8_t* destination);
// Positions the next read at a record (counted from 0).
void SeekProgramRecord(uint32_t record);
// Records of the open file (0 when unknown).
uint32_t ProgramFileRecordCount();
// The complete path of the open file ("" when none).
std::string_view OpenProgramFilePath();
// Closes the open program file, if any. 0 or a status.
FapStatus CloseProgramFile();
// Makes the library file of the entry the open program file again. 0 or a status.
FapStatus ReopenProgramFile(ProgramEntry* entry);

// ---- Names ----

// The name being located (taken from here by LocateProgramEntry and LoadLibraryByName).
void SetCurrentProgramName(const char* name, size_t length);
std::string_view CurrentProgramNameText();

// The resolver rows: the candidate file name of row `row` (0-4) for the name, or false when
// the row does not apply. `objectExtension` replaces ".COB" (null: the default); a disabled
// row never applies.
bool ProgramFileCandidate(unsigned row, std::string_view name, std::string* candidate, uint8_t* applicability);
void SetObjectExtension(const char* extension);  // null: ".COB"

// ---- Entries ----

// Finds a program among the run unit's entries without loading it.
bool LookupProgramEntry(const char* name, size_t length, ProgramEntry** entry);
// Finds or loads the program named by the current name.
FapStatus LocateProgramEntry(ProgramEntry** entry);
// Makes a found entry executable (loads its image, or makes it current again).
FapStatus PrepareProgramEntry(ProgramEntry* entry);
// LocateProgramEntry + PrepareProgramEntry for the current name with extra flags (0x400 for
// the main program); the located entry is left in *entry when given.
FapStatus LoadCalledProgram(uint16_t extraFlags, ProgramEntry** entry = nullptr);

// Reports every remembered load error (one per candidate that failed) under the message.
bool ReportLoadErrors(int messageNumber);
// Reports one error of loading or start-up: message 21, or 125 with the detail text of a
// program-load error, naming the program.
void ReportLoadError(uint32_t errorStatus, int messageNumber);
// The remembered error of a resolver row (0 when none) and its name.
FapStatus LoadErrorSlot(unsigned row, std::string* name = nullptr);

// Reads the current program's overlay segment (CurrentSegment) into its segment buffer.
FapStatus ReloadProgramSegment();

// Frees the loaded image of a program (its contained programs' first); the entry stays.
void FreeProgramImage(ProgramEntry* entry);
// Removes an entry from the run unit and frees it (and its image).
FapStatus UnloadProgram(ProgramEntry* entry);
// Cancel of a program: library members and contained programs lose their image only.
void CancelProgram(ProgramEntry* entry);
// Unloads every program of the run unit (termination).
void CancelRunUnit();

// ---- Libraries and entry tables ----

struct EntryTableRow {
  const char* name;  // null ends the table
  EntryFunction function;
};
// Registers a table of non-COBOL routines under the flags; `module` is the library's module
// (null for built-in tables). A routine name beginning "KORB", "RPC" or "CGI" marks that
// facility present. 0 or a load status.
FapStatus RegisterEntryTable(const EntryTableRow* table, uint16_t flags, void* module, uint16_t libraryFlags,
                             std::string_view path);
// Resolves the current name as a library: with load, registers its members; without, only
// replaces the current name by the path found.
FapStatus LoadLibraryByName(bool load);
// Start-up registration of libraries and entry tables. 0 or a load status; the failing
// library's name is then the current name.
FapStatus PreloadLibraries();

// Facilities that registrations and library loads mark present (reported by the information
// routines): routine names beginning "KORB", "RPC", "CGI", a native library "PELMAR...".
inline constexpr uint32_t kFacilityKorb = 0x1;
inline constexpr uint32_t kFacilityRpc = 0x2;
inline constexpr uint32_t kFacilityCgi = 0x4;
inline constexpr uint32_t kFacilityPelmar = 0x8;
uint32_t RegisteredFacilities();
void MarkFacility(uint32_t facility);
void ForgetFacilities();

// The built-in routine tables, registered by PreloadLibraries in this order (null entries
// and empty tables are skipped). Installed by start-up from the built-in routines' module.
struct BuiltInTables {
  const EntryTableRow* tables[4] = {};  // SYSTEM, C$, P$, Z$
};
void SetBuiltInTables(const BuiltInTables& tables);

// ---- Add-on libraries ----
// The add-on loader sits above the loader and installs these services; without them no
// add-on takes part in the start-up registration.

struct AddOnLibraryView {
  void* module = nullptr;
  std::string_view fileName;
  std::string_view path;  // of the loaded module
  uint32_t flags = 0;     // the add-on's flags
};
struct AddOnLibraryHooks {
  // Scans and loads the add-on directory; false, with the failing path, when a required
  // add-on could not be loaded.
  bool (*loadDirectoryAddOns)(std::string* failingPath) = nullptr;
  // The next loaded add-on from *index on whose entries are not registered yet (its index
  // is stored); false when there is none.
  bool (*nextUnclaimed)(size_t* index, AddOnLibraryView* view) = nullptr;
  void (*claim)(void* module) = nullptr;
  // An export of the module; a missing one is reported when asked.
  void* (*getProcAddress)(void* module, const char* name, bool report) = nullptr;
  // CANCEL of one of the module's routines.
  void (*cancelProgram)(void* module, const char* name) = nullptr;
  bool (*isClaimed)(void* module) = nullptr;
  // Loads the library of native routines that a resolved name ("NAME.DLL") stands for: 0
  // with *module null when there is none, 0 with the module and its path, or a load status.
  FapStatus (*loadNativeLibrary)(const std::string& name, void** module, std::string* path) = nullptr;
  // The routines a module without an entry table offers: the names of its exported
  // functions, in the order of its export table. False when the library file is damaged (the
  // error has been reported).
  bool (*exportedRoutines)(void* module, std::vector<std::string>* names) = nullptr;
  // Frees a library of native routines that its first entry's release lets go.
  void (*releaseLibrary)(void* module) = nullptr;
};
void SetAddOnLibraryHooks(const AddOnLibraryHooks& hooks);

// Registers the CALL targets of a loaded library module, from its KV_EnumEntryPoints
// function or its KV_EntryPoints table, as non-COBOL entries of the run unit (the first one
// holding the path), and marks the module claimed whatever the outcome; a module claimed
// before registers nothing. A library of routines (`exportsAreRoutines`: one named by option
// L or found for a CALL, not an add-on of the add-on directory) with no entry table registers
// its exported functions (the first of them is ordinal 1). 0 or a load status (a row's missing export is 1200,
// memory 1968, a damaged library file 5936).
FapStatus RegisterLibraryModule(void* module, std::string_view path, bool exportsAreRoutines,
                                uint16_t extraLibraryFlags = 0);

// The export of ordinal 1 of a library module (its first exported routine), or null.
void* LibraryOrdinalOneRoutine(void* module);

// Forgets the loader's state (program file, slots, log) for a new run in the process.
void ResetLoader();

}  // namespace zep::engine
