// zephttpd's reading of a request's path: the %XX decoding and the mapping onto the web root
// and its application roots, and the client's origin from the forwarding headers. A mapped
// path is always its root's directory followed by nothing or by "/" and segments none of which
// is "." or "..", and holds no NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/host/http_server.h"

using namespace zep::web::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const HostSettings* settings = [] {
    auto* made = new HostSettings;
    made->webRoot = "/srv/www";
    made->apps = {{"/shop", "/srv/shop"}, {"/shop/admin", "/srv/admin"}, {"/Tools", "/opt/tools"}};
    made->trustedProxies = {"10.0.0.1"};
    return made;
  }();
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The path, then after a first newline the X-Forwarded-For value, after a second the
  // X-Forwarded-Proto value.
  const size_t first = input.find('\n');
  const std::string target = input.substr(0, first);
  if (first != std::string::npos) {
    const size_t second = input.find('\n', first + 1);
    const std::string forwardedFor = input.substr(first + 1, second == std::string::npos ? second : second - first - 1);
    const std::string forwardedProto = second == std::string::npos ? std::string() : input.substr(second + 1);
    for (const char* peer : {"10.0.0.1", "192.0.2.7"}) {
      const ClientOrigin origin = OriginOf(*settings, peer, false, forwardedFor, forwardedProto);
      if (std::string_view(peer) != "10.0.0.1" && (origin.address != peer || origin.https)) abort();
    }
  }

  const auto decoded = PercentDecode(target);
  if (!decoded) return 0;
  if (decoded->find('\0') != std::string::npos) abort();
  const auto mapped = MapUrlPath(*settings, *decoded);
  if (!mapped) return 0;
  const std::string& file = mapped->file;
  const std::string& root = mapped->appDirectory;
  if (file.compare(0, root.size(), root) != 0 || file.find('\0') != std::string::npos) abort();
  const std::string_view tail = std::string_view(file).substr(root.size());
  if (!tail.empty() && tail.front() != '/') abort();
  size_t at = 1;
  while (at <= tail.size() && !tail.empty()) {
    size_t end = tail.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = tail.size();
    const std::string_view segment = tail.substr(at, end - at);
    if (segment == "." || segment == "..") abort();
    at = end + 1;
  }
  ContentTypeOf(file);
  return 0;
}
