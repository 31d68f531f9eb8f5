// The control UI files beneath uiDir, for GET and HEAD.
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"

namespace qav::gateway {

// Answers a request for `path` (the gateway path, percent-decoded) into
// `res`, which already carries the security headers. Error replies are plain
// text without "Cache-Control". Blocks on the file system: run it off the
// I/O threads.
void serveStatic(http::Response& res, const std::string& uiDir, std::string_view method,
                 std::string_view path, const http::Fields& headers);

}  // namespace qav::gateway
