// The listener shared by the local API (TCP) and the gateway (Unix socket):
// accepts connections, backs off while the process is out of descriptors,
// and runs one session coroutine per connection.
#include "http/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <utility>

#include "core/log.h"
#include "http/heap_trim.h"
#include "http/session.h"

namespace qav::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

bool temporaryAcceptError(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted || ec.value() == ENFILE ||
         ec.value() == EMFILE;
}

template <class Acceptor>
asio::awaitable<Error> serveOn(Acceptor& acceptor, Settings settings, Handler handler) {
  // Shared so that sessions outlive this frame only through their own copies.
  auto shared = std::make_shared<std::pair<Settings, Handler>>(settings, std::move(handler));
  std::chrono::milliseconds backoff{5};
  for (;;) {
    auto ex = shared->first.threads ? shared->first.threads->next() : acceptor.get_executor();
    auto [ec, socket] = co_await acceptor.async_accept(ex, use_nothrow);
    if (ec) {
      if (temporaryAcceptError(ec)) {
        // Out of descriptors: wait and retry rather than give up the listener.
        asio::steady_timer t(acceptor.get_executor(), backoff);
        co_await t.async_wait(use_nothrow);
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      co_return Error{"accept " + ec.message()};
    }
    backoff = std::chrono::milliseconds(5);
    asio::co_spawn(
        ex,
        [shared, ex, s = std::move(socket)]() mutable -> asio::awaitable<void> {
          sessionStarted();
          // One broken exchange must never take the process down; the
          // session's socket closes with it.
          try {
            co_await runSession(std::move(s), shared->first, shared->second);
          } catch (...) {
            logCaught("http session ended by an exception");
          }
          sessionEnded(ex);
        },
        asio::detached);
  }
}

}  // namespace

asio::awaitable<Error> serve(asio::ip::tcp::acceptor& acceptor, Settings settings, Handler handler) {
  co_return co_await serveOn(acceptor, settings, std::move(handler));
}

asio::awaitable<Error> serve(asio::local::stream_protocol::acceptor& acceptor, Settings settings,
                             Handler handler) {
  co_return co_await serveOn(acceptor, settings, std::move(handler));
}

}  // namespace qav::http
