#pragma once
// The console sinks: a web session's keeps every terminal request's text, time-stamped, in a
// display buffer that the request handler collects with GetDisplayData; a plain run's writes
// it to the host's standard output.
#include <mutex>
#include <string>
#include <vector>

#include "include/zep/console_sink.h"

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

// The console of a run outside a web session: each line of terminal output goes to standard
// output, message lines to standard error. The engine runs hosted in either case, so a plain
// run needs a console as much as a web session does.
class PlainConsoleSink final : public platform::ComObject<engine::IConsoleLvioSink> {
 public:
  platform::HRESULT LVIO(platform::BSTR* lvioReg, platform::BSTR* data) override;
};

}  // namespace zep::hosting
