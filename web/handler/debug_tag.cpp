/*
 * Processes the Debug tag and connects a web session to a waiting monitor session. RenderDebugTag
 * updates the session's DebugSettings from the tag's options, with the address list parsed by
 * ParseDebugAddressList, and calls AttachMonitorSession when debugging is on. The attach first
 * tests the client against the address list, then reuses the session's monitor or looks one up by
 * cookie, debug ID or "*". Tag errors and most attach failures are reported through the trace. The
 * settings live in the web session, so they carry over from one tag to the next.
 */
#include "web/handler/debug_tag.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "web/handler/handler_utilities.h"
#include "web/handler/session_parms.h"
#include "web/handler/trace_buffer.h"

namespace zep::web {
namespace {

using platform::S_FALSE;
using platform::S_OK;

bool IsV4(const IpAddress& a) { return a.IsIpv4(); }

bool IsV4Loopback(const IpAddress& a) { return IsV4(a) && a.bytes[12] == 127; }
// Compares the 16 address bytes and leaves out the scope, so ::1%3 counts as loopback too.
bool IsV6Loopback(const IpAddress& a) {
  IpAddress one;
  one.bytes[15] = 1;
  return std::memcmp(a.bytes.data(), one.bytes.data(), 16) == 0;
}

// Each assignment keeps the low 8 bits of the shifted value, which splits the number in network
// order: 0x7F000001 becomes 127.0.0.1. V4Value is the inverse.
IpAddress V4(uint32_t value) {
  IpAddress a;
  a.bytes[12] = value >> 24, a.bytes[13] = value >> 16, a.bytes[14] = value >> 8, a.bytes[15] = value;
  return a;
}

uint32_t V4Value(const IpAddress& a) {
  return static_cast<uint32_t>(a.bytes[12]) << 24 | a.bytes[13] << 16 | a.bytes[14] << 8 | a.bytes[15];
}

// The address text at the cursor: hexadecimal digits, dots, colons and a "%scope".
std::string TakeAddressText(const char*& at) {
  while (*at == ' ' || *at == '\t') ++at;
  // Set after the blanks, so the returned text starts at the address. The cursor moves even when
  // the text is no address; callers that report errors save their position first.
  const char* begin = at;
  while (std::isxdigit(static_cast<unsigned char>(*at)) || *at == '.' || *at == ':') ++at;
  // A "%" with no digits is still taken into the text, and ParseIpAddress then rejects it.
  if (*at == '%') {
    ++at;
    while (std::isdigit(static_cast<unsigned char>(*at))) ++at;
  }
  return std::string(begin, at);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Throws on the first bad entry, and as the list is returned by value, a caller that assigns the
// result keeps its previous list. Blank text gives an empty list, just as ALL does, and
// AttachMonitorSession takes an empty list as every client.
std::vector<AddressRange> ParseDebugAddressList(std::string_view text) {
  std::vector<AddressRange> list;
  // The parsing below relies on a terminating zero, which a string_view need not have.
  std::string all(text);
  const char* at = all.c_str();
  while (IsSpace(*at)) ++at;
  for (const char* word : {"ALL", "ANY"})
    if (strncasecmp(at, word, 3) == 0 && (at[3] == '\0' || IsSpace(at[3]) || at[3] == ',' || at[3] == ';'))
      return list;
  while (*at) {
    const char* entry = at;
    std::string first = TakeAddressText(at);
    AddressRange range;
    if (!ParseIpAddress(first, &range.low)) throw CKVException(FormatText("Internet address \"%s\" is invalid", entry));
    range.high = range.low;
    // The dash must touch the first address, as a blank ends the entry. Blanks after the dash are
    // skipped by TakeAddressText.
    if (*at == '-') {
      ++at;
      const char* second = at;
      if (!ParseIpAddress(TakeAddressText(at), &range.high))
        throw CKVException(FormatText("Target internet address \"%s\" is invalid", second));
    } else if (*at == '/') {
      ++at;
      // With throwing on, a missing or malformed number raises ReadDecimal's own message before
      // the range check here.
      int32_t bits = ReadDecimal(at, true);
      if (bits < 0 || bits > 32) throw CKVException(FormatText("CIDR mask must range between 0 and 32 (%d was specified)", bits));
      if (!IsV4(range.low)) throw CKVException("CIDR mask may only be specified with IPv4 addresses");
      uint32_t hostMask = bits == 0 ? 0xFFFFFFFFu : bits == 32 ? 0 : (0xFFFFFFFFu >> bits);
      uint32_t value = V4Value(range.low);
      range.low = V4(value & ~hostMask);
      range.high = V4(value | hostMask);
    }
    list.push_back(range);
    if (IsV4Loopback(range.low) || IsV4Loopback(range.high)) {
      IpAddress one;
      one.bytes[15] = 1;
      list.push_back({one, one});
    } else if (IsV6Loopback(range.low) || IsV6Loopback(range.high)) {
      list.push_back({V4(0x7F000001), V4(0x7F000001)});
    }
    // An entry must end at white space or the end of the text, so a comma between two addresses is
    // an error.
    if (*at && !IsSpace(*at)) throw CKVException(FormatText("Internet address \"%s\" is invalid", entry));
    while (IsSpace(*at)) ++at;
  }
  return list;
}

std::string FormatDebugIdList(const DebugSettings& settings) {
  std::string out;
  for (const auto& id : settings.ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

// Meant for reading: ParseDebugAddressList would not accept the commas it puts between ranges.
std::string FormatDebugAddressList(const DebugSettings& settings) {
  std::string out;
  for (const auto& range : settings.addresses) out += (out.empty() ? "" : ", ") + FormatAddressRange(range);
  return out;
}

namespace {

// strchr also finds the terminating zero, so this returns true for '\0'. Callers must test for the
// end of the text first, as both loops in AddIds do.
bool IdStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || std::strchr("/\\_-", c) != nullptr; }
bool IdPart(char c) { return IdStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// Adds the IDs of the value; the text left over (empty when all of it was IDs).
std::string AddIds(DebugSettings& settings, const std::string& value) {
  const char* at = value.c_str();
  while (true) {
    while (IsSpace(*at)) ++at;
    if (!*at || !IdStart(*at)) break;
    const char* begin = at;
    while (*at && IdPart(*at)) ++at;
    std::string id(begin, at);
    bool known = false;
    // IDs are compared without regard to case; the spelling that was added first is the one kept.
    for (const auto& held : settings.ids) known = known || strcasecmp(held.c_str(), id.c_str()) == 0;
    if (!known) settings.ids.push_back(id);
    // An ID must end at a blank or the end. From "abc,def" the ID abc is added and ",def" is
    // returned, which the caller traces as invalid.
    if (*at && !IsSpace(*at)) break;
  }
  return at;
}

bool IsWord(const std::string& text, const char* word) { return strcasecmp(text.c_str(), word) == 0; }

}  // namespace

// The first parameter is the command, the others are options applied in order. An unknown option
// is traced and skipped, and the rest still count. An unknown command ends the work before any
// setting changes.
void RenderDebugTag(DebugTarget& target, std::string_view block) {
  ParameterPairs parms = ReadParameterBlock(block);
  if (!parms.valid || parms.pairs.empty()) {
    TracePrintf("Ignored empty {{Debug()}} tag, ON or OFF must be specified\n");
    return;
  }
  DebugSettings& settings = target.Debugging();
  const std::string command = parms.pairs[0].first;
  if (IsWord(command, "OFF")) {
    // Assigns through the reference, so the session's own IDs and addresses go along with the
    // enabled flag.
    settings = DebugSettings{};
  } else if (IsWord(command, "ON")) {
    // IDs and addresses from earlier tags stay. A further ID option adds to the list, while an IP
    // option replaces the whole address list.
    settings.enabled = true;
  } else {
    TracePrintf("Ignored {{Debug(%s)}} tag, unrecognized command (expected ON or OFF)\n", command.c_str());
    return;
  }
  for (size_t i = 1; i < parms.pairs.size(); ++i) {
    const auto& [name, value] = parms.pairs[i];
    if (IsWord(name, "ID")) {
      std::string rest = AddIds(settings, value);
      if (!rest.empty())
        TracePrintf("Ignored {{Debug(%s,ID=%s)}} tag, invalid ID (must be alphanumeric, '/', '\\', '_', or '-')\n",
                    command.c_str(), rest.c_str());
    } else if (IsWord(name, "IP")) {
      try {
        // An invalid value throws before the assignment, so the list stays as it was.
        settings.addresses = ParseDebugAddressList(value);
      } catch (const CKVException& e) {
        TracePrintf("Ignored invalid IP in {{Debug(%s,%s=%s)}} tag: %s\n", command.c_str(), name.c_str(), value.c_str(),
                    e.what());
      }
    } else if (IsWord(name, "NOIP")) {
      settings.addresses.clear();
    } else {
      TracePrintf("Ignored invalid option in {{Debug(%s,%s=%s)}} tag\n", command.c_str(), name.c_str(), value.c_str());
    }
  }
  if (!settings.enabled) {
    TracePrintf("Processing {{Debug(OFF)}} tag, remote debugging is now disabled, Debug ID and IP restriction lists "
                "cleared\n");
    return;
  }
  std::string ids = FormatDebugIdList(settings);
  std::string from = settings.addresses.empty() ? std::string(" from any IP") : " from " + FormatDebugAddressList(settings);
  TracePrintf("Processing {{Debug(%s)}} tag, remote debugging is now enabled%s%s\n", command.c_str(),
              ids.empty() ? "" : (" for " + ids).c_str(), from.c_str());
  // The result is not needed here: the tag stays in effect whether or not a monitor is found now.
  AttachMonitorSession(target);
}

// The checks run from cheap to costly: a monitor already held, debugging enabled, the client
// admitted, the session's own monitor, then the search. The client test comes before both ways of
// getting a monitor, so neither gets round it.
HRESULT AttachMonitorSession(DebugTarget& target) {
  if (target.monitor) return 1;
  DebugSettings& settings = target.Debugging();
  if (!settings.enabled) return platform::E_FAIL;
  // Only a client the page admits may be debugged: an empty list admits every client.
  if (!settings.addresses.empty()) {
    // When a list exists, a client address that cannot be parsed is refused.
    IpAddress client;
    bool admitted = false;
    if (ParseIpAddress(target.ClientAddress(), &client)) {
      // Ranges compare the scope after the bytes, so fe80::1%2 would lie above a range that ends
      // at fe80::1. Scopes are cleared on both sides, in a copy for the range.
      client.scope = 0;
      for (const auto& range : settings.addresses) {
        AddressRange unscoped = range;
        unscoped.low.scope = unscoped.high.scope = 0;
        admitted = admitted || IsAddressInRange(unscoped, client);
      }
    }
    if (!admitted) {
      TracePrintf("@Virelle: Not attaching to a Virelle monitor session: client %s is not in the debug IP list\n",
                  target.ClientAddress().c_str());
      return platform::E_ACCESSDENIED;
    }
  }
  // The web session already has a monitor, for example from an earlier request, so no search is
  // made and monitorId stays as it was.
  if (platform::ComPtr<IZEPDapoSession> held = target.SessionMonitor()) {
    target.monitor = held;
    target.SetSessionMonitor(held.get());
    return S_OK;
  }
  ISessionStateService* sessions = target.SessionState();
  if (!sessions) {
    TracePrintf("@Internal: Could not find session state service: hr=%08x\n", static_cast<unsigned>(platform::E_POINTER));
    return platform::E_POINTER;
  }
  // The candidates: the cookie, each debug ID, "*". With a debug ID list, only its IDs (and a
  // cookie that names one of them) may be attached to, and "*" only when the list names it.
  auto listed = [&](const std::string& id) {
    if (settings.ids.empty()) return true;
    for (const auto& held : settings.ids)
      if (strcasecmp(held.c_str(), id.c_str()) == 0) return true;
    return false;
  };
  std::vector<std::string> candidates;
  std::string cookie = target.Cookie("DEBUG_VORIRE");
  if (!cookie.empty() && listed(cookie)) candidates.push_back(cookie);
  for (const auto& id : settings.ids) candidates.push_back(id);
  if (listed("*")) candidates.push_back("*");
  platform::ComPtr<ISession> found;
  std::string id;
  // Holds the result of the last lookup. It starts as a failure so that the return after the loop
  // has one even if no lookup ran.
  HRESULT hr = platform::E_FAIL;
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    platform::ComPtr<ISession> session;
    hr = sessions->GetSession(candidate.c_str(), session.Put());
    // A lookup that succeeds without giving a session counts as not found, and the next candidate
    // is tried.
    if (platform::Succeeded(hr) && session) {
      found = session;
      id = candidate;
      break;
    }
  }
  if (!found) return platform::Failed(hr) ? hr : platform::E_FAIL;
  // Set before the remaining checks, so the ID is kept even when the session turns out to be
  // expired or of the wrong kind.
  target.monitorId = id;
  // S_FALSE is the one answer that means still alive; a failure code is treated like an expired
  // session.
  if (found->IsExpired() != S_FALSE) {
    TracePrintf("@Virelle: Could not attach to Virelle monitor session <%s> is expired\n", id.c_str());
    return platform::E_FAIL;
  }
  // The monitor is reached in three steps: the stored session gives its IZEPSessionPointer, that
  // gives the session object, and the object is asked for IZEPDapoSession. A null pointer after a
  // success code is treated as a failure at each step.
  platform::ComPtr<IZEPSessionPointer> pointer;
  platform::ComPtr<IZEPSessionControl> object;
  if (platform::Failed(found->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid())) || !pointer) {
    TracePrintf("@Virelle: Could not attach to Virelle monitor session <%s>: internal failure (not a Virelle monitor "
                "session)\n",
                id.c_str());
    return platform::E_NOINTERFACE;
  }
  platform::ComPtr<IZEPDapoSession> monitor;
  if (platform::Failed(pointer->GetSessionObject(object.Put())) || !object ||
      platform::Failed(object->QueryInterface(IZEPDapoSession::kIid, monitor.PutVoid())) || !monitor) {
    TracePrintf("@Virelle: Could not attach to Virelle monitor session <%s>: internal failure (session conversion)\n",
                id.c_str());
    return platform::E_NOINTERFACE;
  }
  target.monitor = monitor;
  target.SetSessionMonitor(monitor.get());
  int timeout = 0, remaining = 0;
  // A timeout of 2147483647, the largest int, is reported as a disabled timer. If GetTimeouts
  // fails, the session timer is taken as running.
  bool sessionTimerOff = platform::Succeeded(pointer->GetTimeouts(&timeout, &remaining)) && timeout == 2147483647;
  bool serviceTimerOff = target.ServiceTimerDisabled();
  const char* note = sessionTimerOff && serviceTimerOff ? " -- Session and service timers disabled!"
                     : sessionTimerOff                  ? " -- Session timer is disabled!"
                     : serviceTimerOff                  ? " -- Service timer is disabled!"
                                                        : "";
  TracePrintf("@Virelle: Found Virelle monitor session <%s> (waiting for service to begin)%s\n", id.c_str(), note);
  // Every attach goes to the server's own log as well: a debugger can see what the page does.
  std::fprintf(stderr, "zep: web session %s attached to monitor session %s from %s\n", target.WebSessionId().c_str(),
               id.c_str(), target.ClientAddress().c_str());
  return S_OK;
}

}  // namespace zep::web
