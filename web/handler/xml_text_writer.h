#pragma once
// The text writer of the request XML document, the trace page and the trace tables: bytes to
// an output stream, optionally as UTF-16, with optional indentation, attribute escaping and
// CDATA sections for element text. And the HTML escape of trace texts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace zep::web {

using platform::HRESULT;

// A sequential output stream.
class TextStream {
 public:
  virtual ~TextStream() = default;
  virtual HRESULT Write(const void* data, size_t size) = 0;
};

// A stream over a text buffer.
class StringStream final : public TextStream {
 public:
  HRESULT Write(const void* data, size_t size) override {
    text.append(static_cast<const char*>(data), size);
    return platform::S_OK;
  }
  std::string text;
};

// The characters of single-byte text of the ANSI code page (Windows-1252), as Unicode code
// points; the five bytes that code page leaves out stand for themselves.
char32_t AnsiToCodePoint(unsigned char byte);
// The code point as UTF-16 code units appended to out (little-endian bytes).
void AppendUtf16(char32_t codePoint, std::string* out);

class XmlTextWriter {
 public:
  explicit XmlTextWriter(TextStream* stream = nullptr) : stream_(stream) {}
  void Attach(TextStream* stream) { stream_ = stream; }
  void SetUtf16(bool utf16) { utf16_ = utf16; }
  void SetPrettyPrint(bool pretty) { pretty_ = pretty; }
  int IndentLevel() const { return indent_; }

  // E_FAIL without text or stream; length -1 for a NUL-terminated text.
  HRESULT Write(const char* text, ptrdiff_t length = -1);
  HRESULT Write(std::string_view text) { return Write(text.data(), static_cast<ptrdiff_t>(text.size())); }
  // One space first unless the text starts with white space; nothing for an empty text.
  HRESULT WriteSpaced(std::string_view text);
  // Changes the level by delta and, when pretty printing, writes a TAB per level.
  HRESULT Indent(int delta);
  HRESULT WriteAttribute(std::string_view name, std::string_view value);
  // With check, a text of letters, digits, "-" and "_" goes out bare; any other non-empty
  // text inside CDATA, a "]]>" in it split across two sections.
  HRESULT WriteText(std::string_view text, bool check);
  struct Attribute {
    const char* name;
    const char* value;  // null: written empty
  };
  // text null: a self-closing element.
  HRESULT WriteElement(std::string_view name, const std::string* text,
                       std::initializer_list<Attribute> attributes = {});
  // The element <element name="NAME">VALUE</element> at the current indentation, with value
  // or else the request's server variable of that name; nothing when neither exists.
  HRESULT WriteNamedElement(const std::function<bool(const char*, std::string*)>& serverVariable,
                            std::string_view element, const char* name, const std::string* value);

 private:
  HRESULT LineEnd() { return pretty_ ? Write("\n", 1) : platform::S_OK; }

  TextStream* stream_;
  bool utf16_ = false;
  bool pretty_ = false;
  int indent_ = 0;
};

// Attribute escaping: & < > " ' as entities, every character below 32 or above 126 as
// "&#xHHHH;" of its code point.
std::string EscapeAttribute(std::string_view value);

// & < > as entities; with convertLineEnds each LF becomes "<br />" and a LF, held back until
// another character follows, so that trailing line ends are dropped when dropTrailing is set.
std::string HtmlEscape(std::string_view text, bool convertLineEnds, bool dropTrailing);

}  // namespace zep::web
