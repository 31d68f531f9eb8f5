/*
 * Turns a decoded request path into its clean form and builds the redirect target to it. Paths
 * that are already plain pass without building a copy.
 */
#include "http/request_path.h"

#include "core/path.h"
#include "core/url.h"

namespace qav::http {
namespace {

// A path without empty, "." or ".." segments is clean: the common case is
// told without building the cleaned copy.
bool plainPath(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  for (std::size_t i = 0; i < p.size();) {
    std::size_t j = p.find('/', i + 1);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view seg = p.substr(i + 1, j - i - 1);
    // An empty segment counts only before another slash, so a single trailing slash stays clean.
    // "/a/" passes, while "/a//" and "/a/./b" do not.
    if (seg == "." || seg == ".." || (seg.empty() && j < p.size())) return false;
    i = j;
  }
  return true;
}

}  // namespace

std::string cleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string base = p.front() == '/' ? std::string(p) : "/" + std::string(p);
  std::string np = cleanPath(base);
  // A trailing slash on the input is restored after cleaning, unless the result is "/" alone. For
  // example, "/a/./" gives "/a/".
  if (base.size() > 1 && base.back() == '/' && np != "/") np.push_back('/');
  return np;
}

std::optional<std::string> cleanPathRedirect(std::string_view path, std::string_view rawQuery) {
  if (plainPath(path)) return std::nullopt;
  const std::string clean = cleanRequestPath(path);
  // Comparing with the cleaned form keeps a path from being redirected to itself.
  if (clean == path) return std::nullopt;
  std::string location = encodePath(clean);
  if (!rawQuery.empty()) {
    location += '?';
    location += rawQuery;
  }
  return location;
}

}  // namespace qav::http
