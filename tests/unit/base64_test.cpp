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
  for (std::size_t n = 0; n <= 4; ++n) {
    std::string bytes = all.substr(0, all.size() - n);
    auto r = base64Decode(base64Encode(bytes));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, bytes);
  }
}

TEST(EncodeContent, WriteLimitAtItsEdge) {
  auto exact = encodeContent(base64Encode(std::string(kMaxWriteBytes, 'x')));
  ASSERT_TRUE(exact.ok()) << exact.message();
  EXPECT_EQ(exact->size(), kMaxWriteBytes);
  auto over = encodeContent(base64Encode(std::string(kMaxWriteBytes + 1, 'x')));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.message(), "file write limited to 1 MiB");
  EXPECT_EQ(encodeContent("Q!").message(), "illegal base64 data at input byte 1");
}

}  // namespace
}  // namespace qav
