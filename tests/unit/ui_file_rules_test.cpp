// Pure rules of the UI file service: ranges, dates, preconditions, types.
#include <gtest/gtest.h>

#include "core/dates.h"
#include "gateway/byte_range.h"
#include "gateway/content_type.h"
#include "gateway/preconditions.h"

namespace qav::gateway {
namespace {

TEST(ByteRange, Decisions) {
  using K = RangeDecision;
  // start and length are checked only for partial rows. Whole means the header is ignored and the
  // full file is sent.
  struct Row {
    const char* header;
    std::uint64_t size;
    K::Kind kind;
    std::uint64_t start, length;
  } rows[] = {
      {"", 100, K::whole, 0, 0},
      {"bytes=0-9", 100, K::partial, 0, 10},
      {"bytes=90-", 100, K::partial, 90, 10},
      {"bytes=-5", 100, K::partial, 95, 5},
      {"bytes=-500", 100, K::partial, 0, 100},
      {"bytes=50-500", 100, K::partial, 50, 50},
      {"bytes= 1-2 ", 100, K::partial, 1, 2},
      {"bytes=100-", 100, K::unsatisfiable, 0, 0},
      {"bytes=-0", 100, K::unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::whole, 0, 0},
      {"bytes=0-9,20-29", 100, K::whole, 0, 0},
      {"bytes=abc,", 100, K::whole, 0, 0},
      {"items=0-9", 100, K::whole, 0, 0},
      {"bytes=9-0", 100, K::invalid, 0, 0},
      {"bytes=x-1", 100, K::invalid, 0, 0},
      {"bytes=5", 100, K::invalid, 0, 0},
      {"bytes=--5", 100, K::invalid, 0, 0},
      {"bytes=+1-2", 100, K::invalid, 0, 0},
  };
  for (const auto& r : rows) {
    RangeDecision d = decideRange(r.header, r.size);
    EXPECT_EQ(d.kind, r.kind) << r.header;
    if (r.kind == K::partial) {
      EXPECT_EQ(d.start, r.start) << r.header;
      EXPECT_EQ(d.length, r.length) << r.header;
    }
  }
  // The end is inclusive: start 0 with length 10 prints "0-9".
  EXPECT_EQ(contentRange(decideRange("bytes=0-9", 100), 100), "bytes 0-9/100");
}

TEST(HttpDate, FormatsAndReadsAllThreeForms) {
  const std::time_t t = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  // The three forms read are the fixed form, the form with the full day name and two-digit year,
  // and the asctime form with a space-padded day.
  EXPECT_EQ(formatHttpDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), t);
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), t);
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), t);
  // Refused: another zone name, a one-digit day, a trailing blank, free text and day 32.
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 08:49:37 GMT ", "yesterday", "Sun, 32 Nov 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(parseHttpDate(bad)) << bad;
  }
}

TEST(Preconditions, Rfc9110Order) {
  const std::time_t mod = 784111777;
  // The three times are one second apart, so the rows test comparisons at whole-second precision.
  const std::string at = formatHttpDate(mod), before = formatHttpDate(mod - 1),
                    later = formatHttpDate(mod + 1);
  using P = Preconditions;
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, std::string>> headers;
    P::Outcome outcome;
    bool rangeKept;
  } rows[] = {
      {"none", {{"Range", "bytes=0-1"}}, P::proceed, true},
      {"If-Match with a tag never matches", {{"If-Match", "\"abc\""}}, P::failed, false},
      {"If-Match star", {{"If-Match", "*"}, {"If-Unmodified-Since", before}}, P::proceed, false},
      {"If-Unmodified-Since before", {{"If-Unmodified-Since", before}}, P::failed, false},
      {"If-Unmodified-Since at", {{"If-Unmodified-Since", at}}, P::proceed, false},
      {"If-Unmodified-Since unparsable", {{"If-Unmodified-Since", "soon"}}, P::proceed, false},
      {"If-None-Match star", {{"If-None-Match", "*"}}, P::notModified, false},
      {"If-None-Match tag wins over IMS", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", later}},
       P::proceed, false},
      {"If-Modified-Since at", {{"If-Modified-Since", at}}, P::notModified, false},
      {"If-Modified-Since before", {{"If-Modified-Since", before}}, P::proceed, false},
      {"If-Range date equal", {{"Range", "bytes=0-1"}, {"If-Range", at}}, P::proceed, true},
      {"If-Range date other", {{"Range", "bytes=0-1"}, {"If-Range", later}}, P::proceed, false},
      {"If-Range tag", {{"Range", "bytes=0-1"}, {"If-Range", "\"t\""}}, P::proceed, false},
  };
  for (const auto& r : rows) {
    http::Fields h;
    for (const auto& [k, v] : r.headers) h.insert(k, v);
    Preconditions p = checkPreconditions("GET", h, mod);
    EXPECT_EQ(p.outcome, r.outcome) << r.name;
    if (r.outcome == P::proceed) {
      EXPECT_EQ(!p.range.empty(), r.rangeKept) << r.name;
    }
  }
  // A time of 0 (unknown) disables the date conditions.
  http::Fields ims;
  ims.insert("If-Modified-Since", at);
  EXPECT_EQ(checkPreconditions("GET", ims, 0).outcome, P::proceed);
  // With a known time equal to the header's date, a HEAD request is not modified since.
  EXPECT_TRUE(notModifiedSince("HEAD", ims, mod));
}

TEST(ContentType, ExtensionThenSniffing) {
  // Extensions match without regard to case. An unknown extension or none gives an empty type,
  // which leaves the choice to sniffing.
  EXPECT_EQ(typeByExtension("assets/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(typeByExtension("APP.MJS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(typeByExtension("a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(typeByExtension("font.woff2"), "font/woff2");
  EXPECT_EQ(typeByExtension("x.wasm"), "application/wasm");
  EXPECT_EQ(typeByExtension("x.unknownext"), "");
  EXPECT_EQ(typeByExtension("Makefile"), "");

  // Sniffing skips leading blanks before an HTML marker. Empty input is plain text, and control
  // bytes make it octet-stream.
  EXPECT_EQ(sniffContentType("  <!doctype html><p>"), "text/html; charset=utf-8");
  EXPECT_EQ(sniffContentType("<p>x"), "text/html; charset=utf-8");
  EXPECT_EQ(sniffContentType("<pre>x"), "text/plain; charset=utf-8");  // "<p" needs a blank or ">"
  EXPECT_EQ(sniffContentType("\x89PNG\r\n\x1A\n...."), "image/png");
  EXPECT_EQ(sniffContentType("%PDF-1.7"), "application/pdf");
  EXPECT_EQ(sniffContentType("GIF89a.."), "image/gif");
  EXPECT_EQ(sniffContentType("\xFF\xD8\xFF\xE0"), "image/jpeg");
  EXPECT_EQ(sniffContentType("hello\n"), "text/plain; charset=utf-8");
  EXPECT_EQ(sniffContentType(""), "text/plain; charset=utf-8");
  EXPECT_EQ(sniffContentType(std::string_view("\x00\x01\x02", 3)), "application/octet-stream");
}

}  // namespace
}  // namespace qav::gateway
