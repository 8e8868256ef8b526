#pragma once
// The monitor's SOAP 1.1 layer, RPC style with encoded parameters in the namespace
// "urn:ZepMonitorService": a method table per service, from which the request is read, the
// response written and the WSDL generated. Requests are parsed by libxml2 without network,
// DTD or external entities, under a body limit.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

namespace zep::web::monitor {

using platform::HRESULT;

inline constexpr const char* kServiceNamespace = "urn:ZepMonitorService";
// The largest request body the monitor reads.
inline constexpr size_t kSoapBodyLimit = 8u << 20;

enum class SoapType { kString, kInt, kUnsignedInt, kLong, kBase64, kStatArray };

// One directory entry of TKVReadDirectory; on the wire its fields are st_mode, st_ino, st_dev,
// st_nlink, st_uid, st_gid, st_size, st_atime, st_mtime, st_ctime and st_name (the C library
// keeps some of those names as macros).
struct TKV_stat {
  uint32_t mode = 0, ino = 0, dev = 0, nlink = 0, uid = 0, gid = 0, size = 0, atime = 0, mtime = 0, ctime = 0;
  std::string name;
};
inline constexpr size_t kStatArraySize = 100;

struct SoapParam {
  const char* name;
  SoapType type;
  bool in, out;
};
struct SoapMethod {
  const char* name;
  std::vector<SoapParam> params;
};
struct SoapService {
  const char* name;  // also the handler name
  std::vector<SoapMethod> methods;
  const SoapMethod* Find(std::string_view name) const;
};

// A parameter's value: absent (missing or xsi:nil), a number, or text (strings and the bytes
// of base64), or the entries of the stat array.
struct SoapValue {
  bool present = false;
  int64_t number = 0;
  std::string text;
  std::vector<TKV_stat> stats;
};

// One call: the in values read from the request and the out values the method sets.
class SoapCall {
 public:
  const SoapMethod* method = nullptr;
  std::map<std::string, SoapValue> values;

  const SoapValue* In(const std::string& name) const;
  // A string parameter, null when absent.
  const std::string* Text(const std::string& name) const;
  int64_t Number(const std::string& name) const;
  SoapValue& Out(const std::string& name) { return values[name]; }
  void SetNumber(const std::string& name, int64_t value) {
    SoapValue& v = Out(name);
    v.present = true;
    v.number = value;
  }
  void SetText(const std::string& name, std::string value) {
    SoapValue& v = Out(name);
    v.present = true;
    v.text = std::move(value);
  }
};

// Reads a request of the service: S_OK with the call; otherwise a fault's text in *error
// (the client's fault).
bool ParseSoapRequest(const SoapService& service, std::string_view body, SoapCall* call, std::string* error);
// The response envelope with the method's out parameters in table order.
std::string SoapResponse(const SoapCall& call);
// A fault envelope; client faults blame the request, server faults the method.
std::string SoapFault(bool client, const std::string& text);
// The WSDL of the service at the given address.
std::string ServiceWsdl(const SoapService& service, const std::string& address);

std::string Base64Encode(std::string_view bytes);
bool Base64Decode(std::string_view text, std::string* bytes);
std::string XmlEscape(std::string_view text);

}  // namespace zep::web::monitor
