// Letter-case-insensitive key comparison (simple case folding).
#pragma once

#include <string_view>

namespace qav::json::detail {

// Folds one character to the representative of its case class. Covers ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic, plus the special folds that
// meet them (KELVIN SIGN, ANGSTROM SIGN, LONG S, MICRO SIGN, final sigma).
char32_t foldRune(char32_t r);

// True when `a` and `b` are equal under simple case folding. Both must be
// valid UTF-8.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace qav::json::detail
