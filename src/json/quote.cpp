/*
 * Renders text for error messages: each UTF-8 character is copied as it stands when printable and
 * otherwise becomes a backslash escape; quote() wraps a whole text in double quotes, quoteChar()
 * only its first character in single quotes.
 */
#include "json/quote.h"

#include <cstdio>

#include "json/utf8.h"

namespace qav::json::detail {
namespace {

// Controls, zero-width and bidirectional format marks, U+FEFF, U+FFFE, U+FFFF and the private-use
// ranges count as not printable.
bool printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r <= 0x9F || r == 0xAD) return false;  // C1 controls, soft hyphen
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x2028 && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F))
    return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) || r == 0xFFFE || r == 0xFFFF) return false;
  if (r >= 0xF0000) return false;  // supplementary private use
  return true;
}

void appendHex(std::string& out, const char* prefix, unsigned long v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*lx", prefix, digits, v);
  out += buf;
}

void appendQuoted(std::string& out, std::string_view s, char delim) {
  out += delim;
  std::size_t i = 0;
  while (i < s.size()) {
    Rune r = decodeRune(s.substr(i));
    // A byte that starts no valid character shows as \x and two hex digits, and the walk moves on
    // one byte, so a lone 0xFF becomes \xff.
    if (r.width == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    const char32_t c = r.value;
    if (c == char32_t(delim) || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (printable(c)) {
      out.append(s.data() + i, r.width);
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x80) appendHex(out, "\\x", c, 2);
          else if (c < 0x10000) appendHex(out, "\\u", c, 4);
          else appendHex(out, "\\U", c, 8);
      }
    }
    i += r.width;
  }
  out += delim;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  appendQuoted(out, s, '"');
  return out;
}

std::string quoteChar(std::string_view rest) {
  if (rest.empty()) return "''";
  Rune r = decodeRune(rest);
  std::string out;
  // One byte is quoted when the text does not start with a valid character.
  appendQuoted(out, rest.substr(0, r.width == 0 ? 1 : r.width), '\'');
  return out;
}

}  // namespace qav::json::detail
