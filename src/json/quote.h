// Quoting of texts inside error messages, in the manner of Go's %q: double
// quotes, backslash escapes for quotes, backslashes and non-printable
// characters.
#pragma once

#include <string>
#include <string_view>

namespace qav::json::detail {

std::string quote(std::string_view s);

// One character between single quotes, as in "invalid character 'x'".
std::string quoteChar(std::string_view rest);

}  // namespace qav::json::detail
