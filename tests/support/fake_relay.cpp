#include "support/fake_relay.h"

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

namespace qav::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using net::as_tuple;
using net::use_awaitable;

std::string SeenRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return "";
}

struct RelayPeer::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> messages;
  bool closed = false;
  int closeCode = 0;
};

RelayPeer::RelayPeer() : shared_(std::make_shared<Shared>()) {}

std::optional<std::string> RelayPeer::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mu);
  if (!shared_->cv.wait_for(lock, limit, [&] { return !shared_->messages.empty(); }))
    return std::nullopt;
  std::string m = std::move(shared_->messages.front());
  shared_->messages.pop_front();
  return m;
}

bool RelayPeer::closedWithin(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mu);
  return shared_->cv.wait_for(lock, limit, [&] { return shared_->closed; });
}

int RelayPeer::closeCode() const {
  std::lock_guard lock(shared_->mu);
  return shared_->closeCode;
}

namespace {

template <class Stream>
class Peer : public RelayPeer, public std::enable_shared_from_this<Peer<Stream>> {
 public:
  explicit Peer(Stream s) : ws_(std::move(s)) {}

  void send(std::string text) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)] {
      self->outbox_.push_back(std::move(text));
      if (self->outbox_.size() == 1) net::co_spawn(self->ws_.get_executor(), self->drain(), net::detached);
    });
  }

  net::awaitable<void> accept(const http::request<http::string_body>& req) {
    ws_.read_message_max(64 * 1024 * 1024);
    auto [ec] = co_await ws_.async_accept(req, as_tuple(use_awaitable));
    if (ec) markClosed(0);
    co_return;
  }

  net::awaitable<void> readLoop() {
    auto self = this->shared_from_this();
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, as_tuple(use_awaitable));
      if (ec) {
        markClosed(ec == ws::error::closed ? ws_.reason().code : 0);
        co_return;
      }
      std::lock_guard lock(shared_->mu);
      shared_->messages.push_back(beast::buffers_to_string(buffer.data()));
      shared_->cv.notify_all();
    }
  }

  // For a peer that never reads messages (so never answers a ping): the bytes
  // that arrive are dropped unread, only the end of the connection counts.
  net::awaitable<void> watchSocket() {
    auto self = this->shared_from_this();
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

std::string randomIdentity() { return R"({"deviceId":"dev-1","deviceToken":")" + std::string(40, 't') + "\"}"; }

}  // namespace

// Coroutines refer to the Impl by plain pointer: it outlives its io_context's handlers.
struct FakeRelay::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::unique_ptr<ssl::context> tls;
  FakeRelayOptions options;
  std::thread thread;

  mutable std::mutex mu;
  std::condition_variable cv;
  int handshakeStatus = 101;
  int pairStatus = 201;
  std::string pairBody = randomIdentity();
  std::vector<SeenRequest> handshakes, pairs;
  int tlsFailures = 0;
  std::deque<std::shared_ptr<RelayPeer>> peers;
  std::vector<std::shared_ptr<RelayPeer>> allPeers;  // kept alive until the end

  SeenRequest record(const http::request<http::string_body>& req) {
    SeenRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = req.body();
    r.at = std::chrono::steady_clock::now();
    return r;
  }

  template <class Stream>
  net::awaitable<void> handle(Stream stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(stream, buffer, req, as_tuple(use_awaitable));
    if (ec) co_return;
    SeenRequest seen = record(req);
    if (std::string_view(req.target()).find("/device/pair") != std::string_view::npos) {
      http::response<http::string_body> res;
      {
        std::lock_guard lock(mu);
        pairs.push_back(seen);
        res.result(pairStatus);
        res.body() = pairBody;
      }
      res.set(http::field::content_type, "application/json");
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
      http::response<http::string_body> res{static_cast<http::status>(ws::is_upgrade(req) ? status : 404), 11};
      res.body() = "refused";
      res.keep_alive(false);
      res.prepare_payload();
      co_await http::async_write(stream, res, as_tuple(use_awaitable));
      co_return;
    }
    auto peer = std::make_shared<Peer<Stream>>(std::move(stream));
    co_await peer->accept(req);
    if (!peer->isOpen()) co_return;
    {
      std::lock_guard lock(mu);
      peers.push_back(peer);
      allPeers.push_back(peer);
      cv.notify_all();
    }
    if (options.readMessages)
      co_await peer->readLoop();
    else
      co_await peer->watchSocket();
  }

  net::awaitable<void> session(tcp::socket socket) {
    if (!tls) {
      beast::tcp_stream plain(std::move(socket));
      co_await handle(std::move(plain));
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, as_tuple(use_awaitable));
    if (ec) {
      std::lock_guard lock(mu);
      ++tlsFailures;
      co_return;
    }
    beast::get_lowest_layer(stream).expires_never();
    co_await handle(std::move(stream));
  }

  net::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(as_tuple(use_awaitable));
      if (ec) co_return;
      net::co_spawn(ioc, session(std::move(socket)), net::detached);
    }
  }
};

FakeRelay::FakeRelay(FakeRelayOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = options;
  if (!options.certFile.empty()) {
    impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(options.certFile);
    impl_->tls->use_private_key_file(options.keyFile, ssl::context::pem);
  }
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  net::co_spawn(impl_->ioc, impl_->acceptLoop(), net::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

FakeRelay::~FakeRelay() {
  impl_->ioc.stop();
  impl_->thread.join();
}

int FakeRelay::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeRelay::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void FakeRelay::setHandshakeStatus(int status) {
  std::lock_guard lock(impl_->mu);
  impl_->handshakeStatus = status;
}

void FakeRelay::setPairReply(int status, std::string body) {
  std::lock_guard lock(impl_->mu);
  impl_->pairStatus = status;
  impl_->pairBody = std::move(body);
}

std::vector<SeenRequest> FakeRelay::handshakes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->handshakes;
}

std::vector<SeenRequest> FakeRelay::pairRequests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pairs;
}

int FakeRelay::tlsFailures() const {
  std::lock_guard lock(impl_->mu);
  return impl_->tlsFailures;
}

std::shared_ptr<RelayPeer> FakeRelay::waitPeer(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  if (!impl_->cv.wait_for(lock, limit, [&] { return !impl_->peers.empty(); })) return nullptr;
  auto p = impl_->peers.front();
  impl_->peers.pop_front();
  return p;
}

TestPki makeTestPki(const std::string& dir) {
  TestPki pki{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  const std::string cmd =
      "cd '" + dir + "' && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj /CN=qav-test-ca 2>/dev/null && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
      "-subj /CN=localhost 2>/dev/null && "
      "printf 'subjectAltName=DNS:localhost\\n' > ext.cnf && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out server.pem -days 2 -extfile ext.cnf 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed");
  return pki;
}

}  // namespace qav::test
