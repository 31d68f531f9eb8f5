/*
 * Holds the UTF-8 and text helpers that the reader and writer share. decodeRune is the one
 * validity check: validPrefix, toValidUtf8, equalFold and the quoting code all walk text with it.
 * Where it returns width 0, each caller treats that single byte as invalid and moves on by one.
 * Key matching uses foldRune through equalFold. Error messages use quote and quoteChar. The reader
 * uses findLoneSurrogate to find escapes it must replace before parsing.
 */
#include "json/text.h"

#include <cstdio>
#include <cstring>

namespace qav::json::detail {
namespace {

// Decides whether quoting copies a character as it is. The refused characters are ASCII and C1
// controls, the soft hyphen, zero-width and bidirectional format characters, private use, the byte
// order mark, interlinear annotation characters and U+FFFE/U+FFFF.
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

// %0*lx pads to `digits` hex digits, so v = 0x1b with digits 2 gives "\x1b". The 16-byte buffer
// holds a two-character prefix, eight digits and the terminator.
void appendHex(std::string& out, const char* prefix, unsigned long v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*lx", prefix, digits, v);
  out += buf;
}

// An invalid byte becomes \xNN and the scan moves on by one byte. The delimiter and backslash get
// a backslash. A printable character is copied as its original bytes. Anything else gets a named
// escape or a hex escape sized to the value.
void appendQuoted(std::string& out, std::string_view s, char delim) {
  out += delim;
  std::size_t i = 0;
  while (i < s.size()) {
    Rune r = decodeRune(s.substr(i));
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


int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at `i` (pointing at the backslash), or -1.
long unit(std::string_view t, std::size_t i) {
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  long u = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int d = hex(t[k]);
    if (d < 0) return -1;
    u = u * 16 + d;
  }
  return u;
}

}  // namespace

// Lead bytes C0, C1 and F5..FF match no branch, which rules out overlong two-byte forms and values
// past the range. `cont` checks bounds, so a sequence cut off by the end of `s` gets width 0. The
// 3-byte branch refuses overlong forms and surrogates. The 4-byte branch refuses values below
// 0x10000 and above 0x10FFFF, so F4 90 80 80 (0x110000) is invalid.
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

// ASCII bytes skip decodeRune. The scan stops at the first invalid byte, so the result is that
// byte's offset.
std::size_t validPrefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Rune r = decodeRune(s.substr(i));
    if (r.width == 0) break;
    i += r.width;
  }
  return i;
}

// For example, "\xE2\x82" becomes two U+FFFD. E2 lacks its second continuation byte, so it is
// replaced on its own, and then 82 cannot start any sequence.
std::string toValidUtf8(std::string_view s) {
  std::size_t i = validPrefix(s);
  if (i == s.size()) return std::string(s);
  std::string out(s.substr(0, i));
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

// Encodes by value range alone, with no check for surrogates or values above 0x10FFFF.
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

char32_t foldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 0x20 : r;
  // Latin-1: upper case U+00C0..U+00DE except the multiplication sign.
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 0x20;
  switch (r) {
    // Each special fold goes to the same representative as its ordinary letter, so KELVIN SIGN and
    // 'K' both give 'k'.
    case 0xB5: return 0x3BC;    // MICRO SIGN ~ mu
    case 0x178: return 0xFF;    // Y WITH DIAERESIS
    case 0x17F: return 's';     // LONG S
    case 0x212A: return 'k';    // KELVIN SIGN
    case 0x212B: return 0xE5;   // ANGSTROM SIGN
    case 0x1E9E: return 0xDF;   // CAPITAL SHARP S
    case 0x3C2: return 0x3C3;   // final sigma
    case 0x3D0: return 0x3B2;   // beta symbol
    case 0x3D1: return 0x3B8;   // theta symbol
    case 0x3D5: return 0x3C6;   // phi symbol
    case 0x3D6: return 0x3C0;   // pi symbol
    case 0x3F0: return 0x3BA;   // kappa symbol
    case 0x3F1: return 0x3C1;   // rho symbol
    case 0x3F5: return 0x3B5;   // lunate epsilon
    case 0x386: return 0x3AC;
    case 0x388: return 0x3AD;
    case 0x389: return 0x3AE;
    case 0x38A: return 0x3AF;
    case 0x38C: return 0x3CC;
    case 0x38E: return 0x3CD;
    case 0x38F: return 0x3CE;
    default: break;
  }
  // Latin Extended-A: pairs of upper (first) and lower case letters. U+0130
  // and U+0131 (dotted and dotless i) have no simple fold.
  if ((r >= 0x100 && r <= 0x12F) || (r >= 0x132 && r <= 0x137) || (r >= 0x14A && r <= 0x177))
    return r | 1;
  // In these ranges the upper case letter is odd, so 0x139 -> 0x13A.
  if ((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) return (r & 1) ? r + 1 : r;
  // Greek capitals U+0391..U+03A9 (U+03A2 is unassigned).
  if (r >= 0x391 && r <= 0x3A9 && r != 0x3A2) return r + 0x20;
  // Cyrillic.
  if (r >= 0x410 && r <= 0x42F) return r + 0x20;
  // This maps U+0400..U+040F to U+0450..U+045F, the lower case of the letters above the basic
  // Cyrillic block.
  if (r >= 0x400 && r <= 0x40F) return r + 0x50;
  if ((r >= 0x460 && r <= 0x481) || (r >= 0x48A && r <= 0x4BF) || (r >= 0x4D0 && r <= 0x52F))
    return r | 1;
  return r;
}

// Compares one character at a time, so the two sides may differ in byte length. "K" (1 byte)
// equals KELVIN SIGN (3 bytes). An invalid byte on either side gives false. The result is true
// only when both texts end together.
bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Rune ra = decodeRune(a.substr(i));
    Rune rb = decodeRune(b.substr(j));
    if (ra.width == 0 || rb.width == 0) return false;
    if (ra.value != rb.value && foldRune(ra.value) != foldRune(rb.value)) return false;
    i += ra.width;
    j += rb.width;
  }
  return i == a.size() && j == b.size();
}


std::string quote(std::string_view s) {
  std::string out;
  appendQuoted(out, s, '"');
  return out;
}

// Only the first character is quoted. If its lead byte is invalid, that one byte is quoted and
// shows as \xNN.
std::string quoteChar(std::string_view rest) {
  if (rest.empty()) return "''";
  Rune r = decodeRune(rest);
  std::string out;
  appendQuoted(out, rest.substr(0, r.width == 0 ? 1 : r.width), '\'');
  return out;
}

std::size_t findLoneSurrogate(std::string_view t, std::size_t from) {
  // Backslashes occur only inside strings (anywhere else the parser stops
  // first), so pairing each with the character after it finds every escape.
  std::size_t i = from;
  while (i < t.size()) {
    // memchr jumps from one backslash to the next.
    const void* hit = std::memchr(t.data() + i, '\\', t.size() - i);
    if (hit == nullptr) return std::string_view::npos;
    i = static_cast<const char*>(hit) - t.data();
    const long u = unit(t, i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      const long low = unit(t, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;  // a valid pair
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) return i;
    i += 2;  // the escaped character
  }
  return std::string_view::npos;
}

}  // namespace qav::json::detail
