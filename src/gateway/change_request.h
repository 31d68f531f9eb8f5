// The body of an admin change request: at most 2048 bytes holding one JSON
// value that reads into the endpoint's record, members it does not declare
// refused, and nothing but white space after it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string_view>

#include "core/result.h"
#include "http/message.h"
#include "json/args.h"
#include "json/json.h"

namespace qav::gateway {

inline constexpr std::size_t kMaxChangeBody = 2048;

// The error is the text of the 400 reply: `decodeMessage` when the value
// does not read into R, "invalid request body" when more follows it. A body
// over the limit also closes the connection after the reply.
template <class R>
boost::asio::awaitable<Result<R>> readChange(http::Request& req, std::string_view decodeMessage) {
  http::Body body = co_await req.readBody(kMaxChangeBody);
  json::Stream stream(body.data, body.tooLarge ? "http: request body too large" : "");
  R rec{};
  if (!stream.next(rec, json::Unknown::refuse)) co_return fail(std::string(decodeMessage));
  if (!json::requireEOF(stream)) co_return fail("invalid request body");
  co_return rec;
}

}  // namespace qav::gateway
