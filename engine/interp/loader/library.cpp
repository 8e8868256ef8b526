// Libraries: resolving a library name, reading its members from its directory or by walking
// its chain of object headers, registering entry tables, and the start-up registration.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/config/option_records.h"
#include "engine/files/protocol/fap_status.h"
#include "engine/interp/loader/loader_state.h"
#include "include/zep/addon_protocol.h"

namespace zep::engine {

namespace {

namespace oh = object_header;

// Bounds of what a library may claim: members, and the length of a member's name.
constexpr size_t kMaxLibraryMembers = 65535;

// A member as the directory or the header chain describes it, held until all members have been
// read and program entries can be made. The record number counts from the start of the library
// file.
struct LibraryMember {
  uint16_t kind = 0;
  uint32_t record = 0;
  std::string name;
};

BuiltInTables& TheBuiltInTables() {
  static BuiltInTables tables;
  return tables;
}

// Constructed on first use, so the setter works however early it is called. Each hook may be null,
// and its callers test for that before the call.
AddOnLibraryHooks& TheAddOnHooks() {
  static AddOnLibraryHooks hooks;
  return hooks;
}

// Bounds of what an add-on's table may claim.
constexpr size_t kMaxEntryRows = 65535;

// Bits gathered while names are registered. They are only added to, until PreloadLibraries or
// ForgetFacilities sets them back to 0.
uint32_t facilities = 0;

void MarkFacilityOfName(const char* name) {
  if (std::strncmp(name, "KORB", 4) == 0) facilities |= kFacilityKorb;
  if (std::strncmp(name, "RPC", 3) == 0) facilities |= kFacilityRpc;
  if (std::strncmp(name, "CGI", 3) == 0) facilities |= kFacilityCgi;
}

// A library of native routines whose name begins "PELMAR" marks that facility present.
void MarkNativeLibraryFacility(const std::string& name) {
  if (strncasecmp(name.c_str(), "PELMAR", 6) == 0) facilities |= kFacilityPelmar;
}

// The 128 big-endian words of a directory record must sum to 0 modulo 65536.
bool DirectoryRecordSumsToZero(const uint8_t* record) {
  uint32_t sum = 0;
  // The sum of 128 words is at most 128 * 65535 = 8388480, so 32 bits hold it. Words FFFF and 0001
  // with zeros elsewhere give 10000 hex, whose low half is 0, and pass.
  for (unsigned i = 0; i < kObjectRecordSize; i += 2) sum += LoadBe16(record + i);
  return (sum & 0xFFFF) == 0;
}

// Reads the entries of one directory record from `at`; false when an entry does not fit it
// or names a record outside the file.
bool ReadDirectoryEntries(const uint8_t* record, unsigned at, uint32_t fileRecords,
                          std::vector<LibraryMember>* members) {
  // An entry is a length byte, the name, a kind byte and a record number of 2 or 4 bytes. Each
  // part is checked against the record's end before it is read.
  unsigned count = record[3];
  for (unsigned i = 0; i < count; ++i) {
    if (at + 1 > kObjectRecordSize) return false;
    unsigned length = record[at];
    if (length == 0 || length > oh::kNameLength) return false;
    unsigned kindAt = at + 1 + length;
    // The kind byte and the shorter number form must fit. With an 8-character name at offset 16,
    // the kind is at 25, the number at 26-27 and the next entry at 28.
    if (kindAt + 1 + 2 > kObjectRecordSize) return false;
    LibraryMember m;
    m.name.assign(reinterpret_cast<const char*>(record + at + 1), length);
    m.kind = record[kindAt] & 0x7;
    unsigned numberAt = kindAt + 1;
    // The top bit of the first number byte selects the form: 00 05 is record 5 in 2 bytes, while
    // 80 01 00 00 is record 65536 in 4. The short form therefore reaches 32767.
    if (record[numberAt] < 128) {
      m.record = LoadBe16(record + numberAt);
      at = numberAt + 2;
    } else {
      if (numberAt + 4 > kObjectRecordSize) return false;
      m.record = LoadBe32(record + numberAt) & 0x7FFFFFFFu;
      at = numberAt + 4;
    }
    if (m.record >= fileRecords) return false;
    members->push_back(std::move(m));
  }
  return true;
}

// Expects the file's last record in the record buffer, where LoadLibraryDirectory has left it.
// That record holds the counts and the first entries; the other directory records lie directly
// before it. A failed check yields kLoadDirectorySum, while read errors other than the not-found
// status are passed on.
uint32_t ReadDirectory(uint32_t fileRecords, std::vector<LibraryMember>* members) {
  uint8_t* record = RecordBuffer();
  // Both counts are taken now because the loop below reads further records into this same buffer.
  const unsigned directoryRecords = LoadBe16(record + 8);
  const unsigned total = LoadBe16(record + 10);
  if (directoryRecords == 0 || directoryRecords > fileRecords) return kLoadDirectorySum;
  if (!DirectoryRecordSumsToZero(record)) return kLoadDirectorySum;
  // Entries start at offset 16 in the last record, after the two counts, but at offset 8 in the
  // others.
  if (!ReadDirectoryEntries(record, 16, fileRecords, members)) return kLoadDirectorySum;
  // The last record is left out, as it is done already: with 100 records of which 3 are directory,
  // record 99 was read first and 97 and 98 follow here.
  for (uint32_t r = fileRecords - directoryRecords; r + 1 < fileRecords; ++r) {
    SeekProgramRecord(r);
    uint32_t status = ReadProgramFile(kObjectRecordSize, record);
    if (FapStatusByte(status) == kFapNotFoundByte) return kLoadDirectorySum;
    if (status != 0) return status;
    if (!DirectoryRecordSumsToZero(record)) return kLoadDirectorySum;
    if (!ReadDirectoryEntries(record, 8, fileRecords, members)) return kLoadDirectorySum;
  }
  // The stated total must match the entries gathered over all the records, so a missing or surplus
  // entry refuses the library.
  if (members->size() != total) return kLoadDirectorySum;
  return 0;
}

// Walks the chain of object headers from record 0.
uint32_t WalkHeaderChain(uint32_t fileRecords, std::vector<LibraryMember>* members) {
  uint8_t* record = RecordBuffer();
  // Held in 64 bits so that adding a 32-bit length cannot wrap back to an earlier record; the
  // check after the addition keeps it within what SeekProgramRecord is given.
  uint64_t at = 0;
  // With a record count of 0 there is no upper bound here, and the walk ends at a header whose
  // first byte is 0 or with an error.
  while (fileRecords == 0 || at < fileRecords) {
    if (members->size() >= kMaxLibraryMembers) return kLoadMissingRecord;
    SeekProgramRecord(static_cast<uint32_t>(at));
    uint32_t status = ReadProgramFile(kObjectRecordSize, record);
    if (FapStatusByte(status) == kFapNotFoundByte) return kLoadMissingRecord;
    if (status != 0) return status;
    if (record[0] == 0) break;
    if (uint32_t invalid = ValidateObjectHeader(record); invalid != 0) return invalid;
    uint32_t length = LoadBe32(record + oh::kLength);
    // A member of length 0 would hold the walk on one record.
    if (length == 0) return kLoadMissingRecord;
    members->push_back({static_cast<uint16_t>(record[oh::kKindByte] & 0x7), static_cast<uint32_t>(at),
                        std::string(ObjectHeaderName(record))});
    // Lengths are in records: a member at record 0 with length 12 puts the next header at record
    // 12.
    at += length;
    if (at > UINT32_MAX) return kLoadMissingRecord;
  }
  return 0;
}

// Registers the members of the program file that is open now. The last record decides the method:
// if it begins with TOC it is a directory, otherwise the object headers are walked from record 0.
// Only the first member's entry carries the path, which is how FindLibraryByPath can recognise the
// library later.
uint32_t LoadLibraryDirectory(std::string_view path) {
  std::vector<LibraryMember> members;
  const uint32_t fileRecords = ProgramFileRecordCount();
  uint8_t* record = RecordBuffer();
  bool directory = false;
  if (fileRecords != 0) {
    SeekProgramRecord(fileRecords - 1);
    uint32_t status = ReadProgramFile(kObjectRecordSize, record);
    if (FapStatusByte(status) == kFapNotFoundByte) return kLoadMissingRecord;
    if (status != 0) return status;
    directory = record[0] == 'T' && record[1] == 'O' && record[2] == 'C';
  }
  uint32_t status = directory ? ReadDirectory(fileRecords, &members) : WalkHeaderChain(fileRecords, &members);
  if (status != 0) return status;
  if (members.empty()) return kLoadEmptyLibrary;
  // A file with one member is marked as a single program, not as a library, though its entry still
  // gets the library-first flag below.
  const uint16_t kindFlag = members.size() == 1 ? kEntrySingleProgramFile : kEntryLibrary;
  // Every entry is made before any is linked, so that memory running out registers nothing.
  std::vector<ProgramEntry*> entries;
  for (size_t i = 0; i < members.size(); ++i) {
    ProgramEntry* e = AllocateProgramEntry(members[i].name, i == 0 ? path : std::string_view());
    if (e == nullptr) {
      // Nothing is linked yet at this point, so the entries made so far are owned here alone and
      // can simply be freed.
      for (ProgramEntry* made : entries) FreeProgramEntry(made);
      return kLoadNoMemory;
    }
    entries.push_back(e);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i]->firstRecord = members[i].record;
    entries[i]->kind = members[i].kind;
    AddProgramEntry(entries[i], static_cast<uint16_t>(kindFlag | (i == 0 ? kEntryLibraryFirst : 0)), nullptr);
  }
  SetOpenProgramFileLibrary(entries.front());
  return 0;
}

// Trailing spaces go first, then one leading KVDLL, matched with case: "KVDLLSUM  " becomes "SUM".
// The argument must not be null.
std::string TrimmedRoutineName(const char* name) {
  std::string text = name;
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.rfind("KVDLL", 0) == 0) text.erase(0, 5);
  return text;
}

}  // namespace

void SetBuiltInTables(const BuiltInTables& tables) { TheBuiltInTables() = tables; }

void SetAddOnLibraryHooks(const AddOnLibraryHooks& hooks) { TheAddOnHooks() = hooks; }

void NotifyAddOnCancel(const ProgramEntry* entry) {
  if (TheAddOnHooks().cancelProgram != nullptr) TheAddOnHooks().cancelProgram(entry->module, entry->NameText());
}

// Registers the routines of a loaded native module. They come from its enumeration function, else
// its entry table, else, where the caller allows it, its exported functions. Names and addresses
// are collected completely before anything is registered, so a bad row leaves no entries behind. A
// null or already claimed module answers 0 without doing anything.
FapStatus RegisterLibraryModule(void* module, std::string_view path, bool exportsAreRoutines,
                                uint16_t extraLibraryFlags) {
  const AddOnLibraryHooks& hooks = TheAddOnHooks();
  if (module == nullptr || hooks.getProcAddress == nullptr) return 0;
  if (hooks.isClaimed != nullptr && hooks.isClaimed(module)) return 0;
  // The destructor claims the module on every return from here on, failures included. It is
  // declared after the isClaimed test so that a module already claimed is not claimed again.
  struct Claim {
    void* module;
    ~Claim() {
      if (TheAddOnHooks().claim != nullptr) TheAddOnHooks().claim(module);
    }
  } claim{module};
  auto enumerate =
      reinterpret_cast<KV_EnumEntryPointsFn>(hooks.getProcAddress(module, KV_EXPORT_ENUM_ENTRY_POINTS, false));
  auto* table = static_cast<const KV_EntryPointRow*>(hooks.getProcAddress(module, KV_EXPORT_ENTRY_POINTS, false));
  std::vector<std::string> names;
  std::vector<void*> functions;
  if (enumerate != nullptr || table != nullptr) {
    // Rows are taken up to the first incomplete one; each routine is the export its row names.
    for (size_t i = 0; i < kMaxEntryRows; ++i) {
      const KV_EntryPointRow* row = enumerate != nullptr ? enumerate(static_cast<int32_t>(i)) : table + i;
      if (row == nullptr || row->name == nullptr || row->function == nullptr || row->exportName == nullptr) break;
      // At most one character beyond the limit is examined, enough to tell a name that just fits
      // from one too long without scanning further.
      std::string name(row->name, strnlen(row->name, kMaxProgramNameLength + 1));
      if (name.size() > kMaxProgramNameLength) return kLoadNoCandidate;
      // The row's own function pointer is only tested for null; the address registered is the one
      // looked up under exportName.
      void* routine = hooks.getProcAddress(module, row->exportName, true);
      if (routine == nullptr) return kLoadNotFound;
      names.push_back(std::move(name));
      functions.push_back(routine);
    }
  } else {
    // Without a table, every exported function of a library of routines is a routine of its
    // name.
    if (!exportsAreRoutines || hooks.exportedRoutines == nullptr) return 0;
    std::vector<std::string> exported;
    if (!hooks.exportedRoutines(module, &exported)) return kLoadAddOnFailed;
    for (std::string& name : exported) {
      // An overlong export is passed over, whereas in an entry table it refuses the whole module.
      // Exports beyond the row limit are dropped as well.
      if (name.size() > kMaxProgramNameLength || names.size() >= kMaxEntryRows) continue;
      void* routine = hooks.getProcAddress(module, name.c_str(), true);
      if (routine == nullptr) return kLoadNotFound;
      names.push_back(std::move(name));
      functions.push_back(routine);
    }
  }
  std::vector<EntryTableRow> rows;
  for (size_t i = 0; i < names.size(); ++i) {
    // The rows borrow the text of names, which must not change until RegisterEntryTable has
    // returned.
    rows.push_back({names[i].c_str(), reinterpret_cast<EntryFunction>(functions[i])});
  }
  // The row with a null name ends the table; RegisterEntryTable has no other way to find the end.
  rows.push_back({nullptr, nullptr});
  constexpr uint16_t kLibraryEntryFlags = kEntryLoaded | kEntryLibrary | kEntryNonCobol | kEntryLibraryFirst;
  return RegisterEntryTable(rows.data(), kLibraryEntryFlags, module,
                            static_cast<uint16_t>(kLibraryNative | extraLibraryFlags), path);
}

// Loads candidate as a native library and answers the entry for name. No value means that no
// native library was loaded, a nonzero status is a failure, and 0 comes with *found set.
std::optional<FapStatus> LocateNativeLibrary(std::string_view name, const std::string& candidate,
                                             ProgramEntry** found) {
  const AddOnLibraryHooks& hooks = TheAddOnHooks();
  if (hooks.loadNativeLibrary == nullptr) return std::nullopt;
  void* module = nullptr;
  std::string path;
  if (uint32_t status = hooks.loadNativeLibrary(candidate, &module, &path); status != 0) return status;
  if (module == nullptr) return std::nullopt;
  MarkNativeLibraryFacility(candidate);
  if (uint32_t status = RegisterLibraryModule(module, path, true, kLibraryReleaseWithFirst); status != 0) return status;
  // A module registered before adds nothing in the call above, and its routine is then found here.
  if (LookupProgramEntry(name.data(), name.size(), found) && (*found)->Has(kEntryNonCobol)) return 0u;
  // The library has no routine of the name: the name stands for its first routine (null when
  // it registered none: the call then looks for the export of ordinal 1).
  ProgramEntry* library = FindLibraryByPath(path);
  ProgramEntry* entry = AllocateProgramEntry(name, library == nullptr ? std::string_view(path) : std::string_view());
  if (entry == nullptr) return kLoadNoMemory;
  entry->module = module;
  // Only an entry that stands as the library's first may carry the release flag; otherwise the
  // first entry registered for the path decides about unloading.
  entry->libraryFlags = static_cast<uint16_t>(kLibraryNative | (library == nullptr ? kLibraryReleaseWithFirst : 0));
  entry->entryFunction = library != nullptr ? library->entryFunction : nullptr;
  uint16_t flags = kEntryLoaded | kEntryLibrary | kEntryNonCobol;
  if (library == nullptr) flags |= kEntryLibraryFirst;
  AddProgramEntry(entry, flags, nullptr);
  *found = entry;
  return 0u;
}

// Takes the front of the list filled by exportedRoutines as ordinal 1, so the result depends on
// the order in which that hook lists the names.
void* LibraryOrdinalOneRoutine(void* module) {
  const AddOnLibraryHooks& hooks = TheAddOnHooks();
  if (module == nullptr || hooks.exportedRoutines == nullptr || hooks.getProcAddress == nullptr) return nullptr;
  std::vector<std::string> names;
  if (!hooks.exportedRoutines(module, &names) || names.empty()) return nullptr;
  return hooks.getProcAddress(module, names.front().c_str(), false);
}

// Unloads a native library through its first entry. The other entries of the module are unlinked
// and freed; the first one stays in the list, without module or function. Does nothing unless the
// entry is the library's first and has the release flag, which LocateNativeLibrary requests.
void ReleaseNativeLibrary(ProgramEntry* first) {
  if (!first->Has(kEntryNonCobol) || !first->Has(kEntryLibraryFirst) || first->module == nullptr ||
      !(first->libraryFlags & kLibraryReleaseWithFirst)) {
    return;
  }
  void* module = first->module;
  ListItem* head = &TheRunUnit().programs;
  for (ListItem* item = head->next; item != head;) {
    ProgramEntry* other = EntryFromLinks(item);
    // Steps on before the entry may be freed, because its links go with it.
    item = item->next;
    if (other != first && other->module == module && other->Has(kEntryNonCobol)) {
      ListRemove(&other->links);
      // The run unit must not keep pointing at an entry that is about to be freed.
      if (TheRunUnit().current == other) TheRunUnit().current = nullptr;
      FreeProgramEntry(other);
    }
  }
  // The pointers are cleared before the module is released, so that this entry never refers to
  // unloaded code. The local copy serves the hook.
  first->module = nullptr;
  first->entryFunction = nullptr;
  if (TheAddOnHooks().releaseLibrary != nullptr) TheAddOnHooks().releaseLibrary(module);
}

uint32_t RegisteredFacilities() { return facilities; }
void MarkFacility(uint32_t facility) { facilities |= facility; }
void ForgetFacilities() { facilities = 0; }

// Makes an entry for each row up to the one with a null name, then links them all, so a shortage
// of memory registers none. A null table counts as an empty one. The path goes to the first entry
// only.
FapStatus RegisterEntryTable(const EntryTableRow* table, uint16_t flags, void* module, uint16_t libraryFlags,
                             std::string_view path) {
  if (table == nullptr) return 0;
  std::vector<ProgramEntry*> entries;
  for (const EntryTableRow* row = table; row->name != nullptr; ++row) {
    bool first = entries.empty() && !path.empty();
    ProgramEntry* e = AllocateProgramEntry(TrimmedRoutineName(row->name), first ? path : std::string_view());
    if (e == nullptr) {
      for (ProgramEntry* made : entries) FreeProgramEntry(made);
      return kLoadNoMemory;
    }
    MarkFacilityOfName(row->name);
    e->entryFunction = reinterpret_cast<void*>(row->function);
    e->module = module;
    e->libraryFlags = libraryFlags;
    entries.push_back(e);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    // The library-first flag follows the path, not the caller's flags: with a path and three rows,
    // row 0 gets it and rows 1 and 2 lose it. Without a path, as for the built-in tables, no row
    // has it.
    uint16_t f = flags;
    if (i == 0 && !path.empty())
      f |= kEntryLibraryFirst;
    else
      f &= static_cast<uint16_t>(~kEntryLibraryFirst);
    AddProgramEntry(entries[i], f, nullptr);
  }
  return 0;
}

// Works on the current program name. With load false it only resolves the name and, for a program
// file, replaces the current name by the path found; with load true it registers the library's
// entries. PreloadLibraries uses both passes.
FapStatus LoadLibraryByName(bool load) {
  std::string name(CurrentProgramNameText());
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  if (name.empty()) return kLoadEmptyName;
  std::string prepared;
  if (!PrepareCandidateName(name, &prepared)) return kLoadNoCandidate;
  // A library of native routines is loaded through the add-on loader; without load its name
  // stays, and resolving it again finds the loaded library.
  const auto native = [&](const std::string& candidate) -> std::optional<uint32_t> {
    if (TheAddOnHooks().loadNativeLibrary == nullptr) return std::nullopt;
    void* module = nullptr;
    std::string path;
    if (uint32_t status = TheAddOnHooks().loadNativeLibrary(candidate, &module, &path); status != 0) return status;
    if (module == nullptr) return std::nullopt;
    MarkNativeLibraryFacility(candidate);
    if (!load) return 0u;
    return RegisterLibraryModule(module, path, true);
  };
  std::optional<uint32_t> status = ForEachOpenedCandidate(
      prepared,
      [&](unsigned, const std::string&) -> std::optional<uint32_t> {
        // A copy of the path, since it is still needed after the file is closed.
        std::string path(OpenProgramFilePath());
        if (!load) {
          IgnoreStatus(CloseProgramFile());
          SetCurrentProgramName(path.data(), path.size());
          return 0u;
        }
        if (FindLibraryByPath(path) != nullptr) return 0u;  // registered already
        uint32_t loaded = LoadLibraryDirectory(path);
        // Closed only on failure; after success the file stays open, tied to the library's first
        // entry.
        if (loaded != 0) IgnoreStatus(CloseProgramFile());
        return loaded;
      },
      native);
  if (status) return *status;
  return kLoadNoCandidate;
}

namespace {

// Registers the loaded add-ons whose entries are not registered yet; with `mask`, only those
// whose flags hold it.
uint32_t RegisterLoadedAddOns(uint32_t mask) {
  const AddOnLibraryHooks& hooks = TheAddOnHooks();
  if (hooks.nextUnclaimed == nullptr) return 0;
  AddOnLibraryView view;
  // The hook receives the index by address and may move it forward; the loop then continues one
  // past the add-on answered.
  for (size_t index = 0; hooks.nextUnclaimed(&index, &view); ++index) {
    // All bits of the mask are required: with mask 3, flags 1 are passed over. A mask of 0 accepts
    // every add-on.
    if (mask != 0 && (view.flags & mask) != mask) continue;
    std::string path(view.path);
    if (uint32_t status = RegisterLibraryModule(view.module, path, false); status != 0) {
      // The failing library's path is left as the current program name for the caller.
      SetCurrentProgramName(path.data(), path.size());
      return status;
    }
  }
  return 0;
}

}  // namespace

// Registers everything present at start-up and stops at the first failure. The order is: add-ons
// already loaded, add-ons from the directory that have the KIND9 flag, the libraries named by
// options, the remaining add-ons, and finally the built-in tables. Repeated passes over the
// add-ons are harmless because registering a module claims it.
FapStatus PreloadLibraries() {
  facilities = 0;
  if (uint32_t status = RegisterLoadedAddOns(0); status != 0) return status;
  // The libraries named by option L and the configuration's L keyword, in the order given:
  // first resolved to their paths, then loaded.
  std::vector<std::string> paths;
  ListItem* head = RuntimeOptionList();
  for (ListItem* item = head->next; item != head; item = item->next) {
    // The cast relies on the list links standing at the start of OptionEntry.
    auto* option = reinterpret_cast<OptionEntry*>(item);
    if (!(option->links.flags & (kOptLibrary | kOptConfigLibrary))) continue;
    SetCurrentProgramName(option->payload, option->length);
    if (uint32_t status = LoadLibraryByName(false); status != 0) return status;
    // Copied at once, because the next round overwrites the current program name.
    paths.emplace_back(CurrentProgramNameText());
  }
  if (TheAddOnHooks().loadDirectoryAddOns != nullptr) {
    std::string failing;
    if (!TheAddOnHooks().loadDirectoryAddOns(&failing)) {
      SetCurrentProgramName(failing.data(), failing.size());
      return kLoadAddOnFailed;
    }
  }
  if (uint32_t status = RegisterLoadedAddOns(KV_ADDON_FLAG_KIND9); status != 0) return status;
  for (const std::string& path : paths) {
    SetCurrentProgramName(path.data(), path.size());
    if (uint32_t status = LoadLibraryByName(true); status != 0) return status;
  }
  if (uint32_t status = RegisterLoadedAddOns(0); status != 0) return status;
  SetCurrentLibraryEntry(nullptr);
  constexpr uint16_t kBuiltInFlags = kEntryLoaded | kEntryLibrary | kEntryNonCobol | kEntryBuiltIn;
  for (const EntryTableRow* table : TheBuiltInTables().tables) {
    // A null table pointer in the list is accepted, since RegisterEntryTable answers 0 for it.
    if (uint32_t status = RegisterEntryTable(table, kBuiltInFlags, nullptr, 0, {}); status != 0) return status;
  }
  // Clears the name that the loops above left behind.
  SetCurrentProgramName(nullptr, 0);
  return 0;
}

}  // namespace zep::engine
