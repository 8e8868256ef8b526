// The monitor in process: its SOAP layer against hostile and odd requests, the fault texts,
// the debugging session with a fake web session and a fake service engine, and the long poll.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "web/isapi/framework/session_state.h"
#include "web/isapi/zep_mem_session.h"
#include "web/monitor/dapo_session.h"
#include "web/monitor/monitor_services.h"
#include "web/monitor/soap.h"

namespace zep::web::monitor {
namespace {

using platform::E_INVALIDARG;
using platform::S_FALSE;
using platform::S_OK;

// Wraps a body in a SOAP 1.1 envelope in which m stands for the service's namespace. The prolog
// goes between the XML declaration and the root element, the one place where a document type
// declaration may stand.
std::string Envelope(const std::string& body, const std::string& prolog = "") {
  return "<?xml version=\"1.0\"?>" + prolog +
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:m=\"urn:ZepMonitorService\"><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

// Each case expects one exact error text, so the table also fixes which check speaks first. An
// oversized request of blanks is reported as too large and not as malformed, and a request with an
// entity declaration is refused for its DOCTYPE before the entity matters.
TEST(MonitorSoap, ReadsCallsAndRefusesWhatIsNoCall) {
  struct Case {
    const char* what;
    std::string body;
    const char* error;  // nullptr: the call is read
  };
  const std::string keepAlive = "<m:TKVKeepAlive><wszConnID>abc</wszConnID></m:TKVKeepAlive>";
  std::string nested = "<m:TKVKeepAlive><wszConnID>";
  // Forty levels, each closed again, so the document is well-formed and only the limit on depth
  // can refuse it.
  for (int i = 0; i < 40; ++i) nested += "<a>";
  for (int i = 0; i < 40; ++i) nested += "</a>";
  nested += "</wszConnID></m:TKVKeepAlive>";
  std::string many = "<m:TKVKeepAlive>";
  // Five thousand siblings stay at one level, so this meets the limit on the number of elements
  // and not the one on depth.
  for (int i = 0; i < 5000; ++i) many += "<x/>";
  many += "</m:TKVKeepAlive>";
  const Case cases[] = {
      {"a call", Envelope(keepAlive), nullptr},
      {"not XML", "<s:Envelope", "The request is not well-formed XML"},
      {"a DOCTYPE", Envelope(keepAlive, "<!DOCTYPE x [<!ENTITY e \"boom\">]>"),
       "A document type declaration is not allowed"},
      {"an external entity",
       Envelope("<m:TKVKeepAlive><wszConnID>&xxe;</wszConnID></m:TKVKeepAlive>",
                "<!DOCTYPE s:Envelope [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"),
       "A document type declaration is not allowed"},
      {"an undeclared entity", Envelope("<m:TKVKeepAlive><wszConnID>&e;</wszConnID></m:TKVKeepAlive>"),
       "The request is not well-formed XML"},
      {"SOAP 1.2", "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>",
       "The request is not a SOAP 1.1 envelope"},
      {"an empty body", Envelope(""), "The SOAP body holds no call"},
      {"another namespace", Envelope("<TKVKeepAlive xmlns=\"urn:other\"/>"),
       "The call is not in the namespace urn:ZepMonitorService"},
      {"an unknown method", Envelope("<m:TKVNoSuch/>"), "The method TKVNoSuch is not offered by VRLRemoteHostService"},
      {"a bad number", Envelope("<m:TKVCloseFile><fd>12x</fd></m:TKVCloseFile>"),
       "The value of parameter fd is not a valid xsd:unsignedInt"},
      {"a negative unsigned", Envelope("<m:TKVCloseFile><fd>-1</fd></m:TKVCloseFile>"),
       "The value of parameter fd is not a valid xsd:unsignedInt"},
      {"an int too large", Envelope("<m:TKVRequestDapoBreak><nRuntimeInstanceId>99999999999</nRuntimeInstanceId>"
                                    "</m:TKVRequestDapoBreak>"),
       "The value of parameter nRuntimeInstanceId is not a valid xsd:int"},
      {"bad base64", Envelope("<m:TKVWriteFile><buffer>AB$=</buffer></m:TKVWriteFile>"),
       "The value of parameter buffer is not base64"},
      {"a dangling reference", Envelope("<m:TKVKeepAlive><wszConnID href=\"#id9\"/></m:TKVKeepAlive>"),
       "The reference of parameter wszConnID names nothing"},
      {"deep nesting", Envelope(nested), "The request is nested too deeply"},
      {"too many elements", Envelope(many), "The request holds too many elements"},
      {"too large", std::string(kSoapBodyLimit + 1, ' '), "The request is too large"},
  };
  for (const Case& c : cases) {
    // Call and error are new for each case, so nothing left by an earlier request can satisfy a
    // later one.
    SoapCall call;
    std::string error;
    bool read = ParseSoapRequest(HostService(), c.body, &call, &error);
    if (!c.error) {
      EXPECT_TRUE(read) << c.what << ": " << error;
    } else {
      EXPECT_FALSE(read) << c.what;
      EXPECT_EQ(error, c.error) << c.what;
    }
  }
}

TEST(MonitorSoap, ValuesAsClientsWriteThem) {
  SoapCall call;
  std::string error;
  // One request with several encodings at once: an escaped ampersand, a number held in a separate
  // element that href points to, base64 broken by a newline, a number with blanks around it and a
  // nil value. The unknown parameter is passed over without an error.
  ASSERT_TRUE(ParseSoapRequest(
      HostService(),
      Envelope("<m:TKVWriteFile><wszConnID xsi:type=\"xsd:string\">c&amp;d</wszConnID><fd href=\"#r1\"/>"
               "<buffer>AAEC\n/w==</buffer><dwBytesToWrite> 4294967295 </dwBytesToWrite><dwSeekPos xsi:nil=\"true\"/>"
               "<unknown>x</unknown></m:TKVWriteFile><r id=\"r1\">7</r>"),
      &call, &error))
      << error;
  EXPECT_EQ(*call.Text("wszConnID"), "c&d");
  EXPECT_EQ(call.Number("fd"), 7);
  // AAEC decodes to the bytes 0, 1 and 2, and /w== to 255. The length is given because the literal
  // begins with a zero byte.
  EXPECT_EQ(*call.Text("buffer"), std::string("\0\1\2\xff", 4));
  // The largest xsd:unsignedInt has to come back whole, so Number cannot go through a signed
  // 32-bit value.
  EXPECT_EQ(call.Number("dwBytesToWrite"), 4294967295);
  EXPECT_EQ(call.In("dwSeekPos"), nullptr);  // nil is absent
  // An HRESULT written unsigned is read as the int it is.
  ASSERT_TRUE(ParseSoapRequest(DapoService(),
                               Envelope("<m:TKVGetDapoCommand><hrResponseCode>2147483658</hrResponseCode>"
                                        "</m:TKVGetDapoCommand>"),
                               &call, &error));
  // 2147483658 is 0x8000000A, which as a 32-bit int is -2147483638.
  EXPECT_EQ(call.Number("hrResponseCode"), static_cast<int32_t>(0x8000000A));

  // The lengths 0 to 3 cover no padding, two padding signs and one; the last entry holds bytes
  // that are not text.
  const std::pair<std::string, std::string> base64[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& [bytes, text] : base64) {
    EXPECT_EQ(Base64Encode(bytes), text);
    std::string back;
    EXPECT_TRUE(Base64Decode(text, &back));
    EXPECT_EQ(back, bytes);
  }
}

TEST(MonitorSoap, ResponsesAndFaults) {
  SoapCall call;
  // The method decides the name of the response element and the parameters that are written, so it
  // is set before the answer is built.
  call.method = DapoService().Find("TKVGetDapoCommand");
  // Must be written as 4294967295; going through a signed int would print -1.
  call.SetNumber("pnInstanceId", 0xFFFFFFFFu);
  call.SetNumber("pnDapoAction", 4);
  call.SetText("pblobNextRequest", std::string("\0\0\0\x18", 4));
  std::string response = SoapResponse(call);
  // One search text spans all three parameters, so it also checks their order and that nothing
  // stands between them. The four bytes of the blob become AAAAGA==.
  EXPECT_NE(response.find("<tns:TKVGetDapoCommandResponse><pnInstanceId xsi:type=\"xsd:unsignedInt\">4294967295"
                          "</pnInstanceId><pnDapoAction xsi:type=\"xsd:unsignedInt\">4</pnDapoAction>"
                          "<pblobNextRequest xsi:type=\"xsd:base64Binary\">AAAAGA==</pblobNextRequest>"),
            std::string::npos)
      << response;
  // Text that XML cannot carry is made valid.
  call.method = HostService().Find("TKVGetDefaultDirectory");
  // The byte 1 is not allowed in XML 1.0 and 0xFF is not valid UTF-8. Each is replaced by U+FFFD,
  // the bytes EF BF BD, while the "<" is only escaped.
  call.SetText("pwszBuffer", std::string("a<\x01\xff", 4));
  EXPECT_NE(SoapResponse(call).find(">a&lt;\xEF\xBF\xBD\xEF\xBF\xBD</pwszBuffer>"), std::string::npos);
  EXPECT_NE(SoapFault(false, "0x1 <x>").find("<faultcode>SOAP-ENV:Server</faultcode><faultstring>0x1 &lt;x&gt;"),
            std::string::npos);
  // Every slot of the directory array is written.
  call.method = HostService().Find("TKVReadDirectory");
  // Three entries are supplied, yet the answer holds kStatArraySize items, because the array's
  // declared type has a fixed size and clients rely on it.
  call.Out("statBuffer").stats.resize(3);
  std::string listing = SoapResponse(call);
  size_t items = 0;
  // Each round starts one character behind the last hit, so no item is counted twice; the loop
  // ends when find returns npos.
  for (size_t at = 0; (at = listing.find("<item ", at)) != std::string::npos; ++at) ++items;
  EXPECT_EQ(items, kStatArraySize);
  EXPECT_NE(listing.find("SOAP-ENC:arrayType=\"tns:TKV_stat[100]\""), std::string::npos);
}

TEST(MonitorSoap, FaultTexts) {
  // The codes are kept as uint32_t since values from 0x80000000 up do not fit a signed HRESULT
  // literal; they are cast where they are used.
  const std::pair<uint32_t, const char*> cases[] = {
      {0x80040301, "0x80040301 The Velmora ZEP session cannot be located or has expired."},
      {0x80040401,
       "0x80040401 The Velmora ZEP Virelle session cannot be located or has expired. Please close and reopen the "
       "workspace."},
      {0x80040501,
       "0x80040501 Virelle could not obtain the Velmora service engine application interface. Is the correct "
       "version of ZEP installed on the server?"},
      {0x80040502,
       "0x80040502 Virelle could not obtain the Velmora service engine response sink interface. Is the correct "
       "version of ZEP installed on the server?"},
      {0x80040601, "0x80040601 Virelle did not respond to the Velmora service engine request"},
      {0x80041234, "0x80041234 Unknown Velmra ZEP/Virelle application error"},
      {0x80004001, "0x80004001 Not implemented"},
      {0x80070005, "0x80070005 Access is denied."},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(FaultText(static_cast<HRESULT>(code), true), text);
  // With false as the second argument the same code gets only the general text. These are the
  // words that a poll on an unknown connection brings to a client.
  EXPECT_EQ(FaultText(static_cast<HRESULT>(0x80040401), false), "0x80040401 Unknown Application Error");
}

TEST(MonitorSoap, WsdlOfTheMethodTable) {
  std::string wsdl = ServiceWsdl(DapoService(), "http://h/ZepMonitor.dll?Handler=VRLRemoteDapoService");
  // The pieces cover the parts a client generator depends on: binding style, parameter types, the
  // response message, the namespace and the address. Parameters are looked for by name and type
  // because they come from the method table.
  for (const char* part :
       {"<soap:binding style=\"rpc\"", "<part name=\"pnInstanceId\" type=\"xsd:unsignedInt\"/>",
        "<message name=\"TKVGetDapoCommandResponse\"><part name=\"pnInstanceId\"",
        "use=\"encoded\" namespace=\"urn:ZepMonitorService\"",
        "<soap:address location=\"http://h/ZepMonitor.dll?Handler=VRLRemoteDapoService\"/>"})
    EXPECT_NE(wsdl.find(part), std::string::npos) << part;
  EXPECT_NE(ServiceWsdl(HostService(), "x").find("<xsd:complexType name=\"TKV_stat\">"), std::string::npos);
}

TEST(MonitorDebugging, MessagesFiltersAndCommandData) {
  // 24 <= declared length <= the bytes there are.
  auto message = [](uint32_t declared, size_t size) {
    std::string m(size, '\0');
    // Writes the length with its most significant byte first: 24 becomes 0, 0, 0, 24. The second
    // condition stops the loop at the end of a message that is shorter than the four length bytes.
    for (int i = 0; i < 4 && static_cast<size_t>(i) < size; ++i) m[i] = static_cast<char>(declared >> (24 - 8 * i));
    return m;
  };
  // 23 is one below the smallest length allowed, and 31 is one more than the 30 bytes present.
  // Three bytes cannot even hold the length, and 0xFFFFFFFF must be treated as a huge unsigned
  // number, not as -1.
  const std::tuple<uint32_t, size_t, HRESULT> checks[] = {
      {24, 24, S_OK}, {24, 30, S_OK}, {23, 30, E_INVALIDARG}, {31, 30, E_INVALIDARG}, {0, 3, E_INVALIDARG},
      {0xFFFFFFFF, 40, E_INVALIDARG}};
  for (const auto& [declared, size, result] : checks)
    EXPECT_EQ(CheckDapoMessage(message(declared, size), nullptr), result) << declared << " in " << size;

  // The filter is compared with the whole service name, without regard to case, after the
  // directory, the extension and a number in braces are left out. So "pay" does not pass for
  // Payroll, while an empty filter lets every name through.
  const std::tuple<const char*, const char*, bool> filters[] = {
      {"C:\\Apps\\Payroll.cob", "payroll", true}, {"C:\\Apps\\Payroll.cob", "pay", false},
      {"/srv/app/PAYROLL{3}", "Payroll", true},   {"Payroll", "", true}};
  for (const auto& [name, filter, passes] : filters)
    EXPECT_EQ(PassesServiceFilter(name, filter), passes) << name << " / " << filter;

  std::string request = message(24, 24);
  // 61462 is 0xF016, stored low byte first as 0x16, 0xF0. This is the opposite order from the
  // length in front of it.
  request[4] = static_cast<char>(61462 & 0xFF);
  request[5] = static_cast<char>(61462 >> 8);
  // Two zero-terminated strings are added behind the 24 bytes: the command with " -D" (11 + 3 + 1
  // = 15) and the name (7 + 1 = 8). The total length becomes 24 + 23 = 47, and the two string
  // lengths go into bytes 8 to 15.
  std::string grown = AugmentCommandData(request, "PAYROLL A=1", "Payroll");
  // Has to stop the test on failure, because substr throws when its start lies beyond the end of
  // the string.
  ASSERT_EQ(grown.size(), 24u + 23u);
  EXPECT_EQ(grown.substr(24), std::string("PAYROLL A=1 -D\0Payroll\0", 23));
  EXPECT_EQ(grown.substr(0, 4), std::string("\0\0\0\x2F", 4));                 // 47, most significant first
  EXPECT_EQ(grown.substr(8, 8), std::string("\x0F\0\0\0\x08\0\0\0", 8));    // 15 and 8, little-endian
}

// A service engine behind its session host: the application, the response sink and the
// connection point of its events.
class FakeEngine final : public hosting::DispatchObject<hosting::IKVCobolApplication, hosting::IKVCobolDapoResponseSink,
                                                        hosting::IConnectionPoint> {
 public:
  HRESULT RunCommand(platform::BSTR, int32_t*) override { return platform::E_NOTIMPL; }
  HRESULT RunCommandAsync(platform::BSTR) override { return platform::E_NOTIMPL; }
  HRESULT WaitForAsyncFinish(int32_t, int32_t*) override { return platform::E_NOTIMPL; }
  // Calls are recorded as text with the number that arrived, so a test can compare both the order
  // and the instance in one step.
  HRESULT RequestTermination(int32_t id) override {
    calls.push_back("terminate " + std::to_string(id));
    return S_OK;
  }
  HRESULT ShowOutputWindow(int32_t, int32_t) override { return S_OK; }
  HRESULT DebugBreakAtNextStatement(int32_t id) override {
    calls.push_back("break " + std::to_string(id));
    return S_OK;
  }
  // The BSTR carries bytes, not characters: its length comes from SysStringByteLen, and zeros
  // inside the data are kept.
  HRESULT AcceptDapoResponse(platform::BSTR response, int32_t) override {
    responses.emplace_back(reinterpret_cast<const char*>(response), platform::SysStringByteLen(response));
    return S_OK;
  }
  // Keeps the subscriber's event interface, through which the tests play the engine's part. A
  // non-null events therefore means that the monitor is subscribed.
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override {
    sink->QueryInterface(hosting::IKVCobolRuntimeEvents::kIid, events.PutVoid());
    *cookie = 7;
    return S_OK;
  }
  // Drops the one subscriber without looking at the cookie, which is enough for a fake that keeps
  // a single sink.
  HRESULT Unadvise(uint32_t) override {
    events.Reset();
    return S_OK;
  }
  std::vector<std::string> calls, responses;
  ComPtr<hosting::IKVCobolRuntimeEvents> events;
};

// A web session with one service, attached to the monitor.
class FakeWebSession final : public platform::ComObject<IZEPSession> {
 public:
  // What the monitor never asks of a web session.
  HRESULT Initialize(IServiceProvider*, void*, IHttpServerContext*, platform::BSTR, platform::BSTR) override {
    return platform::E_NOTIMPL;
  }
  HRESULT AddService(IHttpServerContext*, IUnknown*, const char*, const char*) override { return platform::E_NOTIMPL; }
  HRESULT EndService(int32_t) override { return platform::E_NOTIMPL; }
  HRESULT GetRuntime(IUnknown**) override { return platform::E_NOTIMPL; }
  HRESULT SetImpersonationToken(intptr_t) override { return platform::E_NOTIMPL; }
  HRESULT GetEndState(int32_t*) override { return platform::E_NOTIMPL; }
  HRESULT SetEndState(int32_t) override { return platform::E_NOTIMPL; }
  HRESULT CountService(int32_t) override { return platform::E_NOTIMPL; }
  HRESULT Touch() override { return platform::E_NOTIMPL; }
  HRESULT LogExchange(int32_t, IHttpServerContext*, int32_t) override { return platform::E_NOTIMPL; }
  HRESULT GetCookiePath(platform::BSTR*) override { return platform::E_NOTIMPL; }
  HRESULT SetCookiePath(platform::BSTR) override { return platform::E_NOTIMPL; }
  HRESULT SetIsolated(uint8_t) override { return platform::E_NOTIMPL; }
  HRESULT GetIsolated(uint8_t*) override { return platform::E_NOTIMPL; }
  HRESULT IsReady() override { return platform::E_NOTIMPL; }
  HRESULT GetMonitorSession(IZEPDapoSession**) override { return platform::E_NOTIMPL; }
  HRESULT GetIdleTime(int32_t*) override { return platform::E_NOTIMPL; }
  HRESULT SetAtlSession(ISession*) override { return platform::E_NOTIMPL; }
  HRESULT GetSessionId(platform::BSTR*) override { return platform::E_NOTIMPL; }

  // The strings are literals, so the pointers stay valid without any transfer of ownership. The
  // {1} behind the name lets the tests see that the instance number is removed later.
  HRESULT GetCurrentService(const char** name, const char** command) override {
    *name = "C:\\Apps\\Payroll.cob{1}";
    *command = "PAYROLL A=1";
    return S_OK;
  }
  HRESULT SetDapoSession(IZEPDapoSession*) override { return S_OK; }
  HRESULT GetServiceRuntime(int, IUnknown** runtime) override {
    // The caller receives a reference of its own, as COM requires of an output interface, and
    // releases it itself.
    engine->AddRef();
    *runtime = static_cast<hosting::IKVCobolApplication*>(engine.get());
    return S_OK;
  }
  // Hands out the address of a member, so the event lives only as long as this fake and the
  // receiver must not delete it.
  HRESULT GetServiceWakeEvent(int, platform::Event** event) override {
    *event = &wake;
    return S_OK;
  }
  HRESULT SetServiceTimerDisabled(bool disabled) override {
    serviceDisabled = disabled;
    return S_OK;
  }
  HRESULT SetServiceTimeout(uint64_t ms) override {
    serviceTimeoutMs = ms;
    return S_OK;
  }
  // A disabled timer is reported as INT_MAX. The fake runs no clock, so what remains always equals
  // the full time.
  HRESULT GetServiceTimes(int* time, int* remain) override {
    *time = serviceDisabled ? INT_MAX : static_cast<int>(serviceTimeoutMs);
    *remain = *time;
    return S_OK;
  }
  HRESULT RestartServiceTimer() override { return S_OK; }
  // Needs framework to be set, which the fixture's SetUp does before any test runs.
  HRESULT GetFrameworkSession(IUnknown** session) override {
    framework->AddRef();
    *session = framework.get();
    return S_OK;
  }
  ComPtr<FakeEngine> engine{new FakeEngine};
  ComPtr<ISession> framework;
  platform::Event wake{true, false};
  bool serviceDisabled = false;
  uint64_t serviceTimeoutMs = 30000;
};

class MonitorSessionTest : public ::testing::Test {
 protected:
  // Prepares two sessions in the service: "web", which plays the framework session behind the fake
  // web session, and "conn", which owns the monitor session as its session object. The polls name
  // "conn", and through it they reach the monitor.
  void SetUp() override {
    ASSERT_EQ(sessions->Initialize(nullptr, 600000, false), S_OK);
    ASSERT_EQ(sessions->CreateNewSessionByName("web", web->framework.Put()), S_OK);
    ComPtr<ISession> stored;
    ASSERT_EQ(sessions->CreateNewSessionByName("conn", stored.Put()), S_OK);
    ComPtr<IZEPSessionPointer> pointer;
    stored->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid());
    monitor->SetConnectionId("conn");
    pointer->SetSessionObject(monitor.get());
    call.sessions = sessions.get();
  }
  void TearDown() override { sessions->Shutdown(); }
  // Attachments are made and looked up with this pointer, so each call has to name the same object
  // in the same form.
  IUnknown* Web() { return static_cast<IZEPSession*>(web.get()); }
  // Plays one poll of the IDE: instance and code answer the previous command, and keepAliveMs
  // limits the wait. The result code goes to the member result, the output parameters come back in
  // the returned call. An empty response is left out of the request altogether.
  SoapCall Poll(uint32_t instance, int32_t code, const std::string& response, int keepAliveMs) {
    SoapCall soap;
    soap.method = DapoService().Find("TKVGetDapoCommand");
    soap.SetText("wszConnID", "conn");
    soap.SetNumber("pnInstanceId", instance);
    soap.SetNumber("hrResponseCode", code);
    soap.SetNumber("msKeepAliveInterval", keepAliveMs);
    if (!response.empty()) soap.SetText("blobLastResponse", response);
    // Runs on the calling thread and may block for the whole interval, so whatever should end it
    // early has to come from another thread or be waiting already.
    result = RunDapoCommand(call, soap, &stop);
    return soap;
  }

  platform::ComPtr<SessionStateService> sessions{new SessionStateService(
      clock, [](Clock& clock, uint64_t timeout) -> ISession* { return new CZEPMemSession(clock, timeout); })};
  ManualClock clock{0, 0};
  ComPtr<CZEPDapoSession> monitor{new CZEPDapoSession()};
  ComPtr<FakeWebSession> web{new FakeWebSession()};
  MonitorCall call;
  platform::Event stop{true, false};
  HRESULT result = S_OK;
};

TEST_F(MonitorSessionTest, AttachmentsAndTheirInstances) {
  EXPECT_EQ(monitor->AttachSession(nullptr), E_INVALIDARG);
  EXPECT_EQ(monitor->IsSessionAttached(Web()), kDapoNoAttachment);
  EXPECT_EQ(monitor->AttachSession(Web()), S_OK);
  EXPECT_EQ(monitor->IsSessionAttached(Web()), S_OK);
  // A filter that does not match turns the service away with S_FALSE, which is no failure, and the
  // monitor does not subscribe to the engine.
  monitor->SetServiceNameFilter("pay");
  EXPECT_EQ(monitor->AttachService(Web(), 0x00010005), S_FALSE);
  EXPECT_FALSE(web->engine->events);
  monitor->SetServiceNameFilter("payroll");
  EXPECT_EQ(monitor->AttachService(Web(), 0x00010005), S_OK);
  EXPECT_TRUE(web->engine->events);  // subscribed to the engine's events
  {
    // FindAttachment is called with the session's lock held. The inner block gives the lock back
    // before the engine's events below enter the session again.
    std::lock_guard guard(monitor->Lock());
    EXPECT_TRUE(monitor->FindAttachment(0x00010005));
    EXPECT_TRUE(monitor->FindAttachment(5));  // the engine's own number: the low 16 bits
    // Zero names no particular instance and finds the attachment that is there; 6 matches neither
    // the full number nor its low 16 bits.
    EXPECT_TRUE(monitor->FindAttachment(0));
    EXPECT_FALSE(monitor->FindAttachment(6));
  }
  // The engine's events reach the session through the sink; an empty request is refused.
  platform::BSTR empty = platform::SysAllocStringByteLen("", 0);
  EXPECT_EQ(web->engine->events->Fire_AcceptDapoRequest(empty, 5), E_INVALIDARG);
  platform::SysFreeString(empty);
  EXPECT_EQ(web->engine->events->Fire_AcceptDapoRequest(nullptr, 5), S_OK);  // a wake-up
  // A wait of 0 ms only looks at the event's state, so the test does not hang if the wake-up is
  // missing.
  EXPECT_EQ(platform::WaitForSingleObject(web->wake, 0), platform::kWaitObject0);
  EXPECT_EQ(web->engine->events->Fire_OnDapoDisconnecting(9), kDapoNoAttachment);

  // Ending the service's attachment ends the subscription as well; the web session remains
  // attached until it is detached itself.
  EXPECT_EQ(monitor->DetachService(Web(), 0x00010005), S_OK);
  EXPECT_FALSE(web->engine->events);
  EXPECT_EQ(monitor->DetachSession(Web()), S_OK);
  EXPECT_EQ(monitor->IsSessionAttached(Web()), kDapoNoAttachment);

  // A connection that ends gives its web sessions their timers back and lets them go.
  EXPECT_EQ(monitor->AttachSession(Web()), S_OK);
  ASSERT_EQ(monitor->AttachService(Web(), 0x00010005), S_OK);
  // 2147483647 in both places switches off the time-outs of the web session and of its service.
  // The four outputs may be null when the caller does not want the times.
  EXPECT_EQ(monitor->SetDebuggingOptions(0, 2147483647, 2147483647, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_TRUE(web->serviceDisabled);
  int timeout = 0, remaining = 0;
  ComPtr<IZEPSessionPointer> pointer;
  web->framework->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid());
  pointer->GetTimeouts(&timeout, &remaining);
  EXPECT_EQ(timeout, INT_MAX);
  // While the connection is open the monitor passes the verdict on. After Close it answers S_OK,
  // that is expired, even when it is given S_FALSE, so the session that holds it can be dropped.
  EXPECT_EQ(monitor->CheckExpiry(S_FALSE), S_FALSE);
  monitor->Close();
  EXPECT_EQ(monitor->CheckExpiry(S_FALSE), S_OK);
  EXPECT_EQ(monitor->IsSessionAttached(Web()), kDapoNoAttachment);
  EXPECT_FALSE(web->serviceDisabled);
  EXPECT_FALSE(web->engine->events);
  pointer->GetTimeouts(&timeout, &remaining);
  // The framework session reports its own 600000 ms again, so Close has taken back the flag that
  // the options had set.
  EXPECT_EQ(timeout, 600000);
}

TEST_F(MonitorSessionTest, DebuggingOptions) {
  ASSERT_EQ(monitor->AttachSession(Web()), S_OK);
  // The first slot receives the web session's time-out, and the last two receive the service's
  // time and what is left of it.
  int times[4];
  EXPECT_EQ(monitor->SetDebuggingOptions(0, 3000000, 2147483647, &times[0], &times[1], &times[2], &times[3]), S_OK);
  uint64_t ms = 0;
  web->framework->GetTimeout(&ms);
  // 3000000 s would be 3000000000 ms, more than an int can hold. The value is cut to 2147483 whole
  // seconds, hence 2147483000 ms here and 2147483 in the answer.
  EXPECT_EQ(ms, 2147483000u);
  EXPECT_EQ(times[0], 2147483);
  EXPECT_TRUE(web->serviceDisabled);
  EXPECT_EQ(times[2], INT_MAX);
  EXPECT_EQ(times[3], INT_MAX);
  // An ordinary service time-out after the unlimited one has to switch the service's timer back
  // on.
  EXPECT_EQ(monitor->SetDebuggingOptions(0, 2147483647, 1, &times[0], &times[1], &times[2], &times[3]), S_OK);
  EXPECT_EQ(times[0], INT_MAX);
  EXPECT_FALSE(web->serviceDisabled);
  // Times are set and reported in seconds, while the web session is given milliseconds: 120
  // becomes 120000.
  EXPECT_EQ(monitor->SetDebuggingOptions(0, -1, 120, &times[0], &times[1], &times[2], &times[3]), S_OK);
  EXPECT_EQ(web->serviceTimeoutMs, 120000u);
  EXPECT_EQ(times[2], 120);
  EXPECT_EQ(monitor->SetDebuggingOptions(77, -1, -1, &times[0], nullptr, nullptr, nullptr), kDapoNoAttachment);
  // For an instance nobody has, the output is set to -1, so the caller does not read a time from
  // an earlier call.
  EXPECT_EQ(times[0], -1);
}

TEST_F(MonitorSessionTest, TheLongPollRelaysTheEngine) {
  ASSERT_EQ(monitor->AttachSession(Web()), S_OK);
  ASSERT_EQ(monitor->AttachService(Web(), 0x00010005), S_OK);
  // Nothing waiting: a keep-alive at the end of the interval.
  SoapCall polled = Poll(0, 0, "", 20);
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(polled.Number("pnDapoAction"), DapoAction::kKeepAlive);

  // The engine connects: its event waits for the IDE, which accepts.
  HRESULT connected = S_FALSE;
  // The event returns only once the IDE has answered, so it needs a thread of its own while this
  // one polls.
  std::thread engine([&] { connected = web->engine->events->Fire_OnDapoConnected(1, nullptr, 5); });
  // The minute is only an upper limit: the poll returns as soon as the event arrives, whether the
  // engine's thread ran before or after it started.
  polled = Poll(0, 0, "", 60000);
  EXPECT_EQ(polled.Number("pnDapoAction"), DapoAction::kConnected);
  // The engine announced itself as 5, but the IDE receives the full number under which the service
  // was attached.
  EXPECT_EQ(polled.Number("pnInstanceId"), 0x00010005);
  // Asked again without an answer: the action at once.
  polled = Poll(0x00010005, platform::E_PENDING, "", 60000);
  EXPECT_EQ(polled.Number("pnDapoAction"), DapoAction::kConnected);
  // A too long answer is refused; then the answer that accepts.
  std::string response(30, '\0');
  // The last byte of the length, most significant first: it declares 31 bytes where only 30 are
  // sent. The refusal leaves the engine waiting, so the answer that follows still reaches it.
  response[3] = 31;
  Poll(0x00010005, 0, response, 10);
  EXPECT_EQ(result, E_INVALIDARG);
  response[3] = 30;
  polled = Poll(0x00010005, 0, "", 10);
  // Joining comes before connected is read, since the other thread writes that variable.
  engine.join();
  EXPECT_EQ(connected, S_OK);

  // A request of the engine that came while no poll ran is returned at once, command data
  // grown by the service's command and name.
  std::string request(24, '\0');
  // The request has its smallest valid form: a declared length of 24 in the fourth byte and 61462,
  // low byte first, behind it.
  request[3] = 24;
  request[4] = static_cast<char>(61462 & 0xFF);
  request[5] = static_cast<char>(61462 >> 8);
  platform::BSTR message = platform::SysAllocStringByteLen(request.data(), 24);
  EXPECT_EQ(web->engine->events->Fire_AcceptDapoRequest(message, 5), S_OK);
  // Freed before the poll fetches the request, so the session must have taken its own copy of the
  // bytes during the event.
  platform::SysFreeString(message);
  polled = Poll(0, 0, "", 60000);
  EXPECT_EQ(polled.Number("pnDapoAction"), DapoAction::kRequest);
  // The service's name as the web session holds it, without its instance number.
  EXPECT_EQ(*polled.Text("pblobNextRequest"), AugmentCommandData(request, "PAYROLL A=1", "C:\\Apps\\Payroll.cob"));
  // The answer goes to the engine, cut to its declared length.
  Poll(0x00010005, 0, response + "tail", 10);
  ASSERT_EQ(web->engine->responses.size(), 1u);
  EXPECT_EQ(web->engine->responses[0], response);

  // A break and a termination reach the engine; instance 0 is refused, -1 ends a waiting poll.
  call.connection.Reset();
  SoapCall host;
  host.method = HostService().Find("TKVRequestDapoBreak");
  host.SetText("wszConnID", "conn");
  host.SetNumber("nRuntimeInstanceId", 0x00010005);
  EXPECT_EQ(RunHostMethod(call, host), S_OK);
  host.SetNumber("nRuntimeInstanceId", 0);
  EXPECT_EQ(RunHostMethod(call, host), E_INVALIDARG);
  host.SetNumber("nRuntimeInstanceId", 8);
  EXPECT_EQ(RunHostMethod(call, host), kDapoNoAttachment);
  // 65541 is 0x00010005. The single entry also shows that the two refused requests never reached
  // the engine.
  EXPECT_EQ(web->engine->calls, (std::vector<std::string>{"break 65541"}));
  // The request is repeated about every millisecond, because one sent before the poll has begun to
  // wait might have no effect. The loop ends when stop is set.
  std::thread ender([&] {
    // The poll below is waiting (or about to): the wake-up ends it with a keep-alive.
    MonitorCall other = call;
    SoapCall end;
    end.method = HostService().Find("TKVRequestDapoTermination");
    end.SetText("wszConnID", "conn");
    end.SetNumber("nRuntimeInstanceId", -1);
    while (RunHostMethod(other, end) == S_OK && platform::WaitForSingleObject(stop, 1) != platform::kWaitObject0) {
    }
  });
  polled = Poll(0, 0, "", 60000);
  // Set only after the poll has returned. Poll passes this same event to RunDapoCommand, so
  // setting it earlier could end the poll for the wrong reason.
  stop.Set();
  ender.join();
  EXPECT_EQ(polled.Number("pnDapoAction"), DapoAction::kKeepAlive);

  // The engine goes: its attachment reports it; once the web session goes, the attachment too.
  stop.Reset();
  EXPECT_EQ(web->engine->events->Fire_OnDapoDisconnecting(5), S_OK);
  polled = Poll(0, 0, "", 60000);
  EXPECT_EQ(polled.Number("pnDapoAction"), DapoAction::kDisconnected);
  EXPECT_EQ(monitor->DetachSession(Web()), S_OK);
  // One more short poll runs after the web session has gone, before the list is examined; its
  // answer is of no interest.
  Poll(0, 0, "", 1);
  // LiveAttachments is called under the lock too. The guard ends with the test body, before
  // TearDown shuts the sessions down.
  std::lock_guard guard(monitor->Lock());
  EXPECT_TRUE(monitor->LiveAttachments().empty());
}

TEST_F(MonitorSessionTest, TheIdeAcceptsOrRefusesAnEngine) {
  ASSERT_EQ(monitor->AttachSession(Web()), S_OK);
  // Here the attached number has nothing above its low 16 bits, so the engine's number and the
  // IDE's are both 5.
  ASSERT_EQ(monitor->AttachService(Web(), 5), S_OK);
  // What the engine's connection gets for the IDE's answer: only a failure keeps its link from
  // being made, so a refusal is one.
  const std::pair<int32_t, HRESULT> cases[] = {
      {0, S_OK},
      {1, platform::E_ABORT},
      {static_cast<int32_t>(platform::E_FAIL), platform::E_FAIL},
      {static_cast<int32_t>(platform::E_ACCESSDENIED), platform::E_ACCESSDENIED},
  };
  for (const auto& [code, expected] : cases) {
    // Starts as S_OK, so the three refusals pass only if the thread has really stored a failure.
    HRESULT connected = S_OK;
    std::thread engine([&] { connected = web->engine->events->Fire_OnDapoConnected(1, nullptr, 5); });
    SoapCall polled = Poll(0, 0, "", 60000);
    EXPECT_EQ(polled.Number("pnDapoAction"), DapoAction::kConnected);
    // This poll only delivers the answer that releases the engine's thread; the short interval
    // keeps it from waiting for another command. The same attachment then serves the next case,
    // also after a refusal.
    Poll(5, code, "", 1);
    engine.join();
    EXPECT_EQ(connected, expected) << code;
  }
}

TEST(MonitorRoots, PathsInsideAndOutside) {
  // An array and not a pointer to a literal, because mkdtemp writes the directory's name over the
  // X characters.
  char base[] = "/tmp/zep-roots-XXXXXX";
  ASSERT_NE(::mkdtemp(base), nullptr);
  std::string root = std::string(base) + "/root";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0700), 0);
  // A link that lies inside the root and leads out of it: "/escape/passwd" looks harmless as text
  // and can be refused only if links are taken into account.
  ASSERT_EQ(::symlink("/etc", (root + "/escape").c_str()), 0);
  MonitorSettings settings;
  settings.fileRoots = {root};
  // A backslash separates directories just as a slash does, and ".." is allowed as long as the
  // path stays inside. a.txt does not exist and still gives S_OK, whereas a missing directory on
  // the way gives 0x80070003.
  const std::pair<std::string, HRESULT> cases[] = {
      {root + "/a.txt", S_OK},
      {root + "\\sub\\b.txt", S_OK},
      {root + "/sub/../c.txt", S_OK},
      {root + "/../outside.txt", platform::E_ACCESSDENIED},
      {root + "/escape/passwd", platform::E_ACCESSDENIED},
      {"/etc/passwd", platform::E_ACCESSDENIED},
      {root + "/..", platform::E_ACCESSDENIED},
      {root + "/missing/x", platform::MakeHresult(0x80070003)},
  };
  for (const auto& [path, expected] : cases) {
    int fd = -1;
    std::string name;
    EXPECT_EQ(OpenInRoots(settings, path, &fd, &name), expected) << path;
    // A descriptor that OpenInRoots hands out belongs to the caller; -1 means that none was given.
    if (fd >= 0) ::close(fd);
  }
  // The name begins with the root's text but is a neighbour of it, so a match has to end at a
  // separator and not in the middle of a name.
  EXPECT_FALSE(WithinRoots(settings, root + "x"));
  // rm does not follow symbolic links it meets while deleting, so only the link to /etc goes and
  // not what it points to.
  std::string command = "rm -rf " + std::string(base);
  ASSERT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace zep::web::monitor
