// The request guard: security headers, administrator check, methods and
// paths, in that order.
#include <gtest/gtest.h>

#include "gateway_fixture.h"

namespace qav::test {
namespace {

// The five headers, in this exact order, that every guarded reply must begin with.
const std::vector<std::pair<std::string, std::string>> kSecurity = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "SAMEORIGIN"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy", kCSP},
};

std::string envelope(const std::string& error) { return "{\"ok\":false,\"error\":\"" + error + "\"}\n"; }

class GatewayGuard : public ::testing::Test {
 protected:
  // All tests in this suite share one agent, started once, so none of them may change its state.
  static void SetUpTestSuite() { g = new Gateway(); g->start(); }
  static void TearDownTestSuite() { delete g; }
  static Gateway* g;
};
Gateway* GatewayGuard::g = nullptr;

TEST_F(GatewayGuard, RefusalsCarryTheSecurityHeadersInOrderAndTheEnvelope) {
  // The user id is missing, so the admin check fails; the refusal is still a JSON envelope.
  Reply r = g->call("GET", kPrefix + "/", {{"X-Trim-Isadmin", "true"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, envelope("NAS administrator session required"));
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  // Only the order of the first five headers is compared; any headers after them are free.
  std::vector<std::pair<std::string, std::string>> first(r.headers.begin(), r.headers.begin() + 5);
  EXPECT_EQ(first, kSecurity);
}

TEST_F(GatewayGuard, OrderOfRefusals) {
  // The admin check runs before method and path: DELETE on /elsewhere without admin gets 403, not
  // 405. Only the exact value "true" counts, a blank user id fails, and the first of two Isadmin
  // headers decides. Next comes the method check (DELETE on "/" gets 405), then the prefix, which
  // must match in case and be followed by a slash.
  const Headers noAdmin = {{"X-Trim-Isadmin", "TRUE"}, {"X-Trim-Userid", "admin"}};
  struct Case {
    std::string name, method, target;
    Headers headers;
    int status;
    std::string error;
  } cases[] = {
      {"admin value in capitals, API path", "GET", kPrefix + "/api/status", noAdmin, 403,
       "NAS administrator session required"},
      {"admin value yes", "DELETE", "/elsewhere", {{"X-Trim-Isadmin", "yes"}, {"X-Trim-Userid", "u"}},
       403, "NAS administrator session required"},
      {"user id missing", "GET", kPrefix + "/", {{"X-Trim-Isadmin", "true"}}, 403,
       "NAS administrator session required"},
      {"user id blank", "GET", kPrefix + "/", {{"X-Trim-Isadmin", "true"}, {"X-Trim-Userid", "\t \xC2\xA0"}},
       403, "NAS administrator session required"},
      {"first admin value decides", "GET", kPrefix + "/",
       {{"X-Trim-Isadmin", "false"}, {"X-Trim-Isadmin", "true"}, {"X-Trim-Userid", "u"}}, 403,
       "NAS administrator session required"},
      {"PUT on the API", "PUT", kPrefix + "/api/status", kAdmin, 405, "method not allowed"},
      {"DELETE outside the prefix", "DELETE", "/", kAdmin, 405, "method not allowed"},
      {"prefix with a letter", "GET", kPrefix + "x", kAdmin, 404, "invalid fnOS gateway path"},
      {"prefix in capitals", "GET", "/APP/QAV-FNOS-AGENT/", kAdmin, 404, "invalid fnOS gateway path"},
      {"root", "GET", "/", kAdmin, 404, "invalid fnOS gateway path"},
      {"POST outside the API", "POST", kPrefix + "/index.html", kUiPost, 405, "method not allowed"},
      {"HEAD reaches the API", "HEAD", kPrefix + "/api/status", kAdmin, 405, "method not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = g->call(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    // HEAD replies carry no body, so only status and headers are compared.
    if (c.method != "HEAD") {
      EXPECT_EQ(r.body, envelope(c.error));
    }
    EXPECT_EQ(r.header("Content-Security-Policy"), kCSP);
  }
}

TEST_F(GatewayGuard, BarePrefixRedirectsWithoutTheQuery) {
  for (const std::string method : {"GET", "HEAD", "POST"}) {
    SCOPED_TRACE(method);
    // Each method is redirected to the prefix with a slash and without the query. POST sends
    // kUiPost so that it reaches this redirect.
    Reply r = g->call(method, kPrefix + "?tab=logs", method == "POST" ? kUiPost : kAdmin);
    EXPECT_EQ(r.status, 307);
    EXPECT_EQ(r.header("Location"), kPrefix + "/");
    EXPECT_EQ(r.header("Content-Security-Policy"), kCSP);
    // POST gets no Content-Type and an empty body, HEAD an empty body, and only GET a small HTML
    // link.
    EXPECT_EQ(r.header("Content-Type"), method == "POST" ? "" : "text/html; charset=utf-8");
    if (method == "GET") {
      EXPECT_EQ(r.body, "<a href=\"/app/qav-fnos-agent/\">Temporary Redirect</a>.\n\n");
    } else {
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(GatewayGuard, UncleanPathIsRedirectedBeforeTheGuard) {
  // With no headers at all, the double slash is still redirected: path cleaning runs before the
  // admin check and adds no security headers. Here the query is kept.
  Reply r = g->call("GET", kPrefix + "//assets/app.js?v=1", {});
  EXPECT_EQ(r.status, 307);
  EXPECT_EQ(r.header("Location"), kPrefix + "/assets/app.js?v=1");
  EXPECT_FALSE(r.has("Content-Security-Policy"));
  EXPECT_FALSE(r.has("Cache-Control"));
}

TEST_F(GatewayGuard, ApiWithoutSlashGoesToTheFiles) {
  // "/api" without a slash is not an API path; it falls to the static files and gets a plain-text
  // 404, while "/api/" gets the JSON lookup refusal.
  Reply r = g->get("/api");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(g->get("/api/").body, envelope("unknown endpoint"));
}

}  // namespace
}  // namespace qav::test
