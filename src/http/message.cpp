/*
 * Gives Request its header lookup, Response its ownership of a file descriptor, and the HTTP layer
 * its stock 404 and redirect replies. A Response whose file is set owns file->fd. A move hands the
 * descriptor on and clears the source, and the destructor or a move-assignment over it closes it.
 */
#include "http/message.h"

#include <unistd.h>

#include <boost/beast/http/field.hpp>

#include "core/text.h"

namespace qav::http {

std::string_view Request::header(std::string_view name) const {
  const Fields& h = headers();
  auto it = h.find(name);
  // A missing header and an empty value both come back empty.
  if (it == h.end()) return {};
  return it->value();
}

Response::Response(Response&& o) noexcept
    : status(o.status),
      headers(std::move(o.headers)),
      body(std::move(o.body)),
      file(std::exchange(o.file, std::nullopt)),
      close(o.close) {}

Response& Response::operator=(Response&& o) noexcept {
  if (this != &o) {
    // The target closes its own descriptor before taking the source's, so the one it held is not
    // left open.
    if (file && file->fd >= 0) ::close(file->fd);
    status = o.status;
    headers = std::move(o.headers);
    body = std::move(o.body);
    file = std::exchange(o.file, std::nullopt);
    close = o.close;
  }
  return *this;
}

Response::~Response() {
  if (file && file->fd >= 0) ::close(file->fd);
}

Response notFound() {
  Response r;
  r.status = 404;
  r.headers.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  r.headers.set("X-Content-Type-Options", "nosniff");
  r.body = "404 page not found\n";
  return r;
}

Response redirect(unsigned status, std::string location, std::string_view method) {
  Response r;
  r.status = status;
  // HEAD gets the same content type as GET but no body, and other methods get neither.
  if (method == "GET" || method == "HEAD") {
    r.headers.set(bhttp::field::content_type, "text/html; charset=utf-8");
  }
  if (method == "GET") {
    // Any status other than 301 and 307 is labelled "Found".
    std::string_view text = status == 301 ? "Moved Permanently"
                            : status == 307 ? "Temporary Redirect"
                                            : "Found";
    r.body = "<a href=\"" + htmlEscape(location) + "\">" + std::string(text) + "</a>.\n\n";
  }
  r.headers.set(bhttp::field::location, std::move(location));
  return r;
}

}  // namespace qav::http
