// Round trips of "ext_fnos_system_info" through a relay server on loopback
// against "system.info" on the local API over one keep-alive connection, in
// the same run: N sequential requests each (default 1,000), after a warm-up.
// Prints the median and 99th percentile of both and the ratio of medians.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/agent.h"
#include "support/fake_relay.h"

using namespace qav::test;
using clock_type = std::chrono::steady_clock;

namespace {

struct Figures {
  double median = 0;
  double p99 = 0;
};

Figures summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "relay_rtt: %s\n", why.c_str());
  std::exit(1);
}

// One relay round trip; false when the reply is not a result.
bool relayRoundTrip(RelayPeer& peer, int id) {
  peer.send(R"({"type":"request","requestId":"b)" + std::to_string(id) +
            R"(","method":"ext_fnos_system_info"})");
  auto reply = peer.next(std::chrono::seconds(5));
  return reply && reply->find(R"("type":"result")") != std::string::npos;
}

bool localRoundTrip(RawConn& conn) {
  static const std::string body = R"({"tool":"system.info"})";
  conn.send("POST /v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
            std::string(kToken) + "\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
  return conn.readReply().status == 200;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (n < 1) die("count must be positive");

  TempDir dir;
  FakeRelay relay;
  const std::string cfgDir = dir / "cfg";
  ::mkdir(cfgDir.c_str(), 0700);
  writeFile(cfgDir + "/relay.json",
            R"({"serverUrl":")" + relay.url() + R"(","deviceId":"bench","deviceToken":"bench-device-token"})",
            0600);
  Env env = baseEnv(dir);
  env["QAV_CONFIG_DIR"] = cfgDir;
  Agent agent(env);

  auto peer = relay.waitPeer();
  if (!peer || !peer->next()) die("the agent did not connect to the relay");
  RawConn conn(agent.port());

  for (int i = 0; i < 50; ++i) {
    if (!relayRoundTrip(*peer, -i) || !localRoundTrip(conn)) die("warm-up failed");
  }

  // Alternating, so that both see the same machine.
  std::vector<double> relayUs, localUs;
  for (int i = 0; i < n; ++i) {
    auto t0 = clock_type::now();
    if (!relayRoundTrip(*peer, i)) die("relay request failed");
    auto t1 = clock_type::now();
    if (!localRoundTrip(conn)) die("local request failed");
    auto t2 = clock_type::now();
    relayUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    localUs.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }

  Figures r = summarise(relayUs), l = summarise(localUs);
  std::printf("%d sequential requests each\n", n);
  std::printf("relay ext_fnos_system_info   median %8.1f us   p99 %8.1f us\n", r.median, r.p99);
  std::printf("local API system.info        median %8.1f us   p99 %8.1f us\n", l.median, l.p99);
  std::printf("ratio of medians relay/local %.2f (target <= 1.5)\n", r.median / l.median);
  return 0;
}
