// UTF-8 decoding as both the reader and the writer see it: a byte that does
// not start a valid, shortest-form sequence of a scalar value is invalid on
// its own and stands for U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qav::json::detail {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Rune {
  char32_t value;
  std::size_t width;  // 0 when the byte at the start is invalid
};

// Decodes the sequence at the start of `s` (which must not be empty).
Rune decodeRune(std::string_view s);

// Copies `s`, replacing each invalid byte by U+FFFD.
std::string toValidUtf8(std::string_view s);

void appendRune(std::string& out, char32_t r);

}  // namespace qav::json::detail
