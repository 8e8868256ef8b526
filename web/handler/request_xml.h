#pragma once
// The request XML document that carries each request to a service program: the posted XML
// body or the form fields, the cookies, the query parameters and the server variables; and
// the reading of posted bodies (forms, cookies, XML documents) that it rests on.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/handler/xml_text_writer.h"
#include "web/isapi/framework/interfaces.h"

namespace zep::web {

using NameValues = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x+y%21": names and values percent-decoded, "+" as a space; an escape that is not two
// hexadecimal digits stays as written.
NameValues ParseFormText(std::string_view text);
// The cookies of a Cookie header: "a=1; b=2".
NameValues ParseCookieHeader(std::string_view header);
// Whether the text may stand as an element name of the document: a letter or "_", then
// letters, digits, ".", "-" and "_".
bool IsXmlElementName(std::string_view name);
// The text as it may stand in the document: a byte sequence that is not UTF-8, and a control
// character other than TAB, LF and CR, each become U+FFFD.
std::string CleanXmlText(std::string_view text);

// The request namespace URI.
inline constexpr const char* kRequestNamespace = "http://www.velmora.invalid/2003/zep/request";

// The document into writer. With body (a normalised XML document without its declaration) it
// is the content and no declaration is written; otherwise the form fields are.
void WriteRequestDocument(XmlTextWriter& writer, IHttpServerContext* request, const std::string* body,
                          const NameValues& formFields);

// The server variables of the document's list for the trace page: a variable that exists with
// an empty value as two quotation marks, one that does not exist as an empty value; the
// credentials are not shown, nor the authorization lines of ALL_HTTP and ALL_RAW.
NameValues TraceServerVariables(IHttpServerContext* request);

// Parses a posted XML document (no network, no DTD, no external entities; a document type
// declaration is refused) and writes it out again as UTF-8. False, with the parser's reason,
// when it is not a well-formed document or is refused.
bool NormalizeXml(std::string_view bytes, std::string* text, std::string* error);

}  // namespace zep::web
