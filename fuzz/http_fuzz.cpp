// The local API and the control-UI gateway from raw request bytes. The first
// byte picks the door (0 or 2 mod 4: local API over TCP, "/mcp" included;
// 1 mod 4: gateway over a Unix socket); the rest is written to the agent's
// own HTTP server in this process, then the client half-closes and reads the
// reply to the end. Whatever arrives, the server must answer with an HTTP/1.1
// status line or close without a word, never crash, and end the connection.
// 3 mod 4 feeds the MCP endpoint's JSON-RPC dispatcher directly: the next
// byte picks the MCP-Protocol-Version header, the rest is the body; the reply
// must be 202 without a body or one JSON-RPC 2.0 object.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "api/local_api.h"
#include "api/mcp_rpc.h"
#include "check.h"
#include "gateway/gateway.h"
#include "http/server.h"
#include "relay/relay_manager.h"
#include "tools/server.h"

namespace asio = boost::asio;
using namespace qav;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// One agent for the whole run: roots, audit, UI files and relay settings in
// a fresh directory. Every outbound exchange fails at once: Docker's socket
// does not exist and pairing goes through a proxy that refuses.
struct Rig {
  std::string dir;
  Server server;
  std::unique_ptr<RelayManager> relay;
  asio::io_context ioc{1};
  asio::ip::tcp::acceptor tcp{ioc};
  asio::local::stream_protocol::acceptor unix{ioc};
  std::string socketPath;

  Rig() {
    char tmpl[] = "/tmp/qav-fuzz-http-XXXXXX";
    dir = ::mkdtemp(tmpl);
    for (const char* sub : {"/root", "/root/sub", "/data", "/cfg", "/ui", "/ui/assets"}) {
      ::mkdir((dir + sub).c_str(), 0700);
    }
    put(dir + "/root/a.txt", "hello\n");
    put(dir + "/ui/index.html", "<!doctype html><title>ui</title>");
    put(dir + "/ui/assets/app.js", "console.log(1)");
    put(dir + "/service.log", "one\ntwo\n");
    put(dir + "/cfg/relay.json", R"({"serverUrl":"http://127.0.0.1:1","deviceId":"d","deviceToken":"t"})");
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      ::setenv(name, "http://127.0.0.1:1", 1);
    }
    ::unsetenv("NO_PROXY");
    ::unsetenv("no_proxy");

    server.token = "fuzz-token-0123456789abcdef0123456789";
    server.roots = {dir + "/root"};
    server.auditPath = dir + "/data/audit.jsonl";
    server.docker = newDockerClient(dir + "/no-docker.sock");
    server.dockerActionsFile = dir + "/data/docker-actions";
    server.uiDir = dir + "/ui";
    server.serviceLog = dir + "/service.log";
    auto loaded = RelayManager::load(dir + "/cfg/relay.json", server);
    FUZZ_CHECK(loaded.ok());
    relay = std::move(*loaded);
    server.relay = relay.get();

    tcp.open(asio::ip::tcp::v4());
    tcp.bind({asio::ip::address_v4::loopback(), 0});
    tcp.listen();
    server.localPort = tcp.local_endpoint().port();
    socketPath = dir + "/gateway.sock";
    unix.open();
    unix.bind(asio::local::stream_protocol::endpoint(socketPath));
    unix.listen();
    asio::co_spawn(ioc, http::serve(tcp, http::Settings{}, api::localHandler(server)), asio::detached);
    asio::co_spawn(ioc, http::serve(unix, http::Settings{}, gateway::gatewayHandler(server)),
                   asio::detached);
  }
};

Rig& rig() {
  static Rig* r = new Rig();  // lives for the whole run
  return *r;
}

template <class Socket, class Endpoint>
asio::awaitable<void> exchange(Socket socket, Endpoint to, std::string request, std::string& reply,
                               bool& done) {
  if (auto [ec] = co_await socket.async_connect(to, nothrow); !ec) {
    co_await asio::async_write(socket, asio::buffer(request), nothrow);
    boost::system::error_code ignored;
    socket.shutdown(Socket::shutdown_send, ignored);
    std::string buf(4096, '\0');
    for (;;) {
      auto [rec, n] = co_await socket.async_read_some(asio::buffer(buf), nothrow);
      reply.append(buf, 0, n);
      if (rec) break;
    }
  }
  done = true;
}

}  // namespace

void dispatch(Rig& r, const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kHeaders[] = {"2025-06-18", "2025-11-25", "2026-07-28", "x"};
  mcp::Incoming in;
  if (size > 0 && data[0] % 5 < 4) in.versionHeader = kHeaders[data[0] % 5];
  if (size > 0) in.body = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  mcp::Reply reply = mcp::handle(r.server, in);
  if (reply.body.empty()) {
    FUZZ_CHECK(reply.status == 202);
    return;
  }
  FUZZ_CHECK(reply.status != 202 && reply.body.back() == '\n');
  auto v = json::parse(reply.body);
  FUZZ_CHECK(v.ok() && v->is_object());
  const json::Value* version = v->as_object().if_contains("jsonrpc");
  FUZZ_CHECK(version && *version == "2.0");
  FUZZ_CHECK(v->as_object().contains("result") != v->as_object().contains("error"));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Rig& r = rig();
  if (data[0] % 4 == 3) {
    dispatch(r, data + 1, size - 1);
    return 0;
  }
  std::string request(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string reply;
  bool done = false;
  if (data[0] % 4 != 1) {
    asio::co_spawn(r.ioc,
                   exchange(asio::ip::tcp::socket(r.ioc), r.tcp.local_endpoint(), std::move(request),
                            reply, done),
                   asio::detached);
  } else {
    asio::co_spawn(r.ioc,
                   exchange(asio::local::stream_protocol::socket(r.ioc),
                            asio::local::stream_protocol::endpoint(r.socketPath), std::move(request),
                            reply, done),
                   asio::detached);
  }
  // The client finishes only once the server has closed the connection.
  while (!done) r.ioc.run_one();
  r.ioc.poll();
  FUZZ_CHECK(reply.empty() || reply.starts_with("HTTP/1.1 "));
  return 0;
}
