// Boost.JSON's SAX parser set to the input rules (strict syntax, invalid
// UTF-8 allowed inside strings, nesting bounded by kMaxDepth), fed so that a
// lone surrogate escape reads as U+FFFD, with the system's wording of syntax
// errors. Shared by the reader and by the writer's reformatting of raw text.
#pragma once

#include <boost/json/basic_parser_impl.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/text.h"

namespace qav::json::detail {

bool isSpace(char c);
std::size_t skipSpace(std::string_view text, std::size_t i);

boost::json::parse_options parseOptions();

// "unexpected EOF", "exceeded max depth", "invalid character 'x' at offset 3"...
// `at` is where the parser stopped in `text`; `start` where the value began.
Error syntaxError(std::string_view text, std::size_t start, std::size_t at,
                  const boost::json::error_code& ec);

// Feeds text[from..] to the parser, each lone surrogate escape replaced by
// "\ufffd". Stops when the value is complete or on an error; returns the
// bytes consumed. `more` as for write_some, for the last piece.
template <class Handler>
std::size_t feed(boost::json::basic_parser<Handler>& p, std::string_view t, std::size_t from,
                 bool more, boost::json::error_code& ec) {
  static constexpr std::string_view kPatch = "\\ufffd";
  std::size_t i = from;
  for (;;) {
    const std::size_t at = findLoneSurrogate(t, i);
    if (at == std::string_view::npos) return i + p.write_some(more, t.data() + i, t.size() - i, ec) - from;
    i += p.write_some(true, t.data() + i, at - i, ec);
    if (ec || p.done() || i < at) return i - from;
    const std::size_t n = p.write_some(true, kPatch.data(), kPatch.size(), ec);
    i += n;
    if (ec || p.done() || n < kPatch.size()) return i - from;
  }
}

// Parses the value starting at `start` (white space already skipped, not at
// the end). Whole document: nothing but white space may follow. Stream: the
// value ends where its grammar does; `overflow`, when not empty, is the error
// of input lying beyond `text`, reported when the value needs more bytes.
// On success `end` is past the value (and some white space after it).
template <class Handler>
Status runParser(boost::json::basic_parser<Handler>& p, std::string_view text, std::size_t start,
                 bool stream, std::string_view overflow, std::size_t& end) {
  boost::json::error_code ec;
  std::size_t n = feed(p, text, start, stream, ec);
  if (ec) return syntaxError(text, start, start + n, ec);
  if (!stream) {
    end = start + n;
    const std::size_t rest = skipSpace(text, end);
    if (rest != text.size())
      return fail("invalid character " + quoteChar(text.substr(rest)) + " after top-level value");
    return Ok{};
  }
  if (!p.done()) {
    // The buffer ended inside the value (a number may just be complete).
    if (!overflow.empty()) return fail(std::string(overflow));
    p.write_some(false, text.data() + text.size(), 0, ec);
    if (ec) return syntaxError(text, start, text.size(), ec);
    n = text.size() - start;
  }
  end = start + n;
  return Ok{};
}

}  // namespace qav::json::detail
