// Request paths as the routing layer sees them: a path not in clean form
// (empty, "." or ".." segments) is sent to its cleaned form before any
// handler runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qav::http {

// The cleaned form of a decoded request path, keeping a trailing slash:
// "//a/./b/" gives "/a/b/", "" gives "/".
std::string cleanRequestPath(std::string_view path);

// The Location of the 307 that sends a request to the clean form of its
// path: the cleaned path percent-encoded, then "?" and the raw query when
// there is one. Nothing when the path is clean already.
std::optional<std::string> cleanPathRedirect(std::string_view path, std::string_view rawQuery);

}  // namespace qav::http
