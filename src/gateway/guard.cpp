/*
 * Front door of the gateway. handle seeds every reply with five fixed security headers, runs
 * guard, and then reorders the headers so the security ones lead. guard refuses non-administrator
 * sessions, methods other than GET, HEAD and POST, and paths outside the app prefix. It redirects
 * the bare prefix to its slash form, hands "/api/" paths to gatewayAPI, and serves other GET and
 * HEAD paths as UI files on the files pool.
 */
#include <array>
#include <utility>

#include "core/blocking.h"
#include "core/text.h"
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
    // equal_range copies every value a later handler left under the name in place of the default,
    // such as the envelope's Cache-Control.
    auto [from, to] = headers.equal_range(name);
    for (auto it = from; it != to; ++it) ordered.insert(name, it->value());
  }
  for (const auto& f : headers) {
    bool security = false;
    for (const auto& [name, value] : kSecurityHeaders) {
      // Names are compared as Beast field codes, so a header spelled in another case still counts
      // as a security header and is not copied twice.
      security = security || bhttp::string_to_field(name) == f.name();
    }
    if (!security) ordered.insert(f.name_string(), f.value());
  }
  headers = std::move(ordered);
}

// The fnOS app gateway sets both headers itself and vouches for them.
bool administrator(const http::Request& req) {
  // Both must hold: the admin flag exactly "true", and a user id with something other than blanks.
  return req.header("X-Trim-Isadmin") == "true" && !trimSpace(req.header("X-Trim-Userid")).empty();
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
  // The prefix is cut but its trailing slash kept, so "/app/qav-fnos-agent/api/logs" becomes
  // "/api/logs", the form the endpoint tables use.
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
  // The handler holds server by reference, so the Server must outlive the socket that uses the
  // handler.
  return [&server](http::Request& req) { return handle(server, req); };
}

}  // namespace qav::gateway
