/*
 * Gets from a stencil file to a handler object in three steps. StencilCache::Load reads the
 * stencil and has FindHandlerTag pick out a library and a handler name, ResolveHandlerPath makes
 * the library's path full, and HandlerCache::CreateHandler loads that library if it is new and
 * asks it for the handler. Stencils and libraries are remembered by path, each map under its own
 * mutex. A stencil is checked against its file on every call, whereas a loaded library stays until
 * Clear.
 */
#include "web/isapi/framework/handler_cache.h"

#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zep::web {
namespace {
constexpr int64_t kStencilSizeLimit = 16 << 20;
}

HTTP_CODE HandlerCache::CreateHandler(const std::string& path, const char* name, IServiceProvider* provider,
                                      IRequestHandler** handler, std::string* detail) {
  *handler = nullptr;
  PFN_GETHANDLERBYNAME getHandler = nullptr;
  {
    // Held across loading and initialising, so that two requests for the same new library cannot
    // both load it. An initialisation export must therefore not come back into this cache, as the
    // mutex is not recursive.
    std::lock_guard lock(mutex_);
    auto it = libraries_.find(path);
    if (it == libraries_.end()) {
      std::string error;
      auto library = platform::DynamicLibrary::Open(path, {}, nullptr, &error);
      if (!library) {
        *detail = "The handler library " + path + " cannot be loaded: " + error;
        return MakeHttpCode(500, SubError::kLoadLibrary);
      }
      Library entry;
      entry.getHandler = reinterpret_cast<PFN_GETHANDLERBYNAME>(library->Symbol(kGetHandlerByNameExport));
      entry.uninitialize = reinterpret_cast<PFN_UNINITIALIZEHANDLERS>(library->Symbol(kUninitializeHandlersExport));
      auto initialize = reinterpret_cast<PFN_INITIALIZEHANDLERS>(library->Symbol(kInitializeHandlersExport));
      // The initialisation export is optional, the handler export is not. A refused library is
      // never entered in the map, so the next request for it tries the load again.
      if (!entry.getHandler || (initialize && !initialize(provider))) {
        *detail = "The handler library " + path + " offers no handlers.";
        return MakeHttpCode(500, SubError::kLoadLibrary);
      }
      entry.library = std::move(library);
      it = libraries_.emplace(path, std::move(entry)).first;
    }
    // Copied out so that the handler is made without the lock. The pointer is good only while the
    // library stays loaded, so Clear must not run while handlers are being made.
    getHandler = it->second.getHandler;
  }
  IUnknown* made = nullptr;
  if (!getHandler(name, provider, &made) || !made) {
    *detail = std::string("The handler ") + name + " is not in " + path + ".";
    return MakeHttpCode(500, SubError::kHandlerNotFound);
  }
  HRESULT result = made->QueryInterface(IRequestHandler::kIid, reinterpret_cast<void**>(handler));
  // Gives back the reference that came from the export. After a successful QueryInterface the
  // caller's own reference keeps the handler alive.
  made->Release();
  if (platform::Failed(result)) {
    *detail = std::string("The handler ") + name + " of " + path + " is no request handler.";
    return MakeHttpCode(500, SubError::kHandlerNotFound);
  }
  return HTTP_SUCCESS;
}

void HandlerCache::Clear() {
  std::map<std::string, Library> libraries;
  {
    std::lock_guard lock(mutex_);
    // Emptying the map under the lock lets the exports run without it. The libraries themselves
    // are released when the local map goes out of scope, after the last export has returned, and a
    // second Clear finds nothing to do.
    libraries.swap(libraries_);
  }
  for (auto& [path, library] : libraries) {
    if (library.uninitialize) library.uninitialize();
  }
}

bool ResolveHandlerPath(const std::string& stencilDirectory, std::string_view dllPath, std::string* fullPath) {
  std::string path(dllPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!path.empty() && path.front() != '/' && !stencilDirectory.empty()) path = stencilDirectory + "/" + path;
  if (path.empty() || path.size() >= PATH_MAX) return false;
  size_t slash = path.find_last_of('/');
  // Measures only the last component: in "/www/shop/x.dll" the slash is at 9, so 15 - 10 = 5
  // characters count against NAME_MAX.
  if (path.size() - (slash == std::string::npos ? 0 : slash + 1) > NAME_MAX) return false;
  *fullPath = std::move(path);
  return true;
}

bool FindHandlerTag(std::string_view stencil, std::string* dllPath, std::string* handlerName) {
  size_t at = 0;
  while ((at = stencil.find("{{", at)) != std::string_view::npos) {
    size_t end = stencil.find("}}", at + 2);
    if (end == std::string_view::npos) return false;
    std::string_view tag = stencil.substr(at + 2, end - at - 2);
    at = end + 2;
    auto trim = [](std::string_view text) {
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
      return text;
    };
    tag = trim(tag);
    constexpr std::string_view kName = "handler";
    // Requiring more than the bare name makes the next line's index valid. That line then passes
    // over longer words such as "handlers".
    if (tag.size() <= kName.size() || ::strncasecmp(tag.data(), kName.data(), kName.size()) != 0) continue;
    if (tag[kName.size()] != ' ' && tag[kName.size()] != '\t') continue;
    std::string_view target = trim(tag.substr(kName.size()));
    size_t slash = target.find_last_of('/');
    // The last slash divides library from handler, so "bin/shop.dll/Cart" gives "bin/shop.dll" and
    // "Cart". A handler tag with either half missing ends the search; later tags are not tried.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == target.size()) return false;
    *dllPath = std::string(target.substr(0, slash));
    *handlerName = std::string(target.substr(slash + 1));
    return true;
  }
  return false;
}

HTTP_CODE StencilCache::Load(const std::string& path, std::string* dllPath, std::string* handlerName) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MakeHttpCode(errno == ENOENT || errno == ENOTDIR ? 404 : 500, SubError::kBadStencil);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kStencilSizeLimit) {
    ::close(fd);
    return MakeHttpCode(500, SubError::kBadStencil);
  }
  int64_t mtime = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    // Both time and size must match. The file has already been opened by now, so a deleted stencil
    // is a 404 even while its entry is still here.
    if (it != entries_.end() && it->second.mtimeNs == mtime && it->second.size == st.st_size) {
      ::close(fd);
      *dllPath = it->second.dllPath;
      *handlerName = it->second.handlerName;
      return HTTP_SUCCESS;
    }
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  Entry entry{mtime, st.st_size, {}, {}};
  if (!FindHandlerTag(text, &entry.dllPath, &entry.handlerName)) return MakeHttpCode(500, SubError::kBadStencil);
  *dllPath = entry.dllPath;
  *handlerName = entry.handlerName;
  std::lock_guard lock(mutex_);
  entries_[path] = std::move(entry);
  return HTTP_SUCCESS;
}

}  // namespace zep::web
