// The admin API below the gateway prefix: endpoint lookup, the change-request
// preamble with its 2048-byte body limit, and each endpoint's replies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "gateway_fixture.h"

namespace qav::test {
namespace {

// Builds the success envelope the gateway is expected to send. `data` is spliced in raw, so
// callers pass JSON that is already serialized; for example, ok("[]") yields {"ok":true,"data":[]}
// followed by a newline.
std::string ok(const std::string& data) { return "{\"ok\":true,\"data\":" + data + "}\n"; }
// The error text is spliced in without escaping, so this only matches messages that contain no
// quotes or backslashes.
std::string refused(const std::string& error) { return "{\"ok\":false,\"error\":\"" + error + "\"}\n"; }

// Builds the raw bytes of an admin POST that carries the UI marker header but no Origin.
// Content-Length is body.size() in bytes, so a body padded to 2048 characters declares exactly
// 2048. Paired with RawConn, several requests can share one connection.
std::string rawPost(const std::string& path, const std::string& body) {
  return "POST " + kPrefix + path +
         " HTTP/1.1\r\nHost: localhost\r\nX-Trim-Isadmin: true\r\nX-Trim-Userid: a\r\n"
         "X-QAV-Requested-With: fnos-control-ui\r\nContent-Type: application/json\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each test gets its own Gateway and temp directory, so nothing carries over between tests. SetUp
// only edits env; the agent reads it when a test calls start().
class GatewayApi : public ::testing::Test {
 protected:
  Gateway g;
  void SetUp() override {
    g.env["QAV_DOCKER_ACTIONS_FILE"] = g.dir / "docker-actions";
    // Nothing in this fixture creates this socket file, so Docker stays unreachable;
    // ToolListAndDockerList expects 503 from /api/docker.
    g.env["QAV_DOCKER_SOCKET"] = g.dir / "no-docker.sock";
  }
  // Tests compare this to "" to show that a refusal left no audit record.
  std::string audit() const { return readFile(g.dir / "audit.jsonl"); }
};

TEST_F(GatewayApi, EndpointLookupAndOriginCheck) {
  g.start();
  const Headers noUiHeader = {{"X-Trim-Isadmin", "true"}, {"X-Trim-Userid", "a"}};
  const Headers crossSite = {{"X-Trim-Isadmin", "true"},
                             {"X-Trim-Userid", "a"},
                             {"X-QAV-Requested-With", "fnos-control-ui"},
                             {"Sec-Fetch-Site", "cross-site"}};
  const Headers otherOrigin = {{"X-Trim-Isadmin", "true"},
                               {"X-Trim-Userid", "a"},
                               {"X-QAV-Requested-With", "fnos-control-ui"},
                               {"Origin", "http://evil.example"}};
  struct Case {
    std::string name, method, path;
    Headers headers;
    int status;
    std::string body;
  } cases[] = {
      {"GET capital S", "GET", "/api/Status", kAdmin, 404, refused("unknown endpoint")},
      {"GET trailing slash", "GET", "/api/status/", kAdmin, 404, refused("unknown endpoint")},
      {"POST without UI header", "POST", "/api/settings/docker-actions", noUiHeader, 403,
       refused("origin verification failed")},
      {"POST to an unknown path without UI header", "POST", "/api/nope", noUiHeader, 403,
       refused("origin verification failed")},
      {"cross-site POST", "POST", "/api/pair", crossSite, 403, refused("origin verification failed")},
      {"other origin", "POST", "/api/pair", otherOrigin, 403, refused("origin verification failed")},
      {"POST to a GET endpoint", "POST", "/api/logs", kUiPost, 404, refused("unknown endpoint")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A "{}" body is sent even with GET; only the reply is under test.
    Reply r = g.call(c.method, kPrefix + c.path, c.headers, "{}");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // Refusals of every kind, 404 included, must still carry no-store and the full CSP.
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("Content-Security-Policy"), kCSP);
  }
  // The switch handler writes this flag file, so its absence shows that no refused POST reached
  // the handler.
  EXPECT_FALSE(exists(g.dir / "docker-actions"));
}

TEST_F(GatewayApi, ServiceLog) {
  g.start();
  EXPECT_EQ(g.get("/api/logs").body, refused("service log unavailable"));
  EXPECT_EQ(g.get("/api/logs").status, 503);

  // A second Gateway with its own directory is needed because the agent reads QAV_SERVICE_LOG only
  // when start() runs.
  Gateway withLog;
  withLog.env["QAV_SERVICE_LOG"] = withLog.dir / "service.log";
  // An empty log file must yield an empty array, not the 503 returned when no log is configured.
  writeFile(withLog.dir / "service.log", "");
  withLog.start();
  EXPECT_EQ(withLog.get("/api/logs").body, ok("[]"));
  writeFile(withLog.dir / "service.log", "one\ntwo <b>\n");
  Reply r = withLog.get("/api/logs");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, ok("[\"one\",\"two \\u003cb\\u003e\"]"));
}

TEST_F(GatewayApi, AuditTrail) {
  g.start();
  EXPECT_EQ(g.get("/api/audit").body, ok("[]"));
  ::mkdir((g.dir / "audit.jsonl").c_str(), 0755);
  // A directory sitting at the audit file's path makes reading fail; the earlier call, with no
  // file at all, still got an empty list.
  Reply r = g.get("/api/audit");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, refused("audit unavailable"));
}

TEST_F(GatewayApi, DirectoryListingTranslatesFilesList) {
  g.start();
  const std::string root = g.dir / "root";
  writeFile(root + "/a.txt", "a");
  // Runs the files.list tool directly on the agent so the gateway reply can be built from the
  // tool's own output.
  Reply local = g.agent->execute("files.list", "{\"path\":\"" + root + "\"}");
  Reply r = g.get("/api/files");
  EXPECT_EQ(r.status, 200);
  // The listing is the tool's, under "entries", with the path beside it.
  std::string entries = local.body.substr(local.body.find("\"data\":") + 7);
  // Drops the closing brace and newline of the tool's envelope. From {"ok":true,"data":X}\n, the
  // substring after "data": is X}\n, and removing two characters leaves X.
  entries = entries.substr(0, entries.size() - 2);
  EXPECT_EQ(r.body, ok("{\"entries\":" + entries + ",\"path\":\"" + root + "\"}"));
  // With no path query, the gateway lists the same root as when the root is given explicitly.
  EXPECT_EQ(g.get("/api/files?path=" + root).body, r.body);

  // %2Fetc decodes to /etc, outside the root. The gateway must answer 400 with exactly the tool's
  // own refusal body.
  Reply outside = g.get("/api/files?path=%2Fetc");
  Reply localOutside = g.agent->execute("files.list", "{\"path\":\"/etc\"}");
  EXPECT_EQ(outside.status, 400);
  EXPECT_EQ(outside.body, localOutside.body);
}

TEST_F(GatewayApi, ToolListAndDockerList) {
  g.start();
  Reply tools = g.get("/api/tools");
  EXPECT_EQ(tools.status, 200);
  // The tool list is passed through byte for byte from the agent's /v1/tools.
  EXPECT_EQ(tools.body, g.agent->get("/v1/tools").body);
  EXPECT_EQ(tools.header("X-Frame-Options"), "SAMEORIGIN");

  Reply docker = g.get("/api/docker");
  EXPECT_EQ(docker.status, 503);
  EXPECT_EQ(docker.body, refused("Docker unavailable to package user"));
}

TEST_F(GatewayApi, ContainerActionRefusals) {
  g.start();
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"containerId":"abc","action":"Start"})", "unsupported action"},
      {R"({"containerId":"abc","action":"restart"})", "Docker mutations disabled by administrator"},
      {R"({"containerId":"abc","action":"restart","force":true})", "invalid action"},
      {R"({"containerId":1})", "invalid action"},
      {"", "invalid action"},
      {R"({"action":"stop"} {})", "invalid request body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reply r = g.post("/api/docker/action", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, refused(c.error));
  }
  // Refused container actions leave no audit record.
  EXPECT_EQ(audit(), "");
}

TEST_F(GatewayApi, DockerActionsSwitch) {
  g.start();
  struct Case {
    std::string body;
    int status;
    std::string reply;
    std::string flag;  // the flag file afterwards
  } cases[] = {
      {R"({"enabled":true})", 200, ok(R"({"enabled":true})"), "1\n"},
      {R"({"enabled":true})", 200, ok(R"({"enabled":true})"), "1\n"},  // same value again
      {"{}", 200, ok(R"({"enabled":false})"), "0\n"},
      {R"({"ENABLED":true})", 200, ok(R"({"enabled":true})"), "1\n"},
      {"null", 200, ok(R"({"enabled":false})"), "0\n"},
      {R"({"enabled":true,"extra":1})", 400, refused("invalid setting"), "0\n"},
      {R"({"enabled":"yes"})", 400, refused("invalid setting"), "0\n"},
      {R"({"enabled":true}{"enabled":true})", 400, refused("invalid request body"), "0\n"},
      {R"({"enabled":true} x)", 400, refused("invalid request body"), "0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reply r = g.post("/api/settings/docker-actions", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.reply);
    // The flag is rewritten as "1\n" or "0\n" even when the value repeats.
    EXPECT_EQ(readFile(g.dir / "docker-actions"), c.flag);
  }
  // One record per accepted change, with the new value as target.
  std::string log = audit();
  std::vector<std::string> targets;
  // Each hit skips the 10 characters of "target":" and takes text up to the next quote. The ++at
  // moves past the current hit so find cannot match it again.
  for (std::size_t at = 0; (at = log.find("\"target\":\"", at)) != std::string::npos; ++at) {
    targets.push_back(log.substr(at + 10, log.find('"', at + 10) - at - 10));
  }
  // The five accepted rows give five records, so a repeated value is still audited and rejected
  // rows are not.
  EXPECT_EQ(targets, (std::vector<std::string>{"true", "true", "false", "true", "false"}));
  EXPECT_NE(log.find("\"tool\":\"settings.docker-actions\""), std::string::npos);
  EXPECT_EQ(g.get("/api/audit").status, 200);

  // With the switch on, the tool list and the container action follow it.
  g.post("/api/settings/docker-actions", R"({"enabled":true})");
  // Once the switch is on, the tool list gains docker.restart.
  EXPECT_NE(g.get("/api/tools").body.find("docker.restart"), std::string::npos);
  Reply action = g.post("/api/docker/action", R"({"containerId":"abc","action":"restart"})");
  EXPECT_EQ(action.status, 400);
  // Docker is unreachable here, so the action still fails with 400, but no longer with the
  // disabled-by-administrator message.
  EXPECT_NE(action.body, refused("Docker mutations disabled by administrator"));
}

TEST_F(GatewayApi, SwitchWithoutFlagFileCannotPersist) {
  // Without a flag-file path the change cannot be stored. The request gets 500 and writes no audit
  // record.
  g.env.erase("QAV_DOCKER_ACTIONS_FILE");
  g.start();
  Reply r = g.post("/api/settings/docker-actions", R"({"enabled":true})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, refused("could not persist setting"));
  EXPECT_EQ(audit(), "");
}

TEST_F(GatewayApi, SwitchAuditFailureIsLoggedOnly) {
  g.start();
  ::mkdir((g.dir / "audit.jsonl").c_str(), 0755);
  Reply r = g.post("/api/settings/docker-actions", R"({"enabled":true})");
  EXPECT_EQ(r.body, ok(R"({"enabled":true})"));
  EXPECT_TRUE(g.agent->waitForLog("settings audit error: audit unavailable: "));
}

TEST_F(GatewayApi, BodyLimitOf2048Bytes) {
  g.start();
  const std::string valid = R"({"enabled":true})";
  {
    // Exactly 2048 bytes: accepted, and the connection stays open.
    RawConn conn(g.socket);
    // The valid body is 16 bytes, so 2032 spaces bring the body to exactly 2048.
    conn.send(rawPost("/api/settings/docker-actions", valid + std::string(2048 - valid.size(), ' ')));
    Reply r = conn.readReply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, ok(R"({"enabled":true})"));
    // A second request on the same connection shows that a body at the limit does not close the
    // connection.
    conn.send(rawPost("/api/settings/docker-actions", R"({"enabled":false})"));
    EXPECT_EQ(conn.readReply().body, ok(R"({"enabled":false})"));
  }
  // A body one byte over the limit is refused even when the extra byte is whitespace. In the
  // second row the value starts after byte 2048 (11 + 2040 = 2051 bytes before "true"), and the
  // expected error is "invalid setting".
  struct Case {
    std::string name, body, error;
  } cases[] = {
      {"white space past the limit", valid + std::string(2049 - valid.size(), ' '),
       "invalid request body"},
      {"value running past the limit", "{\"enabled\":" + std::string(2040, ' ') + "true}",
       "invalid setting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(g.socket);
    conn.send(rawPost("/api/settings/docker-actions", c.body));
    Reply r = conn.readReply();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, refused(c.error));
    // Oversized bodies make the gateway announce and then perform a close of the connection.
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(conn.closedWithin(5s));
  }
  // "0\n" comes from the second request on the first connection; none of the refused bodies
  // changed the flag.
  EXPECT_EQ(readFile(g.dir / "docker-actions"), "0\n");
}

}  // namespace
}  // namespace qav::test
