#include "http/envelope.h"

#include <boost/beast/http/field.hpp>

namespace qav::http {
namespace {

// The envelope record: "ok" always, "data" and "error" left out when empty.
struct Envelope {
  bool ok = false;
  json::Value data;
  std::string error;
  static constexpr auto jsonFields =
      std::make_tuple(json::field("ok", &Envelope::ok),
                      json::field("data", &Envelope::data, json::omitEmpty),
                      json::field("error", &Envelope::error, json::omitEmpty));
};

}  // namespace

void respond(Response& res, unsigned status, bool ok, json::Value data, std::string_view error) {
  res.headers.set(bhttp::field::content_type, "application/json; charset=utf-8");
  res.headers.set(bhttp::field::cache_control, "no-store");
  res.status = status;
  Envelope env{ok, std::move(data), std::string(error)};
  std::string body;
  body.reserve(256);  // most replies fit: no regrowth while writing
  json::writeRecord(body, env);
  body.push_back('\n');
  res.body = std::move(body);
}

}  // namespace qav::http
