/*
 * Builds the XML text that hands a web request to a service program, and reads posted bodies into
 * the pieces it is built from. Form, query and cookie text is split into ordered name and value
 * pairs, whose values pass through a UTF-8 cleaner before the writer puts them out section by
 * section. A posted XML body goes another way: libxml2 parses it and writes it out again, and the
 * result takes the place of the form fields. One table of variable names drives both the request
 * document and the trace list. Apart from libxml2's own settings, nothing is kept between calls.
 */
#include "web/handler/request_xml.h"

#include "web/handler/handler_utilities.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cerrno>
#include <mutex>

namespace zep::web {

namespace {

// Gives 0 to 15 for a digit in either case and -1 for other characters; FormDecode relies on the
// negative value to tell a broken escape from a real one.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so decoded text is not decoded again: "%2541" becomes "%41", not "A". The
// bounds test needs both digits inside the text, so a trailing "%4" is copied as it stands.
std::string FormDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Both walks over this table keep its order. A name added here appears in the request document and
// in the trace list, unless IsCredential holds it back.
const char* const kServerVariables[] = {
    "ALL_HTTP", "ALL_RAW", "APP_POOL_ID", "APPL_MD_PATH", "APPL_PHYSICAL_PATH", "AUTH_PASSWORD", "AUTH_TYPE",
    "AUTH_USER", "CERT_COOKIE", "CERT_FLAGS", "CERT_ISSUER", "CERT_KEYSIZE", "CERT_SECRETKEYSIZE",
    "CERT_SERIALNUMBER", "CERT_SERVER_ISSUER", "CERT_SERVER_SUBJECT", "CERT_SUBJECT", "CONTENT_LENGTH",
    "CONTENT_TYPE", "GATEWAY_INTERFACE", "HTTP_ACCEPT", "HTTP_ACCEPT_CHARSET", "HTTP_ACCEPT_ENCODING",
    "HTTP_ACCEPT_LANGUAGE", "HTTP_AUTHORIZATION", "HTTP_CACHE_CONTROL", "HTTP_CONNECTION", "HTTP_CONTENT_LENGTH",
    "HTTP_CONTENT_TYPE", "HTTP_COOKIE", "HTTP_DATE", "HTTP_EXPECT", "HTTP_FROM", "HTTP_HOST", "HTTP_IF_MATCH",
    "HTTP_IF_MODIFIED_SINCE", "HTTP_IF_NONE_MATCH", "HTTP_IF_RANGE", "HTTP_IF_UNMODIFIED_SINCE",
    "HTTP_MAX_FORWARDS", "HTTP_PRAGMA", "HTTP_PROXY_AUTHORIZATION", "HTTP_RANGE", "HTTP_REFERER", "HTTP_TE",
    "HTTP_TRAILER", "HTTP_TRANSFER_ENCODING", "HTTP_UPGRADE", "HTTP_URL", "HTTP_USER_AGENT", "HTTP_VERSION",
    "HTTP_VIA", "HTTP_WARNING", "HTTPS", "HTTPS_KEYSIZE", "HTTPS_SECRETKEYSIZE", "HTTPS_SERVER_ISSUER",
    "HTTPS_SERVER_SUBJECT", "INSTANCE_ID", "INSTANCE_META_PATH", "LOCAL_ADDR", "LOGON_USER", "PATH_INFO",
    "PATH_TRANSLATED", "QUERY_STRING", "REMOTE_ADDR", "REMOTE_HOST", "REMOTE_PORT", "REMOTE_USER",
    "REQUEST_METHOD", "SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT", "SERVER_PORT_SECURE", "SERVER_PROTOCOL",
    "SERVER_SOFTWARE", "UNMAPPED_REMOTE_USER", "URL",
};

// Matches whole names exactly, in the upper case of kServerVariables. The document leaves these
// variables out, while the trace list keeps their names with an empty value.
bool IsCredential(std::string_view name) {
  return name == "AUTH_PASSWORD" || name == "HTTP_AUTHORIZATION" || name == "HTTP_PROXY_AUTHORIZATION";
}

// Whether the web server supplies the variable (an empty value counts).
bool ServerSupplies(IHttpServerContext* request, const char* name, std::string* value) {
  *value = request->ServerVariable(name);
  // An empty text may mean either an empty variable or a missing one, so only then is the variable
  // asked for again, with a one-byte buffer, and the return value decides.
  if (!value->empty()) return true;
  char probe[1];
  uint32_t size = sizeof probe;
  return request->GetServerVariable(name, probe, &size);
}

// No loader reaches a file or the network: every external entity and DTD is refused.
xmlParserInputPtr RefuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Takes the place of libxml2's default handler, which prints to stderr; NormalizeXml reads the
// reason from the parser context instead.
void IgnoreParserMessages(void*, const char*, ...) {}

}  // namespace

// Splits at "&" and at the first "=" before decoding, so an escaped separator stays part of its
// value: "a=1%262&&b" gives a with "1&2" and b with an empty value. Empty items are dropped;
// repeated names are all kept, in order.
NameValues ParseFormText(std::string_view text) {
  NameValues pairs;
  while (!text.empty()) {
    size_t end = text.find('&');
    std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    pairs.emplace_back(FormDecode(item.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : FormDecode(item.substr(eq + 1)));
  }
  return pairs;
}

// Works like ParseFormText but splits at ";", trims blanks around each item and decodes nothing,
// so "a=x%20y; b" gives a with "x%20y" and b with an empty value. Later "=" signs stay in the
// value.
NameValues ParseCookieHeader(std::string_view header) {
  NameValues pairs;
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view item = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    pairs.emplace_back(std::string(item.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : std::string(item.substr(eq + 1)));
  }
  return pairs;
}

// Only ASCII letters count, and a colon is refused, so an accepted name cannot carry a namespace
// prefix such as "zep:".
bool IsXmlElementName(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name.front())) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
  return true;
}

std::string CleanXmlText(std::string_view text) {
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        out += kReplacement;
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte fixes the length. C0 and C1 could only start overlong two-byte forms and F5
    // upward lies past U+10FFFF, so they get length 0, as does a stray continuation byte.
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool valid = length != 0 && i + length <= text.size();
    // Keeps the lead byte's payload bits; each continuation byte then adds six. For E2 82 AC the
    // value goes 0x2, 0x82, 0x20AC, the euro sign.
    char32_t point = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      point = point << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates, values past U+10FFFF and the two non-characters XML excludes.
    if (valid && ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
                  (point >= 0xD800 && point <= 0xDFFF) || point == 0xFFFE || point == 0xFFFF))
      valid = false;
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Only one byte is skipped, so reading resumes right behind the bad lead byte: C3 followed
      // by "A" yields U+FFFD and then "A", and the letter is not lost.
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

// The body goes out unescaped, so it must already be well-formed markup such as NormalizeXml
// produces, less the declaration, which XML permits only at the very start of a document.
void WriteRequestDocument(XmlTextWriter& writer, IHttpServerContext* request, const std::string* body,
                          const NameValues& formFields) {
  if (!body) writer.Write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  writer.Write("<zep:request");
  writer.WriteAttribute("xmlns:zep", kRequestNamespace);
  writer.Write(">");
  writer.Write("<zep:content>");
  if (body) {
    writer.Write(*body);
  } else {
    // A form field's name becomes the element name itself, whereas cookies, query parameters and
    // server variables have a fixed element and carry their name in an attribute.
    for (const auto& [name, value] : formFields) {
      std::string text = CleanXmlText(value);
      writer.WriteElement(name, &text);
    }
  }
  writer.Write("</zep:content><zep:cookies>");
  for (const auto& [name, value] : ParseCookieHeader(request->ServerVariable("HTTP_COOKIE"))) {
    std::string text = CleanXmlText(value);
    writer.WriteElement("zep:cookie", &text, {{"name", name.c_str()}});
  }
  writer.Write("</zep:cookies><zep:query-params>");
  const char* query = request->GetQueryString();
  for (const auto& [name, value] : ParseFormText(query ? query : "")) {
    std::string text = CleanXmlText(value);
    writer.WriteElement("zep:query-param", &text, {{"name", name.c_str()}});
  }
  writer.Write("</zep:query-params><zep:server-variables>");
  for (const char* name : kServerVariables) {
    std::string value;
    // Variables the server does not supply are left out, but one that exists with an empty value
    // still gets its element.
    if (IsCredential(name) || !ServerSupplies(request, name, &value)) continue;
    std::string text = CleanXmlText(value);
    writer.WriteElement("zep:server-variable", &text, {{"name", name}});
  }
  writer.Write("</zep:server-variables></zep:request>");
}

NameValues TraceServerVariables(IHttpServerContext* request) {
  NameValues variables;
  for (const char* name : kServerVariables) {
    std::string value;
    bool exists = ServerSupplies(request, name, &value);
    // The credential test comes first, so a credential that is present looks the same in the list
    // as one that is absent.
    if (IsCredential(name)) {
      value.clear();
    } else if (exists && value.empty()) {
      value = "\"\"";
    } else if (std::string_view(name) == "ALL_HTTP" || std::string_view(name) == "ALL_RAW") {
      // These two variables hold all request headers as text, one per line, so the authorization
      // lines are cut out singly. Each line keeps its line feed, and a last line without one runs
      // to the end of the value.
      std::string kept;
      for (size_t at = 0; at < value.size();) {
        size_t end = value.find('\n', at);
        end = end == std::string::npos ? value.size() : end + 1;
        std::string_view line = std::string_view(value).substr(at, end - at);
        if (!StartsWithNoCase(line, "HTTP_AUTHORIZATION:") && !StartsWithNoCase(line, "Authorization:") &&
            !StartsWithNoCase(line, "HTTP_PROXY_AUTHORIZATION:") && !StartsWithNoCase(line, "Proxy-Authorization:"))
          kept.append(line);
        at = end;
      }
      value = std::move(kept);
    }
    variables.emplace_back(name, std::move(value));
  }
  return variables;
}

bool NormalizeXml(std::string_view bytes, std::string* text, std::string* error) {
  // The limit, 16777216 bytes, also keeps the size within the int that libxml2 takes.
  constexpr size_t kLimit = 16u << 20;
  if (bytes.size() > kLimit) {
    *error = "the document is larger than 16 MiB";
    return false;
  }
  static std::once_flag once;
  // The entity loader is a process-wide libxml2 setting, so it is installed once, before the first
  // parse made here.
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternal);
  });
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) {
    *error = "out of memory";
    return false;
  }
  // Set on each call because libxml2 keeps this handler per thread in threaded builds; inside the
  // call_once only one thread would get it.
  xmlSetGenericErrorFunc(nullptr, IgnoreParserMessages);
  xmlDocPtr doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  bool ok = doc != nullptr && context->wellFormed;
  if (!ok) {
    // The error record belongs to the parser context, so its message is copied out before the
    // context is freed below.
    const xmlError* last = xmlCtxtGetLastError(context);
    *error = last && last->message ? last->message : "the document is not well-formed";
    while (!error->empty() && error->back() == '\n') error->pop_back();
  } else if (doc->intSubset || doc->extSubset) {
    // A document with a type declaration can be well-formed, so it is turned down here, after the
    // parse, by the subset it leaves in the tree.
    ok = false;
    *error = "a document type declaration is not accepted";
  }
  if (ok) {
    xmlChar* out = nullptr;
    int size = 0;
    // The output starts with an XML declaration, which has to come off before the text can serve
    // as the body of WriteRequestDocument. The buffer is libxml2's and goes back through xmlFree.
    xmlDocDumpMemoryEnc(doc, &out, &size, "UTF-8");
    if (out) {
      text->assign(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
      xmlFree(out);
    } else {
      ok = false;
      *error = "the document cannot be written out";
    }
  }
  // The tree is the caller's and is not freed with the context, so both are released, on failure
  // as well. On failure text is left as it was.
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(context);
  return ok;
}

}  // namespace zep::web
