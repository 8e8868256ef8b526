// The terminal requests around a run's error report and end: request 12 makes the terminal
// ready for the error lines (once, before them) and request 11 ends the terminal; both carry
// the no-scroll flag 0x200 when SCROLL-SCREEN-AT-TERMINATION is off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/host/embedding.h"
#include "engine/host/startup_state.h"
#include "engine/terminal/lvio.h"
#include "include/zep/guife_frontend.h"
#include "platform/com.h"

namespace zep::engine {
namespace {

struct Sent {
  std::string command;
  uint32_t colorFlags = 0;
};
std::vector<Sent>& Commands() {
  static std::vector<Sent> sent;
  return sent;
}

// A front end with a screen that answers every command with the block it was given.
int32_t RecordAsync(const char* command, const void* data, uint32_t size, GuifeCompletionFn completion) {
  Sent s{command != nullptr ? command : ""};
  LvioReg reg;
  ClearLvioReg(reg);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (std::strncmp(s.command.c_str(), "KV$l", 4) == 0 && bytes != nullptr && size >= 2 + sizeof reg) {
    std::memcpy(&reg, bytes + 2, sizeof reg);
    s.colorFlags = reg.ColorFlags;
  }
  Commands().push_back(s);
  std::vector<uint8_t> reply(2 + 150 + 1, 0);
  const uint16_t n = 150;
  std::memcpy(reply.data(), &n, 2);
  std::memcpy(reply.data() + 2, &reg, sizeof reg);
  completion(reply.data());
  return 0;
}
int32_t RecordCommand(const char* command) {
  Commands().push_back({command != nullptr ? command : ""});
  return 0;
}
uintptr_t Window() { return 1; }
const GuifeFrontEnd kFrontEnd = {sizeof(GuifeFrontEnd), &RecordAsync, &RecordCommand, &Window, nullptr};

class TerminationRequestsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    _rtcom_SetTerminalFrontEnd(nullptr);
    _rtcom_SetAttachedConfiguration(nullptr);
  }

  // Runs the failing program with the configuration lines (NUL-separated, ending with an empty
  // line) and answers the LVIO requests the front end received, by code.
  std::vector<std::pair<uint32_t, uint32_t>> RunFailing(const std::string& configuration) {
    Commands().clear();
    _rtcom_SetTerminalFrontEnd(&kFrontEnd);
    _com_SetSuppressGuifeFlag(1);
    platform::BSTR attached = nullptr;
    if (!configuration.empty()) {
      attached = platform::SysAllocStringByteLen(configuration.data(), static_cast<uint32_t>(configuration.size()));
      _rtcom_SetAttachedConfiguration(attached);
    }
    const std::string program = std::string(ZEP_TERMINATION_PROGRAMS) + "/CALLFAIL.cob";
    exitCode_ = RunEngine(program.c_str(), 1);
    _rtcom_SetAttachedConfiguration(nullptr);
    if (attached != nullptr) platform::SysFreeString(attached);
    std::vector<std::pair<uint32_t, uint32_t>> requests;
    for (const Sent& s : Commands()) {
      if (s.command.size() == 5 && s.command.compare(0, 4, "KV$l") == 0)
        requests.emplace_back(static_cast<uint32_t>(s.command[4]) & ~0x60u, s.colorFlags);
    }
    return requests;
  }
  static long IndexOf(const std::vector<std::pair<uint32_t, uint32_t>>& requests, uint32_t code) {
    for (size_t i = 0; i < requests.size(); ++i)
      if (requests[i].first == code) return static_cast<long>(i);
    return -1;
  }
  static int CountOf(const std::vector<std::pair<uint32_t, uint32_t>>& requests, uint32_t code) {
    int n = 0;
    for (const auto& r : requests) n += r.first == code;
    return n;
  }

  int exitCode_ = 0;
};

TEST_F(TerminationRequestsTest, ErrorLinesFollowTheMessageRequestAndTheEndRequestComesLast) {
  const auto requests = RunFailing("");
  EXPECT_NE(exitCode_, 0);
  const long prepare = IndexOf(requests, kLvioPrepareMessages);
  ASSERT_GE(prepare, 0);
  EXPECT_EQ(CountOf(requests, kLvioPrepareMessages), 1);
  EXPECT_EQ(requests[prepare].second & 0x200, 0u);
  // The report's lines are message lines after it.
  long line = -1;
  for (size_t i = prepare + 1; i < requests.size(); ++i) {
    if (requests[i].first == kLvioMessageLine) {
      line = static_cast<long>(i);
      break;
    }
  }
  EXPECT_GT(line, prepare);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().first, kLvioCloseTerminal);
  EXPECT_EQ(requests.back().second & 0x200, 0u);
}

TEST_F(TerminationRequestsTest, WithoutScrollingBothRequestsCarryTheNoScrollFlag) {
  const std::string configuration("RUN-ATTR SCROLL-SCREEN-AT-TERMINATION=NO\0\0", 42);
  const auto requests = RunFailing(configuration);
  const long prepare = IndexOf(requests, kLvioPrepareMessages);
  ASSERT_GE(prepare, 0);
  EXPECT_EQ(requests[prepare].second & 0x200, 0x200u);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().first, kLvioCloseTerminal);
  EXPECT_EQ(requests.back().second & 0x200, 0x200u);
}

}  // namespace
}  // namespace zep::engine
