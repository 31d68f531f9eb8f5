// Text rules the reader and the writer share: UTF-8 as both see it (a byte
// that does not start a valid, shortest-form sequence of a scalar value is
// invalid on its own and stands for U+FFFD), simple case folding of keys,
// quoting of texts inside error messages, and lone surrogate escapes.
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

// The length of the longest prefix of `s` that is valid UTF-8.
std::size_t validPrefix(std::string_view s);

// Copies `s`, replacing each invalid byte by U+FFFD.
std::string toValidUtf8(std::string_view s);

void appendRune(std::string& out, char32_t r);

// Folds one character to the representative of its case class. Covers ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic, plus the special folds that
// meet them (KELVIN SIGN, ANGSTROM SIGN, LONG S, MICRO SIGN, final sigma).
char32_t foldRune(char32_t r);

// True when `a` and `b` are equal under simple case folding. Both must be
// valid UTF-8.
bool equalFold(std::string_view a, std::string_view b);

// Quoting in the manner of Go's %q: double quotes, backslash escapes for
// quotes, backslashes and non-printable characters.
std::string quote(std::string_view s);

// One character between single quotes, as in "invalid character 'x'".
std::string quoteChar(std::string_view rest);

// Boost.JSON refuses a \u escape of a lone UTF-16 surrogate, which the JSON
// grammar allows and which reads as U+FFFD. The reader feeds "\ufffd" in its
// place (the same length, so offsets hold). Returns the offset of the next
// such escape's backslash at or after `from`, or npos. `from` must lie
// outside a string or at the start of an escape inside one.
std::size_t findLoneSurrogate(std::string_view text, std::size_t from);

}  // namespace qav::json::detail
