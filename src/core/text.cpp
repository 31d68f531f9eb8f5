/*
 * Trims white space over UTF-8 bytes without decoding them, and escapes text for HTML.
 * spaceAtFront recognises the encoding of one white-space character at the start. spaceAtBack
 * reuses it on the last one to three bytes. trimSpace strips repeatedly from both ends until
 * neither end holds a space.
 */
#include "core/text.h"

namespace qav {
namespace {

// Length of the white-space character at the start of s, 0 if none.
std::size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  // Bytes 9..13 are tab, line feed, vertical tab, form feed and carriage return.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2) {
    unsigned char d = static_cast<unsigned char>(s[1]);
    return (d == 0x85 || d == 0xA0) ? 2 : 0;
  }
  if (s.size() < 3) return 0;
  unsigned char d = static_cast<unsigned char>(s[1]), e = static_cast<unsigned char>(s[2]);
  if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;                  // U+1680
  // Third bytes up to 0x8A give U+2000..U+200A; 0xA8, 0xA9 and 0xAF give U+2028, U+2029 and
  // U+202F.
  if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
  if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;                  // U+205F
  if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;                  // U+3000
  return 0;
}

// Length of the white-space character at the end of s, 0 if none.
std::size_t spaceAtBack(std::string_view s) {
  // A tail counts only when it is exactly one whole space character. For "x" followed by C2 A0,
  // the one-byte tail fails and the two-byte tail gives 2.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (spaceAtFront(tail) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = spaceAtFront(s)) s.remove_prefix(n);
  while (std::size_t n = spaceAtBack(s)) s.remove_suffix(n);
  return s;
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace qav
