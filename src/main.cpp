// Start-up: the environment becomes the single Server record, the relay task
// and the gateway start, then the local tool API serves until the process ends.
#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/local_api.h"
#include "core/config.h"
#include "core/io_threads.h"
#include "core/log.h"
#include "core/path.h"
#include "gateway/gateway.h"
#include "http/server.h"
#include "relay/relay_manager.h"
#include "relay/stop_signal.h"
#include "tools/host_name.h"
#include "tools/server.h"

namespace asio = boost::asio;
using namespace qav;

namespace {

std::string dirOr(const char* name) {
  std::string v = env(name);
  if (!v.empty()) return v;
  v = env("TMPDIR");
  return v.empty() ? std::string("/tmp") : v;
}

// Opens 127.0.0.1:<port> as the listener; the error names the address.
Result<std::unique_ptr<asio::ip::tcp::acceptor>> listenLocal(asio::io_context& ioc,
                                                              const std::string& portText) {
  const std::string address = "127.0.0.1:" + portText;
  long long port = std::strtoll(portText.c_str(), nullptr, 10);
  if (port < 0 || port > 65535) return fail("listen tcp " + address + ": invalid port");
  auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(ioc);
  asio::ip::tcp::endpoint ep(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  boost::system::error_code ec;
  acceptor->open(ep.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(ep, ec);
  if (ec) return fail("listen tcp " + address + ": bind: " + ec.message());
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen tcp " + address + ": listen: " + ec.message());
  return acceptor;
}

}  // namespace

int main() {
  // A peer that goes away must end only its own exchange.
  std::signal(SIGPIPE, SIG_IGN);

  // One heap for all threads, and replies of up to a few MiB (a 1 MiB file
  // as base64) reuse its memory instead of mapping and zeroing fresh pages
  // for every request. The HTTP server hands free pages back when the last
  // connection ends, which only works for this one heap (malloc_trim cannot
  // shrink the heaps of other arenas).
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);

  Result<std::string> token = readToken();
  if (!token) fatal(token.message());

  Result<std::vector<std::string>> roots = allowedRoots(env("QAV_ALLOWED_ROOTS"));
  if (!roots) fatal(roots.message());

  // Never freed: the record lives as long as the process.
  auto* server = new Server();
  server->token = std::move(*token);
  server->roots = std::move(*roots);
  server->auditPath = joinPath(dirOr("QAV_DATA_DIR"), "audit.jsonl");

  std::string dockerSocket = env("QAV_DOCKER_SOCKET");
  if (dockerSocket.empty()) dockerSocket = "/var/run/docker.sock";
  server->docker = newDockerClient(dockerSocket);

  server->allowDockerActions = env("QAV_ENABLE_DOCKER_ACTIONS") == "1";
  server->dockerActionsFile = env("QAV_DOCKER_ACTIONS_FILE");
  server->uiDir = env("QAV_UI_DIR");
  server->serviceLog = env("QAV_SERVICE_LOG");

  IoThreads threads(std::max(2u, std::thread::hardware_concurrency()));
  asio::io_context& ioc = threads.first();
  watchHostName(ioc);

  auto relay = RelayManager::load(relayConfigPath(), *server);
  if (!relay) fatal(relay.message());
  server->relay = relay->release();  // lives as long as the process
  // Never fired: every way out of start-up ends the process.
  auto stop = std::make_shared<StopSignal>();
  asio::co_spawn(ioc, server->relay->run(stop), asio::detached);

  std::string port = env("QAV_AGENT_PORT");
  if (port.empty()) port = "58621";
  if (!isIntegerText(port)) fatal("invalid port");

  http::Handler handler = api::localHandler(*server);
  http::Settings settings;  // read-header 5 s, read 15 s, write 30 s, 8 KiB heads
  settings.threads = &threads;

  if (std::string socket = env("QAV_GATEWAY_SOCKET"); !socket.empty()) {
    if (Status s = gateway::startGateway(*server, threads, socket); !s) fatal(s.message());
  }

  logLine("QAV fnOS agent listening on 127.0.0.1:" + port);
  auto acceptor = listenLocal(ioc, port);
  if (!acceptor) fatal(acceptor.message());
  // Before any task runs: the I/O threads start below.
  server->localPort = (*acceptor)->local_endpoint().port();

  asio::co_spawn(
      ioc, http::serve(**acceptor, settings, std::move(handler)),
      [](std::exception_ptr, Error e) { fatal(e.message); });

  threads.run();
  return 1;
}
