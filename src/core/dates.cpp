/*
 * Writes and reads UTC dates by walking a layout string: format fills each field from gmtime_r,
 * and parse matches the same layout against text with Scanner, checks the field ranges and
 * converts through timegm. Writer and reader of a form share one layout constant. The RFC 3339
 * writers split a time point into whole seconds and nanoseconds, take the seconds' text from a
 * per-thread SecondCache, then append the fraction and "Z". The HTTP reader tries its three
 * layouts in order.
 */
#include "core/dates.h"

#include <array>
#include <cstdio>

namespace qav {
namespace {

// A layout is literal text with these fields, locale-free on purpose:
//   %a Sun  %A Sunday  %b Nov  %d 06  %e " 6"  %Y 1994  %y 94
//   %H 08  %M 49  %S 37
constexpr std::string_view kImfFixdate = "%a, %d %b %Y %H:%M:%S GMT";
constexpr std::string_view kRfc3339 = "%Y-%m-%dT%H:%M:%S";  // without the fraction and "Z"

// The forms an HTTP date may come in: IMF-fixdate, RFC 850, asctime.
constexpr std::array<std::string_view, 3> kHttpDateLayouts = {
    kImfFixdate, "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"};

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Indexed by tm_mon, so a matched name's position is the month number counted from 0.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes v right-aligned in at least `width` characters, filled with blanks or zeros: width 2
// gives " 6" with a blank and "06" with zero, and a wider value such as 12345 is written in full.
void number(std::string& out, int v, int width, char pad) {
  char buf[16];
  const int n = pad == ' ' ? std::snprintf(buf, sizeof buf, "%*d", width, v)
                           : std::snprintf(buf, sizeof buf, "%0*d", width, v);
  out.append(buf, static_cast<std::size_t>(n));
}

// A "%" that ends the layout is copied as it is, and an unknown directive writes its second
// character, so "%%" gives "%".
std::string format(std::string_view layout, std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] != '%' || i + 1 == layout.size()) {
      out.push_back(layout[i]);
      continue;
    }
    switch (layout[++i]) {
      case 'a': out += kDays[tm.tm_wday]; break;
      case 'A': out += kLongDays[tm.tm_wday]; break;
      case 'b': out += kMonths[tm.tm_mon]; break;
      case 'm': number(out, tm.tm_mon + 1, 2, '0'); break;
      case 'd': number(out, tm.tm_mday, 2, '0'); break;
      case 'e': number(out, tm.tm_mday, 2, ' '); break;
      case 'Y': number(out, tm.tm_year + 1900, 4, '0'); break;
      case 'y': number(out, (tm.tm_year + 1900) % 100, 2, '0'); break;
      case 'H': number(out, tm.tm_hour, 2, '0'); break;
      case 'M': number(out, tm.tm_min, 2, '0'); break;
      case 'S': number(out, tm.tm_sec, 2, '0'); break;
      default: out.push_back(layout[i]);
    }
  }
  return out;
}

// A cursor over the text; every step fails the whole parse on a mismatch.
struct Scanner {
  std::string_view s;
  bool ok = true;

  void lit(char c) {
    if (ok && !s.empty() && s.front() == c) {
      s.remove_prefix(1);
    } else {
      ok = false;
    }
  }
  // Exactly n digits; with leadingSpace the first may be a blank instead.
  int digits(std::size_t n, bool leadingSpace = false) {
    // Once ok is false every step does nothing. Short input fails before any digit is read. With
    // leadingSpace, " 6" skips the blank and gives 6, while "6 " fails on its second character.
    if (!ok || s.size() < n) return ok = false, 0;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s[i];
      if (c == ' ' && leadingSpace && i == 0) continue;
      if (c < '0' || c > '9') return ok = false, 0;
      v = v * 10 + (c - '0');
    }
    s.remove_prefix(n);
    return v;
  }
  // None of the name sets holds a name that is a prefix of another.
  template <std::size_t N>
  int oneOf(const std::array<std::string_view, N>& names) {
    // Takes the first name the text starts with. The index doubles as the field value, e.g. "Nov"
    // gives 10.
    for (std::size_t i = 0; i < N && ok; ++i) {
      if (s.starts_with(names[i])) {
        s.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return 0;
  }
};

std::optional<std::time_t> parse(std::string_view layout, std::string_view text) {
  Scanner sc{text};
  std::tm tm{};
  for (std::size_t i = 0; i < layout.size() && sc.ok; ++i) {
    if (layout[i] != '%' || i + 1 == layout.size()) {
      sc.lit(layout[i]);
      continue;
    }
    switch (layout[++i]) {
      case 'a': sc.oneOf(kDays); break;  // the day name is not checked against the date
      case 'A': sc.oneOf(kLongDays); break;
      case 'b': tm.tm_mon = sc.oneOf(kMonths); break;
      case 'm': tm.tm_mon = sc.digits(2) - 1; break;
      case 'd': tm.tm_mday = sc.digits(2); break;
      case 'e': tm.tm_mday = sc.digits(2, true); break;
      case 'Y': tm.tm_year = sc.digits(4) - 1900; break;
      case 'y': {
        const int yy = sc.digits(2);
        // tm_year counts from 1900: "69".."99" give 1969..1999 and "00".."68" give 2000..2068, so
        // "94" gives 94 and "05" gives 105.
        tm.tm_year = yy >= 69 ? yy : yy + 100;
        break;
      }
      case 'H': tm.tm_hour = sc.digits(2); break;
      case 'M': tm.tm_min = sc.digits(2); break;
      case 'S': tm.tm_sec = sc.digits(2); break;
      default: sc.lit(layout[i]);
    }
  }
  // Text left over after the layout, such as a trailing blank, rejects the whole string.
  if (!sc.ok || !sc.s.empty()) return std::nullopt;
  // Only field ranges are checked, not the month's length, so 31 Feb passes here and reaches
  // timegm as given. A second of 60 admits a leap second.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  return timegm(&tm);
}

// One layout's text for the current second, kept per thread: callers ask for
// the time of the moment, many times a second.
class SecondCache {
 public:
  explicit SecondCache(std::string_view layout) : layout_(layout) {}
  // Formats only when the second changes. The returned view points into text_ and changes with the
  // next call for another second.
  std::string_view at(std::time_t secs) {
    if (secs != last_) {
      text_ = format(layout_, secs);
      last_ = secs;
    }
    return text_;
  }

 private:
  std::string_view layout_;
  std::time_t last_ = -1;
  std::string text_;
};

struct Split {
  std::time_t secs;
  long nanos;
};

Split split(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long s = ns / 1000000000;
  long long r = ns % 1000000000;
  if (r < 0) {
    r += 1000000000;
    --s;
  }
  return {static_cast<std::time_t>(s), static_cast<long>(r)};
}

// Each caller copies the view at once, before another call on this thread can replace the cached
// text.
std::string_view rfc3339Whole(std::time_t secs) {
  thread_local SecondCache cache(kRfc3339);
  return cache.at(secs);
}

}  // namespace

std::string rfc3339Seconds(std::chrono::system_clock::time_point t) {
  std::string out(rfc3339Whole(split(t).secs));
  out += 'Z';
  return out;
}

std::string rfc3339Fraction(std::chrono::system_clock::time_point t) {
  const Split s = split(t);
  std::string out(rfc3339Whole(s.secs));
  // Nine zero-padded digits with the trailing zeros dropped: 500000000 ns prints ".500000000" and
  // keeps ".5". The loop ends because a non-zero value has a non-zero digit.
  if (s.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09ld", s.nanos);
    std::string_view f(frac);
    while (f.back() == '0') f.remove_suffix(1);
    out += f;
  }
  out += 'Z';
  return out;
}

std::string formatHttpDate(std::time_t t) { return format(kImfFixdate, t); }

std::string_view currentHttpDate() {
  thread_local SecondCache cache(kImfFixdate);
  return cache.at(std::time(nullptr));
}

// The first layout that matches wins. "Sunday, 06-Nov-94 08:49:37 GMT" fails IMF-fixdate, where
// "Sun" matches but the following "," meets "d", and then matches the RFC 850 layout.
std::optional<std::time_t> parseHttpDate(std::string_view text) {
  for (std::string_view layout : kHttpDateLayouts) {
    if (auto t = parse(layout, text)) return t;
  }
  return std::nullopt;
}

}  // namespace qav
