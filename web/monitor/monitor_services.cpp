/*
 * Implements a SOAP service over HTTP through which an IDE opens a connection, works with files
 * and debugs engines, plus a launcher that ties a browser to a debugging session. A handler made
 * by name parses the request against a service table, and the method found there is run with a
 * MonitorCall carrying the settings, the session service and, once found, the connection. Opening
 * a connection checks the logon and stores the connection object in the session state under two
 * names; later calls look it up by its identifier. Commands from engines reach the IDE through a
 * long poll on a detached thread, and the next poll carries the answer back. Counters and a stop
 * event shared by those threads let the module end them before it releases the attachments.
 */
#include "web/monitor/monitor_services.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/registry.h"

namespace zep::web::monitor {

using platform::E_ACCESSDENIED;
using platform::E_INVALIDARG;
using platform::E_NOTIMPL;
using platform::S_FALSE;
using platform::S_OK;

namespace {

// Opened in machine scope by ReadMonitorSettings; if it cannot be opened, the defaults of
// MonitorSettings stand.
constexpr const char* kSettingsKey = "SOFTWARE\\Tarvel Software Corporation\\ZEP\\Monitor";
// The longest a poll waits: the IDE gets a keep-alive at the latest after this.
constexpr uint32_t kKeepAliveCapMs = 60000;
// The most long polls that wait at once; a poll beyond them is answered with a keep-alive.
constexpr int kLongPollLimit = 64;

// A failed query, a value of another type and an empty value all come back as "", so callers
// cannot tell them apart. The buffer is zero-filled and one byte larger than the size passed in,
// so up to 4096 bytes still end in a NUL.
std::string RegistryText(const platform::RegistryKey& key, const char* name) {
  char buffer[4097] = {};
  uint32_t type = 0, size = sizeof buffer - 1;
  if (key.QueryValue(name, &type, buffer, &size) != platform::kRegOk) return "";
  if (type != platform::kRegSz && type != platform::kRegExpandSz) return "";
  return std::string(buffer, ::strnlen(buffer, size));
}

// Only a DWORD of exactly 1 is true. A missing value, the text "1" or a DWORD of 2 reads as false,
// so a setting is off until it is plainly switched on.
bool RegistryFlag(const platform::RegistryKey& key, const char* name) {
  uint32_t value = 0, type = 0, size = sizeof value;
  if (key.QueryValue(name, &type, &value, &size) != platform::kRegOk) return false;
  return type == platform::kRegDword && value == 1;
}

// Makes 32 lowercase hex digits from 16 random bytes of the kernel. OpenDebugSession relies on
// that length to recognise a generated session name, so the two must change together.
std::string RandomToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked for or be interrupted, so the loop goes on from
    // the bytes already received until 16 are there.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first, so the byte 0x3f becomes "3f".
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares text only: the whole 127 block, the IPv6 loopback, and 127 addresses as a dual-stack
// socket reports them in mapped form. An empty address does not count as local.
bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// Either variable is enough: HTTPS equal to "on" in whatever case, or SERVER_PORT_SECURE equal to
// "1". The choice decides about credentials, the Secure cookie flag and the scheme of generated
// addresses.
bool IsHttps(IHttpServerContext* context) {
  std::string https = context->ServerVariable("HTTPS");
  return strcasecmp(https.c_str(), "on") == 0 || context->ServerVariable("SERVER_PORT_SECURE") == "1";
}

// A debugging-session name the IDE may choose: what a cookie and the session state can carry.
bool IsValidAlias(const std::string& name) {
  // The limit of 31 keeps a chosen name shorter than the 32 digits of RandomToken, so an alias can
  // never coincide with a connection identifier in the session state they share.
  if (name.empty() || name.size() > 31) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && !std::strchr("*_-./", c)) return false;
  return true;
}

// The variables OpenConnection reports to the IDE, in this order. A name the server cannot supply
// is left out of the answer, so the IDE must go by names and not by positions.
const char* const kServerVariables[] = {
    "ALL_HTTP", "ALL_RAW", "APP_POOL_ID", "APPL_MD_PATH", "APPL_PHYSICAL_PATH", "AUTH_TYPE", "AUTH_USER",
    "CERT_COOKIE", "CERT_FLAGS", "CERT_ISSUER", "CERT_KEYSIZE", "CERT_SECRETKEYSIZE", "CERT_SERIALNUMBER",
    "CERT_SERVER_ISSUER", "CERT_SERVER_SUBJECT", "CERT_SUBJECT", "CONTENT_LENGTH", "CONTENT_TYPE",
    "GATEWAY_INTERFACE", "HTTP_ACCEPT", "HTTP_ACCEPT_CHARSET", "HTTP_ACCEPT_ENCODING", "HTTP_ACCEPT_LANGUAGE",
    "HTTP_CACHE_CONTROL", "HTTP_CONNECTION", "HTTP_CONTENT_LENGTH", "HTTP_CONTENT_TYPE", "HTTP_COOKIE", "HTTP_DATE",
    "HTTP_EXPECT", "HTTP_FROM", "HTTP_HOST", "HTTP_IF_MATCH", "HTTP_IF_MODIFIED_SINCE", "HTTP_IF_NONE_MATCH",
    "HTTP_IF_RANGE", "HTTP_IF_UNMODIFIED_SINCE", "HTTP_MAX_FORWARDS", "HTTP_PRAGMA", "HTTP_RANGE", "HTTP_REFERER",
    "HTTP_TE", "HTTP_TRAILER", "HTTP_TRANSFER_ENCODING", "HTTP_UPGRADE", "HTTP_URL", "HTTP_USER_AGENT",
    "HTTP_VERSION", "HTTP_VIA", "HTTP_WARNING", "HTTPS", "HTTPS_KEYSIZE", "HTTPS_SECRETKEYSIZE",
    "HTTPS_SERVER_ISSUER", "HTTPS_SERVER_SUBJECT", "INSTANCE_ID", "INSTANCE_META_PATH", "LOCAL_ADDR", "LOGON_USER",
    "PATH_INFO", "PATH_TRANSLATED", "QUERY_STRING", "REMOTE_ADDR", "REMOTE_HOST", "REMOTE_PORT", "REMOTE_USER",
    "REQUEST_METHOD", "SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT", "SERVER_PORT_SECURE", "SERVER_PROTOCOL",
    "SERVER_SOFTWARE", "UNMAPPED_REMOTE_USER", "URL"};

// A server variable by the server's buffer rules: a buffer of 2085 bytes, enlarged once.
bool ReadServerVariable(IHttpServerContext* context, const char* name, std::string* value) {
  // The size goes in as the capacity and, when the buffer is too small, comes back as the size
  // needed. That is what makes the single retry below possible.
  std::vector<char> buffer(2085);
  uint32_t size = static_cast<uint32_t>(buffer.size());
  if (!context->GetServerVariable(name, buffer.data(), &size)) {
    // A failure with a size that fits the buffer is not about space, so the variable counts as
    // unavailable. The upper bound of 1 MiB stops a huge reported size from turning into a huge
    // allocation.
    if (size <= buffer.size() || size > (1u << 20)) return false;
    buffer.resize(size);
    if (!context->GetServerVariable(name, buffer.data(), &size)) return false;
  }
  // The text is cut at the first NUL, because the buffer is larger than the value and the rest is
  // filler.
  value->assign(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
  return true;
}

// Passed through PAM's untyped data pointer to Converse. The password is borrowed from the string
// in CheckLogon, which must stay unchanged until pam_end has returned.
struct PamSecret {
  const char* password;
};

// PAM calls this during authentication. Each prompt, echoed or not, gets the same password; other
// messages keep the null answer that calloc gave them. On success PAM takes over the array and its
// strings and releases them with free, which is why they come from calloc and strdup.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!answers) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF || messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
      answers[i].resp = ::strdup(static_cast<PamSecret*>(data)->password);
      if (!answers[i].resp) {
        // On failure PAM takes nothing over, so the copies made so far are freed here. Entries
        // that were no prompts are null, which free accepts.
        for (int k = 0; k < i; ++k) std::free(answers[k].resp);
        std::free(answers);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

// An empty group name matches nobody, so without a LogonGroup setting no logon succeeds.
// Membership covers the primary group as well, since getgrouplist adds the group id it is given.
bool InGroup(const std::string& user, const std::string& group) {
  if (group.empty()) return false;
  struct group* g = ::getgrnam(group.c_str());
  struct passwd* p = ::getpwnam(user.c_str());
  if (!g || !p) return false;
  gid_t wanted = g->gr_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // With more than 64 groups the call fails and writes the real number to count, and the second
  // call uses a list of that size.
  if (::getgrouplist(user.c_str(), p->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(user.c_str(), p->pw_gid, groups.data(), &count) < 0) return false;
  }
  // Shrinks the list to the entries really filled. A user in 3 groups would otherwise leave 61
  // zeros behind, and these would match a wanted group with id 0.
  groups.resize(static_cast<size_t>(count));
  return std::find(groups.begin(), groups.end(), wanted) != groups.end();
}

// What the system says of a code, where it has a text.
const char* SystemText(HRESULT hr) {
  // The cast makes the signed code comparable with labels above the signed range. A null result
  // tells FaultText to look for a text elsewhere.
  switch (static_cast<uint32_t>(hr)) {
    case 0x80004001:
      return "Not implemented";
    case 0x80004004:
      return "Operation aborted";
    case 0x80004005:
      return "Unspecified error";
    case 0x8000000A:
      return "The data necessary to complete this operation is not yet available.";
    case 0x8000FFFF:
      return "Catastrophic failure";
    case 0x80070002:
      return "The system cannot find the file specified.";
    case 0x80070003:
      return "The system cannot find the path specified.";
    case 0x80070004:
      return "The system cannot open the file.";
    case 0x80070005:
      return "Access is denied.";
    case 0x80070006:
      return "The handle is invalid.";
    case 0x80070020:
      return "The process cannot access the file because it is being used by another process.";
    case 0x8007000E:
      return "Not enough memory resources are available to complete this operation.";
    case 0x80070050:
      return "The file exists.";
    case 0x80070057:
      return "The parameter is incorrect.";
    case 0x80070070:
      return "There is not enough space on the disk.";
    case 0x800700A1:
      return "The specified path is invalid.";
    case 0x800700B7:
      return "Cannot create a file when that file already exists.";
    default:
      return nullptr;
  }
}

}  // namespace

// Read anew for each handler by InitializeHandler, so a changed setting takes effect with the next
// handler and not in a long poll that already waits.
MonitorSettings ReadMonitorSettings() {
  MonitorSettings settings;
  platform::RegistryKey key;
  if (platform::RegistryKey::Open(platform::RegistryScope::kMachine, kSettingsKey, &key) != platform::kRegOk)
    return settings;
  settings.enabled = RegistryFlag(key, "Enabled");
  // Overrides the default service name only when a text is there, because an empty PAM service
  // name would be of no use.
  if (std::string service = RegistryText(key, "PamService"); !service.empty()) settings.pamService = service;
  settings.pamConfigDirectory = RegistryText(key, "PamConfigDirectory");
  settings.logonGroup = RegistryText(key, "LogonGroup");
  settings.allowPlainHttp = RegistryFlag(key, "AllowPlainHttp");
  std::string roots = RegistryText(key, "FileRoots");
  size_t at = 0;
  // Splits at semicolons and skips empty pieces. For "/srv/a;;/srv/b" the pieces start at 0, 7 and
  // 8; the last one ends at 14, the size, so the next start of 15 ends the loop.
  while (at <= roots.size()) {
    size_t end = roots.find(';', at);
    if (end == std::string::npos) end = roots.size();
    std::string root = roots.substr(at, end - at);
    // Resolves links and dots, so that the roots are stored as real absolute paths. A root that
    // does not exist gives null and is dropped. realpath allocates the result, hence the free
    // after the copy.
    if (char* real = root.empty() ? nullptr : ::realpath(root.c_str(), nullptr)) {
      settings.fileRoots.emplace_back(real);
      std::free(real);
    }
    at = end + 1;
  }
  return settings;
}

// Returns S_OK only if PAM accepts the password, the account is usable and the user is in the
// logon group; everything else is E_ACCESSDENIED, without saying which check failed. The password
// is wiped and emptied on each way through, so the caller cannot use it again.
HRESULT CheckLogon(const MonitorSettings& settings, const std::string& user, std::string* password) {
  HRESULT result = E_ACCESSDENIED;
  // A NUL inside the name would make c_str() hand PAM a shorter name than the one received, so
  // such names are refused before PAM sees them.
  if (!user.empty() && user.size() < 256 && user.find('\0') == std::string::npos) {
    PamSecret secret{password->c_str()};
    struct pam_conv conversation = {Converse, &secret};
    pam_handle_t* handle = nullptr;
    // A null directory makes PAM use its standard configuration directory.
    const char* directory = settings.pamConfigDirectory.empty() ? nullptr : settings.pamConfigDirectory.c_str();
    if (::pam_start_confdir(settings.pamService.c_str(), user.c_str(), &conversation, directory, &handle) ==
        PAM_SUCCESS) {
      // The flag refuses accounts with an empty password even if the PAM stack would let them in.
      int rc = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
      // A right password is not enough: this step turns down accounts that are expired or
      // otherwise not allowed to log on.
      if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(handle, PAM_SILENT);
      ::pam_end(handle, rc);
      if (rc == PAM_SUCCESS && InGroup(user, settings.logonGroup)) result = S_OK;
    }
  }
  ::explicit_bzero(password->data(), password->size());
  // clear() alone would only set the length and leave the characters in memory, so the bytes are
  // overwritten before it. Both must come after pam_end, because Converse reads this very buffer.
  password->clear();
  return result;
}

// Maps errno to the Win32 code a Windows-minded client expects and wraps that in an HRESULT.
// ENOENT becomes 2 and then 0x80070002, for which SystemText has a text; 206 and 31 have none
// there, so FaultText falls back to a general one.
HRESULT HresultFromErrno(int error) {
  uint32_t code;
  switch (error) {
    case ENOENT:
      code = 2;
      break;
    case ENOTDIR:
      code = 3;
      break;
    case EMFILE:
    case ENFILE:
      code = 4;
      break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ELOOP:
      // Five different causes share one code: the client only learns that access was refused, for
      // instance when it tries to open a directory as a file.
      code = 5;
      break;
    case EBADF:
      code = 6;
      break;
    case ENOMEM:
      code = 14;
      break;
    case EEXIST:
      code = 80;
      break;
    case EINVAL:
      code = 87;
      break;
    case ENOSPC:
      code = 112;
      break;
    case ENAMETOOLONG:
      code = 206;
      break;
    default:
      code = 31;  // a device that does not work
  }
  return platform::HresultFromWin32(code);
}

// Builds the text of a SOAP fault: the code in hex, then the best description, as in "0x80070005
// Access is denied." System texts come first. Session and engine codes are explained only for the
// host service; other services get the general text.
std::string FaultText(HRESULT hr, bool hostService) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%x ", static_cast<uint32_t>(hr));
  if (const char* text = SystemText(hr)) return code + std::string(text);
  if (!hostService) return code + std::string("Unknown Application Error");
  switch (static_cast<uint32_t>(hr)) {
    case 0x80040301:
      return code + std::string("The Velmora ZEP session cannot be located or has expired.");
    case 0x80040401:
      return code + std::string(
                        "The Velmora ZEP Virelle session cannot be located or has expired. Please close and reopen "
                        "the workspace.");
    case 0x80040501:
      return code + std::string(
                        "Virelle could not obtain the Velmora service engine application interface. Is the correct "
                        "version of ZEP installed on the server?");
    case 0x80040502:
      return code + std::string(
                        "Virelle could not obtain the Velmora service engine response sink interface. Is the correct "
                        "version of ZEP installed on the server?");
    case 0x80040601:
      return code + std::string("Virelle did not respond to the Velmora service engine request");
    default:
      return code + std::string("Unknown Velmra ZEP/Virelle application error");
  }
}

// Turns the identifier sent by the IDE into call.connection. It is reset first, so after a failure
// no earlier connection stays behind. Unknown, expired and foreign sessions give
// kDapoNoConnection, while other errors of the session service are passed on as they are.
HRESULT FindConnection(MonitorCall& call, const std::string* connectionId) {
  call.connection.Reset();
  if (!connectionId || connectionId->empty()) return kDapoNoConnection;
  ComPtr<ISession> session;
  HRESULT hr = call.sessions->GetSession(connectionId->c_str(), session.Put());
  if (hr == platform::E_FAIL || (platform::Succeeded(hr) && !session)) return kDapoNoConnection;
  if (platform::Failed(hr)) return hr;
  // Only S_FALSE means that the session is alive. An error from IsExpired therefore counts as
  // expired.
  if (session->IsExpired() != S_FALSE) return kDapoNoConnection;
  // Marks the session as used, so that an IDE which keeps calling does not lose its connection to
  // the idle timeout.
  session->ResetLastAccess();
  ComPtr<IZEPSessionPointer> pointer;
  ComPtr<IZEPSessionControl> object;
  if (platform::Failed(session->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid())) || !pointer ||
      platform::Failed(pointer->GetSessionObject(object.Put())) || !object)
    return kDapoNoConnection;
  // The session may hold some other kind of object; the cast then gives null and the check below
  // refuses it.
  auto* connection = dynamic_cast<CZEPDapoSession*>(object.get());
  // Only the connection's own identifier names it: its debugging alias does not.
  if (!connection || connection->ConnectionId() != *connectionId) return kDapoNoConnection;
  // The pointer from the cast carries no reference of its own. This one is handed to the ComPtr in
  // call.connection, while object gives up its own on return.
  connection->AddRef();
  call.connection = ComPtr<CZEPDapoSession>(connection);
  // The alias lives as long as the connection is used.
  if (!connection->debugName.empty()) {
    // The alias is a separate session entry with its own idle time, and calls by identifier would
    // not touch it. A failure here is ignored, since the connection itself was found.
    ComPtr<ISession> alias;
    if (call.sessions->GetSession(connection->debugName.c_str(), alias.Put()) == S_OK && alias) alias->ResetLastAccess();
  }
  return S_OK;
}

namespace {

// Stores the connection under a name in the session state (the session of that name is
// reused).
HRESULT StoreSession(MonitorCall& call, const std::string& name, CZEPDapoSession* connection) {
  // Tries to create first and takes the existing session if that fails. Opening a second
  // connection with the same alias thus points the alias at the newer one, while the older stays
  // reachable by its identifier.
  ComPtr<ISession> session;
  HRESULT hr = call.sessions->CreateNewSessionByName(name.c_str(), session.Put());
  if (platform::Failed(hr)) hr = call.sessions->GetSession(name.c_str(), session.Put());
  if (platform::Failed(hr) || !session) return platform::E_FAIL;
  ComPtr<IZEPSessionPointer> pointer;
  if (platform::Failed(session->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid())) || !pointer)
    return platform::E_FAIL;
  // A reused session may be close to its timeout, so its idle time starts again here.
  session->ResetLastAccess();
  return pointer->SetSessionObject(connection);
}

// Needs call.connection to be set. The directory is worked out on first use and then kept in the
// connection. If neither the working directory nor a root serves, it stays empty and the next call
// tries again.
HRESULT DefaultDirectory(MonitorCall& call, std::string* out) {
  std::lock_guard guard(call.connection->Lock());
  if (call.connection->selectedDirectory.empty()) {
    char cwd[4096];
    std::string current = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    // Outside the roots the IDE could not use it: the first root stands in for it.
    if (current.empty() || !WithinRoots(call.settings, current))
      current = call.settings.fileRoots.empty() ? "" : call.settings.fileRoots.front();
    call.connection->selectedDirectory = current;
  }
  *out = call.connection->selectedDirectory;
  return S_OK;
}

// The order matters: transport, logon and alias are checked before an object is made or stored, so
// a refused caller leaves nothing in the session state. The remaining steps only fill in the
// answer.
HRESULT OpenConnection(MonitorCall& call, SoapCall& soap) {
  IHttpServerContext* context = call.context;
  // Credentials travel in the clear over plain HTTP: only from this machine, unless allowed.
  if (!IsHttps(context) && !IsLoopback(context->ServerVariable("REMOTE_ADDR")) && !call.settings.allowPlainHttp)
    return E_ACCESSDENIED;
  // A missing user becomes an empty name, which CheckLogon refuses.
  std::string user = soap.Text("wszUser") ? *soap.Text("wszUser") : "";
  std::string password;
  if (soap.Text("wszPasswd")) {
    // Out is used on an input parameter because it gives a writable reference. The swap takes the
    // text out of the call, so later users of the call find it empty.
    SoapValue& secret = soap.Out("wszPasswd");
    password.swap(secret.text);
    ::explicit_bzero(secret.text.data(), secret.text.size());
  }
  if (CheckLogon(call.settings, user, &password) != S_OK) return E_ACCESSDENIED;
  std::string alias = soap.Text("wszOverrideDapoVorireValue") ? *soap.Text("wszOverrideDapoVorireValue") : "";
  if (!alias.empty() && !IsValidAlias(alias)) return E_INVALIDARG;
  ComPtr<CZEPDapoSession> connection(new CZEPDapoSession());
  // Two names for two parties: the identifier is what the IDE must present with its calls, and the
  // debug name is what a debugged request carries in its cookie. Keeping them apart means that a
  // cookie does not reveal the identifier.
  std::string id = RandomToken();
  connection->SetConnectionId(id);
  connection->debugName = alias.empty() ? RandomToken() : alias;
  if (platform::Failed(connection->SetServiceProvider(call.provider))) return platform::E_FAIL;
  // FindConnection needs the entry under the identifier, and the launcher needs the one under the
  // debug name. Both point to the same object.
  if (platform::Failed(StoreSession(call, id, connection.get())) ||
      platform::Failed(StoreSession(call, connection->debugName, connection.get())))
    return platform::E_FAIL;
  // Must be set before DefaultDirectory runs, which locks and reads call.connection.
  call.connection = connection;
  soap.SetText("pwszConnID", id);
  if (const char* aliases = std::getenv("COMPUTERNAME"); aliases && *aliases) soap.SetText("pwszListOfHostAliases", aliases);
  std::string directory;
  HRESULT hr = DefaultDirectory(call, &directory);
  soap.SetText("pwszCurrentWorkingDirectory", directory);
  // A list of names and values, each ended by a NUL, with one more NUL to end the list: a single
  // variable gives "URL\0/a\0\0". XML text cannot carry NULs, which is why the parameter is
  // declared as base64.
  std::string pairs;
  for (const char* name : kServerVariables) {
    std::string value;
    if (!ReadServerVariable(context, name, &value)) continue;
    pairs += name;
    pairs.push_back('\0');
    pairs += value;
    pairs.push_back('\0');
  }
  pairs.push_back('\0');
  soap.SetText("pszzServerVariablePairs", pairs);
  soap.SetNumber("pdwProcessID", ::getpid());
  std::string software;
  if (!ReadServerVariable(context, "SERVER_SOFTWARE", &software)) software = "IIS";
  // At most 63 characters go into the server information string.
  if (software.size() > 63) software.resize(63);
  std::string info = "SERVER_SOFTWARE=\"" + software + "\",OS=LINUX,VER=";
  struct utsname name {};
  if (::uname(&name) == 0) {
    unsigned major = 0, minor = 0, build = 0;
    // Reads only the leading numbers: "5.15.0-91-generic" gives 5, 15 and 0. Parts that are
    // missing or not numeric keep their 0.
    std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build);
    info += std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
  } else {
    info += "Error(" + std::to_string(errno) + ")";
  }
  soap.SetText("pwszServerInfo", info);
  return hr;
}

// Asks an attached engine to stop or to break at its next statement. Instance 0 stands for no
// engine and is refused, and an instance without an attachment gives kDapoNoAttachment.
HRESULT RequestOnEngine(MonitorCall& call, int instance, bool terminate) {
  if (instance == 0) return E_INVALIDARG;
  ComPtr<IKVCobolApplication> application;
  {
    // The lock covers finding the attachment and fetching its application, but not the call to the
    // engine below. A slow engine, or one that calls back, then cannot block other users of the
    // connection; the ComPtr keeps the application alive meanwhile.
    std::lock_guard guard(call.connection->Lock());
    std::shared_ptr<ServiceAttachment> attachment = call.connection->FindAttachment(instance);
    if (!attachment) return kDapoNoAttachment;
    if (HRESULT hr = call.connection->GetServiceApplication(*attachment, attachment->instance, &application);
        platform::Failed(hr))
      return hr;
  }
  return terminate ? application->RequestTermination(instance) : application->DebugBreakAtNextStatement(instance);
}

// The one-letter helpers build input parameters of one SOAP type. The last two flags are in and
// out, which the two wrappers below change.
SoapParam S(const char* n) { return {n, SoapType::kString, true, false}; }
SoapParam I(const char* n) { return {n, SoapType::kInt, true, false}; }
SoapParam U(const char* n) { return {n, SoapType::kUnsignedInt, true, false}; }
SoapParam L(const char* n) { return {n, SoapType::kLong, true, false}; }
SoapParam B(const char* n) { return {n, SoapType::kBase64, true, false}; }
SoapParam Out(SoapParam p) {
  p.in = false;
  p.out = true;
  return p;
}
// Keeps the in flag, so the client sends the value and also gets one back under the same name.
SoapParam InOut(SoapParam p) {
  p.out = true;
  return p;
}
const SoapParam kConn = S("wszConnID");

}  // namespace

// Describes the methods once for both the parser and the WSDL. It is built on the first call and
// must remain one object, because SoapHandler recognises the service by its address. Method names
// here must match those compared in RunHostMethod and RunFileMethod.
const SoapService& HostService() {
  static const SoapService service{
      "VRLRemoteHostService",
      {
          {"TKVOpenConnection",
           {S("wszHost"), I("dwPortNum"), S("wszUser"), S("wszPasswd"), S("wszOverrideDapoVorireValue"),
            I("dwSecTimeout"), Out(S("pwszConnID")), Out(S("pwszListOfHostAliases")),
            Out(S("pwszCurrentWorkingDirectory")), Out(S("pwszServerInfo")), Out(B("pszzServerVariablePairs")),
            Out(U("pdwProcessID"))}},
          {"TKVCloseConnection", {kConn}},
          {"TKVKeepAlive", {kConn}},
          {"TKVGetErrorMessage", {kConn, I("dwReturnCode"), Out(S("pwszBuffer"))}},
          {"TKVOpenFile",
           {kConn, S("wszName"), U("enumAccessMode"), U("enumCreateMode"), U("enumShareMode"),
            U("dwFlagsAndAttributes"), Out(U("pfd")), Out(U("pdwFileAttributes"))}},
          {"TKVCloseFile", {kConn, U("fd"), U("enumCloseMode")}},
          {"TKVReadFile",
           {kConn, U("fd"), U("dwBytesToRead"), U("dwSeekPos"), U("dwSeekMode"), Out(B("pBuffer")),
            Out(U("pdwBytesRead")), Out(U("pdwNewFilePos"))}},
          {"TKVWriteFile",
           {kConn, U("fd"), B("buffer"), U("dwBytesToWrite"), U("dwSeekPos"), U("dwSeekMode"),
            Out(U("pdwBytesWritten")), Out(U("pdwNewFilePos"))}},
          {"TKVLockFile", {kConn, U("fd"), U("dwOffset"), U("dwBytes"), U("enumLockType"), U("nBlockingMode")}},
          {"TKVUnlockFile", {kConn, U("fd"), U("dwOffset"), U("dwBytes")}},
          {"TKVTestLockFile",
           {kConn, U("fd"), U("dwOffset"), U("dwBytes"), U("enumLockType"), Out(U("pdwLockedBytes"))}},
          {"TKVLookupName", {kConn, U("dwUID"), U("dwGID"), Out(S("pwszUIDName")), Out(S("pwszGIDName"))}},
          {"TKVRemoveFile", {kConn, S("wszName"), I("bOverrideRO")}},
          {"TKVChangeFile", {kConn, S("wszFile"), U("dwFileAttributes")}},
          {"TKVRenameFile", {kConn, S("wszOldName"), S("wszNewName")}},
          {"TKVSetFilePosition", {kConn, U("fd"), L("qwOffset"), U("enumMethod"), Out(L("pqwNewOffset"))}},
          {"TKVGetFilePosition", {kConn, U("fd"), Out(L("pqwOffset"))}},
          {"TKVGetOpenFileInfo",
           {kConn, U("fd"), Out(U("pdwFileAttributes")), Out(L("pqwFileSize")), Out(L("pqwCreationTime")),
            Out(L("pqwAccessTime")), Out(L("pqwModificationTime"))}},
          {"TKVGetFileInfo",
           {kConn, S("wszName"), Out(U("pdwFileAttributes")), Out(L("pqwFileSize")), Out(L("pqwCreationTime")),
            Out(L("pqwAccessTime")), Out(L("pqwModificationTime"))}},
          {"TKVGetProcID", {kConn, Out(U("pdwPID"))}},
          {"TKVGetCap", {kConn, Out(U("pdwCaps"))}},
          {"TKVCreateDirectory", {kConn, S("wszDirectory")}},
          {"TKVOpenDirectory", {kConn, S("wszDirectory"), U("dwFindType"), Out(U("pdwDirHandle"))}},
          {"TKVReadDirectory",
           {kConn, U("dwDirHandle"), U("dwCount"), Out({"statBuffer", SoapType::kStatArray, false, true}),
            Out(U("pdwCountRead"))}},
          {"TKVCloseDirectory", {kConn, U("dwDirHandle")}},
          {"TKVRemoveDirectory", {kConn, S("wszDirectory")}},
          {"TKVSelectDirectory", {kConn, S("wszDirectory")}},
          {"TKVGetDefaultDirectory", {kConn, Out(S("pwszBuffer"))}},
          {"TKVGetTempDirectory", {kConn, Out(S("pwszBuffer"))}},
          {"TKVLogin", {kConn, S("wszUser"), S("wszPasswd")}},
          {"TKVStart", {kConn, S("wszProgram"), U("dwSecTimeout")}},
          {"TKVPutEnv", {kConn, S("wszEnv")}},
          {"TKVPrepareForDapoConnection", {kConn, S("wszServiceNameFilter"), Out(S("pwszDapoSessionID"))}},
          {"TKVRequestDapoBreak", {kConn, I("nRuntimeInstanceId"), I("nReserved")}},
          {"TKVRequestDapoTermination", {kConn, I("nRuntimeInstanceId"), I("nReserved")}},
          {"TKVSetDebuggingOptions",
           {kConn, I("nRuntimeInstanceId"), I("nsecSession"), I("nsecService"), Out(I("pnsecSessionTime")),
            Out(I("pnsecSessionRemain")), Out(I("pnsecServiceTime")), Out(I("pnsecServiceRemain"))}},
      }};
  return service;
}

// The single method both answers the previous command and waits for the next. pnInstanceId
// therefore goes both ways: on the way in it names the engine being answered, on the way out the
// engine that has a command.
const SoapService& DapoService() {
  static const SoapService service{
      "VRLRemoteDapoService",
      {{"TKVGetDapoCommand",
        {kConn, I("msKeepAliveInterval"), I("hrResponseCode"), B("blobLastResponse"), InOut(U("pnInstanceId")),
         Out(U("pnDapoAction")), Out(B("pblobNextRequest"))}}}};
  return service;
}

// SoapHandler parses calls against this table and then answers them with E_NOTIMPL, so the table
// serves mainly the WSDL.
const SoapService& CompilerService() {
  static const SoapService service{"VRLRemoteCompilerService",
                                   {{"TKVCompiler", {kConn, S("wszUser"), S("wszPasswd")}},
                                    {"TKVStart", {kConn, S("wszProgram"), U("dwSecTimeout")}},
                                    {"TKVPutEnv", {kConn, S("wszEnv")}}}};
  return service;
}

// Runs one host method by name. Opening comes first, as there is no connection yet; from
// FindConnection on, call.connection is set and the branches may use it without a check. Names not
// handled here go on to RunFileMethod.
HRESULT RunHostMethod(MonitorCall& call, SoapCall& soap) {
  std::string name = soap.method->name;
  if (name == "TKVOpenConnection") return OpenConnection(call, soap);
  // These names are answered before the connection is looked up, so E_NOTIMPL comes back even with
  // an unknown identifier. A method that gets built must leave this list, or its branch is not
  // reached.
  for (const char* unbuilt : {"TKVGetErrorMessage", "TKVLockFile", "TKVUnlockFile", "TKVTestLockFile", "TKVLookupName",
                              "TKVChangeFile", "TKVRenameFile", "TKVGetProcID", "TKVGetCap", "TKVCreateDirectory",
                              "TKVRemoveDirectory", "TKVLogin", "TKVStart", "TKVPutEnv"})
    if (name == unbuilt) return E_NOTIMPL;
  if (name == "TKVGetFileInfo" && !soap.Text("wszName")) return E_INVALIDARG;
  // Only the methods 0, 1 and 2 exist. As with the missing name above, a wrong parameter is
  // reported ahead of a wrong connection.
  if (name == "TKVSetFilePosition" && soap.Number("enumMethod") > 2) return E_INVALIDARG;
  if (HRESULT hr = FindConnection(call, soap.Text("wszConnID")); platform::Failed(hr)) return hr;
  if (name == "TKVCloseConnection") {
    call.connection->Close();
    return S_OK;
  }
  if (name == "TKVKeepAlive") return S_OK;
  if (name == "TKVPrepareForDapoConnection") {
    call.connection->SetServiceNameFilter(soap.Text("wszServiceNameFilter") ? *soap.Text("wszServiceNameFilter") : "");
    // The IDE gets the debug name here, the same text the launcher later expects as db.
    soap.SetText("pwszDapoSessionID", call.connection->debugName);
    return S_OK;
  }
  if (name == "TKVRequestDapoBreak") return RequestOnEngine(call, static_cast<int>(soap.Number("nRuntimeInstanceId")), false);
  if (name == "TKVRequestDapoTermination") {
    // Here -1 addresses no engine but the waiting poll: wakeUp makes RunDapoCommand return a
    // keep-alive, which gives the IDE back its request.
    if (soap.Number("nRuntimeInstanceId") == -1) {
      call.connection->wakeUp.Set();
      return S_OK;
    }
    return RequestOnEngine(call, static_cast<int>(soap.Number("nRuntimeInstanceId")), true);
  }
  if (name == "TKVSetDebuggingOptions") {
    int values[4];
    HRESULT hr = call.connection->SetDebuggingOptions(
        static_cast<int>(soap.Number("nRuntimeInstanceId")), static_cast<int>(soap.Number("nsecSession")),
        static_cast<int>(soap.Number("nsecService")), &values[0], &values[1], &values[2], &values[3]);
    // Must stand in the order of the four result pointers passed above, since the loop pairs names
    // and values by position.
    const char* names[] = {"pnsecSessionTime", "pnsecSessionRemain", "pnsecServiceTime", "pnsecServiceRemain"};
    for (int i = 0; i < 4; ++i) soap.SetNumber(names[i], values[i]);
    return hr;
  }
  if (name == "TKVGetDefaultDirectory") {
    std::string directory;
    HRESULT hr = DefaultDirectory(call, &directory);
    soap.SetText("pwszBuffer", directory);
    return hr;
  }
  return RunFileMethod(call, soap);
}

// ---- the long poll ----

namespace {

// Tells whether a native debugger traces this process. The kernel writes "TracerPid:" with a 0 if
// there is none; the label has 10 characters, and atoi skips the tab after it. An unreadable file
// counts as no debugger.
bool UnderDebugger() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  return false;
}

}  // namespace

// First hands the IDE's answer to the engine that asked, then blocks the calling thread until an
// engine has a command, the time is up, the poll is woken or stop is set. Each way out with S_OK
// tells the IDE what to do next in pnDapoAction; failures are sent as a fault without these
// values.
HRESULT RunDapoCommand(MonitorCall& call, SoapCall& soap, platform::Event* stop) {
  // The outputs get defaults first, so that an early successful return, such as a keep-alive,
  // still sends a complete answer with an empty request.
  soap.SetNumber("pnDapoAction", 0);
  soap.SetText("pblobNextRequest", "");
  uint32_t instance = static_cast<uint32_t>(soap.Number("pnInstanceId"));
  // The value received is also the default to send back, so a keep-alive returns the instance the
  // IDE named.
  soap.SetNumber("pnInstanceId", instance);
  if (HRESULT hr = FindConnection(call, soap.Text("wszConnID")); platform::Failed(hr)) return hr;
  CZEPDapoSession& connection = *call.connection.get();
  // The answer to the last message.
  if (instance != 0) {
    std::shared_ptr<ServiceAttachment> attachment;
    {
      std::lock_guard guard(connection.Lock());
      // The shared pointer keeps the attachment valid after the lock is released, even if the
      // engine detaches while its answer is being delivered.
      attachment = connection.FindAttachment(static_cast<int>(instance));
      if (!attachment) return kDapoNoAttachment;
    }
    HRESULT code = static_cast<HRESULT>(soap.Number("hrResponseCode"));
    // E_PENDING means that the IDE has no answer yet, so neither the sink nor the answered event
    // is touched. An action other than keep-alive is reported at once, without a message;
    // otherwise the poll goes on to wait.
    if (code == platform::E_PENDING) {
      std::lock_guard guard(connection.Lock());
      if (attachment->action != DapoAction::kKeepAlive) {
        soap.SetNumber("pnDapoAction", attachment->action);
        return S_OK;
      }
    } else {
      const std::string* response = soap.Text("blobLastResponse");
      int32_t engine = 0;
      {
        std::lock_guard guard(connection.Lock());
        // The code is stored even if the response has no body; in that case the sink is not called
        // and only the event below tells the engine.
        attachment->response = code;
        engine = attachment->instance;
      }
      if (response && !response->empty()) {
        uint32_t length = 0;
        // The message is checked before an engine sees it, and the length found by the check, not
        // the size received, decides how many bytes are passed on. A bad message returns here with
        // answered still unset.
        if (HRESULT hr = CheckDapoMessage(*response, &length); platform::Failed(hr)) return hr;
        ComPtr<IKVCobolDapoResponseSink> sink;
        if (platform::Succeeded(connection.GetServiceResponseSink(*attachment, engine, &sink))) {
          {
            // Only the request answered is done: an action that came meanwhile (the engine
            // went) stays for the next poll.
            std::lock_guard guard(connection.Lock());
            if (attachment->action == DapoAction::kRequest) attachment->action = DapoAction::kNone;
          }
          platform::BSTR message = platform::SysAllocStringByteLen(response->data(), length);
          // Comes after the action was cleared: with the answer in hand the engine may post its
          // next request at once, and clearing afterwards could wipe that out. The lock is not
          // held during the call.
          sink->AcceptDapoResponse(message, 0);
          platform::SysFreeString(message);
        }
      }
      // Set last, so that whoever waits for it finds the response code already stored. It is set
      // even if no sink could be had, so the waiting side does not hang.
      attachment->answered.Set();
    }
  }
  // Wait: 0 or -1 has no limit of its own, and no wait is longer than the cap.
  int64_t keepAlive = soap.Number("msKeepAliveInterval");
  // An interval of 30000 stays as it is, while 0, -1 and 90000 all become 60000.
  uint32_t remaining = keepAlive <= 0 || keepAlive > kKeepAliveCapMs ? kKeepAliveCapMs : static_cast<uint32_t>(keepAlive);
  uint32_t start = platform::TickCount();
  for (;;) {
    // The events are reset before the list of engines is taken. An engine that attaches after the
    // reset sets its event again and ends the wait, and one that attached earlier is already in
    // the list; the other order could miss one.
    connection.serviceAttached.Reset();
    connection.serviceDetached.Reset();
    connection.wakeUp.Reset();
    std::vector<std::shared_ptr<ServiceAttachment>> live;
    {
      std::lock_guard guard(connection.Lock());
      live = connection.LiveAttachments();
    }
    // The result of the wait is an index into this list, so the order is fixed: 0 attached, 1
    // detached, 2 wakeUp, 3 stop, and from 4 on the engines in the order of live. The branches
    // below depend on it.
    std::vector<platform::Waitable*> objects = {&connection.serviceAttached, &connection.serviceDetached,
                                                &connection.wakeUp, stop};
    for (auto& a : live) objects.push_back(&a->commandReady);
    // Measured from the start of the poll, so engines coming and going do not prolong it. The
    // unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 it gives
    // 32.
    uint32_t elapsed = platform::TickCount() - start;
    uint32_t left = elapsed >= remaining ? 0 : remaining - elapsed;
    uint32_t index = platform::WaitForMultipleObjects(objects, left);
    if (index == platform::kWaitObject0) {
      std::lock_guard guard(connection.Lock());
      // Taken and zeroed under the lock, so a first attachment is reported once. Only when a
      // native debugger traces the process does the IDE hear of it at once; otherwise the loop
      // starts over to include the new engine in the wait.
      int32_t first = connection.firstAttachedInstance;
      connection.firstAttachedInstance = 0;
      if (first != 0 && UnderDebugger()) {
        soap.SetNumber("pnDapoAction", DapoAction::kKeepAlive);
        soap.SetNumber("pnInstanceId", static_cast<uint32_t>(first));
        return S_OK;
      }
      continue;
    }
    // An engine left: the next round builds its list without it.
    if (index == platform::kWaitObject0 + 1) continue;
    // Not an error: the keep-alive makes the IDE poll again, before a connection idle for too long
    // is dropped on the way.
    if (index == platform::kWaitObject0 + 2 || index == platform::kWaitTimeout) {
      soap.SetNumber("pnDapoAction", DapoAction::kKeepAlive);
      return S_OK;
    }
    if (index == platform::kWaitObject0 + 3) return platform::E_ABORT;
    // Index 5 means live[1]. The unsigned result is checked against the list, so a failed wait,
    // whose index lies far beyond it, ends the poll instead of reading past the end.
    size_t which = index - platform::kWaitObject0 - 4;
    if (which >= live.size()) return platform::E_ABORT;
    std::lock_guard guard(connection.Lock());
    ServiceAttachment& a = *live[which];
    // Another poll of the connection may have taken it first.
    if (platform::WaitForSingleObject(a.commandReady, 0) != platform::kWaitObject0) continue;
    // The test above and this reset happen under the same lock, so of several polls on one
    // connection just one takes the command; the others go back to waiting.
    a.commandReady.Reset();
    // Only a request has a message; for other actions the text is empty, so an old message is not
    // sent again.
    soap.SetText("pblobNextRequest", a.action == DapoAction::kRequest ? a.message : std::string());
    soap.SetNumber("pnDapoAction", a.action);
    soap.SetNumber("pnInstanceId", static_cast<uint32_t>(a.instance));
    // A ready event without an action leaves nothing to report, so the poll is aborted.
    return a.action != DapoAction::kNone ? S_OK : platform::E_ABORT;
  }
}

// ---- the handlers ----

namespace {

// Guards pollsRunning, and pollEnded is signalled under it.
std::mutex pollLock;
std::condition_variable pollEnded;
int pollsRunning = 0;
// Manual reset and initially unset: a single Set must end all waiting polls, so it stays set until
// EndLongPolls resets it.
platform::Event pollStop(true, false);

// The length is that of the body in bytes. An empty body sends the header alone.
void SendText(IHttpServerContext* context, const char* status, const std::string& type, const std::string& body) {
  std::string headers = "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  context->SendResponseHeader(status, headers.c_str());
  uint32_t size = static_cast<uint32_t>(body.size());
  if (size) context->WriteClient(body.data(), &size);
}

// Finds the first pair of that name and decodes its value: in "url=%2Fa+b&db=x" the value of url
// is "/a b". A percent sign without two hex digits stays as it is. A missing name and an empty
// value both give "", and the names themselves are compared undecoded.
std::string QueryValue(const std::string& query, const std::string& name) {
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(at, end - at);
    size_t eq = pair.find('=');
    // Without an equals sign eq is npos, so substr takes the whole pair as the name and the value
    // is empty.
    if (pair.substr(0, eq) == name) {
      std::string raw = eq == std::string::npos ? "" : pair.substr(eq + 1), out;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          out += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
          out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += raw[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  return "";
}

// Common base of the handlers. InitializeHandler must have succeeded before HandleRequest, since
// it fills call_. The two ComPtr members hold the references behind the raw pointers in call_,
// which are good only as long as this object lives.
class MonitorHandler : public platform::ComObject<IRequestHandler> {
 public:
  HTTP_CODE InitializeHandler(IHttpServerContext* context, IServiceProvider* provider) override {
    call_.settings = ReadMonitorSettings();
    if (!provider) return HTTP_FAIL;
    // The provider is borrowed from the caller, so a reference is added for the ComPtr to take
    // over and later release.
    provider->AddRef();
    provider_ = ComPtr<IServiceProvider>(provider);
    if (platform::Failed(provider->QueryService(ISessionStateService::kIid, ISessionStateService::kIid,
                                                sessions_.PutVoid())) ||
        !sessions_)
      return HTTP_FAIL;
    call_.context = context;
    call_.provider = provider;
    call_.sessions = sessions_.get();
    return HTTP_SUCCESS;
  }
  HTTP_CODE HandleRequest(IHttpServerContext* context, IServiceProvider*) override {
    // While the monitor is switched off, all its handlers answer as if they were not there, the
    // WSDL included.
    if (!call_.settings.enabled) return MakeHttpCode(404);
    return Handle(context);
  }
  void UninitializeHandler() override {}

 protected:
  virtual HTTP_CODE Handle(IHttpServerContext* context) = 0;
  MonitorCall call_;
  ComPtr<IServiceProvider> provider_;
  ComPtr<ISessionStateService> sessions_;
};

// Answers with the service description, whose endpoint is built from the request itself, so
// clients are sent back to the host and scheme they used.
class WsdlHandler final : public MonitorHandler {
 public:
  explicit WsdlHandler(const SoapService& service) : service_(service) {}

 private:
  HTTP_CODE Handle(IHttpServerContext* context) override {
    std::string scheme = IsHttps(context) ? "https://" : "http://";
    std::string address = scheme + context->ServerVariable("HTTP_HOST") + context->ServerVariable("URL") +
                          "?Handler=" + service_.name;
    SendText(context, "200 OK", "text/xml; charset=utf-8", ServiceWsdl(service_, address));
    return HTTP_SUCCESS;
  }
  const SoapService& service_;
};

// Takes a SOAP request through its stages: method and size checks, parsing against the service
// table, then either the long poll or a direct call with its answer. A rejected request is still
// answered here, so HTTP_SUCCESS only means that a response was sent.
class SoapHandler final : public MonitorHandler {
 public:
  explicit SoapHandler(const SoapService& service) : service_(service) {}

 private:
  HTTP_CODE Handle(IHttpServerContext* context) override {
    bool host = &service_ == &HostService();
    if (std::strcmp(context->GetRequestMethod(), "POST") != 0) return MakeHttpCode(405);
    // The body must already be in memory as a whole, as the parser takes it in one piece. A body
    // that has only partly arrived is therefore refused like one over the limit.
    if (context->GetAvailableBytes() != context->GetTotalBytes() || context->GetTotalBytes() > kSoapBodyLimit) {
      SendText(context, "413 Request Entity Too Large", "text/xml; charset=utf-8",
               SoapFault(true, "The request is too large"));
      return HTTP_SUCCESS;
    }
    std::string_view body(reinterpret_cast<const char*>(context->GetAvailableData()), context->GetAvailableBytes());
    // Shared, because a long poll goes on using the call after this method has returned.
    auto soap = std::make_shared<SoapCall>();
    std::string error;
    if (!ParseSoapRequest(service_, body, soap.get(), &error)) {
      SendText(context, "500 Internal Server Error", "text/xml; charset=utf-8", SoapFault(true, error));
      return HTTP_SUCCESS;
    }
    if (&service_ == &DapoService()) return LongPoll(context, soap);
    HRESULT hr = host ? RunHostMethod(call_, *soap) : E_NOTIMPL;
    Answer(context, *soap, hr, host);
    return HTTP_SUCCESS;
  }

  // A failed code sends the fault text and drops the outputs. Other codes, S_FALSE included, send
  // the outputs with status 200.
  static void Answer(IHttpServerContext* context, const SoapCall& soap, HRESULT hr, bool host) {
    if (platform::Failed(hr))
      SendText(context, "500 Internal Server Error", "text/xml; charset=utf-8", SoapFault(false, FaultText(hr, host)));
    else
      SendText(context, "200 OK", "text/xml; charset=utf-8", SoapResponse(soap));
  }

  // The poll waits on a thread of the monitor's own: the pool's worker goes back at once.
  HTTP_CODE LongPoll(IHttpServerContext* context, std::shared_ptr<SoapCall> soap) {
    {
      std::lock_guard guard(pollLock);
      // Above the limit no thread is started: the IDE gets an immediate keep-alive and can poll
      // again.
      if (pollsRunning >= kLongPollLimit) {
        soap->SetNumber("pnDapoAction", DapoAction::kKeepAlive);
        soap->SetNumber("pnInstanceId", soap->Number("pnInstanceId"));
        Answer(context, *soap, S_OK, false);
        return HTTP_SUCCESS;
      }
      // Counted before the thread starts, so EndLongPolls cannot overlook a poll that is just
      // beginning.
      ++pollsRunning;
    }
    // Keeps the request context alive for the thread, which gives the reference back after
    // RequestDone.
    context->AddRef();
    // The thread may outlive this handler, so it works on copies. The call holds raw pointers to
    // the provider and the session service, and the two ComPtr copies below keep those alive.
    MonitorCall call = call_;
    call.context = context;
    ComPtr<IServiceProvider> provider = provider_;
    ComPtr<ISessionStateService> sessions = sessions_;
    std::thread([context, soap, call, provider, sessions]() mutable {
      HRESULT hr = RunDapoCommand(call, *soap, &pollStop);
      Answer(context, *soap, hr, false);
      // The connection is let go before the poll is counted down, since EndLongPolls releases the
      // attachments as soon as the count is 0.
      call.connection.Reset();
      // The request was reported as asynchronous, so the server waits for this call; it must come
      // after the answer and before the reference is released.
      context->RequestDone();
      context->Release();
      std::lock_guard guard(pollLock);
      --pollsRunning;
      pollEnded.notify_all();
    }).detach();
    return HTTP_SUCCESS_ASYNC;
  }

  const SoapService& service_;
};

// Redirects a browser to the page to debug and gives it the cookie that names the debugging
// session. Both query values must pass their checks first, because both end up in response
// headers.
class LauncherHandler final : public MonitorHandler {
  HTTP_CODE Handle(IHttpServerContext* context) override {
    std::string query = context->GetQueryString() ? context->GetQueryString() : "";
    std::string url = QueryValue(query, "url"), db = QueryValue(query, "db");
    // The order counts: SafeTarget reads the first character of url, so the empty check has to
    // come before it.
    if (url.empty() || db.empty() || !SafeTarget(context, url) || !OpenDebugSession(db)) return MakeHttpCode(500);
    std::string root = VirtualRoot(context);
    // The path limits the cookie to this application. Lax still lets the browser send it when it
    // follows the redirect as a normal page load.
    std::string cookie = "DEBUG_VORIRE=" + db + "; path=" + root + "; HttpOnly; SameSite=Lax";
    // Added only over HTTPS, since a browser does not return a Secure cookie over plain HTTP.
    if (IsHttps(context)) cookie += "; Secure";
    std::string headers = "Location: " + url + "\r\nSet-Cookie: " + cookie +
                          "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 0\r\n";
    context->SendResponseHeader("302 Found", headers.c_str());
    return HTTP_SUCCESS;
  }

  // A path of this server, or an address of the same origin; nothing that could end a header.
  static bool SafeTarget(IHttpServerContext* context, const std::string& url) {
    // Browsers read a backslash as a slash, so "/\host" would lead to another host just like
    // "//host".
    for (unsigned char c : url)
      if (c < 0x20 || c == 0x7F || c == '\\') return false;
    // "/" and "/page" stay on this server, while "//host/page" names another host and is refused.
    if (url[0] == '/') return url.size() == 1 || url[1] != '/';
    std::string origin = (IsHttps(context) ? "https://" : "http://") + context->ServerVariable("HTTP_HOST");
    if (url.size() >= origin.size() && strncasecmp(url.c_str(), origin.c_str(), origin.size()) == 0)
      return url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?';
    // A relative path without a scheme.
    size_t colon = url.find(':'), slash = url.find('/');
    // A colon ahead of any slash would make a scheme: "mailto:x" is refused, while "page?x=1" and
    // "a/b:c" pass.
    return colon == std::string::npos || (slash != std::string::npos && slash < colon);
  }

  // db names the debugging session of an open connection.
  bool OpenDebugSession(const std::string& db) {
    // A chosen alias has at most 31 characters and a generated name has 32, so the length lets the
    // second kind through. The lookup and the comparison below decide whether it really exists.
    if (!IsValidAlias(db) && db.size() != 32) return false;
    ComPtr<ISession> session;
    if (call_.sessions->GetSession(db.c_str(), session.Put()) != S_OK || !session || session->IsExpired() != S_FALSE)
      return false;
    ComPtr<IZEPSessionPointer> pointer;
    ComPtr<IZEPSessionControl> object;
    if (platform::Failed(session->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid())) || !pointer ||
        platform::Failed(pointer->GetSessionObject(object.Put())) || !object)
      return false;
    auto* connection = dynamic_cast<CZEPDapoSession*>(object.get());
    // The connection identifier also has 32 digits and leads to the same object, but it is not
    // accepted: only the debug name may end up in the cookie.
    return connection && !connection->Closed() && connection->debugName == db;
  }

  // Works out the cookie path from the metabase path: "/LM/W3SVC/1/ROOT/App" gives "/App/", and a
  // site without a further part gives "/".
  static std::string VirtualRoot(IHttpServerContext* context) {
    std::string md = context->ServerVariable("APPL_MD_PATH");
    std::string lower = md;
    // Only the search uses the lowercase copy. It has the same length, so the position found also
    // holds for md.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("/root");
    if (md.empty() || at == std::string::npos) return "/";
    std::string root = md.substr(at + 5);
    if (root.empty() || root.back() != '/') root += '/';
    if (root[0] != '/') root = "/" + root;
    std::string path = context->ServerVariable("URL");
    // Cookie paths are case-sensitive, so the spelling of the request wins: for "/app/x.srf" the
    // root "/App/" becomes "/app/". Otherwise the browser would not send the cookie back.
    if (path.size() >= root.size() && strncasecmp(path.c_str(), root.c_str(), root.size()) == 0)
      root = path.substr(0, root.size());
    // Characters that would end the path attribute or the header make the whole site the path
    // instead.
    for (unsigned char c : root)
      if (c < 0x20 || c == ';' || c == ',') return "/";
    return root;
  }
};

}  // namespace

// Names are compared exactly, case included. A null or unknown name gives null, which
// GetAtlHandlerByName reports as FALSE. The new handler is handed to the caller and still has to
// be initialized.
IRequestHandler* MakeMonitorHandler(const char* name) {
  std::string n = name ? name : "";
  if (n == "VRLRemoteHostService") return new SoapHandler(HostService());
  if (n == "GenVRLRemoteHostServiceWSDL") return new WsdlHandler(HostService());
  if (n == "VRLRemoteDapoService") return new SoapHandler(DapoService());
  if (n == "GenVRLRemoteDapoServiceWSDL") return new WsdlHandler(DapoService());
  if (n == "VRLRemoteCompilerService") return new SoapHandler(CompilerService());
  if (n == "GenVRLRemoteCompilerServiceWSDL") return new WsdlHandler(CompilerService());
  if (n == "VRLLauncher") return new LauncherHandler();
  return nullptr;
}

// Called when the module is unloaded. The stop event makes the waiting polls return E_ABORT, and a
// poll that starts meanwhile finds it set and ends too. Only when none is left is the event reset
// for later use and are the attachments released, because running polls still use them.
void EndLongPolls() {
  pollStop.Set();
  {
    std::unique_lock guard(pollLock);
    pollEnded.wait(guard, [] { return pollsRunning == 0; });
  }
  pollStop.Reset();
  CZEPDapoSession::ReleaseAllAttachments();
}

}  // namespace zep::web::monitor
