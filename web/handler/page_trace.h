#pragma once
// The page trace: the Trace tag's commands on a session's trace settings (from the page, or
// from the trace cookie and query parameter a page names), and the trace block appended to a
// page or shown at a TraceDump tag.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "web/handler/request_xml.h"
#include "web/handler/trace_buffer.h"

namespace zep::web {

// What the commands ask of the end of the page.
struct TraceCookieAction {
  bool write = false;
  bool remove = false;
};

// Applies Trace commands to the settings (the session's trace buffer). source: null for the
// page's own tag, else "cookie" or "query parameter", whose commands may switch the flags only.
void ApplyTraceCommands(TraceBuffer& settings, const std::vector<std::pair<std::string, std::string>>& items,
                        const char* source, TraceCookieAction* cookie);

// What the trace block shows of the request and its answer.
struct TraceBlockDetails {
  std::string sessionId, sessionPath, method, contentType;
  bool isolated = false;
  int64_t startWallMs = 0;
  uint32_t status = 200;
  NameValues cookies, query, form, serverVariables;
};

// The trace block: "<div id='zeptrace'>", the style, the request details, the trace entries
// and the tables of cookies, query parameters, form variables and server variables.
std::string RenderTraceBlock(const TraceBlockDetails& details, const std::vector<TraceEntry>& entries);

}  // namespace zep::web
