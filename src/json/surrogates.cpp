#include "json/surrogates.h"

namespace qav::json::detail {
namespace {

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

std::string_view patchLoneSurrogates(std::string_view text, std::size_t from, std::string& storage) {
  std::string_view t = text;
  bool inString = false;
  for (std::size_t i = from; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      inString = !inString;
      continue;
    }
    if (!inString || c != '\\') continue;
    const long u = unit(t, i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      const long low = unit(t, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // 11 here plus the loop's ++i passes both six-character escapes of the pair.
        i += 11;  // a valid pair
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (storage.empty()) {
        storage.assign(text);
        t = storage;
      }
      // Only the four hex digits change, so the length and every later offset stay the same.
      storage.replace(i + 2, 4, "fffd");
      i += 5;
      continue;
    }
    // Skipping the escaped character keeps an escaped quote, as in \", from flipping `inString`.
    ++i;  // skip the escaped character
  }
  return t;
}

}  // namespace qav::json::detail
