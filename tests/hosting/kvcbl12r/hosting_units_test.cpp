// The pieces of the hosting layer that need no second process: the frame codec against
// damaged input, the attached-configuration trailer, the session host's switches, the error
// page's escaping, the display buffer, and the broker's answers without a running engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hosting/kvcbl12r/application.h"
#include "hosting/rpc/frame.h"
#include "hosting/zephost/host_module.h"

namespace {

using namespace zep;
using namespace zep::hosting;

// Calls the hosting classes and functions directly in the test process and compares their answers
// with literal bytes, codes and text. Much of the checking is table-driven: a row holds an input
// and its expected answer, and a loop feeds the rows to one function. The trailer test goes
// through real temporary files built by two helpers, while the relay test connects a recording
// sink to the broker object, writes requests through it and hands replies back. Broker tests
// depend on call order: a sink is advised before the link can come up, and a session is begun
// before it can end.
TEST(FrameTest, FramesRoundTripAndDamagedBodiesAreRefused) {
  rpc::Frame f;
  f.callId = 77;
  f.kind = rpc::Kind::kCall;
  f.interface = rpc::Interface::kWebServer;
  f.method = 3;
  // The values are picked to show loss: a negative number, one too wide for 32 bits, and text with
  // a NUL inside, which survives only because its length is given explicitly.
  f.fields = {rpc::Field::Int(-50), rpc::Field::Long(1LL << 40), rpc::Field::Text(std::string("a\0b", 3)),
              rpc::Field::Null()};
  const std::string bytes = rpc::Encode(f);
  // The encoded frame starts with a 4-byte prefix that DecodeBody does not take, so the body
  // begins at offset 4. The pointer looks into bytes, which must outlive it.
  auto body = reinterpret_cast<const uint8_t*>(bytes.data()) + 4;
  auto decoded = rpc::DecodeBody(body, bytes.size() - 4);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->callId, 77u);
  EXPECT_EQ(decoded->Int(0), -50);
  EXPECT_EQ(decoded->Long(1), 1LL << 40);
  EXPECT_EQ(decoded->Bytes(2), std::string("a\0b", 3));
  EXPECT_TRUE(decoded->IsNull(3));
  // Every cut of the body, a byte string longer than what arrived, a bad tag, kind or
  // interface, and trailing bytes are refused.
  for (size_t n = 0; n + 4 < bytes.size(); ++n) EXPECT_FALSE(rpc::DecodeBody(body, n)) << n;
  struct Damage {
    size_t at;
    uint8_t value;
  };
  // Offsets count from the start of the body, not of the frame. Each row spoils one byte of a
  // fresh copy, so a refusal can be put down to that byte alone.
  const Damage damages[] = {{4, 0}, {4, 9}, {5, 0}, {5, 99}, {7, 200}, {8, 9}, {22, 0xFF}};
  for (const Damage& d : damages) {
    std::string copy = bytes.substr(4);
    copy[d.at] = static_cast<char>(d.value);
    EXPECT_FALSE(rpc::DecodeBody(reinterpret_cast<const uint8_t*>(copy.data()), copy.size())) << d.at;
  }
  std::string longer = bytes.substr(4) + "x";
  EXPECT_FALSE(rpc::DecodeBody(reinterpret_cast<const uint8_t*>(longer.data()), longer.size()));
}

// mkstemp fills in the X's and creates the file, so parallel runs do not collide. The caller must
// unlink the returned path.
std::string WriteTemp(const std::string& bytes) {
  char path[] = "/tmp/zep-trailer-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return path;
}

// Appends the total as two bytes, low byte first, and then the mark. A truthful total counts the
// configuration plus these five bytes: 12 + 5 = 17 gives 0x11 0x00. It is a separate argument so
// that a case can declare a wrong one.
std::string Trailer(const std::string& config, int total) {
  return config + std::string(1, static_cast<char>(total & 0xFF)) + std::string(1, static_cast<char>(total >> 8)) +
         "KVC";
}

TEST(AttachedConfigurationTest, TheTrailerIsReadOnlyWhenItFitsTheFile) {
  // The explicit 12 keeps both closing NULs: ten characters of text plus two.
  const std::string config("RUNPATH=/x\0\0", 12);
  struct Case {
    std::string file;
    bool found;
  };
  // Files that are nothing but a trailer, even one with an empty configuration, still count as
  // found. The row with another mark has a correct total of 17, so the mark alone decides it.
  const Case cases[] = {
      {"program bytes" + Trailer(config, 12 + 5), true},
      {Trailer(config, 12 + 5), true},
      {"program" + Trailer("", 5), true},
      {"program bytes" + Trailer(config, 4), false},                      // a total below its own five bytes
      {Trailer(config, 12 + 5 + 1), false},                               // reaches before the file's start
      {"program bytes" + Trailer(config, 60000), false},                  // far beyond the file
      {"program bytes" + config + std::string("\x11\x00KVD", 5), false},  // another mark
      {"KVC", false},
  };
  for (const Case& c : cases) {
    const std::string path = WriteTemp(c.file);
    platform::BSTR got = ReadAttachedConfiguration(path);
    EXPECT_EQ(got != nullptr, c.found) << c.file.size();
    // The size condition admits just the first row, 13 + 17 = 30 bytes; the other found rows are
    // checked only for a non-null answer.
    if (got != nullptr && c.file.find(config) != std::string::npos && c.found && c.file.size() > 12 + 5 + 6) {
      EXPECT_EQ(std::string(got, platform::SysStringByteLen(got)), config);
    }
    platform::SysFreeString(got);
    unlink(path.c_str());
  }
  EXPECT_EQ(ReadAttachedConfiguration("/nonexistent/zephost"), nullptr);
}

TEST(HostSwitchesTest, SwitchesAreParsedAsTheHostReadsThem) {
  HostModule m = ParseSwitches("/embedding");
  EXPECT_TRUE(m.embedding);
  // Shows that a dash works like a slash, case does not matter, and the letters Q and O after the
  // name set separate flags. The quotes keep the blank inside the path; what follows the switch
  // becomes the command line.
  m = ParseSwitches("-RegServerQO:'/opt/zep lib' PROG");
  EXPECT_EQ(m.action, HostModule::Action::kRegister);
  EXPECT_TRUE(m.quiet);
  EXPECT_TRUE(m.ownOnly);
  EXPECT_EQ(m.serverPath, "/opt/zep lib");
  EXPECT_EQ(m.commandLine, "PROG");
  m = ParseSwitches("/TEST PROG A=1");
  EXPECT_TRUE(m.viaRuntimeClass);
  EXPECT_EQ(m.commandLine, "PROG A=1");
  m = ParseSwitches("/WININFOX");
  EXPECT_TRUE(m.winInfo);
  m = ParseSwitches("/RUNASIP");
  EXPECT_EQ(m.runAsType, 0);
  EXPECT_TRUE(m.runAsPrompt);
  m = ParseSwitches("/RUNASL");
  EXPECT_EQ(m.runAsType, 1);
  EXPECT_FALSE(m.runAsPrompt);
  // The quoted words give the same type 0 as the letter I; a value that is an account name gives
  // type 2 and is kept as the user.
  m = ParseSwitches("/RUNAS:\"interactive user\" /REGSERVER");
  EXPECT_EQ(m.runAsType, 0);
  EXPECT_EQ(m.action, HostModule::Action::kRegister);
  m = ParseSwitches("/RUNAS:domain\\svc /REGSERVER");
  EXPECT_EQ(m.runAsType, 2);
  EXPECT_EQ(m.runAsUser, "domain\\svc");
  EXPECT_FALSE(m.runAsPasswordGiven);
  // The comma divides the value: the user is what stands before it, and the password counts as
  // given.
  m = ParseSwitches("/RUNASP:'svc,secret'");
  EXPECT_EQ(m.runAsUser, "svc");
  EXPECT_TRUE(m.runAsPasswordGiven);
  // Parsing does not go on to take the switch after an unknown one, so embedding stays false.
  m = ParseSwitches("/BOGUS /EMBEDDING");
  EXPECT_TRUE(m.unknownSwitch);
  EXPECT_FALSE(m.embedding);
  EXPECT_EQ(ModuleBaseName("/usr/lib/zep/zephost"), "ZEPHOST");
  // Only the last extension is dropped, and the result is in capitals. An empty path falls back to
  // the host's own name.
  EXPECT_EQ(ModuleBaseName("/a/b/svc.host.bin"), "SVC.HOST");
  EXPECT_EQ(ModuleBaseName(""), "ZEPHOST");
}

TEST(ErrorPageTest, TitleAndMessageAreEscapedForHtml) {
  const std::string page = ErrorPage("<b>T&C</b>", "x < y \"quoted\" 'single'");
  EXPECT_NE(page.find("&lt;b&gt;T&amp;C&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("x &lt; y &quot;quoted&quot; &#39;single&#39;"), std::string::npos);
  // Searches the whole page, so the title may not appear unescaped in a second place either.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  // An empty title is replaced by the default one.
  EXPECT_NE(ErrorPage("", "m").find("ZEP Service Engine Failure"), std::string::npos);
  EXPECT_NE(page.find("id=\"MessageBoxContainerTable\""), std::string::npos);
  EXPECT_NE(page.find("value=\"   OK   \" name=\"btnOk\""), std::string::npos);
}

TEST(DisplayBufferTest, AFullBufferSuspendsUntilItIsTakenAndThenResumes) {
  platform::ComPtr<WebServerConsoleSink> sink(new WebServerConsoleSink());
  std::string out;
  EXPECT_FALSE(sink->TakeDisplayData(&out));
  // An entry adds 16 digits, a blank and a NUL to its text, so 982 + 18 = 1,000.
  const std::string line(982, 'x');  // 1,000 characters an entry
  for (int i = 0; i < 100; ++i) sink->WriteText(line.c_str(), static_cast<int32_t>(line.size()));
  // A length of -1 lets the sink measure the NUL-terminated text. The hundred entries before it
  // have filled the buffer, so this one is lost.
  sink->WriteText("dropped", -1);
  ASSERT_TRUE(sink->TakeDisplayData(&out));
  EXPECT_EQ(out.find("dropped"), std::string::npos);
  const std::string full = "Trace buffer full -- service engine tracing temporarily suspended";
  EXPECT_EQ(out.substr(out.size() - full.size() - 1), full + '\0');
  // The notice is an entry like the others, with the same 18 extra characters, and comes on top of
  // the 100,000.
  EXPECT_EQ(out.size(), 100 * 1000 + full.size() + 18);
  sink->WriteText("next", -1);
  ASSERT_TRUE(sink->TakeDisplayData(&out));
  // Taking the data made room, so the next write is kept, preceded by an entry that reports the
  // resumption.
  EXPECT_NE(out.find(" Trace buffer written, resuming service engine tracing"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 6), std::string(" next\0", 6));
  EXPECT_EQ(out[16], ' ');
}

TEST(BrokerTest, FunctionCodesWithoutARunningEngine) {
  platform::ComPtr<Application> app(new Application());
  struct Case {
    int32_t function;
    platform::HRESULT before;  // before a session
    platform::HRESULT during;  // in a session whose engine never started
  };
  const Case cases[] = {
      {5, platform::S_OK, platform::S_OK},         {1, platform::E_ABORT, platform::E_ABORT},
      {11, platform::E_ABORT, platform::E_ABORT},  {2, platform::E_ABORT, platform::E_ABORT},
      {-51, platform::E_ABORT, platform::E_ABORT}, {99, platform::E_ABORT, platform::E_ABORT},
  };
  for (const Case& c : cases) {
    int32_t disposition = -1;
    EXPECT_EQ(app->ProcessXMLExchange(c.function, 0, nullptr, nullptr, nullptr, &disposition), c.before) << c.function;
    // Function 5 succeeds and reports a value of its own here; the aborted functions must
    // overwrite the -1 with 0.
    if (c.function != 5) {
      EXPECT_EQ(disposition, 0);
    }
  }
  ASSERT_EQ(app->BeginISAPISession(1, 1), platform::S_OK);
  for (const Case& c : cases) {
    // The disposition pointer may be null.
    EXPECT_EQ(app->ProcessXMLExchange(c.function, 0, nullptr, nullptr, nullptr, nullptr), c.during) << c.function;
  }
  // The call-backs answer 80 while no engine of this object runs.
  EXPECT_EQ(callbacks::ReadRequestFile(0), 80);
  EXPECT_EQ(callbacks::ExchangeFiles(0), 80);
  // Null arguments get 24 here, not the 80 of the other two call-backs.
  EXPECT_EQ(callbacks::ReadRequest(nullptr, nullptr, 0, nullptr), 24);
  EXPECT_EQ(app->EndISAPISession(0), platform::S_OK);
  // Ending a session that has already ended is no error, but S_FALSE tells the caller nothing was
  // done.
  EXPECT_EQ(app->EndISAPISession(0), platform::S_FALSE);
  int32_t code = 0;
  EXPECT_EQ(app->WaitForAsyncFinish(0, &code), platform::E_FAIL);
  platform::ErrorInfo info;
  // Read straight after the failing call, whose text it must hold.
  ASSERT_TRUE(platform::GetErrorInfo(&info));
  EXPECT_EQ(info.description, "The ZEP service engine has not been started.");
}

// Recording sink for the relay test: it accepts the link by answering S_OK, counts connections and
// keeps a copy of the bytes of each non-null request.
class Monitor final : public DispatchObject<IKVCobolDapoRequestSink> {
 public:
  HRESULT OnDapoConnected(int32_t, platform::BSTR, int32_t) override {
    ++connected;
    return platform::S_OK;
  }
  HRESULT OnDapoDisconnecting(int32_t) override { return platform::S_OK; }
  HRESULT AcceptDapoRequest(platform::BSTR request, int32_t) override {
    // The length comes from the string itself, since a request starts with a binary header whose
    // NULs would cut a plain C string short.
    if (request != nullptr) requests.emplace_back(request, platform::SysStringByteLen(request));
    return platform::S_OK;
  }
  HRESULT AbortDapoRequest(int32_t) override { return platform::S_OK; }
  int connected = 0;
  std::vector<std::string> requests;
};

// Keeps embedded NULs by passing the byte count. The caller frees the result.
platform::BSTR Bytes(const std::string& b) {
  return platform::SysAllocStringByteLen(b.data(), static_cast<uint32_t>(b.size()));
}

TEST(DapoRelayTest, RequestsAreFramedAndRepliesMustHoldWhatTheyDeclare) {
  platform::ComPtr<Application> app(new Application());
  platform::BSTR topic = platform::SysAllocString("t");
  // No sink is connected: the link stays down.
  EXPECT_EQ(app->DapoConnectToCOMServer(topic), platform::S_FALSE);
  EXPECT_EQ(app->DapoCOMTestConnected(), platform::S_FALSE);
  // With the link down, a reply is refused before its content matters.
  EXPECT_EQ(app->AcceptDapoResponse(nullptr, 0), platform::E_UNEXPECTED);
  platform::ComPtr<Monitor> monitor(new Monitor());
  uint32_t cookie = 0;
  ASSERT_EQ(app->Advise(static_cast<IKVCobolDapoRequestSink*>(monitor.get()), &cookie), platform::S_OK);
  ASSERT_EQ(app->DapoConnectToCOMServer(topic), platform::S_OK);
  platform::SysFreeString(topic);
  EXPECT_EQ(monitor->connected, 1);
  // Three chunks, one block: its header counts all the data plus 4.
  int32_t written = 0;
  for (const char* chunk : {"abc", "de", "f"}) {
    platform::BSTR data = platform::SysAllocString(chunk);
    // The fourth-last argument list position aside, the flag 1 announces more data and 0, passed
    // with the last chunk, completes the block. The count written is that of the chunk, not a
    // running total.
    EXPECT_EQ(app->DapoCOMWriteEx(nullptr, data, chunk[0] == 'f' ? 0 : 1, &written), platform::S_OK);
    EXPECT_EQ(written, static_cast<int32_t>(std::strlen(chunk)));
    platform::SysFreeString(data);
  }
  ASSERT_EQ(monitor->requests.size(), 1u);
  // Six data bytes plus the 4-byte header make 10, stored high byte first. The literal is split
  // because \x0A would otherwise swallow the letters after it as further hexadecimal digits.
  EXPECT_EQ(monitor->requests[0], std::string("\0\0\0\x0A"
                                              "abcdef",
                                              10));
  // Replies whose declared length is below 4 or beyond what arrived are refused.
  const std::string refused[] = {std::string("\0\0", 2), std::string("\0\0\0\x03xyz", 7),
                                 std::string("\0\0\0\x09xyz", 7)};
  for (const std::string& reply : refused) {
    platform::BSTR r = Bytes(reply);
    EXPECT_EQ(app->AcceptDapoResponse(r, 0), platform::E_INVALIDARG) << reply.size();
    platform::SysFreeString(r);
  }
  // The declared 8 covers the header and wxyz; the seven bytes beyond it are dropped, not refused.
  platform::BSTR good = Bytes(std::string("\0\0\0\x08wxyzIGNORED", 15));
  EXPECT_EQ(app->AcceptDapoResponse(good, 0), platform::S_OK);
  platform::SysFreeString(good);
  // Read in pieces; after the last one an empty string at once.
  platform::BSTR piece = nullptr;
  std::string read;
  // With at most 3 bytes a call, the reads give wxy, then z, then nothing.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(app->DapoCOMReadEx(&piece, 3), platform::S_OK);
    read += std::string(piece, platform::SysStringByteLen(piece));
  }
  EXPECT_EQ(read, "wxyz");
  EXPECT_EQ(platform::SysStringByteLen(piece), 0u);
  platform::SysFreeString(piece);
  EXPECT_EQ(app->DapoDisconnectFromCOMServer(), platform::S_OK);
  EXPECT_EQ(app->Unadvise(cookie), platform::S_OK);
}

}  // namespace
