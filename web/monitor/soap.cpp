/*
 * Turns a SOAP request body into a checked call and turns results back into XML, both driven by a
 * service's method table. ParseSoapRequest parses the body, vets the tree, finds the method and
 * fills the call's values by parameter name. The method then reads and sets values in that same
 * map, and SoapResponse writes the out parameters from it, so the method pointer set by parsing
 * must still be valid by then. ServiceWsdl describes the same table, which keeps the published
 * contract in step with the wire format. Text bound for XML passes through XmlText, while names
 * from the table are written as they are.
 */
#include "web/monitor/soap.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zep::web::monitor {
namespace {

// Matching this namespace is what limits the service to SOAP 1.1, since SOAP 1.2 envelopes use
// another one.
constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
// The most elements a request may hold: a call has a few parameters.
constexpr int kElementLimit = 4096;

// Lets a unique_ptr own the libxml2 tree, so each early return of ParseSoapRequest frees it.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Compares the namespace's URI and not its prefix, because a client may choose any prefix. A null
// node gives false, so a missing root needs no check of its own; a null ns accepts any namespace.
bool Named(const xmlNode* node, const char* local, const char* ns) {
  if (!node || node->type != XML_ELEMENT_NODE) return false;
  if (std::strcmp(reinterpret_cast<const char*>(node->name), local) != 0) return false;
  if (!ns) return true;
  return node->ns && node->ns->href && std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0;
}

// Skips the whitespace and comments that formatted XML puts between elements. A null node gives
// null, so a missing Body and an empty one end the same way in the caller.
const xmlNode* FirstElement(const xmlNode* node) {
  for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE) return child;
  return nullptr;
}

// libxml2 returns an allocated copy of the text of the node and its descendants, which must go
// back through xmlFree once the string is built.
std::string Content(const xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

// A missing attribute and an empty one both come back as "". With a null ns only an attribute
// without a namespace matches, so a prefixed href is not taken for a plain one.
std::string Attribute(const xmlNode* node, const char* name, const char* ns) {
  xmlChar* value = ns ? xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(ns))
                      : xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Accepts a whole decimal number with blanks around it and sets *value only on success. errno is
// cleared first because the conversion functions set it on overflow but never reset it.
bool ParseNumber(const std::string& raw, SoapType type, int64_t* value) {
  std::string text = Trim(raw);
  if (text.empty() || text.size() > 24) return false;
  errno = 0;
  char* end = nullptr;
  if (type == SoapType::kUnsignedInt) {
    // strtoull accepts a minus sign and wraps the result, so "-1" has to be refused before the
    // conversion.
    if (text[0] == '-') return false;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // A character left at end means trailing text, as in "12a", or no digits at all, as in "+".
    if (errno || *end || v > UINT32_MAX) return false;
    *value = static_cast<int64_t>(v);
    return true;
  }
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end) return false;
  if (type == SoapType::kInt && (v < INT32_MIN || v > INT32_MAX)) {
    // Some clients write an HRESULT as its unsigned value.
    if (v < 0 || v > UINT32_MAX) return false;
    // For example 2147942405 (0x80070005) becomes -2147024891, the same 32 bits read as signed.
    v = static_cast<int32_t>(static_cast<uint32_t>(v));
  }
  *value = v;
  return true;
}

// The array type's name must match the complexType that ServiceWsdl declares. The return after the
// switch covers a value outside the enumeration.
const char* XsdType(SoapType type) {
  switch (type) {
    case SoapType::kString:
      return "xsd:string";
    case SoapType::kInt:
      return "xsd:int";
    case SoapType::kUnsignedInt:
      return "xsd:unsignedInt";
    case SoapType::kLong:
      return "xsd:long";
    case SoapType::kBase64:
      return "xsd:base64Binary";
    case SoapType::kStatArray:
      return "tns:ArrayOfTKV_stat";
  }
  return "xsd:string";
}

// Text as XML may carry it: valid UTF-8 (each bad byte becomes U+FFFD) without the controls
// XML forbids, escaped.
std::string XmlText(std::string_view text) {
  std::string out;
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size()) {
    unsigned char c = p[i];
    // The lead byte gives the sequence length: 0xE2 gives 3. A stray continuation byte or a byte
    // from 0xF8 up gives 0, which marks it as bad.
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The length test comes before the continuation bytes are read, so a sequence cut off at the
    // end of the text is refused without reading past it.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) valid = (p[i + k] & 0xC0) == 0x80;
    if (valid && length > 1) {
      // The mask keeps the lead byte's payload bits, 0x0F for three bytes. E2 82 AC thus gives 2,
      // then 0x82, then 0x20AC, the euro sign.
      uint32_t cp = c & (0x7F >> length);
      for (size_t k = 1; k < length; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
      // The smallest code point for each length, indexed by length. It refuses overlong forms such
      // as C0 80, which would decode to 0.
      static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // Surrogates, U+FFFE and U+FFFF are well-formed bit patterns but not characters XML 1.0
      // allows.
      valid = cp >= kMin[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
    }
    if (!valid || (length == 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      // A replaced item moves on by one byte only, so decoding picks up again at the next possible
      // lead byte. A forbidden control also has length 1.
      out += "\xEF\xBF\xBD";
      i += valid ? length : 1;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // A parser turns a literal carriage return into a line feed, so only a character reference
      // brings it through unchanged.
      case '\r':
        out += "&#13;";
        break;
      default:
        out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

// Counts the elements, refuses entity references and a nesting deeper than a call needs.
bool CheckTree(const xmlNode* node, int depth, int* elements, std::string* error) {
  // The root has depth 0, and the recursion runs even for an element without children, so 32
  // levels of elements pass and a 33rd is refused. This also bounds the recursion itself.
  if (depth > 32) {
    *error = "The request is nested too deeply";
    return false;
  }
  for (const xmlNode* n = node; n; n = n->next) {
    // The document is parsed without entity substitution, so a general reference would stay in the
    // tree as a node. The predefined ones such as &amp; are already plain text here.
    if (n->type == XML_ENTITY_REF_NODE || n->type == XML_ENTITY_NODE) {
      *error = "Entity references are not allowed";
      return false;
    }
    if (n->type != XML_ELEMENT_NODE) continue;
    // The counter is shared by the whole recursion, so the limit applies to the document and not
    // to one level.
    if (++*elements > kElementLimit) {
      *error = "The request holds too many elements";
      return false;
    }
    if (!CheckTree(n->children, depth + 1, elements, error)) return false;
    if (depth == 0) break;  // the root alone
  }
  return true;
}

// The order must match the values array in WriteStat, which pairs the two by index. ServiceWsdl
// declares its fields from this same list.
const char* const kStatFields[] = {"st_mode", "st_ino",   "st_dev",   "st_nlink", "st_uid",
                                   "st_gid",  "st_size",  "st_atime", "st_mtime", "st_ctime"};

void WriteStat(std::string& out, const TKV_stat& s) {
  const uint32_t values[] = {s.mode, s.ino, s.dev, s.nlink, s.uid, s.gid, s.size, s.atime, s.mtime, s.ctime};
  out += "<item xsi:type=\"tns:TKV_stat\">";
  for (size_t i = 0; i < 10; ++i)
    out += std::string("<") + kStatFields[i] + " xsi:type=\"xsd:unsignedInt\">" + std::to_string(values[i]) + "</" +
           kStatFields[i] + ">";
  out += "<st_name xsi:type=\"xsd:string\">" + XmlText(s.name) + "</st_name></item>";
}

// Leaves the Body open for the caller's content; kEnvelopeEnd closes it. The prefixes used in
// responses and faults are declared here, so a new prefix must be added here too.
const char* kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:tns=\"urn:ZepMonitorService\" SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<SOAP-ENV:Body>";
const char* kEnvelopeEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";

}  // namespace

// The match is case-sensitive. The result points into the service's own table, so the table must
// outlive any SoapCall that keeps it.
const SoapMethod* SoapService::Find(std::string_view name) const {
  for (const SoapMethod& m : methods)
    if (name == m.name) return &m;
  return nullptr;
}

// Finding an entry is not enough: Out creates one that is still absent until its present flag is
// set.
const SoapValue* SoapCall::In(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() || !it->second.present ? nullptr : &it->second;
}
// The pointer refers to the stored value, so a later SetText on the same name changes what it
// shows. The parameter's type is not checked.
const std::string* SoapCall::Text(const std::string& name) const {
  const SoapValue* v = In(name);
  return v ? &v->text : nullptr;
}
// An absent parameter reads as 0; a method that must tell it from a sent 0 has to use In.
int64_t SoapCall::Number(const std::string& name) const {
  const SoapValue* v = In(name);
  return v ? v->number : 0;
}

std::string XmlEscape(std::string_view text) { return XmlText(text); }

// Three bytes become four letters. The reserved size rounds up to whole groups: 4 bytes give (4 +
// 2) / 3 * 4 = 8 letters.
std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two letters and "==", two give three letters and "=". "M" becomes
  // "TQ==" and "Ma" becomes "TWE=".
  if (i < bytes.size()) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Skips blanks and line breaks, since encoders wrap long base64. On failure *bytes may hold the
// part decoded so far, so a caller must not use it.
bool Base64Decode(std::string_view text, std::string* bytes) {
  bytes->clear();
  uint32_t accumulator = 0;
  int bits = 0, padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ++padding;
      continue;
    } else
      return false;
    if (padding) return false;  // data after padding
    // Older bits may shift out at the top without harm: fewer than 8 are pending before each
    // letter, and only those and the new 6 are used.
    accumulator = accumulator << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<char>(accumulator >> bits & 0xFF));
    }
  }
  // Six bits left over mean a lone letter in the last group, which cannot make a byte, as in
  // "TWFua". Missing padding is accepted: "TWE" leaves 2 bits and passes.
  return padding <= 2 && bits < 6;
}

bool ParseSoapRequest(const SoapService& service, std::string_view body, SoapCall* call, std::string* error) {
  // Checked before parsing, which also ensures that the size fits the int that xmlReadMemory
  // takes.
  if (body.size() > kSoapBodyLimit) {
    *error = "The request is too large";
    return false;
  }
  // No network, no DTD loading, no entity substitution; a document with a DOCTYPE is refused.
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), "request.xml",
                                                     nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    *error = "The request is not well-formed XML";
    return false;
  }
  // libxml2 records a DOCTYPE as the internal subset, even when it declares nothing.
  if (doc->intSubset || doc->extSubset) {
    *error = "A document type declaration is not allowed";
    return false;
  }
  const xmlNode* envelope = xmlDocGetRootElement(doc.get());
  if (!Named(envelope, "Envelope", kEnvelopeNamespace)) {
    *error = "The request is not a SOAP 1.1 envelope";
    return false;
  }
  int elements = 0;
  // The tree is vetted before anything walks it further, so the lookups below work on a document
  // of bounded size and depth.
  if (!CheckTree(envelope, 0, &elements, error)) return false;
  const xmlNode* bodyNode = nullptr;
  for (const xmlNode* child = envelope->children; child; child = child->next)
    if (Named(child, "Body", kEnvelopeNamespace)) bodyNode = child;
  // The first element of the body is the call. Elements after it may be the targets of href
  // references.
  const xmlNode* request = FirstElement(bodyNode);
  if (!request) {
    *error = "The SOAP body holds no call";
    return false;
  }
  if (!request->ns || !request->ns->href ||
      std::strcmp(reinterpret_cast<const char*>(request->ns->href), kServiceNamespace) != 0) {
    *error = "The call is not in the namespace urn:ZepMonitorService";
    return false;
  }
  // The method is chosen by the element's name alone.
  const SoapMethod* method = service.Find(reinterpret_cast<const char*>(request->name));
  if (!method) {
    *error = std::string("The method ") + XmlText(reinterpret_cast<const char*>(request->name)) +
             " is not offered by " + service.name;
    return false;
  }
  call->method = method;
  call->values.clear();
  for (const xmlNode* child = request->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const SoapParam* param = nullptr;
    // Only in parameters match, so a client cannot preset a pure out value. The child's namespace
    // is not compared.
    for (const SoapParam& p : method->params)
      if (p.in && std::strcmp(p.name, reinterpret_cast<const char*>(child->name)) == 0) param = &p;
    if (!param) continue;  // an unknown element is ignored, as the encoding allows
    // A multi-reference value: the element with that id in the body.
    const xmlNode* value = child;
    // With href="#id1" the value is taken from the body's direct child whose id is "id1". Only one
    // step is followed: an href on that element is not resolved.
    if (std::string href = Attribute(child, "href", nullptr); !href.empty() && href[0] == '#') {
      value = nullptr;
      for (const xmlNode* n = bodyNode->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && Attribute(n, "id", nullptr) == href.substr(1)) value = n;
      if (!value) {
        *error = std::string("The reference of parameter ") + param->name + " names nothing";
        return false;
      }
    }
    std::string nil = Attribute(value, "nil", kInstanceNamespace);
    // No entry is made, so In later returns null, just as for a parameter that was not sent.
    if (nil == "true" || nil == "1") continue;
    // A repeated parameter reuses the same entry, so the later value replaces the earlier one.
    SoapValue& v = call->values[param->name];
    std::string text = Content(value);
    switch (param->type) {
      // Strings keep their blanks. An empty element is a present empty string, unlike nil.
      case SoapType::kString:
        v.text = std::move(text);
        break;
      case SoapType::kBase64:
        if (!Base64Decode(text, &v.text)) {
          *error = std::string("The value of parameter ") + param->name + " is not base64";
          return false;
        }
        break;
      case SoapType::kStatArray:
        break;
      default:
        if (!ParseNumber(text, param->type, &v.number)) {
          *error = std::string("The value of parameter ") + param->name + " is not a valid " + XsdType(param->type);
          return false;
        }
    }
    // Set only after the conversion succeeded.
    v.present = true;
  }
  return true;
}

// Needs call.method to be set. Out parameters are written in table order, whatever order the
// method set them in.
std::string SoapResponse(const SoapCall& call) {
  std::string out = kEnvelopeStart;
  std::string name = call.method->name;
  out += "<tns:" + name + "Response>";
  for (const SoapParam& p : call.method->params) {
    if (!p.out) continue;
    // A parameter that was never set falls back to an empty value: nil for a string, 0 for a
    // number, no bytes for base64. An in-out parameter the method left alone returns what the
    // client sent, because both directions share the map.
    auto it = call.values.find(p.name);
    const SoapValue empty;
    const SoapValue& v = it == call.values.end() ? empty : it->second;
    out += std::string("<") + p.name;
    switch (p.type) {
      case SoapType::kString:
        if (!v.present)
          out += " xsi:nil=\"true\"/>";
        else
          out += " xsi:type=\"xsd:string\">" + XmlText(v.text) + "</" + p.name + ">";
        // Both branches have already closed the element, so the common end tag below must be
        // skipped.
        continue;
      case SoapType::kBase64:
        out += " xsi:type=\"xsd:base64Binary\">" + Base64Encode(v.text);
        break;
      case SoapType::kStatArray: {
        out += " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"tns:TKV_stat[" + std::to_string(kStatArraySize) +
               "]\">";
        TKV_stat none;
        // The array has a fixed length on the wire: missing entries are filled with zeros and an
        // empty name, and entries past kStatArraySize are not written.
        for (size_t i = 0; i < kStatArraySize; ++i) WriteStat(out, i < v.stats.size() ? v.stats[i] : none);
        break;
      }
      case SoapType::kUnsignedInt:
        // The stored 64-bit number is cut to the declared width, so -1 goes out as 4294967295.
        out += std::string(" xsi:type=\"xsd:unsignedInt\">") + std::to_string(static_cast<uint32_t>(v.number));
        break;
      case SoapType::kInt:
        // An HRESULT stored as its unsigned value goes out negative here, as xsd:int requires.
        out += std::string(" xsi:type=\"xsd:int\">") + std::to_string(static_cast<int32_t>(v.number));
        break;
      case SoapType::kLong:
        out += std::string(" xsi:type=\"xsd:long\">") + std::to_string(v.number);
        break;
    }
    out += std::string("</") + p.name + ">";
  }
  out += "</tns:" + name + "Response>";
  out += kEnvelopeEnd;
  return out;
}

// The faultcode is a qualified name, so its prefix must be the one kEnvelopeStart declares.
std::string SoapFault(bool client, const std::string& text) {
  std::string out = kEnvelopeStart;
  out += "<SOAP-ENV:Fault><faultcode>SOAP-ENV:";
  out += client ? "Client" : "Server";
  out += "</faultcode><faultstring>" + XmlText(text) + "</faultstring></SOAP-ENV:Fault>";
  out += kEnvelopeEnd;
  return out;
}

// Builds an rpc/encoded description from the method table. The address is escaped here, so the
// caller passes it raw.
std::string ServiceWsdl(const SoapService& service, const std::string& address) {
  std::string name = service.name;
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<definitions name=\"" +
      name +
      "\" targetNamespace=\"urn:ZepMonitorService\" xmlns:tns=\"urn:ZepMonitorService\" "
      "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns=\"http://schemas.xmlsoap.org/wsdl/\">\n";
  // The stat types are declared only when some method uses them.
  bool stats = false;
  for (const SoapMethod& m : service.methods)
    for (const SoapParam& p : m.params) stats = stats || p.type == SoapType::kStatArray;
  out += "<types><xsd:schema targetNamespace=\"urn:ZepMonitorService\">"
         "<xsd:import namespace=\"http://schemas.xmlsoap.org/soap/encoding/\"/>"
         "<xsd:import namespace=\"http://schemas.xmlsoap.org/wsdl/\"/>";
  if (stats) {
    out += "<xsd:complexType name=\"TKV_stat\"><xsd:sequence>";
    for (const char* field : kStatFields)
      out += std::string("<xsd:element name=\"") + field + "\" type=\"xsd:unsignedInt\"/>";
    out += "<xsd:element name=\"st_name\" type=\"xsd:string\" nillable=\"true\"/></xsd:sequence></xsd:complexType>";
    out += "<xsd:complexType name=\"ArrayOfTKV_stat\"><xsd:complexContent><xsd:restriction base=\"SOAP-ENC:Array\">"
           "<xsd:attribute ref=\"SOAP-ENC:arrayType\" wsdl:arrayType=\"tns:TKV_stat[]\"/>"
           "</xsd:restriction></xsd:complexContent></xsd:complexType>";
  }
  out += "</xsd:schema></types>\n";
  for (const SoapMethod& m : service.methods) {
    // Pass 0 writes the request message from the in parameters, pass 1 the response from the out
    // parameters; an in-out parameter appears in both.
    for (int direction = 0; direction < 2; ++direction) {
      out += std::string("<message name=\"") + m.name + (direction ? "Response" : "Request") + "\">";
      for (const SoapParam& p : m.params)
        if (direction ? p.out : p.in)
          out += std::string("<part name=\"") + p.name + "\" type=\"" + XsdType(p.type) + "\"/>";
      out += "</message>\n";
    }
  }
  out += "<portType name=\"" + name + "Soap\">";
  for (const SoapMethod& m : service.methods) {
    std::string order;
    // Lists in and out parameters together in table order, so a client generator can rebuild the
    // method's signature.
    for (const SoapParam& p : m.params) order += (order.empty() ? "" : " ") + std::string(p.name);
    out += std::string("<operation name=\"") + m.name + "\" parameterOrder=\"" + order + "\"><input message=\"tns:" +
           m.name + "Request\"/><output message=\"tns:" + m.name + "Response\"/></operation>";
  }
  out += "</portType>\n<binding name=\"" + name + "Soap\" type=\"tns:" + name +
         "Soap\"><soap:binding style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>";
  // Input and output share this body element. Its namespace is the one ParseSoapRequest demands of
  // the call element, so the two must change together.
  const std::string body =
      "<soap:body use=\"encoded\" namespace=\"urn:ZepMonitorService\" "
      "encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"/>";
  for (const SoapMethod& m : service.methods)
    out += std::string("<operation name=\"") + m.name + "\"><soap:operation soapAction=\"#" + m.name +
           "\" style=\"rpc\"/><input>" + body + "</input><output>" + body + "</output></operation>";
  out += "</binding>\n<service name=\"" + name + "\"><port name=\"" + name + "Soap\" binding=\"tns:" + name +
         "Soap\"><soap:address location=\"" + XmlText(address) + "\"/></port></service>\n</definitions>\n";
  return out;
}

}  // namespace zep::web::monitor
