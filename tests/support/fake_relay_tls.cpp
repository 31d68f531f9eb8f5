// The fake relay's TLS connections.
#include "support/fake_relay_impl.h"

namespace qav::test {

net::awaitable<void> FakeRelay::Impl::serveTls(tcp::socket socket) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
  // The TLS handshake gets 10 s, and a failure is counted in tlsFailures. Afterwards the timeout
  // is lifted so that it cannot cut the open WebSocket.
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

}  // namespace qav::test
