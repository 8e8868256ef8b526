/*
 * Relays debugger events between service engines and one IDE connection. An engine's event passes
 * through the sink to the session, which finds the attachment by instance number, stores an action
 * and signals commandReady for the long poll. Connect and abandon then wait for the answered
 * event, while a request returns at once. An attachment's own lock is taken before the session
 * lock, never while holding it, and the session lock is free during a wait. At shutdown a
 * process-wide set of connections is walked to break the mutual references between them and their
 * web sessions.
 */
#include "web/monitor/dapo_session.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

namespace zep::web::monitor {

using platform::E_INVALIDARG;
using platform::S_FALSE;
using platform::S_OK;

namespace {

uint32_t ReadBigEndian(const char* p) {
  // The bytes are read as unsigned: a plain char of 0x80 or more may be negative and would fill
  // the higher bits with ones. Bytes 00 00 00 18 give 24.
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}
void WriteBigEndian(char* p, uint32_t v) {
  // The shifts run 24, 16, 8, 0, so the highest byte comes first whatever the machine's own byte
  // order is.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (24 - 8 * i));
}
void WriteLittleEndian(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
uint32_t ReadLittleEndian(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

ComPtr<IZEPSession> AsSession(IUnknown* p) {
  ComPtr<IZEPSession> session;
  // A null p, or an object without the interface, leaves the pointer empty, and callers test for
  // that.
  if (p) p->QueryInterface(IZEPSession::kIid, session.PutVoid());
  return session;
}

// The attachment's lock while it may be taken; a wait of an engine's event holds it.
using AttachmentLock = std::unique_lock<std::mutex>;

// Seconds as the session state and the service timer take them: at most 2147483 seconds.
uint64_t CappedMs(int seconds) { return static_cast<uint64_t>(std::min(seconds, 2147483)) * 1000; }

}  // namespace

HRESULT CheckDapoMessage(std::string_view message, uint32_t* length) {
  // The length word takes four bytes, so a shorter message is refused before it is read.
  if (message.size() < 4) return E_INVALIDARG;
  uint32_t declared = ReadBigEndian(message.data());
  // Bytes beyond the declared length are allowed: 30 bytes that declare 24 pass with length 24,
  // and the caller cuts the rest off.
  if (declared < kMinimumMessage || declared > message.size()) return E_INVALIDARG;
  if (length) *length = declared;
  return S_OK;
}

std::string AugmentCommandData(std::string_view message, const std::string& command, const std::string& name) {
  // Both appended strings carry their NUL and the lengths count it: command "run" becomes "run -D"
  // plus NUL, 7 bytes, and name "a" takes 2, so a 24-byte message grows to 33.
  std::string first = command + " -D";
  first.push_back('\0');
  std::string second = name;
  second.push_back('\0');
  std::string out(message);
  out += first;
  out += second;
  // The two string lengths at offsets 8 and 12 are little-endian like the request code, while the
  // total at offset 0 is big-endian. The message must hold at least 16 bytes, which
  // CheckDapoMessage has ensured for the caller here.
  WriteLittleEndian(out.data() + 8, static_cast<uint32_t>(first.size()));
  WriteLittleEndian(out.data() + 12, static_cast<uint32_t>(second.size()));
  WriteBigEndian(out.data(), static_cast<uint32_t>(message.size() + first.size() + second.size()));
  return out;
}

// The name is peeled from the outside in: "/srv/Foo.ikv{2}" loses "{2}", then "/srv/", then
// ".ikv", and "Foo" is compared with the filter.
bool PassesServiceFilter(const std::string& name, const std::string& filter) {
  if (filter.empty()) return true;
  std::string base = name;
  if (size_t brace = base.rfind('{'); brace != std::string::npos && !base.empty() && base.back() == '}')
    base.resize(brace);
  if (size_t slash = base.find_last_of("/\\:"); slash != std::string::npos) base = base.substr(slash + 1);
  // This runs after the directory is gone, so a dot in a directory name cannot cut the name short.
  // The last dot alone counts: "a.b.c" becomes "a.b".
  if (size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  return strcasecmp(base.c_str(), filter.c_str()) == 0;
}

// ---- the event sink ----

ComPtr<CZEPDapoSession> DapoEventSink::Session() {
  // The pointer is read and its reference added under the lock that Disconnect takes, so it cannot
  // be cleared between the two steps.
  std::lock_guard guard(lock_);
  if (session_) session_->AddRef();
  return ComPtr<CZEPDapoSession>(session_);
}
void DapoEventSink::Disconnect() {
  std::lock_guard guard(lock_);
  // From here on Session() gives an empty pointer, and the engines' events are answered with
  // kDapoNoAttachment.
  session_ = nullptr;
}
HRESULT DapoEventSink::Fire_OnDapoConnected(int32_t success, platform::BSTR message, int32_t instance) {
  // The local pointer keeps the session referenced for the whole call, which may wait 15 seconds.
  // The sink's lock is already released by then.
  auto s = Session();
  return s ? s->OnDapoConnected(success, message, instance) : kDapoNoAttachment;
}
HRESULT DapoEventSink::Fire_OnDapoDisconnecting(int32_t instance) {
  auto s = Session();
  return s ? s->OnDapoDisconnecting(instance) : kDapoNoAttachment;
}
HRESULT DapoEventSink::Fire_AcceptDapoRequest(platform::BSTR request, int32_t instance) {
  auto s = Session();
  return s ? s->AcceptDapoRequest(request, instance) : kDapoNoAttachment;
}
HRESULT DapoEventSink::Fire_AbortDapoRequest(int32_t instance) {
  auto s = Session();
  return s ? s->AbortDapoRequest(instance) : kDapoNoAttachment;
}

// ---- the session ----

namespace {
// The connections that live, for the library's end.
std::recursive_mutex& LiveLock() {
  // The lock is recursive because ReleaseAllAttachments holds it while a connection may be
  // destroyed on the same thread, and the destructor takes it again.
  static std::recursive_mutex lock;
  return lock;
}
std::set<CZEPDapoSession*>& Live() {
  static std::set<CZEPDapoSession*> live;
  return live;
}
}  // namespace

CZEPDapoSession::CZEPDapoSession() : sink_(new DapoEventSink(this)) {
  std::lock_guard guard(LiveLock());
  Live().insert(this);
}

CZEPDapoSession::~CZEPDapoSession() {
  AddRef();  // the web sessions let go below may hand this object around once more
  {
    // Once erased, the object is no longer found by ReleaseAllAttachments, which would otherwise
    // call into a connection being destroyed.
    std::lock_guard guard(LiveLock());
    Live().erase(this);
  }
  // The sink is cut off before the attachments go, since the hosts may hold the sink longer than
  // this object lives.
  sink_->Disconnect();
  ReleaseAttachments();
  // Files still open are closed as they are: no replacement, no deletion.
  for (OpenFileEntry& entry : openFiles)
    for (int fd : {entry.fd, entry.directory})
      if (fd >= 0) ::close(fd);
  if (enumeration.directory >= 0) ::close(enumeration.directory);
}

void CZEPDapoSession::ReleaseAttachments() {
  std::list<std::shared_ptr<ServiceAttachment>> gone;
  {
    std::lock_guard guard(lock_);
    // The whole list is taken out under the lock, so lookups no longer find these attachments
    // while they are released one by one without the session lock.
    gone.swap(attachments_);
  }
  for (auto& attachment : gone) {
    ComPtr<IZEPSession> session;
    {
      // An event of the engine that is waiting for the IDE holds this lock, so the release may
      // stand here until the wait ends.
      AttachmentLock hold(attachment->lock);
      if (!attachment->session) continue;
      // Unsubscribing reaches the engine through attachment->session, so it must come before that
      // pointer is moved away.
      if (attachment->adviseCookie != 0) Subscribe(*attachment, attachment->instance, false);
      std::lock_guard guard(lock_);
      session = std::move(attachment->session);
    }
    // From here neither lock is held: these calls go into the web session, and dropping its last
    // reference may lead back into this connection.
    session->SetServiceTimerDisabled(false);
    ComPtr<IUnknown> framework;
    if (platform::Succeeded(session->GetFrameworkSession(framework.Put())) && framework) {
      ComPtr<IZEPSessionPointer> pointer;
      if (platform::Succeeded(framework->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid())) && pointer)
        pointer->SetNoTimeout(false);
    }
    // The web session no longer reports to this connection (and lets its framework session go).
    session->SetDapoSession(nullptr);
    // The last reference of a web session may go here; it lets this connection go in turn.
  }
}

void CZEPDapoSession::ReleaseAllAttachments() {
  std::lock_guard guard(LiveLock());
  // The loop runs over a copy because releasing a connection may destroy others, which erase
  // themselves from the set.
  std::vector<CZEPDapoSession*> all(Live().begin(), Live().end());
  for (CZEPDapoSession* connection : all) {
    if (!Live().count(connection)) continue;  // gone meanwhile with a web session it held
    // The extra reference keeps the connection alive until ReleaseAttachments has returned, even
    // when its web sessions drop theirs meanwhile.
    connection->AddRef();
    connection->ReleaseAttachments();
    connection->Release();
  }
}

HRESULT CZEPDapoSession::SetServiceProvider(IServiceProvider* provider) {
  if (!provider) return E_INVALIDARG;
  // The caller keeps its own reference; the one added here belongs to provider_.
  provider->AddRef();
  provider_ = ComPtr<IServiceProvider>(provider);
  return S_OK;
}

void CZEPDapoSession::SetServiceNameFilter(const std::string& filter) {
  std::lock_guard guard(lock_);
  filter_ = filter;
}

// The caller's verdict stands while the connection is open, and a closed one answers S_OK. S_OK
// from either source releases the web sessions.
HRESULT CZEPDapoSession::CheckExpiry(HRESULT hrExpired) {
  HRESULT verdict = closed_ ? S_OK : hrExpired;
  if (verdict == S_OK) ReleaseAttachments();
  return verdict;
}

// The caller holds the session lock. Id 0 takes the first attachment that still has a web session;
// an emptied attachment is passed over.
std::shared_ptr<ServiceAttachment> CZEPDapoSession::FindAttachment(int nInstanceId) {
  for (auto& a : attachments_) {
    if (!a->session) continue;
    // A service key holds the engine's process number in its low 16 bits; an engine names
    // itself by that number.
    if (nInstanceId == 0 || a->instance == nInstanceId ||
        (a->instance != 0 && (a->instance & 0xFFFF) == (nInstanceId & 0xFFFF)))
      return a;
  }
  return nullptr;
}

std::shared_ptr<ServiceAttachment> CZEPDapoSession::FindFirstAttachment() {
  for (auto& a : attachments_)
    if (a->session) return a;
  return nullptr;
}

std::shared_ptr<ServiceAttachment> CZEPDapoSession::FindAttachmentBySession(IUnknown* pSession) {
  // The argument may be another interface of the same object, so it is first turned into its
  // IZEPSession pointer, the one the attachments store.
  ComPtr<IZEPSession> session = AsSession(pSession);
  // Without this test a null pointer would match an attachment whose session has been detached.
  if (!session) return nullptr;
  for (auto& a : attachments_)
    if (a->session.get() == session.get()) return a;
  return nullptr;
}

// The caller holds the session lock. The returned shared pointers keep the attachments in being
// after that lock is released, even if they leave the list.
std::vector<std::shared_ptr<ServiceAttachment>> CZEPDapoSession::LiveAttachments() {
  std::vector<std::shared_ptr<ServiceAttachment>> live;
  for (auto it = attachments_.begin(); it != attachments_.end();) {
    if (!(*it)->session) {
      it = attachments_.erase(it);
    } else {
      live.push_back(*it);
      ++it;
    }
  }
  return live;
}

HRESULT CZEPDapoSession::AttachSession(IUnknown* pSession) {
  ComPtr<IZEPSession> session = AsSession(pSession);
  if (!session) return E_INVALIDARG;
  // An allocation that fails here, of the attachment or of its list node, becomes an error code,
  // and the list stays as it was.
  try {
    auto attachment = std::make_shared<ServiceAttachment>();
    attachment->session = session;
    std::lock_guard guard(lock_);
    attachments_.push_back(std::move(attachment));
  } catch (const std::bad_alloc&) {
    return platform::E_OUTOFMEMORY;
  }
  // Both stored time-outs start at -1, which SetDebuggingOptions takes as no change, so nothing is
  // altered until the IDE has set one.
  return SetDebuggingOptions(0, sessionTimeout_, serviceTimeout_, nullptr, nullptr, nullptr, nullptr);
}

HRESULT CZEPDapoSession::DetachSession(IUnknown* pSession) {
  if (!pSession) return E_INVALIDARG;
  std::shared_ptr<ServiceAttachment> attachment;
  {
    std::lock_guard guard(lock_);
    attachment = FindAttachmentBySession(pSession);
    if (!attachment) return kDapoNoAttachment;
  }
  // This pointer is declared before the locks and so destroyed after they are released; the web
  // session's last reference may go with it. The emptied attachment stays in the list until
  // LiveAttachments drops it.
  ComPtr<IZEPSession> released;
  AttachmentLock hold(attachment->lock);
  std::lock_guard guard(lock_);
  released = std::move(attachment->session);
  return S_OK;
}

HRESULT CZEPDapoSession::IsSessionAttached(IUnknown* pSession) {
  if (!pSession) return E_INVALIDARG;
  std::lock_guard guard(lock_);
  return FindAttachmentBySession(pSession) ? S_OK : kDapoNoAttachment;
}

HRESULT CZEPDapoSession::GetServiceApplication(ServiceAttachment& attachment, int nInstanceId,
                                               ComPtr<IKVCobolApplication>* out) {
  // The local copy holds the web session for the length of the calls below. It is empty once the
  // session has been detached.
  ComPtr<IZEPSession> session = attachment.session;
  if (!session) return kDapoNoAttachment;
  ComPtr<IUnknown> runtime;
  if (platform::Failed(session->GetServiceRuntime(nInstanceId, runtime.Put())) || !runtime) return kDapoNoApplication;
  if (platform::Failed(runtime->QueryInterface(IKVCobolApplication::kIid, out->PutVoid())) || !*out)
    return kDapoNoApplication;
  return S_OK;
}

// Goes from attachment to runtime to application to sink. Each stage has its own error code, so
// the caller can tell a missing session, application or sink apart.
HRESULT CZEPDapoSession::GetServiceResponseSink(ServiceAttachment& attachment, int nInstanceId,
                                                ComPtr<IKVCobolDapoResponseSink>* out) {
  ComPtr<IKVCobolApplication> application;
  if (HRESULT hr = GetServiceApplication(attachment, nInstanceId, &application); platform::Failed(hr)) return hr;
  if (platform::Failed(application->QueryInterface(IKVCobolDapoResponseSink::kIid, out->PutVoid())) || !*out)
    return kDapoNoResponseSink;
  return S_OK;
}

// A cookie of 0 stands for no subscription. It is stored when Advise succeeds, and cleared after
// Unadvise whatever that call returns.
HRESULT CZEPDapoSession::Subscribe(ServiceAttachment& attachment, int nInstanceId, bool on) {
  ComPtr<IKVCobolDapoResponseSink> sink;
  if (HRESULT hr = GetServiceResponseSink(attachment, nInstanceId, &sink); platform::Failed(hr)) return hr;
  ComPtr<hosting::IConnectionPoint> point;
  if (platform::Failed(sink->QueryInterface(hosting::IConnectionPoint::kIid, point.PutVoid())) || !point)
    return platform::E_NOINTERFACE;
  if (on) {
    uint32_t cookie = 0;
    HRESULT hr = point->Advise(static_cast<hosting::IKVCobolRuntimeEvents*>(sink_.get()), &cookie);
    if (platform::Succeeded(hr)) attachment.adviseCookie = cookie;
    return hr;
  }
  if (attachment.adviseCookie == 0) return S_OK;
  HRESULT hr = point->Unadvise(attachment.adviseCookie);
  attachment.adviseCookie = 0;
  return hr;
}

// S_FALSE means that the filter turned the service down; the attachment then keeps its earlier
// state. Any result but S_OK from GetCurrentService is passed on unchanged.
HRESULT CZEPDapoSession::AttachService(IUnknown* pSession, int nInstanceId) {
  if (!pSession) return E_INVALIDARG;
  std::shared_ptr<ServiceAttachment> attachment;
  std::string filter;
  {
    std::lock_guard guard(lock_);
    attachment = FindAttachmentBySession(pSession);
    if (!attachment) return kDapoNoAttachment;
    // The filter is copied because it is used after the session lock is released, when
    // SetServiceNameFilter may change it.
    filter = filter_;
  }
  AttachmentLock hold(attachment->lock);
  const char* name = nullptr;
  const char* command = nullptr;
  ComPtr<IZEPSession> session = attachment->session;
  if (!session) return kDapoNoAttachment;
  HRESULT hr = session->GetCurrentService(&name, &command);
  if (hr != S_OK) return hr;
  // The names are copied into strings at once, and a null pointer becomes an empty string.
  std::string serviceName = name ? name : "", serviceCommand = command ? command : "";
  if (!PassesServiceFilter(serviceName, filter)) return S_FALSE;
  // The engine hears of the service by its base name, without the instance suffix.
  if (size_t brace = serviceName.rfind('{'); brace != std::string::npos) serviceName.resize(brace);
  {
    std::lock_guard guard(lock_);
    attachment->serviceName = serviceName;
    attachment->serviceCommand = serviceCommand;
    attachment->instance = nInstanceId;
    attachment->action = DapoAction::kNone;
  }
  // Signals left from an earlier service would wake a waiter for a command or answer that is not
  // there.
  attachment->commandReady.Reset();
  attachment->answered.Reset();
  if (attachment->adviseCookie != 0) Subscribe(*attachment, nInstanceId, false);
  // The instance number is already stored, so an event that arrives as soon as the sink is advised
  // finds this attachment.
  hr = Subscribe(*attachment, nInstanceId, true);
  hold.unlock();
  if (platform::Succeeded(hr)) {
    std::lock_guard guard(lock_);
    // The first service to attach keeps this place; later ones leave it alone.
    if (firstAttachedInstance == 0) firstAttachedInstance = nInstanceId;
    serviceAttached.Set();
  }
  return hr;
}

HRESULT CZEPDapoSession::DetachService(IUnknown* pSession, int nInstanceId) {
  if (!pSession) return E_INVALIDARG;
  std::shared_ptr<ServiceAttachment> attachment;
  {
    std::lock_guard guard(lock_);
    attachment = FindAttachmentBySession(pSession);
    if (!attachment) return kDapoNoAttachment;
  }
  HRESULT hr;
  {
    AttachmentLock hold(attachment->lock);
    hr = Subscribe(*attachment, nInstanceId, false);
    // The IDE is told of the disconnect when the unsubscription worked, but serviceDetached below
    // is set in either case.
    if (platform::Succeeded(hr)) {
      std::lock_guard guard(lock_);
      Post(*attachment, DapoAction::kDisconnected);
    }
  }
  serviceDetached.Set();
  return hr;
}

// The order matters: the action is stored first, the old answer is cleared next, and commandReady
// comes last, so that a woken poll sees the new action and its answer is not wiped by the reset.
void CZEPDapoSession::Post(ServiceAttachment& attachment, uint32_t action) {
  attachment.action = action;
  attachment.answered.Reset();
  attachment.commandReady.Set();
}

HRESULT CZEPDapoSession::OnDapoConnected(int32_t, platform::BSTR, int32_t nInstanceId) {
  std::shared_ptr<ServiceAttachment> attachment;
  {
    std::lock_guard guard(lock_);
    attachment = FindAttachment(nInstanceId);
    if (!attachment) return kDapoNoAttachment;
  }
  // Held through the whole wait, so another event, an attach or a detach of this attachment queues
  // behind it for up to 15 seconds.
  AttachmentLock hold(attachment->lock);
  {
    std::lock_guard guard(lock_);
    Post(*attachment, DapoAction::kConnected);
  }
  platform::Waitable* objects[] = {&attachment->answered};
  if (platform::WaitForMultipleObjects(objects, kEngineWaitMs) == platform::kWaitObject0) {
    std::lock_guard guard(lock_);
    // A refusal must keep the engine's link from being made, and only a failure does that: the
    // IDE's own failure code, or E_ABORT for any other code it refuses with.
    if (attachment->response == 0) return S_OK;
    // A response of 1 is not a failure code and becomes E_ABORT; 0x80004005 is returned as it is.
    return platform::Failed(attachment->response) ? attachment->response : platform::E_ABORT;
  }
  // The IDE did not answer in time: the command is withdrawn, and with the instance cleared this
  // attachment no longer matches the engine's nonzero id.
  std::lock_guard guard(lock_);
  attachment->commandReady.Reset();
  attachment->action = DapoAction::kNone;
  attachment->instance = 0;
  return kDapoNoAnswer;
}

HRESULT CZEPDapoSession::AbortDapoRequest(int32_t nInstanceId) {
  std::shared_ptr<ServiceAttachment> attachment;
  {
    std::lock_guard guard(lock_);
    attachment = FindAttachment(nInstanceId);
    if (!attachment) return kDapoNoAttachment;
  }
  AttachmentLock hold(attachment->lock);
  {
    std::lock_guard guard(lock_);
    Post(*attachment, DapoAction::kAbandoned);
  }
  platform::Waitable* objects[] = {&attachment->answered};
  // The wait gives the IDE time to take notice. Its result is not used, so the engine gets S_OK
  // after a time-out too.
  platform::WaitForMultipleObjects(objects, kEngineWaitMs);
  return S_OK;
}

// A request is checked, cut to its declared length, stored and posted without waiting for an
// answer. A null request carries no message and just sets the service's wake event.
HRESULT CZEPDapoSession::AcceptDapoRequest(platform::BSTR bstrDapoRequest, int32_t nInstanceId) {
  std::shared_ptr<ServiceAttachment> attachment;
  {
    std::lock_guard guard(lock_);
    attachment = FindAttachment(nInstanceId);
    if (!attachment) return kDapoNoAttachment;
  }
  if (bstrDapoRequest) {
    // The BSTR carries binary data, so its byte length is used; a character count or a search for
    // a NUL would give the wrong size.
    std::string_view bytes(reinterpret_cast<const char*>(bstrDapoRequest), platform::SysStringByteLen(bstrDapoRequest));
    uint32_t length = 0;
    if (HRESULT hr = CheckDapoMessage(bytes, &length); platform::Failed(hr)) return hr;
    bytes = bytes.substr(0, length);
    AttachmentLock hold(attachment->lock);
    // The request code is at offset 4, little-endian: 61462 is 0xF016, stored as 16 F0 00 00. The
    // 24-byte minimum guarantees these bytes exist.
    std::string message = ReadLittleEndian(bytes.data() + 4) == kCommandDataRequest
                              ? AugmentCommandData(bytes, attachment->serviceCommand, attachment->serviceName)
                              : std::string(bytes);
    std::lock_guard guard(lock_);
    attachment->message = std::move(message);
    Post(*attachment, DapoAction::kRequest);
    return S_OK;
  }
  AttachmentLock hold(attachment->lock);
  ComPtr<IZEPSession> session = attachment->session;
  platform::Event* wake = nullptr;
  if (session && platform::Succeeded(session->GetServiceWakeEvent(nInstanceId, &wake)) && wake) wake->Set();
  return S_OK;
}

HRESULT CZEPDapoSession::OnDapoDisconnecting(int32_t nInstanceId) {
  std::shared_ptr<ServiceAttachment> attachment;
  {
    std::lock_guard guard(lock_);
    attachment = FindAttachment(nInstanceId);
    if (!attachment) return kDapoNoAttachment;
  }
  AttachmentLock hold(attachment->lock);
  // The result is ignored: the engine is leaving, so the disconnect is posted even if the sink
  // could not be unsubscribed.
  Subscribe(*attachment, attachment->instance, false);
  std::lock_guard guard(lock_);
  Post(*attachment, DapoAction::kDisconnected);
  return S_OK;
}

// For both time-outs a negative value changes nothing, 0 restarts the running period, 1 switches
// the limit on, INT_MAX switches it off, and other values are seconds. The current times are read
// after the changes.
HRESULT CZEPDapoSession::SetDebuggingOptions(int nInstanceId, int nsecSession, int nsecService, int* pnsecSessionTime,
                                             int* pnsecSessionRemain, int* pnsecServiceTime,
                                             int* pnsecServiceRemain) {
  // Set first, so that each early return leaves -1 in the outputs, meaning not known.
  for (int* p : {pnsecSessionTime, pnsecSessionRemain, pnsecServiceTime, pnsecServiceRemain})
    if (p) *p = -1;
  ComPtr<IZEPSession> session;
  {
    std::lock_guard guard(lock_);
    if (nsecSession > 0) sessionTimeout_ = nsecSession;
    if (nsecService > 0) serviceTimeout_ = nsecService;
    std::shared_ptr<ServiceAttachment> attachment = FindAttachment(nInstanceId);
    // A named instance must exist. With id 0 and no web session attached, the call succeeds,
    // having just stored the values for later.
    if (!attachment && nInstanceId != 0) return kDapoNoAttachment;
    if (!attachment) attachment = FindFirstAttachment();
    if (!attachment) return S_OK;
    session = attachment->session;
  }
  if (!session) return S_OK;
  ComPtr<IUnknown> framework;
  ComPtr<IZEPSessionPointer> pointer;
  ComPtr<ISession> atl;
  if (platform::Succeeded(session->GetFrameworkSession(framework.Put())) && framework) {
    framework->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid());
    framework->QueryInterface(ISession::kIid, atl.PutVoid());
  }
  if (pointer && nsecSession >= 0) {
    if (nsecSession == 0)
      pointer->UpdateLastAccess();
    else if (nsecSession == 1)
      pointer->SetNoTimeout(false);
    else if (nsecSession == INT_MAX)
      pointer->SetNoTimeout(true);
    else if (atl) {
      // The limit may have been switched off by an earlier INT_MAX, so it is switched on before
      // the new period is set.
      pointer->SetNoTimeout(false);
      // The cap keeps the milliseconds within a signed 32-bit integer: 2147483 seconds give
      // 2147483000, and one second more would pass 2147483647.
      atl->SetTimeout(CappedMs(nsecSession));
    }
  }
  if (nsecService >= 0) {
    if (nsecService == 0)
      session->RestartServiceTimer();
    else if (nsecService == 1)
      session->SetServiceTimerDisabled(false);
    else if (nsecService == INT_MAX)
      session->SetServiceTimerDisabled(true);
    else
      session->SetServiceTimeout(CappedMs(nsecService));
  }
  if (pointer && (pnsecSessionTime || pnsecSessionRemain)) {
    int timeout = 0, remaining = 0;
    pointer->GetTimeouts(&timeout, &remaining);
    // Milliseconds are cut to whole seconds, 1999 giving 1. INT_MAX stands for no limit and is
    // passed on undivided, for the remaining time as well.
    if (pnsecSessionTime) *pnsecSessionTime = timeout == INT_MAX ? INT_MAX : timeout / 1000;
    if (pnsecSessionRemain) *pnsecSessionRemain = timeout == INT_MAX ? INT_MAX : remaining / 1000;
  }
  if (pnsecServiceTime || pnsecServiceRemain) {
    int time = 0, remaining = 0;
    session->GetServiceTimes(&time, &remaining);
    if (pnsecServiceTime) *pnsecServiceTime = time == INT_MAX ? INT_MAX : time / 1000;
    if (pnsecServiceRemain) *pnsecServiceRemain = time == INT_MAX ? INT_MAX : remaining / 1000;
  }
  return S_OK;
}

}  // namespace zep::web::monitor
