/*
 * Cleans, joins and compares slash-separated paths as text only, never touching the file system.
 * relativeInside expects paths that cleanPath has already produced.
 */
#include "core/path.h"

#include <vector>

namespace qav {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t dotdots = 0;  // leading ".." kept in a relative path
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // dotdots counts the ".." kept at the front, so a later ".." never pops one: "a/../../b"
      // drops "a", keeps "..", and gives "../b". In a rooted path the extra ".." is dropped, so
      // "/../x" gives "/x".
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string s(dir);
  s.push_back('/');
  s.append(name);
  return cleanPath(s);
}

std::optional<std::string> relativeInside(std::string_view base, std::string_view target) {
  if (target == base) return std::string(".");
  if (base == "/") {
    if (target.size() > 1 && target.front() == '/') return std::string(target.substr(1));
    return std::nullopt;
  }
  // The "/" after the prefix keeps "/ab" from counting as inside "/a". Base "/" is handled above
  // because it already ends in the slash.
  if (target.size() > base.size() && target.substr(0, base.size()) == base &&
      target[base.size()] == '/') {
    return std::string(target.substr(base.size() + 1));
  }
  return std::nullopt;
}

}  // namespace qav
