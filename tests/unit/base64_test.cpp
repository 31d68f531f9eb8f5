/*
 * Checks base64Encode and base64Decode on the standard alphabet with "=" padding: decoding skips
 * CR and LF anywhere and reports the offset of the first bad byte. It then checks that
 * encodeContent accepts exactly kMaxWriteBytes decoded bytes and rejects one more.
 */
#include <gtest/gtest.h>

#include "tools/base64.h"
#include "tools/file_tools.h"

namespace qav {
namespace {

TEST(Base64, EncodesWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"},
      {std::string("\0\xff\xfe", 3), "AP/+"}, {"ABCD", "QUJDRA=="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64Encode(bytes), text);
}

TEST(Base64, DecodesSkippingLineBreaks) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJDRA==", "ABCD"},
      {"AP/+", std::string("\0\xff\xfe", 3)},
      {"QU\r\nJD\n", "ABC"},
      {"\n\rQUJD", "ABC"},
      {"Q\nQ\n=\r\n=\n", "A"},
      {"QUJD\r\nQUJD\r\n", "ABCABC"},
      {"QUI=\n", "AB"},
      {"QR==", "A"},  // unused low bits are not checked
      {"\n", ""},
  };
  for (const auto& [text, bytes] : cases) {
    auto r = base64Decode(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.message();
    EXPECT_EQ(*r, bytes) << text;
  }
}

// A truncated group can be reported at its start ("QUJDQ" gives 4), and a padding group cut short
// at the input length including skipped line breaks ("QQ=\n\n" gives 5).
TEST(Base64, ReportsTheOffendingOffset) {
  const std::pair<std::string, int> cases[] = {
      {"!", 0},         {"QUJD!", 4},     {"QU JD", 2},      {"Q", 0},
      {"QU", 0},        {"QUJ", 0},       {"QUJDQ", 4},      {"QU\nJ", 1},
      {"Q===", 1},      {"=QQQ", 0},      {"QQ=", 3},        {"QQ=A", 2},
      {"QQ==QQ==", 4},  {"QUI=x", 4},     {"QUI==", 4},      {"QUJD====", 4},
      {"QQ=\n\n", 5},   {"QQ==\nx", 5},
  };
  for (const auto& [text, offset] : cases) {
    auto r = base64Decode(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.message(), "illegal base64 data at input byte " + std::to_string(offset)) << text;
  }
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Dropping 0 to 4 bytes gives sizes 256 down to 252, whose remainders modulo 3 are 1, 0, 2, 1
  // and 0, so every padding case is decoded.
  for (std::size_t n = 0; n <= 4; ++n) {
    std::string bytes = all.substr(0, all.size() - n);
    auto r = base64Decode(base64Encode(bytes));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, bytes);
  }
}

// Every length up to a few steps of the wide loop, against the plain
// definition: six bits at a time, "=" for the missing ones.
TEST(Base64, EncodesEveryLengthLikeThePlainDefinition) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  // i * 97 + 13 truncated to char spreads the 40 bytes across the byte range.
  for (int i = 0; i < 40; ++i) bytes += static_cast<char>(i * 97 + 13);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    std::string want;
    for (std::size_t i = 0; i < n; i += 3) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 3; ++k)
        v = v << 8 | (i + k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
      // r remaining bytes (1, 2 or 3) give r + 1 alphabet characters; for example, n - i = 1 gives
      // 2 characters followed by "==".
      const std::size_t chars = std::min<std::size_t>(n - i, 3) + 1;
      // Shifting the 24-bit group right by 18, 12, 6 and 0 and masking with 63 picks its four
      // six-bit digits from the top down.
      for (std::size_t k = 0; k < 4; ++k) want += k < chars ? kAlphabet[v >> (18 - 6 * k) & 63] : '=';
    }
    EXPECT_EQ(base64Encode(bytes.substr(0, n)), want) << n;
  }
}

TEST(EncodeContent, WriteLimitAtItsEdge) {
  auto exact = encodeContent(base64Encode(std::string(kMaxWriteBytes, 'x')));
  ASSERT_TRUE(exact.ok()) << exact.message();
  EXPECT_EQ(exact->size(), kMaxWriteBytes);
  auto over = encodeContent(base64Encode(std::string(kMaxWriteBytes + 1, 'x')));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.message(), "file write limited to 1 MiB");
  // Decode errors pass through encodeContent unchanged, naming the offset of '!'.
  EXPECT_EQ(encodeContent("Q!").message(), "illegal base64 data at input byte 1");
}

}  // namespace
}  // namespace qav
