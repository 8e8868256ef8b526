#pragma once
// State and helpers shared by the loader's modules (not for other modules).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/interp/loader/loader.h"

namespace zep::engine {

// Statuses of program-file reads past the end of the file: "10" (READ NEXT) and "23".
inline constexpr FapStatus kStatusRecordAtEnd = 16;
inline constexpr FapStatus kStatusRecordMissing = 35;

// Object header checks: 0, 6576 or 8624.
FapStatus ValidateObjectHeader(const uint8_t* record);
// Copies what the loader keeps of the header into the load information.
void CopyObjectHeaderFields(const uint8_t* record, LoadedProgram& program);
// The program name of a header (the first 30 bytes, trailing blanks and NULs removed).
std::string_view ObjectHeaderName(const uint8_t* record);

// The loader's 256-byte record buffer (object headers, directory records).
uint8_t* RecordBuffer();

// Program-file details the entries need.
uint32_t ProgramFileOpenInfo();
void SetOpenProgramFileLibrary(ProgramEntry* library);
ProgramEntry* OpenProgramFileLibrary();
void ResetProgramFile();

// Services installed by the interpreter.
const ProgramServices& Services();

// ---- Entries ----
// A new entry (zeroed, one memory cell with its name area) or null when memory is short.
ProgramEntry* AllocateProgramEntry(std::string_view name, std::string_view path);
// Fills and links a new entry: flags, library entry, lists; writes the program-list log.
void AddProgramEntry(ProgramEntry* entry, uint16_t flags, ProgramEntry* parent);
// The library entry that entries registered next belong to.
void SetCurrentLibraryEntry(ProgramEntry* library);
// Frees an entry's memory (not its image).
void FreeProgramEntry(ProgramEntry* entry);
// True when the names are equal (the stored name is upper case).
bool SameProgramName(const ProgramEntry* entry, std::string_view name);
// The first-library entry whose path equals the path (case-insensitively), or null.
ProgramEntry* FindLibraryByPath(std::string_view path);
// Tells the add-on that owns a non-COBOL entry's module that the routine was cancelled.
void NotifyAddOnCancel(const ProgramEntry* entry);
// Closes the program-list log and forgets its state.
void ResetProgramListLog();

// ---- Libraries of native routines ----
// A CALL of `name` whose resolver row names the library `candidate`: loads the library along
// RUNPATH and registers its routines; the entry of the name is then the routine of that name,
// or, when the library has none, an entry for the library's first routine. Nothing when no
// such library was found.
std::optional<FapStatus> LocateNativeLibrary(std::string_view name, const std::string& candidate, ProgramEntry** found);
// The release of a library's first entry: when the library was loaded for a CALL, every other
// entry of its module is removed and the module is freed.
void ReleaseNativeLibrary(ProgramEntry* first);

// ---- Loading ----
FapStatus LoadProgramHeader(ProgramEntry* entry);
FapStatus LoadProgramImage(ProgramEntry* entry);
// Reads the object header at the record into the record buffer; 35 read failures of a plain
// program file give 6576.
FapStatus ReadObjectHeader(uint32_t record, bool plainFile);

// Frees every EXTERNAL connector of the run unit.
void FreeExternalConnectors();

// ---- Load-error slots ----
void ClearLoadErrorSlots();
void SetLoadErrorSlot(unsigned row, uint32_t status, std::string_view name);

// ---- Name resolution ----
// Upper-cases the name (its last component) with the path builder into the name buffer;
// false when it does not fit.
bool PrepareCandidateName(std::string_view name, std::string* prepared);
// Opens, row by row, the object file each resolver row names for the prepared name and hands
// it to `opened` (row, candidate name), which leaves the file open or closes it. A status from
// `opened` ends the search with it, as does an open that fails; nothing when no row stopped it.
// A row that names a library of native routines goes to `native` when given (a status ends the
// search), and is skipped otherwise.
std::optional<FapStatus> ForEachOpenedCandidate(
    std::string_view prepared, const std::function<std::optional<uint32_t>(unsigned, const std::string&)>& opened,
    const std::function<std::optional<uint32_t>(const std::string&)>& native = {});

}  // namespace zep::engine
