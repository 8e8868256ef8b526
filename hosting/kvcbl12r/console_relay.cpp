/*
 * Turns the engine's terminal requests into text: a web session's sink keeps time-stamped entries
 * in memory until they are taken, a plain run's sink writes each line out at once. LVIO unpacks
 * the request and passes the text to WriteText, which adds it through Append; TakeDisplayData
 * empties the buffer. Entries, count and suspension state are shared under one mutex, for which
 * writing and taking wait at most 50 milliseconds.
 */
#include "hosting/kvcbl12r/console_relay.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "include/zep/lvio.h"

namespace zep::hosting {

namespace {

constexpr auto kLockWait = std::chrono::milliseconds(50);

uint64_t PerformanceCounter() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

platform::HRESULT WebServerConsoleSink::LVIO(platform::BSTR* lvioReg, platform::BSTR* data) {
  if (lvioReg == nullptr || data == nullptr) return platform::S_OK;
  if (platform::SysStringByteLen(*lvioReg) < sizeof(engine::LvioReg)) return platform::S_OK;
  // Copied into a local structure, since the string's bytes need not be aligned for it; the length
  // test above keeps the copy inside the string.
  engine::LvioReg reg;
  std::memcpy(&reg, *lvioReg, sizeof reg);
  // The length never reaches past the data that came with the request.
  const uint32_t length = std::min<uint32_t>(reg.Length, platform::SysStringByteLen(*data));
  WriteText(*data != nullptr ? *data : "", static_cast<int32_t>(length));
  return platform::S_OK;
}

// The caller must hold the mutex.
void WebServerConsoleSink::Append(const char* text, size_t n) {
  char stamp[20];
  std::snprintf(stamp, sizeof stamp, "%016llX ", static_cast<unsigned long long>(PerformanceCounter()));
  std::string entry(stamp, 17);
  entry.append(text, n);
  entries_.push_back(std::move(entry));
  // Counts the 17 characters of the stamp and the NUL that TakeDisplayData adds: 5 characters of
  // text count as 23.
  count_ += n + 18;
}

void WebServerConsoleSink::WriteText(const char* text, int32_t length) {
  const bool notice = length == kNotice;
  std::unique_lock lock(mutex_, kLockWait);
  // A writer that cannot get the lock drops its text instead of holding up the engine.
  if (!lock.owns_lock()) return;
  if (suspended_ && !entries_.empty() && !notice) return;
  // Suspension ends with the first write after the buffer was emptied, not with the emptying
  // itself.
  if (suspended_ && entries_.empty() && !notice) {
    suspended_ = false;
    static const char kResuming[] = "Trace buffer written, resuming service engine tracing";
    Append(kResuming, sizeof kResuming - 1);
  }
  const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  Append(text, n);
  if (count_ >= kFullCount && !suspended_) {
    // The entry that reaches the limit is still kept whole, and the notice follows it, so the
    // count may pass kFullCount.
    suspended_ = true;
    static const char kFull[] = "Trace buffer full -- service engine tracing temporarily suspended";
    Append(kFull, sizeof kFull - 1);
  }
}

bool WebServerConsoleSink::TakeDisplayData(std::string* out) {
  std::unique_lock lock(mutex_, kLockWait);
  if (!lock.owns_lock()) {
    *out = "A timeout error occurred retrieving the DISPLAY data.";
    return true;
  }
  out->clear();
  if (entries_.empty()) return false;
  out->reserve(count_);
  for (const std::string& e : entries_) {
    out->append(e);
    out->push_back('\0');
  }
  entries_.clear();
  count_ = 0;
  return true;
}

platform::HRESULT PlainConsoleSink::LVIO(platform::BSTR* lvioReg, platform::BSTR* data) {
  if (lvioReg == nullptr || data == nullptr) return platform::S_OK;
  if (platform::SysStringByteLen(*lvioReg) < sizeof(engine::LvioReg)) return platform::S_OK;
  engine::LvioReg reg;
  std::memcpy(&reg, *lvioReg, sizeof reg);
  // Opening, closing and preparing the terminal carry neither flags nor text.
  if (reg.Flags == 0) return platform::S_OK;
  const uint32_t length = std::min<uint32_t>(reg.Length, platform::SysStringByteLen(*data));
  std::string line(*data != nullptr ? *data : "", length);
  line.push_back('\n');
  FILE* out = reg.Line == 0xFFFF ? stderr : stdout;
  std::fwrite(line.data(), 1, line.size(), out);
  // Flushed at once, so the line does not sit in the stream's buffer.
  std::fflush(out);
  return platform::S_OK;
}

size_t WebServerConsoleSink::Count() {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace zep::hosting
