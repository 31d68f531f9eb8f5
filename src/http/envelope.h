// The JSON reply envelope: {"ok":...,"data":...,"error":...} and a line feed.
#pragma once

#include <string_view>

#include "http/message.h"
#include "json/json.h"

namespace qav::http {

// Sets "Content-Type: application/json; charset=utf-8" and
// "Cache-Control: no-store" (replacing earlier values), the status, and the
// envelope as body. `data` null means absent; an empty `error` is left out.
// `data` is taken by value so that callers can hand over large results
// (a file's contents) without a copy.
void respond(Response& res, unsigned status, bool ok, json::Value data, std::string_view error);

inline Response respond(unsigned status, bool ok, json::Value data, std::string_view error) {
  Response r;
  respond(r, status, ok, std::move(data), error);
  return r;
}

inline Response replyOk(json::Value data) { return respond(200, true, std::move(data), {}); }
inline Response replyError(unsigned status, std::string_view message) {
  return respond(status, false, nullptr, message);
}

}  // namespace qav::http
