// A relay connection over "wss": the TLS WebSocket stream's instantiation,
// verifying the server against the system's trust store.
#include "relay/link.h"

namespace qav::relay_link {

net::awaitable<void> attemptTls(RelayManager::State& st, std::shared_ptr<StopSignal> stop,
                                const RelayConfig& cfg, const RelayTarget& target) {
  auto ex = co_await net::this_coro::executor;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_default_verify_paths();
  ctx->set_verify_mode(ssl::verify_peer);
  auto link = std::make_shared<Link<SecureWs>>(ex, ctx, *ctx);
  co_await attempt(st, stop, cfg, target, link);
}

}  // namespace qav::relay_link
