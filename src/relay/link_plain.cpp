// A relay connection over "ws": the plain WebSocket stream's instantiation.
#include "relay/link.h"

namespace qav::relay_link {

net::awaitable<void> attemptPlain(RelayManager::State& st, std::shared_ptr<StopSignal> stop,
                                  const RelayConfig& cfg, const RelayTarget& target) {
  auto ex = co_await net::this_coro::executor;
  auto link = std::make_shared<Link<PlainWs>>(ex, nullptr);
  co_await attempt(st, stop, cfg, target, link);
}

}  // namespace qav::relay_link
