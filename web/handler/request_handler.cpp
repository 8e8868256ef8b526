/*
 * Answers a web request by rendering a stencil page on behalf of a session that may own a running
 * service program. HandleRequest first validates the request and finds or creates the session,
 * then renders the stencil, whose tags come back through RenderTag to start the program, exchange
 * documents with it or change the answer. EndOfPage then settles cookies, form ids and trace
 * output, and SendResponse writes the result. The steps share members: output_ points at the text
 * being built, page_ holds the final body or an error answer that displaces the rendering, and
 * status_, headers_ and contentType_ collect the rest. Validation has to come first because the
 * tags rely on session_.
 */
#include "web/handler/request_handler.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "web/handler/handler_resources.h"
#include "web/handler/handler_utilities.h"
#include "web/handler/session_host_runtime.h"
#include "web/handler/xml_text_writer.h"
#include "web/isapi/framework/server_context.h"

namespace zep::web {

using platform::E_ABORT;
using platform::E_PENDING;
using platform::S_OK;

namespace {

// Shared by the whole process; -1 means the option has not been read yet. Once a value is stored,
// a later change of the option goes unnoticed.
std::atomic<int> embeddedValueTags{-1};
// Counts validated requests over the whole process. The request that brings it to 1 also sets up
// the thread pool.
std::atomic<int64_t> requestCounter{0};
std::atomic<int> poweredByHeader{-1};

// Threads may get here together and each read the option. The compare-exchange lets only the first
// one store its value, so later readers agree on one number. An option that cannot be read counts
// as 1.
void ReadEmbeddedValueTags() {
  if (embeddedValueTags.load() != -1) return;
  uint32_t value = 1;
  if (ReadZepOption("EmbeddedValueTags", &value) != S_OK) value = 1;
  int expected = -1;
  embeddedValueTags.compare_exchange_strong(expected, static_cast<int>(value));
}

bool PoweredBy() {
  if (poweredByHeader.load() == -1) {
    uint32_t value = 1;
    if (ReadZepOption("PoweredByHeader", &value) != S_OK) value = 1;
    poweredByHeader.store(value != 0 ? 1 : 0);
  }
  return poweredByHeader.load() != 0;
}

// False beyond the end of the text, so a caller can ask whether a word stops at a position: for
// "/xml" position 4 passes when the text ends there or a semicolon follows, but not in "/xmlfoo".
bool AlnumAt(std::string_view text, size_t at) {
  return at < text.size() && (IsLetterChar(text[at]) || IsDigitChar(text[at]));
}

std::string ErrorText(HRESULT hr) {
  uint32_t bits = static_cast<uint32_t>(hr);
  if (hr == E_ABORT) return "Operation aborted";
  if (hr == platform::E_NOINTERFACE) return "No such interface supported";
  // Codes of the form 0x8007nnnn carry a system error number in their low 16 bits: 0x80070002
  // gives the text for error 2.
  if ((bits & 0xFFFF0000u) == 0x80070000u) return std::strerror(static_cast<int>(bits & 0xFFFF));
  return "Unspecified error";
}

// Percent-encodes what may not stand in a URL's path or query as written.
std::string EncodeUrl(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : url) {
    // The percent sign passes unchanged, so a URL that is already encoded is not encoded twice.
    // Spaces, control characters and bytes from 0x7F up are encoded, which also keeps line breaks
    // out of a Location header built from the result.
    if (c > 0x20 && c < 0x7F && c != '"' && c != '\'' && c != '<' && c != '>' && c != '\\' && c != '`' && c != '{' &&
        c != '}' && c != '|' && c != '^') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half of the byte first, then the low half: a space, 0x20, becomes %20.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A URL as it may stand in an HTML attribute or text.
std::string HtmlUrl(std::string_view url) {
  // After the percent-encoding no quotes or angle brackets are left, so the ampersand is the one
  // character that still needs an HTML entity.
  std::string encoded = EncodeUrl(url), out;
  for (char c : encoded) out += c == '&' ? std::string("&amp;") : std::string(1, c);
  return out;
}

// Form ids: 4 characters of the 62 letters and digits, from the system's random source.
std::string RandomFormId() {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string id;
  while (id.size() < 4) {
    unsigned char bytes[8];
    // A short or interrupted read is thrown away and tried again, so bytes that were not filled in
    // are never used.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) continue;
    for (unsigned char b : bytes)
      if (b < 248 && id.size() < 4) id += kAlphabet[b % 62];  // 248 = 4 * 62: no bias
  }
  return id;
}

// How a tag's parameter is treated when the stencil is parsed: a kList text is split into items by
// ParseParameterList, other forms keep the text as written. A tag with built set to false makes
// parsing fail.
struct TagInfo {
  const char* name;
  enum Form { kNone, kText, kList } form;
  bool built;
};

// The position in this table is the tag's number: FindTag returns it and RenderTag switches on it.
// The order therefore has to match the constants of Tag, and a new tag needs its entry at the
// matching place.
const TagInfo kTags[Tag::kCount] = {
    {"Trace", TagInfo::kList, true},         {"ServerParms", TagInfo::kList, true},
    {"SessionParms", TagInfo::kList, true},   {"DisplayPending", TagInfo::kNone, true},
    {"Display", TagInfo::kNone, true},        {"ContentType", TagInfo::kText, true},
    {"RunPath", TagInfo::kText, true},        {"SetEnv", TagInfo::kText, true},
    {"Debug", TagInfo::kList, true},         {"RunProgram", TagInfo::kText, true},
    {"StartService", TagInfo::kText, true},   {"FormActionTarget", TagInfo::kNone, true},
    {"XMLExchange", TagInfo::kList, true},    {"StopService", TagInfo::kNone, true},
    {"SessionComplete", TagInfo::kNone, true}, {"TraceDump", TagInfo::kNone, true},
    {"DumpTrace", TagInfo::kNone, true},     {"Credits", TagInfo::kNone, true},
    {"Value", TagInfo::kList, true},
};

class TagTable final : public StencilTagTable {
 public:
  // The lengths are compared first, so "Trace" does not match "TraceDump". The bounded comparison
  // is needed because a string_view need not end in NUL. Returns -1 for an unknown name.
  int FindTag(std::string_view name) const override {
    for (int i = 0; i < Tag::kCount; ++i)
      if (name.size() == std::strlen(kTags[i].name) && strncasecmp(name.data(), kTags[i].name, name.size()) == 0)
        return i;
    return -1;
  }
  // The tag is used as a table index without a range test, so it must be a number that FindTag
  // returned, not its -1.
  HTTP_CODE ParseParameter(int tag, std::string_view text, bool, std::string* parsed) const override {
    // The tags that are not built yet fail the page that uses them, rather than render nothing.
    if (!kTags[tag].built) return MakeHttpCode(500, StencilError::kBadStencil);
    if (kTags[tag].form == TagInfo::kList) return ParseParameterList(text, parsed);
    *parsed = std::string(text);
    return HTTP_SUCCESS;
  }
};

}  // namespace

int EmbeddedValueTags() {
  ReadEmbeddedValueTags();
  return embeddedValueTags.load();
}

const StencilTagTable& HandlerTags() {
  // Built on the first call and shared by all threads from then on. TagTable adds no members, so
  // lookups need no lock.
  static const TagTable table;
  return table;
}

// Splits a comma-separated list into name and value pairs, keeping order and duplicates, and packs
// them with the original text into one block that ReadParameterBlock opens again when the tag is
// rendered. An item starts with an embedded expression, a quoted text or a plain name with an
// optional value. "PAGE, DIR=/tmp" gives PAGE with an empty value and DIR with "/tmp". A malformed
// item returns a 500 code and leaves the block untouched.
HTTP_CODE ParseParameterList(std::string_view text, std::string* block) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // A copy that ends in NUL: the loops below stop at the terminator, which the string_view does
  // not promise.
  std::string all(text);
  const char* at = all.c_str();
  const bool embedded = EmbeddedValueTags() != 0;
  while (*at) {
    SkipSpaces(at);
    if (!*at) break;
    std::string name, value;
    // An embedded expression is kept whole here, commas and all, and evaluated per request.
    if (embedded && ReadEmbeddedTag(at, &name)) {
      SkipSpaces(at);
      // Behind an expression only a comma, an equals sign or the end may follow; other text there
      // fails the whole list.
      if (*at && *at != ',' && *at != '=') return MakeHttpCode(500, StencilError::kBadParameter);
      if (*at == '=') {
        ++at;
        SkipSpaces(at);
        if (!ReadEmbeddedTag(at, &value)) {
          const char* begin = at;
          while (*at && *at != ',') ++at;
          value = Trimmed(std::string_view(begin, static_cast<size_t>(at - begin)));
        }
      }
    } else if (*at == '"' || *at == '\'') {
      char quote = *at;
      const char* start = at++;
      // A doubled quote stands for one and does not end the text.
      while (*at && (*at != quote || at[1] == quote)) at += *at == quote ? 2 : 1;
      // The scan ran to the terminator, so the closing quote is absent.
      if (!*at) return MakeHttpCode(500, StencilError::kBadParameter);
      ++at;
      // The name keeps its surrounding quotes and any doubled ones, since the start was taken
      // before the opening quote. A quoted item has no value.
      name.assign(start, at);
      SkipSpaces(at);
      if (*at && *at != ',') return MakeHttpCode(500, StencilError::kBadParameter);
    } else {
      const char* start = at;
      while (*at && *at != '=' && *at != ',') ++at;
      name = Trimmed(std::string_view(start, static_cast<size_t>(at - start)));
      if (*at == '=') {
        ++at;
        SkipSpaces(at);
        // For values that bring their own delimiter: the first character is the delimiter, and the
        // value runs through its given occurrence, commas included. MATCH=/a,b/ needs two and
        // yields "/a,b/"; SUB=/x/y/ needs three. The delimiters stay in the value. Callers make
        // sure that a character is there; if the text ends early, the value is what was found.
        auto delimited = [&](int occurrences) {
          char delimiter = *at;
          const char* begin = at++;
          int seen = 1;
          while (*at && seen < occurrences) {
            if (*at == delimiter) ++seen;
            ++at;
          }
          value.assign(begin, at);
        };
        if (embedded && ReadEmbeddedTag(at, &value)) {
          // the value is the whole expression
        } else if (*at && strcasecmp(name.c_str(), "MATCH") == 0) {
          delimited(2);
        } else if (*at && (strcasecmp(name.c_str(), "SUBSTITUTE") == 0 || strcasecmp(name.c_str(), "SUB") == 0)) {
          delimited(3);
        } else if (*at == '"' || *at == '\'') {
          // Unlike a quoted name, a quoted value loses its quotes: DIR="a,b" gives a,b. Doubled
          // quotes have no special meaning here, and without a closing quote the rest of the text
          // is taken.
          char quote = *at++;
          const char* begin = at;
          while (*at && *at != quote) ++at;
          value.assign(begin, at);
          if (*at) ++at;
        } else {
          const char* begin = at;
          while (*at && *at != ',') ++at;
          value = Trimmed(std::string_view(begin, static_cast<size_t>(at - begin)));
        }
      }
    }
    // An empty name would end the block early: an empty item is left out.
    if (!name.empty()) pairs.emplace_back(std::move(name), std::move(value));
    while (*at && *at != ',') ++at;
    // Whatever stood between a finished value and the comma has been skipped, so the next round
    // begins at a new item.
    if (*at == ',') ++at;
  }
  *block = MakeParameterBlock(text, pairs);
  return HTTP_SUCCESS;
}

// The tags a service program's answer may use: three fixed ones and those listed in the
// ResponseTags option, which is read once per process. Names the handler does not know are
// dropped. XmlExchange hands the list to the stencil parser.
const std::vector<std::string>& ResponseTags() {
  static const std::vector<std::string> tags = [] {
    std::vector<std::string> list = {"FormActionTarget", "Display", "DisplayPending"};
    std::string more;
    if (ReadZepStringOption("ResponseTags", &more) == S_OK) {
      size_t at = 0;
      // Equality is allowed so that the text behind the last comma is also read. At the last item
      // end is the size, and at becomes one more, which ends the loop.
      while (at <= more.size()) {
        size_t end = more.find(',', at);
        if (end == std::string::npos) end = more.size();
        std::string name = Trimmed(std::string_view(more).substr(at, end - at));
        if (!name.empty() && HandlerTags().FindTag(name) >= 0) list.push_back(name);
        at = end + 1;
      }
    }
    return list;
  }();
  return tags;
}

// The SessionHostPath option wins. Otherwise the program is expected beside the library that holds
// this function, found through the function's own address: /opt/zep/handler.so leads to
// /opt/zep/zephost. If that fails, the bare name is returned.
std::string SessionHostProgram() {
  std::string path;
  if (ReadZepStringOption("SessionHostPath", &path) == S_OK) return path;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&SessionHostProgram), &info) && info.dli_fname) {
    std::string library = info.dli_fname;
    size_t slash = library.find_last_of('/');
    if (slash != std::string::npos) return library.substr(0, slash + 1) + "zephost";
  }
  return "zephost";
}

// trace_ is built from clock_, so clock_ has to be declared before it, as members are initialized
// in declaration order. The buffer is then installed for the current thread, which ties the object
// to this thread until it is destroyed.
CZEPRequestHandler::CZEPRequestHandler(Clock* clock) : clock_(clock ? clock : &SystemClock()), trace_(clock_) {
  if (InstallThreadTrace(&trace_) != nullptr)
    TracePrintf("Warning: this thread already has a PAGE trace buffer at construction time!\n");
  ReadEmbeddedValueTags();
}

// Withdraws the thread's buffer only if it is still this object's, so another handler's buffer
// stays installed. Without this the thread would keep a pointer to a destroyed trace_.
CZEPRequestHandler::~CZEPRequestHandler() {
  if (ThreadTrace() == &trace_) InstallThreadTrace(nullptr);
}

HTTP_CODE CZEPRequestHandler::InitializeHandler(IHttpServerContext*, IServiceProvider*) { return HTTP_SUCCESS; }

std::string CZEPRequestHandler::RequestUrl() {
  if (!requestUrl_.empty()) return requestUrl_;
  std::string url = urlScheme_ + "://" + urlHost_;
  if (!(urlScheme_ == "http" && urlPort_ == 80) && !(urlScheme_ == "https" && urlPort_ == 443))
    url += ":" + std::to_string(urlPort_);
  return url + urlPath_;
}

std::string CZEPRequestHandler::Variable(const std::string& name) {
  return context_ ? context_->ServerVariable(name.c_str()) : std::string();
}

// Names are compared exactly and the first match wins. FindSession reads the header itself,
// because it has to see every cookie of the same name.
std::string CZEPRequestHandler::Cookie(const std::string& name) {
  for (const auto& [key, value] : ParseCookieHeader(Variable("HTTP_COOKIE")))
    if (key == name) return value;
  return {};
}

// Field names match in any letter case, unlike query parameters and cookies. The first match wins.
std::string CZEPRequestHandler::FormField(const std::string& name) {
  for (const auto& [key, value] : formFields_)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return {};
}

std::string CZEPRequestHandler::QueryParam(const std::string& name) {
  // Validate stores the query with its question mark, which would otherwise become part of the
  // first parameter's name.
  std::string_view query = urlQuery_;
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  for (const auto& [key, value] : ParseFormText(query))
    if (key == name) return value;
  return {};
}

int CZEPRequestHandler::MaxThreads() {
  int threads = 0;
  if (IThreadPoolConfig* pool = ThreadPool()) pool->GetSize(&threads);
  return threads;
}

bool CZEPRequestHandler::Service(std::string* command, std::string* program) {
  return session_ && session_->GetServiceInfo(program, command) == S_OK;
}

// False means only that there is no request context. A true result may still come with an empty
// value, which Validate tests for separately.
bool CZEPRequestHandler::ServerVariable(const char* name, std::string* value) {
  if (!context_) return false;
  *value = context_->ServerVariable(name);
  return true;
}

HRESULT CZEPRequestHandler::SetServiceTimeout(int milliseconds) {
  return session_ ? session_->SetServiceTimeout(milliseconds) : platform::E_FAIL;
}

// INT_MAX stands for no limit, and is also the answer when there is no session.
int CZEPRequestHandler::GetServiceTimer() {
  int32_t length = INT_MAX;
  if (session_) session_->GetServiceTimer(&length, nullptr);
  return length;
}

// The directory part of the URL path: /app/page.srf gives /app/. It is worked out once and kept,
// so urlPath_ must be set before the first call. The session cookie's path and the isolation test
// both use it.
std::string CZEPRequestHandler::RequestPath() {
  if (requestPath_.empty()) {
    size_t slash = urlPath_.find_last_of('/');
    requestPath_ = slash == std::string::npos ? "/" : urlPath_.substr(0, slash + 1);
  }
  return requestPath_;
}

// Replaces the page, the status and the content type with a SOAP fault. The text is escaped here
// before it goes into the fault string.
void CZEPRequestHandler::WriteSoapFault(const std::string& text) {
  status_ = 500;
  contentType_ = "text/xml; charset=UTF-8";
  std::string fault = CleanXmlText(text);
  page_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
          "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault><faultcode>soap:Server"
          "</faultcode><faultstring>" +
          HtmlEscape(fault, false, false) + "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
}

// Puts an error answer into page_ and drops the headers gathered so far. A SOAP request gets a
// fault with status 500; otherwise the HTML error page is filled in, and a status of 0 keeps the
// current one. The message enters the HTML page as markup, so callers must escape what came from
// the request. HTTP_S_FALSE tells HandleRequest that page_ already holds the answer.
HTTP_CODE CZEPRequestHandler::WriteErrorResponse(const std::string& message, uint32_t status) {
  headers_.clear();
  // Trace output that follows is appended through output_. It has to land in the error page and
  // not in the rendering being given up.
  output_ = &page_;
  if (soapMode_ != 0) {
    WriteSoapFault(message.empty() ? "An unexpected error occurred in the Velmora Quillmere Request Handler." : message);
    return HTTP_S_FALSE;
  }
  std::string page = LoadHtmlResource(kErrorPageResource);
  std::string url = HtmlEscape(EncodeUrl(context_ ? context_->ServerVariable("URL") : std::string()), false, false);
  if (size_t at = page.find("$URL$"); at != std::string::npos) page.replace(at, 5, url);
  if (size_t at = page.find("$MSG$"); at != std::string::npos)
    page.replace(at, 5, message.empty() ? "An unexpected error occurred in the Velmora Quillmere Request Handler."
                                        : message);
  page_ = page;
  contentType_ = "text/html; charset=UTF-8";
  if (status != 0) status_ = status;
  return HTTP_S_FALSE;
}

// Keeps exceptions of Validate from leaving the handler. Each becomes an error page, and the code
// returned is made from its status, so HandleRequest sends page_ and does not go on to the
// stencil.
HTTP_CODE CZEPRequestHandler::ValidateAndExchange() {
  try {
    return Validate();
  } catch (const CKVException& e) {
    TracePrintf("An unexpected exception was thrown from ValidateAndExchange(): %08x (%s)\n",
                static_cast<unsigned>(e.Result()), e.what());
    WriteErrorResponse(FormatText("An unexpected exception was thrown from ValidateAndExchange(): %08x %s\n",
                                  static_cast<unsigned>(e.Result()), HtmlEscape(e.what(), false, false).c_str()),
                       500);
  } catch (...) {
    TracePrintf("Warning. An uncaught exception was thrown from ValidateAndExchange(): error page thrown\n");
    WriteErrorResponse("An unexpected error occurred in the Velmora Quillmere Request Handler: unhandled "
                       "ValidateAndExchange exception.",
                       510);
  }
  return MakeHttpCode(status_);
}

// Reads the request in an order that later steps need: URL parts first, since the session lookup
// uses the path, then the content type, then the body, then the session, whose trace settings are
// applied last. A refused body leaves a finished error page; a failure in the session service
// returns a bare code.
HTTP_CODE CZEPRequestHandler::Validate() {
  bool first = ++requestCounter == 1;
  std::string url;
  // HTTP_URL is preferred, and URL is the fallback when that one is empty.
  if (!ServerVariable("HTTP_URL", &url) || url.empty()) url = ServerVariable("URL", &url) ? url : std::string();
  size_t question = url.find('?');
  // /app/p.srf?x=1 splits into /app/p.srf and ?x=1. Without a question mark the whole text is the
  // path.
  urlPath_ = url.substr(0, question);
  urlQuery_ = question == std::string::npos ? std::string() : url.substr(question);
  std::string secure = context_->ServerVariable("SERVER_PORT_SECURE");
  if (!secure.empty() && std::atoi(secure.c_str()) != 0) {
    urlScheme_ = "https";
    urlPort_ = 443;
  }
  urlHost_ = context_->ServerVariable("SERVER_NAME");
  std::string port = context_->ServerVariable("SERVER_PORT");
  // An explicit port overrides the 443 that a secure connection has just set.
  if (!port.empty()) urlPort_ = std::atoi(port.c_str());
  startWallMs_ = clock_->WallMs();
  trace_.AddStartEntry(true, url, trace_.Counter(), startWallMs_);

  contentType_ = "text/html; charset=UTF-8";
  AddResponseHeader("Cache-Control", "no-cache");
  if (PoweredBy()) AddResponseHeader("X-Powered-By", "Velmora");

  // A mode other than 0 turns later error pages into SOAP faults. It is 1 for a SOAPACTION header
  // and 2 for the soap+xml content type, which overrides the 1.
  if (!context_->ServerVariable("HTTP_SOAPACTION").empty()) soapMode_ = 1;
  std::string type = context_->GetContentType() ? context_->GetContentType() : "";
  // A view into type, so type must stay unchanged while content is in use.
  std::string_view content = type;
  while (!content.empty() && IsSpaceChar(content.front())) content.remove_prefix(1);
  if (size_t slash = content.find('/'); slash != std::string_view::npos) {
    std::string_view sub = content.substr(slash);
    // The subtype must end where the match ends: "text/xml; charset=utf-8" counts, "text/xmlfoo"
    // does not. The soap+xml test stands before the general one for +xml, which would match it too
    // but leave soapMode_ unset.
    if (StartsWithNoCase(sub, "/xml") && !AlnumAt(sub, 4)) {
      xmlBody_ = true;
    } else if (StartsWithNoCase(sub, "/soap+xml") && !AlnumAt(sub, 9)) {
      soapMode_ = 2;
      xmlBody_ = true;
    } else if (size_t plus = sub.find('+'); plus != std::string_view::npos && StartsWithNoCase(sub.substr(plus), "+xml") &&
                                            !AlnumAt(sub, plus + 4)) {
      xmlBody_ = true;
    }
  }
  if (context_->GetAvailableData() && context_->GetAvailableBytes() > 0)
    body_.assign(reinterpret_cast<const char*>(context_->GetAvailableData()), context_->GetAvailableBytes());

  if (xmlBody_) {
    // The answer to an XML post goes out with the content type of the request, unless a tag or an
    // error changes it.
    contentType_ = type;
    std::string normal, why;
    // A body that is not a well-formed document, or carries a document type, never reaches the
    // request document.
    if (!NormalizeXml(body_, &normal, &why)) {
      TracePrintf("The posted XML document was refused: %s\n", why.c_str());
      WriteErrorResponse("The posted XML document is not accepted: " + HtmlEscape(why, false, false), 400);
      return MakeHttpCode(400);
    }
    // The body is about to be placed inside the request document, where an XML declaration is not
    // allowed, so a leading one is cut off up to and including its closing mark.
    if (normal.size() >= 4 && normal.compare(0, 2, "<?") == 0) {
      size_t end = normal.find("?>");
      if (end != std::string::npos) normal.erase(0, end + 2);
    }
    normal = Trimmed(normal);
    StringStream stream;
    XmlTextWriter writer(&stream);
    WriteRequestDocument(writer, context_, &normal, {});
    requestXml_ = std::move(stream.text);
    // XmlExchange sees this flag and does not build the document again from form fields.
    requestWritten_ = true;
  } else if (StartsWithNoCase(content, "application/x-www-form-urlencoded")) {
    // Only the fields are kept now. The request document is built from them by the first exchange
    // tag, if the page has one.
    formFields_ = ParseFormText(body_);
    for (const auto& field : formFields_) {
      // Each field becomes an element of the request document: its name must be one.
      if (!IsXmlElementName(field.first)) {
        TracePrintf("The form field \"%s\" has a name that is not an XML name\n", field.first.c_str());
        WriteErrorResponse("A form field's name is not valid in the request document.", 400);
        return MakeHttpCode(400);
      }
    }
  }

  // The pool is sized by the process's first request alone. If the pool cannot be had then, later
  // requests do not try again.
  if (first) {
    static std::mutex globalLock;
    std::lock_guard lock(globalLock);
    platform::ComPtr<IThreadPoolConfig> pool;
    if (provider_ &&
        platform::Succeeded(provider_->QueryService(IThreadPoolConfig::kIid, IThreadPoolConfig::kIid, pool.PutVoid())) &&
        pool) {
      int old = 0;
      pool->GetSize(&old);
      if (const char* env = std::getenv("ZEP_MAX_THREADS")) {
        std::string value = Trimmed(env);
        // A value that does not start with a digit gives 5; others are held between 2 and 99. So
        // "abc" gives 5, "1" gives 2, "8x" gives 8 and "200" gives 99.
        int size = value.empty() || !IsDigitChar(value[0]) ? 5 : std::clamp(std::atoi(value.c_str()), 2, 99);
        if (size != old) pool->SetSize(size);
        TracePrintf("First request: processing ZEP_MAX_THREADS=%s tag, max threads changed from %d to %d\n",
                    value.c_str(), old, size);
      }
    }
  }

  if (!provider_ ||
      platform::Failed(provider_->QueryService(ISessionStateService::kIid, ISessionStateService::kIid,
                                               sessions_.PutVoid())) ||
      !sessions_)
    return MakeHttpCode(500);
  if (FindSession()) {
    if (session_->GetRuntime() == nullptr) {
      TracePrintf("Located session \"%s\" (no service program)\n", sessionId_.c_str());
    } else {
      int count = CountService(0);
      TracePrintf("Located session \"%s\" (has service program)\n", sessionId_.c_str());
      TracePrintf("%d service program%s currently active\n", count, count == 1 ? " is" : "s are");
    }
  } else if (HTTP_CODE made = NewSession(); made != HTTP_SUCCESS) {
    return made;
  }
  session_->Touch();
  isolated = session_->GetIsolated();
  // The trace file never shows the session cookies' values.
  for (const auto& [name, value] : ParseCookieHeader(context_->ServerVariable("HTTP_COOKIE")))
    if (strcasecmp(name.c_str(), "VORIRE") == 0 || strcasecmp(name.c_str(), "DEBUG_VORIRE") == 0)
      session_->Trace().AddMaskedValue(value);
  // The names of the trace cookie and query parameter are kept with the session, so this has to
  // wait until one is found or made.
  ProcessTraceParameters();
  AttachMonitorSession(*this);
  return HTTP_SUCCESS;
}

// A browser can send several cookies of the same name, set for different paths, so all are
// collected and tried from the last to the first. Unknown sessions and those isolated to another
// path are passed over. session_ and sessionId_ are set only on success.
bool CZEPRequestHandler::FindSession() {
  std::vector<std::string> candidates;
  for (const auto& [name, value] : ParseCookieHeader(context_->ServerVariable("HTTP_COOKIE")))
    if (strcasecmp(name.c_str(), "VORIRE") == 0) candidates.push_back(value);
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    platform::ComPtr<ISession> atl;
    if (sessions_->GetSession(it->c_str(), atl.Put()) != S_OK || !atl) {
      TracePrintf("No active session found for VORIRE \"%s\"\n", it->c_str());
      continue;
    }
    platform::ComPtr<CZEPSessionObject> object = CZEPSessionObject::FromAtlSession(atl.get());
    if (!object) {
      TracePrintf("No active session found for VORIRE \"%s\"\n", it->c_str());
      continue;
    }
    // A session isolated to /app/ is not used for a page under /other/. The paths are compared
    // without regard to letter case.
    if (object->GetIsolated() && strcasecmp(object->GetCookiePath().c_str(), RequestPath().c_str()) != 0) {
      TracePrintf("Ignored Session \"%s\": isolated to path \"%s\" and not for path \"%s\"\n", it->c_str(),
                  object->GetCookiePath().c_str(), RequestPath().c_str());
      continue;
    }
    // Only S_FALSE means the session is alive; other results count as expired. They end the
    // search, and Validate then makes a new session.
    if (atl->IsExpired() != platform::S_FALSE) return false;
    session_ = std::move(object);
    sessionId_ = *it;
    return true;
  }
  return false;
}

// Creates the entry in the session state service first and the session object second, then links
// the two and sets the timeouts. session_ is assigned only when all of this is done.
HTTP_CODE CZEPRequestHandler::NewSession() {
  char id[64];
  uint32_t length = 33;
  platform::ComPtr<ISession> atl;
  if (platform::Failed(sessions_->CreateNewSession(id, &length, atl.Put())) || !atl) return MakeHttpCode(500);
  std::string path = RequestPath();
  SetSessionCookie(*this, id, path);
  sessionId_ = id;
  platform::ComPtr<CZEPSessionObject> object(new CZEPSessionObject(clock_));
  if (platform::Failed(object->Initialize(provider_, context_, sessionId_, path))) {
    // Without this the state service would keep an entry that has no session object behind it.
    sessions_->CloseSession(id);
    sessionId_.clear();
    return MakeHttpCode(500, 50);
  }
  // Stores the object with the entry, which is how FromAtlSession can find it on a later request.
  // The call after it gives the object its way back to the entry.
  platform::ComPtr<IZEPSessionPointer> pointer;
  if (platform::Succeeded(atl->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid())) && pointer)
    pointer->SetSessionObject(object.get());
  object->SetAtlSession(atl.get());
  // Seconds. The variable is taken from 10 to 1000000; other values are ignored and leave 600. So
  // "900" sets 900000 milliseconds, while "5" keeps the 600000.
  int inactivity = 600;
  if (const char* env = std::getenv("ZEP_SESSION_INACTIVITY_TIMEOUT"); env && *env) {
    int32_t value = 0;
    if (IsNumericText(env, &value) && value >= 10 && value <= 1000000) inactivity = value;
  }
  atl->SetTimeout(static_cast<uint64_t>(inactivity) * 1000);
  // Also seconds, but with no range test here. The 64-bit type matters for the multiplication:
  // 3000000 seconds are 3000000000 milliseconds, more than 32 signed bits can hold.
  int64_t service = 1;
  if (const char* env = std::getenv("ZEP_SERVICE_TIMEOUT"); env && *env) {
    int32_t value = 0;
    if (IsNumericText(env, &value)) service = value;
  }
  object->SetServiceTimeout(service * 1000);
  // Read back from the session so that the trace line reports the limit in effect and not the one
  // requested. This has to happen before object is moved from.
  int32_t timer = INT_MAX;
  object->GetServiceTimer(&timer, nullptr);
  session_ = std::move(object);
  newSession_ = true;
  std::string inactivityText = FormatText("and set inactivity timeout to %d secs, ", inactivity);
  std::string serviceText =
      timer == INT_MAX ? std::string("service timeout is disabled") : FormatText("set service timeout to %d secs", timer / 1000);
  TracePrintf("Created Session \"%s\" for path \"%s\" %s%s\n", sessionId_.c_str(), path.c_str(), inactivityText.c_str(),
              serviceText.c_str());
  TraceClientIdentity(context_);
  return HTTP_SUCCESS;
}

// The runtime hands over its display lines in one text separated by NUL characters. Each line that
// is not empty becomes a trace entry of its own. Nothing happens without a runtime or when the
// call fails.
void CZEPRequestHandler::TraceServiceDisplay(ServiceRuntime* runtime) {
  if (!runtime) return;
  std::string lines;
  if (platform::Failed(runtime->DisplayData(&lines))) return;
  size_t at = 0;
  while (at < lines.size()) {
    size_t end = lines.find('\0', at);
    if (end == std::string::npos) end = lines.size();
    if (end > at) TracePrintf("@%s: %s\n", "Service", lines.substr(at, end - at).c_str());
    at = end + 1;
  }
}

// Called back by the stencil for a tag, with the parameter as ParseParameter left it. Tags either
// append to out or change the handler's and the session's state. HTTP_SUCCESS is the normal end;
// HTTP_S_FALSE comes from tags that cut the page short or have written another answer.
HTTP_CODE CZEPRequestHandler::RenderTag(int tag, const std::string& given, std::string* out) {
  std::string expanded;
  // Only list parameters that contain an opening {% are expanded. Text parameters reach their tags
  // unchanged.
  if (kTags[tag].form == TagInfo::kList && EmbeddedValueTags() != 0 && given.find("{%") != std::string::npos)
    expanded = ExpandEmbeddedValues(*this, given);
  const std::string& parameter = expanded.empty() ? given : expanded;
  switch (tag) {
    case Tag::kDisplay:
      return HTTP_SUCCESS;
    case Tag::kDisplayPending:
      // page_ is still empty at this point, so HandleRequest sends what has been rendered so far
      // as the page.
      return HTTP_S_FALSE;
    case Tag::kContentType:
      // The type also decides about the page trace, which PageTraceOutput adds only to text/html.
      contentType_ = parameter.empty() ? "text/html; charset=utf-8" : parameter;
      TracePrintf("Processing {{ContentType(%s)}} tag\n", parameter.c_str());
      return HTTP_SUCCESS;
    case Tag::kRunPath:
      // Kept in the session and read by StartService, so on a page this tag has to stand before
      // the one that starts the program.
      session_->SetRunPath(parameter);
      return HTTP_SUCCESS;
    case Tag::kSetEnv: {
      if (parameter.empty()) {
        TracePrintf("Processing {{SetEnv()}} tag: parameters omitted, this tag is ignored\n");
        return HTTP_SUCCESS;
      }
      std::string_view text = parameter;
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      // "A=b" sets a variable, "A=" sets it to an empty text and "A" alone removes it. Spaces
      // around the name are dropped, those in the value are kept. The map belongs to this handler
      // and is passed on when a service is started, so the tag has to come first.
      size_t eq = text.find('=');
      std::string name(text.substr(0, eq));
      while (!name.empty() && name.back() == ' ') name.pop_back();
      if (name.empty()) {
        TracePrintf("Processing {{SetEnv(%s)}} tag: invalid parameters (want name=value), this tag is ignored\n",
                    parameter.c_str());
        return HTTP_SUCCESS;
      }
      environment_.erase(name);
      if (eq != std::string_view::npos) {
        std::string value(text.substr(eq + 1));
        environment_[name] = value;
        TracePrintf("Processing {{SetEnv(%s=%s)}} tag: set service engine environment variable\n", name.c_str(),
                    value.c_str());
      } else {
        TracePrintf("Processing {{SetEnv(%s)}} tag: removed service engine environment variable\n", name.c_str());
      }
      return HTTP_SUCCESS;
    }
    case Tag::kRunProgram:
    case Tag::kStartService:
      return StartService(parameter);
    case Tag::kFormActionTarget:
      return FormActionTarget(out);
    case Tag::kXMLExchange:
      return XmlExchange(parameter);
    case Tag::kStopService: {
      // Asked with null pointers, the call serves for its status alone, which selects the trace
      // text. EndService follows whatever the status is.
      HRESULT hr = session_->GetServiceInfo(nullptr, nullptr);
      TracePrintf("Processing {{StopService}} tag%s\n", hr == S_OK                ? ": service termination requested"
                                                        : hr == platform::S_FALSE ? ": service already terminating, tag ignored"
                                                        : hr == platform::E_FAIL  ? ": service not running, tag ignored"
                                                                                  : "");
      session_->EndService(false);
      return HTTP_SUCCESS;
    }
    case Tag::kSessionComplete:
      TracePrintf("Processing {{SessionComplete}} tag\n");
      // Only a mark. EndOfPage ends the session after rendering, so tags further down still work
      // with it.
      sessionEndState_ = SessionEndState::kComplete;
      return HTTP_SUCCESS;
    case Tag::kCredits:
      *out += LoadHtmlResource(kCreditsResource);
      return HTTP_SUCCESS;
    case Tag::kSessionParms:
      ApplySessionParms(*this, parameter);
      return HTTP_SUCCESS;
    case Tag::kServerParms:
      ApplyServerParms(*this, parameter);
      return HTTP_SUCCESS;
    case Tag::kValue:
      return RenderValueTag(*this, parameter, !expanded.empty(), out);
    case Tag::kTrace:
      return TraceTag(parameter);
    case Tag::kTraceDump:
    case Tag::kDumpTrace: {
      bool shown = session_ && session_->Trace().Options().tag;
      TracePrintf("Processing {{%s}} tag: %s\n", tag == Tag::kTraceDump ? "TraceDump" : "DumpTrace",
                  shown ? "rendering all accumulated TAG trace output" : "TAG tracing not enabled, tag ignored");
      // The program's pending display lines are fetched first so that the block rendered next
      // includes them.
      if (session_) TraceServiceDisplay(session_->GetRuntime());
      PageTraceOutput(1, out);
      return HTTP_SUCCESS;
    }
    case Tag::kDebug:
      RenderDebugTag(*this, parameter);
      return HTTP_SUCCESS;
    default:
      return MakeHttpCode(500, StencilError::kBadStencil);
  }
}

std::string CZEPRequestHandler::ClientAddress() { return context_ ? context_->ServerVariable("REMOTE_ADDR") : ""; }

// Relies on the session reporting INT_MAX as the length of a disabled timer.
bool CZEPRequestHandler::ServiceTimerDisabled() {
  int32_t length = 0;
  session_->GetServiceTimer(&length, nullptr);
  return length == INT_MAX;
}

// The page's first such tag draws a new form id and later ones reuse it, so all forms of a page
// post the same id. The count also tells EndOfPage that the next post has to carry this id.
// XmlExchange reads the id back from the __xmlexch parameter.
HTTP_CODE CZEPRequestHandler::FormActionTarget(std::string* out) {
  if (formActionTargets_ == 0) session_->SetFormId(RandomFormId().c_str());
  std::string url = context_->ServerVariable("URL") + "?__xmlexch=" + session_->CurrentFormId();
  *out += HtmlUrl(url);
  ++formActionTargets_;
  TracePrintf("Replaced {{FormActionTarget}} with \"%s\", sequence checking enabled\n", url.c_str());
  return HTTP_SUCCESS;
}

// Starts the service program unless the same one is already running; a different one is ended
// first. It then builds the run path and the command line, spawns the host process, hands the
// runtime to the session, prepares the environment and runs the command without waiting for its
// result. A failure at any step reaches the common ending, which writes the error answer and takes
// the service back.
HTTP_CODE CZEPRequestHandler::StartService(const std::string& parameter) {
  const char* cursor = parameter.c_str();
  std::string program;
  ReadQuoted(cursor, &program, " ,");
  if (program.size() > 4095) program.resize(4095);
  std::string running;
  HRESULT info = session_->GetServiceInfo(&running, nullptr);
  if (info != S_OK) {
    TracePrintf("Processing {{StartService(%s)}} tag\n", parameter.c_str());
  } else {
    // The listed name can carry a suffix that begins with a brace, which is cut before comparing:
    // "ORDERS{2}" is compared as "ORDERS". Letter case does not matter.
    std::string base = running.substr(0, running.find_last_of('{'));
    if (strcasecmp(base.c_str(), program.c_str()) == 0) {
      TracePrintf("Processing {{StartService(%s)}}: found service already running, tag ignored\n", parameter.c_str());
      return HTTP_SUCCESS;
    }
    session_->EndService(false);
    TracePrintf("Processing {{StartService(%s)}}, stopping conflicting service \"%s\"\n", parameter.c_str(),
                running.c_str());
  }
  // Counted before the start is known to succeed; the failure path below takes it back with -1.
  CountService(1);
  // The run path: the session's and the server's, each entry resolved against the stencil's
  // directory.
  std::string runPath = session_->RunPath();
  const char* serverRunPath = std::getenv("RUNPATH");
  // The session's entries stand ahead of those from the server's RUNPATH variable.
  std::string joined = runPath;
  if (serverRunPath && *serverRunPath) joined += (joined.empty() ? "" : ",") + std::string(serverRunPath);
  std::string list;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t end = joined.find_first_of(",;", at);
    if (end == std::string::npos) end = joined.size();
    std::string part = Trimmed(std::string_view(joined).substr(at, end - at));
    if (!part.empty()) {
      std::string resolved = ResolvePath(part, stencilDirectory_);
      // The engine of this system reads "/" paths: the backslashes of the joined path go.
      std::replace(resolved.begin(), resolved.end(), '\\', '/');
      CanonicalizePath(&resolved);
      list += (list.empty() ? "" : ";") + resolved;
    }
    at = end + 1;
  }
  // The same list with spaces around the semicolons, for the trace lines only.
  std::string shown;
  for (char c : list) shown += c == ';' ? std::string(" ; ") : std::string(1, c);
  if (!runPath.empty())
    TracePrintf("Processing {{RunPath(%s)}} tag: RunPath set to \"%s\"\n", runPath.c_str(), shown.c_str());
  else
    TracePrintf("RunPath set to \"%s\"\n", shown.c_str());
  // The command line: the command, then " -L " and each library part as written.
  size_t comma = parameter.find(',');
  std::string command = Trimmed(parameter.substr(0, comma));
  // "PROG A,LIB1,LIB2" becomes "PROG A -L LIB1 -L LIB2".
  while (comma != std::string::npos) {
    size_t next = parameter.find(',', comma + 1);
    command += " -L " + parameter.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    comma = next;
  }
  // Under a debugging monitor the program comes from the debugger's command data.
  if (monitor) command = "NONAME -D -ccr@0000";

  HRESULT hr = S_OK;
  std::string step;
  hosting::rpc::SessionHost* host = nullptr;
  hosting::rpc::SpawnOptions options;
  options.zephostPath = SessionHostProgram();
  options.quitGraceMs = 5000;
  hr = hosting::rpc::SessionHost::Spawn(options, &host);
  if (platform::Succeeded(hr) && host) {
    auto runtime = std::make_unique<SessionHostRuntime>(host);
    // The session takes ownership of the runtime in the next statement. This plain pointer is good
    // only while the service stays listed, so nothing may end the service before the last call
    // through started.
    SessionHostRuntime* started = runtime.get();
    session_->AddService(context_, std::move(runtime), program, command);
    std::string name, shownCommand;
    if (session_->GetServiceInfo(&name, &shownCommand) == S_OK)
      TracePrintf("Service program \"%s\" started by command \"%s\"\n", name.c_str(), shownCommand.c_str());
    else
      TracePrintf("INTERNAL: Cannot locate service program\n");
    auto text = [](const std::string& value) { return WidenBytes(value); };
    // Both texts are allocated for the call and freed after it, whatever the result.
    auto modify = [&](const std::string& key, const std::string& value) {
      platform::BSTR k = text(key), v = text(value);
      HRESULT result = started->Host()->ModifyEnvironmentVariable(k, v, 0);
      platform::SysFreeString(k);
      platform::SysFreeString(v);
      return result;
    };
    std::string key = "zephost";
    // The option replaces the default key. An empty key, or one that starts with an asterisk,
    // skips the call and leaves the host's own setting.
    if (std::string option; ReadZepStringOption("SERegistryKey", &option) == S_OK) key = Trimmed(option);
    if (!key.empty() && key[0] != '*') {
      platform::BSTR k = text(key);
      hr = started->Host()->put_DefaultRegistryKey(k);
      platform::SysFreeString(k);
      step = "DefaultRegistryKey";
    }
    // From here on a step runs only if the ones before it succeeded. step names the last call
    // attempted, so the error message can say which one failed.
    if (platform::Succeeded(hr)) {
      hr = started->Host()->BeginISAPISession(0, 0);
      step = "BeginISAPISession";
    }
    if (platform::Succeeded(hr)) {
      // A service must not start with an environment other than the page asked for.
      hr = modify("RUNPATH", list);
      // Stops at the first variable that fails. RUNPATH has been sent already, so a RUNPATH set by
      // the page itself is sent after it.
      for (auto it = environment_.begin(); platform::Succeeded(hr) && it != environment_.end(); ++it)
        hr = modify(it->first, it->second);
      step = "ModifyEnvironmentVariable";
    }
    if (platform::Succeeded(hr)) {
      // A failure here is only traced; the program is started all the same.
      HRESULT directory = modify("=SetCurrentDirectory", stencilDirectory_);
      if (platform::Succeeded(directory))
        TracePrintf("Default directory for service set to \"%s\"\n", stencilDirectory_.c_str());
      else
        TracePrintf("Service failed to set default directory to \"%s\"\n", stencilDirectory_.c_str());
      platform::BSTR c = text(command);
      hr = started->Host()->RunCommandAsync(c);
      platform::SysFreeString(c);
      step = "RunCommandAsync";
    }
  } else if (platform::Succeeded(hr)) {
    // Spawn reported success but gave no host; without this the code below would take that for a
    // started service.
    hr = platform::E_FAIL;
  }
  if (platform::Succeeded(hr)) return HTTP_SUCCESS;
  TracePrintf("Error! The {{StartService(%s)}} tag failed: responding with %s\n", parameter.c_str(),
              soapMode_ != 0 ? "SOAP fault" : "HTML error page");
  std::string message =
      FormatText("The service program could not be loaded: The error code is 0x%08X and the description is \"%s\"",
                 static_cast<unsigned>(hr), (step.empty() ? ErrorText(hr) : step + ": " + ErrorText(hr)).c_str());
  TracePrintf("%s\n", message.c_str());
  WriteErrorResponse(HtmlEscape(message, false, false), 0);
  // Has to follow WriteErrorResponse, which points output_ at page_, so that the trace block ends
  // up in the error page.
  PageTraceOutput(1, nullptr);
  CountService(-1);
  session_->EndService(true);
  return HTTP_S_FALSE;
}

// Sends the request document to the running program and adds its answer to the page. The posted
// form id must be the one the last page gave out; a repeated post is answered from the cache
// without troubling the program. The program is then asked in rounds until it answers, ends or
// fails. An answer is rendered as a small stencil, cached and counted. Without one the service is
// ended, and the page becomes a redirection to OnExit, a SOAP fault or an error page.
HTTP_CODE CZEPRequestHandler::XmlExchange(const std::string& block) {
  // A page may hold several exchange tags. Together with the posted id, the number tells their
  // cached answers apart.
  ++exchangeIndex_;
  ParameterPairs items = ReadParameterBlock(block);
  std::string onExit;
  for (const auto& [name, value] : items.pairs)
    if (strcasecmp(name.c_str(), "OnExit") == 0) onExit = value;
  if (!items.display.empty())
    TracePrintf("Processing {{XMLExchange(%s)}} tag\n", items.display.c_str());
  else
    TracePrintf("Processing {{XMLExchange}} tag\n");
  // True for the first exchange of a form post or plain request. An XML body was written during
  // validation, and further exchanges on the page reuse the document.
  if (!requestWritten_) {
    StringStream stream;
    XmlTextWriter writer(&stream);
    WriteRequestDocument(writer, context_, nullptr, formFields_);
    requestXml_ = std::move(stream.text);
    requestWritten_ = true;
  }
  // The rendering so far is given up. redirected_ keeps HandleRequest from putting it into page_
  // and SendResponse from writing a body.
  auto redirect = [&](const std::string& target) {
    headers_.emplace_back("Location", EncodeUrl(target));
    status_ = 302;
    page_.clear();
    redirected_ = true;
  };
  if (session_->GetRuntime() == nullptr) {
    if (soapMode_ != 0) {
      WriteSoapFault("Service is not running or has already terminated.");
      return HTTP_S_FALSE;
    }
    if (!onExit.empty()) {
      TracePrintf("@XMLExchange: No service, redirecting OnExit(%s) and discarding page output\n", onExit.c_str());
      redirect(onExit);
      return HTTP_S_FALSE;
    }
    WriteErrorResponse("The service program is not running or has already terminated.", 0);
    return HTTP_S_FALSE;
  }
  std::string posted;
  for (const auto& [name, value] : ParseFormText(context_->GetQueryString() ? context_->GetQueryString() : ""))
    if (name == "__xmlexch") posted = Trimmed(value);
  // The link on the out-of-sequence page below posts "$" to ask for the last page. Putting the
  // cached id in its place lets the cache lookup find that page's answer.
  if (!posted.empty() && posted[0] == '$') {
    std::string cached = session_->CachedFormId();
    TracePrintf("@XMLExchange: Posted form ID is sync request \"$\": replaced with ID \"%s\" from cache.\n",
                cached.c_str());
    posted = cached;
  }
  std::string previous = session_->PreviousFormId();
  bool fromCache = false;
  std::string response;
  // Also true when both are empty, as for a request without a form id in a session that expects
  // none.
  if (posted == previous) {
    TracePrintf("@XMLExchange: Checking posted form ID \"%s\" against expected postback ID \"%s\": OK!\n",
                posted.c_str(), previous.c_str());
    // The request is filed under the number its answer will get: with 4 responses counted so far
    // both are stored as 5, since the answer is counted before it is stored.
    if (session_->Trace().Options().exchFiles)
      session_->Trace().StoreExchangeBackup(requestXml_, false, static_cast<int>(session_->ResponseCount() + 1));
  } else {
    std::string next;
    if (session_->GetCachedResponse(posted.c_str(), static_cast<size_t>(exchangeIndex_), &response, &next) == S_OK) {
      TracePrintf("@XMLExchange: Checking posted form ID \"%s\" against expected postback ID \"%s\": no match, but "
                  "found ID \"%s\" in cache, responding from cache!\n",
                  posted.c_str(), previous.c_str(), posted.c_str());
      // The cached page contains forms with this id, so the session has to expect it again at the
      // next post.
      session_->SetFormId(next.c_str());
      fromCache = true;
    } else {
      TracePrintf("@XMLExchange: Checking posted form ID \"%s\" against expected postback ID \"%s\": Failed!\n",
                  posted.c_str(), previous.c_str());
      if (soapMode_ != 0) {
        WriteSoapFault("Service is not running or has already terminated.");
        return HTTP_S_FALSE;
      }
      std::string link = RequestUrl() + "?__xmlexch=$";
      // An empty expected id means there is no earlier page to return to, so the message speaks of
      // an ended session and offers no link.
      std::string message =
          previous.empty() ? std::string("The current session expired or was terminated.")
                           : FormatText("%s<br />Click <a href='%s'>here</a> to return to the last posted page.",
                                        "A sequenced form was unexpectedly posted out of sequence.",
                                        HtmlEscape(HtmlUrl(link), false, false).c_str());
      WriteErrorResponse(message, 0);
      return HTTP_S_FALSE;
    }
  }
  if (fromCache) {
    fromCache_ = true;
    *output_ += response;
    return HTTP_SUCCESS;
  }
  session_->LogExchange(0, context_, static_cast<int64_t>(requestXml_.size()));
  // 1 sends the request document. After a pending result it becomes 11, which asks for the answer
  // without sending the document again.
  int32_t function = 1;
  session_->RestartServiceTimer();
  HRESULT hr = S_OK;
  bool answered = false, terminated = false;
  for (int round = 0;; ++round) {
    std::string commandData;
    int32_t disposition = 0;
    ServiceRuntime* runtime = nullptr;
    {
      // End state, runtime and timer are looked at under the same lock as the exchange itself, so
      // they cannot change under a thread that takes it too. It is released between rounds.
      std::lock_guard lock(session_->ExchangeLock());
      runtime = session_->GetRuntime();
      int32_t state = 0;
      session_->GetEndState(&state);
      // The session's end state takes precedence over the request: an expired or completed session
      // sends its ending code even if the timer still runs.
      int32_t code = function;
      if (state == SessionEndState::kExpired) {
        code = ExchangeFunction::kSessionExpired;
      } else if (state == SessionEndState::kComplete) {
        code = ExchangeFunction::kSessionComplete;
      } else if (!runtime) {
        code = ExchangeFunction::kServiceTerminating;
      } else {
        int64_t length = 0, elapsed = 0;
        // Tested in each round, so a program that stays pending beyond its limit is told to end.
        if (!session_->IsServiceTimerRunning(&length, &elapsed)) {
          TracePrintf("@XMLExchange: Service timer expired (limit=%d secs, actual=%.2f secs), sending ServiceComplete "
                      "code to service!\n",
                      static_cast<int>(length / 1000), static_cast<double>(elapsed) / 1000.0);
          code = ExchangeFunction::kServiceTerminating;
        }
      }
      if (code < 0) session_->EndService(true);
      if (!runtime) {
        // Treated below like a program that ended by itself, which lets OnExit apply.
        hr = E_ABORT;
      } else {
        if (code == 1) TracePrintf("@XMLExchange: Sending exchange request to service\n");
        hr = runtime->Exchange(code, 5000, code == 1 ? &requestXml_ : nullptr, &response, &commandData, &disposition);
      }
    }
    if (hr == S_OK || hr == E_PENDING) {
      TraceServiceDisplay(runtime);
      // A disposition counts only with a finished answer.
      if (hr == E_PENDING) disposition = 0;
      if (disposition == 1) {
        TracePrintf("@XMLExchange: Processing {{StopService}} notification from service\n");
        session_->EndService(false);
      } else if (disposition == 2) {
        TracePrintf("@XMLExchange: Processing {{SessionComplete}} notification from service\n");
        // Like the SessionComplete tag this only sets the mark; the answer is still shown before
        // the session ends.
        sessionEndState_ = SessionEndState::kComplete;
      } else if (hr == S_OK) {
        TracePrintf("@XMLExchange: Received exchange response from service\n");
      }
      // Writes the trace file in each round, if it is switched on, so a long exchange can be
      // followed while it runs.
      PageTraceOutput(4, nullptr);
      if (!commandData.empty()) ParseCommandData(*this, commandData);
    }
    // At most 1000 repeats; a program still pending after that falls through to the failure
    // branch.
    if (hr == E_PENDING && round < 1000) {
      function = 11;
      continue;
    }
    if (hr == S_OK) {
      // The program's answer is a stencil of the few tags it may use; anything else it holds,
      // also what a user typed into a form, stays text.
      StencilLoad parsed = ParseStencilText(response, HandlerTags(), ResponseTags());
      if (parsed.stencil) {
        std::string rendered;
        std::string* saved = output_;
        // Tags inside the answer that append through output_ must write to this text and not to
        // the page around it. The old target is put back right after.
        output_ = &rendered;
        HTTP_CODE code = parsed.stencil->Render(*this, &rendered);
        output_ = saved;
        // If the answer does not parse or render, the raw text is used.
        if (code == HTTP_SUCCESS) response = std::move(rendered);
      }
      TracePrintf(formActionTargets_ > 0
                      ? "@XMLExchange: No {{FormActionTarget}} in this exchange, sequence checking remains enabled\n"
                      : "@XMLExchange: No {{FormActionTarget}} in this exchange, sequence checking suppressed\n");
      // Stored after rendering, so the cached text holds the form id this page gave out and can be
      // repeated as it is.
      session_->StoreCachedResponse(posted.c_str(), session_->CurrentFormId().c_str(),
                                    static_cast<size_t>(exchangeIndex_), response);
      session_->CountResponse();
      if (session_->Trace().Options().exchFiles)
        session_->Trace().StoreExchangeBackup(response, true, static_cast<int>(session_->ResponseCount()));
      session_->LogExchange(1, context_, static_cast<int64_t>(response.size()));
      answered = true;
      break;
    }
    if (hr == E_ABORT) {
      terminated = true;
      TraceServiceDisplay(runtime);
      TracePrintf("@XMLExchange: The application has terminated\n");
      break;
    }
    TraceServiceDisplay(runtime);
    TracePrintf("@XMLExchange: The service failed and returned %08lX: %s\n",
                static_cast<unsigned long>(static_cast<uint32_t>(hr)), ErrorText(hr).c_str());
    break;
  }
  // Covers an ended program, a failed call and too many pending rounds alike.
  if (!answered) session_->EndService(true);
  if (answered) {
    *output_ += response;
    return HTTP_SUCCESS;
  }
  if (terminated && !onExit.empty()) {
    // OnExit applies only after at least one answer. A program that ends in its very first
    // exchange shows the error page, so that a failed start is not hidden behind a redirection.
    if (session_->ResponseCount() != 0) {
      TracePrintf("@XMLExchange: Service terminated, redirecting OnExit(%s) and discarding page output\n",
                  onExit.c_str());
      redirect(onExit);
      return HTTP_S_FALSE;
    }
    TracePrintf("@XMLExchange: Service terminated, OnExit(%s) ignored (first {{XMLExchange}} after "
                "{{StartService}}), discarding page output\n",
                onExit.c_str());
  }
  std::string code = FormatText("%08lX", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  if (soapMode_ != 0) {
    WriteSoapFault("XMLExchange failed: the service program returned error \"" + code + "\", which is <i>\"" +
                   ErrorText(hr) + "\"</i>. The session has ended.");
    return HTTP_S_FALSE;
  }
  WriteErrorResponse("<strong>XMLExchange</strong> failed: the service program returned error \"" + code +
                         "\", which is <i>\"" + ErrorText(hr) + "\"</i>. The session has ended.",
                     0);
  return HTTP_S_FALSE;
}

// Runs after rendering and before SendResponse, because it still adds headers, cookies and trace
// output to the answer. It also needs session_, which HandleRequest releases right after.
void CZEPRequestHandler::EndOfPage() {
  if (sessionEndState_ == SessionEndState::kComplete && !sessionId_.empty()) {
    ClearSessionCookie(*this);
    // An empty sessionId_ marks the session as ended for the rest of the page. The old id is kept
    // aside for the trace block and the trace cookie's lifetime.
    endedSessionId_ = sessionId_;
    sessionId_.clear();
    TracePrintf("Session complete: attempting to clear the session cookie\n");
    if (session_) session_->SetEndState(SessionEndState::kComplete);
  }
  WriteTraceCookie();
  if (!sessionId_.empty() && sessions_) {
    platform::ComPtr<ISession> atl;
    if (sessions_->GetSession(sessionId_.c_str(), atl.Put()) == S_OK && atl)
      AddResponseHeader("X-ZEP-Inactivity-Timeout", std::to_string(InactivitySeconds()));
  }
  if (session_) {
    int32_t state = 0;
    session_->GetEndState(&state);
    ServiceRuntime* runtime = session_->GetRuntime();
    TraceServiceDisplay(runtime);
    TracePrintf("Page Rendering Complete: service program %s, session %s!\n",
                !runtime ? "not active" : state != 0 ? "terminating" : "remains active",
                sessionId_.empty() ? "destroyed" : "remains active");
    // The posted form ids: the next post must carry this page's id, unless it had no form.
    session_->DetachFormIds(formActionTargets_ > 0 || fromCache_);
  }
  // The options add up: 4 writes the trace file, 2 appends the block to the page and 1 renders it
  // at a tag. A redirection gets the file only, other answers 4 + 2 = 6.
  PageTraceOutput(status_ >= 300 && status_ <= 399 ? 4 : 6, &page_);
}

// The session's timeout in whole seconds, 600 for 600000 milliseconds, or INT_MAX if there is no
// session or no limit. After the session has ended the kept id is looked up.
int CZEPRequestHandler::InactivitySeconds() {
  const std::string& id = sessionId_.empty() ? endedSessionId_ : sessionId_;
  platform::ComPtr<ISession> atl;
  int timeout = INT_MAX;
  if (id.empty() || !sessions_ || sessions_->GetSession(id.c_str(), atl.Put()) != S_OK || !atl) return timeout;
  platform::ComPtr<IZEPSessionPointer> pointer;
  if (platform::Succeeded(atl->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid())) && pointer)
    pointer->GetTimeouts(&timeout, nullptr);
  return timeout == INT_MAX ? INT_MAX : timeout / 1000;
}

HTTP_CODE CZEPRequestHandler::TraceTag(const std::string& block) {
  if (!session_) return HTTP_SUCCESS;
  ParameterPairs parms = ReadParameterBlock(block);
  std::vector<std::pair<std::string, std::string>> items = parms.pairs;
  // These items come after the page's own, so they win where both set the same thing. A suffix
  // that does not parse is left out.
  if (const char* suffix = std::getenv("ZEP_TRACE_SUFFIX"); suffix && *suffix) {
    TracePrintf("Appending ZEP_TRACE_SUFFIX=%s environment variable to TRACE tag content\n", suffix);
    std::string more;
    if (ParseParameterList(suffix, &more) == HTTP_SUCCESS)
      for (auto& item : ReadParameterBlock(more).pairs) items.push_back(std::move(item));
  }
  TracePrintf("Processing {{Trace(%s)}} tag\n", parms.display.c_str());
  ApplyTraceCommands(session_->Trace(), items, nullptr, &traceCookie_);
  // The tag may just have named a cookie or query parameter, and it may have changed flags that
  // the browser's commands set. Reading them again lets the browser's choice of flags prevail.
  ProcessTraceParameters();
  return HTTP_SUCCESS;
}

void CZEPRequestHandler::ProcessTraceParameters() {
  if (!session_) return;
  TraceBuffer& settings = session_->Trace();
  std::string fromCookie, fromQuery;
  // Both texts are fetched before either is applied. The cookie's commands then come first, so the
  // query parameter wins where they differ.
  if (!settings.CookieName().empty()) {
    fromCookie = Cookie(settings.CookieName());
    if (!fromCookie.empty()) TracePrintf("Processing {{Trace(%s)}} cookie \n", fromCookie.c_str());
  }
  if (!settings.QueryParamName().empty()) {
    fromQuery = Trimmed(QueryParam(settings.QueryParamName()));
    if (!fromQuery.empty()) TracePrintf("Processing {{Trace(%s)}} query parameter\n", fromQuery.c_str());
  }
  // The browser's commands are read as text: an embedded expression in them is never evaluated.
  for (const auto& [value, source] : {std::pair{&fromCookie, "cookie"}, std::pair{&fromQuery, "query parameter"}}) {
    if (value->empty()) continue;
    std::string block;
    if (ParseParameterList(*value, &block) != HTTP_SUCCESS) continue;
    ApplyTraceCommands(settings, ReadParameterBlock(block).pairs, source, nullptr);
  }
}

// If both actions were asked for, removal wins. A warning takes the place of the cookie when no
// name is in effect.
void CZEPRequestHandler::WriteTraceCookie() {
  if (!traceCookie_.write && !traceCookie_.remove) return;
  std::string name = session_ ? session_->Trace().CookieName() : std::string();
  if (name.empty()) {
    TracePrintf("Warning: {{TRACE(NOCOOKIE)}} Cannot set/clear undefined cookie (no Cookie=name in effect)\n");
    return;
  }
  // A name that is not empty can only have come from the session, so session_ is set here.
  std::string path = session_->GetCookiePath();
  if (traceCookie_.remove) {
    WriteCookie(*this, name, "", path, 0);
    TracePrintf("Trace cookie \"%s\" deleted\n", name.c_str());
    return;
  }
  // The cookie lives as long as the session may wait for its next request.
  int seconds = InactivitySeconds();
  std::string value = session_->Trace().OptionsText();
  WriteCookie(*this, name, value, path, seconds == INT_MAX ? -1 : seconds);
  TracePrintf("Trace cookie \"%s\" written with %s\n", name.c_str(), value.c_str());
}

// The one exit for trace output; options says which kinds the caller wants, and the session's
// flags say which are enabled. A null target means the text now being built.
void CZEPRequestHandler::PageTraceOutput(int options, std::string* target) {
  if (!session_) {
    TracePrintf("Whoa! DumpTrace() called and no session available\n");
    return;
  }
  TraceBuffer& settings = session_->Trace();
  // Done before any test below, so the entries reach the session even when nothing is shown on
  // this call.
  settings.TakeEntries(trace_);
  std::string remote = Variable("REMOTE_ADDR");
  // The list names the clients that may see the trace; no list admits every client.
  if (settings.IsTraceAddressRefused(remote)) {
    TracePrintf("Trace output requested from restricted IP \"%s\": access denied\n", remote.c_str());
    return;
  }
  TraceOptions flags = settings.Options();
  if ((options & 4) && flags.file) settings.WriteTraceFile(true);
  // The block is HTML, so it is added only to HTML pages; behind an XML answer it would break the
  // document.
  bool page = (options & 2) && flags.page && StartsWithNoCase(contentType_, "text/html");
  bool tag = (options & 1) && flags.tag;
  if (!page && !tag) return;
  TraceBlockDetails details;
  details.sessionId = sessionId_.empty() ? endedSessionId_ : sessionId_;
  details.sessionPath = session_->GetCookiePath();
  details.isolated = session_->GetIsolated();
  details.method = Variable("REQUEST_METHOD");
  details.contentType = contentType_;
  details.startWallMs = startWallMs_;
  details.status = status_;
  details.cookies = ParseCookieHeader(Variable("HTTP_COOKIE"));
  std::string_view query = urlQuery_;
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  details.query = ParseFormText(query);
  details.form = formFields_;
  details.serverVariables = TraceServerVariables(context_);
  // Page and tag output keep separate positions, so showing entries at a tag does not take them
  // away from the page's block.
  std::vector<TraceEntry> entries = settings.EntriesSince(page ? &settings.PagePosition() : &settings.TagPosition());
  (target ? *target : *output_) += RenderTraceBlock(details, entries);
}

// Status, type and headers are set before the body. A redirection goes out without one. The result
// tells whether the response could be flushed.
bool CZEPRequestHandler::SendResponse() {
  HttpResponse response(context_);
  response.SetStatus(status_);
  response.SetContentType(contentType_);
  for (const auto& [name, value] : headers_) response.AddHeader(name, value);
  if (!redirected_) response.Write(page_);
  return response.Flush();
}

// Validates the request, finds or makes its session, renders the stencil and sends the page.
HTTP_CODE CZEPRequestHandler::HandleRequest(IHttpServerContext* context, IServiceProvider* provider) {
  // Both pointers are stored as they are, so the two objects must outlive the handling of the
  // request.
  context_ = context;
  provider_ = provider;
  HTTP_CODE code = ValidateAndExchange();
  if (code != HTTP_SUCCESS) {
    if (HttpStatusOf(code) != 0) status_ = HttpStatusOf(code);
    // Without a page the code goes back to the caller to answer. With one, the error page is sent
    // and the request counts as handled.
    if (page_.empty()) return code;
    return SendResponse() ? HTTP_SUCCESS : HTTP_FAIL;
  }
  std::string path = context->GetPathTranslated() ? context->GetPathTranslated() : "";
  size_t slash = path.find_last_of('/');
  // /srv/www/p.srf gives /srv/www, or "." if there is no slash. Run path entries are resolved
  // against it, and the service program gets it as its current directory.
  stencilDirectory_ = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  std::string root = context->ServerVariable("APPL_PHYSICAL_PATH");
  if (root.empty()) root = stencilDirectory_;
  TracePrintf("Page Rendering begins! (thread=%lX, obj=%08lX)\n", static_cast<unsigned long>(::gettid()),
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu));
  StencilLoad load = LoadStencil(path, root, HandlerTags());
  if (!load.stencil) {
    TracePrintf("Whoa! No stencil was loaded.\n");
    WriteErrorResponse("The page could not be loaded: " + HtmlEscape(load.error, false, false),
                       HttpStatusOf(load.code) ? HttpStatusOf(load.code) : 500);
  } else {
    std::string rendered;
    output_ = &rendered;
    HTTP_CODE rendering = load.stencil->Render(*this, &rendered);
    // rendered lives only in this block, so output_ has to point back at page_ before EndOfPage
    // uses it.
    output_ = &page_;
    // A tag that wrote an error answer or a redirection has put the page aside already.
    if (rendering == HTTP_SUCCESS || (rendering == HTTP_S_FALSE && page_.empty() && !redirected_)) {
      page_ = std::move(rendered);
    } else if (rendering != HTTP_S_FALSE) {
      // A real failure: its status, if it has one, goes on the general error page.
      if (HttpStatusOf(rendering) != 0) status_ = HttpStatusOf(rendering);
      WriteErrorResponse("", status_);
    }
  }
  // Also reached when no stencil was loaded, so the session's bookkeeping and the trace file are
  // not skipped.
  EndOfPage();
  // Gives up the reference before writing, so a slow client does not keep this handler holding the
  // session.
  session_ = platform::ComPtr<CZEPSessionObject>();
  return SendResponse() ? HTTP_SUCCESS : HTTP_FAIL;
}

}  // namespace zep::web
