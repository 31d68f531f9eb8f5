// Small text rules shared across the code base.
#pragma once

#include <string>
#include <string_view>

namespace qav {

// Removes leading and trailing white space: ASCII blank, tab, line feed,
// carriage return, vertical tab, form feed, and the other Unicode white-space
// characters (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view s);

// Removes leading and trailing blanks and tabs only: HTTP's optional white
// space around header values and list members.
std::string_view trimOws(std::string_view s);

// True when every byte is an ASCII digit; true for "" as well.
bool allDigits(std::string_view s);

// The text with "&", "<", ">", '"' and "'" written as character references,
// safe in HTML content and in quoted attribute values.
std::string htmlEscape(std::string_view s);

}  // namespace qav
