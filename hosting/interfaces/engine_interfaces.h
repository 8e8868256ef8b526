#pragma once
// The engine COM interfaces of the hosting layer: the application object's incoming
// interfaces, its outgoing editor/debugger events, the session host's runtime object and its
// events. Abstract classes in the specified method order; every method answers an HRESULT.
// Strings are byte strings (BSTR); ownership of an [out] string passes to the caller.
#include <cstdint>
#include <vector>

#include "include/zep/console_sink.h"
#include "include/zep/dapo_sink.h"
#include "platform/com.h"

namespace zep::hosting {

using platform::BSTR;
using platform::Guid;
using platform::HRESULT;

inline constexpr Guid kClsidKVCobolApplication = platform::MakeGuid("{EAA47001-B611-11DB-A814-005056C00008}");
inline constexpr Guid kLibidKVCobolRuntime = platform::MakeGuid("{EAA47000-B611-11DB-A814-005056C00008}");
inline constexpr char kProgIdKVCobolApplication[] = "Tarvel.KVCobolApplication.12";
inline constexpr Guid kClsidKVCobolRuntime = platform::MakeGuid("{EAA47021-B611-11DB-A814-005056C00008}");
inline constexpr Guid kLibidZephost = platform::MakeGuid("{EAA47020-B611-11DB-A814-005056C00008}");
inline constexpr char kProgIdKVCobolRuntime[] = "Tarvel.KVCobolRuntime.12";
inline constexpr char kZephostAppId[] = "{eaa47020-b611-11db-a814-005056c00008}";

// Result codes of the hosting layer beyond the platform's.
inline constexpr HRESULT kErrorTooManySessions = platform::MakeHresult(0x800704C4);
inline constexpr HRESULT kErrorCancelled = platform::MakeHresult(0x800704C7);
inline constexpr HRESULT kErrorNoCachedInterface = platform::MakeHresult(0x80004022);
inline constexpr HRESULT kErrorCannotLoadEngine = platform::MakeHresult(0x800401F8);
inline constexpr HRESULT kErrorMissingEntryPoint = platform::MakeHresult(0x800401F9);
inline constexpr HRESULT kConnectNoConnection = platform::MakeHresult(0x80040004);
// A call across processes whose peer is gone, or whose deadline passed.
inline constexpr HRESULT kRpcDisconnected = platform::MakeHresult(0x80010108);
inline constexpr HRESULT kRpcTimeout = platform::MakeHresult(0x8001011F);

// The automation array of GetLogInformation: VT_ARRAY | VT_I4, lower bound 0.
inline constexpr uint16_t kVtArrayI4 = 0x2003;
struct Variant {
  uint16_t vt = 0;
  int32_t lowerBound = 0;
  std::vector<int32_t> i4;
};

class IKVCobolApplication : public platform::IDispatch {
 public:
  using Parent = platform::IDispatch;
  static constexpr Guid kIid = platform::MakeGuid("{EAA47002-B611-11DB-A814-005056C00008}");
  virtual HRESULT RunCommand(BSTR command, int32_t* exitCode) = 0;
  virtual HRESULT RunCommandAsync(BSTR command) = 0;
  virtual HRESULT WaitForAsyncFinish(int32_t msTimeout, int32_t* exitCode) = 0;
  virtual HRESULT RequestTermination(int32_t instanceId) = 0;
  virtual HRESULT ShowOutputWindow(int32_t cmdShow, int32_t setForeground) = 0;
  virtual HRESULT DebugBreakAtNextStatement(int32_t instanceId) = 0;

 protected:
  ~IKVCobolApplication() = default;
};

class IKVCobolCommandLine : public platform::IDispatch {
 public:
  using Parent = platform::IDispatch;
  static constexpr Guid kIid = platform::MakeGuid("{EAA47003-B611-11DB-A814-005056C00008}");
  virtual HRESULT ParseCommandLine(BSTR commandLine, BSTR* parsedLine) = 0;

 protected:
  ~IKVCobolCommandLine() = default;
};

class IKVCobolRuntimeConfiguration : public platform::IDispatch {
 public:
  using Parent = platform::IDispatch;
  static constexpr Guid kIid = platform::MakeGuid("{EAA47004-B611-11DB-A814-005056C00008}");
  virtual HRESULT get_ServerModuleName(BSTR* name) = 0;
  virtual HRESULT get_DefaultRegistryKey(BSTR* name) = 0;
  virtual HRESULT put_DefaultRegistryKey(BSTR name) = 0;
  virtual HRESULT put_AttachedConfiguration(BSTR bytes) = 0;

 protected:
  ~IKVCobolRuntimeConfiguration() = default;
};

class IKVCobolDapoRequestSink : public platform::IDispatch {
 public:
  using Parent = platform::IDispatch;
  static constexpr Guid kIid = platform::MakeGuid("{EAA47005-B611-11DB-A814-005056C00008}");
  virtual HRESULT OnDapoConnected(int32_t successful, BSTR failMessage, int32_t instanceId) = 0;
  virtual HRESULT OnDapoDisconnecting(int32_t instanceId) = 0;
  virtual HRESULT AcceptDapoRequest(BSTR request, int32_t instanceId) = 0;
  virtual HRESULT AbortDapoRequest(int32_t instanceId) = 0;

 protected:
  ~IKVCobolDapoRequestSink() = default;
};

class IKVCobolDapoResponseSink : public platform::IDispatch {
 public:
  using Parent = platform::IDispatch;
  static constexpr Guid kIid = platform::MakeGuid("{EAA47006-B611-11DB-A814-005056C00008}");
  virtual HRESULT AcceptDapoResponse(BSTR response, int32_t reserved) = 0;

 protected:
  ~IKVCobolDapoResponseSink() = default;
};

class IKVCobolWebServer : public platform::IDispatch {
 public:
  using Parent = platform::IDispatch;
  static constexpr Guid kIid = platform::MakeGuid("{EAA47008-B611-11DB-A814-005056C00008}");
  virtual HRESULT BeginISAPISession(int32_t sessionIndex, int32_t activeSessions) = 0;
  virtual HRESULT EndISAPISession(int32_t reserved) = 0;
  virtual HRESULT ModifyEnvironmentVariable(BSTR key, BSTR value, int32_t action) = 0;
  virtual HRESULT ProcessXMLExchange(int32_t function, int32_t msTimeout, BSTR request, BSTR* response,
                                     BSTR* commandData, int32_t* disposition) = 0;
  virtual HRESULT GetDisplayData(BSTR* displayData) = 0;
  virtual HRESULT GetLogInformation(Variant* ioTallyArray) = 0;

 protected:
  ~IKVCobolWebServer() = default;
};

// The connection point of an object's outgoing interface: Advise keeps a reference to the
// listener and hands out a non-zero cookie; Unadvise drops it.
class IConnectionPoint : public platform::IUnknown {
 public:
  static constexpr Guid kIid = platform::MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT Advise(platform::IUnknown* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IKVCobolRuntime : public platform::IDispatch {
 public:
  using Parent = platform::IDispatch;
  static constexpr Guid kIid = platform::MakeGuid("{EAA47022-B611-11DB-A814-005056C00008}");
  virtual HRESULT GetProcessID(int32_t* processId) = 0;

 protected:
  ~IKVCobolRuntime() = default;
};

class IKVCobolRuntimeEvents : public platform::IDispatch {
 public:
  using Parent = platform::IDispatch;
  static constexpr Guid kIid = platform::MakeGuid("{EAA47023-B611-11DB-A814-005056C00008}");
  virtual HRESULT Fire_OnDapoConnected(int32_t success, BSTR failureMessage, int32_t reserved) = 0;
  virtual HRESULT Fire_OnDapoDisconnecting(int32_t reserved) = 0;
  virtual HRESULT Fire_AcceptDapoRequest(BSTR request, int32_t reserved) = 0;
  virtual HRESULT Fire_AbortDapoRequest(int32_t reserved) = 0;

 protected:
  ~IKVCobolRuntimeEvents() = default;
};

// An object that implements dual interfaces: the four methods of IDispatch that each of them
// keeps in its method table; calls by name are not offered.
template <typename... Interfaces>
class DispatchObject : public platform::ComObject<Interfaces...> {
 public:
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (count != nullptr) *count = 0;
    return platform::S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return platform::E_NOTIMPL; }
  HRESULT GetIDsOfNames(const platform::IID&, char**, uint32_t, uint32_t, int32_t*) override {
    return platform::E_NOTIMPL;
  }
  HRESULT Invoke(int32_t, const platform::IID&, uint32_t, uint16_t, void*, void*, void*, uint32_t*) override {
    return platform::E_NOTIMPL;
  }

 protected:
  DispatchObject() = default;
  ~DispatchObject() override = default;
};

// The class factory export of libkvcbl12r.so.
using DllGetClassObjectFn = HRESULT (*)(const platform::CLSID& clsid, const platform::IID& iid, void** object);
inline constexpr char kDllGetClassObject[] = "DllGetClassObject";
inline constexpr char kDllRegisterServer[] = "DllRegisterServer";
inline constexpr char kDllUnregisterServer[] = "DllUnregisterServer";
// Exported undecorated: 0 elevated, 1 not, or an error.
using IsProcessElevatedFn = HRESULT (*)();
inline constexpr char kIsProcessElevated[] = "IsProcessElevated";
inline constexpr char kApplicationLibrary[] = "kvcbl12r.dll";

}  // namespace zep::hosting
