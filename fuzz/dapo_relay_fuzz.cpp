// The debugger replies a connected sink hands the application object for its request: the
// first input byte is the most each read takes, the rest is the reply. A reply is taken only when its declared
// length counts its own 4 bytes and stays within what arrived, and its reads then give back
// exactly the declared bytes after the length, in order, and nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hosting/kvcbl12r/application.h"

using namespace zep;
using namespace zep::hosting;

namespace {

class Sink final : public DispatchObject<IKVCobolDapoRequestSink> {
 public:
  platform::HRESULT OnDapoConnected(int32_t, platform::BSTR, int32_t) override { return platform::S_OK; }
  platform::HRESULT OnDapoDisconnecting(int32_t) override { return platform::S_OK; }
  platform::HRESULT AcceptDapoRequest(platform::BSTR, int32_t) override { return platform::S_OK; }
  platform::HRESULT AbortDapoRequest(int32_t) override { return platform::S_OK; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t most = data[0] + 1;
  const auto* reply = reinterpret_cast<const char*>(data + 1);
  const auto length = static_cast<uint32_t>(size - 1);
  platform::ComPtr<Application> app(new Application());
  platform::ComPtr<Sink> sink(new Sink());
  uint32_t cookie = 0;
  if (app->Advise(static_cast<IKVCobolDapoRequestSink*>(sink.get()), &cookie) != platform::S_OK) std::abort();
  platform::BSTR topic = platform::SysAllocString("t");
  if (app->DapoConnectToCOMServer(topic) != platform::S_OK) std::abort();
  platform::SysFreeString(topic);
  // A reply is taken only while a request is outstanding.
  platform::BSTR request = platform::SysAllocString("REQUEST");
  int32_t written = 0;
  if (app->DapoCOMWriteEx(nullptr, request, 0, &written) != platform::S_OK) std::abort();
  platform::SysFreeString(request);
  platform::BSTR response = platform::SysAllocStringByteLen(reply, length);
  const platform::HRESULT accepted = app->AcceptDapoResponse(response, 0);
  platform::SysFreeString(response);
  uint32_t declared = 0;
  if (length >= 4) {
    const auto* p = data + 1;
    declared = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
  const bool fits = length >= 4 && declared >= 4 && declared <= length;
  if ((accepted == platform::S_OK) != fits) std::abort();
  if (fits) {
    std::string read;
    platform::BSTR piece = nullptr;
    for (;;) {
      if (app->DapoCOMReadEx(&piece, most) != platform::S_OK) std::abort();
      const uint32_t n = platform::SysStringByteLen(piece);
      if (n > static_cast<uint32_t>(most)) std::abort();
      if (n == 0) break;
      read.append(piece, n);
      if (read.size() > declared - 4) std::abort();
    }
    platform::SysFreeString(piece);
    if (read != std::string(reply + 4, declared - 4)) std::abort();
    // The request is answered: another reply is out of turn.
    platform::BSTR again = platform::SysAllocStringByteLen(reply, length);
    if (app->AcceptDapoResponse(again, 0) != platform::E_UNEXPECTED) std::abort();
    platform::SysFreeString(again);
  }
  app->DapoDisconnectFromCOMServer();
  app->Unadvise(cookie);
  return 0;
}
