// TestHandler: a handler library for trying the web server host and extension by hand and in
// tests. Its handlers:
//   Default   a page naming the library and the handler, the pool's size, the session (kept
//             by the VORIRE cookie, with a visit count) and the server variables that the
//             query's "vars=A,B" asks for, each read as a handler reads it (a first call with
//             no room, then one with the size that call asked for)
//   Throw     throws out of its request
//   Hold      keeps its request open (the pool thread goes back to work) until a Release
//   Release   answers every request that Hold keeps, then itself
//   Waiting   the number of requests that Hold keeps
//   Redirect  a redirect to the query's "to="
//   Log       writes a session-start record for its session into the activity log
#include <dlfcn.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/visibility.h"
#include "web/isapi/framework/server_context.h"
#include "web/isapi/zep_interfaces.h"

namespace {

using namespace zep::web;
using zep::platform::ComPtr;

std::string LibraryFile() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&LibraryFile), &info) == 0 || !info.dli_fname) return "?";
  std::string path = info.dli_fname;
  return path.substr(path.find_last_of('/') + 1);
}

std::string QueryValue(IHttpServerContext* context, const std::string& name) {
  std::string query = context->GetQueryString() ? context->GetQueryString() : "";
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string item = query.substr(at, end - at);
    if (item.rfind(name + "=", 0) == 0) return item.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

// The session of the VORIRE cookie, or a new one (its cookie is set on the response).
ComPtr<ISession> FindSession(IHttpServerContext* context, IServiceProvider* provider, HttpResponse* response,
                             std::string* id) {
  ComPtr<ISessionStateService> sessions;
  if (zep::platform::Failed(
          provider->QueryService(ISessionStateService::kIid, ISessionStateService::kIid, sessions.PutVoid())))
    return {};
  ComPtr<ISession> session;
  *id = RequestCookie(context, "VORIRE");
  if (!id->empty() && sessions->GetSession(id->c_str(), session.Put()) == zep::platform::S_OK) return session;
  char made[64];
  uint32_t length = sizeof made;
  if (zep::platform::Failed(sessions->CreateNewSession(made, &length, session.Put()))) return {};
  *id = made;
  response->SetCookie("VORIRE", *id);
  return session;
}

class Handler final : public zep::platform::ComObject<IRequestHandler> {
 public:
  explicit Handler(std::string name) : name_(std::move(name)) {}
  HTTP_CODE InitializeHandler(IHttpServerContext*, IServiceProvider*) override { return HTTP_SUCCESS; }
  void UninitializeHandler() override {}
  HTTP_CODE HandleRequest(IHttpServerContext* context, IServiceProvider* provider) override;

 private:
  std::string name_;
};

std::mutex heldMutex;
std::vector<ComPtr<IHttpServerContext>> held;

HTTP_CODE Handler::HandleRequest(IHttpServerContext* context, IServiceProvider* provider) {
  HttpResponse response(context);
  if (name_ == "Throw") throw std::runtime_error("thrown by the Throw handler");
  if (name_ == "Redirect") return response.Redirect(QueryValue(context, "to").c_str()) ? HTTP_SUCCESS : HTTP_FAIL;
  if (name_ == "Hold") {
    context->AddRef();
    std::lock_guard lock(heldMutex);
    held.emplace_back(context);
    return HTTP_SUCCESS_ASYNC;
  }
  if (name_ == "Waiting") {
    std::lock_guard lock(heldMutex);
    response.Write("waiting: " + std::to_string(held.size()) + "\n");
    response.Flush();
    return HTTP_SUCCESS;
  }
  if (name_ == "Release") {
    std::vector<ComPtr<IHttpServerContext>> released;
    {
      std::lock_guard lock(heldMutex);
      released.swap(held);
    }
    for (auto& waiting : released) {
      HttpResponse answer(waiting.get());
      answer.Write("held request answered\n");
      answer.Flush();
      waiting->RequestDone();
    }
    response.Write("released: " + std::to_string(released.size()) + "\n");
    response.Flush();
    return HTTP_SUCCESS;
  }
  std::string page = "<html><body><pre>\n";
  page += "library: " + LibraryFile() + "\n";
  page += "handler: " + name_ + "\n";
  ComPtr<IThreadPoolConfig> pool;
  int threads = 0;
  if (zep::platform::Succeeded(
          provider->QueryService(IThreadPoolConfig::kIid, IThreadPoolConfig::kIid, pool.PutVoid())) &&
      pool)
    pool->GetSize(&threads);
  page += "pool threads: " + std::to_string(threads) + "\n";
  std::string id;
  ComPtr<ISession> session = FindSession(context, provider, &response, &id);
  if (session) {
    std::string visits;
    session->GetVariable("visits", &visits);
    visits = std::to_string(std::atoi(visits.c_str()) + 1);
    session->SetVariable("visits", visits);
    page += "session: " + id + "\nvisits: " + visits + "\n";
  }
  if (name_ == "Log") {
    ComPtr<IZEPLoggingService> log;
    if (zep::platform::Succeeded(
            provider->QueryService(IZEPLoggingService::kIid, IZEPLoggingService::kIid, log.PutVoid())))
      log->LogSessionStart(id.c_str(), 0, context->ServerVariable("REMOTE_ADDR").c_str(), "-", 0);
  }
  std::string vars = QueryValue(context, "vars");
  size_t at = 0;
  while (!vars.empty() && at <= vars.size()) {
    size_t end = vars.find(',', at);
    if (end == std::string::npos) end = vars.size();
    std::string name = vars.substr(at, end - at);
    at = end + 1;
    uint32_t size = 0;
    errno = 0;
    bool first = context->GetServerVariable(name.c_str(), nullptr, &size);
    int error = errno;
    page += "var " + name + ": first=" + (first ? "TRUE" : "FALSE") + " error=" + std::to_string(error) +
            " size=" + std::to_string(size);
    if (!first && error == static_cast<int>(ERROR_INSUFFICIENT_BUFFER)) {
      std::string value(size, '\0');
      bool second = context->GetServerVariable(name.c_str(), value.data(), &size);
      value.resize(second && size > 0 ? size - 1 : 0);
      page += std::string(" second=") + (second ? "TRUE" : "FALSE") + " value=[" + value + "]";
    }
    page += "\n";
  }
  page += "</pre></body></html>\n";
  response.Write(page);
  response.Flush();
  return HTTP_SUCCESS;
}

}  // namespace

ZEP_EXPORT_C BOOL GetAtlHandlerByName(const char* name, IServiceProvider*, IUnknown** handler) {
  static const char* const kNames[] = {"Default", "Throw", "Hold", "Release", "Waiting", "Redirect", "Log"};
  if (!name || !handler) return FALSE;
  for (const char* known : kNames) {
    if (std::string(known) == name) {
      *handler = static_cast<IRequestHandler*>(new Handler(name));
      return TRUE;
    }
  }
  return FALSE;
}

ZEP_EXPORT_C BOOL InitializeAtlHandlers(IServiceProvider*) { return TRUE; }

ZEP_EXPORT_C void UninitializeAtlHandlers() {
  std::lock_guard lock(heldMutex);
  held.clear();
}
