// The fake relay's plain TCP connections.
#include "support/fake_relay_impl.h"

namespace qav::test {

net::awaitable<void> FakeRelay::Impl::servePlain(tcp::socket socket) {
  beast::tcp_stream plain(std::move(socket));
  co_await handle(std::move(plain));
}

}  // namespace qav::test
