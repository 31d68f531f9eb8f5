// Dates: the HTTP forms read and written from one table, RFC 3339 stamps.
#include <gtest/gtest.h>

#include "core/dates.h"

namespace qav {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Each row is one instant in the three HTTP date forms; formatHttpDate writes only the first form,
// but all three must parse back to the same instant.
TEST(HttpDate, EveryFormReadsToTheInstantItWasWrittenFrom) {
  struct Row {
    std::time_t t;
    const char* imf;
    const char* rfc850;
    const char* asctime;
  } rows[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT", "Thursday, 01-Jan-70 00:00:00 GMT",
       "Thu Jan  1 00:00:00 1970"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
       "Sun Nov  6 08:49:37 1994"},
      {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT", "Thursday, 29-Feb-24 23:59:59 GMT",
       "Thu Feb 29 23:59:59 2024"},
      {3124137600, "Mon, 31 Dec 2068 00:00:00 GMT", "Monday, 31-Dec-68 00:00:00 GMT",
       "Mon Dec 31 00:00:00 2068"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.imf);
    EXPECT_EQ(formatHttpDate(r.t), r.imf);
    EXPECT_EQ(parseHttpDate(r.imf), r.t);
    EXPECT_EQ(parseHttpDate(r.rfc850), r.t);
    EXPECT_EQ(parseHttpDate(r.asctime), r.t);
  }
  // Two-digit years from 69 on are of the 1900s.
  EXPECT_EQ(parseHttpDate("Wednesday, 31-Dec-69 23:59:59 GMT"), -1);
}

TEST(HttpDate, MalformedTextIsNoDate) {
  // Rejected text includes a zone other than GMT, surrounding whitespace or CRLF, single-digit
  // days or hours, a lowercase month, a year of the wrong width for its form, out-of-range fields,
  // and a short weekday in the RFC 850 form.
  for (const char* bad : {
           "",
           "Sun, 06 Nov 1994 08:49:37 UTC",
           "Sun, 06 Nov 1994 08:49:37 GMT ",
           " Sun, 06 Nov 1994 08:49:37 GMT",
           "Sun, 6 Nov 1994 08:49:37 GMT",
           "Sun, 06 nov 1994 08:49:37 GMT",
           "Sun, 06 Nov 94 08:49:37 GMT",
           "Sun, 32 Nov 1994 08:49:37 GMT",
           "Sun, 00 Nov 1994 08:49:37 GMT",
           "Sun, 06 Nov 1994 24:00:00 GMT",
           "Sun, 06 Nov 1994 08:60:00 GMT",
           "Sun, 06 Nov 1994 08:49:61 GMT",
           "Sun, 06 Nov 1994 8:49:37 GMT",
           "Sunday, 06-Nov-1994 08:49:37 GMT",
           "Sun, 06-Nov-94 08:49:37 GMT",
           "Sun Nov 6 08:49:37 1994",
           "Sun Nov  6 08:49:37 94",
           "Sun, 06 Nov 1994 08:49:37 GMT\r\n",
       }) {
    EXPECT_FALSE(parseHttpDate(bad)) << '"' << bad << '"';
  }
}

TEST(HttpDate, CurrentDateIsTheFormattedNow) {
  // Two clock reads around the call bracket the instant that currentHttpDate must have used.
  const std::time_t before = std::time(nullptr);
  const std::string now(currentHttpDate());
  const std::time_t after = std::time(nullptr);
  auto t = parseHttpDate(now);
  ASSERT_TRUE(t) << now;
  EXPECT_GE(*t, before);
  EXPECT_LE(*t, after);
  // Formatting the parsed instant again must give back the exact text.
  EXPECT_EQ(now, formatHttpDate(*t));
}

// rfc3339Seconds drops any fraction, while rfc3339Fraction trims trailing zeros and omits the
// point when the fraction is zero.
TEST(Rfc3339, SecondsAndFractions) {
  const system_clock::time_point epoch{};
  struct Row {
    nanoseconds since;
    const char* whole;
    const char* fraction;
  } rows[] = {
      {seconds(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {seconds(1738310709), "2025-01-31T08:05:09Z", "2025-01-31T08:05:09Z"},
      {seconds(1738310709) + nanoseconds(500000000), "2025-01-31T08:05:09Z",
       "2025-01-31T08:05:09.5Z"},
      {seconds(1738310709) + nanoseconds(1), "2025-01-31T08:05:09Z",
       "2025-01-31T08:05:09.000000001Z"},
      {seconds(1738310709) + nanoseconds(123456780), "2025-01-31T08:05:09Z",
       "2025-01-31T08:05:09.12345678Z"},
      {nanoseconds(-1), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999999999Z"},
      {seconds(1738310710), "2025-01-31T08:05:10Z", "2025-01-31T08:05:10Z"},
  };
  for (const auto& r : rows) {
    const auto t = epoch + std::chrono::duration_cast<system_clock::duration>(r.since);
    EXPECT_EQ(rfc3339Seconds(t), r.whole);
    EXPECT_EQ(rfc3339Fraction(t), r.fraction);
  }
}

}  // namespace
}  // namespace qav
