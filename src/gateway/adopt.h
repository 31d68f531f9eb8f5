// Taking over a reply built by another handler into the gateway's own.
#pragma once

#include <utility>

#include "http/message.h"

namespace qav::gateway {

// Status, body, file and connection handling come from `from`; its headers
// replace those of the same name, the others already set stay.
inline void adopt(http::Response& res, http::Response&& from) {
  for (const auto& f : from.headers) res.headers.erase(f.name_string());
  for (const auto& f : from.headers) res.headers.insert(f.name_string(), f.value());
  res.status = from.status;
  res.body = std::move(from.body);
  res.file = std::exchange(from.file, std::nullopt);
  res.close = res.close || from.close;
}

}  // namespace qav::gateway
