// The JSON reply envelope: {"ok":...,"data":...,"error":...} and a line feed.
#pragma once

#include <string_view>

#include "http/message.h"
#include "json/json.h"

namespace qav::http {

// Sets "Content-Type: application/json; charset=utf-8" and
// "Cache-Control: no-store" (replacing earlier values), the status, and the
// envelope as body. `data` null means absent; an empty `error` is left out.
void respond(Response& res, unsigned status, bool ok, const json::Value& data,
             std::string_view error);

inline Response respond(unsigned status, bool ok, const json::Value& data,
                        std::string_view error) {
  Response r;
  respond(r, status, ok, data, error);
  return r;
}

inline Response replyOk(const json::Value& data) { return respond(200, true, data, {}); }
inline Response replyError(unsigned status, std::string_view message) {
  return respond(status, false, nullptr, message);
}

}  // namespace qav::http
