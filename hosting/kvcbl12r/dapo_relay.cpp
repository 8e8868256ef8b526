// The editor/debugger relay: the engine's debugger link in COM mode becomes events to the
// object's connected sinks, and the replies they send back are read by the engine.
#include <cstring>

#include "hosting/kvcbl12r/application.h"

namespace zep::hosting {

using platform::E_INVALIDARG;
using platform::S_FALSE;
using platform::S_OK;

namespace {
// Longest single wait for a reply; DapoCOMReadEx then starts another, so this is no overall
// time-out.
constexpr uint32_t kReplySliceMs = 10000;
}  // namespace

// ---- The connection point ----

HRESULT Application::Advise(platform::IUnknown* sink, uint32_t* cookie) { return listeners_.Advise(sink, cookie); }

HRESULT Application::Unadvise(uint32_t cookie) { return listeners_.Unadvise(cookie); }

namespace {
// Calls the sinks on a snapshot, so one that connects or disconnects during a call does not
// disturb the loop. The result is that of the last sink, or kConnectNoConnection when there is
// none.
template <typename Call>
HRESULT FireAll(const ListenerList<IKVCobolDapoRequestSink>& listeners, Call call) {
  HRESULT result = kConnectNoConnection;
  for (auto& sink : listeners.Snapshot()) result = call(sink.get());
  return result;
}
}  // namespace

HRESULT Application::FireConnected(int32_t successful, BSTR failMessage) {
  return FireAll(listeners_,
                 [&](IKVCobolDapoRequestSink* s) { return s->OnDapoConnected(successful, failMessage, instanceId_); });
}
HRESULT Application::FireDisconnecting() {
  return FireAll(listeners_, [&](IKVCobolDapoRequestSink* s) { return s->OnDapoDisconnecting(instanceId_); });
}
HRESULT Application::FireAcceptRequest(BSTR request) {
  return FireAll(listeners_, [&](IKVCobolDapoRequestSink* s) { return s->AcceptDapoRequest(request, instanceId_); });
}
HRESULT Application::FireAbortRequest() {
  return FireAll(listeners_, [&](IKVCobolDapoRequestSink* s) { return s->AbortDapoRequest(0); });
}

// ---- IDapoInternalRequestSink ----

HRESULT Application::DapoConnectToCOMServer(BSTR) {
  // With no sink connected the result is a failure code, so the link stays unconnected.
  if (platform::Failed(FireConnected(1, nullptr))) return S_FALSE;
  std::lock_guard lock(dapo_.lock);
  dapo_.connected = true;
  // Starts out set, meaning that no reply is awaited; AcceptDapoResponse refuses replies until
  // DapoCOMWriteEx resets it.
  dapo_.replyReady = std::make_unique<platform::Event>(true, true);
  return S_OK;
}

HRESULT Application::DapoDisconnectFromCOMServer() {
  FireDisconnecting();
  std::lock_guard lock(dapo_.lock);
  dapo_.connected = false;
  dapo_.replyReady.reset();
  return S_OK;
}

HRESULT Application::DapoCOMTestConnected() {
  std::lock_guard lock(dapo_.lock);
  return dapo_.connected ? S_OK : S_FALSE;
}

HRESULT Application::DapoCOMWriteEx(BSTR command, BSTR data, int32_t more, int32_t* written) {
  if (written == nullptr) return E_INVALIDARG;
  const uint32_t n = data != nullptr ? platform::SysStringByteLen(data) : 0;
  // A command announced with more to come but no data yet adds nothing to the block.
  if (more != 0 && command != nullptr && n == 0) {
    *written = 0;
    return S_OK;
  }
  BSTR block = nullptr;
  {
    std::lock_guard lock(dapo_.lock);
    // Reserves the first 4 bytes for the length, which is known only when the last piece has
    // arrived.
    if (dapo_.request.empty()) dapo_.request.assign(4, 0);
    try {
      dapo_.request.insert(dapo_.request.end(), data, data + n);
    } catch (...) {
      dapo_.request.clear();
      return static_cast<HRESULT>(0xFFFFFFFF);
    }
    if (more == 0 && dapo_.request.size() > 4) {
      const uint32_t total = static_cast<uint32_t>(dapo_.request.size());
      // Writes the total, these 4 bytes included, most significant byte first: 256 bytes of data
      // give 260, stored as 00 00 01 04.
      for (int i = 0; i < 4; ++i) dapo_.request[i] = static_cast<uint8_t>(total >> (24 - 8 * i));
      ZEP_HOSTING_CHECK(dapo_.replyReady != nullptr);
      // Reset before the request goes out, because a sink may reply from within the call below and
      // would otherwise be refused.
      dapo_.replyReady->Reset();
      block = platform::SysAllocStringByteLen(reinterpret_cast<const char*>(dapo_.request.data()), total);
      dapo_.request.clear();
    }
  }
  if (block != nullptr) {
    // Fired after the lock is released, since AcceptDapoResponse takes the same lock.
    FireAcceptRequest(block);
    platform::SysFreeString(block);
  }
  *written = static_cast<int32_t>(n);
  return S_OK;
}

HRESULT Application::DapoCOMReadEx(BSTR* data, int32_t maximum) {
  if (data == nullptr) return E_INVALIDARG;
  platform::Event* ready = nullptr;
  {
    std::lock_guard lock(dapo_.lock);
    ready = dapo_.replyReady.get();
  }
  if (ready == nullptr) return platform::E_FAIL;
  bool quit = false;
  platform::Message quitMessage;
  platform::Waitable* objects[] = {ready};
  for (;;) {
    uint32_t wait = platform::MsgWaitForMultipleObjects(objects, kReplySliceMs);
    if (wait == platform::kWaitObject0) break;
    platform::Message m;
    while (platform::PeekMessage(m, true)) {
      if (m.message == platform::WM_QUIT) {
        quit = true;
        quitMessage = m;
        // Tells the sinks to give up the request, as its reply will no longer be read.
        FireAbortRequest();
      }
    }
    if (quit) break;
  }
  // The caller's string is replaced, so the old one is freed first.
  platform::SysFreeString(*data);
  *data = nullptr;
  {
    std::lock_guard lock(dapo_.lock);
    // A reply can be read in pieces: 100 unread bytes with a maximum of 40 come out as 40, 40 and
    // 20. After a quit, or with a negative maximum, the string is empty.
    const size_t n = quit ? 0 : std::min<size_t>(dapo_.unread, maximum < 0 ? 0 : static_cast<size_t>(maximum));
    *data = platform::SysAllocStringByteLen(
        n > 0 ? reinterpret_cast<const char*>(dapo_.reply.data() + dapo_.readPosition) : "", static_cast<uint32_t>(n));
    dapo_.readPosition += n;
    dapo_.unread -= n;
  }
  // Posted back only after the loop; inside it, the peek would find the same message over and
  // over.
  if (quit)
    platform::PostThreadMessage(platform::CurrentThreadId(), quitMessage.message, quitMessage.wParam,
                                quitMessage.lParam);
  return S_OK;
}

HRESULT Application::DapoNotifyCOMServer(int32_t) {
  // A null request carries no debugger data; the broker uses it to signal that a response or
  // command data is ready.
  FireAcceptRequest(nullptr);
  return S_OK;
}

HRESULT Application::AcceptDapoResponse(BSTR response, int32_t) {
  std::lock_guard lock(dapo_.lock);
  // A set event means that no request is open or its reply has already arrived, so a stray or
  // second reply cannot overwrite one still being read.
  if (dapo_.replyReady == nullptr || platform::WaitForSingleObject(*dapo_.replyReady, 0) == platform::kWaitObject0) {
    return platform::E_UNEXPECTED;
  }
  // The declared length counts its own 4 bytes and never reaches past what arrived.
  const uint32_t actual = response != nullptr ? platform::SysStringByteLen(response) : 0;
  if (actual < 4) return E_INVALIDARG;
  const auto* p = reinterpret_cast<const uint8_t*>(response);
  const uint32_t declared = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  if (declared < 4 || declared > actual) return E_INVALIDARG;
  try {
    // The length bytes are stored along with the data, which is why reading starts at position 4
    // and unread leaves them out.
    dapo_.reply.assign(p, p + declared);
  } catch (...) {
    dapo_.reply.clear();
    dapo_.unread = 0;
    return platform::E_OUTOFMEMORY;
  }
  dapo_.unread = declared - 4;
  dapo_.readPosition = 4;
  // Set last, when the reply and its counters are complete.
  dapo_.replyReady->Set();
  return S_OK;
}

}  // namespace zep::hosting
