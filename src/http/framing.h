// How a request body may be framed, and what its framing may cost. Beast's
// parser bounds the head and the decoded body; it holds back a chunk-size
// line (with its extensions) and the trailers until their line ends arrive,
// and takes any Transfer-Encoding list. These rules close both gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/message.h"

namespace qav::http {

// A chunk-size line with its extensions, and the last chunk's line with the
// trailer fields.
inline constexpr std::size_t kChunkLineLimit = 4096;
inline constexpr std::size_t kTrailerLimit = 8192;

// A request framed by Transfer-Encoding must name the chunked coding and
// nothing else: with any other coding its length is unknown (RFC 9112 6.1).
bool transferEncodingAccepted(const Fields& fields);

enum class Framing { wait, tooLong, bad };

// Judges the bytes the parser holds back inside a chunked body while it
// waits for a line end: the CRLF after the previous chunk's data, then a
// chunk-size line, or the last chunk's line with the trailer fields.
Framing pendingFraming(std::string_view pending);

// Chunk lines beyond 16 bytes per chunk plus twice the chunk's data count as
// excess, and the excess may not grow past 16 KiB: a body sent one byte per
// chunk stays far below that, a stream of extensions does not.
class ChunkOverhead {
 public:
  // One chunk: the framing bytes read with its line, and its data size.
  // False once the excess is past the limit.
  bool admit(std::uint64_t framingBytes, std::uint64_t chunkSize);

 private:
  std::uint64_t excess_ = 0;
};

}  // namespace qav::http
