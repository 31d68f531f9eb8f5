/*
 * Writes and reads HTTP dates in UTC. formatHttpDate prints IMF-fixdate with English names from
 * the fixed tables. parseHttpDate tries IMF-fixdate, RFC 850 and asctime in turn, each a strict
 * Scanner pass that must consume the whole text. A Scanner step after a failure does nothing, so
 * each parser runs straight through; finish then checks the flag once, range-checks the fields and
 * converts with timegm.
 */
#include "gateway/http_date.h"

#include <array>
#include <cstdio>

namespace qav::gateway {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text; every step fails the whole parse on a mismatch.
struct Scanner {
  std::string_view s;
  // Once false, the flag stays false: every later step leaves s alone and returns 0.
  bool ok = true;

  void lit(std::string_view l) {
    if (ok && s.substr(0, l.size()) == l) {
      s.remove_prefix(l.size());
    } else {
      ok = false;
    }
  }
  int digits(std::size_t n, bool leadingSpace = false) {
    // Exactly n characters are consumed, so "6" where two digits are due fails.
    if (!ok || s.size() < n) return ok = false, 0;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s[i];
      // Only asctime passes leadingSpace, so " 6" reads as 6 while "6 " fails.
      if (c == ' ' && leadingSpace && i == 0) continue;
      if (c < '0' || c > '9') return ok = false, 0;
      v = v * 10 + (c - '0');
    }
    s.remove_prefix(n);
    return v;
  }
  template <std::size_t N>
  int oneOf(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N && ok; ++i) {
      // Longest names first would matter only for prefixes; none of these
      // sets has a name that is a prefix of another followed by a letter.
      if (s.substr(0, names[i].size()) == names[i]) {
        s.remove_prefix(names[i].size());
        // The index is the table position, so months come back as 0 to 11, matching tm_mon.
        return static_cast<int>(i);
      }
    }
    ok = false;
    return 0;
  }
  void time(std::tm& tm) {
    tm.tm_hour = digits(2);
    lit(":");
    tm.tm_min = digits(2);
    lit(":");
    tm.tm_sec = digits(2);
  }
};

std::optional<std::time_t> finish(Scanner& sc, std::tm& tm) {
  if (!sc.ok || !sc.s.empty()) return std::nullopt;
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  // timegm reads tm as UTC, where mktime would apply the local zone.
  return timegm(&tm);
}

std::optional<std::time_t> imfFixdate(std::string_view text) {
  Scanner sc{text};
  std::tm tm{};
  sc.oneOf(kDays);
  sc.lit(", ");
  tm.tm_mday = sc.digits(2);
  sc.lit(" ");
  tm.tm_mon = sc.oneOf(kMonths);
  sc.lit(" ");
  // tm_year counts from 1900, so "1994" is stored as 94.
  tm.tm_year = sc.digits(4) - 1900;
  sc.lit(" ");
  sc.time(tm);
  sc.lit(" GMT");
  return finish(sc, tm);
}

std::optional<std::time_t> rfc850(std::string_view text) {
  Scanner sc{text};
  std::tm tm{};
  sc.oneOf(kLongDays);
  sc.lit(", ");
  tm.tm_mday = sc.digits(2);
  sc.lit("-");
  tm.tm_mon = sc.oneOf(kMonths);
  sc.lit("-");
  int yy = sc.digits(2);
  // Two-digit years 69 to 99 mean 1969 to 1999, and 00 to 68 mean 2000 to 2068: "94" gives tm_year
  // 94, and "05" gives 105.
  tm.tm_year = yy >= 69 ? yy : yy + 100;
  sc.lit(" ");
  sc.time(tm);
  sc.lit(" GMT");
  return finish(sc, tm);
}

std::optional<std::time_t> asctime(std::string_view text) {
  Scanner sc{text};
  std::tm tm{};
  sc.oneOf(kDays);
  sc.lit(" ");
  tm.tm_mon = sc.oneOf(kMonths);
  sc.lit(" ");
  tm.tm_mday = sc.digits(2, true);
  sc.lit(" ");
  sc.time(tm);
  sc.lit(" ");
  tm.tm_year = sc.digits(4) - 1900;
  return finish(sc, tm);
}

}  // namespace

std::string formatHttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Names from the fixed tables, not the locale.
  char buf[40];
  // %.3s takes three letters of each name. The widest output for a four-digit year is 29
  // characters, well within buf.
  int n = std::snprintf(buf, sizeof buf, "%.3s, %02d %.3s %04d %02d:%02d:%02d GMT",
                        kDays[tm.tm_wday].data(), tm.tm_mday, kMonths[tm.tm_mon].data(),
                        tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  if (auto t = imfFixdate(text)) return t;
  if (auto t = rfc850(text)) return t;
  return asctime(text);
}

}  // namespace qav::gateway
