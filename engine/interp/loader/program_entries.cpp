// Program entries of the run unit: making, linking, finding and removing them, the current
// program name, the load-error slots and their report, and the program-list log KVPROG.LOG.
#include <strings.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/memory_cells.h"
#include "engine/base/messages.h"
#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"
#include "engine/config/option_records.h"
#include "engine/core/run_state.h"
#include "engine/interp/loader/loader_state.h"

namespace zep::engine {

namespace {

struct ErrorSlot {
  uint32_t status = 0;
  std::string name;
};

struct ProgramListLog {
  bool checked = false;  // KV_LIST_PROGRAMS was looked at
  std::FILE* file = nullptr;
  bool listBuiltIns = false;
  bool builtInHeaderShown = false;
  bool lastWasBuiltIn = false;
  bool runningLineShown = false;
};

struct EntryState {
  std::string currentName;
  std::array<ErrorSlot, kLoadErrorSlots> slots;
  // The library entry added last. AddProgramEntry gives it to later top-level entries as their
  // library, and FreeProgramEntry nulls it when that entry goes, so it does not dangle.
  ProgramEntry* currentLibrary = nullptr;
  ProgramListLog log;
  std::string reportName;  // the name a report shows (kept while the report runs)
};

// A function-local static is built on first use, so the state is ready even when another file's
// static initialisation gets here first.
EntryState& State() {
  static EntryState state;
  return state;
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 0x7F can give.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

void WriteLog(const char* text, size_t length) {
  ProgramListLog& log = State().log;
  if (log.file == nullptr) return;
  std::fwrite(text, 1, length, log.file);
  // Flushing each write keeps the lines already logged if the run ends abnormally.
  std::fflush(log.file);
}

void WriteLogLine(std::string_view text, bool indented) {
  std::string line = indented ? "    " : "";
  line.append(text);
  line.push_back('\n');
  WriteLog(line.data(), line.size());
}

// Reads KV_LIST_PROGRAMS once; later calls return at once until ResetProgramListLog clears the
// checked mark. A leading '+' also asks for the names of built-in routines. For example "+D:\logs"
// turns listBuiltIns on and opens "D:/logs/KVPROG.LOG"; an empty value puts the log in the working
// directory. An existing log is overwritten. If the open fails, file stays null and the writers do
// nothing.
void OpenProgramListLog() {
  ProgramListLog& log = State().log;
  if (log.checked) return;
  log.checked = true;
  const char* value = nullptr;
  if (OsGetEnv("KV_LIST_PROGRAMS", &value) != 0 || value == nullptr) return;
  std::string directory = value;
  if (!directory.empty() && directory[0] == '+') {
    log.listBuiltIns = true;
    directory.erase(0, 1);
  }
  for (char& c : directory) {
    if (c == '\\') c = '/';
  }
  if (!directory.empty() && directory.back() != '/') directory.push_back('/');
  std::string path = directory + "KVPROG.LOG";
  log.file = std::fopen(path.c_str(), "we");
}

void LogEntry(const ProgramEntry* entry) {
  ProgramListLog& log = State().log;
  if (log.file == nullptr) return;
  if (!log.runningLineShown && CurrentRun().phase == RunPhase::Running) {
    log.runningLineShown = true;
    WriteLogLine("Runtime Initialization Complete", false);
  }
  const bool builtIn = entry->Has(kEntryBuiltIn);
  if (builtIn) {
    // With '+', the heading comes back whenever a built-in follows an entry of another sort, so
    // each group of names has its heading. Without it the heading appears once and the names are
    // left out.
    if (log.listBuiltIns ? !log.lastWasBuiltIn : !log.builtInHeaderShown) {
      WriteLogLine("Internal Subprograms", false);
    }
    log.builtInHeaderShown = true;
    if (log.listBuiltIns) WriteLogLine(entry->Name(), true);
  } else {
    if (entry->Has(kEntryLibraryFirst)) WriteLogLine(entry->Path(), false);
    WriteLogLine(entry->Name(), true);
  }
  log.lastWasBuiltIn = builtIn;
}

// Walks a circular list whose head is a sentinel, not an entry, and takes the first match. On a
// miss *found keeps its old value.
bool SearchList(ListItem* head, std::string_view name, bool commonOnly, ProgramEntry** found) {
  for (ListItem* item = head->next; item != head; item = item->next) {
    ProgramEntry* entry = EntryFromLinks(item);
    if (commonOnly && !(entry->kind & kKindCommon)) continue;
    if (SameProgramName(entry, name)) {
      *found = entry;
      return true;
    }
  }
  return false;
}

// Frees the entries of the whole nest below this one, deepest first. It leaves their images alone,
// so FreeProgramImage must have run before. The head's next is read afresh each time because the
// child just handled is gone.
void FreeContainedEntries(ProgramEntry* entry) {
  ListItem* head = &entry->containedHead;
  while (head->next != head) {
    ProgramEntry* child = EntryFromLinks(head->next);
    ListRemove(&child->links);
    FreeContainedEntries(child);
    FreeProgramEntry(child);
  }
}

}  // namespace

// ---- Current name ----

void SetCurrentProgramName(const char* name, size_t length) {
  State().currentName.assign(name != nullptr ? name : "", name != nullptr ? length : 0);
}

std::string_view CurrentProgramNameText() { return State().currentName; }

// ---- Entries ----

ProgramEntry* AllocateProgramEntry(std::string_view name, std::string_view path) {
  if (name.size() > 0xFFFF || path.size() > 0xFFFF) return nullptr;
  // Entry and texts share one cell. Name "abc" with path "lib/x" takes 2+3+1 bytes and then 2+5+1
  // bytes after the entry, so the path's length word sits at nameArea + 6. Path() relies on this
  // layout, and an entry flagged kEntryLibraryFirst therefore needs a path here.
  uint64_t size = sizeof(ProgramEntry) + 2 + name.size() + 1;
  if (!path.empty()) size += 2 + path.size() + 1;
  void* cell = nullptr;
  if (ALLOCATE_MEMORY(&cell, static_cast<uint32_t>(size)) != 0) return nullptr;
  std::memset(cell, 0, static_cast<size_t>(size));
  auto* entry = new (cell) ProgramEntry();
  entry->nameArea = reinterpret_cast<uint8_t*>(entry + 1);
  uint8_t* p = entry->nameArea;
  StoreBe16(p, static_cast<uint16_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) p[2 + i] = static_cast<uint8_t>(Upper(name[i]));
  p[2 + name.size()] = 0;
  if (!path.empty()) {
    p += 2 + name.size() + 1;
    StoreBe16(p, static_cast<uint16_t>(path.size()));
    std::memcpy(p + 2, path.data(), path.size());
    p[2 + path.size()] = 0;
  }
  // Empty lists point at their own heads inside the cell, so an entry must not be copied or moved
  // in memory.
  ListInitHead(&entry->containedHead);
  ListInitHead(&entry->framesHead);
  entry->links.next = entry->links.prev = &entry->links;
  return entry;
}

void SetCurrentLibraryEntry(ProgramEntry* library) { State().currentLibrary = library; }

// Sets the flags afresh, links the entry at the end of its list and logs it. A parent must be
// added before the programs it contains, since its library and outermost are copied from it. For
// an alternate entry without a parent, library is left as the caller set it, because it names the
// entry it stands for.
void AddProgramEntry(ProgramEntry* entry, uint16_t flags, ProgramEntry* parent) {
  OpenProgramListLog();
  entry->links.flags = static_cast<uint16_t>(flags & ~kEntryListHead);
  if (entry->Has(kEntryLibraryFirst)) {
    entry->library = entry;
    State().currentLibrary = entry;
  } else if (parent != nullptr) {
    entry->library = parent->library;
  } else if (!entry->Has(kEntryAlternate)) {
    entry->library = State().currentLibrary;
  }
  entry->parent = parent;
  entry->outermost = parent != nullptr ? parent->outermost : entry;
  if (parent != nullptr) {
    ListInsertBefore(&parent->containedHead, &entry->links);
  } else {
    ListInsertBefore(&TheRunUnit().programs, &entry->links);
  }
  LogEntry(entry);
}

// Does not unlink the entry: the caller takes it off its list first, or the neighbours would point
// at freed memory. The destructor is called by hand because the entry was built by placement new.
void FreeProgramEntry(ProgramEntry* entry) {
  if (State().currentLibrary == entry) State().currentLibrary = nullptr;
  entry->~ProgramEntry();
  DEALLOCATE_MEMORY(entry);
}

bool SameProgramName(const ProgramEntry* entry, std::string_view name) {
  std::string_view stored = entry->Name();
  if (stored.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Only the wanted name is folded, as AllocateProgramEntry stored the other in upper case.
    if (stored[i] != Upper(name[i])) return false;
  }
  return true;
}

ProgramEntry* FindLibraryByPath(std::string_view path) {
  ListItem* head = &TheRunUnit().programs;
  for (ListItem* item = head->next; item != head; item = item->next) {
    ProgramEntry* entry = EntryFromLinks(item);
    if (!entry->Has(kEntryLibraryFirst)) continue;
    std::string_view stored = entry->Path();
    if (stored.size() == path.size() && strncasecmp(stored.data(), path.data(), path.size()) == 0) {
      return entry;
    }
  }
  return nullptr;
}

// Searches by scope: first the programs the current one contains, then outward through each
// parent's list, where only COMMON programs count, and last the run-unit list. If A contains B and
// C, a CALL of C from B finds the contained C only when it has kKindCommon. On failure *entry is
// unchanged.
bool LookupProgramEntry(const char* name, size_t length, ProgramEntry** entry) {
  std::string_view wanted(name, length);
  RunUnit& unit = TheRunUnit();
  if (ProgramEntry* from = unit.current; from != nullptr && !from->Has(kEntryNonCobol)) {
    if (SearchList(&from->containedHead, wanted, false, entry)) return true;
    for (ProgramEntry* p = from; p->parent != nullptr; p = p->parent) {
      if (SearchList(&p->parent->containedHead, wanted, true, entry)) return true;
    }
  }
  if (!SearchList(&unit.programs, wanted, false, entry)) return false;
  // A top-level program that was found moves to the front, so repeated CALLs find it quickly.
  // Contained lists keep their order.
  if (unit.programs.next != &(*entry)->links) {
    ListRemove(&(*entry)->links);
    ListInsertAfter(&unit.programs, &(*entry)->links);
  }
  return true;
}

// ---- Removing ----

void FreeProgramImage(ProgramEntry* entry) {
  if (entry->Has(kEntryNonCobol)) return;
  // Contained programs go first because they use the areas of their outermost program, which are
  // released further down.
  for (ListItem* item = entry->containedHead.next; item != &entry->containedHead; item = item->next) {
    FreeProgramImage(EntryFromLinks(item));
  }
  LoadedProgram* p = entry->loaded;
  if (p != nullptr) {
    // Files are closed while the image still exists, since their control blocks lie in the
    // program's data. A program still marked as loading skips this step.
    if (!entry->Has(kEntryLoading) && entry->Has(kEntryLoaded) && Services().closeProgramFiles) {
      Services().closeProgramFiles(entry);
    }
    if (TheRunUnit().current == entry) TheRunUnit().current = nullptr;
    if (Services().imageFreed) Services().imageFreed(entry);
    auto release = [](void* block) {
      if (block != nullptr) DEALLOCATE_MEMORY(block);
    };
    if (p->owns & kHasDopeTable0) release(p->dopeTable0);
    if (p->owns & kHasDopeTable1) release(p->dopeTable1);
    if (p->owns & kOwnsCodeImage) release(p->code);
    if (p->owns & kOwnsDataBlock) release(p->data);
    if (p->owns & kOwnsThirdArea) release(p->thirdArea);
    if (p->owns & kOwnsExternalPointers) release(p->externalPointers);
    if (p->owns & kOwnsFileTable) release(p->fileTable);
    // The allocation starts one row before itemAddressTable, so this pointer is the one to free.
    release(p->itemAddressBlock);
    release(p->performLines);
    release(p->segmentLoadRecords);
    p->~LoadedProgram();
    DEALLOCATE_MEMORY(p);
    entry->loaded = nullptr;
  }
  entry->Clear(kEntryActive | kEntryLoaded | kEntryLoading);
}

// Removes an entry for good; the pointer is invalid afterwards. Images are freed before the
// contained entries because FreeProgramImage walks the contained lists to reach them.
FapStatus UnloadProgram(ProgramEntry* entry) {
  ListRemove(&entry->links);
  ReleaseNativeLibrary(entry);
  if (!entry->Has(kEntryNonCobol)) {
    if (OpenProgramFileLibrary() == entry) IgnoreStatus(CloseProgramFile());
    FreeProgramImage(entry);
    FreeContainedEntries(entry);
  }
  if (TheRunUnit().main == entry) TheRunUnit().main = nullptr;
  if (TheRunUnit().current == entry) TheRunUnit().current = nullptr;
  // Alternate entries stand for this one: they go with it.
  ListItem* head = &TheRunUnit().programs;
  for (ListItem* item = head->next; item != head;) {
    ProgramEntry* other = EntryFromLinks(item);
    // The next link is taken before the entry may be freed.
    item = item->next;
    if (other->Has(kEntryAlternate) && other->library == entry) {
      ListRemove(&other->links);
      FreeProgramEntry(other);
    }
  }
  // Entries registered after this library entry no longer have it as their library.
  for (ListItem* item = head->next; item != head; item = item->next) {
    ProgramEntry* other = EntryFromLinks(item);
    if (other->library == entry) other->library = nullptr;
  }
  FreeProgramEntry(entry);
  return 0;
}

void CancelProgram(ProgramEntry* entry) {
  // A routine of a library module stays loaded: only its owner hears of the CANCEL.
  if (entry->Has(kEntryNonCobol) && entry->module != nullptr) NotifyAddOnCancel(entry);
  // Library and contained programs lose only their image and keep their entry, so a later CALL can
  // still find them. Others are removed entirely, and the caller must not use the pointer again.
  if (entry->Has(kEntryLibrary) || entry->Has(kEntryContained)) {
    FreeProgramImage(entry);
  } else {
    IgnoreStatus(UnloadProgram(entry));
  }
}

void CancelRunUnit() {
  ListItem* head = &TheRunUnit().programs;
  while (head->next != head) IgnoreStatus(UnloadProgram(EntryFromLinks(head->next)));
  TheRunUnit().main = nullptr;
  TheRunUnit().current = nullptr;
  // Connectors are freed after the programs, whose file tables and external pointers refer to
  // them.
  FreeExternalConnectors();
  IgnoreStatus(CloseProgramFile());
}

// ---- Load-error slots ----

void ClearLoadErrorSlots() {
  for (ErrorSlot& slot : State().slots) slot = ErrorSlot{};
}

void SetLoadErrorSlot(unsigned row, uint32_t status, std::string_view name) {
  if (row >= kLoadErrorSlots) return;
  State().slots[row].status = status;
  State().slots[row].name.assign(name.substr(0, kMaxProgramNameLength));
}

// Returns 0 for an empty slot and also for a row out of range, in which case *name is not touched.
FapStatus LoadErrorSlot(unsigned row, std::string* name) {
  if (row >= kLoadErrorSlots) return 0;
  if (name != nullptr) *name = State().slots[row].name;
  return State().slots[row].status;
}

namespace {
constexpr uint32_t kLoadErrorType = 176;
constexpr int kMsgServiceError = 21;
constexpr int kMsgServiceErrorDetail = 125;
constexpr int kMsgLoadErrorDetailBase = 130;
}  // namespace

void ReportLoadError(uint32_t errorStatus, int messageNumber) {
  ClearInsertionValues();
  SetErrorTypeInsertions(errorStatus);
  SetInsertionFromMessage(3, messageNumber, 0);
  const char* program = RuntimeOptions().currentProgramName;
  std::string name;
  if (program != nullptr && *program != '\0') {
    name = program;
    // A long name keeps its tail: of 100 characters the last 78 remain, and the blank in front
    // makes 79.
    if (name.size() > 78) name = name.substr(name.size() - 78);
    name.insert(0, " ");
  }
  CopyInsertionValue(4, name.data(), name.size());
  if (ErrorType(errorStatus) == kLoadErrorType) {
    // The error number selects the detail text: number 5 gives message 135.
    SetInsertionFromMessage(5, kMsgLoadErrorDetailBase + static_cast<int>(ErrorNumber(errorStatus)), 0);
    DisplayRunMessage(kMsgServiceErrorDetail, 5);
  } else {
    DisplayRunMessage(kMsgServiceError, 4);
  }
}

// Lends each slot's name to the options as the current program name, which ReportLoadError reads,
// then puts the old pointer back. The slots are not cleared.
bool ReportLoadErrors(int messageNumber) {
  bool reported = false;
  const char* saved = RuntimeOptions().currentProgramName;
  for (const ErrorSlot& slot : State().slots) {
    if (slot.status == 0) continue;
    State().reportName = slot.name;
    RuntimeOptions().currentProgramName = State().reportName.c_str();
    ReportLoadError(slot.status, messageNumber);
    reported = true;
  }
  RuntimeOptions().currentProgramName = saved;
  return reported;
}

// Also clears the checked mark, so the next added entry reads KV_LIST_PROGRAMS again and may start
// a new log.
void ResetProgramListLog() {
  ProgramListLog& log = State().log;
  if (log.file != nullptr) std::fclose(log.file);
  log = ProgramListLog{};
}

void ResetLoader() {
  ResetProgramFile();
  ResetProgramListLog();
  ClearLoadErrorSlots();
  State().currentName.clear();
  State().currentLibrary = nullptr;
  ForgetFacilities();
}

}  // namespace zep::engine
