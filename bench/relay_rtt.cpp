// Round trips of "ext_fnos_system_info" through a relay server on loopback
// against "system.info" on the local API over one keep-alive connection, in
// the same run: N sequential requests each (default 1,000), after a warm-up.
// Prints the median and 99th percentile of both and the ratio of medians.
// Both clients are blocking and run on the measuring thread, so neither side
// pays for a hand-off between threads that the other does not.
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/agent.h"

using namespace qav::test;
using clock_type = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace beast = boost::beast;
using Relay = beast::websocket::stream<asio::ip::tcp::socket>;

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
bool relayRoundTrip(Relay& ws, int id) {
  ws.write(asio::buffer(R"({"type":"request","requestId":"b)" + std::to_string(id) +
                        R"(","method":"ext_fnos_system_info"})"));
  beast::flat_buffer reply;
  ws.read(reply);
  return beast::buffers_to_string(reply.cdata()).find(R"("type":"result")") != std::string::npos;
}

bool localRoundTrip(asio::ip::tcp::socket& conn) {
  namespace http = beast::http;
  http::request<http::string_body> req{http::verb::post, "/v1/execute", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::authorization, "Bearer " + std::string(kToken));
  req.set(http::field::content_type, "application/json");
  req.body() = R"({"tool":"system.info"})";
  req.prepare_payload();
  http::write(conn, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(conn, buffer, res);
  return res.result_int() == 200;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (n < 1) die("count must be positive");

  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  TempDir dir;
  const std::string cfgDir = dir / "cfg";
  ::mkdir(cfgDir.c_str(), 0700);
  writeFile(cfgDir + "/relay.json",
            R"({"serverUrl":"http://127.0.0.1:)" + std::to_string(acceptor.local_endpoint().port()) +
                R"(","deviceId":"bench","deviceToken":"bench-device-token"})",
            0600);
  Env env = baseEnv(dir);
  env["QAV_CONFIG_DIR"] = cfgDir;
  Agent agent(env);

  Relay ws(acceptor.accept());
  ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
  ws.accept();
  ws.text(true);
  beast::flat_buffer ready;
  ws.read(ready);  // the agent's "ready"
  asio::ip::tcp::socket conn(ioc);
  conn.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(agent.port())});
  conn.set_option(asio::ip::tcp::no_delay(true));

  for (int i = 0; i < 50; ++i) {
    if (!relayRoundTrip(ws, -i) || !localRoundTrip(conn)) die("warm-up failed");
  }

  // Alternating, so that both see the same machine.
  std::vector<double> relayUs, localUs;
  for (int i = 0; i < n; ++i) {
    auto t0 = clock_type::now();
    if (!relayRoundTrip(ws, i)) die("relay request failed");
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
