// Lexical path rules shared by start-up, the allowlist and the gateway.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qav {

// Shortest lexically equivalent path: repeated "/" and "." elements vanish,
// ".." eats the element before it (and stays at "/" when rooted), a trailing
// "/" is dropped; the empty path becomes ".".
std::string cleanPath(std::string_view path);

// dir joined with name by one "/" and cleaned.
std::string joinPath(std::string_view dir, std::string_view name);

// For two cleaned absolute paths: the path of target relative to base when
// target lies at or below base ("." for base itself), nothing otherwise.
std::optional<std::string> relativeInside(std::string_view base, std::string_view target);

}  // namespace qav
