#include "tools/container_id.h"

#include <regex>
#include <string>

namespace qav {

namespace {
// Compiled once at program start. regex_match must cover the whole value, and
// ECMAScript "$" matches only at its very end.
const std::regex kContainerId("^[a-zA-Z0-9][a-zA-Z0-9_.-]{0,127}$");
}  // namespace

bool validContainerId(std::string_view id) {
  return std::regex_match(id.begin(), id.end(), kContainerId);
}

}  // namespace qav
