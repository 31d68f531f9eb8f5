// The container-id rule of the Docker actions.
#pragma once

#include <string_view>

namespace qav {

// One ASCII letter or digit, then up to 127 letters, digits, "_", "." or "-";
// nothing else, not even a trailing line feed.
bool validContainerId(std::string_view id);

}  // namespace qav
