/*
 * Lets a coroutine wait on a one-shot stop flag. fire() sets the flag and notifies listeners under
 * the mutex, onFire() registers a callback or runs it at once, and wait() parks on a
 * never-expiring timer that a fire callback cancels.
 */
#include "relay/stop_signal.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qav {

namespace net = boost::asio;

void StopSignal::fire() {
  std::lock_guard lock(mu_);
  // Only the first call notifies; later calls return here.
  if (fired_.exchange(true)) return;
  listeners_.notify();
}

Listeners::Subscription StopSignal::onFire(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  // Checked under mu_, so a callback racing fire() is either notified or run here, never missed.
  if (fired_.load()) {
    callback();
    return {};
  }
  return listeners_.add(std::move(callback));
}

net::awaitable<void> StopSignal::wait() {
  auto strand = net::make_strand(co_await net::this_coro::executor);
  // The timer is touched only on the strand, so the cancel never races the wait.
  auto timer = std::make_shared<net::steady_timer>(strand, net::steady_timer::time_point::max());
  auto sub = onFire([timer, strand] { net::post(strand, [timer] { timer->cancel(); }); });
  co_await net::co_spawn(
      strand,
      [this, timer]() -> net::awaitable<void> {
        while (!fired()) {
          boost::system::error_code ec;
          // Cancellation is the expected wake-up, so the error is captured rather than thrown.
          co_await timer->async_wait(net::redirect_error(net::use_awaitable, ec));
        }
      },
      net::use_awaitable);
}

}  // namespace qav
