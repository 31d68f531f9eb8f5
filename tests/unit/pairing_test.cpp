// Pairing against the fake relay's pairing endpoint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "relay/relay_manager.h"
#include "support/agent.h"
#include "support/fake_relay.h"
#include "tools/server.h"

namespace qav {
namespace {

using namespace std::chrono_literals;
using test::FakeRelay;
using test::TempDir;

// The token is 32 bytes; the failure table shows that 31 bytes is refused as incomplete.
const std::string kToken32(32, 'k');

std::string hostName() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

// Proxies of the machine running the tests must not take part.
class Pairing : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(v);
  }

  std::unique_ptr<RelayManager> manager(const std::string& serverUrl) {
    // relay.json starts with only serverUrl. These exact bytes are the baseline that failed
    // pairings must leave untouched.
    test::writeFile(path, R"({"serverUrl":")" + serverUrl + "\"}");
    auto m = RelayManager::load(path, server);
    EXPECT_TRUE(m.ok());
    return std::move(*m);
  }

  Status pair(RelayManager& m, std::string_view code) {
    // The deadline is 15 seconds ahead on the steady clock.
    return m.pair(std::chrono::steady_clock::now() + 15s, code);
  }

  TempDir dir;
  Server server;
  std::string path = dir / "relay.json";
};

TEST_F(Pairing, SendsTheTrimmedCodeAndStoresTheIdentity) {
  FakeRelay relay;
  // A 201 reply is accepted even with an unknown key and trailing text after the object.
  relay.setPairReply(201, R"({"deviceId":"dev-9","deviceToken":")" + kToken32 + R"(","extra":1} trailing)");
  auto m = manager(relay.url());
  // This is 60 bytes including the spaces, the largest size accepted; only the trimmed 58 bytes
  // are sent.
  const std::string code = " " + std::string(58, 'C') + " ";  // 60 bytes untrimmed
  ASSERT_TRUE(pair(*m, code).ok());

  auto seen = relay.pairRequests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/device/pair");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  const std::string host = hostName();
  // The body's keys are in sorted order, and the host name fills both hostname and name.
  EXPECT_EQ(seen[0].body, R"({"agentVersion":"0.3.0","code":")" + std::string(58, 'C') +
                              R"(","hostname":")" + host + R"(","name":")" + host +
                              R"(","os":"linux"})");

  // The identity is saved in indented form next to the address, with mode 0600.
  EXPECT_EQ(test::readFile(path), "{\n  \"serverUrl\": \"" + relay.url() +
                                      "\",\n  \"deviceId\": \"dev-9\",\n  \"deviceToken\": \"" +
                                      kToken32 + "\"\n}");
  EXPECT_EQ(test::fileMode(path), 0600);
  EXPECT_EQ(json::encode(m->configInfo()),
            R"({"deviceId":"dev-9","paired":true,"relayConnected":false,"serverUrl":")" +
                relay.url() + "\"}");

  // An identity is never overwritten.
  EXPECT_EQ(pair(*m, "1234").message(), "设备已配对，不允许覆盖现有设备身份");
  EXPECT_EQ(relay.pairRequests().size(), 1u);
}

TEST_F(Pairing, FailuresLeaveTheSettingsAlone) {
  FakeRelay relay;
  struct Case {
    const char* name;
    std::string code;
    int status;
    std::string body;
    std::string message;  // empty: any decoder message
    bool sent;
  } cases[] = {
      {"3-byte code", "abc", 201, "", "配对码不合法", false},
      {"61 bytes before trimming", " " + std::string(59, 'C') + " ", 201, "", "配对码不合法", false},
      {"status 200", "1234", 200,
       R"({"deviceId":"d","deviceToken":")" + kToken32 + "\"}", "配对失败：HTTP 200", true},
      {"token of 31 bytes", "1234", 201,
       R"({"deviceId":"d","deviceToken":")" + std::string(31, 'k') + "\"}", "服务器配对响应不完整", true},
      {"empty device id", "1234", 201, R"({"deviceToken":")" + kToken32 + "\"}",
       "服务器配对响应不完整", true},
      {"not JSON", "1234", 201, "<html>", "", true},
      {"value ends beyond 4096 bytes", "1234", 201,
       R"({"deviceId":"d","pad":")" + std::string(5000, 'x') + R"(","deviceToken":")" + kToken32 + "\"}",
       "", true},
  };
  auto m = manager(relay.url());
  std::size_t sent = 0;
  // sent counts only the cases that reached the relay. Codes refused locally add nothing; the
  // 61-byte case shows that length is checked before trimming.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay.setPairReply(c.status, c.body);
    Status s = pair(*m, c.code);
    ASSERT_FALSE(s.ok());
    if (!c.message.empty()) {
      EXPECT_EQ(s.message(), c.message);
    }
    EXPECT_FALSE(s.message().empty());
    sent += c.sent;
    EXPECT_EQ(relay.pairRequests().size(), sent);
    // After every failure the file still holds the baseline and no device id is kept in memory.
    EXPECT_EQ(test::readFile(path), R"({"serverUrl":")" + relay.url() + "\"}");
    EXPECT_EQ(m->snapshot().cfg.deviceId, "");
  }
}

TEST_F(Pairing, UnreachableServer) {
  // freePort gives a port nothing listens on, so the connection is refused.
  auto m = manager("http://127.0.0.1:" + std::to_string(test::freePort()));
  Status s = pair(*m, "1234");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.message().starts_with("无法连接服务器：")) << s.message();
}

TEST_F(Pairing, GoesThroughAnUpperCaseProxyFromTheEnvironment) {
  // With HTTP_PROXY set, the request goes to this fake relay with the absolute URL as its target,
  // so the relay host name is never resolved.
  FakeRelay proxy;  // answers the proxied request itself
  setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  auto m = manager("http://relay.invalid:58082");
  Status s = pair(*m, "1234");
  // The variable is unset before the assertions, which may return early, so it cannot reach later
  // tests.
  unsetenv("HTTP_PROXY");
  ASSERT_TRUE(s.ok()) << s.message();
  auto seen = proxy.pairRequests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "http://relay.invalid:58082/device/pair");
}

}  // namespace
}  // namespace qav
