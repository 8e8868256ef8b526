#pragma once
// The Value tag: a small expression over the request, the server and the configuration, its
// result transformed by a chain of options, written into the page or, with MATCH, taken as the
// condition of an if-block.
#include <string>

#include "web/handler/session_parms.h"
#include "web/isapi/framework/interfaces.h"

namespace zep::web {

// Where the evaluator reads its sources; the request handler answers for one request.
class ValueSources {
 public:
  virtual ~ValueSources() = default;
  virtual std::string Variable(const std::string& name) = 0;  // a server variable
  virtual std::string Cookie(const std::string& name) = 0;
  // The first form field of the name, compared without regard to case.
  virtual std::string FormField(const std::string& name) = 0;
  virtual std::string QueryParam(const std::string& name) = 0;
  virtual int MaxThreads() = 0;
  // The running service's command line and program name; false when none runs.
  virtual bool Service(std::string* command, std::string* program) = 0;
  virtual std::string RequestUrl() = 0;
  virtual void SetRequestUrl(const std::string& url) = 0;
};

struct ValueResult {
  std::string value;
  bool condition = false;  // MATCH was applied: code is the answer, nothing is written
  bool outside = false;    // the value holds text of the request
  HTTP_CODE code = HTTP_SUCCESS;
};

// Evaluates the items of a parameter block; embedded selects the "{%" "%}" texts of its trace.
ValueResult EvaluateValue(ValueSources& sources, const ParameterPairs& items, bool embedded);

// The tag: evaluates the parameter block and, without a condition, writes the value; text of
// the request is written HTML-encoded unless its last change was HTMLENCODE. A block whose
// embedded expressions were expanded is text of the request throughout.
HTTP_CODE RenderValueTag(ValueSources& sources, const std::string& block, bool expanded, std::string* out);

// Each "{%" expression "%}" in the text replaced by its value, or by "1" or "0" for a
// condition; an unterminated "{%" stays text.
std::string ExpandEmbeddedText(ValueSources& sources, std::string_view text);
// A parameter block with its names and values that are embedded expressions expanded, for one
// request: the page keeps the expressions, each rendering evaluates them again.
std::string ExpandEmbeddedValues(ValueSources& sources, const std::string& block);

// The HTMLENCODE option's conversion.
std::string HtmlEncodeValue(std::string_view text);

}  // namespace zep::web
