// The MCP endpoint "/mcp" on the local listener: MCP's Streamable HTTP
// transport, stateless, one JSON-RPC message per POST answered with
// application/json. The bearer check runs before this (api/local_api.cpp).
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/message.h"
#include "tools/server.h"

namespace qav::mcp {

boost::asio::awaitable<http::Response> serve(const Server& server, http::Request& req);

}  // namespace qav::mcp
