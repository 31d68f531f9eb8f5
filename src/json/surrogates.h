// Boost.JSON refuses a \u escape of a lone UTF-16 surrogate, which the JSON
// grammar allows and which reads as U+FFFD. Rewriting such escapes to
// \ufffd before parsing keeps every offset, so raw texts can still be cut
// from the original input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qav::json::detail {

// Returns `text` itself, or a copy in `storage` with each lone surrogate
// escape after `from` rewritten. `from` must lie outside any string.
std::string_view patchLoneSurrogates(std::string_view text, std::size_t from, std::string& storage);

}  // namespace qav::json::detail
