#pragma once
// The handler libraries of the extension, each loaded once and kept until the extension ends:
// a library's initialisation export runs when it is loaded, its uninitialisation export when
// the cache is emptied, and its handlers are made by name through its handler export.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dynlib.h"
#include "web/isapi/framework/interfaces.h"

namespace zep::web {

class HandlerCache {
 public:
  ~HandlerCache() { Clear(); }

  // A new handler named name from the library at path (a full path; the dynamic-library name
  // rule maps "x.dll" to the shared object beside it). HTTP_SUCCESS, or 500 with the sub-error
  // for a library that cannot be loaded or a handler that is not there.
  HTTP_CODE CreateHandler(const std::string& path, const char* name, IServiceProvider* provider,
                          IRequestHandler** handler, std::string* detail);
  // Runs each library's uninitialisation export and releases the libraries.
  void Clear();

 private:
  struct Library {
    std::unique_ptr<platform::DynamicLibrary> library;
    PFN_GETHANDLERBYNAME getHandler = nullptr;
    PFN_UNINITIALIZEHANDLERS uninitialize = nullptr;
  };
  std::mutex mutex_;
  std::map<std::string, Library> libraries_;
};

// The full path of a stencil's handler library: "\" is a path separator and a relative path
// is taken from the stencil's directory. False when the path would not fit a file name of
// this system (it is never shortened).
bool ResolveHandlerPath(const std::string& stencilDirectory, std::string_view dllPath, std::string* fullPath);

// The handler tag of a stencil: "{{handler PATH/NAME}}" (the tag's name in any case), PATH
// being the library and NAME the handler. False when the text holds no such tag.
bool FindHandlerTag(std::string_view stencil, std::string* dllPath, std::string* handlerName);

// The stencils read so far, kept while their files are unchanged.
class StencilCache {
 public:
  // The handler tag of the stencil at path; 404 when there is no such file, 500 when it cannot
  // be read or names no handler.
  HTTP_CODE Load(const std::string& path, std::string* dllPath, std::string* handlerName);

 private:
  struct Entry {
    int64_t mtimeNs = 0;
    int64_t size = 0;
    std::string dllPath;
    std::string handlerName;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace zep::web
