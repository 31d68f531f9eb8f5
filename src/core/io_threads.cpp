/*
 * Keeps one single-threaded io_context per I/O thread, hands out their executors in turn, and runs
 * them all until each is stopped.
 */
#include "core/io_threads.h"

#include <boost/asio/executor_work_guard.hpp>

#include <thread>
#include <vector>

namespace qav {

IoThreads::IoThreads(unsigned count) {
  if (count == 0) count = 1;
  for (unsigned i = 0; i < count; ++i) {
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
  }
}

boost::asio::any_io_executor IoThreads::next() {
  // Relaxed order suffices: each call only needs a distinct turn, not ordering with other memory.
  return contexts_[turn_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]->get_executor();
}

void IoThreads::run() {
  // A context without work yet must keep running for the connections to come.
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards;
  for (auto& c : contexts_) guards.push_back(boost::asio::make_work_guard(*c));
  std::vector<std::thread> threads;
  // Each context after the first gets a thread of its own; the first runs on the caller.
  for (std::size_t i = 1; i < contexts_.size(); ++i) threads.emplace_back([&c = *contexts_[i]] { c.run(); });
  contexts_.front()->run();
  for (auto& t : threads) t.join();
}

}  // namespace qav
