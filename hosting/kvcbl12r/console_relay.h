#pragma once
// The console sink of a web session: every terminal request's text goes, time-stamped, into
// a display buffer that the request handler collects with GetDisplayData.
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/console_sink.h"

namespace zep::hosting {

class WebServerConsoleSink final : public platform::ComObject<engine::IConsoleLvioSink> {
 public:
  // The buffer is suspended once it holds this many characters.
  static constexpr size_t kFullCount = 100000;
  static constexpr int32_t kNotice = -2;

  platform::HRESULT LVIO(platform::BSTR* lvioReg, platform::BSTR* data) override;
  // Appends one entry: 16 upper-case hexadecimal digits of the counter, a blank, the text and
  // a NUL (n + 18 characters). A negative length means up to the first NUL; kNotice marks the
  // buffer's own notices, written even while it is suspended.
  void WriteText(const char* text, int32_t length);
  // Every entry in order, each with its NUL; false when the buffer is empty. On a lock
  // time-out the text says so.
  bool TakeDisplayData(std::string* out);
  size_t Count();

 private:
  void Append(const char* text, size_t n);
  std::timed_mutex mutex_;
  std::vector<std::string> entries_;
  size_t count_ = 0;
  bool suspended_ = false;
};

}  // namespace zep::hosting
