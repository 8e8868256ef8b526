/*
 * Answers the server context interface from two public fields, so that code which looks up server
 * variables or the query string can run without a web server. A test fills the table and the query
 * before it hands the object over. The other answers are fixed: the method is POST although the
 * body is empty, and the calls that would read, write, redirect or map a path return false.
 */
#pragma once
// A request as the web server gives it to the handler: server variables from a table and a
// query string; it neither reads nor writes a body.
#include <cstring>
#include <map>
#include <string>

#include "web/isapi/framework/interfaces.h"

namespace zep::web {

class FakeRequest final : public platform::ComObject<IHttpServerContext> {
 public:
  std::map<std::string, std::string> variables;
  std::string query;
  const char* GetRequestMethod() override { return "POST"; }
  const char* GetQueryString() override { return query.c_str(); }
  const char* GetPathInfo() override { return ""; }
  const char* GetPathTranslated() override { return ""; }
  const char* GetContentType() override { return ""; }
  uint32_t GetTotalBytes() override { return 0; }
  uint32_t GetAvailableBytes() override { return 0; }
  const unsigned char* GetAvailableData() override { return nullptr; }
  // The buffer must also hold the closing zero: for "abc" a *size of 4 succeeds and 3 returns
  // false. *size is only read, so the caller does not learn the length from it.
  bool GetServerVariable(const char* name, char* buffer, uint32_t* size) override {
    auto it = variables.find(name);
    if (it == variables.end() || *size <= it->second.size()) return false;
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return true;
  }
  // An unset variable and one set to an empty text give the same answer here; the overload with a
  // buffer tells them apart.
  std::string ServerVariable(const char* name) override {
    auto it = variables.find(name);
    return it == variables.end() ? std::string() : it->second;
  }
  bool ReadClient(void*, uint32_t*) override { return false; }
  bool WriteClient(const void*, uint32_t*) override { return false; }
  bool SendResponseHeader(const char*, const char*) override { return false; }
  bool SendRedirectResponse(const char*) override { return false; }
  bool MapUrlToPath(const char*, std::string*) override { return false; }
  bool HeaderSent() override { return false; }
  void RequestDone() override {}
};

}  // namespace zep::web
