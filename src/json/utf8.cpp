/*
 * Decodes, repairs and encodes UTF-8. decodeRune accepts only shortest-form sequences of scalar
 * values and returns width 0 for an invalid lead byte. toValidUtf8 walks its input with
 * decodeRune: it copies valid sequences and puts U+FFFD in place of each invalid byte. appendRune
 * turns a code point back into one to four bytes.
 */
#include "json/utf8.h"

namespace qav::json::detail {

Rune decodeRune(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {0, 0};
    return {char32_t(((b0 & 0x1F) << 6) | (p[1] & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return {0, 0};
    char32_t r = ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return {0, 0};
    return {r, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {0, 0};
    char32_t r = ((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return {0, 0};
    return {r, 4};
  }
  return {0, 0};
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  // This reserve is only a starting size: each invalid byte grows to three bytes, so the output
  // can be longer than `s`.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    Rune r = decodeRune(s.substr(i));
    if (r.width == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(s.data() + i, r.width);
      i += r.width;
    }
  }
  return out;
}

// For example, U+00E9 falls in the two-byte range and becomes C3 A9.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

}  // namespace qav::json::detail
