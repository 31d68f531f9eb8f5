// The approved roots: the allowlist from QAV_ALLOWED_ROOTS (allowedRoots,
// declared in tools/server.h) and the mapping of a tool path onto one root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "tools/confined_dir.h"

namespace qav {

struct Scoped {
  ConfinedDir dir;  // the chosen root
  std::string rel;  // "." for the root itself, else clean and "/"-separated
};

// The first root that lexically contains the cleaned path wins; links are
// left to the confined handle.
Result<Scoped> scopedRoot(const std::vector<std::string>& roots, std::string_view path);

}  // namespace qav
