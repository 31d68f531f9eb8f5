/*
 * Holds the settings and error wording that every parse shares: white space as JSON's four space
 * characters, Boost.JSON options that refuse comments and trailing commas but let invalid UTF-8
 * through, and the turning of an error code and stop offset into a message.
 */
#include "json/parser.h"

#include "json/value.h"

namespace qav::json::detail {

namespace bj = boost::json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view text, std::size_t i) {
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

bj::parse_options parseOptions() {
  bj::parse_options o;
  o.max_depth = kMaxDepth;
  o.allow_comments = false;
  o.allow_trailing_commas = false;
  o.allow_invalid_utf8 = true;
  return o;
}

Error syntaxError(std::string_view t, std::size_t start, std::size_t at, const bj::error_code& ec) {
  // Stopping at or past the end of the text counts as end of input whatever the code, so a cut-off
  // value never reports an offset.
  if (ec == bj::error::incomplete || at >= t.size()) return fail("unexpected EOF");
  if (ec == bj::error::too_deep) return fail("exceeded max depth");
  const std::string where = " at offset " + std::to_string(at);
  if (ec == bj::error::syntax) {
    if (at == start) return fail("invalid character " + quoteChar(t.substr(at)) + " looking for beginning of value");
    return fail("invalid character " + quoteChar(t.substr(at)) + where);
  }
  return fail(ec.message() + where);
}

}  // namespace qav::json::detail
