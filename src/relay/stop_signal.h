// A one-time cancellation signal: fired once from any thread, observed by the
// relay task and everything it started.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>

#include "relay/listeners.h"

namespace qav {

class StopSignal {
 public:
  void fire();
  bool fired() const { return fired_.load(); }

  // Runs `callback` once when the signal fires, at once when it already has.
  Listeners::Subscription onFire(std::function<void()> callback);

  // Completes on the caller's executor once the signal fired.
  boost::asio::awaitable<void> wait();

 private:
  std::mutex mu_;  // orders fire() against onFire()
  std::atomic<bool> fired_{false};
  Listeners listeners_;
};

// The one-slot wake-up signal: raising never blocks, a pending wake-up absorbs
// further raises until it is consumed.
class WakeSignal {
 public:
  void raise() {
    pending_.store(true);
    listeners_.notify();
  }
  // True when a wake-up was pending; clears it.
  bool consume() { return pending_.exchange(false); }
  Listeners::Subscription onRaise(std::function<void()> callback) {
    return listeners_.add(std::move(callback));
  }

 private:
  std::atomic<bool> pending_{false};
  Listeners listeners_;
};

}  // namespace qav
