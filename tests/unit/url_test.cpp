// URLs: the guarded parse and the three percent-encodings.
#include <gtest/gtest.h>

#include <cctype>

#include "core/url.h"

namespace qav {
namespace {

// parseUrl accepts only absolute URLs, while parseUrlReference also takes relative references. In
// both, a port must be empty or decimal digits, and a blank in the host is refused.
TEST(Url, ParseRefusesWhatBoostUrlWronglyAccepts) {
  struct Row {
    const char* text;
    bool absolute, reference;
  } rows[] = {
      {"http://host", true, true},
      {"http://host:8080/", true, true},
      {"http://host:", true, true},  // an empty port is allowed by RFC 3986
      {"http://[::1]:80", true, true},
      {"//host:80/x", false, true},
      {"/x", false, true},
      {"http://host:abc", false, false},
      {"http://host:8a", false, false},
      {"http://host:-1", false, false},
      {"//host:abc", false, false},
      {"http://ho st", false, false},
      {"mailto:a@b", true, true},  // no authority: the path may be rootless
  };
  for (const auto& r : rows) {
    EXPECT_EQ(parseUrl(r.text).has_value(), r.absolute) << r.text;
    EXPECT_EQ(parseUrlReference(r.text).has_value(), r.reference) << r.text;
  }
  // The scheme's case does not reach encoded_host_and_port, which keeps the host as written.
  auto u = parseUrl("HTTP://Host:8080");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->encoded_host_and_port(), "Host:8080");
}

// Each encoder, byte by byte: what stays literal, and %XX in upper-case hex
// for the rest.
TEST(Url, EncodersKeepTheirCharacterSetsAndHexTheRest) {
  // The test builds its own model of the character sets: unreserved, plus sub-delims, ":", "@" and
  // "/" for paths.
  const std::string_view subDelims = "!$&'()*+,;=";
  auto unreserved = [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  };
  auto pathChar = [&](unsigned char c) {
    return unreserved(c) || subDelims.find(static_cast<char>(c)) != std::string_view::npos ||
           c == ':' || c == '@' || c == '/';
  };
  auto hex = [](unsigned char c) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    return std::string(buf);
  };
  // Every byte value is checked. encodeRelativePath differs from encodePath only in hex-encoding
  // ":". Form encoding keeps unreserved bytes and turns a space into "+".
  for (int i = 0; i < 256; ++i) {
    const auto c = static_cast<unsigned char>(i);
    const std::string in(1, static_cast<char>(c));
    SCOPED_TRACE(i);
    EXPECT_EQ(encodePath(in), pathChar(c) ? in : hex(c));
    EXPECT_EQ(encodeRelativePath(in), pathChar(c) && c != ':' ? in : hex(c));
    EXPECT_EQ(formEncode(in), unreserved(c) ? in : c == ' ' ? "+" : hex(c));
  }
  // "?", "#" and "%" are always hex-encoded in paths, and each byte of a multi-byte character is
  // encoded separately.
  EXPECT_EQ(encodePath("/a b/ü:1@x?y#z%"), "/a%20b/%C3%BC:1@x%3Fy%23z%25");
  EXPECT_EQ(encodeRelativePath("c:d e/"), "c%3Ad%20e/");
  EXPECT_EQ(formEncode("a b&c"), "a+b%26c");
}

}  // namespace
}  // namespace qav
