// The shipped nginx site file in front of two zephttpd hosts on loopback: pages served through
// it, each session staying on its host, the client's address passed on, a body over the limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "tests/web/zephttpd_fixture.h"

extern char** environ;

namespace zep::web::testing {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The rest of the line from the label on, label included; empty when the label is absent. On a
// last line without a newline the count is too large, and substr stops at the end of the page.
std::string Line(const std::string& page, const std::string& label) {
  size_t at = page.find(label);
  if (at == std::string::npos) return "";
  return page.substr(at, page.find('\n', at) - at);
}

// nginx on a listening socket that the test made (handed over as nginx takes over its own
// sockets), so that it is reachable as soon as it is started.
class Nginx {
 public:
  ~Nginx() { Stop(); }
  // Binds the socket first, then writes a configuration that names its port, then spawns nginx
  // with the socket inherited. On failure *error tells the reason, and a socket already made is
  // left to Stop, which the destructor calls.
  bool Start(const ScratchDirectory& dir, const std::string& site, std::string* error) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so the kernel picks a free one; getsockname reads it back
    // for port_.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 128) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      *error = "no listening socket";
      return false;
    }
    port_ = ntohs(address.sin_port);
    // nginx matches an inherited socket to a listen directive by address, so the directive must
    // name exactly the address and port bound above.
    std::string listening =
        std::regex_replace(site, std::regex("listen 80;"), "listen 127.0.0.1:" + std::to_string(port_) + ";");
    // The files nginx writes go into the scratch directory and disappear with it. With the daemon
    // off nginx stays the direct child, so pid_ is the process that Stop signals and waits for.
    std::string config =
        dir.Write("nginx/nginx.conf", "worker_processes 1;\ndaemon off;\npid " + dir.File("nginx/nginx.pid") +
                                          ";\nerror_log " + dir.File("nginx/error.log") +
                                          " warn;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                                          "  client_body_temp_path " +
                                          dir.File("nginx/body") +
                                          ";\n"
                                          "  proxy_temp_path " +
                                          dir.File("nginx/proxy") +
                                          ";\n"
                                          "  fastcgi_temp_path " +
                                          dir.File("nginx/fastcgi") +
                                          ";\n"
                                          "  uwsgi_temp_path " +
                                          dir.File("nginx/uwsgi") +
                                          ";\n"
                                          "  scgi_temp_path " +
                                          dir.File("nginx/scgi") +
                                          ";\n"
                                          "  include " +
                                          dir.Write("nginx/site.conf", listening) + ";\n}\n");
    std::string nginx = ProgramPath("nginx");
    if (nginx.empty() && ::access("/usr/sbin/nginx", X_OK) == 0) nginx = "/usr/sbin/nginx";
    if (nginx.empty()) {
      *error = "no nginx (scripts/install-deps installs nginx-light)";
      return false;
    }
    std::vector<std::string> args = {nginx, "-p", dir.File("nginx"), "-c", config, "-e", dir.File("nginx/error.log")};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // nginx reads the NGINX variable as a list of descriptors with a semicolon after each, such as
    // NGINX=7; for descriptor 7. The socket was made without SOCK_CLOEXEC, so it stays open under
    // the same number in the spawned process.
    std::vector<std::string> env = {"NGINX=" + std::to_string(listen_) + ";"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // posix_spawn returns the error number. After a failure pid_ has no defined value, hence the
    // reset to -1 that keeps Stop from signalling it.
    int spawned = ::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data());
    if (spawned != 0) {
      pid_ = -1;
      *error = "cannot start nginx";
      return false;
    }
    return true;
  }
  // May be called again: -1 in pid_ and listen_ marks what is already done. Waiting for nginx
  // leaves no zombie behind.
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int listen_ = -1;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Two hosts serving the same folder and extension, with nginx in front of them. The hosts must be
// started before nginx, because their ports are written into its site file.
class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir_.path().c_str(), 0755);  // nginx's workers run as another user
    CopyLibrary("libZepIsapi.so", dir_.File("ext"), "libZepIsapi.so");
    CopyLibrary("libTestHandler.so", dir_.File("ext"), "TestHandler.so");
    dir_.Write("www/a.txt", "hello");
    // The page names TestHandler.dll while the library is copied as TestHandler.so; the first test
    // expects the page to report the latter.
    dir_.Write("www/hello.srf", "{{handler *\\TestHandler.dll/Default}}");
    for (Zephttpd& host : hosts_) {
      std::string said;
      ASSERT_TRUE(host.Start({"--web-root", dir_.File("www"), "--extension", dir_.File("ext/libZepIsapi.so"),
                              "--trusted-proxy", "127.0.0.1", "--body-limit", "65536"},
                             &said))
          << said;
    }
    std::string site = ReadFile(ZEP_NGINX_SITE_FILE);
    // Start replaces this very text; without it the replacement would do nothing and nginx would
    // not listen on the test's port.
    ASSERT_TRUE(Has(site, "listen 80;"));
    // The site's two hosts become the two of the test.
    site =
        std::regex_replace(site, std::regex("127\\.0\\.0\\.1:8081"), "127.0.0.1:" + std::to_string(hosts_[0].Port()));
    site =
        std::regex_replace(site, std::regex("127\\.0\\.0\\.1:8082"), "127.0.0.1:" + std::to_string(hosts_[1].Port()));
    std::string error;
    ASSERT_TRUE(nginx_.Start(dir_, site, &error)) << error;
  }

  // Members are destroyed in reverse order: nginx_ first, then the hosts, and last the directory
  // they were given.
  ScratchDirectory dir_;
  Zephttpd hosts_[2];
  Nginx nginx_;
};

TEST_F(NginxTest, PagesAndFilesAreServedThroughTheProxy) {
  HttpAnswer file = Curl({nginx_.Url("/a.txt")});
  EXPECT_EQ(file.status, 200) << ReadFile(dir_.File("nginx/error.log"));
  EXPECT_EQ(file.body, "hello");
  HttpAnswer page = Curl({nginx_.Url("/hello.srf?vars=HTTP_HOST")});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(Line(page.body, "library: "), "library: TestHandler.so");
  EXPECT_TRUE(Has(Line(page.body, "var HTTP_HOST"), "value=[127.0.0.1:"));
  EXPECT_EQ(Curl({nginx_.Url("/missing.txt")}).status, 404);
}

TEST_F(NginxTest, EverySessionStaysOnItsHost) {
  const std::string hostPorts[] = {std::to_string(hosts_[0].Port()), std::to_string(hosts_[1].Port())};
  for (int session = 0; session < 8; ++session) {
    // A browser of its own: a cookie jar that keeps what the answers set.
    std::string jar = dir_.File("jar" + std::to_string(session));
    HttpAnswer first = Curl({"-c", jar, nginx_.Url("/hello.srf?vars=SERVER_PORT")});
    ASSERT_EQ(first.status, 200);
    // The label with its blank is nine characters long, so substr(9) leaves the bare id.
    std::string id = Line(first.body, "session: ").substr(9);
    std::string port = Line(first.body, "var SERVER_PORT");
    ASSERT_TRUE(Has(port, "value=[" + hostPorts[0] + "]") || Has(port, "value=[" + hostPorts[1] + "]")) << port;
    // The request above was visit 1, so the count goes on from 2 to 5.
    for (int visit = 2; visit <= 5; ++visit) {
      HttpAnswer next = Curl({"-b", jar, "-c", jar, nginx_.Url("/hello.srf?vars=SERVER_PORT")});
      EXPECT_EQ(Line(next.body, "var SERVER_PORT"), port) << id;
      // The host knows the session: its visits go on counting.
      EXPECT_EQ(Line(next.body, "session: "), "session: " + id);
      EXPECT_EQ(Line(next.body, "visits: "), "visits: " + std::to_string(visit)) << id;
    }
  }
  // Without the host cookie a session's requests are placed by its VORIRE: always on one host.
  HttpAnswer first = Curl({nginx_.Url("/hello.srf?vars=SERVER_PORT")});
  std::string id = Line(first.body, "session: ").substr(9);
  std::string port;
  for (int i = 0; i < 4; ++i) {
    HttpAnswer next = Curl({"-H", "Cookie: VORIRE=" + id, nginx_.Url("/hello.srf?vars=SERVER_PORT")});
    // The first answer with the cookie sets the port to compare with. The request that created the
    // session was placed without a VORIRE, so its port need not be the same one.
    if (i == 0) port = Line(next.body, "var SERVER_PORT");
    EXPECT_EQ(Line(next.body, "var SERVER_PORT"), port);
  }
  // A forged host cookie is no upstream of the site: the request is placed as without one.
  EXPECT_EQ(Curl({"-H", "Cookie: ZEPHOST=evil.example:80", nginx_.Url("/a.txt")}).status, 200);
}

TEST_F(NginxTest, TheClientsAddressComesThroughAndBodiesOverTheLimitAreRefused) {
  // From another loopback address, with a forged X-Forwarded-For of its own.
  HttpAnswer page = Curl({"--interface", "127.0.0.5", "-H", "X-Forwarded-For: 203.0.113.1",
                          nginx_.Url("/hello.srf?vars=REMOTE_ADDR,HTTPS,HTTP_X_FORWARDED_FOR")});
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(Has(Line(page.body, "var REMOTE_ADDR"), "value=[127.0.0.5]"));
  EXPECT_TRUE(Has(Line(page.body, "var HTTPS"), "value=[off]"));
  EXPECT_TRUE(Has(Line(page.body, "var HTTP_X_FORWARDED_FOR"), "value=[203.0.113.1, 127.0.0.5]"));

  // The hosts were started with a body limit of 65536: one byte more must be refused with 413,
  // exactly the limit must pass.
  std::string big = dir_.Write("big.bin", std::string(65537, 'b'));
  std::string small = dir_.Write("small.bin", std::string(65536, 'b'));
  EXPECT_EQ(Curl({"--data-binary", "@" + big, nginx_.Url("/hello.srf")}).status, 413);
  EXPECT_EQ(Curl({"--data-binary", "@" + small, nginx_.Url("/hello.srf")}).status, 200);
}

}  // namespace
}  // namespace zep::web::testing
