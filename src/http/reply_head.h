// The head of every reply the server writes, and its own error replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.h"

namespace qav::http {

// The status line and header block of a reply, byte for byte as Beast's
// serializer writes them: the handler's fields in their order, then Date,
// "Connection: close" when the connection ends, and Content-Length (not for
// 204 and 304). The three fields are set in `res.headers` too.
std::string formatHead(Response& res, bool keep, std::uint64_t length);

// The server's own refusals: complete replies that end the connection.
enum class ErrorReply {
  badRequest,    // malformed head or body framing
  badTarget,     // a request target that is no URL
  headTooLarge,  // the head went past its limit
};
std::string_view errorReply(ErrorReply which);

}  // namespace qav::http
