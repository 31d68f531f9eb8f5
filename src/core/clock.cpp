/*
 * Formats a system_clock time as UTC RFC 3339 text: split yields whole seconds and a non-negative
 * nanosecond part, and a per-thread cache reuses the last second's text.
 */
#include "core/clock.h"

#include <cstdio>
#include <ctime>

namespace qav {
namespace {

struct Split {
  std::time_t secs;
  long nanos;
};

Split split(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long s = ns / 1000000000;
  long long r = ns % 1000000000;
  // Division truncates toward zero, so a time before the epoch borrows a second: -1.5 s gives secs
  // -2, nanos 500000000.
  if (r < 0) {
    r += 1000000000;
    --s;
  }
  return {static_cast<std::time_t>(s), static_cast<long>(r)};
}

// Formatted once a second per thread: callers ask for the current time.
std::string seconds(std::time_t secs) {
  thread_local std::time_t last = -1;
  thread_local char buf[32];
  thread_local std::size_t len = 0;
  if (secs != last) {
    std::tm utc{};
    gmtime_r(&secs, &utc);
    len = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
    last = secs;
  }
  return std::string(buf, len);
}

}  // namespace

std::string rfc3339Seconds(std::chrono::system_clock::time_point t) {
  return seconds(split(t).secs) + "Z";
}

std::string rfc3339Fraction(std::chrono::system_clock::time_point t) {
  Split s = split(t);
  std::string out = seconds(s.secs);
  if (s.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09ld", s.nanos);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += 'Z';
  return out;
}

}  // namespace qav
