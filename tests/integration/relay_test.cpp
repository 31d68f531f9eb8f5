// The real agent against the fake relay server: handshake, "ready", requests,
// connection ends and retries, TLS verification.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/agent.h"
#include "support/fake_relay.h"

namespace qav::test {
namespace {

// Sent as the Bearer credential in each handshake, and searched for in the agent log, which must
// never contain it.
const std::string kDeviceToken = "device-token-" + std::string(40, 'x');

std::string hostName() {
  // The buffer starts zeroed and only size-1 bytes are offered to gethostname, so the result
  // always ends in a NUL.
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

// A paired agent: relay.json written into QAV_CONFIG_DIR before start.
Env pairedEnv(const TempDir& dir, const std::string& serverUrl, const std::string& deviceId = "dev-1") {
  // Starts from baseEnv, so the paired agent also gets the token, the root, TMPDIR and the port.
  // The config directory is created 0700 and relay.json is written 0600.
  const std::string cfgDir = dir / "cfg";
  ::mkdir(cfgDir.c_str(), 0700);
  // Values are spliced in without escaping, so serverUrl and deviceId must not contain quotes or
  // backslashes.
  writeFile(cfgDir + "/relay.json", R"({"serverUrl":")" + serverUrl + R"(","deviceId":")" + deviceId +
                                        R"(","deviceToken":")" + kDeviceToken + "\"}",
            0600);
  Env env = baseEnv(dir);
  env["QAV_CONFIG_DIR"] = cfgDir;
  return env;
}

// These fragments go verbatim into the expected ready line, which is compared byte for byte. Their
// keys must therefore appear in the exact order the agent emits, here alphabetical.
constexpr const char* kNoArgs =
    R"("inputSchema":{"additionalProperties":false,"properties":{},"required":[],"type":"object"})";
constexpr const char* kPathArg =
    R"("inputSchema":{"additionalProperties":false,"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"})";
constexpr const char* kContainerArg =
    R"("inputSchema":{"additionalProperties":false,"properties":{"containerId":{"type":"string"}},"required":["containerId"],"type":"object"})";
// Read tools and mutating Docker tools differ only in these three hint flags.
constexpr const char* kReadOnly =
    R"("annotations":{"destructiveHint":false,"openWorldHint":false,"readOnlyHint":true})";
constexpr const char* kMutating =
    R"("annotations":{"destructiveHint":true,"openWorldHint":false,"readOnlyHint":false})";

// Builds one tool object as name, description, schema, then hints.
std::string entry(const std::string& name, const std::string& description, const char* schema,
                  const char* hints) {
  return R"({"name":")" + name + R"(","description":")" + description + "\"," + schema + "," + hints + "}";
}

// Gives the exact first line the agent sends on a new link, ending in a newline. With
// dockerActions false it lists the four read tools. With true it adds start, stop and restart,
// making seven. Hostname comes from this machine; version, arch and os are fixed.
std::string expectedReady(const std::string& deviceId, bool dockerActions) {
  std::string tools = entry("ext_fnos_system_info", "Read NAS system info", kNoArgs, kReadOnly) + "," +
                      entry("ext_fnos_files_list", "List an allowlisted NAS directory", kPathArg, kReadOnly) +
                      "," +
                      entry("ext_fnos_files_read", "Read a file as base64 inside allowed roots", kPathArg,
                            kReadOnly) +
                      "," + entry("ext_fnos_docker_list", "List Docker containers on NAS", kNoArgs, kReadOnly);
  if (dockerActions) {
    for (std::string action : {"start", "stop", "restart"})
      tools += "," + entry("ext_fnos_docker_" + action, "Docker " + action + " container", kContainerArg,
                           kMutating);
  }
  return R"({"agentVersion":"0.3.0","arch":"amd64","deviceId":")" + deviceId + R"(","hostname":")" +
         hostName() + R"(","os":"linux","tools":[)" + tools + R"(],"type":"ready"})" + "\n";
}

TEST(Relay, HandshakeAndReadyAnnounceTheCatalog) {
  struct Case {
    const char* name;
    bool dockerActions;
  } cases[] = {{"four tools", false}, {"seven tools", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeRelay relay;
    // "dev 1/x" tests the query encoding: the space must become '+' and the slash "%2F".
    Env env = pairedEnv(dir, relay.url(), "dev 1/x");
    // The value "1" enables the three mutating Docker tools.
    if (c.dockerActions) env["QAV_ENABLE_DOCKER_ACTIONS"] = "1";
    Agent agent(env);
    auto peer = relay.waitPeer();
    ASSERT_TRUE(peer);
    auto seen = relay.handshakes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/relay?deviceId=dev+1%2Fx");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + kDeviceToken);
    EXPECT_EQ(seen[0].header("Host"), "127.0.0.1:" + std::to_string(relay.port()));
    EXPECT_EQ(seen[0].header("Sec-WebSocket-Protocol"), "");
    // The ready line must be the first message on the link.
    EXPECT_EQ(peer->next(), expectedReady("dev 1/x", c.dockerActions));
    // Nothing of the relay link reaches the log, least of all the token.
    EXPECT_EQ(agent.log().find(kDeviceToken), std::string::npos);
  }
}

// The agent answers only well-formed requests for known tools, in the order they were sent. It
// ignores the rest and keeps the connection open.
TEST(Relay, RequestsAnsweredInOrderAndOthersIgnored) {
  TempDir dir;
  FakeRelay relay;
  Agent agent(pairedEnv(dir, relay.url()));
  auto peer = relay.waitPeer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->next());  // ready

  // An empty requestId gets no reply, since the first reply checked below is for r1.
  peer->send(R"({"type":"request","requestId":"","method":"ext_fnos_system_info"})");
  // A type other than "request" is ignored.
  peer->send(R"({"type":"hello","requestId":"x1","method":"ext_fnos_system_info"})");
  // Unexpected params do not stop system_info from being answered.
  peer->send(R"({"type":"request","requestId":"r1","method":"ext_fnos_system_info","params":{"a":1}})");
  // Trailing bytes after the first JSON value do not turn this into a parse failure: r2 still gets
  // an error reply, because its method is not in the catalog.
  peer->send(R"({"type":"request","requestId":"r2","method":"files.read"} {"ignored":)");
  // Differently cased keys still yield a reply tagged r3, so key matching does not depend on case
  // here.
  peer->send(R"({"TYPE":"request","requestid":"r3","method":"ext_fnos_files_write"})");

  auto first = peer->next();
  ASSERT_TRUE(first);
  // The tool output is carried as a JSON-encoded string inside the text content, which is why
  // escaped quotes appear.
  const std::string head = R"({"requestId":"r1","result":{"content":[{"text":")";
  const std::string tail = R"(","type":"text"}]},"type":"result"})" "\n";
  ASSERT_TRUE(first->starts_with(head)) << *first;
  ASSERT_TRUE(first->ends_with(tail)) << *first;
  EXPECT_TRUE(first->find("\\\"") != std::string::npos);  // an encoded JSON object as text
  EXPECT_EQ(peer->next(), R"({"error":"unsupported NAS tool","requestId":"r2","type":"error"})" "\n");
  EXPECT_EQ(peer->next(), R"({"error":"unsupported NAS tool","requestId":"r3","type":"error"})" "\n");
  EXPECT_FALSE(peer->closedWithin(100ms));
}

// One agent serves all cases. After each bad message it drops the link, and the next waitPeer
// receives its reconnection.
TEST(Relay, BadMessagesEndTheConnectionAndTheAgentReturnsAfterFiveSeconds) {
  TempDir dir;
  FakeRelay relay;
  Agent agent(pairedEnv(dir, relay.url()));
  struct Case {
    const char* name;
    std::string message;
    int closeCode;  // of the agent's close frame, 0: none expected
  } cases[] = {
      {"not JSON", "hello", 0},
      {"type of the wrong kind", R"({"type":5,"requestId":"r"})", 0},
      {"over 2 MiB", std::string(2 * 1024 * 1024 + 1, ' '), 1009},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = relay.waitPeer();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->next());  // ready
    // The handshake count is taken before sending, so the reconnection shows up as a new entry.
    const std::size_t before = relay.handshakes().size();
    const auto sent = std::chrono::steady_clock::now();
    peer->send(c.message);
    ASSERT_TRUE(peer->closedWithin(5s));
    if (c.closeCode) {
      EXPECT_EQ(peer->closeCode(), c.closeCode);
    }
    ASSERT_TRUE(eventually([&] { return relay.handshakes().size() > before; }, 10s));
    // The delay is measured from the send to the next handshake, with a window of 4.5 to 8 s
    // around the five-second wait.
    const auto waited = relay.handshakes().back().at - sent;
    EXPECT_GE(waited, 4500ms);
    EXPECT_LE(waited, 8000ms);
  }
}

TEST(Relay, RefusedHandshakeIsRetriedEveryFiveSeconds) {
  TempDir dir;
  FakeRelay relay;
  // Every handshake is answered with 401, so no link is ever established.
  relay.setHandshakeStatus(401);
  Agent agent(pairedEnv(dir, relay.url()));
  // Three attempts need at least two gaps of about 5 s, which fits well inside 15 s.
  ASSERT_TRUE(eventually([&] { return relay.handshakes().size() >= 3; }, 15s));
  auto seen = relay.handshakes();
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].at - seen[i - 1].at, 4500ms);
    EXPECT_LE(seen[i].at - seen[i - 1].at, 7000ms);
  }
  // A zero wait checks that no peer was ever connected.
  EXPECT_EQ(relay.waitPeer(0ms), nullptr);
  // Refusals leave no trace in the log.
  EXPECT_EQ(agent.log().find("relay"), std::string::npos);
}

TEST(Relay, UnpairedAgentStaysAway) {
  TempDir dir;
  FakeRelay relay;
  Env env = pairedEnv(dir, relay.url());
  // relay.json is rewritten without deviceToken, and with the default mode 0644. The agent must
  // then make no handshake at all.
  writeFile(dir / "cfg/relay.json", R"({"serverUrl":")" + relay.url() + R"(","deviceId":"d"})");
  Agent agent(env);
  EXPECT_EQ(relay.waitPeer(1500ms), nullptr);
  EXPECT_TRUE(relay.handshakes().empty());
}

// The relay serves TLS with a certificate from the test PKI. The agent accepts it only when it
// trusts the CA and reaches the server by a name the certificate is accepted under.
TEST(Relay, SecureServerMustBeTrustedAndNamed) {
  TempDir pkiDir;
  const TestPki pki = makeTestPki(pkiDir.path());
  struct Case {
    const char* name;
    bool trustCa;
    const char* host;
    bool accepted;
  } cases[] = {
      {"untrusted certificate", false, "localhost", false},
      {"trusted test CA", true, "localhost", true},
      {"trusted CA, other name", true, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeRelayOptions tls;
    tls.certFile = pki.certFile;
    tls.keyFile = pki.keyFile;
    FakeRelay relay(tls);
    // An https URL built by hand, so the host part can vary by case.
    Env env = pairedEnv(dir, "https://" + std::string(c.host) + ":" + std::to_string(relay.port()));
    // The test CA is offered to the agent only through SSL_CERT_FILE.
    if (c.trustCa) env["SSL_CERT_FILE"] = pki.caFile;
    Agent agent(env);
    if (c.accepted) {
      auto peer = relay.waitPeer();
      ASSERT_TRUE(peer);
      EXPECT_EQ(peer->next(), expectedReady("dev-1", false));
    } else {
      // A rejection shows up as a failed TLS handshake on the relay, with no HTTP handshake
      // recorded.
      EXPECT_TRUE(eventually([&] { return relay.tlsFailures() >= 1; }));
      EXPECT_TRUE(relay.handshakes().empty());
    }
  }
}

}  // namespace
}  // namespace qav::test
