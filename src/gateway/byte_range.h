// The "Range" header of a file request: one byte range at most.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qav::gateway {

struct RangeDecision {
  enum Kind {
    whole,          // no usable range: send the whole file with 200
    partial,        // 206 with [start, start+length)
    unsatisfiable,  // 416 with "Content-Range: bytes */size"
    invalid,        // 416 without Content-Range: malformed byte ranges
  } kind = whole;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// `header` is the Range value ("" when absent). Several ranges (any comma)
// and units other than bytes leave the file whole; multipart replies are
// never produced.
RangeDecision decideRange(std::string_view header, std::uint64_t size);

// "bytes a-b/n" of a partial reply.
std::string contentRange(const RangeDecision& r, std::uint64_t size);

}  // namespace qav::gateway
