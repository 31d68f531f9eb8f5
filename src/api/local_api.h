// The local tool API on 127.0.0.1: "/healthz", "/v1/tools", "/v1/execute".
#pragma once

#include "http/message.h"
#include "tools/server.h"

namespace qav::api {

// The handler for every request of the local listener.
http::Handler localHandler(const Server& server);

// The tool list reply (also the gateway's "/api/tools"): 405 unless GET.
http::Response tools(const Server& server, const http::Request& req);

}  // namespace qav::api
