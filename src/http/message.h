// What a front door's handler sees of one HTTP exchange. The server code
// (session.cpp) owns sockets, parsing and time limits; handlers only translate.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qav::http {

namespace bhttp = boost::beast::http;
using Fields = bhttp::fields;

// A request body read up to a limit. tooLarge: the body went on past the
// limit (data then holds the first `limit` bytes).
struct Body {
  std::string data;
  bool tooLarge = false;
};

class Request {
 public:
  virtual ~Request() = default;

  virtual std::string_view method() const = 0;        // as sent, e.g. "GET"
  virtual std::string_view target() const = 0;        // raw request target
  virtual const Fields& headers() const = 0;
  // First value of a header, "" when missing (names match in any case).
  std::string_view header(std::string_view name) const;
  // Percent-decoded path without the query, and the raw query (no "?").
  virtual const std::string& path() const = 0;
  virtual const std::string& rawQuery() const = 0;

  // Reads the body, at most `limit` bytes; more than that sets tooLarge and
  // marks the connection to close after the reply. A body that does not
  // arrive whole (the client's connection fails, or its framing is bad)
  // comes back empty with tooLarge set, and the exchange ends without the
  // handler's reply.
  virtual boost::asio::awaitable<Body> readBody(std::size_t limit) = 0;
};

// A file to send as the body, from `offset` for `length` bytes. The server
// closes `fd` when the reply is done.
struct FileBody {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Response {
  unsigned status = 200;
  Fields headers;
  std::string body;
  std::optional<FileBody> file;  // when set, sent instead of `body`
  bool close = false;            // "Connection: close" after this reply

  Response() = default;
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();
};

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

// The HTTP layer's own replies.
Response notFound();                                      // 404 "404 page not found"
Response redirect(unsigned status, std::string location, std::string_view method);

}  // namespace qav::http
