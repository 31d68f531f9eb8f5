// Dates as the system writes and reads them: RFC 3339 time stamps (always
// UTC with "Z") and HTTP dates (RFC 9110), all from one table of layouts so
// that writing and reading a form cannot drift apart.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qav {

// 2025-01-31T08:05:09Z: whole seconds, the fraction truncated.
std::string rfc3339Seconds(std::chrono::system_clock::time_point t);

// 2025-01-31T08:05:09.5Z: up to nine fraction digits, trailing zeros removed,
// no "." at all on a whole second.
std::string rfc3339Fraction(std::chrono::system_clock::time_point t);

// IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::time_t t);

// The current time as an IMF-fixdate (the Date header of every reply),
// formatted at most once a second per thread. Valid until the thread's next
// call.
std::string_view currentHttpDate();

// IMF-fixdate, RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") or asctime
// ("Sun Nov  6 08:49:37 1994"); nothing when the text is none of these.
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace qav
