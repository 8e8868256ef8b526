/*
 * Evaluates a parameter block as a small pipeline: the first pair names a subject, and the pairs
 * after it pick a source or transform the text, strictly from left to right. ExpandEmbeddedValues
 * replaces embedded expressions in a block and returns a rebuilt block; RenderValueTag reads a
 * block, runs one Evaluation over it and appends the text to the page. Two flags travel with the
 * text, one for request content and one for a finished HTML encoding, and together they decide
 * whether RenderValueTag encodes it. A MATCH turns the result into a condition and ends the run;
 * an exception ends it too, with a traced warning.
 */
#include "web/handler/value_tag.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>

#include "web/handler/handler_utilities.h"
#include "web/handler/request_handler.h"
#include "web/handler/stencil.h"
#include "web/handler/trace_buffer.h"

namespace zep::web {

namespace {

// kLiteral has no keyword; Subject sets it for a quoted subject.
enum class Source { kServer, kConfig, kCookie, kEnv, kForm, kQueryParam, kPage, kLiteral };

// When source is false the name is a transformation and from is just a filler that Item does not
// read.
struct Keyword {
  const char* name;
  bool source;
  Source from;
};

// A transformation listed here also needs its own branch in Item, since a name without one ends up
// in Substitute.
const Keyword kKeywords[] = {
    {"SERVER", true, Source::kServer},   {"CONFIG", true, Source::kConfig}, {"COOKIE", true, Source::kCookie},
    {"ENV", true, Source::kEnv},         {"FORM", true, Source::kForm},     {"QUERYPARAM", true, Source::kQueryParam},
    {"QP", true, Source::kQueryParam},   {"PAGE", true, Source::kPage},     {"GETSCHEME", false, {}},
    {"GETHOST", false, {}},              {"GETDIR", false, {}},             {"GETNAME", false, {}},
    {"GETPATH", false, {}},              {"GETQUERYSTRING", false, {}},     {"TOUPPER", false, {}},
    {"TOLOWER", false, {}},              {"URLDECODE", false, {}},          {"URLENCODE", false, {}},
    {"HTMLDECODE", false, {}},           {"HTMLENCODE", false, {}},         {"MAKEABS", false, {}},
    {"SETREQUESTURL", false, {}},        {"MATCH", false, {}},              {"SUBSTITUTE", false, {}},
    {"SUB", false, {}},                  {"DEFAULT", false, {}},
};

const Keyword* FindKeyword(const std::string& name) {
  for (const Keyword& k : kKeywords)
    if (strcasecmp(k.name, name.c_str()) == 0) return &k;
  return nullptr;
}

bool Is(const std::string& name, const char* word) { return strcasecmp(name.c_str(), word) == 0; }

// "12.08." and the date the handler library was linked, made once.
const std::string& VersionText() {
  // The static initializer runs once, also with several threads. dladdr finds the library file
  // holding EvaluateValue, and that file's modification time in UTC becomes the date; if a step
  // fails, 1970/01/01 stays.
  static const std::string version = [] {
    std::string date = "1970/01/01";
    Dl_info info{};
    struct stat st{};
    if (::dladdr(reinterpret_cast<void*>(&EvaluateValue), &info) && info.dli_fname &&
        ::stat(info.dli_fname, &st) == 0) {
      struct tm parts{};
      char text[16];
      if (::gmtime_r(&st.st_mtime, &parts) && std::strftime(text, sizeof text, "%Y/%m/%d", &parts)) date = text;
    }
    return "12.08." + date;
  }();
  return version;
}

// The search resumes behind the inserted text, so a replacement containing the search text is not
// replaced again. The search text must not be empty: it would match at each position and the loop
// would not end.
std::string ReplaceAll(std::string text, std::string_view find, std::string_view by) {
  for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + by.size()))
    text.replace(at, find.size(), by);
  return text;
}

// One pass, so "%2541" gives "%41" and not "A". A "%" without two hexadecimal digits behind it
// stays as it is, and so does "+".
std::string UrlDecode(const std::string& text) {
  auto hex = [](char c) {
    return IsDigitChar(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The URL escaping of the platform, "%" escaped as well: controls, spaces, bytes above 0x7E
// and the characters unsafe in a URL.
std::string UrlEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for bytes from 0x80 up:
  // 0xE9 becomes "%E9". Separators such as "/", "?", "&" and "=" pass unchanged.
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"#%<>[\\]^`{|}", c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Serves one evaluation: the members collect state during Run and are not reset, so each block
// needs a new object.
class Evaluation {
 public:
  // The delimiters are used in trace texts, and Run also compares open_ with "{%" to tell the two
  // modes apart.
  Evaluation(ValueSources& sources, bool embedded)
      : sources_(sources), open_(embedded ? "{%" : "{{Value("), close_(embedded ? "%}" : ")}}") {}

  ValueResult Run(const ParameterPairs& items) {
    const auto& pairs = items.pairs;
    subject_ = pairs.empty() ? std::string() : pairs[0].first;
    TracePrintf(open_ == "{%" ? "Evaluating %s%s%s parameter\n" : "Processing %s%s%s tag\n", open_.c_str(),
                subject_.c_str(), close_.c_str());
    try {
      if (!pairs.empty()) Subject(pairs[0].second);
      // The condition is tested before each item, so whatever follows a MATCH is not applied.
      for (size_t i = 1; i < pairs.size() && !result_.condition; ++i) Item(i, pairs[i].first, pairs[i].second);
    } catch (const CKVException& e) {
      // Items after the failing one are skipped, but the text reached so far stays in the result:
      // an unknown name after TOUPPER still leaves the upper-case text.
      TracePrintf("Warning in %s%s%s: %s\n", open_.c_str(), subject_.c_str(), close_.c_str(), e.what());
      result_.code = HTTP_S_FALSE;
    }
    return result_;
  }

 private:
  void Subject(const std::string& value) {
    if (!subject_.empty() && (subject_[0] == '\'' || subject_[0] == '"')) {
      source_ = Source::kLiteral;
      // The outer characters go first, then doubled quotes collapse: 'It''s' becomes It's. The
      // size test covers a subject that is a lone quote, which gives empty text.
      std::string text = subject_.substr(1, subject_.size() >= 2 ? subject_.size() - 2 : 0);
      result_.value = ReplaceAll(text, std::string(2, subject_[0]), std::string(1, subject_[0]));
      if (!value.empty())
        TracePrintf("The %s%s=%s%s literal cannot have a value; the value was ignored\n", open_.c_str(),
                    subject_.c_str(), value.c_str(), close_.c_str());
      return;
    }
    if (!subject_.empty() && subject_[0] == '@') {
      // The name and value were split as a pair and are joined again for the parser. The pointer
      // at refers into text, which therefore has to outlive the call.
      std::string text = value.empty() ? subject_ : subject_ + "=" + value;
      const char* at = text.c_str();
      ValueVariable variable;
      ParseVariableInitializer(at, &variable);
      // Item checks this mark: such a subject goes with PAGE only, and PAGE goes with no other
      // subject.
      variable_ = true;
      return;
    }
    if (!value.empty())
      TracePrintf("The %s%s=%s%s variable cannot have a value; the value was ignored\n", open_.c_str(),
                  subject_.c_str(), value.c_str(), close_.c_str());
    // The server variable is read at once as the default; a source keyword in the next item
    // overwrites it in Select.
    result_.value = sources_.Variable(subject_);
    result_.outside = true;
  }

  void Item(size_t index, const std::string& name, const std::string& parameter) {
    const Keyword* keyword = FindKeyword(name);
    if (!keyword) throw CKVException(FormatText("\"%s\" is an unrecognized VALUE parameter (ignored)\n", name.c_str()));
    if (keyword->source) {
      // A source counts only directly behind the subject, at index 1, because later items work on
      // text already read. An empty chosenName_ means the default from Subject is in force, hence
      // "SERVER" in the message.
      if (index != 1 || sourceChosen_)
        throw CKVException(FormatText("Source \"%s\" already selected: new source setting \"%s\" ignored",
                                      chosenName_.empty() ? "SERVER" : chosenName_.c_str(), name.c_str()));
      sourceChosen_ = true;
      chosenName_ = keyword->name;
      if (keyword->from != Source::kPage && variable_)
        throw CKVException("Variables can only be specified with the PAGE source");
      if (keyword->from == Source::kPage && !variable_)
        throw CKVException("PAGE can only be specified with variable names");
      // A literal keeps its own text: the source keyword after it is accepted without effect.
      if (source_ != Source::kLiteral) Select(keyword->from);
      return;
    }
    // Each transformation edits this text in place, so the next item sees the outcome of the one
    // before.
    std::string& v = result_.value;
    // Only HTML-encoding makes the text safe in the page; a decoding or a substitution undoes it.
    if (Is(name, "URLDECODE") || Is(name, "HTMLDECODE") || Is(name, "SUBSTITUTE") || Is(name, "SUB"))
      encoded_ = false;
    if (Is(name, "GETSCHEME") || Is(name, "GETHOST") || Is(name, "GETDIR") || Is(name, "GETNAME") ||
        Is(name, "GETPATH") || Is(name, "GETQUERYSTRING")) {
      UrlParts url = SplitUrl(v);
      // Text without a scheme has no parts to give, so all six options turn it into empty text.
      if (!url.hasScheme) {
        v.clear();
      } else if (Is(name, "GETSCHEME")) {
        v = url.scheme;
      } else if (Is(name, "GETHOST")) {
        // Drops user information before "@"; without one, find returns npos, and npos + 1 wraps to
        // 0, which keeps the whole authority.
        std::string host = url.authority.substr(url.authority.find('@') + 1);
        // Cuts the port at the last colon unless the host ends in "]", where the colons belong to
        // an IPv6 address: "[::1]:80" gives "[::1]", and "[::1]" stays whole. An empty host has no
        // colon, so back() is not reached for it.
        v = host.substr(0, host.rfind(':') == std::string::npos || host.back() == ']' ? host.size() : host.rfind(':'));
      } else if (Is(name, "GETPATH")) {
        v = url.path;
      } else if (Is(name, "GETQUERYSTRING")) {
        v = url.query;
      } else {
        // For the path "/a/b.htm" GETDIR gives "/a" and GETNAME "b.htm"; the separator itself is
        // in neither. Without a separator the directory is empty and the name is the whole path.
        size_t cut = url.path.find_last_of("/\\");
        v = Is(name, "GETDIR") ? (cut == std::string::npos ? std::string() : url.path.substr(0, cut))
                               : (cut == std::string::npos ? url.path : url.path.substr(cut + 1));
      }
    } else if (Is(name, "TOUPPER") || Is(name, "TOLOWER")) {
      bool upper = Is(name, "TOUPPER");
      // Upper and lower case of an ASCII letter differ in bit 0x20 alone. The letter test matters
      // because the same bit would turn "{" into "[".
      for (char& c : v)
        if (IsLetterChar(c)) c = upper ? static_cast<char>(c & ~0x20) : static_cast<char>(c | 0x20);
    } else if (Is(name, "URLDECODE")) {
      v = UrlDecode(v);
    } else if (Is(name, "URLENCODE")) {
      v = UrlEncode(v);
    } else if (Is(name, "HTMLDECODE")) {
      // "&amp;" has to be decoded last: done earlier, "&amp;lt;" would become "&lt;" and then "<",
      // two levels instead of one.
      v = ReplaceAll(ReplaceAll(ReplaceAll(ReplaceAll(ReplaceAll(v, "&apos;", "'"), "&quot;", "\""), "&gt;", ">"),
                                "&lt;", "<"),
                     "&amp;", "&");
    } else if (Is(name, "HTMLENCODE")) {
      v = HtmlEncodeValue(v);
      encoded_ = true;
    } else if (Is(name, "MAKEABS")) {
      std::string base = sources_.RequestUrl();
      // Text starting with "?" or "#" is merged into the request URL instead of being resolved
      // against it; if the merge fails, the text stays unchanged.
      if (!v.empty() && (v[0] == '?' || v[0] == '#')) {
        if (MergeExtraInfo(&base, v)) v = base;
      } else {
        v = ResolveUrl(base, v);
      }
      // The text may now contain the request URL, even when it began as a literal.
      result_.outside = true;
    } else if (Is(name, "SETREQUESTURL")) {
      // The text itself passes through unchanged; without a scheme the option does nothing.
      if (SplitUrl(v).hasScheme) sources_.SetRequestUrl(v);
    } else if (Is(name, "MATCH")) {
      Match(parameter);
    } else if (Is(name, "DEFAULT")) {
      // Looks at the text as it stands at this point of the chain, so items behind DEFAULT
      // transform the default text as well.
      if (v.empty()) {
        v = parameter;
        result_.outside = false;
      }
    } else {
      Substitute(name, parameter);
    }
  }

  void Select(Source source) {
    source_ = source;
    encoded_ = false;
    // Set for all sources first; the cases that do not read the request clear it again.
    result_.outside = true;
    switch (source) {
      case Source::kServer: result_.value = sources_.Variable(subject_); break;
      case Source::kCookie: result_.value = sources_.Cookie(subject_); break;
      case Source::kForm: result_.value = sources_.FormField(subject_); break;
      case Source::kQueryParam: result_.value = sources_.QueryParam(subject_); break;
      case Source::kEnv: {
        const char* env = std::getenv(subject_.c_str());
        // getenv returns null for an unset name, and a std::string must not be assigned from null.
        result_.value = env ? env : "";
        result_.outside = false;
        break;
      }
      case Source::kPage:
        // PAGE supplies empty text, which a following DEFAULT can fill.
        result_.value.clear();
        result_.outside = false;
        break;
      case Source::kConfig: Config(); break;
      case Source::kLiteral: break;
    }
  }

  void Config() {
    std::string& v = result_.value;
    std::string command, program;
    // The branches that read the request URL set this back to true.
    result_.outside = false;
    if (Is(subject_, "HOSTSERVER")) {
      v = "IIS";
    } else if (Is(subject_, "MAXTHREADS")) {
      v = std::to_string(sources_.MaxThreads());
    } else if (Is(subject_, "STARTSERVICE")) {
      v = sources_.Service(&command, &program) ? command : std::string();
    } else if (Is(subject_, "SERVICENAME")) {
      // Keeps the program name up to the first "{"; without one, find returns npos and the whole
      // name is taken.
      v = sources_.Service(&command, &program) ? program.substr(0, program.find('{')) : std::string();
    } else if (Is(subject_, "VERSION")) {
      v = VersionText();
    } else if (Is(subject_, "SCHEME")) {
      v = SplitUrl(sources_.RequestUrl()).scheme;
      result_.outside = true;
    } else if (Is(subject_, "REQUEST_URL")) {
      v = sources_.RequestUrl();
      result_.outside = true;
    } else if (Is(subject_, "REQUEST_BASE_URL")) {
      v = RequestDirectoryUrl(sources_.RequestUrl());
      result_.outside = true;
    } else {
      throw CKVException(FormatText("\"%s\" is an unknown configuration parameter", subject_.c_str()));
    }
  }

  void Match(const std::string& parameter) {
    if (parameter.empty()) throw CKVException("MATCH was specified without a value (syntax is MATCH=/expression/)");
    // Takes off the first and last character, whatever they are: "/ab/" gives "ab". Two characters
    // or fewer leave an empty expression.
    std::string expression = parameter.size() > 2 ? parameter.substr(1, parameter.size() - 2) : std::string();
    // An invalid expression matches nothing.
    int found = RegexSearch(result_.value, expression, nullptr);
    // Stops the loop in Run and tells the callers to use the code instead of the text.
    result_.condition = true;
    result_.code = found > 0 ? HTTP_SUCCESS : HTTP_S_FALSE;
  }

  void Substitute(const std::string& name, const std::string& parameter) {
    const char* syntax = "(syntax is SUBSTITUTE=/find/replace/)";
    if (parameter.empty()) throw CKVException(FormatText("SUBSTITUTE was specified without a value %s", syntax));
    // The first character is the delimiter, so one that does not occur in the expressions can be
    // chosen; there is no escape for it. For "/a/b/" second is 2 and third is 4, giving "a" and
    // "b"; text behind the third delimiter is ignored.
    char delimiter = parameter[0];
    size_t second = parameter.find(delimiter, 1);
    if (second == std::string::npos)
      throw CKVException(FormatText(
          "SUBSTITUTE requires two delimited regular expressions and only one was found %s", syntax));
    size_t third = parameter.find(delimiter, second + 1);
    if (third == std::string::npos)
      throw CKVException(FormatText(
          "SUBSTITUTE requires two delimited regular expressions and no final delimiter was found %s", syntax));
    std::string find = parameter.substr(1, second - 1), replace = parameter.substr(second + 1, third - second - 1);
    std::string& v = result_.value;
    // RegexReplace works directly on the text, so this copy is what the two failure branches
    // restore and trace.
    std::string before = v, error;
    int count = 0;
    HRESULT hr = RegexReplace(&v, find, replace, true, true, &count, &error);
    const char* n = name.c_str();
    const char* p = parameter.c_str();
    if (hr == kRegexReplaced) {
      TracePrintf("Processing %s%s=%s%s: substituted %d instance%s in \"%s\"\n", open_.c_str(), n, p, close_.c_str(),
                  count, count == 1 ? "" : "s", v.c_str());
    } else if (hr == kRegexNoMatch) {
      TracePrintf("Processing %s%s=%s%s: expression \"%s\" not found in \"%s\"\n", open_.c_str(), n, p, close_.c_str(),
                  find.c_str(), v.c_str());
    } else if (hr == platform::E_FAIL) {
      TracePrintf("Processing %s%s=%s%s: expression \"%s\" is invalid (%s); \"%s\" not changed\n", open_.c_str(), n, p,
                  close_.c_str(), find.c_str(), error.c_str(), before.c_str());
      v = before;
    } else {
      // Going through uint32_t keeps a negative HRESULT at eight digits where long has 64 bits;
      // direct widening would print leading F digits.
      TracePrintf("Processing %s%s=%s%s: expression processing unexpectedly returned 0x%08lX; \"%s\" not changed\n",
                  open_.c_str(), n, p, close_.c_str(), static_cast<unsigned long>(static_cast<uint32_t>(hr)),
                  before.c_str());
      v = before;
    }
  }

  // Held by reference: the sources must outlive the evaluation.
  ValueSources& sources_;
  std::string open_, close_, subject_, chosenName_;
  Source source_ = Source::kServer;
  bool variable_ = false, sourceChosen_ = false, encoded_ = false;
  ValueResult result_;

 public:
  // Meaningful after Run. It is not part of ValueResult, so callers of EvaluateValue do not get
  // it.
  bool Encoded() const { return encoded_; }
};

}  // namespace

std::string HtmlEncodeValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each character is looked at once, but text already encoded would be encoded again, "&amp;"
    // becoming "&amp;amp;"; the encoded flag lets RenderValueTag avoid that.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ExpandEmbeddedText(ValueSources& sources, std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find("{%", at);
    // Searching from open + 2 keeps the "%" of the opening from also serving as the closing one,
    // as in "{%}".
    size_t close = open == std::string_view::npos ? open : text.find("%}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(text, at, open - at);
    std::string block;
    ParameterPairs items;
    // If parsing fails, items stays empty and the expression is replaced by empty text.
    if (ParseParameterList(text.substr(open + 2, close - open - 2), &block) == HTTP_SUCCESS)
      items = ReadParameterBlock(block);
    ValueResult result = EvaluateValue(sources, items, true);
    out += result.condition ? (result.code == HTTP_SUCCESS ? "1" : "0") : result.value;
    // A NUL of the request would cut the parameter block into other items.
    out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
    // Continues behind the closing delimiter in the source text; the inserted value is not scanned
    // for further expressions in this call.
    at = close + 2;
  }
  // Copies the rest, including an unterminated "{%".
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

std::string ExpandEmbeddedValues(ValueSources& sources, const std::string& block) {
  ParameterPairs items = ReadParameterBlock(block);
  if (!items.valid) return block;
  auto embedded = [](const std::string& text) {
    // The text must begin and end with the delimiters: "{%A%}-{%B%}" qualifies and has both parts
    // expanded, "x{%A%}" stays as it is. The minimum of four keeps "{%}" out, whose "%" would
    // count twice.
    return text.size() >= 4 && text.compare(0, 2, "{%") == 0 && text.compare(text.size() - 2, 2, "%}") == 0;
  };
  for (auto& [name, value] : items.pairs) {
    if (embedded(name)) name = ExpandEmbeddedText(sources, name);
    if (embedded(value)) value = ExpandEmbeddedText(sources, value);
  }
  return MakeParameterBlock(items.display, items.pairs);
}

ValueResult EvaluateValue(ValueSources& sources, const ParameterPairs& items, bool embedded) {
  return Evaluation(sources, embedded).Run(items);
}

HTTP_CODE RenderValueTag(ValueSources& sources, const std::string& block, bool expanded, std::string* out) {
  ParameterPairs items = ReadParameterBlock(block);
  // The object is used directly, not through EvaluateValue, because Encoded() is needed after the
  // run.
  Evaluation evaluation(sources, false);
  ValueResult result = evaluation.Run(items);
  // Text marked outside, or from an expanded block, is encoded here unless HTMLENCODE has already
  // done it; other text is appended as it stands.
  if (!result.condition) {
    // Text of the request goes into the page as text, never as markup.
    *out += (result.outside || expanded) && !evaluation.Encoded() ? HtmlEncodeValue(result.value) : result.value;
  }
  // HTTP_S_FALSE stands for a failed MATCH and also for an evaluation ended by a warning, whose
  // text has been written.
  return result.code;
}

}  // namespace zep::web
