// Small text rules shared across the code base.
#pragma once

#include <string_view>

namespace qav {

// Removes leading and trailing white space: ASCII blank, tab, line feed,
// carriage return, vertical tab, form feed, and the other Unicode white-space
// characters (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view s);

}  // namespace qav
