// zephttpd as a user meets it: started on a loopback port, asked with curl.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/web/zephttpd_fixture.h"
#include "web/host/http_server.h"

namespace zep::web::testing {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A web root with static files, stencils of the test handler and an application root; the
// extension and copies of the handler library under the names the stencils use lie in an
// extension directory of their own.
class ZephttpdTest : public ::testing::Test {
 protected:
  ZephttpdTest() {
    ext_ = dir_.File("ext");
    CopyLibrary("libZepIsapi.so", ext_, "libZepIsapi.so");
    for (const char* name : {"TestHandler.so", "ZepHandler.so", "ZepMonitor.so"})
      CopyLibrary("libTestHandler.so", ext_, name);
    CopyLibrary("libTestHandler.so", dir_.File("www/lib"), "Local.so");
    dir_.Write("www/index.html", "<html>index</html>");
    dir_.Write("www/a.txt", "hello");
    dir_.Write("www/data.bin", "\x01\x02");
    dir_.Write("www/style.CSS", "p{}");
    dir_.Write("www/sub/inner.txt", "inner");
    dir_.Write("secret.txt", "outside the root");
    std::filesystem::create_symlink(dir_.File("secret.txt"), dir_.File("www/link-out.txt"));
    std::filesystem::create_symlink(dir_.File("www/a.txt"), dir_.File("www/link-in.txt"));
    dir_.Write("shop/page.txt", "shop page");
    Stencil("www/hello.srf", "*\\TestHandler.dll/Default");
    Stencil("shop/hello.srf", "*\\TestHandler.dll/Default");
    for (const char* name : {"Throw", "Hold", "Release", "Waiting", "Redirect", "Log"})
      Stencil(std::string("www/") + name + ".srf", std::string("*\\TestHandler.dll/") + name);
  }

  void Stencil(const std::string& name, const std::string& handler) {
    dir_.Write(name, "<html><body>{{handler " + handler + "}}</body></html>");
  }

  void StartServer(std::vector<std::string> options = {}) {
    std::vector<std::string> all = {"--web-root",  dir_.File("www"),        "--app", "/shop=" + dir_.File("shop"),
                                    "--extension", ext_ + "/libZepIsapi.so"};
    all.insert(all.end(), options.begin(), options.end());
    std::string said;
    ASSERT_TRUE(server_.Start(all, &said)) << said;
  }

  HttpAnswer Get(const std::string& path, std::vector<std::string> args = {}) {
    args.push_back(server_.Url(path));
    return Curl(args);
  }

  // The page's line that starts with label.
  static std::string Line(const std::string& page, const std::string& label) {
    size_t at = page.find(label);
    if (at == std::string::npos) return "";
    return page.substr(at, page.find('\n', at) - at);
  }

  ScratchDirectory dir_;
  std::string ext_;
  Zephttpd server_;
};

struct StaticCase {
  std::vector<std::string> curlArgs;
  std::string path;
  int status;
  std::string contentType;  // "" : not checked
  std::string body;         // "" : not checked
};

TEST_F(ZephttpdTest, StaticFilesStayInsideTheirRoot) {
  StartServer({"--url-limit", "2048"});
  const StaticCase cases[] = {
      {{}, "/a.txt", 200, "text/plain; charset=utf-8", "hello"},
      {{}, "/index.html", 200, "text/html; charset=utf-8", "<html>index</html>"},
      {{}, "/style.CSS", 200, "text/css", "p{}"},
      {{}, "/data.bin", 200, "application/octet-stream", "\x01\x02"},
      {{}, "/sub/inner.txt", 200, "", "inner"},
      {{}, "/%61.txt", 200, "", "hello"},  // escapes are decoded
      {{}, "/link-in.txt", 200, "", "hello"},
      {{}, "/shop/page.txt", 200, "", "shop page"},  // an application root
      {{}, "/SHOP/page.txt", 200, "", "shop page"},
      {{}, "/missing.txt", 404, "", ""},
      {{}, "/sub", 404, "", ""},
      {{"--path-as-is"}, "/../secret.txt", 404, "", ""},
      {{"--path-as-is"}, "/sub/../a.txt", 404, "", ""},
      {{}, "/%2e%2e/secret.txt", 404, "", ""},
      {{}, "/sub/..%2f..%2fsecret.txt", 404, "", ""},
      {{}, "/sub\\..\\..\\secret.txt", 404, "", ""},
      {{}, "/link-out.txt", 404, "", ""},  // a link that leaves the root
      {{}, "/a%00.txt", 400, "", ""},
      {{}, "/bad%zz", 400, "", ""},
      {{}, "/missing.srf", 404, "", ""},
      {{}, "/" + std::string(3000, 'x'), 414, "", ""},
  };
  for (const StaticCase& c : cases) {
    HttpAnswer answer = Get(c.path, c.curlArgs);
    EXPECT_EQ(answer.status, c.status) << c.path.substr(0, 40);
    if (!c.contentType.empty()) {
      EXPECT_EQ(HeaderValue(answer, "Content-Type"), c.contentType) << c.path;
    }
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body) << c.path;
    }
  }
  HttpAnswer head = Get("/a.txt", {"-I"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(HeaderValue(head, "Content-Length"), "5");
  EXPECT_EQ(head.body, "");
}

TEST_F(ZephttpdTest, MethodsAndBodiesBeyondTheLimit) {
  StartServer({"--body-limit", "65536"});
  HttpAnswer del = Get("/a.txt", {"-X", "DELETE"});
  EXPECT_EQ(del.status, 405);
  EXPECT_EQ(HeaderValue(del, "Allow"), "GET, HEAD");
  HttpAnswer post = Get("/a.txt", {"--data", "x"});
  EXPECT_EQ(post.status, 405);
  HttpAnswer put = Get("/hello.srf", {"-X", "PUT"});
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(HeaderValue(put, "Allow"), "GET, HEAD, POST");

  std::string small = dir_.Write("small.bin", std::string(65536, 'b'));
  std::string big = dir_.Write("big.bin", std::string(65537, 'b'));
  EXPECT_EQ(Get("/hello.srf", {"--data-binary", "@" + small}).status, 200);
  EXPECT_EQ(Get("/hello.srf", {"--data-binary", "@" + big}).status, 413);
  // Without a length the body is counted as it arrives.
  EXPECT_EQ(Get("/hello.srf", {"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + big}).status, 413);
  EXPECT_EQ(Get("/hello.srf", {"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + small}).status, 200);
  // The server goes on serving.
  EXPECT_EQ(Get("/a.txt").status, 200);
}

// What a proxy in front does: the header block, then the whole body after a pause, then the
// answer is read. The refusal must come through whole, not as a reset connection.
TEST_F(ZephttpdTest, ARefusedBodyIsReadBeforeTheRefusalSoTheSenderSeesIt) {
  StartServer({"--body-limit", "65536"});
  for (size_t over : {size_t{1}, size_t{4096}}) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server_.Port()));
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string body(65536 + over, 'b');
    std::string head = "POST /hello.srf HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nContent-Type: application/octet-stream\r\n\r\n";
    ASSERT_EQ(::send(s, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    ::usleep(200 * 1000);
    size_t sent = 0;
    while (sent < body.size()) {
      // In pieces, as a proxy writes what it has: a server that closed meanwhile resets.
      ssize_t n = ::send(s, body.data() + sent, std::min<size_t>(4096, body.size() - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
      ::usleep(1000);
    }
    EXPECT_EQ(sent, body.size()) << "the server stopped reading: " << std::strerror(errno);
    ::usleep(200 * 1000);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << "the connection was reset: " << std::strerror(errno);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << over;
    ::close(s);
  }
}

TEST_F(ZephttpdTest, HandlerLibrariesAreFoundByTheExtensionsRules) {
  Stencil("www/star.srf", "*/Default");
  Stencil("www/star-name.srf", "*ZepMonitor.dll/Default");
  Stencil("www/star-slash.srf", "*\\ZepMonitor.dll/Default");
  Stencil("www/relative.srf", "lib\\Local.dll/Default");
  Stencil("www/absolute.srf", ext_ + "/ZepMonitor.dll/Default");
  Stencil("www/no-library.srf", "*\\Nothing.dll/Default");
  Stencil("www/no-handler.srf", "*\\TestHandler.dll/Nobody");
  dir_.Write("www/no-tag.srf", "<html>no handler tag</html>");
  StartServer();
  const std::pair<const char*, const char*> served[] = {
      {"/hello.srf", "library: TestHandler.so"},    {"/star.srf", "library: ZepHandler.so"},
      {"/star-name.srf", "library: ZepHandler.so"}, {"/star-slash.srf", "library: ZepMonitor.so"},
      {"/relative.srf", "library: Local.so"},       {"/absolute.srf", "library: ZepMonitor.so"},
  };
  for (auto& [path, library] : served) {
    HttpAnswer answer = Get(path);
    EXPECT_EQ(answer.status, 200) << path;
    EXPECT_EQ(Line(answer.body, "library: "), library) << path;
  }
  for (const char* path : {"/no-library.srf", "/no-handler.srf", "/no-tag.srf"})
    EXPECT_EQ(Get(path).status, 500) << path;
}

TEST_F(ZephttpdTest, ThePoolRunsFiveThreadsAndSurvivesAThrowingHandler) {
  StartServer();
  HttpAnswer page = Get("/hello.srf");
  EXPECT_EQ(Line(page.body, "pool threads: "), "pool threads: 5");
  for (int i = 0; i < 7; ++i) {  // more throws than pool threads
    EXPECT_EQ(Get("/Throw.srf").status, 500);
    EXPECT_EQ(Get("/hello.srf").status, 200);
  }
}

TEST_F(ZephttpdTest, APendingRequestIsAnsweredWhenItsHandlerEndsIt) {
  StartServer();
  BackgroundProgram held;
  std::string out = dir_.File("held.txt");
  ASSERT_TRUE(held.Start({"curl", "-s", "--max-time", "60", server_.Url("/Hold.srf")}, out));
  // Asked until the handler holds it: each question is a request of its own, no waiting.
  std::string waiting;
  for (int i = 0; i < 2000 && waiting != "waiting: 1"; ++i) waiting = Line(Get("/Waiting.srf").body, "waiting: ");
  ASSERT_EQ(waiting, "waiting: 1");
  EXPECT_TRUE(held.Running());  // its pool thread is back at work, the request is still open
  EXPECT_EQ(Line(Get("/hello.srf").body, "handler: "), "handler: Default");
  EXPECT_EQ(Line(Get("/Release.srf").body, "released: "), "released: 1");
  EXPECT_EQ(held.Wait(), 0);
  EXPECT_EQ(ReadFile(out), "held request answered\n");
}

TEST_F(ZephttpdTest, ARequestStillHeldWhenTheServerStopsIsAnswered) {
  StartServer();
  BackgroundProgram held;
  std::string out = dir_.File("held.txt");
  ASSERT_TRUE(held.Start(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60", server_.Url("/Hold.srf")}, out));
  std::string waiting;
  for (int i = 0; i < 2000 && waiting != "waiting: 1"; ++i) waiting = Line(Get("/Waiting.srf").body, "waiting: ");
  ASSERT_EQ(waiting, "waiting: 1");
  // The handler library lets go of the request as the extension ends: it is answered with an
  // error, and the server ends normally.
  EXPECT_EQ(server_.Stop(), 0);
  EXPECT_EQ(held.Wait(), 0);
  EXPECT_EQ(ReadFile(out), "500");
}

TEST_F(ZephttpdTest, SessionsAreKeptByTheirCookie) {
  StartServer();
  HttpAnswer first = Get("/hello.srf");
  std::string cookie = HeaderValue(first, "Set-Cookie");
  ASSERT_TRUE(Has(cookie, "VORIRE=")) << first.headers;
  EXPECT_TRUE(Has(cookie, "HttpOnly"));
  std::string id = Line(first.body, "session: ").substr(9);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(Line(first.body, "visits: "), "visits: 1");
  HttpAnswer second = Get("/hello.srf", {"-H", "Cookie: other=1; VORIRE=" + id});
  EXPECT_EQ(Line(second.body, "session: "), "session: " + id);
  EXPECT_EQ(Line(second.body, "visits: "), "visits: 2");
  EXPECT_EQ(HeaderValue(second, "Set-Cookie"), "");
  HttpAnswer unknown = Get("/hello.srf", {"-H", "Cookie: VORIRE=0123"});
  EXPECT_NE(Line(unknown.body, "session: "), "session: 0123");
  EXPECT_EQ(Line(unknown.body, "visits: "), "visits: 1");
}

TEST_F(ZephttpdTest, ServerVariablesFollowTheWebServersBufferRules) {
  StartServer();
  HttpAnswer page =
      Get("/hello.srf?vars=APPL_MD_PATH,NO_SUCH_VARIABLE,QUERY_STRING,REQUEST_METHOD,HTTP_X_TEST,ALL_HTTP,ALL_RAW",
          {"-H", "X-Test: seen", "-H", "Authorization: Basic c2VjcmV0OnNlY3JldA==", "-H",
           "Proxy-Authorization: Basic c2VjcmV0"});
  ASSERT_EQ(page.status, 200);
  // A first call without room says what is needed, with the terminating NUL.
  EXPECT_EQ(Line(page.body, "var APPL_MD_PATH"),
            "var APPL_MD_PATH: first=FALSE error=122 size=17 second=TRUE value=[/LM/W3SVC/1/ROOT]");
  EXPECT_EQ(Line(page.body, "var NO_SUCH_VARIABLE"), "var NO_SUCH_VARIABLE: first=FALSE error=1413 size=0");
  EXPECT_TRUE(Has(page.body, "value=[vars=APPL_MD_PATH,NO_SUCH_VARIABLE,"));
  EXPECT_EQ(Line(page.body, "var REQUEST_METHOD"),
            "var REQUEST_METHOD: first=FALSE error=122 size=4 second=TRUE value=[GET]");
  EXPECT_TRUE(Has(Line(page.body, "var HTTP_X_TEST"), "value=[seen]"));
  EXPECT_TRUE(Has(page.body, "HTTP_X_TEST:seen\n"));
  EXPECT_TRUE(Has(page.body, "X-Test: seen\r\n"));
  EXPECT_FALSE(Has(page.body, "c2VjcmV0")) << "credentials in ALL_HTTP or ALL_RAW";

  HttpAnswer app = Get("/shop/hello.srf?vars=APPL_MD_PATH");
  EXPECT_TRUE(Has(Line(app.body, "var APPL_MD_PATH"), "value=[/LM/W3SVC/1/ROOT/shop]"));
}

TEST_F(ZephttpdTest, ForwardedHeadersCountOnlyFromATrustedProxy) {
  const std::vector<std::string> forwarded = {"-H", "X-Forwarded-For: 203.0.113.9, 198.51.100.7", "-H",
                                              "X-Forwarded-Proto: https"};
  {
    StartServer();
    HttpAnswer page = Get("/hello.srf?vars=REMOTE_ADDR,HTTPS", forwarded);
    EXPECT_TRUE(Has(Line(page.body, "var REMOTE_ADDR"), "value=[127.0.0.1]"));
    EXPECT_TRUE(Has(Line(page.body, "var HTTPS"), "value=[off]"));
    server_.Stop();
  }
  StartServer({"--trusted-proxy", "127.0.0.1"});
  HttpAnswer page = Get("/hello.srf?vars=REMOTE_ADDR,HTTPS", forwarded);
  EXPECT_TRUE(Has(Line(page.body, "var REMOTE_ADDR"), "value=[198.51.100.7]"));  // the entry the proxy added
  EXPECT_TRUE(Has(Line(page.body, "var HTTPS"), "value=[on]"));
  EXPECT_TRUE(Has(HeaderValue(page, "Set-Cookie"), "; Secure"));
}

TEST_F(ZephttpdTest, MappedEndingsGoToTheExtension) {
  Stencil("www/page.zep", "*\\TestHandler.dll/Default");
  dir_.Write("www/page.other", "{{handler *\\TestHandler.dll/Default}}");
  StartServer({"--map", ".zep"});
  EXPECT_EQ(Line(Get("/page.zep").body, "handler: "), "handler: Default");
  EXPECT_EQ(Get("/PAGE.ZEP").status, 404);  // mapped in any case, but file names keep theirs
  EXPECT_EQ(Get("/page.other").body, "{{handler *\\TestHandler.dll/Default}}");  // a static file
  EXPECT_EQ(Line(Get("/hello.srf").body, "handler: "), "handler: Default");
}

TEST_F(ZephttpdTest, RedirectsAnswer302) {
  StartServer();
  HttpAnswer answer = Get("/Redirect.srf?to=/a.txt");
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(HeaderValue(answer, "Location"), "/a.txt");
  EXPECT_EQ(Get("/Redirect.srf?to=/a.txt", {"-L"}).body, "hello");
}

TEST_F(ZephttpdTest, TheActivityLogOfARun) {
  std::string logs = dir_.File("logs");
  StartServer({"--log-dir", logs});
  HttpAnswer page = Get("/Log.srf");
  std::string id = Line(page.body, "session: ").substr(9);
  EXPECT_EQ(server_.Stop(), 0);
  std::vector<std::filesystem::path> files;
  for (auto& entry : std::filesystem::directory_iterator(logs)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename();
  EXPECT_EQ(name.size(), 18u);  // YYYYMMDDhhmmss.log
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::string text = ReadFile(files[0]);
  // Each line: 14 digits of time, a space, the record.
  std::vector<std::string> records;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    records.push_back(text.substr(at + 15, end - at - 15));
    at = end + 2;
  }
  const std::vector<std::string> expected = {records.empty() ? "" : records[0], "S " + id + " 0 127.0.0.1 - 0",
                                             "l 0 0 0 - - - -"};
  EXPECT_EQ(records, expected);
  EXPECT_EQ(records[0].substr(0, 11), "L 12.08 1 2");
}

TEST_F(ZephttpdTest, HttpsWithACertificate) {
  std::string openssl = ProgramPath("openssl");
  if (openssl.empty()) GTEST_SKIP() << "no openssl";
  std::string key = dir_.File("key.pem"), cert = dir_.File("cert.pem");
  ASSERT_EQ(zep::test::RunProgram({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                                   "-days", "2", "-keyout", key, "-out", cert})
                .exit_status,
            0);
  StartServer({"--tls-cert", cert, "--tls-key", key});
  std::string base = "https://127.0.0.1:" + std::to_string(server_.Port());
  HttpAnswer page = Curl({"--cacert", cert, "--resolve", "localhost:" + std::to_string(server_.Port()) + ":127.0.0.1",
                          "https://localhost:" + std::to_string(server_.Port()) + "/hello.srf?vars=HTTPS"});
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(Has(Line(page.body, "var HTTPS"), "value=[on]"));
  EXPECT_EQ(Curl({"-k", base + "/a.txt"}).body, "hello");
}

TEST(ZephttpdCommandLine, HelpListsTheSettingsAndBadOptionsAreRefused) {
  zep::test::ProgramResult help = zep::test::RunProgram({Built("zephttpd"), "--help"});
  EXPECT_EQ(help.exit_status, 0);
  for (const char* option : {"--listen", "--web-root", "--app", "--body-limit", "--tls-cert", "--tls-key", "--log-dir",
                             "--zep-log", "--trusted-proxy", "--map", "--config", "ZEP_LOG", "127.0.0.1:8080"})
    EXPECT_TRUE(Has(help.out, option)) << option;
  for (std::vector<std::string> bad : {std::vector<std::string>{"--listen", "nowhere"},
                                       {"--body-limit", "-1"},
                                       {"--nonsense", "1"},
                                       {"--tls-cert", "c.pem"},
                                       {"--web-root"}}) {
    bad.insert(bad.begin(), Built("zephttpd"));
    zep::test::ProgramResult run = zep::test::RunProgram(bad);
    EXPECT_EQ(run.exit_status, 2) << bad[1];
    EXPECT_TRUE(Has(run.err, "zephttpd: ")) << bad[1];
  }
}

TEST(ZephttpdSettings, TheSettingsFileAndTheCommandLine) {
  ScratchDirectory dir;
  std::string file = dir.Write("zephttpd.conf",
                               "# settings\nlisten = 127.0.0.1:9090\nweb-root = /srv/www\napp = /shop=/srv/shop\n"
                               "body-limit = 1024  # bytes\ntrusted-proxy = 10.0.0.1\nmap = .zep\n");
  host::HostSettings settings;
  std::string error;
  std::string arg0 = "zephttpd", a1 = "--config", a3 = "--body-limit=2048";
  char* argv[] = {arg0.data(), a1.data(), file.data(), a3.data()};
  ASSERT_EQ(host::ParseCommandLine(4, argv, &settings, &error), host::ParseResult::kRun) << error;
  EXPECT_EQ(settings.listenHost, "127.0.0.1");
  EXPECT_EQ(settings.port, 9090);
  EXPECT_EQ(settings.webRoot, "/srv/www");
  ASSERT_EQ(settings.apps.size(), 1u);
  EXPECT_EQ(settings.apps[0].prefix, "/shop");
  EXPECT_EQ(settings.bodyLimit, 2048u);  // the command line wins
  EXPECT_EQ(settings.trustedProxies, std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(settings.mappedEndings, (std::vector<std::string>{".srf", ".zep"}));

  std::string broken = dir.Write("broken.conf", "listen 127.0.0.1:1\n");
  host::HostSettings other;
  EXPECT_FALSE(host::ReadSettingsFile(broken, &other, &error));
  EXPECT_TRUE(Has(error, "broken.conf:1"));
}

}  // namespace
}  // namespace zep::web::testing
