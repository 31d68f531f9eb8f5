// Small text rules: trimming, digits, HTML escaping.
#include <gtest/gtest.h>

#include "core/text.h"

namespace qav {
namespace {

// Multi-byte UTF-8 white space is removed, while an incomplete trailing sequence is left as it is.
TEST(Text, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
  std::pair<std::string_view, std::string_view> rows[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0" "a" "\xC2\x85", "a"},          // U+00A0, U+0085
      {"\xE3\x80\x80" "a" "\xE2\x80\xA8", "a"},  // U+3000, U+2028
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // U+200B is not white space
      {"a\xC2", "a\xC2"},                        // a cut sequence stays
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(trimSpace(in), out) << in;
}

// Only blanks and tabs count here, so newlines and carriage returns at the ends survive.
TEST(Text, TrimOwsRemovesBlanksAndTabsOnly) {
  std::pair<std::string_view, std::string_view> rows[] = {
      {"", ""}, {" \t ", ""}, {"\t1-2 ", "1-2"}, {" a b ", "a b"}, {"\na\r", "\na\r"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(trimOws(in), out) << in;
}

// The empty string counts as all digits. Only ASCII 0 to 9 pass: signs, blanks and other scripts'
// digits fail.
TEST(Text, AllDigits) {
  std::pair<std::string_view, bool> rows[] = {
      {"", true}, {"0", true}, {"0123456789", true}, {"8a", false},
      {"-1", false}, {"+1", false}, {" 1", false}, {"\xD9\xA1", false},  // Arabic-Indic one
  };
  for (const auto& [in, all] : rows) EXPECT_EQ(allDigits(in), all) << in;
}

// Quotes become numeric entities and <, > and & named ones. Existing entities are escaped again,
// and non-ASCII text passes through.
TEST(Text, HtmlEscapeCoversContentAndQuotedAttributes) {
  std::pair<std::string_view, std::string_view> rows[] = {
      {"", ""},
      {"plain/ä", "plain/ä"},
      {"<a href=\"x\">", "&lt;a href=&#34;x&#34;&gt;"},
      {"it's & that", "it&#39;s &amp; that"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(htmlEscape(in), out) << in;
}

}  // namespace
}  // namespace qav
