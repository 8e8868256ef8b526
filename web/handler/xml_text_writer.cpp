/*
 * Turns single-byte text into XML markup and escaped strings, and passes the XML on to the
 * attached stream as it is made. The element, attribute and text methods build plain bytes and
 * hand them to Write, the one place that converts to UTF-16, so none of them depends on the output
 * encoding. WriteElement composes WriteAttribute and WriteText, with the level kept by Indent as
 * shared state. A failing stream call ends the operation and its code is returned; what went out
 * before it stays in the stream.
 */
#include "web/handler/xml_text_writer.h"

#include <cstdio>

#include "platform/code_pages.h"

namespace zep::web {

using platform::E_FAIL;
using platform::S_OK;

char32_t AnsiToCodePoint(unsigned char byte) { return platform::code_pages::AnsiToUnicode(byte); }

void AppendUtf16(char32_t codePoint, std::string* out) {
  auto unit = [out](uint32_t u) {
    *out += static_cast<char>(u & 0xFF);
    *out += static_cast<char>(u >> 8);
  };
  // Above U+FFFF a surrogate pair is needed: 0x1F600 leaves v = 0xF600, whose upper bits give
  // 0xD83D and whose lower ten give 0xDE00.
  if (codePoint >= 0x10000) {
    uint32_t v = codePoint - 0x10000;
    unit(0xD800 | (v >> 10));
    unit(0xDC00 | (v & 0x3FF));
  } else {
    unit(codePoint);
  }
}

HRESULT XmlTextWriter::Write(const char* text, ptrdiff_t length) {
  if (!text || !stream_) return E_FAIL;
  // A negative length measures up to the NUL; a length of 0 or more is taken as it is, so such
  // text needs no terminator.
  std::string_view bytes = length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(length));
  if (!utf16_) return stream_->Write(bytes.data(), bytes.size());
  std::string wide;
  wide.reserve(bytes.size() * 2);
  for (char c : bytes) AppendUtf16(AnsiToCodePoint(static_cast<unsigned char>(c)), &wide);
  return stream_->Write(wide.data(), wide.size());
}

HRESULT XmlTextWriter::WriteSpaced(std::string_view text) {
  if (text.empty()) return S_OK;
  char first = text[0];
  if (first != ' ' && !(first >= '\t' && first <= '\r'))
    if (HRESULT hr = Write(" ", 1); platform::Failed(hr)) return hr;
  return Write(text);
}

HRESULT XmlTextWriter::Indent(int delta) {
  // The level changes even without pretty printing, so calls with +1 and -1 stay balanced
  // whichever way the flag is set.
  indent_ += delta;
  if (!pretty_) return S_OK;
  for (int i = 0; i < indent_; ++i)
    if (HRESULT hr = Write("\t", 1); platform::Failed(hr)) return hr;
  return S_OK;
}

std::string EscapeAttribute(std::string_view value) {
  std::string out;
  for (char c : value) {
    char32_t code = AnsiToCodePoint(static_cast<unsigned char>(c));
    switch (code) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Line ends and tabs become references too, since an XML parser would turn them into
        // spaces in an attribute; a LF gives "&#x000A;".
        if (code < 32 || code > 126) {
          char ref[16];
          std::snprintf(ref, sizeof ref, "&#x%04X;", static_cast<unsigned>(code));
          out += ref;
        } else {
          out += static_cast<char>(code);
        }
    }
  }
  return out;
}

HRESULT XmlTextWriter::WriteAttribute(std::string_view name, std::string_view value) {
  std::string text = " ";
  text.append(name);
  text += "=\"";
  text += EscapeAttribute(value);
  text += '"';
  return Write(text);
}

HRESULT XmlTextWriter::WriteText(std::string_view text, bool check) {
  if (text.empty()) return S_OK;
  if (check) {
    bool bare = true;
    for (char c : text)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
        bare = false;
    if (bare) return Write(text);
  }
  std::string out = "<![CDATA[";
  size_t at = 0;
  // Resuming at end + 2 leaves the ">" for the next section: "a]]>b" becomes
  // "<![CDATA[a]]]]><![CDATA[>b]]>", which a parser joins to the old text.
  for (size_t end; (end = text.find("]]>", at)) != std::string_view::npos; at = end + 2) {
    out.append(text, at, end - at);
    out += "]]]]><![CDATA[";
  }
  out.append(text, at);
  out += "]]>";
  return Write(out);
}

HRESULT XmlTextWriter::WriteElement(std::string_view name, const std::string* text,
                                    std::initializer_list<Attribute> attributes) {
  std::string open = "<";
  open.append(name);
  if (HRESULT hr = Write(open); platform::Failed(hr)) return hr;
  for (const Attribute& attribute : attributes) {
    // A null name ends the list, so attributes after it are not written.
    if (!attribute.name) break;
    if (HRESULT hr = WriteAttribute(attribute.name, attribute.value ? attribute.value : ""); platform::Failed(hr))
      return hr;
  }
  if (!text) return Write("/>", 2);
  HRESULT hr = Write(">", 1);
  // When pretty printing, text with a LF is laid out one line per row, a level deeper, each in its
  // own CDATA section. Splitting at CR and LF alike makes CR LF yield an empty piece, which is
  // skipped just as blank lines are.
  if (pretty_ && text->find('\n') != std::string::npos) {
    ++indent_;
    size_t at = 0;
    while (platform::Succeeded(hr) && at < text->size()) {
      size_t end = text->find_first_of("\r\n", at);
      if (end == std::string::npos) end = text->size();
      if (end > at) {
        hr = LineEnd();
        if (platform::Succeeded(hr)) hr = Indent(0);
        if (platform::Succeeded(hr)) hr = WriteText(std::string_view(*text).substr(at, end - at), false);
      }
      at = end + 1;
    }
    if (platform::Succeeded(hr)) hr = LineEnd();
    if (platform::Succeeded(hr)) hr = Indent(-1);
  } else if (platform::Succeeded(hr)) {
    hr = WriteText(*text, false);
  }
  if (platform::Failed(hr)) return hr;
  std::string close = "</";
  close.append(name);
  close += '>';
  return Write(close);
}

HRESULT XmlTextWriter::WriteNamedElement(const std::function<bool(const char*, std::string*)>& serverVariable,
                                         std::string_view element, const char* name, const std::string* value) {
  std::string found;
  if (!value) {
    if (!serverVariable || !serverVariable(name, &found)) return S_OK;
    value = &found;
  }
  HRESULT hr = Indent(0);
  if (platform::Succeeded(hr)) hr = WriteElement(element, value, {{"name", name}});
  if (platform::Succeeded(hr)) hr = LineEnd();
  return hr;
}

std::string HtmlEscape(std::string_view text, bool convertLineEnds, bool dropTrailing) {
  std::string out;
  size_t heldBreaks = 0;
  for (char c : text) {
    // With both flags set, "a\n\nb\n" holds two breaks until "b" arrives and writes them, then
    // drops the last one.
    if (convertLineEnds && c == '\n') {
      ++heldBreaks;
      continue;
    }
    for (; heldBreaks; --heldBreaks) out += "<br />\n";
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  if (!dropTrailing)
    for (; heldBreaks; --heldBreaks) out += "<br />\n";
  return out;
}

}  // namespace zep::web
