// Time stamps: always UTC, RFC 3339 with "Z".
#pragma once

#include <chrono>
#include <string>

namespace qav {

// 2025-01-31T08:05:09Z: whole seconds, the fraction truncated.
std::string rfc3339Seconds(std::chrono::system_clock::time_point t);

// 2025-01-31T08:05:09.5Z: up to nine fraction digits, trailing zeros removed,
// no "." at all on a whole second.
std::string rfc3339Fraction(std::chrono::system_clock::time_point t);

}  // namespace qav
