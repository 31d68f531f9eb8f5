/*
 * Decides when to return freed heap memory with malloc_trim. It relies on three process-wide
 * atomics: the live session count, the time of the last trim, and whether a trim is pending.
 */
#include "http/heap_trim.h"

#include <malloc.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace qav::http {
namespace {

using clock = std::chrono::steady_clock;
constexpr auto kTrimInterval = std::chrono::seconds(1);

std::atomic<int> liveSessions{0};
std::atomic<clock::rep> lastTrim{0};
std::atomic<bool> trimPending{false};

void trimNow() {
  lastTrim.store(clock::now().time_since_epoch().count());
  ::malloc_trim(0);
}

}  // namespace

void sessionStarted() { liveSessions.fetch_add(1); }

void sessionEnded(const boost::asio::any_io_executor& ex) {
  if (liveSessions.fetch_sub(1) == 1) requestTrim(ex);
}

void requestTrim(const boost::asio::any_io_executor& ex) {
  // Only one trim is pending at a time, and requests that arrive while it waits are covered by it.
  if (trimPending.exchange(true)) return;
  const auto since = clock::now() - clock::time_point(clock::duration(lastTrim.load()));
  if (since >= kTrimInterval) {
    trimNow();
    trimPending.store(false);
    return;
  }
  // The shared_ptr captured by the handler keeps the timer alive until it fires.
  auto timer = std::make_shared<boost::asio::steady_timer>(ex, kTrimInterval - since);
  timer->async_wait([timer](boost::system::error_code) {
    trimNow();
    trimPending.store(false);
  });
}

}  // namespace qav::http
