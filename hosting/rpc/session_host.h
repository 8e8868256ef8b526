#pragma once
// The client's side of a session host: spawns one zephost per web session, connected by a
// socket pair whose child end is the host's descriptor 3, and stands for the host's
// KVCobolRuntime object. The last Release ends the connection, which the host takes as its
// last release; the host is then waited for and, when it does not end in time, killed with
// its process group. Events from the host are read by the proxy's reader thread and handed to
// its event thread, so that a listener that waits (a debugger's answer) holds up no reply.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hosting/interfaces/engine_interfaces.h"
#include "hosting/interfaces/listener_list.h"
#include "hosting/rpc/channel.h"

namespace zep::hosting::rpc {

// The host's end of the socket pair.
inline constexpr int kHostDescriptor = 3;

struct SpawnOptions {
  std::string zephostPath;
  std::vector<std::string> environment;  // "NAME=value" added to the client's environment
  int callDeadlineMs = 60000;            // added to the time-out a call gives itself
  int quitGraceMs = 35000;               // after the last release, before the host is killed
  int* exitStatus = nullptr;             // when set, receives the host's wait status at the last release
};

class SessionHost final
    : public DispatchObject<IKVCobolRuntime, IKVCobolApplication, IKVCobolWebServer, IKVCobolRuntimeConfiguration,
                            IKVCobolDapoResponseSink, IKVCobolCommandLine, IConnectionPoint> {
 public:
  // Starts a host; one reference for the caller.
  static HRESULT Spawn(const SpawnOptions& options, SessionHost** out);

  HRESULT GetProcessID(int32_t* processId) override;
  HRESULT RunCommand(BSTR command, int32_t* exitCode) override;
  HRESULT RunCommandAsync(BSTR command) override;
  HRESULT WaitForAsyncFinish(int32_t msTimeout, int32_t* exitCode) override;
  HRESULT RequestTermination(int32_t instanceId) override;
  HRESULT ShowOutputWindow(int32_t cmdShow, int32_t setForeground) override;
  HRESULT DebugBreakAtNextStatement(int32_t instanceId) override;
  HRESULT BeginISAPISession(int32_t sessionIndex, int32_t activeSessions) override;
  HRESULT EndISAPISession(int32_t reserved) override;
  HRESULT ModifyEnvironmentVariable(BSTR key, BSTR value, int32_t action) override;
  HRESULT ProcessXMLExchange(int32_t function, int32_t msTimeout, BSTR request, BSTR* response, BSTR* commandData,
                             int32_t* disposition) override;
  HRESULT GetDisplayData(BSTR* displayData) override;
  HRESULT GetLogInformation(Variant* ioTallyArray) override;
  HRESULT get_ServerModuleName(BSTR* name) override;
  HRESULT get_DefaultRegistryKey(BSTR* name) override;
  HRESULT put_DefaultRegistryKey(BSTR name) override;
  HRESULT put_AttachedConfiguration(BSTR bytes) override;
  HRESULT AcceptDapoResponse(BSTR response, int32_t reserved) override;
  HRESULT ParseCommandLine(BSTR commandLine, BSTR* parsedLine) override;
  // The connection point of IKVCobolRuntimeEvents.
  HRESULT Advise(platform::IUnknown* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;

  pid_t ProcessId() const { return pid_; }
  // Ends the host now: SIGTERM to its process group, SIGKILL after graceMs; reaps it. The
  // exit status as waitpid gives it, or -1 when it was reaped before.
  int Kill(int graceMs);
  // True once the host has ended (reaped); its wait status.
  bool HasEnded(int* status);
  // Replies that came when no call waited for them (after the call's time-out, or with the id
  // of a call never made), dropped as they came.
  uint64_t DroppedReplies();

 private:
  SessionHost() = default;
  ~SessionHost() override;
  // One call; the reply, or a failure HRESULT (kRpcDisconnected, kRpcTimeout).
  HRESULT Call(Interface interface, uint8_t method, std::vector<Field> fields, int timeoutMs, Frame* reply);
  void ReadLoop();
  void EventLoop(std::shared_ptr<std::atomic<bool>> gone);
  // Every listener hears the event; the last one's result is the event's.
  HRESULT DispatchEvent(const Frame& frame);
  // The answer to an event that the host asks (one with an id): its result.
  void AnswerEvent(const Frame& frame, HRESULT result);
  bool WaitForExit(int timeoutMs);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int waitStatus_ = 0;
  int deadlineMs_ = 60000;
  int quitGraceMs_ = 35000;
  int* exitStatus_ = nullptr;
  std::unique_ptr<Channel> channel_;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable replied_;
  std::map<uint32_t, Frame> replies_;
  std::set<uint32_t> waiting_;  // ids of the calls that wait for their replies
  uint64_t droppedReplies_ = 0;
  uint32_t nextCall_ = 1;
  bool connected_ = true;
  ListenerList<IKVCobolRuntimeEvents> listeners_;
  // Events waiting for the event thread, in the order they came.
  std::thread eventThread_;
  std::mutex eventLock_;
  std::condition_variable eventReady_;
  std::deque<Frame> events_;
  bool eventsEnded_ = false;
  // Set when the proxy goes: the event thread then touches nothing of it.
  std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zep::hosting::rpc
