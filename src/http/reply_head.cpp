// Reply heads are formatted by hand: Beast's generic buffer-sequence
// serializer cost a quarter of a small exchange, where one string and one
// gathered write do the same (a unit test pins the bytes to Beast's own).
#include "http/reply_head.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include "core/dates.h"

namespace qav::http {

std::string formatHead(Response& res, bool keep, std::uint64_t length) {
  using bhttp::field;
  Fields& fields = res.headers;
  fields.set(field::date, currentHttpDate());
  if (!keep) fields.set(field::connection, "close");
  if (res.status != 304 && res.status != 204) fields.set(field::content_length, std::to_string(length));
  std::string out;
  out.reserve(256);
  out += "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  out += bhttp::obsolete_reason(static_cast<bhttp::status>(res.status));
  out += "\r\n";
  for (const auto& f : fields) {
    out += f.name_string();
    out += ": ";
    out += f.value();
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

std::string_view errorReply(ErrorReply which) {
  switch (which) {
    case ErrorReply::badRequest:
      return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Connection: close\r\n\r\n400 Bad Request";
    case ErrorReply::badTarget:
      return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Connection: close\r\n\r\n400 Bad Request: invalid request target";
    case ErrorReply::headTooLarge:
      return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
             "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";
  }
  return {};
}

}  // namespace qav::http
