// One HTTP/1.1 connection, from its first byte to its close.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "http/message.h"
#include "http/server.h"

namespace qav::http {

// Serves requests on the connection until it ends. `settings` and `handler`
// must outlive the call.
boost::asio::awaitable<void> runSession(boost::asio::ip::tcp::socket socket, const Settings& settings,
                                        const Handler& handler);
boost::asio::awaitable<void> runSession(boost::asio::local::stream_protocol::socket socket,
                                        const Settings& settings, const Handler& handler);

}  // namespace qav::http
