// The hand-formatted reply heads against Beast's own serializer, and the
// server's literal refusals against Beast's parser.
#include <gtest/gtest.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>

#include "core/dates.h"
#include "http/reply_head.h"

namespace qav::http {
namespace {

// Builds the same head with Beast, using the same Date source, and requires byte-for-byte
// equality, including field order and the letter case of repeated names.
TEST(ReplyHead, ByteForByteAsBeastWritesIt) {
  struct Row {
    unsigned status;
    std::vector<std::pair<std::string, std::string>> fields;
    bool keep;
    std::uint64_t length;
  };
  const std::vector<Row> rows = {
      {200, {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}}, true, 42},
      {200, {}, false, 0},
      {400, {{"Content-Type", "application/json; charset=utf-8"}}, false, 61},
      {404, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}, true, 19},
      {204, {{"X-A", "1"}}, true, 0},
      {304, {{"Last-Modified", "Tue, 15 Nov 1994 08:12:31 GMT"}}, false, 1234},
      {307, {{"Location", "/a%20b?x=1"}, {"Content-Type", "text/html; charset=utf-8"}}, true, 44},
      {301, {{"Location", "./"}}, true, 0},
      {206, {{"Content-Range", "bytes 0-9/100"}, {"Accept-Ranges", "bytes"}}, true, 10},
      {416, {{"Content-Range", "bytes */100"}}, false, 0},
      {405, {{"X-Custom", ""}}, true, 3},
      {503, {{"Content-Type", "a"}, {"content-type", "b"}}, true, 5},  // repeated, case kept
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    Response res;
    res.status = r.status;
    for (const auto& [name, value] : r.fields) res.headers.insert(name, value);
    const std::string mine = formatHead(res, r.keep, r.length);

    bhttp::response<bhttp::empty_body> beast;
    beast.version(11);
    beast.result(r.status);
    for (const auto& [name, value] : r.fields) beast.insert(name, value);
    beast.set(bhttp::field::date, currentHttpDate());
    beast.keep_alive(r.keep);
    // 204 and 304 rows carry a length that must not appear in the head: Beast is given no
    // Content-Length for them, so formatHead must leave it out too.
    if (r.status != 204 && r.status != 304) beast.content_length(r.length);
    std::ostringstream out;
    out << beast.base();
    EXPECT_EQ(mine, out.str());
  }
}

TEST(ReplyHead, ErrorRepliesAreCompleteAndClose) {
  struct Row {
    ErrorReply which;
    unsigned status;
    std::string body;
  };
  const Row rows[] = {
      {ErrorReply::badRequest, 400, "400 Bad Request"},
      {ErrorReply::badTarget, 400, "400 Bad Request: invalid request target"},
      {ErrorReply::headTooLarge, 431, "431 Request Header Fields Too Large"},
  };
  for (const Row& r : rows) {
    bhttp::response_parser<bhttp::string_body> p;
    boost::system::error_code ec;
    const std::string_view text = errorReply(r.which);
    // The first put stops once the header is complete; its return value, equal to the text minus
    // the body, shows the header block ends exactly where the body begins.
    EXPECT_EQ(p.put(boost::asio::buffer(text.data(), text.size()), ec), text.size() - r.body.size());
    p.put(boost::asio::buffer(text.data() + text.size() - r.body.size(), r.body.size()), ec);
    // put_eof raising no error after the body shows the declared Content-Length matches the body's
    // actual size.
    p.put_eof(ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(p.get().result_int(), r.status);
    EXPECT_EQ(p.get()[bhttp::field::content_type], "text/plain; charset=utf-8");
    EXPECT_FALSE(p.get().keep_alive());
    EXPECT_EQ(p.get().body(), r.body);
  }
}

}  // namespace
}  // namespace qav::http
