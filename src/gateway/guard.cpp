#include <array>
#include <utility>

#include "core/blocking.h"
#include "gateway/adopt.h"
#include "gateway/gateway.h"
#include "gateway/static_files.h"
#include "http/envelope.h"

namespace qav::gateway {
namespace {

namespace bhttp = boost::beast::http;

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSecurityHeaders = {{
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "SAMEORIGIN"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
     "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'self'"},
}};

// Later handlers replace some of these (the envelope's Cache-Control); the
// reply still lists the security headers first, in their fixed order.
void securityHeadersFirst(http::Fields& headers) {
  http::Fields ordered;
  for (const auto& [name, value] : kSecurityHeaders) {
    auto [from, to] = headers.equal_range(name);
    for (auto it = from; it != to; ++it) ordered.insert(name, it->value());
  }
  for (const auto& f : headers) {
    bool security = false;
    for (const auto& [name, value] : kSecurityHeaders) {
      security = security || bhttp::string_to_field(name) == f.name();
    }
    if (!security) ordered.insert(f.name_string(), f.value());
  }
  headers = std::move(ordered);
}

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000: the length of the white-space character
// at the start of s, 0 when there is none.
std::size_t spaceAt(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  if ((b(0) >= 0x09 && b(0) <= 0x0D) || b(0) == 0x20) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  unsigned cp = (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
  if ((b(0) & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return 0;
  bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
               cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

bool blank(std::string_view s) {
  while (std::size_t n = spaceAt(s)) s.remove_prefix(n);
  return s.empty();
}

// The fnOS app gateway sets both headers itself and vouches for them.
bool administrator(const http::Request& req) {
  return req.header("X-Trim-Isadmin") == "true" && !blank(req.header("X-Trim-Userid"));
}

void refuse(http::Response& res, unsigned status, std::string_view message) {
  http::respond(res, status, false, nullptr, message);
}

boost::asio::awaitable<void> guard(Server& server, http::Response& res, http::Request& req) {
  if (!administrator(req)) co_return refuse(res, 403, "NAS administrator session required");
  const std::string_view method = req.method();
  if (method != "GET" && method != "HEAD" && method != "POST") {
    co_return refuse(res, 405, "method not allowed");
  }
  const std::string& path = req.path();
  if (path == kPrefix) {
    co_return adopt(res, http::redirect(307, std::string(kPrefixSlash), method));
  }
  if (path.size() < kPrefixSlash.size() || path.compare(0, kPrefixSlash.size(), kPrefixSlash) != 0) {
    co_return refuse(res, 404, "invalid fnOS gateway path");
  }
  std::string_view gatewayPath = std::string_view(path).substr(kPrefix.size());
  if (gatewayPath.substr(0, kApiMarker.size()) == kApiMarker) {
    co_await gatewayAPI(server, res, req, gatewayPath);
    co_return;
  }
  if (method == "POST") co_return refuse(res, 405, "method not allowed");
  co_await offload(Pool::files, [&] {
    serveStatic(res, server.uiDir, method, gatewayPath, req.headers());
    return true;
  });
}

boost::asio::awaitable<http::Response> handle(Server& server, http::Request& req) {
  http::Response res;
  for (const auto& [name, value] : kSecurityHeaders) res.headers.set(name, value);
  co_await guard(server, res, req);
  securityHeadersFirst(res.headers);
  co_return res;
}

}  // namespace

http::Handler gatewayHandler(Server& server) {
  return [&server](http::Request& req) { return handle(server, req); };
}

}  // namespace qav::gateway
