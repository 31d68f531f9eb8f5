// The local tool API of the real binary over its TCP socket.
#include <gtest/gtest.h>

#include "support/agent.h"

namespace qav::test {
namespace {

// The exact health body, trailing newline included; HEAD must announce its size as Content-Length.
const std::string kHealth = "{\"ok\":true,\"data\":{\"service\":\"qav-fnos-agent\",\"version\":\"0.3.0\"}}\n";
const std::string kBearer = "Bearer " + std::string(kToken);

// One temporary directory and one agent serve every test in the suite.
class LocalApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    agent_ = new Agent(baseEnv(*dir_));
  }
  static void TearDownTestSuite() {
    delete agent_;
    delete dir_;
  }
  // Sends the bearer token by default; passing {} sends no Authorization header at all.
  static Reply post(const std::string& target, const std::string& body,
                    std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", kBearer}}) {
    return agent_->call(Call{"POST", target, std::move(headers), body});
  }
  static TempDir* dir_;
  static Agent* agent_;
};
TempDir* LocalApi::dir_;
Agent* LocalApi::agent_;

TEST_F(LocalApi, HealthAnswersEveryMethodWithoutCredentials) {
  for (std::string method : {"GET", "POST", "PUT", "DELETE", "OPTIONS"}) {
    Reply r = agent_->call(Call{method, "/healthz", {}, ""});
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.body, kHealth) << method;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
  }
  // Health needs no credentials, so even a bad Authorization gets 200; HEAD returns no body but
  // the Content-Length of the full reply.
  Reply head = agent_->call(Call{"HEAD", "/healthz", {{"Authorization", "x"}}, ""});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(kHealth.size()));
}

TEST_F(LocalApi, TokenCheckComesFirst) {
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string error;
  };
  const std::string tok(kToken);
  // The scheme is case-sensitive ("bearer" fails), exactly one space is allowed, and a longer
  // token fails; a lowercase header name holding the bare token is accepted.
  const std::vector<Case> cases = {
      {"GET", {}, 401, "unauthorized"},
      {"GET", {{"Authorization", "bearer " + tok}}, 401, "unauthorized"},
      {"GET", {{"Authorization", "Bearer  " + tok}}, 401, "unauthorized"},
      {"GET", {{"Authorization", "Bearer " + tok + "x"}}, 401, "unauthorized"},
      {"GET", {{"authorization", tok}}, 200, ""},
      {"POST", {}, 401, "unauthorized"},
      {"POST", {{"Authorization", "Bearer " + tok}}, 405, "method not allowed"},
      {"HEAD", {{"Authorization", "Bearer " + tok}}, 405, ""},
  };
  for (const auto& c : cases) {
    Reply r = agent_->call(Call{c.method, "/v1/tools", c.headers, ""});
    EXPECT_EQ(r.status, c.status) << c.method;
    // HEAD replies have no body, so only the status is checked for them.
    if (c.status != 200 && c.method != "HEAD") {
      EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"" + c.error + "\"}\n");
      EXPECT_FALSE(r.has("WWW-Authenticate"));
    }
  }
  Reply r = post("/v1/execute", "{\"tool\":\"system.info\"}", {});
  EXPECT_EQ(r.status, 401);
}

TEST_F(LocalApi, ToolListFollowsTheSwitch) {
  Reply off = agent_->get("/v1/tools");
  EXPECT_EQ(off.body,
            "{\"ok\":true,\"data\":{\"dockerActionsEnabled\":false,\"filesystemRoots\":[\"" +
                (*dir_ / "root") +
                "\"],\"tools\":[\"system.info\",\"files.list\",\"files.read\",\"files.write\","
                "\"docker.list\"]}}\n");
  TempDir dir;
  Env env = baseEnv(dir);
  // "1" switches Docker actions on and adds the four docker tools; the run below shows "true"
  // leaves them off.
  env["QAV_ENABLE_DOCKER_ACTIONS"] = "1";
  Agent on(env);
  EXPECT_NE(on.get("/v1/tools").body.find(
                "\"docker.list\",\"docker.start\",\"docker.stop\",\"docker.restart\"]"),
            std::string::npos);
  env["QAV_ENABLE_DOCKER_ACTIONS"] = "true";
  // A new port is needed because `on` still holds its own.
  env["QAV_AGENT_PORT"] = std::to_string(freePort());
  Agent notOn(env);
  EXPECT_NE(notOn.get("/v1/tools").body.find("\"dockerActionsEnabled\":false"), std::string::npos);
}

TEST_F(LocalApi, ExecuteReadsOneStrictRequest) {
  struct Case {
    std::string body;
    int status;
    std::string error;  // empty: success
  };
  // Empty or blank bodies give EOF and a cut-off object gives unexpected EOF; a missing or
  // differently cased tool name is unknown; unknown fields are refused; field names match without
  // case ("TOOL"); trailing whitespace is allowed, anything else counts as a second value.
  const std::vector<Case> cases = {
      {"", 400, "invalid request: EOF"},
      {"  \n", 400, "invalid request: EOF"},
      {"{\"tool\":\"system.info\"", 400, "invalid request: unexpected EOF"},
      {"{}", 404, "unknown tool"},
      {"{\"tool\":\"System.Info\"}", 404, "unknown tool"},
      {"{\"tool\":\"system.info\",\"extra\":1}", 400, "invalid request: json: unknown field \\\"extra\\\""},
      {"{\"tool\":\"system.info\"}{\"tool\":\"system.info\"}", 400, "multiple JSON values"},
      {"{\"tool\":\"system.info\"}x", 400, "multiple JSON values"},
      {"{\"tool\":\"system.info\"} \n\n ", 200, ""},
      {"{\"TOOL\":\"system.info\",\"args\":[1,2]}", 200, ""},
      {"{\"tool\":\"files.list\"}", 400, "missing args"},
      {"{\"tool\":\"docker.start\",\"args\":{\"containerId\":\"abc\"}}", 400,
       "Docker mutations disabled by administrator"},
  };
  for (const auto& c : cases) {
    Reply r = post("/v1/execute", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.error.empty()) {
      EXPECT_EQ(r.body.rfind("{\"ok\":true,\"data\":{\"hostname\":", 0), 0u) << r.body;
    } else {
      EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"" + c.error + "\"}\n") << c.body;
    }
  }
  // Execute accepts only POST; GET gets 405.
  Reply get = agent_->get("/v1/execute");
  EXPECT_EQ(get.status, 405);
}

TEST_F(LocalApi, HostileBodiesAreRefusedWithoutHarm) {
  // The bodies are deep nesting, invalid UTF-8, 100000 unclosed brackets, a number too large to
  // hold, and a byte-order mark; each must get a JSON error, and health must still answer
  // afterwards.
  const std::vector<std::string> bodies = {
      std::string(200, '[') + std::string(200, ']'),
      "{\"tool\":\"\xff\xfe\"}",
      "{\"tool\":\"system.info\",\"args\":" + std::string(100000, '[') + "}",
      "{\"tool\":1e400}",
      "\xef\xbb\xbf{}",
  };
  for (const auto& b : bodies) {
    Reply r = post("/v1/execute", b);
    EXPECT_GE(r.status, 400) << b.substr(0, 20);
    EXPECT_EQ(r.body.rfind("{\"ok\":false,\"error\":", 0), 0u) << r.body;
  }
  EXPECT_EQ(agent_->get("/healthz").body, kHealth);
}

TEST_F(LocalApi, BodyOverTwoMebibytesClosesTheConnection) {
  const std::string body(3 * 1024 * 1024, ' ');
  // The announced length is never taken on trust: 80 GB announced must not
  // be reserved up front.
  for (const std::string& announced : {std::to_string(body.size()), std::string("86888888888")}) {
    SCOPED_TRACE(announced);
    RawConn c(agent_->port());
    c.send("POST /v1/execute HTTP/1.1\r\nHost: x\r\nAuthorization: " + kBearer +
           "\r\nContent-Length: " + announced + "\r\n\r\n");
    c.send(body);
    Reply r = c.readReply();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"invalid request: http: request body too large\"}\n");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(c.closedWithin(5s));
  }

  // Exactly the limit is read whole.
  std::string atLimit = "{\"tool\":\"system.info\"}";
  // 2 MiB is 2097152 bytes: the JSON padded with spaces to exactly that size is accepted, so the
  // limit is inclusive.
  atLimit.resize(2 * 1024 * 1024, ' ');
  EXPECT_EQ(post("/v1/execute", atLimit).status, 200);
}

TEST_F(LocalApi, RoutingLayer) {
  Reply missing = agent_->get("/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
  // A trailing slash does not match /healthz; no redirect is made for it.
  EXPECT_EQ(agent_->get("/healthz/").status, 404);

  struct Case {
    std::string target, location;
  };
  // Double slashes, "." and ".." are cleaned with a 307, and the query string is kept.
  for (const Case& c : std::vector<Case>{{"//healthz?x=1&y", "/healthz?x=1&y"},
                                         {"/v1/./tools", "/v1/tools"},
                                         {"/v1/x/../execute", "/v1/execute"},
                                         {"/a//b/", "/a/b/"}}) {
    Reply r = agent_->call(Call{"GET", c.target, {}, ""});
    EXPECT_EQ(r.status, 307) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
  }
}

// Three requests on one connection each get the full health body, so the connection stays open
// between them.
TEST_F(LocalApi, KeepAliveServesSeveralRequests) {
  RawConn c(agent_->port());
  for (int i = 0; i < 3; ++i) {
    c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    Reply r = c.readReply();
    EXPECT_EQ(r.body, kHealth);
  }
}

// Heads and bodies already buffered are parsed without waiting on the socket:
// requests that arrive together, or a head and body cut anywhere, must each
// be answered once and in order.
TEST_F(LocalApi, PipelinedAndPiecewiseRequestsAreAnsweredInOrder) {
  const std::string info = "{\"tool\":\"system.info\"}";
  const std::string post = "POST /v1/execute HTTP/1.1\r\nHost: x\r\nAuthorization: " + kBearer +
                           "\r\nContent-Length: " + std::to_string(info.size()) + "\r\n\r\n" + info;
  // The body in chunks of 5 and 0x11 bytes.
  const std::string chunked = "POST /v1/execute HTTP/1.1\r\nHost: x\r\nAuthorization: " + kBearer +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n" + info.substr(0, 5) +
                              "\r\n11\r\n" + info.substr(5) + "\r\n0\r\n\r\n";
  const std::string health = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  // Five requests in order; replies 1 and 4 are the health ones, the rest are execute results.
  const std::string all = post + health + chunked + post + health;

  auto expectReplies = [&](RawConn& c) {
    for (int i = 0; i < 5; ++i) {
      Reply r = c.readReply();
      ASSERT_EQ(r.status, 200) << i;
      if (i == 1 || i == 4) {
        EXPECT_EQ(r.body, kHealth);
      } else {
        EXPECT_EQ(r.body.rfind("{\"ok\":true,\"data\":{\"hostname\":", 0), 0u) << r.body;
      }
    }
  };
  {
    RawConn c(agent_->port());
    c.send(all);
    expectReplies(c);
  }
  // The same bytes are sent in pieces of 1, 7 and 50 bytes, cutting heads, chunk lines and bodies
  // at many points.
  for (std::size_t piece : {1, 7, 50}) {
    SCOPED_TRACE(piece);
    RawConn c(agent_->port());
    for (std::size_t at = 0; at < all.size(); at += piece) c.send(std::string_view(all).substr(at, piece));
    expectReplies(c);
  }
}

TEST_F(LocalApi, OversizedAndSlowHeadsAreCut) {
  {
    RawConn c(agent_->port());
    // A 13000-byte field is over the head limit and its slack, so the reply is 431 and the
    // connection closes.
    c.send("GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(13000, 'a') + "\r\n\r\n");
    std::string reply = c.readUntilClose(5s);
    EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << reply.substr(0, 40);
  }
  {
    // Within the limit plus its slack the head is still read.
    RawConn c(agent_->port());
    // A 10000-byte field still fits within the limit plus slack.
    c.send("GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(10000, 'a') + "\r\n\r\n");
    EXPECT_EQ(c.readReply().status, 200);
  }
  {
    // A head that never ends is cut at the read-header limit.
    RawConn c(agent_->port());
    // The head never ends; the agent must close the connection no sooner than 4 s and within 8 s.
    c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.closedWithin(8s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
  }
}

}  // namespace
}  // namespace qav::test
