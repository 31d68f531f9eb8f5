// Admin endpoints over the relay store, against the fake relay server:
// status, pairing, the server address, and the Docker-actions switch
// resetting the live relay connection.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sys/stat.h>

#include "gateway_fixture.h"
#include "support/fake_relay.h"

namespace qav::test {
namespace {

namespace bj = boost::json;

std::string refused(const std::string& error) { return "{\"ok\":false,\"error\":\"" + error + "\"}\n"; }

// The gateway with relay.json in its own config directory.
void configure(Gateway& g, const std::string& serverUrl, const std::string& deviceId = {}) {
  // The config directory is 0700 and relay.json 0600.
  const std::string cfg = g.dir / "cfg";
  ::mkdir(cfg.c_str(), 0700);
  // The JSON is concatenated without escaping, so the URLs and ids passed in must contain no
  // quotes.
  std::string json = R"({"serverUrl":")" + serverUrl + "\"";
  if (!deviceId.empty()) {
    // With a deviceId, the stored identity includes a 40-character token. ServerAddress and the
    // switch tests then wait for the agent to connect to the relay.
    json += R"(,"deviceId":")" + deviceId + R"(","deviceToken":")" + std::string(40, 'k') + "\"";
  }
  writeFile(cfg + "/relay.json", json + "}", 0600);
  g.env["QAV_CONFIG_DIR"] = cfg;
  g.env["QAV_DOCKER_ACTIONS_FILE"] = g.dir / "docker-actions";
}

// Marks the test failed if ok is not true, then returns the data object; .at throws when a key is
// missing.
bj::object data(const Reply& r) {
  bj::value v = bj::parse(r.body);
  EXPECT_TRUE(v.at("ok").as_bool()) << r.body;
  return v.at("data").as_object();
}

TEST(GatewayRelay, StatusOfAnUnpairedAgent) {
  Gateway g;
  configure(g, "http://127.0.0.1:9");
  g.start();
  Reply r = g.get("/api/status");
  ASSERT_EQ(r.status, 200) << r.body;
  bj::object d = data(r);
  std::vector<std::string> keys;
  for (const auto& kv : d) keys.emplace_back(kv.key());
  // Exactly these nine keys are expected, in this order; there is no deviceToken among them.
  EXPECT_EQ(keys, (std::vector<std::string>{"deviceId", "dockerActionsEnabled", "paired", "relayConnected",
                                            "roots", "serverUrl", "serviceRunning", "system", "version"}));
  EXPECT_EQ(d.at("deviceId"), "");
  EXPECT_EQ(d.at("paired"), false);
  EXPECT_EQ(d.at("relayConnected"), false);
  EXPECT_EQ(d.at("serviceRunning"), true);
  EXPECT_EQ(d.at("version"), "0.3.0");
  EXPECT_EQ(d.at("serverUrl"), "http://127.0.0.1:9");
  // The single root is the directory under the gateway's temp dir that /api/files lists.
  EXPECT_EQ(d.at("roots"), bj::array({bj::value(g.dir / "root")}));
  EXPECT_EQ(d.at("dockerActionsEnabled"), false);
  EXPECT_TRUE(d.at("system").as_object().contains("hostname"));
}

TEST(GatewayRelay, Pairing) {
  FakeRelay relay;
  Gateway g;
  configure(g, relay.url());
  g.start();

  // The request with an extra field is refused before the relay is contacted, so only the next two
  // attempts reach it.
  EXPECT_EQ(g.post("/api/pair", R"({"code":"ABCD-1234","extra":1})").body, refused("invalid pairing request"));
  relay.setPairReply(500, "");
  EXPECT_EQ(g.post("/api/pair", R"({"code":"ABCD-1234"})").body, refused("配对失败：HTTP 500"));
  // A pairing the relay rejects leaves no audit record.
  EXPECT_EQ(readFile(g.dir / "audit.jsonl"), "");

  relay.setPairReply(201, R"({"deviceId":"dev-9","deviceToken":")" + std::string(40, 't') + "\"}");
  Reply paired = g.post("/api/pair", R"({"code":"ABCD-1234"})");
  ASSERT_EQ(paired.status, 200) << paired.body;
  bj::object d = data(paired);
  EXPECT_EQ(d.at("deviceId"), "dev-9");
  EXPECT_EQ(d.at("paired"), true);
  EXPECT_EQ(d.at("serverUrl").as_string(), relay.url());
  // The token the relay returned must not appear in the reply.
  EXPECT_FALSE(d.contains("deviceToken"));
  // Two requests were recorded: the 500 and the 201. Index 1 is the successful one.
  ASSERT_EQ(relay.pairRequests().size(), 2u);
  EXPECT_NE(relay.pairRequests()[1].body.find("\"code\":\"ABCD-1234\""), std::string::npos);
  std::string audit = readFile(g.dir / "audit.jsonl");
  EXPECT_NE(audit.find(R"({"target":"NAS",)"), std::string::npos);
  EXPECT_NE(audit.find(R"("tool":"device.pair"})"), std::string::npos);

  Reply again = g.post("/api/pair", R"({"code":"ABCD-1234"})");
  EXPECT_EQ(again.status, 400);
  // Once paired, another pairing is refused and adds nothing to the audit log.
  EXPECT_EQ(again.body, refused("设备已配对，不允许覆盖现有设备身份"));
  EXPECT_EQ(readFile(g.dir / "audit.jsonl"), audit);
}

TEST(GatewayRelay, PairingWithARelayThatDoesNotAnswer) {
  Gateway g;
  // freePort gives a port with nothing listening, so the connection attempt fails; only the fixed
  // start of the error text is checked.
  configure(g, "http://127.0.0.1:" + std::to_string(freePort()));
  g.start();
  Reply r = g.post("/api/pair", R"({"code":"ABCD-1234"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("无法连接服务器："), std::string::npos) << r.body;
}

TEST(GatewayRelay, ServerAddress) {
  FakeRelay relay;
  Gateway g;
  configure(g, relay.url(), "dev-1");
  g.start();
  auto peer = relay.waitPeer();
  ASSERT_TRUE(peer);
  // next() returns the first message on the new relay connection, which must arrive before the
  // test goes on.
  ASSERT_TRUE(peer->next());  // ready

  // The address in force, submitted with a trailing slash: nothing saved,
  // the connection kept, the submitted text recorded.
  const std::string before = readFile(g.dir / "cfg/relay.json");
  // A trailing slash on the same address is treated as no change: relay.json keeps its bytes,
  // while the audit target keeps the slash as submitted.
  Reply same = g.post("/api/settings/server", R"({"serverUrl":")" + relay.url() + "/\"}");
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(data(same).at("serverUrl").as_string(), relay.url());
  EXPECT_EQ(readFile(g.dir / "cfg/relay.json"), before);
  EXPECT_NE(readFile(g.dir / "audit.jsonl").find(R"({"target":")" + relay.url() + R"(/",)"), std::string::npos);

  EXPECT_EQ(g.post("/api/settings/server", R"({"serverUrl":"x"})").body, refused("服务器地址长度不合法"));
  EXPECT_EQ(g.post("/api/settings/server", R"({"serverUrl":1})").body, refused("invalid server address"));
  // Neither the kept address nor the two refused ones closes the relay connection.
  EXPECT_FALSE(peer->closedWithin(200ms));
}

TEST(GatewayRelay, DockerActionsSwitchResetsTheRelayConnection) {
  FakeRelay relay;
  Gateway g;
  configure(g, relay.url(), "dev-1");
  g.start();
  auto first = relay.waitPeer();
  ASSERT_TRUE(first);
  auto ready = first->next();
  ASSERT_TRUE(ready);
  // Before the switch, the ready message does not list the restart tool.
  EXPECT_EQ(ready->find("ext_fnos_docker_restart"), std::string::npos);
  // Polls status until the agent reports the relay connection up, so the later close can be
  // attributed to the switch.
  EXPECT_TRUE(eventually([&] { return data(g.get("/api/status")).at("relayConnected") == true; }));

  Reply r = g.post("/api/settings/docker-actions", R"({"enabled":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(first->closedWithin(5s));
  // After the reset, the agent reconnects and its new ready message lists the restart tool.
  auto second = relay.waitPeer(15s);
  ASSERT_TRUE(second) << g.agent->log();
  auto announced = second->next();
  ASSERT_TRUE(announced);
  EXPECT_NE(announced->find("ext_fnos_docker_restart"), std::string::npos);
}

TEST(GatewayRelay, UnpersistedSwitchLeavesTheRelayConnectionAlone) {
  FakeRelay relay;
  Gateway g;
  configure(g, relay.url(), "dev-1");
  g.env.erase("QAV_DOCKER_ACTIONS_FILE");
  g.start();
  auto peer = relay.waitPeer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->next());
  EXPECT_EQ(g.post("/api/settings/docker-actions", R"({"enabled":true})").body,
            refused("could not persist setting"));
  // A switch that failed to persist must not reset the relay connection.
  EXPECT_FALSE(peer->closedWithin(300ms));
}

}  // namespace
}  // namespace qav::test
