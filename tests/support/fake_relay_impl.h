// The fake relay server's insides, shared by fake_relay.cpp and the two
// files that instantiate its plain and TLS streams.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <thread>

#include "support/fake_relay.h"

namespace qav::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using net::as_tuple;
using net::use_awaitable;

// State shared between the io-thread Peer and the test thread. readLoop pushes messages and
// markClosed sets closed and closeCode, each under mu with a notify on cv that wakes next and
// closedWithin.
struct RelayPeer::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> messages;
  bool closed = false;
  int closeCode = 0;
};

namespace fake_relay {

// One WebSocket connection over Stream, either a plain tcp_stream or an ssl_stream. It lives in a
// shared_ptr so that its coroutines and posted handlers keep it alive through shared_from_this.
template <class Stream>
class Peer : public RelayPeer, public std::enable_shared_from_this<Peer<Stream>> {
 public:
  explicit Peer(Stream s) : ws_(std::move(s)) {}

  void send(std::string text) override {
    // send may run on the test thread, so the text is posted to the stream's executor, and outbox_
    // is touched only there. drain starts only when the queue was empty, so at most one write runs
    // at a time, as a Beast stream requires.
    net::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)] {
      self->outbox_.push_back(std::move(text));
      if (self->outbox_.size() == 1) net::co_spawn(self->ws_.get_executor(), self->drain(), net::detached);
    });
  }

  net::awaitable<void> accept(const http::request<http::string_body>& req) {
    // Raises the largest accepted message to 64 MiB so that large agent messages are still read.
    ws_.read_message_max(64 * 1024 * 1024);
    auto [ec] = co_await ws_.async_accept(req, as_tuple(use_awaitable));
    // A failed accept marks the peer closed with code 0, and handle then sees isOpen false and
    // drops it.
    if (ec) markClosed(0);
    co_return;
  }

  net::awaitable<void> readLoop() {
    auto self = this->shared_from_this();
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, as_tuple(use_awaitable));
      if (ec) {
        // Only a close frame carries a code: ws::error::closed takes the code from the agent's
        // frame, and any other error such as EOF or a reset records 0.
        markClosed(ec == ws::error::closed ? ws_.reason().code : 0);
        co_return;
      }
      std::lock_guard lock(shared_->mu);
      // Each whole message, text or binary, is queued as raw bytes.
      shared_->messages.push_back(beast::buffers_to_string(buffer.data()));
      shared_->cv.notify_all();
    }
  }

  // For a peer that never reads messages (so never answers a ping): the bytes
  // that arrive are dropped unread, only the end of the connection counts.
  net::awaitable<void> watchSocket() {
    auto self = this->shared_from_this();
    // Reads raw bytes from the TCP socket underneath any TLS and WebSocket layers, so pings get no
    // pong and a close frame gets no reply.
    auto& sock = beast::get_lowest_layer(ws_).socket();
    char sink[4096];
    for (;;) {
      auto [ec, n] = co_await sock.async_read_some(net::buffer(sink), as_tuple(use_awaitable));
      if (ec) break;
    }
    markClosed(0);
  }

  bool isOpen() const { return ws_.is_open(); }

 private:
  net::awaitable<void> drain() {
    auto self = this->shared_from_this();
    // Writes the queued texts in order as text frames. The front is popped only after its write
    // completes, and a failed write drops the rest of the queue.
    while (!outbox_.empty()) {
      ws_.text(true);
      auto [ec, n] = co_await ws_.async_write(net::buffer(outbox_.front()), as_tuple(use_awaitable));
      outbox_.pop_front();
      if (ec) outbox_.clear();
    }
  }

  void markClosed(int code) {
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
    shared_->closeCode = code;
    shared_->cv.notify_all();
  }

  ws::stream<Stream> ws_;
  std::deque<std::string> outbox_;
};

// Fixed pairing reply body: deviceId "dev-1" and a token of 40 't' characters.
inline std::string randomIdentity() { return R"({"deviceId":"dev-1","deviceToken":")" + std::string(40, 't') + "\"}"; }

}  // namespace fake_relay

// Coroutines refer to the Impl by plain pointer: it outlives its io_context's handlers.
struct FakeRelay::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::unique_ptr<ssl::context> tls;
  FakeRelayOptions options;
  std::thread thread;

  // mu guards every field from here down, and cv wakes waitPeer when a peer is queued.
  mutable std::mutex mu;
  std::condition_variable cv;
  // 101 accepts handshakes until setHandshakeStatus changes it.
  int handshakeStatus = 101;
  int pairStatus = 201;
  std::string pairBody = fake_relay::randomIdentity();
  std::vector<SeenRequest> handshakes, pairs;
  int tlsFailures = 0;
  std::deque<std::shared_ptr<RelayPeer>> peers;
  // peers is the queue that waitPeer takes from, while allPeers keeps each Peer alive until the
  // Impl is destroyed, even after the test lets go of it.
  std::vector<std::shared_ptr<RelayPeer>> allPeers;  // kept alive until the end

  SeenRequest record(const http::request<http::string_body>& req);

  template <class Stream>
  net::awaitable<void> handle(Stream stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(stream, buffer, req, as_tuple(use_awaitable));
    if (ec) co_return;
    SeenRequest seen = record(req);
    // Any target containing /device/pair gets the pairing reply; everything else is treated as a
    // relay handshake.
    if (std::string_view(req.target()).find("/device/pair") != std::string_view::npos) {
      http::response<http::string_body> res;
      {
        std::lock_guard lock(mu);
        pairs.push_back(seen);
        res.result(pairStatus);
        res.body() = pairBody;
      }
      res.set(http::field::content_type, "application/json");
      // Every pairing reply closes the connection after it is written.
      res.keep_alive(false);
      res.prepare_payload();
      co_await http::async_write(stream, res, as_tuple(use_awaitable));
      co_return;
    }
    int status;
    {
      std::lock_guard lock(mu);
      handshakes.push_back(seen);
      status = handshakeStatus;
    }
    if (!ws::is_upgrade(req) || status != 101) {
      // A request that is not an upgrade gets 404, and a real upgrade gets the configured status,
      // such as 403, with the body "refused". Version 11 means HTTP/1.1.
      http::response<http::string_body> res{static_cast<http::status>(ws::is_upgrade(req) ? status : 404), 11};
      res.body() = "refused";
      res.keep_alive(false);
      res.prepare_payload();
      co_await http::async_write(stream, res, as_tuple(use_awaitable));
      co_return;
    }
    // The stream moves into the peer here, so from now on the connection is used only through
    // peer.
    auto peer = std::make_shared<fake_relay::Peer<Stream>>(std::move(stream));
    co_await peer->accept(req);
    if (!peer->isOpen()) co_return;
    {
      std::lock_guard lock(mu);
      peers.push_back(peer);
      allPeers.push_back(peer);
      cv.notify_all();
    }
    // The handle coroutine lasts as long as the connection in either loop, and the peer closes
    // when that loop ends.
    if (options.readMessages)
      co_await peer->readLoop();
    else
      co_await peer->watchSocket();
  }

  // One connection: plain (fake_relay_plain.cpp) or over TLS
  // (fake_relay_tls.cpp), each stream type compiled on its own.
  net::awaitable<void> session(tcp::socket socket);
  net::awaitable<void> servePlain(tcp::socket socket);
  net::awaitable<void> serveTls(tcp::socket socket);
  net::awaitable<void> acceptLoop();
};

}  // namespace qav::test
