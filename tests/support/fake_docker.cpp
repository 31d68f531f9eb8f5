/*
 * Serves HTTP/1.1 on a Unix socket with Boost.Beast coroutines on one background thread, replying
 * to each request with the Answer the test set last. The constructor binds the socket, spawns the
 * accept loop and starts the thread. Each accepted connection gets its own serve coroutine, which
 * reads requests in a loop. mu guards answer, seen and accepted, because the test thread reads and
 * sets them while the io thread serves. The destructor stops the io_context, joins the thread and
 * removes the socket file.
 */
#include "support/fake_docker.h"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <mutex>
#include <thread>

namespace qav::test {

namespace net = boost::asio;
namespace http = boost::beast::http;
using Local = net::local::stream_protocol;
// Completion token that puts the error code in a tuple instead of throwing, so each await checks
// ec itself.
constexpr auto tuple = net::as_tuple(net::use_awaitable);

struct FakeDocker::Impl {
  std::string path;
  net::io_context ioc;
  Local::acceptor acceptor{ioc};
  std::thread thread;
  mutable std::mutex mu;
  Answer answer{200, "[]", false};
  std::vector<Seen> seen;
  int accepted = 0;

  net::awaitable<void> serve(Local::socket sock) {
    boost::beast::flat_buffer buf;
    for (;;) {
      http::request<http::string_body> req;
      auto [ec, n] = co_await http::async_read(sock, buf, req, tuple);
      if (ec) co_return;
      Answer a;
      {
        std::lock_guard lock(mu);
        seen.push_back({std::string(req.method_string()), std::string(req.target()),
                        std::string(req[http::field::host])});
        // The answer is copied under the lock, so a change made by the test applies from the next
        // request on.
        a = answer;
      }
      if (a.never) {
        // A never answer parks the coroutine on a 24 h timer, which holds the connection open
        // without any reply.
        net::steady_timer forever(sock.get_executor(), std::chrono::hours(24));
        co_await forever.async_wait(tuple);
        co_return;
      }
      http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
      res.body() = a.body;
      if (!a.body.empty()) res.set(http::field::content_type, "application/json");
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      auto [wec, wn] = co_await http::async_write(sock, res, tuple);
      // On a kept-alive connection the loop reads the next request; a write error or a request
      // without keep-alive ends the connection.
      if (wec || !res.keep_alive()) co_return;
    }
  }

  net::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor.async_accept(tuple);
      if (ec) co_return;
      {
        std::lock_guard lock(mu);
        ++accepted;
      }
      net::co_spawn(ioc, serve(std::move(sock)), net::detached);
    }
  }
};

FakeDocker::FakeDocker(std::string socketPath) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(socketPath);
  ::unlink(impl_->path.c_str());
  Local::endpoint ep(impl_->path);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  net::co_spawn(impl_->ioc, impl_->acceptLoop(), net::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

FakeDocker::~FakeDocker() {
  impl_->ioc.stop();
  impl_->thread.join();
  ::unlink(impl_->path.c_str());
}

const std::string& FakeDocker::socket() const { return impl_->path; }

void FakeDocker::answer(Answer a) {
  std::lock_guard lock(impl_->mu);
  impl_->answer = std::move(a);
}

std::vector<FakeDocker::Seen> FakeDocker::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

int FakeDocker::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

}  // namespace qav::test
