/*
 * Runs the services of a web session and takes them down in stages. Records stand newest first,
 * and the front one is the session's current service. Ending a service only marks its record;
 * Sweep, called again and again, then asks the service to finish, later demands a STOP RUN and at
 * last unloads it by force, with the start times kept in the record between passes. A record that
 * is done has its runtime released and its figures logged and added to the session's totals.
 * Ending the whole session does the same for the remaining records at once, without waiting.
 */
#include "web/handler/service_sweep.h"

#include <cstring>

#include "web/handler/handler_utilities.h"

namespace zep::web {

using platform::E_ABORT;
using platform::E_PENDING;
using platform::S_FALSE;
using platform::S_OK;

namespace {

const char* Plural(int64_t n) { return n == 1 ? "" : "s"; }

// For codes of the form 0x8007nnnn the low sixteen bits go to strerror as an error number, so
// 0x80070002 gives the text for 2. Other codes are shown as eight hexadecimal digits.
std::string ErrorText(HRESULT hr) {
  uint32_t bits = static_cast<uint32_t>(hr);
  if ((bits & 0xFFFF0000u) == 0x80070000u) return std::strerror(static_cast<int>(bits & 0xFFFF));
  return FormatText("error %08X", bits);
}

// The session's trace buffer is the thread's for the length of a sweep, when the thread has
// none of its own.
class TraceScope {
 public:
  explicit TraceScope(TraceBuffer& buffer) {
    if (!ThreadTrace()) {
      InstallThreadTrace(&buffer);
      installed_ = true;
    }
  }
  ~TraceScope() {
    if (installed_) InstallThreadTrace(nullptr);
  }

 private:
  // Set only when this scope installed the buffer, so that the destructor does not remove one that
  // was there before, such as a request handler's.
  bool installed_ = false;
};

}  // namespace

// A null clock means the system clock. The log may be null too, so it is tested before each use.
ServiceSession::ServiceSession(Clock* clock, IZEPLoggingService* log)
    : CZEPSession(clock), clock_(clock ? clock : &SystemClock()), log_(log) {}

ServiceSession::~ServiceSession() { EndSession(); }

void ServiceSession::EndSession() {
  if (ended_) return;
  // Set before any work, so the destructor does nothing more when the session was ended
  // explicitly.
  ended_ = true;
  TraceScope scope(Trace());
  // Services still listed here get no further exchange and no time to finish; their runtimes are
  // released at once, though not with the forced flag.
  for (ServiceRecord& record : services_) {
    TracePrintf("@Async: WARNING: Session being destroyed while services are still terminating!\n");
    ServiceEnded(record);
    if (RevokeRuntime(record, false) == 0) {
      LogServiceEnd(record);
      CountService(-1);
    }
  }
  services_.clear();
  // Comes after the loop because LogServiceEnd adds each service's figures to the totals and
  // tallies reported here.
  if (log_)
    log_->LogSessionEnd(SessionId().c_str(), CountService(0), "", "", -1, totals[0], totals[1], totals[2], totals[3],
                        &Tallies());
  if (Trace().Options().file) Trace().WriteTraceFile(true);
}

int64_t ServiceSession::NowSeconds() { return clock_->MonotonicMs() / 1000; }

// The idle time is in milliseconds and is cut to whole seconds, so 1999 counts as 1.
int64_t ServiceSession::SecondsSinceLastRequest() {
  int32_t idle = 0;
  GetIdleTime(&idle);
  return idle / 1000;
}

// Puts the new record at the front, which makes it the current service; older records stay behind
// it until a sweep removes them. With instance number 3, the name "Order" becomes "Order{3}" and
// the key 3 << 16, or 196608; an empty name stays empty.
void ServiceSession::AddService(std::unique_ptr<ServiceRuntime> runtime, const std::string& name,
                                const std::string& command) {
  ServiceRecord& record = services_.emplace_front();
  record.runtime = std::move(runtime);
  record.instance = ++instances_;
  record.name = name.empty() ? name : name + "{" + std::to_string(record.instance) + "}";
  record.command = command;
  record.key = record.instance << 16;
  RestartServiceTimer();
}

// The record keeps ownership, so the pointer holds only until the runtime is revoked. A service
// marked as terminating is not given out, even though it may still be running.
ServiceRuntime* ServiceSession::GetRuntime() {
  if (services_.empty() || services_.front().terminating) return nullptr;
  return services_.front().runtime.get();
}

// Unlike GetRuntime, this still describes a terminating service, and S_FALSE tells the caller so.
// Without a service it fails and leaves both strings untouched.
HRESULT ServiceSession::GetServiceInfo(std::string* name, std::string* command) {
  if (services_.empty()) return platform::E_FAIL;
  const ServiceRecord& record = services_.front();
  if (name) *name = record.name;
  if (command) *command = record.command;
  return record.terminating ? S_FALSE : S_OK;
}

// Marks the current service and leaves the ending itself to Sweep. With startTimer the quit limit
// counts from now; otherwise it counts from the first sweep that meets the record. A second call
// returns S_FALSE and changes nothing.
HRESULT ServiceSession::EndService(bool startTimer) {
  if (services_.empty() || services_.front().terminating) return S_FALSE;
  ResetFormIds();
  ServiceRecord& record = services_.front();
  record.terminating = true;
  if (startTimer && record.terminationStart == 0) record.terminationStart = NowSeconds();
  return S_OK;
}

// Each sweep that has something to end calls this, but the heading is added only once in the
// session's life.
void ServiceSession::TraceTermination() {
  if (terminationTraced_) return;
  terminationTraced_ = true;
  Trace().AddStartEntry(false, "<Session Termination>", Trace().Counter(), clock_->WallMs());
}

// Returns 0 when it released a runtime and 1 when there was none; callers log and count down only
// on 0, so a service is not counted twice. The tallies are fetched first, while the runtime still
// exists. Failures on the way are only traced, and the release goes ahead.
int ServiceSession::RevokeRuntime(ServiceRecord& record, bool forced) {
  if (!record.runtime) return 1;
  std::vector<int32_t> tallies;
  if (platform::Succeeded(record.runtime->GetLogInformation(&tallies))) record.tallies.SetTallies(tallies);
  if (HRESULT hr = record.runtime->EndISAPISession(); platform::Failed(hr))
    TracePrintf("Warning: EndISAPISession in RevokeRuntime failed with a code of %08lx.  The XMLExchange file was not "
                "deleted.\n",
                static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  if (HRESULT hr = record.runtime->RequestTermination(); platform::Failed(hr))
    TracePrintf("Warning: RequestTermination in RevokeRuntime failed with a code of %08lx.\n",
                static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  record.runtime->Release(forced);
  record.runtime.reset();
  return 0;
}

void ServiceSession::LogServiceEnd(ServiceRecord& record) {
  // Zero is reported to the log as -1, and the total below then leaves it out, so the marker is
  // not added as a number.
  int64_t fourth = record.fourth == 0 ? -1 : record.fourth;
  if (log_)
    log_->LogServiceEnd(SessionId().c_str(), CountService(0), "", "", -1, record.instance, record.requestsSent,
                        record.requestBytes, record.responseBytes, fourth, &record.tallies);
  Tallies().AddTallies(&record.tallies);
  totals[0] += record.requestsSent;
  totals[1] += record.requestBytes;
  totals[2] += record.responseBytes;
  if (fourth != -1) totals[3] += fourth;
}

// The record itself stays in the list; the caller has to erase it.
void ServiceSession::EndRecord(ServiceRecord& record, bool forced) {
  ServiceEnded(record);
  if (RevokeRuntime(record, forced) == 0) {
    LogServiceEnd(record);
    CountService(-1);
  }
}

// One pass, which does not wait for a service to end. S_FALSE means the session lives on,
// E_PENDING that it is ending but services remain, and S_OK that none are left and it can be
// unloaded. A session no longer valid becomes expired, unless it already has another end state.
HRESULT ServiceSession::Sweep(bool valid) {
  int32_t state = 0;
  GetEndState(&state);
  if (state == SessionEndState::kActive && !valid) {
    SetEndState(SessionEndState::kExpired);
    state = SessionEndState::kExpired;
  }
  // The ordinary case, one running service in an active session, leaves before any trace buffer is
  // installed or heading written.
  if (services_.size() == 1 && !services_.front().terminating && state == SessionEndState::kActive) return S_FALSE;
  if (services_.empty()) {
    if (state == SessionEndState::kActive) return S_FALSE;
    TraceScope scope(Trace());
    TraceTermination();
    int64_t idle = SecondsSinceLastRequest();
    TracePrintf("@Async: Session %s %ld second%s after last request, no service, unloading session now\n",
                state == SessionEndState::kExpired ? "expired" : "terminated", static_cast<long>(idle), Plural(idle));
    return S_OK;
  }
  TraceScope scope(Trace());
  TraceTermination();
  const int32_t quitLimit = ServiceTimeoutSeconds();
  const int32_t killLimit = KillTimeoutSeconds();
  for (auto it = services_.begin(); it != services_.end();) {
    ServiceRecord& record = *it;
    // When the session itself ends, every service has to go, not only those EndService marked.
    if (state != SessionEndState::kActive) record.terminating = true;
    if (!record.terminating) {
      ++it;
      continue;
    }
    const char* kind = state == SessionEndState::kActive ? "Service" : "Session";
    int32_t code = state == SessionEndState::kExpired    ? ExchangeFunction::kSessionExpired
                   : state == SessionEndState::kComplete ? ExchangeFunction::kSessionComplete
                                                         : ExchangeFunction::kServiceTerminating;
    // Taken anew for each terminating record and held to the end of its turn, so it covers the
    // exchanges and EndRecord but is free between records.
    std::lock_guard lock(sessionLock_);
    int64_t now = NowSeconds();
    if (record.terminationStart == 0) {
      int64_t idle = SecondsSinceLastRequest();
      TracePrintf("@Async: %s \"%s\" %s %ld second%s after last request, requesting service termination (%ld second "
                  "timer started)\n",
                  kind, record.name.c_str(), state == SessionEndState::kExpired ? "expired" : "terminating",
                  static_cast<long>(idle), Plural(idle), static_cast<long>(quitLimit));
      record.terminationStart = now;
    }
    int64_t elapsed = now - record.terminationStart;
    // A record without a runtime gets a failure code and so falls to the branch that ends it; this
    // also means the runtime exists where STOP RUN is sent.
    HRESULT result = record.runtime ? record.runtime->ProcessExchange(code) : platform::E_NOINTERFACE;
    bool ended = false, forced = false;
    // Success and E_PENDING both mean the service has not ended yet. E_PENDING is itself a failure
    // code, hence the separate test.
    if (platform::Succeeded(result) || result == E_PENDING) {
      // With limits of 60 and 30 seconds and a start at 100, passes up to 159 only repeat the
      // request, the pass at 160 sends the first STOP RUN, and one at 190 or later unloads the
      // service by force if it still has not ended.
      if (elapsed >= quitLimit) {
        if (record.stopRunTime == 0) {
          record.stopRunTime = now;
          TracePrintf("@Async: %s \"%s\" expired while running, service did not respond to ServiceComplete response "
                      "(limit %d secs, actual=%d secs)\n",
                      kind, record.name.c_str(), quitLimit, static_cast<int>(elapsed));
          TracePrintf("@Async: %s \"%s\" requesting immediate STOP RUN (started %d second timer)\n", kind,
                      record.name.c_str(), killLimit);
        }
        // Sent on every pass beyond the quit limit, while stopRunTime keeps the moment of the
        // first, from which the kill limit is measured.
        HRESULT stop = record.runtime->ProcessExchange(ExchangeFunction::kStopRun);
        int64_t sinceStop = now - record.stopRunTime;
        if (platform::Failed(stop) && stop != E_PENDING) {
          if (stop == E_ABORT)
            TracePrintf("@Async: Service \"%s\" killed after %ld second%s\n", record.name.c_str(),
                        static_cast<long>(sinceStop), Plural(sinceStop));
          else
            TracePrintf("Service \"%s\" terminated unexpectedly while awaiting kill signal with error %08lX (\"%s\")\n",
                        record.name.c_str(), static_cast<unsigned long>(static_cast<uint32_t>(stop)),
                        ErrorText(stop).c_str());
          ended = true;
        } else if (sinceStop >= killLimit) {
          TracePrintf("@Async: Service \"%s\" completely unresponsive, service did not respond to STOP RUN request "
                      "(limit %d secs, actual=%d secs)\n",
                      record.name.c_str(), killLimit, static_cast<int>(sinceStop));
          TracePrintf("@Async: Service \"%s\" being forcibly unloaded NOW!\n", record.name.c_str());
          ended = forced = true;
        }
      }
    } else {
      // E_ABORT is the expected sign that the service has gone; other failures are traced as
      // unexpected, but end the record just the same.
      if (result == E_ABORT) {
        int64_t left = quitLimit - elapsed;
        TracePrintf("@Async: Service \"%s\" terminated after %ld second%s (%ld second%s left)\n", record.name.c_str(),
                    static_cast<long>(elapsed), Plural(elapsed), static_cast<long>(left), Plural(left));
      } else {
        TracePrintf("Service \"%s\" terminated unexpectedly with error %08lX (\"%s\") while awaiting normal "
                    "termination\n",
                    record.name.c_str(), static_cast<unsigned long>(static_cast<uint32_t>(result)),
                    ErrorText(result).c_str());
      }
      ended = true;
    }
    if (ended) {
      EndRecord(record, forced);
      // Destroys the record, so nothing may use the reference after this; erase gives the next
      // position, which is why only the other branch advances.
      it = services_.erase(it);
    } else {
      ++it;
    }
  }
  // An active session stays even when its last terminating service has just gone, since a new
  // service may still be added.
  if (state == SessionEndState::kActive) return S_FALSE;
  if (!services_.empty()) return E_PENDING;
  TracePrintf("@Async: Unloading session!\n");
  return S_OK;
}

}  // namespace zep::web
