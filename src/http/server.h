// HTTP/1.1 server over a TCP or Unix-socket listener, one coroutine per
// connection, with the time and size limits of its listener.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <chrono>
#include <cstddef>

#include "core/io_threads.h"
#include "core/result.h"
#include "http/message.h"

namespace qav::http {

struct Settings {
  std::chrono::milliseconds readHeaderTimeout{5000};
  // Whole request: line, headers and body; also the idle keep-alive limit.
  std::chrono::milliseconds readTimeout{15000};
  // From the end of the request head until the reply is written.
  std::chrono::milliseconds writeTimeout{30000};
  std::size_t headerLimit = 8192;
  // Read beyond headerLimit before a head is refused with 431.
  std::size_t headerSlack = 4096;
  // Connections are spread over these threads; without them they stay on
  // the listener's context.
  IoThreads* threads = nullptr;
};

// Accepts until accepting fails for good; returns that error. Paths that are
// not clean are redirected (307, query kept) before `handler` runs.
boost::asio::awaitable<Error> serve(boost::asio::ip::tcp::acceptor& acceptor, Settings settings,
                                    Handler handler);
boost::asio::awaitable<Error> serve(boost::asio::local::stream_protocol::acceptor& acceptor,
                                    Settings settings, Handler handler);

}  // namespace qav::http
