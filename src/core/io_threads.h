// The I/O threads. Each runs an io_context of its own, so that threads share
// no scheduler lock; new connections are spread over them in turn.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace qav {

class IoThreads {
 public:
  explicit IoThreads(unsigned count);

  // Where start-up places listeners and long-lived tasks.
  boost::asio::io_context& first() { return *contexts_.front(); }
  // The context for the next connection, in turn.
  boost::asio::any_io_executor next();
  // Runs every context, one on the calling thread; returns when all have stopped.
  void run();

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::atomic<unsigned> turn_{0};
};

}  // namespace qav
