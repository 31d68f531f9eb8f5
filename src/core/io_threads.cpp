#include "core/io_threads.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <thread>
#include <vector>

namespace qav {
namespace {

// Connections the contexts together keep socket state for from the start.
constexpr std::size_t kReservedConnections = 1024;

// Asio keeps a small state record per socket for the life of its context and
// reuses freed ones. Made on demand during a burst of connections, they land
// between the connections' buffers and coroutine frames, and after the burst
// each keeps a page of the heap resident (megabytes after a thousand
// connections). Like nginx's connection array, the records are made
// together up front instead. Asio offers no public call for it; its reactor
// makes a record for a descriptor epoll refuses (/dev/null) and adds nothing
// to the epoll set.
void reserveSocketStates(boost::asio::io_context& ctx, std::size_t n) {
  using Reactor = boost::asio::detail::reactor;
  auto& reactor = boost::asio::use_service<Reactor>(ctx);
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<Reactor::per_descriptor_data> states(n);
  for (auto& s : states) reactor.register_descriptor(fd, s);
  for (auto& s : states) {
    reactor.deregister_descriptor(fd, s, true);
    reactor.cleanup_descriptor_data(s);
  }
  ::close(fd);
}

}  // namespace

IoThreads::IoThreads(unsigned count) {
  if (count == 0) count = 1;
  for (unsigned i = 0; i < count; ++i) {
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    reserveSocketStates(*contexts_.back(), kReservedConnections / count);
  }
}

boost::asio::any_io_executor IoThreads::next() {
  return contexts_[turn_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]->get_executor();
}

void IoThreads::run() {
  // A context without work yet must keep running for the connections to come.
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards;
  for (auto& c : contexts_) guards.push_back(boost::asio::make_work_guard(*c));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < contexts_.size(); ++i) threads.emplace_back([&c = *contexts_[i]] { c.run(); });
  contexts_.front()->run();
  for (auto& t : threads) t.join();
}

}  // namespace qav
