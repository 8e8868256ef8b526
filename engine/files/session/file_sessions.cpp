// File sessions, the open-file list and the routing of requests to access methods.
#include "engine/files/session/file_sessions.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <list>

#include "engine/base/diagnostic_log.h"
#include "engine/base/memory_cells.h"
#include "engine/base/message_pump.h"
#include "engine/base/os_services.h"
#include "engine/base/pattern_engine.h"
#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/os/os_file.h"
#include "engine/files/protocol/fap_adapt.h"
#include "engine/files/session/local_dispatch.h"

namespace zep::engine {
namespace {

// Routes the requests of file sessions to access methods: external libraries in a session's slots,
// or the local methods shared by all sessions. FmProcessRequest is the entry; it puts the request
// into shared state, and the chosen routine answers in the same buffer. An OPEN tries names and
// methods until one settles it, and then leaves an open-file record whose id replaces the method's
// own handle; later requests find their method through that id. A session must be allocated and
// then established before other requests are accepted. The first established session starts the
// buffer pool and local methods, and the last one released stops them.
constexpr uint32_t kInitialSessions = 2;
constexpr uint32_t kSessionGrowth = 4;
constexpr uint32_t kOpenWorkAreaExtra = 878;
constexpr uint32_t kMaxOpenWorkArea = 65535;
constexpr uint32_t kHandleSize = 4;
constexpr uint32_t kControlRequestSize = 64;  // Estb, RSes and CLOSE built here, before handles
// Local methods are established in this order, and released in it too.
constexpr uint8_t kLocalOrganisations[] = {FapOrg::ProgramFile, FapOrg::Indexed, FapOrg::Relative, FapOrg::Sequential};

// One successful OPEN. Opening a file again adds another record, so several can describe the same
// file. With slot 0 the file is reached through lfdt, otherwise through methodHandle.
struct OpenFileRecord {
  uint32_t id = 0;  // the 4-byte Handle given to the requester
  uint32_t sessionIndex = 0;
  uint32_t methodSessionIndex = 0;    // the session whose slot holds the external method
  std::vector<uint8_t> methodHandle;  // external methods only
  IoLfdt* lfdt = nullptr;             // local method only
  uint8_t organisation = 0;
  uint32_t slot = 0;  // 0 the local method, else the session's slot number from 1
  std::string completeName;
  // The system's unique name of the file, empty when it could not be found out; an empty one
  // matches nothing.
  std::string identity;
};

// State shared by all sessions. allocated counts handles given out, while established counts
// sessions holding the pool and the local methods; the two reach zero at different times and free
// different things.
struct SessionLayer {
  // A session's handle is its index here plus 1. Growing the vector moves the sessions, so
  // references to them do not outlive an allocation.
  std::vector<FmSession> table;
  uint32_t allocated = 0;
  uint32_t established = 0;
  std::list<OpenFileRecord> openFiles;  // newest first
  uint32_t lastRecordId = 0;
  // The host's counters by function code. Element 0 is not a counter but the limit that a code
  // must stay below to be counted.
  uint32_t* tally = nullptr;
  uint16_t skipInitialCwdSearch = kSkipCwdNo;
  FmBufferPoolHooks pool;
  FmAccessMethodHooks methods;
};

SessionLayer layer;
// Atomic, so it can be set from outside the thread that runs the requests. One flag serves all
// sessions.
std::atomic<bool> interruptPending{false};

// The request being answered.
struct RequestState {
  uint32_t sessionIndex = 0;
  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;
  uint8_t organisation = 0;
  uint8_t* recordArea = nullptr;
  const char* searchPath = nullptr;
};
// FmProcessRequest and FmCloseSession save this and put it back, so a request made while another
// is being answered does not disturb the outer one.
RequestState request;

FmSession& CurrentSession() { return layer.table[request.sessionIndex]; }

FmSession* SessionOf(uint32_t handle, uint32_t* index = nullptr) {
  if (handle == 0 || handle > layer.table.size()) return nullptr;
  FmSession& session = layer.table[handle - 1];
  if (!(session.flags & kFmSessionInUse)) return nullptr;
  if (index != nullptr) *index = handle - 1;
  return &session;
}

// ---- Replies in the requester's buffer ----

FapStatus FmSetError(FapStatus status) {
  // Starts a new message over the requester's buffer, so fields of the request that are still
  // needed must be read before this call. The status is returned unchanged even if the buffer
  // cannot hold a message, which lets callers return the call itself.
  if (FapBeginRequest(request.buffer, request.capacity)) FapSetStatusResponse(status, 0);
  return status;
}

// The reply with the complete name as held, with its terminating zero byte.
FapStatus FmReplyStatus(FapStatus status, const std::string& completeName) {
  IgnoreStatus(FmSetError(status));
  FapPutField(FapField::CompFile, static_cast<uint32_t>(completeName.size() + 1), completeName.c_str());
  return status;
}

// The Err of the message in the buffer parsed as a response; false when it is none.
bool ResponseStatus(uint8_t* buffer, uint32_t capacity, FapStatus* status) {
  // A local method's response was built by the codec in this buffer: it is read as it stands.
  if (!FapDescribesMessage(buffer, capacity, kFapResponseType) && !FapParseMessage(buffer, kFapResponseType, capacity))
    return false;
  return FapGetStatusField(FapField::Err, status);
}

// ---- Calling methods ----

bool LocalMethodDisabled(uint8_t organisation, bool nameCheck, const std::string& name) {
  // The unqualified-name bit needs nameCheck as well, so it has no effect in passes that run
  // without that check. The other bits depend on the organisation alone, or on nothing.
  uint32_t mask = TheFileSettings().localMethodDisableMask;
  return (mask & kLocalMethodDisableAlways) ||
         ((mask & kLocalMethodDisableIndexed) && organisation == FapOrg::Indexed) ||
         ((mask & kLocalMethodDisableRelative) && organisation == FapOrg::Relative) ||
         ((mask & kLocalMethodDisableSequential) && organisation == FapOrg::Sequential) ||
         ((mask & kLocalMethodDisableProgram) && organisation == FapOrg::ProgramFile) ||
         ((mask & kLocalMethodDisableUnqualified) && nameCheck && OsIsSimpleName(name));
}

// Runs the current request (in the current message) through the local method of the
// organisation.
FapStatus FmCallLocalMethod(uint32_t code, uint8_t organisation, bool nameCheck, const std::string& completeName) {
  // The disable mask is applied to OPEN alone; a file that is already open can still be read,
  // written and closed. The refusal looks like a missing file.
  if (code == FapFunc::Open && LocalMethodDisabled(organisation, nameCheck, completeName)) {
    FapSetStatusResponse(kFapStatusNotFound, 0);
    return kFapStatusNotFound;
  }
  return CallLocalMethod(organisation, code, request.recordArea);
}

// Passes the message in the buffer to the slot's library and reads its answer.
FapStatus FmCallAccessMethod(const FmMethodSlot& slot, uint8_t* buffer, uint32_t capacity, uint8_t* recordArea) {
  if (layer.methods.call == nullptr) return kFapStatusBadSession;
  FapStatus status = layer.methods.call(slot.adapter, buffer, capacity, recordArea);
  // Two results are checked in turn: that of the call itself, then the Err field the library left
  // in the buffer. A call that succeeds without leaving a readable response is a protocol error.
  if (FapStatusByte(status) != 0) return status;
  FapStatus answered = 0;
  if (!ResponseStatus(buffer, capacity, &answered)) return kFapStatusProtocolError;
  return answered;
}

// Adapts the current request to an older method; true when it was rejected.
bool AdaptForMethod(uint32_t code, const FmMethodSlot& slot) {
  return slot.version < kFapProtocolVersion && FapAdaptRequest(code, slot.version);
}

// A small request of the session layer itself (Estb, RSes, CLOSE).
class ControlRequest {
 public:
  // The new message becomes the codec's current one, so the callers add fields with plain FapPut
  // calls right after construction. Building a second request in between would send those fields
  // to the wrong message. extra makes room for a method handle of any length.
  explicit ControlRequest(uint32_t code, size_t extra = 0) : bytes_(kControlRequestSize + extra) {
    FapBeginRequest(bytes_.data(), Capacity());
    FapPutIntField(FapField::Func, code);
  }
  uint8_t* Data() { return bytes_.data(); }
  uint32_t Capacity() const { return static_cast<uint32_t>(bytes_.size()); }
  // Makes the request the current message again (a method may have answered in it).
  void Parse() { FapParseMessage(bytes_.data(), kFapRequestType, Capacity()); }

 private:
  std::vector<uint8_t> bytes_;
};

// Local and external methods are sent the same values, whatever the requester's own Establish
// contained.
void PutEstablishFields() {
  FapPutIntField(FapField::CollSeq, 2);
  FapPutIntField(FapField::FapVersion, kFapProtocolVersion);
  FapPutIntField(FapField::SesOption, 1);
}

// Sends Estb to each local method; the first failure is the result.
FapStatus EstablishLocalMethods() {
  for (uint8_t organisation : kLocalOrganisations) {
    ControlRequest estb(FapFunc::Establish);
    PutEstablishFields();
    // The message was being built until now; parsing makes it a request the method can read.
    estb.Parse();
    FapStatus status = LocalDispatcherFor(organisation)(FapFunc::Establish, nullptr);
    // Methods established before the failing one are not undone here. FmEstablish answers the
    // failure with FmReleaseSession, which releases them when no other session is established.
    if (status != 0) return status;
  }
  return 0;
}

// A step of a session release that fails (a close, a method's release) is reported through
// the logs as a failing request is: the release itself answers 0.
void ReportReleaseStep(FapStatus status) {
  // Status bytes up to 0x10 are written to neither log. 0x98 satisfies both conditions.
  const uint8_t statusByte = FapStatusByte(status);
  WriteDeferredLogEntries(statusByte > 0x10, statusByte == 0x98);
}

void ReleaseLocalMethods() {
  for (uint8_t organisation : kLocalOrganisations) {
    ControlRequest release(FapFunc::Release);
    release.Parse();
    ReportReleaseStep(LocalDispatcherFor(organisation)(FapFunc::Release, nullptr));
  }
}

// Sends CLOSE for an open-file record to the method that opened it.
FapStatus CloseThroughMethod(const OpenFileRecord& record, uint32_t closeFlags) {
  // The slot is looked up in the session that holds the library, which need not be the one that
  // opened the file: an OPEN of a file already open elsewhere goes to the method that has it.
  FmSession& session = layer.table[record.methodSessionIndex];
  ControlRequest close(FapFunc::Close, record.methodHandle.size());
  FapPutIntField(FapField::Org, record.organisation);
  if (record.slot == 0) {
    uint8_t handle[kHandleSize];
    // Low byte first, as FmOpen wrote it: id 0x102 is sent as 02 01 00 00.
    for (uint32_t i = 0; i < kHandleSize; ++i) handle[i] = static_cast<uint8_t>(record.id >> (8 * i));
    FapPutField(FapField::Handle, kHandleSize, handle);
    if (closeFlags != 0) FapPutIntField(FapField::ClsFlg, closeFlags);
    close.Parse();
    // Local methods work on the current descriptors, so these must be set before the call.
    SetCurrentFile(record.lfdt);
    return FmCallLocalMethod(FapFunc::Close, record.organisation, false, record.completeName);
  }
  FapPutField(FapField::Handle, static_cast<uint32_t>(record.methodHandle.size()), record.methodHandle.data());
  if (closeFlags != 0) FapPutIntField(FapField::ClsFlg, closeFlags);
  const FmMethodSlot& slot = session.slots[record.slot - 1];
  close.Parse();
  if (AdaptForMethod(FapFunc::Close, slot)) return kFapStatusProtocolError;
  return FmCallAccessMethod(slot, close.Data(), close.Capacity(), nullptr);
}

// ---- Open-file records ----

OpenFileRecord* FindRecord(uint32_t id) {
  for (auto& record : layer.openFiles) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

void FmFreeOpenFile(uint32_t id) {
  layer.openFiles.remove_if([id](const OpenFileRecord& record) { return record.id == id; });
}

// The open file with the identity of the complete name (external records also by name).
OpenFileRecord* FmFindOpenFile(const std::string& completeName) {
  std::string identity;
  // A name whose identity cannot be had is compared by text below, and then with external records
  // alone.
  if (OsIdentityOfName(completeName, &identity) != 0) identity.clear();
  for (auto& record : layer.openFiles) {
    // The identity finds the same file under a different spelling of its name. As new records go
    // to the front, the newest match is returned.
    if (!identity.empty() && OsSameUniqueName(identity, record.identity)) return &record;
    if (record.slot != 0 && strcasecmp(record.completeName.c_str(), completeName.c_str()) == 0) {
      return &record;
    }
  }
  return nullptr;
}

// Ids may wrap around: after 0xFFFFFFFF comes 0, which is skipped, and then any id still in the
// list is passed over.
uint32_t NextRecordId() {
  do {
    ++layer.lastRecordId;
  } while (layer.lastRecordId == 0 || FindRecord(layer.lastRecordId) != nullptr);
  return layer.lastRecordId;
}

// ---- OPEN ----

bool IsFullPathName(const std::string& name) {
  // A drive letter and colon are enough, so C:DATA counts as full, and so does a leading
  // separator. DIR\DATA does not.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    return true;
  }
  return !name.empty() && (name[0] == '\\' || name[0] == '/');
}

bool HasSeparator(const std::string& name) { return name.find_first_of("\\/") != std::string::npos; }

// Continue means that the next method, name or pass may be tried. Final ends the OPEN with the
// status left in the context.
enum class Verdict { Success, Continue, Final };

// Carries one OPEN through its passes. FmOpenFile resets the flags of a pass at its start, but
// retry, status and the names last found carry over, which is how FmOpen decides on a further
// pass.
struct OpenContext {
  // A copy is needed because each attempt's answer overwrites the request in the requester's
  // buffer.
  std::vector<uint8_t> work;  // the requester's OPEN as received
  uint32_t requestFlags = 0;  // OpnFlg as received
  uint8_t organisation = 0;   // Org, 0 when absent
  bool hasOrganisation = false;
  // The pass in progress.
  uint32_t passFlags = 0;
  bool nameCheck = false;
  std::string name;  // the name as the program gave it (cleaned)
  bool givenComplete = false;
  bool noSearch = false;
  bool localExcluded = false;
  // Set when a pass with nameCheck met a file of another organisation.
  bool retry = false;
  bool nameSkipped = false;
  bool searchExhausted = false;  // the reply names the file in the current directory
  FapStatus status = kFapStatusNotFound;
  std::string completeName;  // the name last tried
  uint32_t slot = 0;         // the method that succeeded
  uint32_t slotSession = 0;  // the session whose slot it is
};

// Copies the OPEN back into the requester's buffer with the complete name and pass flags.
bool PrepareOpenRequest(const OpenContext& open, const std::string& completeName) {
  // Every attempt starts from the untouched copy, since the method tried before has left its
  // answer in the buffer.
  std::memcpy(request.buffer, open.work.data(), open.work.size());
  if (!FapParseMessage(request.buffer, kFapRequestType, request.capacity)) return false;
  // Repeated until none is left, so that the method cannot find an earlier File field in place of
  // the new one.
  while (FapRemoveField(FapField::File)) {
  }
  while (FapRemoveField(FapField::OpnFlg)) {
  }
  // Three bytes, low byte first: 0x010203 becomes 03 02 01.
  uint8_t flags[3] = {static_cast<uint8_t>(open.passFlags), static_cast<uint8_t>(open.passFlags >> 8),
                      static_cast<uint8_t>(open.passFlags >> 16)};
  return FapPutField(FapField::File, static_cast<uint32_t>(completeName.size()), completeName.data()) &&
         FapPutField(FapField::OpnFlg, 3, flags);
}

// Not found lets the search go on. A file of another organisation does so only while nameCheck is
// on, and notes that a retry is due; without nameCheck it ends the OPEN like any other failure.
Verdict Judge(OpenContext* open, FapStatus status, uint32_t slot) {
  open->status = status;
  if (status == 0) {
    open->slot = slot;
    return Verdict::Success;
  }
  if (FapStatusByte(status) == kFapNotFoundByte) return Verdict::Continue;
  if (status == kFapStatusOtherOrganisation && open->nameCheck) {
    open->retry = true;
    return Verdict::Continue;
  }
  return Verdict::Final;
}

// Sends the prepared OPEN to an existing file's method, a slot of the given session or the
// local method.
FapStatus SendOpen(OpenContext* open, const std::string& completeName, uint32_t slot, uint32_t slotSession,
                   uint8_t organisation, bool localCheck) {
  // The codec's own error is preferred; the protocol error covers a failure for which it recorded
  // none.
  if (!PrepareOpenRequest(*open, completeName)) return FapLastError() ? FapLastError() : kFapStatusProtocolError;
  if (slot == 0) return FmCallLocalMethod(FapFunc::Open, organisation, localCheck, completeName);
  open->slotSession = slotSession;
  const FmMethodSlot& method = layer.table[slotSession].slots[slot - 1];
  if (AdaptForMethod(FapFunc::Open, method)) return kFapStatusProtocolError;
  return FmCallAccessMethod(method, request.buffer, request.capacity, request.recordArea);
}

// Steps 4 to 6 of a pass for one complete name.
Verdict TryCompleteName(OpenContext* open, const std::string& completeName) {
  open->completeName = completeName;
  FmSession& session = CurrentSession();
  // A file that is already open goes straight to the method that has it, and whatever that method
  // answers is final. Trying the slots instead could put the same file under two methods. A name
  // given as complete skips this check.
  if (!open->givenComplete) {
    if (OpenFileRecord* existing = FmFindOpenFile(completeName)) {
      if (open->hasOrganisation && existing->organisation != open->organisation) {
        open->status = kFapStatusOtherOrganisation;
        return Verdict::Final;
      }
      // A file that is open cannot be created, so this is answered without asking the method.
      if (open->passFlags & kOpnCreate) {
        open->status = kFapStatusAlreadyExists;
        return Verdict::Final;
      }
      FapStatus status =
          SendOpen(open, completeName, existing->slot, existing->methodSessionIndex, existing->organisation, false);
      open->status = status;
      if (status == 0) open->slot = existing->slot;
      return status == 0 ? Verdict::Success : Verdict::Final;
    }
  }
  uint32_t usable = std::min(session.slotCount, kFmMaxMethodSlots);
  for (uint32_t i = 0; i < usable; ++i) {
    const FmMethodSlot& slot = session.slots[i];
    if (slot.adapter == 0) continue;
    // A slot without bit 0 is offered just the OPENs that require an existing file.
    if (!(open->passFlags & kOpnMustExist) && !(slot.flags & 1)) continue;
    if (!PrepareOpenRequest(*open, completeName)) continue;
    // A method too old for this request is passed over, and the next slot gets its chance.
    if (AdaptForMethod(FapFunc::Open, slot)) continue;
    FapStatus status = FmCallAccessMethod(slot, request.buffer, request.capacity, request.recordArea);
    open->slotSession = request.sessionIndex;
    // The library knows the file to be in another place. The remaining slots are skipped, and
    // localExcluded keeps the local method out for the rest of the pass, including later search
    // path entries.
    if (status == kFapStatusFoundElsewhere) {
      open->status = kFapStatusNotFound;
      open->localExcluded = true;
      break;
    }
    Verdict verdict = Judge(open, status, i + 1);
    if (verdict != Verdict::Continue) return verdict;
  }
  // A name starting with two separators, such as \\HOST\DIR, is kept from the local method when
  // the setting asks for it, provided the session has slots at all.
  bool uncDisabled = (TheFileSettings().localMethodDisableMask & kLocalMethodDisableUncNames) &&
                     session.slotCount > 0 && completeName.size() >= 2 &&
                     (completeName[0] == '\\' || completeName[0] == '/') &&
                     (completeName[1] == '\\' || completeName[1] == '/');
  if (open->localExcluded || uncDisabled) return Verdict::Continue;
  // The received flags are tested here, not those of the pass, because FmOpen adds kOpnMustExist
  // itself in the first pass of an OPEN that carries neither flag.
  bool localCheck = open->nameCheck && !open->givenComplete && !(open->requestFlags & kOpnMustExist) &&
                    request.searchPath != nullptr && *request.searchPath != '\0';
  FapStatus status = SendOpen(open, completeName, 0, request.sessionIndex, open->organisation, localCheck);
  return Judge(open, status, 0);
}

// The entries of a search path: ';' separates, double quotes switch quoting, characters
// below 0x20 are dropped.
std::vector<std::string> SearchPathEntries(const char* path) {
  // For A;"B;C";;D the result is A, B;C, an empty entry and D. The last entry is added even when
  // empty, and the caller skips empty ones.
  std::vector<std::string> entries;
  std::string entry;
  bool quoted = false;
  for (const char* at = path; *at != '\0'; ++at) {
    unsigned char c = static_cast<unsigned char>(*at);
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(entry);
      entry.clear();
    } else if (c >= 0x20) {
      entry += static_cast<char>(c);
    }
  }
  entries.push_back(entry);
  return entries;
}

// One pass of the OPEN; the verdict and status are left in the context.
Verdict FmOpenFile(OpenContext* open, uint32_t extraFlags, bool nameCheck) {
  // Reads the saved copy, as the buffer may hold the answer of an earlier pass.
  FapParseMessage(open->work.data(), kFapRequestType, static_cast<uint32_t>(open->work.size()));
  open->passFlags = open->requestFlags;
  // extraFlags replaces both bits, so a pass can demand an existing file although the requester
  // did not. With 0 the flags stay as received.
  if (extraFlags != 0) open->passFlags = (open->passFlags & ~(kOpnMustExist | kOpnCreate)) | extraFlags;
  open->nameCheck = nameCheck;
  open->givenComplete = false;
  open->noSearch = false;
  open->localExcluded = false;
  open->nameSkipped = false;
  open->searchExhausted = false;
  // Without a name, a file that must exist is not found; one that may be created has none.
  FapStatus noName = (open->requestFlags & kOpnMustExist) ? kFapStatusNotFound : kFapStatusNoName;

  FapFieldValue field;
  if (FapGetField(FapField::CompFile, &field)) {
    open->name.assign(reinterpret_cast<const char*>(field.value), field.length);
    while (!open->name.empty() && open->name.back() == '\0') open->name.pop_back();
    if (open->name.empty()) {
      open->status = noName;
      return Verdict::Final;
    }
    // A name from CompFile is used as it stands, with neither a search nor a look at the open
    // files.
    open->givenComplete = true;
    open->noSearch = true;
  } else {
    open->noSearch = (open->passFlags & kOpnCompleteName) || FapHasField(FapField::StdStream);
    open->name.clear();
    bool tooLong = false;
    if (FapGetField(FapField::File, &field)) {
      for (uint32_t i = 0; i < field.length; ++i) {
        if (field.value[i] < 0x20) continue;
        // Tested before the character is added: a name of exactly kFmMaxNameLength characters is
        // accepted and one more is refused. Dropped control characters do not count.
        if (open->name.size() == kFmMaxNameLength) {
          tooLong = true;
          break;
        }
        open->name += static_cast<char>(field.value[i]);
      }
    }
    // A standard stream has no name of its own: the method answers that it is the console.
    if (open->name.empty() && !tooLong && FapHasField(FapField::StdStream)) open->name = "*";
    if (open->name.empty() || tooLong) {
      open->status = noName;
      return Verdict::Final;
    }
    // A device name means the device itself, so no directory is put in front of it.
    if (FindDevice(open->name) != nullptr) open->noSearch = true;
    if ((open->passFlags & kOpnCompleteName) && !(open->passFlags & kOpnMustExist)) {
      open->givenComplete = true;
    }
  }

  bool searchGiven = request.searchPath != nullptr && *request.searchPath != '\0';
  uint16_t skip = layer.skipInitialCwdSearch;
  // The skip setting leaves out the attempt with the bare name, so that the search path comes
  // first. It has no effect when there will be no search.
  open->nameSkipped = searchGiven && !open->noSearch &&
                      ((skip == kSkipCwdNotFullPathname && !IsFullPathName(open->name)) ||
                       (skip == kSkipCwdUnqualifiedName && OsIsSimpleName(open->name)));
  open->status = kFapStatusNotFound;
  if (!open->nameSkipped) {
    Verdict verdict = TryCompleteName(open, open->name);
    if (verdict != Verdict::Continue) return verdict;
  }

  // Names with a separator, such as DIR\DATA, are searched for when the session has expanded
  // search on; otherwise a search needs a name without one. Once retry is set no new search is
  // started.
  bool expanded = CurrentSession().flags & kFmSessionExpandedPathSearch;
  bool search = searchGiven && !open->noSearch && !open->retry && !IsFullPathName(open->name) &&
                (expanded || !HasSeparator(open->name));
  if (!search) {
    if (open->nameSkipped) open->status = kFapStatusNotFound;
    return Verdict::Continue;
  }
  for (std::string entry : SearchPathEntries(request.searchPath)) {
    if (entry.empty()) continue;  // an empty entry would name the root directory
    char last = entry.back();
    // A slash is added where the entry lacks a separator: DATA and X give DATA/X, while C: and X
    // give C:X.
    if (last != ':' && last != '\\' && last != '/') entry += '/';
    entry += open->name;
    // An entry that would make the name too long is passed over and does not fail the OPEN.
    if (entry.size() >= kFmMaxNameLength) continue;
    Verdict verdict = TryCompleteName(open, entry);
    if (verdict != Verdict::Continue) return verdict;
  }
  std::string fullPath;
  // After a search without result the reply names the file in the current directory. If the full
  // path cannot be built, the plain name is used.
  if (OsFullPathName(open->name, &fullPath, false) != 0) fullPath = open->name;
  open->completeName = fullPath;
  open->searchExhausted = true;
  return Verdict::Continue;
}

// Undoes a successful OPEN whose record could not be kept.
void FmUndoOpen(const OpenFileRecord& record, bool createdInfo) {
  // Takes the record directly, as it is not in the list yet. A file that the OPEN had created is
  // deleted again, so the failure leaves nothing behind.
  IgnoreStatus(CloseThroughMethod(record, createdInfo ? kClsFlgDelete : 0));
}

FapStatus FmOpen() {
  uint32_t size = FapMessageSize();
  // A message longer than 64657 bytes (65535 less 878) is refused before anything is tried.
  if (size + kOpenWorkAreaExtra > kMaxOpenWorkArea) return FmSetError(kFapStatusNoMemory);
  OpenContext open;
  open.work.assign(request.buffer, request.buffer + size);
  open.requestFlags = FapGetInteger(FapField::OpnFlg, 0);
  open.hasOrganisation = FapHasField(FapField::Org);
  open.organisation = static_cast<uint8_t>(FapGetInteger(FapField::Org, 0));
  request.organisation = open.organisation;

  Verdict verdict;
  // With a flag given, one pass is made on the requester's terms. With neither, the first pass
  // looks for an existing file in all places, and just if none turns up does a second pass run
  // with the flags as received; otherwise a new file could hide one further along the path.
  if (open.requestFlags & (kOpnMustExist | kOpnCreate)) {
    verdict = FmOpenFile(&open, 0, !(open.requestFlags & kOpnCreate));
  } else {
    verdict = FmOpenFile(&open, kOpnMustExist, true);
    if (verdict == Verdict::Continue && !open.retry) verdict = FmOpenFile(&open, 0, false);
  }
  // The retry runs without nameCheck, so a file of another organisation is now a final answer and
  // cannot ask for yet another pass.
  if (verdict == Verdict::Continue && open.retry && open.status != 0) {
    verdict = FmOpenFile(&open, kOpnMustExist, false);
  }

  if (verdict != Verdict::Success) {
    FapStatus answered = 0;
    // A method's own response is kept when it carries the final status, along with any other
    // fields in it. It is replaced when it belongs to another attempt or when the name in it has
    // to change.
    if (open.searchExhausted || !ResponseStatus(request.buffer, request.capacity, &answered) ||
        answered != open.status) {
      IgnoreStatus(FmReplyStatus(open.status, open.completeName));
    }
    return open.status;
  }

  // Success: keep an open-file record and give its handle in place of the method's.
  FapParseMessage(request.buffer, kFapResponseType, request.capacity);
  OpenFileRecord record;
  record.id = NextRecordId();
  record.sessionIndex = request.sessionIndex;
  record.slot = open.slot;
  record.methodSessionIndex = open.slot != 0 ? open.slotSession : request.sessionIndex;
  // The method's answer decides the organisation; the request's value is used when the answer has
  // none.
  record.organisation = static_cast<uint8_t>(FapGetInteger(FapField::Org, open.organisation));
  FapFieldValue field;
  record.completeName = open.completeName;
  if (FapGetField(FapField::CompFile, &field)) {
    record.completeName.assign(reinterpret_cast<const char*>(field.value), field.length);
    while (!record.completeName.empty() && record.completeName.back() == '\0') {
      record.completeName.pop_back();
    }
  }
  if (record.slot == 0) {
    // The local method has left the descriptors of the file it opened as the current ones. They
    // are stored because each later request must select them again.
    record.lfdt = CurrentLfdt();
    if (record.lfdt != nullptr && record.lfdt->pfdt != nullptr) {
      record.identity = record.lfdt->pfdt->os.uniqueName;
    }
  } else {
    if (FapGetField(FapField::Handle, &field)) record.methodHandle.assign(field.value, field.value + field.length);
    if (OsIdentityOfName(record.completeName, &record.identity) != 0) record.identity.clear();
  }
  FapStatus info = 0;
  // Info with status byte 05 marks a file that this OPEN created, which matters if the OPEN has to
  // be undone.
  bool createdInfo = FapGetStatusField(FapField::Info, &info) && FapStatusByte(info) == 0x05;

  while (FapRemoveField(FapField::Handle)) {
  }
  uint8_t handle[kHandleSize];
  for (uint32_t i = 0; i < kHandleSize; ++i) handle[i] = static_cast<uint8_t>(record.id >> (8 * i));
  // Without the handle the requester could never close the file, so the OPEN is taken back.
  if (!FapPutField(FapField::Handle, kHandleSize, handle)) {
    FmUndoOpen(record, createdInfo);
    return FmSetError(kFapStatusBufferTooSmall);
  }
  layer.openFiles.push_front(std::move(record));
  return 0;
}

// ---- Establish and release ----

FapStatus FmEstablishMethodSession(FmMethodSlot* slot) {
  ControlRequest estb(FapFunc::Establish);
  PutEstablishFields();
  FapStatus status = FmCallAccessMethod(*slot, estb.Data(), estb.Capacity(), nullptr);
  FapFieldValue version;
  // The method must state its version, since later requests are adapted to it. The field is read
  // from the answer in estb, so nothing may replace the current message before this.
  if (status != 0 || !FapGetField(FapField::FapVersion, &version)) {
    return status != 0 ? status : kFapStatusEstablishFailed;
  }
  slot->version = version.integer;
  return 0;
}

FapStatus FmEstablishSession(FmSession* session, const std::vector<uint8_t>& amList) {
  // Counted before any step that can fail. FmReleaseSession lowers the count again, also after a
  // failure below, so the two stay in balance.
  if (++layer.established == 1) {
    if (layer.pool.create != nullptr) {
      // The first established session's size decides for all; a pool that exists is not resized
      // for later sessions.
      FapStatus status = layer.pool.create(session->bufferPoolSize);
      if (status != 0) return status;
    }
    FapStatus status = EstablishLocalMethods();
    if (status != 0) return status;
  }
  if (!amList.empty() && layer.methods.load != nullptr) {
    uint32_t loaded = 0;
    FapStatus status = layer.methods.load(amList.data(), static_cast<uint32_t>(amList.size()), session->slots,
                                          kFmMaxMethodSlots, &loaded);
    // Stored before the status is tested, so that a release after a failure finds the libraries
    // that did load.
    session->slotCount = std::min(loaded, kFmMaxMethodSlots);
    if (FapStatusByte(status) != 0) return status;
  }
  for (uint32_t i = 0; i < session->slotCount; ++i) {
    FmMethodSlot& slot = session->slots[i];
    if (slot.adapter == 0) continue;
    // A library that refuses Establish loses its slot, but the session goes on without it. The
    // slot stays as a gap with adapter 0, which the loops over the slots skip.
    if (FmEstablishMethodSession(&slot) != 0) {
      if (layer.methods.unload != nullptr) layer.methods.unload(slot.adapter);
      slot = FmMethodSlot{};
    }
  }
  return 0;
}

// Files are closed first, while the slots and local methods they need still exist; then the
// libraries go, last loaded first, and at the end the shared methods and the pool. The established
// flag is left for the caller to clear, and leaving it set would let a later release lower the
// count twice.
void FmReleaseSession(uint32_t sessionIndex) {
  FmSession& session = layer.table[sessionIndex];
  for (auto it = layer.openFiles.begin(); it != layer.openFiles.end();) {
    if (it->sessionIndex != sessionIndex) {
      ++it;
      continue;
    }
    ReportReleaseStep(CloseThroughMethod(*it, 0));
    it = layer.openFiles.erase(it);
  }
  if (!(session.flags & kFmSessionEstablished)) return;
  for (uint32_t i = std::min(session.slotCount, kFmMaxMethodSlots); i-- > 0;) {
    FmMethodSlot& slot = session.slots[i];
    if (slot.adapter == 0) continue;
    ControlRequest release(FapFunc::Release);
    ReportReleaseStep(FmCallAccessMethod(slot, release.Data(), release.Capacity(), nullptr));
    if (layer.methods.unload != nullptr) layer.methods.unload(slot.adapter);
    slot = FmMethodSlot{};
  }
  session.slotCount = 0;
  if (layer.established > 0 && --layer.established == 0) {
    ReleaseLocalMethods();
    // The pool goes after the local methods, the reverse of the order in FmEstablishSession.
    if (layer.pool.free != nullptr) layer.pool.free();
  }
}

FapStatus FmEstablish() {
  FmSession& session = CurrentSession();
  FapFieldValue version;
  // The version is required, and a session that is already established has to be released before
  // it can be established again.
  if (!FapGetField(FapField::FapVersion, &version) || (session.flags & kFmSessionEstablished)) {
    return FmSetError(kFapStatusEstablishFailed);
  }
  FapFieldValue field;
  uint8_t collating = session.collatingSequence;
  // A collating sequence of 256 or more is ignored and the session keeps its value.
  if (FapGetField(FapField::CollSeq, &field) && field.integer < 256) {
    collating = static_cast<uint8_t>(field.integer);
  }
  uint8_t option = 0;
  if (FapGetField(FapField::SesOption, &field)) {
    // A session option, when present, must fit in 8 bits and have bit 0 set: 1 and 3 are accepted,
    // 2 and 256 are refused.
    if (field.integer >= 256 || (field.integer & 1) == 0) return FmSetError(kFapStatusEstablishFailed);
    option = static_cast<uint8_t>(field.integer);
  }
  std::vector<uint8_t> amList;
  if (FapGetField(FapField::AmList, &field)) amList.assign(field.value, field.value + field.length);
  session.version = version.integer;
  session.collatingSequence = collating;
  session.sessionOption = option;
  // Set before the work starts, because FmReleaseSession returns early for a session without it
  // and would not undo a partial establish.
  session.flags |= kFmSessionEstablished;
  if (FmEstablishSession(&session, amList) != 0) {
    FmReleaseSession(request.sessionIndex);
    session.flags &= ~kFmSessionEstablished;
    return FmSetError(kFapStatusEstablishFailed);
  }
  // The reply replaces the request in the buffer; the fields after it are added to the new
  // message.
  IgnoreStatus(FmSetError(0));
  FapPutIntField(FapField::FapVersion, kFapProtocolVersion);
  FapPutIntField(FapField::SesOption, 1);
  return 0;
}

// ---- Requests for an open file ----

// Routes a request that carries a Handle; gives the responding method's version.
FapStatus FmFileRequest(uint32_t code, uint32_t* responderVersion) {
  FapFieldValue field;
  OpenFileRecord* record = nullptr;
  if (FapGetField(FapField::Handle, &field) && field.length == kHandleSize) {
    record = FindRecord(FapReadInteger(field.value, kHandleSize));
  }
  // A handle is valid just in the session that opened the file; one from another session is
  // answered like an unknown one.
  if (record == nullptr || record->sessionIndex != request.sessionIndex) {
    return FmSetError(kFapStatusProtocolError);
  }
  uint32_t id = record->id;
  FapStatus status = 0;
  request.organisation = record->organisation;
  if (record->slot == 0) {
    SetCurrentFile(record->lfdt);
    status = FmCallLocalMethod(code, record->organisation, false, record->completeName);
  } else {
    const FmMethodSlot& slot = layer.table[record->methodSessionIndex].slots[record->slot - 1];
    *responderVersion = slot.version;
    while (FapRemoveField(FapField::Handle)) {
    }
    if (!FapPutField(FapField::Handle, static_cast<uint32_t>(record->methodHandle.size()),
                     record->methodHandle.data())) {
      status = FmSetError(kFapStatusBufferTooSmall);
    } else if (AdaptForMethod(code, slot)) {
      status = kFapStatusProtocolError;
    } else {
      // The handle was exchanged for the method's own, so the changed message is parsed again
      // before it goes out.
      FapParseMessage(request.buffer, kFapRequestType, request.capacity);
      status = FmCallAccessMethod(slot, request.buffer, request.capacity, request.recordArea);
    }
  }
  // The record goes whatever the method answered, so a failed CLOSE also ends the use of its
  // handle.
  if (code == FapFunc::Close) FmFreeOpenFile(id);
  return status;
}

void InstallInterruptHooks() {
  InterruptHooks hooks;
  hooks.signalInterrupt = FmSignalInterrupt;
  hooks.clearInterrupt = FmClearInterrupt;
  hooks.anyInterrupted = [] {
    for (const auto& session : layer.table) {
      if ((session.flags & kFmSessionEstablished) && interruptPending.load()) return true;
    }
    return false;
  };
  hooks.pumpOneMessage = OsPumpOneMessage;
  SetInterruptHooks(hooks);
}

}  // namespace

// Returns a handle counted from 1; 0 means failure. The first session also prepares the memory
// cells and interrupt hooks, and closing the last one ends the cells.
uint32_t FmAllocateSession() {
  if (layer.allocated == 0) {
    if (InitMemoryCells() != 0) return 0;
    InstallInterruptHooks();
  }
  uint32_t index = 0;
  while (index < layer.table.size() && (layer.table[index].flags & kFmSessionInUse)) ++index;
  if (index == layer.table.size()) {
    // The table grows from 2 to 6 to 10 sessions, moving those already in it.
    layer.table.resize(layer.table.empty() ? kInitialSessions : layer.table.size() + kSessionGrowth);
  }
  layer.table[index] = FmSession{};
  layer.table[index].flags = kFmSessionInUse | kFmSessionExpandedPathSearch;
  ++layer.allocated;
  return index + 1;
}

// Takes effect if set before the Establish that creates the pool.
FapStatus FmSetBufferPoolSize(uint32_t handle, uint32_t size) {
  FmSession* session = SessionOf(handle);
  if (session == nullptr) return kFapStatusBadSession;
  session->bufferPoolSize = size;
  return 0;
}

FapStatus FmSetExpandedPathSearch(uint32_t handle, bool on) {
  FmSession* session = SessionOf(handle);
  if (session == nullptr) return kFapStatusBadSession;
  if (on) {
    session->flags |= kFmSessionExpandedPathSearch;
  } else {
    session->flags &= ~kFmSessionExpandedPathSearch;
  }
  return 0;
}

// The return value reports a bad session, an unreadable message or a codec error. The outcome of
// the request itself is in the response in the buffer, so a file that was not found can come with
// a return of 0.
FapStatus FmProcessRequest(uint32_t handle, uint8_t* recordArea, uint8_t* buffer, uint32_t capacity,
                           const char* searchPath) {
  uint32_t index = 0;
  FmSession* session = SessionOf(handle, &index);
  if (session == nullptr) return kFapStatusBadSession;
  // A request the codec has just built in this buffer is read without a new parse.
  if (!FapTakeMessage(buffer, kFapRequestType, capacity)) return kFapStatusProtocolError;
  FapFieldValue func;
  if (!FapGetField(FapField::Func, &func) || func.integer > 255) return kFapStatusProtocolError;
  uint32_t code = func.integer;

  RequestState saved = request;
  request = RequestState{index, buffer, capacity, 0, recordArea, searchPath};
  if (!(session->flags & kFmSessionEstablished) && code != FapFunc::Establish) {
    IgnoreStatus(FmSetError(kFapStatusNotEstablished));
    FapStatus error = FapLastError();
    request = saved;
    return error;
  }
  // The host reads the counters from other threads while they grow.
  if (layer.tally != nullptr && code != 0 &&
      code < std::atomic_ref<uint32_t>(layer.tally[0]).load(std::memory_order_acquire)) {
    std::atomic_ref<uint32_t>(layer.tally[code]).fetch_add(1, std::memory_order_relaxed);
  }
  // With neither log asked for, the deferrals are left alone.
  const bool deferLogs = !LogDeferralsIdle();
  // Log entries made during the request are held back, because whether they are wanted depends on
  // its final status, known at the end.
  if (deferLogs) {
    DeferOsErrorLog(true, false);
    DeferError98Log(true, false);
  }

  uint32_t responderVersion = kFapProtocolVersion;
  switch (code) {
    case FapFunc::Open:
      IgnoreStatus(FmOpen());
      break;
    case FapFunc::Establish:
      IgnoreStatus(FmEstablish());
      break;
    case FapFunc::Release:
      FmReleaseSession(index);
      layer.table[index].flags &= ~kFmSessionEstablished;
      IgnoreStatus(FmSetError(0));
      break;
    default:
      IgnoreStatus(FmFileRequest(code, &responderVersion));
      break;
  }
  // Taken before ResponseStatus, which may parse the buffer again.
  FapStatus error = FapLastError();
  // The response's status is read only for an adaptation or the deferred logs (the caller reads
  // the response itself).
  FapStatus status = 0;
  // Local methods answer in the current version, an external one in its slot's version. The
  // response is converted when the session was established with a different one.
  const bool adapt = layer.table[index].version != responderVersion;
  if ((adapt || deferLogs) && ResponseStatus(buffer, capacity, &status) && adapt) {
    FapAdaptResponse(layer.table[index].version, responderVersion);
    if (error == 0) error = FapLastError();
  }
  if (deferLogs) {
    // A Release has already dealt with its entries step by step in ReportReleaseStep.
    DeferOsErrorLog(false, code != FapFunc::Release && FapStatusByte(status) > 0x10);
    DeferError98Log(false, FapStatusByte(status) == 0x98);
  }
  request = saved;
  return error;
}

FapStatus FmCloseSession(uint32_t handle) {
  uint32_t index = 0;
  FmSession* session = SessionOf(handle, &index);
  if (session == nullptr) return kFapStatusBadSession;
  RequestState saved = request;
  request.sessionIndex = index;
  FmReleaseSession(index);
  request = saved;
  // Clears the in-use flag with the rest, so the next allocation can give out this handle again.
  layer.table[index] = FmSession{};
  if (--layer.allocated == 0) {
    layer.table.clear();
    layer.table.shrink_to_fit();
    FreePatternBuffers();
    TermMemoryCells();
  }
  return 0;
}

void FmCloseAllSessions() {
  // The size is read again on each turn because closing the last session empties the table.
  for (uint32_t index = 0; index < layer.table.size(); ++index) {
    if (layer.table[index].flags & kFmSessionInUse) IgnoreStatus(FmCloseSession(index + 1));
  }
}

void FmSignalInterrupt() { interruptPending.store(true); }
void FmClearInterrupt() { interruptPending.store(false); }

// Reports a pending interrupt without clearing it, and ignores it while no session is established.
// When there is nothing to report it pumps one message; an interrupt raised by that message is
// seen at the next call.
bool FmCheckInterrupt() {
  if (interruptPending.load()) {
    for (const auto& session : layer.table) {
      if (session.flags & kFmSessionEstablished) return true;
    }
  }
  OsPumpOneMessage();
  return false;
}

// The pointer holds until the session is closed or an allocation grows the table.
const FmSession* FmSessionOf(uint32_t handle) { return SessionOf(handle); }
size_t FmOpenFileCount() { return layer.openFiles.size(); }
void FmSetRequestTally(uint32_t* tally) { layer.tally = tally; }
void FmSetSkipInitialCwdSearch(uint16_t mode) { layer.skipInitialCwdSearch = mode; }
void FmSetBufferPoolHooks(const FmBufferPoolHooks& hooks) { layer.pool = hooks; }
void FmSetAccessMethodHooks(const FmAccessMethodHooks& hooks) { layer.methods = hooks; }

namespace {
uint32_t runtimeSession = 0;
}  // namespace

void FmSetRuntimeSession(uint32_t handle) { runtimeSession = handle; }
uint32_t RuntimeFileSession() { return runtimeSession; }

}  // namespace zep::engine
