// The open program file: open, read, close and reopen through program-file requests
// (organisation 8) of the loader's file session, and the mapping of their statuses.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/base/diagnostic_log.h"
#include "engine/base/os_services.h"
#include "engine/files/session/file_sessions.h"
#include "engine/interp/loader/loader.h"
#include "engine/interp/loader/loader_state.h"

namespace zep::engine {

namespace {

// Read only, sequential and random access, the file must exist, WITH LOCK.
constexpr uint32_t kProgramOpenFlags = 51584;
constexpr uint32_t kProgramReadFlags = 131;  // several records at once
constexpr uint32_t kRequestCapacity = 1024;
constexpr size_t kMaxLogLine = 409;

struct ProgramFile {
  uint32_t session = 0;
  bool open = false;
  std::string handle;  // the Handle bytes of the open response
  std::string path;    // CompFile: the complete path opened
  ProgramEntry* library = nullptr;
  uint32_t record = 0;       // next record to read, from 0
  bool positioned = false;   // the next read continues where the last one ended
  uint32_t recordCount = 0;  // 0 when unknown
  uint32_t openInfo = 0;
  std::array<uint8_t, kRequestCapacity> buffer{};
};

ProgramFile& File() {
  static ProgramFile file;
  return file;
}

// Maps the status of a response: "37" is a program that may not be read, "38" and "39"
// belong to other file kinds, "94",96 is memory, "95",1 a file that is no program file.
uint32_t MapResponseStatus(FapStatus status) {
  switch (FapStatusByte(status)) {
    case 0x37:
      return kLoadNotFound;
    case 0x38:
      return FapStatusOf(93, 3);
    case 0x39:
      status = (status & ~0xFFu) | 0x94;
      break;
    default:
      break;
  }
  if (FapStatusByte(status) == 0x94 && FapStatusDetail(status) == 96) return kLoadNoMemory;
  if (FapStatusByte(status) == 0x95 && FapStatusDetail(status) == 1) return kLoadNotFound;
  return status;
}

bool BeginRequest(uint8_t func) {
  ProgramFile& f = File();
  return FapBeginRequest(f.buffer.data(), kRequestCapacity) && FapPutIntField(FapField::Func, func);
}

// Sends the current request; the response's Err (mapped), or 144 when there is none.
uint32_t Exchange(uint8_t* recordArea, const char* searchPath) {
  ProgramFile& f = File();
  if (FapLastError() != 0) return kLoadRequestFailed;
  FapStatus rc = FmProcessRequest(f.session, recordArea, f.buffer.data(), kRequestCapacity, searchPath);
  if (rc != 0) return kLoadRequestFailed;
  FapStatus err = 0;
  if (!FapParseMessage(f.buffer.data(), kFapResponseType, kRequestCapacity) ||
      !FapGetStatusField(FapField::Err, &err)) {
    return kLoadRequestFailed;
  }
  return FapStatusByte(err) == 0 ? 0 : MapResponseStatus(err);
}

void LogPath(const char* what, const std::string& path) {
  uint32_t bit = std::strcmp(what, "OPEN ") == 0 ? kLogOtherOpen : kLogOtherClose;
  if ((DiagnosticLogMask() & (bit | kLogAll)) == 0) return;
  std::string line = LogTimeOfDay() + " " + what + " Pgm Path=";
  std::string shown = path;
  if (line.size() + shown.size() > kMaxLogLine) shown = shown.substr(shown.size() - (kMaxLogLine - line.size()));
  line += shown;
  LogOpenClose(bit, line.data(), line.size());
}

// The search path of program files: RUNPATH, with ':' taken as a separator like ';'.
std::string SearchPath() {
  const char* value = nullptr;
  if (OsGetEnv("RUNPATH", &value) != 0 || value == nullptr) return {};
  std::string path = value;
  std::replace(path.begin(), path.end(), ':', ';');
  return path;
}

// Opens by name (complete = false) or by the complete path of a library (complete = true).
uint32_t OpenFile(std::string_view name, bool complete, bool* opened) {
  ProgramFile& f = File();
  *opened = false;
  if (f.open) {
    if (uint32_t status = CloseProgramFile(); status != 0) return status;
  }
  if (f.session == 0) return kLoadRequestFailed;
  if (!BeginRequest(FapFunc::Open) || !FapPutIntField(FapField::Org, FapOrg::ProgramFile) ||
      !FapPutIntField(FapField::OpnFlg, kProgramOpenFlags) || !FapPutIntField(FapField::MaxRecLen, kObjectRecordSize) ||
      !FapPutField(complete ? FapField::CompFile : FapField::File, static_cast<uint32_t>(name.size()), name.data())) {
    return kLoadRequestFailed;
  }
  std::string search = complete ? std::string() : SearchPath();
  uint32_t status = Exchange(nullptr, search.empty() ? nullptr : search.c_str());
  if (FapStatusByte(status) == kFapNotFoundByte) return 0;  // not found: the search goes on
  if (status != 0) return status;
  FapFieldValue handle, path;
  if (!FapGetField(FapField::Handle, &handle) || !FapGetField(FapField::CompFile, &path)) {
    return kLoadRequestFailed;
  }
  f.handle.assign(reinterpret_cast<const char*>(handle.value), handle.length);
  f.path.assign(reinterpret_cast<const char*>(path.value), path.length);
  while (!f.path.empty() && f.path.back() == '\0') f.path.pop_back();
  f.recordCount = FapGetInteger(FapField::RecNum, 0);
  f.openInfo = FapGetInteger(FapField::OpnInfo, 0);
  f.open = true;
  f.library = nullptr;
  f.record = 0;
  f.positioned = false;
  *opened = true;
  LogPath("OPEN ", f.path);
  return 0;
}

}  // namespace

void SetProgramFileSession(uint32_t handle) {
  File().session = handle;
  if (handle == 0) {
    File().open = false;
    File().library = nullptr;
  }
}

uint32_t ProgramFileSession() { return File().session; }

FapStatus OpenProgramFile(const char* name, size_t length, bool* opened) {
  return OpenFile(std::string_view(name, length), false, opened);
}

void SeekProgramRecord(uint32_t record) {
  File().record = record;
  File().positioned = false;
}

uint32_t ProgramFileRecordCount() { return File().open ? File().recordCount : 0; }
uint32_t ProgramFileOpenInfo() { return File().open ? File().openInfo : 0; }

std::string_view OpenProgramFilePath() { return File().open ? std::string_view(File().path) : std::string_view(); }

void SetOpenProgramFileLibrary(ProgramEntry* library) { File().library = library; }
ProgramEntry* OpenProgramFileLibrary() { return File().open ? File().library : nullptr; }

FapStatus ReadProgramFile(uint32_t n, uint8_t* destination) {
  ProgramFile& f = File();
  if (!f.open) return kLoadRequestFailed;
  uint32_t got = 0;
  const uint32_t first = f.record;
  while (got < n) {
    bool random = !f.positioned;
    if (!BeginRequest(random ? FapFunc::ReadRandom : FapFunc::ReadNext) ||
        !FapPutField(FapField::Handle, static_cast<uint32_t>(f.handle.size()), f.handle.data()) ||
        (random && !FapPutIntField(FapField::RecNum, f.record + 1)) || !FapPutIntField(FapField::RecLen, n - got) ||
        !FapPutIntField(FapField::RdFlg, kProgramReadFlags)) {
      return kLoadRequestFailed;
    }
    uint32_t status = Exchange(destination + got, nullptr);
    f.positioned = status == 0;
    // A record past the end of the file is missing, whichever request found it.
    if (status == kStatusRecordAtEnd || status == kStatusRecordMissing) status = kFapStatusNotFound;
    if (status != 0) return status;
    uint32_t length = FapGetInteger(FapField::RecLen, 0);
    if (length == 0) return kFapStatusNotFound;
    if (length > n - got) return kLoadRequestFailed;
    got += length;
    f.record = first + (got + kObjectRecordSize - 1) / kObjectRecordSize;
  }
  // Every part starts on a record boundary: the next read begins at the following record.
  f.record = first + static_cast<uint32_t>((uint64_t{n} + kObjectRecordSize - 1) / kObjectRecordSize);
  f.positioned = n % kObjectRecordSize == 0;
  return 0;
}

FapStatus CloseProgramFile() {
  ProgramFile& f = File();
  if (!f.open) return 0;
  f.open = false;
  ProgramEntry* library = f.library;
  f.library = nullptr;
  if (!BeginRequest(FapFunc::Close) ||
      !FapPutField(FapField::Handle, static_cast<uint32_t>(f.handle.size()), f.handle.data())) {
    return kLoadRequestFailed;
  }
  uint32_t status = Exchange(nullptr, nullptr);
  if (library != nullptr) LogPath("CLOSE", std::string(library->Path()));
  return status;
}

FapStatus ReopenProgramFile(ProgramEntry* entry) {
  ProgramEntry* library = entry->library;
  if (library == nullptr || !library->Has(kEntryLibraryFirst)) return kLoadNotFound;
  ProgramFile& f = File();
  if (f.open && f.library == library) return 0;
  bool opened = false;
  if (uint32_t status = OpenFile(library->Path(), true, &opened); status != 0) return status;
  if (!opened) return kLoadNotFound;
  f.library = library;
  return 0;
}

void ResetProgramFile() {
  ProgramFile& f = File();
  if (f.open && f.session != 0) IgnoreStatus(CloseProgramFile());
  f.open = false;
  f.library = nullptr;
  f.handle.clear();
  f.path.clear();
}

}  // namespace zep::engine
