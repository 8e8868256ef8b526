// zephost: the session host. Started by a client with /EMBEDDING and the client's end of a
// socket pair as descriptor 3, it serves one KVCobolRuntime object until the client closes
// the socket. Started with a COBOL command line it runs the program directly. The
// registration switches report what the install layout provides and change nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "hosting/interfaces/engine_interfaces.h"
#include "hosting/rpc/channel.h"
#include "hosting/rpc/session_host.h"
#include "hosting/zephost/host_module.h"
#include "hosting/zephost/runtime_object.h"
#include "hosting/zephost/server.h"
#include "platform/dynlib.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace zep::hosting {
namespace {

constexpr char kRegistrationTitle[] = "Velmora ZEP Service Registration";
// The exit status of a direct run that could not start; StartDirect also holds it as the exit code
// until a wait stores another.
constexpr int kInitialExitCode = 250;
constexpr int kInternalFailure = 255;

// Puts the arguments after the program name back into one line for ParseSwitches. An argument with
// a blank or tab gets double quotes so that it stays one piece: /REGSERVER and my prog become
// /REGSERVER "my prog". One that already holds a quote is left as it came, since a second pair
// would break up its own quoting.
std::string Join(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    std::string a = argv[i];
    if (a.find_first_of(" \t") != std::string::npos && a.find('"') == std::string::npos) a = '"' + a + '"';
    text += a;
  }
  return text;
}

std::string HexCode(HRESULT hr) {
  char text[16];
  // The cast keeps the bit pattern, so a negative failure code prints as its usual eight digits:
  // -2147467259 gives 80004005.
  std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
  return text;
}

// Logs for a host that no one watches: standard error, which the client may collect.
void Log(const std::string& text) {
  std::fprintf(stderr, "zephost[%d]: %s\n", static_cast<int>(getpid()), text.c_str());
  std::fflush(stderr);
}

// The factory's code lives in the library, so the member order matters: members are destroyed in
// reverse, which lets go of the factory before the library.
struct ApplicationServer {
  std::unique_ptr<platform::DynamicLibrary> library;
  platform::ComPtr<platform::IClassFactory> factory;
};

// The application COM server: the given path, else beside this program.
HRESULT LoadApplicationServer(const std::string& path, ApplicationServer* out, std::string* loadedPath) {
  const std::string directory = platform::DirectoryOf(platform::ProcessImagePath());
  std::string name = path.empty() ? kApplicationLibrary : path;
  // A given path may name the library or its directory. Trailing separators go first, and a result
  // without any dot is taken as a directory: /opt/app/ becomes /opt/app and then /opt/app/
  // followed by kApplicationLibrary.
  if (!path.empty()) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    // The loop above leaves at least one character, so back() has something to read. A path of
    // slashes alone ends as "/" and falls back to the default library name.
    if (trimmed.back() == '/' || trimmed.empty()) trimmed.clear();
    name = trimmed.empty() ? std::string(kApplicationLibrary) : trimmed;
    if (!name.empty() && name.find('.') == std::string::npos) name += std::string("/") + kApplicationLibrary;
  }
  uint32_t error = 0;
  std::string errorText;
  // Only a bare name is looked for in this program's directory; a name with a slash is opened as
  // it stands, with no search directories.
  out->library = platform::DynamicLibrary::Open(
      name, name.find('/') == std::string::npos ? std::vector{directory} : std::vector<std::string>{}, &error,
      &errorText);
  // An error of 0 would turn into a success code, so a failed load without a reason is reported as
  // library not found.
  if (out->library == nullptr) return platform::HresultFromWin32(error != 0 ? error : platform::kLibraryNotFound);
  if (loadedPath != nullptr) *loadedPath = out->library->FilePath();
  auto get = reinterpret_cast<DllGetClassObjectFn>(out->library->Symbol(kDllGetClassObject));
  if (get == nullptr) return platform::HresultFromWin32(127);
  return get(kClsidKVCobolApplication, platform::IClassFactory::kIid, out->factory.PutVoid());
}

// Tells the outcome in a message box and returns the process result: the failed HRESULT itself,
// which main cuts to one byte, or 0. The quiet switch silences only a successful registration;
// failures, kShow and kUnregister still show their message.
int Report(const HostModule& m, HRESULT result, const std::string& serverPath) {
  const std::string modulePath = platform::ProcessImagePath();
  char text[1024];
  if (platform::Failed(result)) {
    const char* format = m.action == HostModule::Action::kShow         ? "Show server failed: %s"
                         : m.action == HostModule::Action::kUnregister ? "Unregistration of server failed: %s"
                                                                       : nullptr;
    // A null format stands for registration, whose failure message also names the server and so
    // takes two arguments.
    if (format != nullptr) {
      std::snprintf(text, sizeof text, format, ("error " + HexCode(result)).c_str());
    } else {
      std::snprintf(text, sizeof text, "Server \"%s\" registration failed: %s", serverPath.c_str(),
                    ("error " + HexCode(result)).c_str());
    }
    platform::ShowMessageBox(platform::MB_OK | platform::MB_ICONWARNING, kRegistrationTitle, text);
    return result;
  }
  // With ownOnly the message names this program, because Registration then loads no application
  // server except for kShow.
  const std::string shown = m.ownOnly ? modulePath : serverPath;
  if (m.action == HostModule::Action::kShow) {
    std::snprintf(text, sizeof text, "Server \"%s\" is currently registered.", shown.c_str());
  } else if (m.action == HostModule::Action::kUnregister) {
    std::snprintf(text, sizeof text, "Server \"%s\" unregistration succeeded.", shown.c_str());
  } else {
    if (m.quiet) return 0;
    std::snprintf(text, sizeof text, "Server \"%s\" registration succeeded.", shown.c_str());
  }
  platform::ShowMessageBox(platform::MB_OK | platform::MB_ICONINFORMATION, kRegistrationTitle, text);
  return 0;
}

// Registration is the install layout: zephost, libkvcbl12r.so and libzepengine.so in one
// directory, clients spawning zephost themselves. These switches say what that covers.
int Registration(const HostModule& m) {
  ApplicationServer server;
  std::string serverPath;
  HRESULT hr = platform::S_OK;
  // kShow needs the server even with ownOnly, because it asks an object made by the server for the
  // module name.
  if (!m.ownOnly || m.action == HostModule::Action::kShow) {
    hr = LoadApplicationServer(m.serverPath, &server, &serverPath);
    // The path from the command line is reported here, since the resolved path is set only once
    // the library has opened.
    if (platform::Failed(hr)) return Report(m, hr, m.serverPath);
    if (m.action == HostModule::Action::kShow) {
      platform::ComPtr<IKVCobolRuntimeConfiguration> configuration;
      hr = server.factory->CreateInstance(nullptr, IKVCobolRuntimeConfiguration::kIid, configuration.PutVoid());
      BSTR name = nullptr;
      if (!platform::Failed(hr)) hr = configuration->get_ServerModuleName(&name);
      if (!platform::Failed(hr)) {
        // The assignment copies the text, so serverPath stays valid after the BSTR is freed below.
        serverPath = name;
        // The lambda takes an unsigned char because tolower is undefined for negative values,
        // which plain char gives for bytes above 127.
        std::transform(serverPath.begin(), serverPath.end(), serverPath.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      }
      platform::SysFreeString(name);
      return Report(m, hr, serverPath);
    }
  }
  const char* verb = m.action == HostModule::Action::kRegister ? "register" : "unregister";
  std::printf("zephost: nothing to %s: clients start %s directly; the application server is %s\n", verb,
              platform::ProcessImagePath().c_str(), serverPath.empty() ? "(not used)" : serverPath.c_str());
  if (m.action == HostModule::Action::kRegister) {
    std::printf(
        "zephost: session hosts run as the identity of the process that starts them (%s); a named account "
        "needs a service manager unit for that process\n",
        m.runAsType == 2 ? m.runAsUser.c_str() : "no account named");
  }
  // Flushed before Report, so that these lines are out before the message box appears, even when
  // standard output is a pipe and buffered in blocks.
  std::fflush(stdout);
  return Report(m, platform::S_OK, serverPath);
}

// Started by a client: serve the runtime object until the end of the socket.
int ServeEmbedded(const ApplicationServer& server) {
  // The host does not outlive its client; the client must be our parent and our user.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // For a socket pair the kernel records the process that created it as the peer, so the client
  // must make the pair itself and start the host directly.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(rpc::kHostDescriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    Log("no client socket on descriptor 3");
    return kInternalFailure;
  }
  // The order against prctl matters. A parent that died before the death signal was requested
  // sends none, but the host then has a new parent, getppid no longer matches the recorded peer,
  // and the host ends here.
  if (peer.uid != getuid() || peer.pid != getppid()) {
    Log("the socket's peer is not the process that started this host");
    return kInternalFailure;
  }
  // Programs executed from this process must not inherit the socket: a copy held by one of them
  // would keep the connection open after the host has ended.
  fcntl(rpc::kHostDescriptor, F_SETFD, FD_CLOEXEC);
  // A write to a client that has gone then fails with an error instead of killing the process, so
  // the release steps after Serve still run.
  signal(SIGPIPE, SIG_IGN);
  rpc::Channel channel(rpc::kHostDescriptor);
  RuntimeObject* runtime = nullptr;
  HRESULT hr = RuntimeObject::Create(server.factory.get(), &runtime);
  if (platform::Failed(hr)) {
    Log("cannot create KVCobolRuntime: " + HexCode(hr));
    return kInternalFailure;
  }
  // The relay keeps a plain pointer to the channel, so the channel is declared first and outlives
  // this reference.
  platform::ComPtr<EventRelay> relay(new EventRelay(&channel));
  uint32_t cookie = 0;
  // Advised before Serve, so that events raised by the very first call already have a listener.
  runtime->Advise(static_cast<IKVCobolRuntimeEvents*>(relay.get()), &cookie);
  Serve(channel, runtime, relay.get());
  // The end of the socket is the last release.
  runtime->Unadvise(cookie);
  // When the program is still running, its threads may be using the runtime object and the
  // library. The process then leaves through _exit, which skips destructors and exit handlers; as
  // that also skips the flushing of streams, fflush comes first.
  if (!runtime->FinalRelease()) {
    Log("the program did not end within 30 seconds of the last release");
    std::fflush(nullptr);
    _exit(0);
  }
  runtime->Release();
  return 0;
}

// Runs the command line in this process and returns its exit status. Each step runs only while hr
// is still a success, so the first failure skips the rest and arrives at the one error message
// below.
int StartDirect(const HostModule& m, const ApplicationServer& server) {
  const std::string modulePath = platform::ProcessImagePath();
  platform::ComPtr<IKVCobolApplication> application;
  platform::ComPtr<RuntimeObject> runtime;
  HRESULT hr = platform::S_OK;
  // Both ways end with the same IKVCobolApplication interface; with viaRuntimeClass the runtime
  // object stands in between and is held until the run is over.
  if (m.viaRuntimeClass) {
    RuntimeObject* created = nullptr;
    hr = RuntimeObject::Create(server.factory.get(), &created);
    runtime = platform::ComPtr<RuntimeObject>(created);
    if (!platform::Failed(hr)) hr = created->QueryInterface(IKVCobolApplication::kIid, application.PutVoid());
  } else {
    hr = server.factory->CreateInstance(nullptr, IKVCobolApplication::kIid, application.PutVoid());
  }
  platform::ComPtr<IKVCobolRuntimeConfiguration> configuration;
  if (!platform::Failed(hr))
    hr = application->QueryInterface(IKVCobolRuntimeConfiguration::kIid, configuration.PutVoid());
  if (!platform::Failed(hr)) {
    // The registry key and the attached configuration are set before RunCommandAsync, so that the
    // run starts with them in place.
    BSTR key = platform::SysAllocString(ModuleBaseName(modulePath).c_str());
    hr = configuration->put_DefaultRegistryKey(key);
    platform::SysFreeString(key);
  }
  if (!platform::Failed(hr)) {
    if (BSTR attached = ReadAttachedConfiguration(modulePath)) {
      hr = configuration->put_AttachedConfiguration(attached);
      platform::SysFreeString(attached);
    }
  }
  if (!platform::Failed(hr)) {
    BSTR command = platform::SysAllocString(m.commandLine.c_str());
    hr = application->RunCommandAsync(command);
    platform::SysFreeString(command);
  }
  if (platform::Failed(hr)) {
    platform::ErrorInfo info;
    const std::string reason = platform::GetErrorInfo(&info) ? info.description : "error " + HexCode(hr);
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Cannot start the Velmora ZEP service.  A Windows COM error occurred: %s (the code is %08X).  To "
                  "resolve this problem reinstall the Velmora ZEP service, or register the Velmora ZEP service with "
                  "the ZEPHOST /REGSERVER command.",
                  reason.c_str(), static_cast<uint32_t>(hr));
    // The interfaces are let go before the message box, so that they are not held while it is
    // shown.
    configuration.Reset();
    application.Reset();
    platform::ShowMessageBox(platform::MB_OK | platform::MB_ICONERROR | platform::MB_SETFOREGROUND,
                             "Velmora ZEP Service Error", text);
    return kInitialExitCode;
  }
  int32_t exitCode = kInitialExitCode;
  do {
    // E_PENDING means the run goes on. Waiting in slices lets the loop empty this thread's message
    // queue between them; any other result, a failure included, ends the loop.
    hr = application->WaitForAsyncFinish(5000, &exitCode);
    platform::Message msg;
    while (platform::PeekMessage(msg, true)) {
    }
  } while (hr == platform::E_PENDING);
  configuration.Reset();
  application.Reset();
  runtime.Reset();
  // The system keeps only the low byte of an exit status, so 256 would read as 0, a success; codes
  // outside 0 to 255 become 255 instead.
  return exitCode >= 0 && exitCode <= 255 ? exitCode : kInternalFailure;
}

}  // namespace
}  // namespace zep::hosting

int main(int argc, char** argv) {
  using namespace zep::hosting;
  namespace platform = zep::platform;
  const HostModule m = ParseSwitches(Join(argc, argv));
  if (m.winInfo) {
    platform::ShowMessageBox(platform::MB_OK | platform::MB_ICONINFORMATION, kRegistrationTitle, "OS_DOMAINMEMBER: 0");
    // Only the low byte fits an exit status: E_FAIL, 80004005, leaves 5, and E_INVALIDARG below,
    // 80070057, leaves 87.
    return static_cast<int>(platform::E_FAIL) & 0xFF;
  }
  // Tested before any action is looked at, so a password is refused whatever the other switches
  // say.
  if (m.runAsPasswordGiven) {
    platform::ShowMessageBox(platform::MB_OK | platform::MB_ICONWARNING, kRegistrationTitle,
                             "Server registration failed: a password is never taken on the command line.");
    return static_cast<int>(platform::E_INVALIDARG) & 0xFF;
  }
  if (m.runAsGiven && m.action != HostModule::Action::kRegister) {
    platform::ShowMessageBox(platform::MB_OK | platform::MB_ICONINFORMATION, kRegistrationTitle,
                             "Server registration failed: the /RUNAS option must be used with the /REGSERVER option.");
    return static_cast<int>(platform::E_FAIL) & 0xFF;
  }
  if (m.action != HostModule::Action::kNone) return Registration(m) & 0xFF;
  ApplicationServer server;
  // The empty path selects kApplicationLibrary beside this program; a path from the command line
  // counts only for the registration switches.
  HRESULT hr = LoadApplicationServer("", &server, nullptr);
  if (platform::Failed(hr)) {
    Log("cannot load the application server " + std::string(kApplicationLibrary) + ": " + HexCode(hr));
    return kInternalFailure;
  }
  int code = m.embedding ? ServeEmbedded(server) : StartDirect(m, server);
  server.factory.Reset();
  return code;
}
