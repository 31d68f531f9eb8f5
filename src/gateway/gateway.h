// The control UI gateway: a Unix-socket HTTP front that the fnOS app gateway
// forwards the administrator's browser to. It serves the UI files and the
// UI's JSON admin API; every request passes the guard first.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "core/io_threads.h"
#include "core/result.h"
#include "http/message.h"
#include "tools/server.h"

namespace qav::gateway {

inline constexpr std::string_view kPrefix = "/app/qav-fnos-agent";
inline constexpr std::string_view kPrefixSlash = "/app/qav-fnos-agent/";
inline constexpr std::string_view kApiMarker = "/api/";

// Creates the socket (replacing only a stale Unix socket), starts serving on
// `threads` and logs the socket path. Errors are start-up failures.
Status startGateway(Server& server, IoThreads& threads, const std::string& socketPath);

// The only handler of the socket: security headers, administrator check,
// method and path rules, then the admin API or the UI files.
http::Handler gatewayHandler(Server& server);

// The admin API below "/api/"; `gatewayPath` is the request path without the
// prefix. Writes its reply into `res`, which already carries the security
// headers.
boost::asio::awaitable<void> gatewayAPI(Server& server, http::Response& res, http::Request& req,
                                        std::string_view gatewayPath);

}  // namespace qav::gateway
