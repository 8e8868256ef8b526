/*
 * Applies trace commands, given as name and value pairs, to a session's trace settings and renders
 * collected trace entries as an HTML block. ApplyTraceCommands works through the items in order,
 * so a later item overrides an earlier one for the same setting, and a bad item is reported
 * through TracePrintf while the loop goes on. Items that come with a source are filtered before
 * they can reach the settings. RenderTraceBlock changes no settings: it fills HTML resources from
 * the details it is handed and returns the finished text.
 */
#include "web/handler/page_trace.h"

#include <strings.h>

#include <ctime>

#include "web/handler/handler_resources.h"
#include "web/handler/handler_utilities.h"

namespace zep::web {

namespace {

bool Is(const std::string& text, const char* word) { return strcasecmp(text.c_str(), word) == 0; }

bool IsAny(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (Is(text, word)) return true;
  return false;
}

// 1 sets the flag, 0 clears it, -1 for a value that is neither.
int FlagValue(const std::string& value) {
  // An empty value counts as on, so a bare PAGE switches its flag on. Whatever begins with ON is
  // accepted, while OFF has to match whole.
  if (value.empty() || value == "1" || StartsWithNoCase(value, "ON")) return 1;
  if (value == "0" || Is(value, "OFF")) return 0;
  // From here the first letter alone decides: "true" and "Yes" give 1, "false" and "no" give 0,
  // "2" gives -1. The value has a first character because the empty case has returned above.
  char first = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  if (first == 'T' || first == 'Y') return 1;
  if (first == 'F' || first == 'N') return 0;
  return -1;
}

void Warn(const std::string& name, const std::string& value, const std::string& message) {
  if (value.empty())
    TracePrintf("Warning in {{TRACE(%s)}}: %s\n", name.c_str(), message.c_str());
  else
    TracePrintf("Warning in {{TRACE(%s=%s)}}: %s\n", name.c_str(), value.c_str(), message.c_str());
}

// Returns a pointer into the caller's options, so writing through it changes the flag in place.
// Null means the word names no flag, and the caller then tries its other commands.
bool* FlagOf(TraceOptions& options, const std::string& word) {
  if (Is(word, "PAGE")) return &options.page;
  if (Is(word, "FILE")) return &options.file;
  if (Is(word, "TAG")) return &options.tag;
  if (Is(word, "EXCHFILES")) return &options.exchFiles;
  return nullptr;
}

}  // namespace

void ApplyTraceCommands(TraceBuffer& settings, const std::vector<std::pair<std::string, std::string>>& items,
                        const char* source, TraceCookieAction* cookie) {
  // Bound by reference: what the branches below write here is what the settings hold afterwards.
  TraceOptions& options = settings.Options();
  for (const auto& [name, value] : items) {
    // The cookie and the query parameter come from the browser: they may switch the flags,
    // never name a directory, a cookie, a parameter or the clients allowed to see the trace.
    if (source && IsAny(name, {"SETCOOKIE", "DIR", "NODIR", "COOKIE", "NOCOOKIE", "QUERYPARAM", "QP", "NOQUERYPARAM",
                               "NOQP", "IP", "NOIP"})) {
      if (value.empty())
        TracePrintf("The {{TRACE(%s)}} command was ignored because it was specified in a %s\n", name.c_str(), source);
      else
        TracePrintf("The {{TRACE(%s=%s)}} command was ignored because it was specified in a %s\n", name.c_str(),
                    value.c_str(), source);
      continue;
    }
    // This test only produces a warning; the command is still carried out without its value.
    // NOMAXAGE is exempt from the NO rule. An unknown name such as NOPE=1 is warned about here and
    // again as unrecognized at the end of the chain.
    bool takesNone = IsAny(name, {"START", "STOP", "RESET", "SETCOOKIE", "ON", "OFF", "Y", "N"}) ||
                     (name.size() > 2 && StartsWithNoCase(name, "NO") && !Is(name, "NOMAXAGE"));
    if (takesNone && !value.empty())
      TracePrintf("Warning in {{TRACE(%s=%s)}}: \"%s\" must not have a parameter (parameter ignored)\n", name.c_str(),
                  value.c_str(), name.c_str());
    if (bool* flag = FlagOf(options, name)) {
      int set = FlagValue(value);
      // An unreadable value leaves the flag as it was: PAGE=2 warns and changes nothing.
      if (set < 0)
        Warn(name, value, FormatText("\"%s\" is an invalid option", value.c_str()));
      else
        *flag = set == 1;
    } else if (bool* negated = name.size() > 2 && StartsWithNoCase(name, "NO") ? FlagOf(options, name.substr(2))
                                                                               : nullptr) {
      *negated = false;
    } else if (Is(name, "DIR")) {
      settings.SetTraceDirectory(value);
    } else if (Is(name, "NODIR")) {
      settings.SetTraceDirectory("");
    } else if (Is(name, "IP")) {
      // IP replaces the address list. Without the clearing, a second IP command would add to the
      // first one's clients.
      settings.ClearTraceAddresses();
      settings.AddTraceAddresses(value);
    } else if (Is(name, "NOIP")) {
      settings.ClearTraceAddresses();
    } else if (Is(name, "QUERYPARAM") || Is(name, "QP")) {
      settings.QueryParamName() = value;
    } else if (Is(name, "NOQUERYPARAM") || Is(name, "NOQP")) {
      settings.QueryParamName().clear();
    } else if (Is(name, "COOKIE")) {
      settings.CookieName() = value;
    } else if (Is(name, "NOCOOKIE")) {
      // The cookie's name stays in the settings, because the end of the page needs it to delete
      // the cookie. The pointer is null for commands that come from the browser.
      if (cookie) cookie->remove = true;
    } else if (Is(name, "SETCOOKIE")) {
      if (cookie) cookie->write = true;
    } else if (Is(name, "ON") || Is(name, "Y")) {
      TracePrintf("The {{TRACE(%s)}} tag is deprecated: please use {{TRACE(PAGE)}} or {{TRACE(PAGE,FILE,DIR=dir)}} "
                  "instead.\n",
                  name.c_str());
      options.page = true;
    } else if (Is(name, "OFF") || Is(name, "N")) {
      // Puts the flags back to their defaults and forgets the query parameter. The directory, the
      // client addresses and the cookie name stay.
      options = TraceOptions{};
      settings.QueryParamName().clear();
    } else if (IsAny(name, {"START", "STOP", "RESET", "MAXAGE", "NOMAXAGE"})) {
      // accepted, nothing to do
    } else if (name == "1" || name == "0") {
      TracePrintf("Unknown {{TRACE(%s=%s)}} command found\n", name.c_str(), value.c_str());
    } else {
      Warn(name, value, FormatText("\"%s\" is an unrecognized trace function (ignored)", name.c_str()));
    }
  }
}

namespace {

// The search goes on behind the inserted value, so a value that itself contains the key is not
// replaced again and the loop comes to an end.
void Replace(std::string* text, std::string_view key, const std::string& value) {
  for (size_t at = 0; (at = text->find(key, at)) != std::string::npos; at += value.size())
    text->replace(at, key.size(), value);
}

// Gives plain pairs the shape of trace entries, with the two remaining texts empty, so that one
// table renderer serves both.
std::vector<TraceEntry> PairEntries(const NameValues& pairs) {
  std::vector<TraceEntry> entries;
  for (const auto& [name, value] : pairs) entries.push_back({name, value, "", ""});
  return entries;
}

}  // namespace

std::string RenderTraceBlock(const TraceBlockDetails& details, const std::vector<TraceEntry>& entries) {
  StringStream stream;
  XmlTextWriter writer(&stream);
  writer.Write("<div id='zeptrace'>\n");
  writer.Write(LoadHtmlResource(kTraceStyleResource));
  std::string request = LoadHtmlResource(kTraceRequestResource);
  // Milliseconds become whole seconds: 1700000000123 gives 1700000000. The local time goes into a
  // struct of this call, since the shared one of localtime could be overwritten by another thread.
  time_t seconds = static_cast<time_t>(details.startWallMs / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char when[128] = "";
  std::strftime(when, sizeof when, "%c", &local);
  Replace(&request, "$SESSIONID$", HtmlEscape(details.sessionId, false, false));
  Replace(&request, "$SESSIONPATH$",
          HtmlEscape(details.sessionPath + (details.isolated ? " [Isolated]" : ""), false, false));
  Replace(&request, "$REQTYPE$", HtmlEscape(details.method, false, false));
  Replace(&request, "$CONTENTTYPE$", HtmlEscape(details.contentType, false, false));
  Replace(&request, "$TIME$", HtmlEscape(when, false, false));
  Replace(&request, "$STATUS$", std::to_string(details.status));
  writer.Write(request);
  writer.Write(LoadHtmlResource(kTraceHeaderResource));
  RenderTraceTable(writer, entries, LoadHtmlResource(kTraceInformationResource));
  RenderTraceTable(writer, PairEntries(details.cookies), LoadHtmlResource(kTraceCookiesResource));
  RenderTraceTable(writer, PairEntries(details.query), LoadHtmlResource(kTraceQueryResource));
  RenderTraceTable(writer, PairEntries(details.form), LoadHtmlResource(kTraceFormResource));
  RenderTraceTable(writer, PairEntries(details.serverVariables), LoadHtmlResource(kTraceServerVariablesResource));
  writer.Write("</div>\n");
  return stream.text;
}

}  // namespace zep::web
