#pragma once
// The listeners of a connection point: Advise keeps a reference to a sink that answers the
// outgoing interface and hands out a non-zero cookie, Unadvise drops it, and Snapshot gives the
// sinks to call outside the lock (a sink may call back into its source).
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "hosting/interfaces/engine_interfaces.h"

namespace zep::hosting {

template <typename Sink>
class ListenerList {
 public:
  HRESULT Advise(platform::IUnknown* sink, uint32_t* cookie) {
    if (sink == nullptr || cookie == nullptr) return platform::E_POINTER;
    platform::ComPtr<Sink> listener;
    if (platform::Failed(sink->QueryInterface(Sink::kIid, listener.PutVoid()))) return platform::E_NOINTERFACE;
    std::lock_guard guard(lock_);
    *cookie = nextCookie_++;
    listeners_.emplace_back(*cookie, std::move(listener));
    return platform::S_OK;
  }

  HRESULT Unadvise(uint32_t cookie) {
    platform::ComPtr<Sink> dropped;  // released after the lock
    std::lock_guard guard(lock_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (it->first == cookie) {
        dropped = std::move(it->second);
        listeners_.erase(it);
        return platform::S_OK;
      }
    }
    return kConnectNoConnection;
  }

  std::vector<platform::ComPtr<Sink>> Snapshot() const {
    std::lock_guard guard(lock_);
    std::vector<platform::ComPtr<Sink>> sinks;
    for (const auto& entry : listeners_) sinks.push_back(entry.second);
    return sinks;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<uint32_t, platform::ComPtr<Sink>>> listeners_;
  uint32_t nextCookie_ = 1;
};

}  // namespace zep::hosting
