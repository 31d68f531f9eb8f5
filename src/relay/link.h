// The life of one relay connection, written once for the plain and the TLS
// WebSocket stream: opening (TCP, TLS for "wss", WebSocket handshake),
// registration, "ready", the message loop, keepalive pings and clean-up.
// All of it runs on the relay task's strand; other threads only cut the
// socket through RelayConnection::abort. Private to relay/connection.cpp and
// link_*.cpp: each stream type is instantiated in a translation unit of its own
// (link_plain.cpp, link_tls.cpp), the two heaviest pieces of the build.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include "core/blocking.h"
#include "core/log.h"
#include "relay/catalog.h"
#include "relay/messages.h"
#include "relay/server_url.h"
#include "relay/state.h"
#include "tools/server.h"

namespace qav::relay_link {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using net::as_tuple;
using net::use_awaitable;

using PlainWs = ws::stream<beast::tcp_stream>;
using SecureWs = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr std::size_t kMaxMessage = 2 * 1024 * 1024;
constexpr std::size_t kFrameBytes = 4096;
constexpr auto kCloseWait = std::chrono::seconds(1);

// Sets SNI and the name (or address) the server's certificate must carry.
void verifyPeerName(SSL* ssl, const std::string& host);

// Runs one relay request's tool, off the I/O thread when it may block.
net::awaitable<Result<json::Value>> runTool(const Server& service, const RelayMessage& msg);

// Everything one connection owns. Shared by the relay task, the keepalive
// task and the timers' handlers, all on the same strand.
template <class WS>
struct Link {
  template <class... A>
  Link(net::any_io_executor e, std::shared_ptr<ssl::context> c, A&&... a)
      : ex(e), tls(std::move(c)), stream(e, std::forward<A>(a)...), resolver(e), tick(e),
        deadline(e), closing(e) {}

  // Closes the socket; the handle forgets it first.
  void close() {
    handle->detach([this] { beast::get_lowest_layer(stream).close(); });
  }

  net::any_io_executor ex;
  std::shared_ptr<ssl::context> tls;  // outlives the stream using it
  WS stream;
  tcp::resolver resolver;
  net::steady_timer tick;      // keepalive ticker
  net::steady_timer deadline;  // read deadline, moved only by pongs
  net::steady_timer closing;   // bounds the closing handshake
  std::shared_ptr<RelayConnection> handle = std::make_shared<RelayConnection>();
  bool done = false;     // the message loop ended
  bool pinging = false;  // a keepalive ping holds the writer
  bool stopped = false;  // the stop signal fired
};

template <class WS>
net::awaitable<bool> open(Link<WS>& l, const RelayTarget& t, const std::string& token,
                          std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto [rec, endpoints] = co_await l.resolver.async_resolve(t.host, t.port, as_tuple(use_awaitable));
  if (rec || l.stopped) co_return false;
  auto& low = beast::get_lowest_layer(l.stream);
  // One limit for the whole opening: connect, TLS and WebSocket handshakes.
  low.expires_at(until);
  auto [cec, ep] = co_await low.async_connect(endpoints, as_tuple(use_awaitable));
  if (cec || l.stopped) co_return false;
  l.handle->attach(low.socket().native_handle());
  if constexpr (std::is_same_v<WS, SecureWs>) {
    verifyPeerName(l.stream.next_layer().native_handle(), t.host);
    auto [hec] = co_await l.stream.next_layer().async_handshake(ssl::stream_base::client,
                                                                 as_tuple(use_awaitable));
    if (hec) co_return false;
  }
  l.stream.set_option(ws::stream_base::decorator([token](ws::request_type& req) {
    req.set(beast::http::field::user_agent, "qav-fnos-agent/0.3.0");
    req.set(beast::http::field::authorization, "Bearer " + token);
  }));
  ws::response_type res;
  auto [wec] = co_await l.stream.async_handshake(res, t.hostHeader, t.target,
                                                 as_tuple(use_awaitable));
  if (wec) co_return false;
  low.expires_never();
  co_return true;
}

template <class WS>
void watchDeadline(std::shared_ptr<Link<WS>> l) {
  l->deadline.async_wait([l](boost::system::error_code) {
    if (l->done) return;
    if (l->deadline.expiry() <= std::chrono::steady_clock::now()) {
      l->handle->abort();
      return;
    }
    watchDeadline(l);  // moved by a pong
  });
}

// After a close frame (sent for a violation or in answer to the server's),
// Beast waits for the server to end the TCP connection, with no time limit
// on that path: a server that never does would hold the link for good. A
// stream seen closing on two ticks in a row is cut.
template <class WS>
void watchClosing(std::shared_ptr<Link<WS>> l, bool wasClosing) {
  l->closing.expires_after(kCloseWait);
  l->closing.async_wait([l, wasClosing](boost::system::error_code ec) {
    if (ec || l->done) return;
    const bool closingNow = !l->stream.is_open();
    if (closingNow && wasClosing) {
      l->handle->abort();
      return;
    }
    watchClosing(l, closingNow);
  });
}

template <class WS>
net::awaitable<void> keepalive(std::shared_ptr<Link<WS>> l, RelayTimings timings) {
  while (!l->done && !l->stopped) {
    l->tick.expires_after(timings.pingInterval);
    co_await l->tick.async_wait(as_tuple(use_awaitable));
    if (l->done) co_return;
    if (l->stopped) break;
    // The ping must be written within the limit, waiting for the writer included.
    net::steady_timer limit(l->ex, timings.pingWrite);
    limit.async_wait([h = l->handle](boost::system::error_code ec) {
      if (!ec) h->abort();
    });
    l->pinging = true;
    auto [ec] = co_await l->stream.async_ping({}, as_tuple(use_awaitable));
    l->pinging = false;
    limit.cancel();
    if (ec) break;
  }
  if (!l->done) l->handle->abort();
}

template <class WS>
net::awaitable<void> serve(RelayManager::State& st, std::shared_ptr<Link<WS>> l,
                           const std::string& deviceId) {
  auto& s = l->stream;
  s.auto_fragment(true);
  s.write_buffer_bytes(kFrameBytes);
  s.read_message_max(kMaxMessage);
  ws::stream_base::timeout limits{};
  limits.handshake_timeout = std::chrono::seconds(1);  // also bounds the closing handshake
  limits.idle_timeout = ws::stream_base::none();
  limits.keep_alive_pings = false;
  s.set_option(limits);
  s.text(true);

  auto host = machineHostName();
  const std::string ready = readyMessage(deviceId, host ? *host : "", toolCatalog(*st.service));
  if (auto [ec, n] = co_await s.async_write(net::buffer(ready), as_tuple(use_awaitable)); ec)
    co_return;

  const auto pongWait = st.timings.pongWait;
  l->deadline.expires_after(pongWait);
  watchDeadline(l);
  watchClosing(l, false);
  s.control_callback([link = l.get(), pongWait](ws::frame_type kind, beast::string_view) {
    if (kind == ws::frame_type::pong) link->deadline.expires_after(pongWait);
    // Beast answers a close without a code with 1000; the peer is owed an
    // empty close frame. Starting the close here, before the read answers,
    // makes the read send nothing. Only while no ping holds the writer: two
    // closing writers would collide.
    if (kind == ws::frame_type::close && link->stream.reason().code == ws::close_code::none &&
        !link->pinging) {
      link->stream.async_close(ws::close_reason{}, [](beast::error_code) {});
    }
  });
  net::co_spawn(l->ex, keepalive(l, st.timings), net::detached);

  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [rec, n] = co_await s.async_read(buffer, as_tuple(use_awaitable));
    if (rec) break;
    const auto data = buffer.cdata();
    auto msg = decodeMessage(std::string_view(static_cast<const char*>(data.data()), data.size()));
    if (!msg) break;
    if (msg->type != "request" || msg->requestId.empty()) continue;
    Result<json::Value> result = co_await runTool(*st.service, *msg);
    const std::string reply = result ? resultMessage(msg->requestId, *result)
                                     : errorMessage(msg->requestId, result.message());
    s.text(true);
    co_await s.async_write(net::buffer(reply), as_tuple(use_awaitable));  // errors: the next read decides
  }
  s.control_callback();
}

template <class WS>
net::awaitable<void> attempt(RelayManager::State& st, std::shared_ptr<StopSignal> stop,
                             const RelayConfig& cfg, const RelayTarget& target,
                             std::shared_ptr<Link<WS>> l) {
  auto onStop = stop->onFire([l] {
    l->handle->abort();
    net::post(l->ex, [l] {
      l->stopped = true;
      l->resolver.cancel();
      l->tick.cancel();
      l->close();
    });
  });
  if (!co_await open(*l, target, cfg.deviceToken, st.timings.opening)) {
    l->close();
    co_return;
  }
  // Registration and clean-up take mu, which a pairing may hold for seconds.
  // Lambdas are named, not temporaries of the co_await: GCC 12 destroys
  // such temporaries twice.
  auto registration = [&st, &cfg, h = l->handle] {
    std::unique_lock lock(st.mu);
    if (!(st.cfg == cfg)) return false;
    st.conn = h;
    st.connected = true;
    return true;
  };
  const bool registered = co_await offload(Pool::slow, registration);
  if (!registered) {
    l->close();
    co_return;
  }
  try {
    co_await serve(st, l, cfg.deviceId);
  } catch (...) {
    // Whatever went wrong, the clean-up below must run.
    logCaught("relay connection: message loop");
  }
  l->done = true;
  l->tick.cancel();
  l->deadline.cancel();
  l->closing.cancel();
  auto cleanup = [&st, h = l->handle] {
    std::unique_lock lock(st.mu);
    if (st.conn == h) {
      st.conn.reset();
      st.connected = false;
    }
    return true;
  };
  co_await offload(Pool::slow, cleanup);
  l->close();
}

// One attempt over each kind of stream (link_plain.cpp, link_tls.cpp).
net::awaitable<void> attemptPlain(RelayManager::State& st, std::shared_ptr<StopSignal> stop,
                                  const RelayConfig& cfg, const RelayTarget& target);
net::awaitable<void> attemptTls(RelayManager::State& st, std::shared_ptr<StopSignal> stop,
                                const RelayConfig& cfg, const RelayTarget& target);

}  // namespace qav::relay_link
