#pragma once
// KVCobolRuntime, the session host's object: it contains the process's application object,
// passes the engine interfaces on to it, answers the process id itself, changes the host's
// directory for the key "=SetCurrentDirectory", and fires the application's editor/debugger
// events again to its own listeners.
#include <mutex>
#include <vector>

#include "hosting/interfaces/engine_interfaces.h"

namespace zep::hosting {

class RuntimeObject final
    : public DispatchObject<IKVCobolRuntime, IKVCobolApplication, IKVCobolWebServer, IKVCobolRuntimeConfiguration,
                            IKVCobolDapoResponseSink, IKVCobolCommandLine, IKVCobolDapoRequestSink,
                            IKVCobolRuntimeEvents, IConnectionPoint> {
 public:
  // Creates the object around an application object made by the factory.
  static HRESULT Create(platform::IClassFactory* applicationFactory, RuntimeObject** out);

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
  // IKVCobolDapoRequestSink: the contained object's events.
  HRESULT OnDapoConnected(int32_t successful, BSTR failMessage, int32_t instanceId) override;
  HRESULT OnDapoDisconnecting(int32_t instanceId) override;
  HRESULT AcceptDapoRequest(BSTR request, int32_t instanceId) override;
  HRESULT AbortDapoRequest(int32_t instanceId) override;
  // IKVCobolRuntimeEvents: each fires the event to the listeners.
  HRESULT Fire_OnDapoConnected(int32_t success, BSTR failureMessage, int32_t reserved) override;
  HRESULT Fire_OnDapoDisconnecting(int32_t reserved) override;
  HRESULT Fire_AcceptDapoRequest(BSTR request, int32_t reserved) override;
  HRESULT Fire_AbortDapoRequest(int32_t reserved) override;
  // The connection point of IKVCobolRuntimeEvents.
  HRESULT Advise(platform::IUnknown* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;

  // The teardown of the last release: asks the program to end and waits up to 30 seconds.
  // True when the program has ended (or never ran), so that the object may be released.
  bool FinalRelease();

 private:
  RuntimeObject() = default;
  ~RuntimeObject() override = default;
  template <typename Call>
  HRESULT FireAll(Call call);
  HRESULT DisconnectFromApplication();

  platform::ComPtr<IKVCobolApplication> application_;
  platform::ComPtr<IKVCobolWebServer> webServer_;
  platform::ComPtr<IKVCobolRuntimeConfiguration> configuration_;
  platform::ComPtr<IKVCobolDapoResponseSink> dapoResponse_;
  uint32_t cookie_ = 0;
  std::mutex listenersLock_;
  std::vector<std::pair<uint32_t, platform::ComPtr<IKVCobolRuntimeEvents>>> listeners_;
  uint32_t nextCookie_ = 1;
};

}  // namespace zep::hosting
