// Work that may block (Docker calls, pairing, file I/O) runs on bounded
// thread pools so that no I/O thread ever waits on it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace qav {

enum class Pool {
  files,  // file tools: short, disk-bound
  slow,   // Docker Engine calls and pairing: up to 12 s each
};

boost::asio::thread_pool& blockingPool(Pool which);

// Runs f() on the pool and resumes the caller on its own executor with the result.
// Pass a named callable when it owns anything: GCC 12 may destroy temporaries
// of a co_await expression twice.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> offload(Pool which, F f) {
  using R = std::invoke_result_t<F&>;
  // co_spawn needs a default-constructible result; optional provides one.
  std::optional<R> r = co_await boost::asio::co_spawn(
      blockingPool(which),
      [&f]() -> boost::asio::awaitable<std::optional<R>> { co_return std::optional<R>(f()); },
      boost::asio::use_awaitable);
  co_return std::move(*r);
}

}  // namespace qav
