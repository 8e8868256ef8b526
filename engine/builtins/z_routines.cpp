// The service request routines: Z$ReadRequest, Z$WriteResponse, Z$Exchange (V$ExchangeXML),
// Z$SetInactivityTimeout and Z$SetServiceTimeout. Each stores the host's status (0 done,
// 20 time-out, 30-32 exchange-file errors, 50-52 end requested, 80 not in a web session, ...)
// into its giving item; only argument errors fail the CALL.
#include "engine/builtins/z_routines.h"

#include "engine/builtins/routine_library.h"

namespace zep::engine {

namespace {

using Args = CobolDescriptor*;

constexpr int32_t kDefaultTimeout = 2147483647;
// Starting status of the routines: it is what the giving item receives while no service table is
// set.
constexpr int32_t kNotInWebSession = 80;
constexpr int kStatusDigits = 2;

// Null until SetServiceCallBackTable stores a table, so each use below tests it first. Only the
// pointer is kept, so the table must stay valid for as long as it is set here.
const RtCallBackTable* services = nullptr;

// Stores the status into the giving item and closes the routine; 1 when the store failed.
int32_t Finish(int32_t status) {
  // Index -1 is the giving item, the descriptor just before the first argument. The two closing
  // paths exclude each other: FailRoutine closes the conversion context itself, so
  // EndRoutineConversion runs only after a successful store.
  if (!RoutineSetInteger(status, -1, kStatusDigits, 0)) return FailRoutine();
  EndRoutineConversion();
  return 0;
}

// The second argument of the read and the write: a pointer item, or absent or omitted.
bool PointerGiven(uint16_t count, Args args, bool* given) {
  *given = ArgumentGiven(count, args, 1);
  if (*given && !IsPointerArgument(args[1])) {
    ComposeRoutineError("Error in", "pointer", "argument");
    return false;
  }
  return true;
}

int32_t ReadRequest(const char* name, uint16_t count, Args args, int32_t) {
  int32_t timeout = 0;
  bool pointer = false;
  // The order matters: the context is opened before the checks that rely on it, and the first
  // failure skips the rest, so the host is not called with bad arguments. An omitted timeout
  // becomes kDefaultTimeout, the largest int32_t.
  if (!BeginRoutineConversion(name, count, args) || !CheckArgumentCount(0, 2) ||
      !RoutineArgInteger(0, kDefaultTimeout, &timeout) || !PointerGiven(count, args, &pointer)) {
    return FailRoutine();
  }
  int32_t status = kNotInWebSession;
  if (pointer) {
    void* data = nullptr;
    uint32_t length = 0;
    if (services != nullptr) status = services->ISAPIReadRequest(&data, &length, timeout, nullptr);
    PointerValue value;
    // The base and size are filled in only on status 0 with a non-null address. The item is
    // written either way, so after a time-out it no longer holds the pointer of an earlier
    // request.
    if (status == 0 && data != nullptr) {
      value.base = reinterpret_cast<uintptr_t>(data);
      value.size = length;
    }
    WritePointerItem(args[1].address, value);
  } else if (services != nullptr) {
    status = services->ISAPIReadRequestFile(timeout);
  }
  return Finish(status);
}

int32_t WriteResponse(const char* name, uint16_t count, Args args, int32_t) {
  int32_t disposition = 0;
  bool pointer = false;
  if (!BeginRoutineConversion(name, count, args) || !CheckArgumentCount(0, 2) ||
      !RoutineArgInteger(0, 0, &disposition) || !PointerGiven(count, args, &pointer)) {
    return FailRoutine();
  }
  int32_t status = kNotInWebSession;
  if (services != nullptr) {
    if (pointer) {
      const PointerValue value = ReadPointerItem(args[1].address);
      // The data starts at base plus offset: base 4096 with offset 16 gives address 4112. A zero
      // base is passed on as a null address with length 0, whatever size the item holds.
      const auto* data = value.base != 0
                             ? reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(value.base)) + value.offset
                             : nullptr;
      status = services->ISAPIWriteResponse(data, data != nullptr ? value.size : 0, disposition, nullptr);
    } else {
      status = services->ISAPIWriteResponseFile(disposition);
    }
  }
  return Finish(status);
}

int32_t Exchange(const char* name, uint16_t count, Args args, int32_t) {
  int32_t timeout = 0;
  if (!BeginRoutineConversion(name, count, args) || !CheckArgumentCount(0, 1) ||
      !RoutineArgInteger(0, kDefaultTimeout, &timeout)) {
    return FailRoutine();
  }
  return Finish(services != nullptr ? services->ISAPIExchangeFiles(timeout) : kNotInWebSession);
}

int32_t SetTimeout(const char* name, uint16_t count, Args args, bool inactivity) {
  int32_t seconds = 0;
  // The one argument is required, so no default applies, and its value goes to the host without a
  // range check here.
  if (!BeginRoutineConversion(name, count, args) || !CheckArgumentCount(1, 1) ||
      !RoutineArgIntegerRequired(0, &seconds)) {
    return FailRoutine();
  }
  int32_t status = kNotInWebSession;
  if (services != nullptr) {
    status = inactivity ? services->ISAPISetInactivityTimeout(seconds) : services->ISAPISetServiceTimeout(seconds);
  }
  return Finish(status);
}

int32_t SetInactivityTimeout(const char* n, uint16_t c, Args a, int32_t) { return SetTimeout(n, c, a, true); }
int32_t SetServiceTimeout(const char* n, uint16_t c, Args a, int32_t) { return SetTimeout(n, c, a, false); }

// The null row marks the end, since ZRoutineTable returns a bare pointer without a count.
const EntryTableRow kZTable[] = {
    {"Z$ReadRequest", ReadRequest},
    {"Z$WriteResponse", WriteResponse},
    {"Z$Exchange", Exchange},
    {"V$ExchangeXML", Exchange},
    {"Z$SetInactivityTimeout", SetInactivityTimeout},
    {"Z$SetServiceTimeout", SetServiceTimeout},
    {nullptr, nullptr},
};

}  // namespace

const EntryTableRow* ZRoutineTable() { return kZTable; }

// Passing null takes the routines back to answering status 80.
void SetServiceCallBackTable(const RtCallBackTable* table) { services = table; }

}  // namespace zep::engine
