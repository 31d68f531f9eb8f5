// Relay server addresses: validation messages, the normalised form and the
// WebSocket address derived from it.
#include <gtest/gtest.h>

#include "core/url.h"
#include "relay/relay_manager.h"
#include "relay/server_url.h"

namespace qav {
namespace {

// These texts are compared byte for byte with validateServerURL's message, so any change to a
// message must also be made here.
constexpr const char* kBadLength = "服务器地址长度不合法";
constexpr const char* kHasSpace = "服务器地址不能包含空格";
constexpr const char* kInvalid = "无效服务器地址";
constexpr const char* kBadShape = "请使用 http(s)://主机:端口，不含路径、参数及登录凭据";

TEST(ServerURL, RefusalsCarryTheirMessage) {
  const std::string longHost(301 - std::string("http://").size(), 'a');
  struct Case {
    std::string address;
    const char* message;
  } cases[] = {
      {"http://a", kBadLength},
      {"http://" + longHost, kBadLength},
      {" http://relay.lan:58082", kHasSpace},
      {"http://relay.lan:58082\t", kHasSpace},
      {"http://relay.lan:58082\n", kHasSpace},
      {"http://relay.lan:58082\u3000", kHasSpace},
      {"http://rel ay.lan:58082", kInvalid},
      {"http://relay.lan:abc", kInvalid},
      {"http://relay.lan:8a", kInvalid},
      {"http://relay.lan:-1", kInvalid},
      {"http://relay\x01.lan", kInvalid},
      {"ftp://relay.lan:58082", kBadShape},
      {"http://user@relay.lan:58082", kBadShape},
      {"http://user:pw@relay.lan:58082", kBadShape},
      {"http://relay.lan:58082?x=1", kBadShape},
      {"http://relay.lan:58082#top", kBadShape},
      {"http://relay.lan:58082/api", kBadShape},
      {"http://relay.lan:58082//", kBadShape},
      {"http://:58082", kBadShape},
      {"relay.lan:58082/x", kBadShape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // A leading or trailing blank, tab, newline or ideographic space gets the space message. A
    // blank inside the host, a port that is not a plain number, or a control byte gets the invalid
    // message. Userinfo, a query, a fragment, a path, an empty host or a missing scheme gets the
    // shape message.
    auto r = validateServerURL(c.address);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), c.message);
  }
}

TEST(ServerURL, AcceptedAddressesComeBackNormalised) {
  // Normalising lower-cases the scheme, keeps the host's case, keeps an explicit port and drops a
  // lone trailing slash.
  std::pair<std::string, std::string> cases[] = {
      {"http://a:1", "http://a:1"},
      {"http://" + std::string(300 - 7, 'a'), "http://" + std::string(293, 'a')},
      {"https://relay.example.com", "https://relay.example.com"},
      {"HTTPS://Relay.Example.COM:8443/", "https://Relay.Example.COM:8443"},
      {"HtTp://relay.lan:58082", "http://relay.lan:58082"},
      {"http://[::1]:58082/", "http://[::1]:58082"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    auto r = validateServerURL(in);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(*r, out);
    // Normalising is idempotent: validating the normalised form returns it unchanged.
    EXPECT_EQ(*validateServerURL(*r), *r);
  }
}

// The port defaults to 80 or 443 from the scheme. hostHeader carries the port only when the
// address spelled one. An IPv6 host loses its brackets in host but keeps them in hostHeader.
TEST(RelayTarget, DerivedFromTheServerAddress) {
  struct Case {
    std::string server;
    bool tls;
    std::string host, port, hostHeader;
  } cases[] = {
      {"http://relay.lan", false, "relay.lan", "80", "relay.lan"},
      {"https://relay.example.com", true, "relay.example.com", "443", "relay.example.com"},
      {"https://relay.example.com:8443", true, "relay.example.com", "8443", "relay.example.com:8443"},
      {"http://[::1]:58082", false, "::1", "58082", "[::1]:58082"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    auto t = relayTarget(c.server, "dev");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->tls, c.tls);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->hostHeader, c.hostHeader);
    EXPECT_EQ(t->target, "/relay?deviceId=dev");
  }
}

TEST(RelayTarget, DeviceIdIsFormEncoded) {
  // Unreserved characters stay literal, a space becomes "+", and every other byte, "%" included,
  // becomes upper-case %XX.
  EXPECT_EQ(formEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(formEncode("a b/c&d=e"), "a+b%2Fc%26d%3De");
  EXPECT_EQ(formEncode("\xE4\xBD\xA0%"), "%E4%BD%A0%25");
}

}  // namespace
}  // namespace qav
