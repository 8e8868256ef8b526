#pragma once
// The monitor debugging session of one IDE connection: the web sessions attached to it, the
// service engines whose debugger traffic it relays (their messages wait here for the IDE's
// long poll, the IDE's answers go back through the engine's response sink), the connection's
// open files, directory enumeration and selected directory.
#include <sys/types.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hosting/interfaces/engine_interfaces.h"
#include "platform/thread.h"
#include "web/isapi/framework/interfaces.h"
#include "web/isapi/zep_interfaces.h"

namespace zep::web::monitor {

using hosting::IKVCobolApplication;
using hosting::IKVCobolDapoResponseSink;
using platform::ComPtr;

// Actions as the IDE sees them.
namespace DapoAction {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kConnected = 1;
inline constexpr uint32_t kDisconnected = 2;
inline constexpr uint32_t kKeepAlive = 3;
inline constexpr uint32_t kRequest = 4;
inline constexpr uint32_t kAbandoned = 5;
}  // namespace DapoAction

// The request code by which an engine asks for the command data of its run.
inline constexpr uint32_t kCommandDataRequest = 61462;
// How long an engine's connect or abandon waits for the IDE.
inline constexpr uint32_t kEngineWaitMs = 15000;
// The smallest debugger message: the length word and the 20-byte request record.
inline constexpr uint32_t kMinimumMessage = 24;

class DapoEventSink;

struct ServiceAttachment {
  std::mutex lock;  // held by an engine's event while it waits for the IDE
  ComPtr<IZEPSession> session;
  std::string serviceName, serviceCommand;
  platform::Event commandReady{true, false}, answered{true, false};
  // Under the connection's session lock:
  std::string message;
  HRESULT response = 0;
  uint32_t action = DapoAction::kNone;
  int32_t instance = 0;
  uint32_t adviseCookie = 0;
};

// The place of one open in the process's table of opens by file, with the access it has and
// the sharing it allows; it leaves the table with the last copy.
struct FileShareClaim;

// One open file of the connection.
struct OpenFileEntry {
  int fd = -1;
  int directory = -1;  // the file's directory, checked inside a root when the file was opened
  uint32_t id = 0;
  std::string name, temporaryName;  // the name in that directory, and the temporary copy's
  uint32_t access = 0x120089, share = 1, createMode = 3;
  bool mark = false, keepBackup = false;
  bool deleteOnClose = false;  // asked for with the open's flags
  std::shared_ptr<FileShareClaim> claim;
};

class CZEPDapoSession final : public platform::ComObject<IZEPDapoSession, IZEPSessionControl> {
 public:
  CZEPDapoSession();

  // IZEPDapoSession
  HRESULT AttachSession(IUnknown* pSession) override;
  HRESULT DetachSession(IUnknown* pSession) override;
  HRESULT IsSessionAttached(IUnknown* pSession) override;
  HRESULT AttachService(IUnknown* pSession, int nInstanceId) override;
  HRESULT DetachService(IUnknown* pSession, int nInstanceId) override;
  // IZEPSessionControl: expired once the connection is closed; an expired connection lets its
  // web sessions go.
  HRESULT CheckExpiry(HRESULT hrExpired) override;
  // The web sessions get their time-outs and service timers back and are no longer held.
  void ReleaseAttachments();
  // At the library's end: every connection lets its web sessions go (they hold the
  // connections in turn).
  static void ReleaseAllAttachments();

  // The engines' events (through the sink advised on their session hosts).
  HRESULT OnDapoConnected(int32_t bSuccessful, platform::BSTR bstrFailMessage, int32_t nInstanceId);
  HRESULT OnDapoDisconnecting(int32_t nInstanceId);
  HRESULT AcceptDapoRequest(platform::BSTR bstrDapoRequest, int32_t nInstanceId);
  HRESULT AbortDapoRequest(int32_t nInstanceId);

  HRESULT SetServiceProvider(IServiceProvider* provider);
  void SetConnectionId(const std::string& id) { connectionId_ = id; }
  const std::string& ConnectionId() const { return connectionId_; }
  void Close() { closed_ = true; }
  bool Closed() const { return closed_; }
  void SetServiceNameFilter(const std::string& filter);

  // Under the session lock.
  std::mutex& Lock() { return lock_; }
  std::shared_ptr<ServiceAttachment> FindAttachment(int nInstanceId);
  std::shared_ptr<ServiceAttachment> FindFirstAttachment();
  std::shared_ptr<ServiceAttachment> FindAttachmentBySession(IUnknown* pSession);
  HRESULT GetServiceResponseSink(ServiceAttachment& attachment, int nInstanceId, ComPtr<IKVCobolDapoResponseSink>* out);
  HRESULT GetServiceApplication(ServiceAttachment& attachment, int nInstanceId, ComPtr<IKVCobolApplication>* out);

  HRESULT SetDebuggingOptions(int nInstanceId, int nsecSession, int nsecService, int* pnsecSessionTime,
                              int* pnsecSessionRemain, int* pnsecServiceTime, int* pnsecServiceRemain);

  // The long poll's side (see the debugger command service).
  platform::Event serviceAttached{true, false}, serviceDetached{true, false}, wakeUp{true, false};
  int32_t firstAttachedInstance = 0;  // under the session lock
  // Attachments without a web session go; the command-ready events of the others, in order.
  std::vector<std::shared_ptr<ServiceAttachment>> LiveAttachments();

  // The file methods' state, under the session lock.
  std::list<OpenFileEntry> openFiles;
  uint32_t nextFileId = 1;
  struct Enumeration {
    int state = -1;  // -1 none, 0 current entry unread, other: exhausted
    uint32_t findType = 0, handle = 0;
    std::vector<std::string> names;  // the matching entries, read when it was opened
    size_t next = 0;
    int directory = -1;
  } enumeration;
  // The connection's alias: the name of the session that browsers carry in DEBUG_VORIRE.
  std::string debugName;
  uint32_t nextEnumeration = 1;
  std::string selectedDirectory;

 private:
  ~CZEPDapoSession() override;
  // Advise or unadvise the four events on the service's session host.
  HRESULT Subscribe(ServiceAttachment& attachment, int nInstanceId, bool on);
  // action, under the session lock; the answered event reset and command-ready set.
  void Post(ServiceAttachment& attachment, uint32_t action);

  std::string connectionId_;
  ComPtr<IServiceProvider> provider_;
  bool closed_ = false;
  std::string filter_;
  int32_t sessionTimeout_ = -1, serviceTimeout_ = -1;
  std::mutex lock_;
  std::list<std::shared_ptr<ServiceAttachment>> attachments_;
  ComPtr<DapoEventSink> sink_;
};

// The object advised on the session hosts: forwards their events to the monitor session
// while it lives (the hosts hold it, not the session).
class DapoEventSink final : public hosting::DispatchObject<hosting::IKVCobolRuntimeEvents> {
 public:
  explicit DapoEventSink(CZEPDapoSession* session) : session_(session) {}
  void Disconnect();
  HRESULT Fire_OnDapoConnected(int32_t success, platform::BSTR failureMessage, int32_t instance) override;
  HRESULT Fire_OnDapoDisconnecting(int32_t instance) override;
  HRESULT Fire_AcceptDapoRequest(platform::BSTR request, int32_t instance) override;
  HRESULT Fire_AbortDapoRequest(int32_t instance) override;

 private:
  ComPtr<CZEPDapoSession> Session();
  std::mutex lock_;
  CZEPDapoSession* session_;
};

// The declared length of a debugger message: E_INVALIDARG unless 24 <= length <= its size.
HRESULT CheckDapoMessage(std::string_view message, uint32_t* length);
// The message as an engine's command-data request reaches the IDE: the service command with
// " -D" and the service name appended, each with its NUL, and the lengths set.
std::string AugmentCommandData(std::string_view message, const std::string& command, const std::string& name);
// True when the service passes the filter: its name without directory, extension and "{n}"
// equals the filter ignoring case (an empty filter passes every service).
bool PassesServiceFilter(const std::string& name, const std::string& filter);

}  // namespace zep::web::monitor
