// The relay task: connection attempts while paired, 5 s apart or at once
// after a settings change, until the stop signal fires.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/blocking.h"
#include "core/log.h"
#include "relay/state.h"

namespace qav {

namespace net = boost::asio;

namespace {

// Runs on a strand: the timer is only touched there.
net::awaitable<void> relayLoop(RelayManager& manager, RelayManager::State& st,
                               std::shared_ptr<StopSignal> stop) {
  auto ex = co_await net::this_coro::executor;
  auto timer = std::make_shared<net::steady_timer>(ex);
  auto wake = [timer, ex] { net::post(ex, [timer] { timer->cancel(); }); };
  auto stopSub = stop->onFire(wake);
  auto changedSub = st.changed.onRaise(wake);
  while (!stop->fired()) {
    // snapshot() may wait behind a pairing: keep it off the I/O threads.
    auto current = [&manager] { return manager.snapshot().cfg; };
    const RelayConfig cfg = co_await offload(Pool::slow, current);
    if (!cfg.deviceId.empty() && !cfg.deviceToken.empty() && !stop->fired()) {
      try {
        co_await connect(st, stop, cfg);
      } catch (...) {
        // No failure of the relay link may end the process; try again later.
        logCaught("relay task: connection attempt");
      }
    }
    if (stop->fired()) break;
    if (!st.changed.consume()) {
      timer->expires_after(st.timings.retry);
      co_await timer->async_wait(net::as_tuple(net::use_awaitable));
      st.changed.consume();
    }
  }
}

}  // namespace

net::awaitable<void> RelayManager::run(std::shared_ptr<StopSignal> stop) {
  auto strand = net::make_strand(co_await net::this_coro::executor);
  co_await net::co_spawn(strand, relayLoop(*this, *state_, std::move(stop)), net::use_awaitable);
}

}  // namespace qav
