/*
 * Checks the request-body framing that the parser leaves open. These are the Transfer-Encoding
 * list, the size and shape of bytes held back while a chunk line or the trailers are incomplete,
 * and the running cost of chunk framing against the data it carries.
 */
#include "http/framing.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <algorithm>

namespace qav::http {

bool transferEncodingAccepted(const Fields& fields) {
  auto [first, last] = fields.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return true;
  int codings = 0;
  for (auto it = first; it != last; ++it) {
    const bhttp::opt_token_list list(it->value());
    if (!bhttp::validate_list(list)) return false;
    for (auto coding : list) {
      // Codings are counted across every Transfer-Encoding field, so "chunked, chunked" fails, and
      // so do two separate chunked fields.
      if (++codings > 1 || !boost::beast::iequals(coding, "chunked")) return false;
    }
  }
  return codings == 1;
}

Framing pendingFraming(std::string_view pending) {
  for (std::size_t i = pending.find('\n'); i != std::string_view::npos; i = pending.find('\n', i + 1)) {
    if (i == 0 || pending[i - 1] != '\r') return Framing::bad;  // a bare LF ends no line
  }
  if (pending.size() > kTrailerLimit) return Framing::tooLong;
  const std::size_t from = pending.substr(0, 2) == "\r\n" ? 2 : 0;
  // A complete line held back is the last chunk's: its trailers follow.
  if (pending.find('\n', from) != std::string_view::npos) return Framing::wait;
  // After an optional CRLF ending the previous chunk's data, an incomplete chunk line longer than
  // 4096 bytes is too long.
  return pending.size() - from > kChunkLineLimit ? Framing::tooLong : Framing::wait;
}

bool ChunkOverhead::admit(std::uint64_t framingBytes, std::uint64_t chunkSize) {
  constexpr std::uint64_t kLimit = 16 * 1024;
  const std::uint64_t allowance = 16 + 2 * std::min<std::uint64_t>(chunkSize, kLimit);
  excess_ += framingBytes;
  // The allowance also pays down earlier excess. Starting from 0, a 10-byte chunk read with 100
  // framing bytes leaves 100 − (16 + 20) = 64.
  excess_ = excess_ > allowance ? excess_ - allowance : 0;
  return excess_ <= kLimit;
}

}  // namespace qav::http
