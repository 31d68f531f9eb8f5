/*
 * Implements the non-template parts of the fake relay: header lookup on recorded requests, the
 * test-side waits of RelayPeer on its Shared state, FakeRelay's setup and accessors, and the test
 * PKI made with openssl. The constructor loads the optional TLS context, listens on a
 * kernel-chosen loopback port and runs the io_context on its own thread. acceptLoop spawns one
 * session per connection, and each session picks the plain or TLS path. The setters and getters
 * take Impl::mu, the same mutex the io thread holds while it records requests and queues peers.
 */
#include "support/fake_relay_impl.h"

namespace qav::test {

std::string SeenRequest::header(std::string_view name) const {
  // Header names compare case-insensitively, as HTTP requires, and the first match wins.
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return "";
}

RelayPeer::RelayPeer() : shared_(std::make_shared<Shared>()) {}

std::optional<std::string> RelayPeer::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mu);
  // Waits under the peer's mutex until readLoop has queued a message, then takes messages in
  // arrival order. It returns nothing once the limit passes.
  if (!shared_->cv.wait_for(lock, limit, [&] { return !shared_->messages.empty(); }))
    return std::nullopt;
  std::string m = std::move(shared_->messages.front());
  shared_->messages.pop_front();
  return m;
}

bool RelayPeer::closedWithin(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mu);
  // closed is set by markClosed on the io thread, and messages received before the close may still
  // be waiting in the queue.
  return shared_->cv.wait_for(lock, limit, [&] { return shared_->closed; });
}

int RelayPeer::closeCode() const {
  std::lock_guard lock(shared_->mu);
  return shared_->closeCode;
}

SeenRequest FakeRelay::Impl::record(const http::request<http::string_body>& req) {
  SeenRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  // Keeps every header in arrival order, duplicates included, for header() to search.
  for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = req.body();
  r.at = std::chrono::steady_clock::now();
  return r;
}

net::awaitable<void> FakeRelay::Impl::session(tcp::socket socket) {
  if (tls) {
    co_await serveTls(std::move(socket));
  } else {
    co_await servePlain(std::move(socket));
  }
}

net::awaitable<void> FakeRelay::Impl::acceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(as_tuple(use_awaitable));
    if (ec) co_return;
    net::co_spawn(ioc, session(std::move(socket)), net::detached);
  }
}

FakeRelay::FakeRelay(FakeRelayOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = options;
  if (!options.certFile.empty()) {
    impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(options.certFile);
    impl_->tls->use_private_key_file(options.keyFile, ssl::context::pem);
  }
  // Port 0 lets the kernel pick a free port, which port() reads back from the acceptor.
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
  // Each accepted peer is handed out once, while allPeers still keeps it alive.
  if (!impl_->cv.wait_for(lock, limit, [&] { return !impl_->peers.empty(); })) return nullptr;
  auto p = impl_->peers.front();
  impl_->peers.pop_front();
  return p;
}

TestPki makeTestPki(const std::string& dir) {
  TestPki pki{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  // Makes a CA, then a localhost key and CSR, and signs the CSR with a subjectAltName for
  // localhost, since hostname checks use the SAN. openssl's errors are hidden, and any failed step
  // throws.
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
